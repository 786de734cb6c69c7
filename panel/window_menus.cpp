// SPDX-License-Identifier: MIT
// The window's menus: the items added to File, Options with its choices kept
// in the settings, View, and Help > About.
#include "panel/deckhand_window.h"

#include "app/poll_period.h"
#include "app/serial_controller.h"
#include "panel/diagnose_dialog.h"
#include "panel/line_watch.h"
#include "panel/network_port_dialog.h"
#include "ui_deckhand_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace deckhand {

void DeckhandWindow::addNetworkPortAction() {
    auto* action = new QAction(tr("Add &Network Port…"), this);
    action->setObjectName(QStringLiteral("actionAddNetworkPort"));
    // Below Open or Close Port, above the separator before Quit.
    const QList<QAction*> items = m_ui->menuFile->actions();
    const qsizetype open = items.indexOf(m_ui->actionOpenPort);
    m_ui->menuFile->insertAction(open + 1 < items.size() ? items[open + 1] : nullptr, action);
    connect(action, &QAction::triggered, this, [this] {
        // Window-modal and not blocking, as About is, so that polling goes on.
        auto* dialog = new NetworkPortDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this,
                [this, dialog] { m_controller.addPort(dialog->portName()); });
        dialog->open();
    });
}

void DeckhandWindow::addSaveLogItem() {
    auto* save = new QAction(tr("Save Log\u2026"), this);
    save->setObjectName(QStringLiteral("actionSaveLog"));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, &DeckhandWindow::saveLog);
    m_ui->menuFile->insertAction(m_ui->actionQuit, save);
    m_ui->menuFile->insertSeparator(m_ui->actionQuit);
}

void DeckhandWindow::validateMenu() {
    // The controller's menu items are available once the menu opens, except
    // while a line is watched (nothing is written then).
    for (QAction* action : m_controllerActions)
        action->setEnabled(!m_lineWatch->watching() && !m_diagnosis->running());
}

void DeckhandWindow::buildToolsMenu() {
    auto* menu = new QMenu(tr("&Tools"), this);
    menu->setObjectName(QStringLiteral("menuTools"));
    menu->setAccessibleName(tr("Tools"));
    menuBar()->insertMenu(m_ui->menuHelp->menuAction(), menu);
    m_diagnosis = std::make_unique<LineDiagnosis>(m_controller, menu, this);
    // The controller's line stays closed while the battery has the port.
    connect(m_diagnosis.get(), &LineDiagnosis::runningChanged, this, [this](bool running) {
        for (QAction* action : m_controllerActions)
            action->setEnabled(!running && !m_lineWatch->watching());
        m_lineWatch->watchAction()->setEnabled(!running);
    });
    // A watch and a diagnosis never share the window's ports.
    connect(m_lineWatch.get(), &LineWatch::watchingChanged, m_diagnosis->action(),
            [this](bool watching) { m_diagnosis->action()->setEnabled(!watching); });
}

namespace {

QAction* addCheckable(QMenu& menu, const QString& title, const QString& name) {
    QAction* action = menu.addAction(title);
    action->setObjectName(name);
    action->setCheckable(true);
    return action;
}

} // namespace

