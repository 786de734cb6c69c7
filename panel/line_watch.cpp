// SPDX-License-Identifier: MIT
// File > Watch a Line…: tap ports on the window's reactor, shown as log rows.
#include "panel/line_watch.h"

#include "app/line_state.h"
#include "app/serial_controller.h"
#include "app/tap_record.h"
#include "panel/qt_panel.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>

namespace deckhand {

namespace {

int64_t wallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toStd(const QString& text) {
    const QByteArray bytes = text.trimmed().toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void addFlags(ExchangeRecord& record, uint32_t flags) {
    if (flags == 0) return;
    std::string words;
    for (const std::string& name : monitorFlagNames(flags))
        words += (words.empty() ? "" : ", ") + name;
    record.decoded += (record.decoded.empty() ? "[" : " [") + words + "]";
}

} // namespace

ExchangeRecord watchRecord(const MonitorEvent& e, const std::string& source,
                           int64_t wallClockAtZeroMs) {
    ExchangeRecord record = tapRecord(e, source, wallClockAtZeroMs);
    if (!isMessageEvent(e)) {
        // The log's cells say who sent it, and a stray run's bytes.
        record.command = std::string(eventDirection(e));
        if (e.kind == MonitorEvent::Kind::Stray) record.decoded = spacedHex(e.bytes);
        if (e.kind == MonitorEvent::Kind::LineError && !e.bytes.empty())
            record.decoded += " (byte " + spacedHex(e.bytes) + ")";
    }
    // Which flags the row's other cells do not already say.
    addFlags(record, e.flags & ~static_cast<uint32_t>(kFlagPortGone | kFlagStray));
    return record;
}

WatchDialog::WatchDialog(const std::vector<std::string>& ports, QWidget* parent)
    : QDialog(parent), m_commands(new QComboBox(this)), m_replies(new QComboBox(this)) {
    setObjectName(QStringLiteral("watchDialog"));
    setWindowTitle(tr("Watch a Line"));
    for (QComboBox* box : {m_commands, m_replies}) {
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setMinimumContentsLength(24);
    }
    m_commands->setObjectName(QStringLiteral("watchCommandsPort"));
    m_commands->setAccessibleName(tr("Commands port"));
    m_commands->lineEdit()->setAccessibleName(tr("Commands port"));
    m_replies->setObjectName(QStringLiteral("watchRepliesPort"));
    m_replies->setAccessibleName(tr("Replies port"));
    m_replies->lineEdit()->setAccessibleName(tr("Replies port"));
    setPorts(ports);
    m_replies->setCurrentIndex(0);

    auto* note =
        new QLabel(tr("Deckhand only listens: nothing is written to either port. Leave the replies "
                      "port empty for one port carrying both directions."),
                   this);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Watch"));
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(tr("Watch"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(tr("Commands (controller to deck):"), m_commands);
    form->addRow(tr("Replies (deck to controller):"), m_replies);
    form->addRow(note);
    form->addRow(buttons);
}

void WatchDialog::setPorts(const std::vector<std::string>& ports) {
    const QString commands = m_commands->currentText();
    const QString replies = m_replies->currentText();
    m_commands->clear();
    m_replies->clear();
    // An empty replies port: one merged port carries both directions.
    m_replies->addItem(QString());
    for (const std::string& port : ports) {
        m_commands->addItem(fromStd(port));
        m_replies->addItem(fromStd(port));
    }
    if (!commands.isEmpty()) m_commands->setEditText(commands);
    m_replies->setEditText(replies);
}

std::vector<std::string> WatchDialog::chosenPorts() const {
    std::vector<std::string> ports;
    const std::string commands = toStd(m_commands->currentText());
    const std::string replies = toStd(m_replies->currentText());
    if (!commands.empty()) ports.push_back(commands);
    if (!replies.empty()) ports.push_back(replies);
    return ports;
}

LineWatch::LineWatch(SerialController& controller, QtPanel& panel, ExchangeObserver& views,
                     QMenu* fileMenu, QAction* after, QWidget* window)
    : m_controller(controller), m_panel(panel), m_views(views), m_window(window),
      // The menu owns the items, so that they are found among the window's own.
      m_watch(new QAction(tr("&Watch a Line\u2026"), fileMenu)),
      m_saveCapture(new QAction(tr("Save &Capture\u2026"), fileMenu)),
      m_session(controller.services().syscalls, controller.services().clock,
                controller.services().reactor) {
    m_watch->setObjectName(QStringLiteral("actionWatchLine"));
    m_saveCapture->setObjectName(QStringLiteral("actionSaveCapture"));
    m_saveCapture->setEnabled(false);
    const QList<QAction*> items = fileMenu->actions();
    const qsizetype at = items.indexOf(after);
    QAction* before = at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr;
    fileMenu->insertAction(before, m_watch);
    fileMenu->insertAction(before, m_saveCapture);
    connect(m_watch, &QAction::triggered, this, &LineWatch::watchOrStop);
    connect(m_saveCapture, &QAction::triggered, this, &LineWatch::askAndSaveCapture);
    m_session.setAllGone([this] {
        stop();
        m_panel.showLineStatus("Watch ended: the watched ports have gone (device unplugged?)");
    });
}

LineWatch::~LineWatch() {
    m_session.stop();
    m_panel.lockWrites(false);
}

void LineWatch::watchOrStop() {
    if (watching()) {
        stop();
        return;
    }
    const std::vector<std::string>& ports = m_controller.portNames();
    // Window-modal and not blocking, as the other dialogs are.
    auto* dialog = new WatchDialog(ports, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Ports plugged in or taken away while it is open show in its lists, as
    // in the window's own.
    const auto relist = [this, dialog] { dialog->setPorts(m_controller.portNames()); };
    QAbstractItemModel* listed = m_panel.widgets().serialPortsPopup->model();
    connect(listed, &QAbstractItemModel::rowsInserted, dialog, relist);
    connect(listed, &QAbstractItemModel::rowsRemoved, dialog, relist);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const std::vector<std::string> chosen = dialog->chosenPorts();
        if (!chosen.empty()) start(chosen);
    });
    dialog->open();
}

bool LineWatch::start(const std::vector<std::string>& paths) {
    stop();
    // The controller's own line is closed (and put back) first: a watch
    // never shares a port with it, and nothing is sent while it runs.
    if (m_controller.fileDescriptor() >= 0) m_controller.toggleLine();
    Clock& clock = m_controller.services().clock;
    m_wallAtZeroUs = wallClockUs() - static_cast<int64_t>(clock.microseconds());
    m_capture.clear();
    if (!m_session.start(paths, m_controller.sysfsRoot(), m_wallAtZeroUs,
                         [this](const MonitorEvent& e) { heard(e); })) {
        const TapSession::Failure& failure = m_session.failure();
        m_panel.showLineStatus(
            failure.reason.empty()
                ? openFailureStatus(failure.path, failure.open.failedAt, failure.open.error)
                : "Cannot open " + failure.path + ": " + failure.reason);
        return false;
    }
    std::string note = "deckhand monitor:";
    std::string status = "Watching";
    for (const TapSession::Port& port : m_session.ports()) {
        note += " " + port.path + " (" + tapSideWord(port.side) + ")";
        status += (status == "Watching" ? " " : " and ") + port.path + " (" +
                  (port.side == TapSide::Controller ? "commands"
                   : port.side == TapSide::Device   ? "replies"
                                                    : "both directions") +
                  ")";
    }
    note +=
        "; stamp uncertainty " + std::to_string(m_session.monitorOptions().stampSlackUs) + " us";
    m_capture.note(m_session.startUs(), note);
    m_panel.lockWrites(true);
    m_panel.showLineStatus(status + " - nothing is sent");
    m_watch->setText(tr("Stop &Watching"));
    m_saveCapture->setEnabled(true);
    emit watchingChanged(true);
    return true;
}

void LineWatch::stop() {
    if (!watching()) return;
    const std::vector<std::string> problems = m_session.stop();
    m_panel.lockWrites(false);
    m_watch->setText(tr("&Watch a Line\u2026"));
    std::string status = "Stopped watching";
    for (const std::string& problem : problems)
        status += "; " + problem;
    m_panel.showLineStatus(status);
    emit watchingChanged(false);
}

void LineWatch::heard(const MonitorEvent& e) {
    m_capture.event(e);
    const ExchangeRecord record =
        watchRecord(e, m_session.monitorOptions().source, m_wallAtZeroUs / 1000);
    m_views.exchanged(record);
    // The time code field follows what the device says.
    const bool fromDevice =
        e.kind == MonitorEvent::Kind::Exchange || e.kind == MonitorEvent::Kind::Reply;
    if (fromDevice && !record.timecode.empty()) {
        m_panel.setText(PanelText::Timecode, record.timecode);
        m_panel.setText(PanelText::TimecodeSource, record.timeSource);
    }
}

QString LineWatch::saveCapture(const QString& path) const {
    std::string error;
    if (m_capture.save(toStd(path), m_wallAtZeroUs, error)) return {};
    return tr("Cannot save the capture to %1: %2").arg(path, fromStd(error));
}

void LineWatch::askAndSaveCapture() {
    const QString path = QFileDialog::getSaveFileName(m_window, tr("Save Capture"),
                                                      QStringLiteral("deckhand-capture.pcap"),
                                                      tr("pcap capture (*.pcap)"));
    if (path.isEmpty()) return;
    const QString error = saveCapture(path);
    if (error.isEmpty()) return;
    auto* box =
        new QMessageBox(QMessageBox::Warning, tr("Save Capture"), error, QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("saveCaptureFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace deckhand
