// SPDX-License-Identifier: MIT
// Tools > Diagnose Line…: the dialog and the battery on the window's reactor.
#include "panel/diagnose_dialog.h"

#include "app/serial_controller.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace deckhand {

DiagnoseDialog::DiagnoseDialog(const std::vector<std::string>& ports, const std::string& chosen,
                               QWidget* parent)
    : QDialog(parent), m_port(new QComboBox(this)), m_run(new QPushButton(tr("&Run"), this)),
      m_copy(new QPushButton(tr("&Copy"), this)), m_findings(new QListWidget(this)),
      m_state(new QLabel(tr("Choose a port and click Run. Nothing that moves the tape is sent."),
                         this)) {
    setWindowTitle(tr("Diagnose Line"));
    setObjectName(QStringLiteral("diagnoseDialog"));
    m_port->setEditable(true);
    m_port->setObjectName(QStringLiteral("diagnosePort"));
    m_port->setAccessibleName(tr("Port to diagnose"));
    for (const std::string& path : ports)
        m_port->addItem(QString::fromStdString(path));
    m_port->setCurrentText(QString::fromStdString(chosen));
    m_findings->setObjectName(QStringLiteral("diagnoseFindings"));
    m_findings->setAccessibleName(tr("Findings"));
    m_findings->setWordWrap(true);
    m_findings->setMinimumSize(560, 240);
    m_state->setObjectName(QStringLiteral("diagnoseState"));
    m_state->setWordWrap(true);
    m_copy->setEnabled(false);

    auto* top = new QHBoxLayout;
    auto* label = new QLabel(tr("&Port:"), this);
    label->setBuddy(m_port);
    top->addWidget(label);
    top->addWidget(m_port, 1);
    top->addWidget(m_run);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(m_copy, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_findings, 1);
    layout->addWidget(m_state);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_run, &QPushButton::clicked, this, [this] {
        const std::string path = m_port->currentText().trimmed().toStdString();
        if (!path.empty()) emit runRequested(path);
    });
    connect(m_copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(findingsText()); });
}

void DiagnoseDialog::started(const std::string& path) {
    m_findings->clear();
    m_header = tr("Diagnosing %1").arg(QString::fromStdString(path));
    m_state->setText(m_header + QStringLiteral("\u2026"));
    m_run->setEnabled(false);
    m_copy->setEnabled(false);
}

void DiagnoseDialog::add(const Finding& finding) {
    QString text = QString::fromStdString(findingText(finding)).trimmed();
    auto* item = new QListWidgetItem(text, m_findings);
    item->setData(Qt::UserRole, QString::fromLatin1(findingKindName(finding.kind)));
    m_findings->scrollToItem(item);
    m_copy->setEnabled(true);
}

void DiagnoseDialog::finished(const DoctorResult& result) {
    const int exit = result.exitCode();
    m_state->setText(exit == 0   ? tr("Done: the line is healthy.")
                     : exit == 1 ? tr("Done: a fault was found.")
                                 : tr("Done: the port cannot be used."));
    m_run->setEnabled(true);
}

QString DiagnoseDialog::findingsText() const {
    QString text = m_header.isEmpty() ? QString() : m_header + QLatin1Char('\n');
    for (int i = 0; i < m_findings->count(); ++i)
        text += m_findings->item(i)->text() + QLatin1Char('\n');
    return text;
}

LineDiagnosis::LineDiagnosis(SerialController& controller, QMenu* toolsMenu, QWidget* window)
    : m_controller(controller), m_window(window),
      // The menu owns the item, so that it is found among the window's own.
      m_action(new QAction(tr("&Diagnose Line\u2026"), toolsMenu)),
      m_doctor(controller.services().syscalls, controller.services().clock,
               controller.services().reactor,
               LineDoctor::Options{.sysfsRoot = controller.sysfsRoot()}) {
    m_action->setObjectName(QStringLiteral("actionDiagnoseLine"));
    toolsMenu->addAction(m_action);
    connect(m_action, &QAction::triggered, this, &LineDiagnosis::open);
}

LineDiagnosis::~LineDiagnosis() {
    m_doctor.cancel();
}

void LineDiagnosis::open() {
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    const std::vector<std::string>& ports = m_controller.portNames();
    const int32_t index = m_controller.currentPortIndex();
    const std::string chosen = index >= 0 && static_cast<size_t>(index) < ports.size()
                                   ? ports[static_cast<size_t>(index)]
                               : ports.empty() ? std::string()
                                               : ports.front();
    auto* dialog = new DiagnoseDialog(ports, chosen, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    connect(dialog, &DiagnoseDialog::runRequested, this, &LineDiagnosis::run);
    // Closing the dialog ends a battery still running; the line is put back.
    connect(dialog, &QDialog::finished, this, [this] { cancel(); });
    dialog->show();
}

void LineDiagnosis::run(const std::string& path) {
    cancel();
    // As a watch does: the controller's line is closed (and put back) first,
    // so the battery has the port to itself.
    if (m_controller.fileDescriptor() >= 0) m_controller.toggleLine();
    if (m_dialog) m_dialog->started(path);
    emit runningChanged(true);
    m_doctor.start(
        path,
        [this](const Finding& finding) {
            if (m_dialog) m_dialog->add(finding);
        },
        [this](const DoctorResult& result) {
            if (m_dialog) m_dialog->finished(result);
            emit runningChanged(false);
        });
}

void LineDiagnosis::cancel() {
    if (!m_doctor.running()) return;
    m_doctor.cancel();
    emit runningChanged(false);
}

} // namespace deckhand