void DeckhandWindow::buildOptionsMenu() {
    auto* menu = new QMenu(tr("&Options"), this);
    menu->setObjectName(QStringLiteral("menuOptions"));
    menu->setAccessibleName(tr("Options"));
    menuBar()->insertMenu(m_ui->menuHelp->menuAction(), menu);
    m_confirmRecordEject = addCheckable(*menu, tr("Confirm Record and Eject"),
                                        QStringLiteral("actionConfirmRecordEject"));
    menu->addSeparator();
    m_showPollRows =
        addCheckable(*menu, tr("Show Poll Rows in the Log"), QStringLiteral("actionShowPollRows"));
    m_releaseInBackground = addCheckable(*menu, tr("Release the Port in the Background"),
                                         QStringLiteral("actionReleaseInBackground"));
    buildPollPeriodMenu(*menu);

    QSettings settings = openSettings();
    setOptions(loadOptions(settings));
    // Each choice is kept at once; the log's own check box shows the same
    // choice as Show Poll Rows and is kept too. The guard is kept as it is
    // toggled, whoever toggles it.
    const auto choose = [this](auto change) {
        return [this, change](auto value) {
            Options options = m_options;
            change(options, value);
            keepOptions(options);
        };
    };
    connect(m_confirmRecordEject, &QAction::toggled, this,
            choose([](Options& o, bool on) { o.confirmRecordEject = on; }));
    connect(m_showPollRows, &QAction::triggered, this,
            choose([](Options& o, bool on) { o.showPollRows = on; }));
    connect(m_releaseInBackground, &QAction::triggered, this,
            choose([](Options& o, bool on) { o.releaseInBackground = on; }));
    connect(m_exchangeLog->hidePollsBox(), &QCheckBox::clicked, this,
            choose([](Options& o, bool hide) { o.showPollRows = !hide; }));
    connect(m_pollPeriods, &QActionGroup::triggered, this, choose([](Options& o, QAction* chosen) {
                o.pollPeriod = chosen->data().toString().toStdString();
            }));
}

void DeckhandWindow::buildPollPeriodMenu(QMenu& options) {
    QMenu* menu = options.addMenu(tr("Poll Period"));
    menu->setObjectName(QStringLiteral("menuPollPeriod"));
    m_pollPeriods = new QActionGroup(menu);
    m_pollPeriods->setExclusive(true);
    for (const PollPeriodChoice& choice : kPollPeriodChoices) {
        const QString key = QString::fromLatin1(choice.key.data(), qsizetype(choice.key.size()));
        QAction* action = menu->addAction(
            QString::fromLatin1(choice.title.data(), qsizetype(choice.title.size())));
        action->setObjectName(QStringLiteral("actionPollPeriod-") + key);
        action->setData(key);
        action->setCheckable(true);
        m_pollPeriods->addAction(action);
    }
}

void DeckhandWindow::setOptions(const Options& options) {
    // Before the items are checked: an item toggled to what is already
    // chosen keeps nothing again.
    m_options = options;
    m_confirmRecordEject->setChecked(options.confirmRecordEject);
    m_showPollRows->setChecked(options.showPollRows);
    m_releaseInBackground->setChecked(options.releaseInBackground);
    m_exchangeLog->setHidePolls(!options.showPollRows);
    const PollPeriodChoice& period = pollPeriodChoice(options.pollPeriod);
    for (QAction* action : m_pollPeriods->actions())
        action->setChecked(action->data().toString().toStdString() == period.key);
    m_controller.setPollPeriod(period.seconds);
}

void DeckhandWindow::keepOptions(const Options& options) {
    if (options == m_options) return;
    setOptions(options);
    QSettings settings = openSettings();
    saveOptions(settings, m_options);
}

void DeckhandWindow::buildViewMenu() {
    QMenu* view = new QMenu(tr("&View"), this);
    view->setObjectName(QStringLiteral("menuView"));
    view->addAction(m_exchangeLogDock->toggleViewAction());
    view->addAction(m_statusBitsDock->toggleViewAction());
    view->addAction(m_timingDock->toggleViewAction());
    view->addSeparator();
    auto* reset = view->addAction(tr("Reset Layout"));
    reset->setObjectName(QStringLiteral("actionResetLayout"));
    connect(reset, &QAction::triggered, this, &DeckhandWindow::resetLayout);
    menuBar()->insertMenu(m_ui->menuHelp->menuAction(), view);
}

QString DeckhandWindow::aboutText() {
    return QStringLiteral("<h3>Deckhand %1</h3>"
                          "<p>Tests the remote control of broadcast tape decks over the Sony "
                          "9-pin (RS-422) protocol.</p>"
                          "<p>Released under the MIT licence.</p>"
                          "<p><a href=\"%2\">%2</a></p>")
        .arg(QStringLiteral(DECKHAND_VERSION), QStringLiteral(DECKHAND_HOMEPAGE));
}

void DeckhandWindow::showAbout() {
    // Window-modal and not blocking, so that polling goes on behind it.
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("About Deckhand"), aboutText(),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace deckhand
