// SPDX-License-Identifier: MIT
// Tools > Diagnose Line…: the doctor's battery on a chosen port, run on the
// window's reactor, its findings shown in a dialog as they come.
#pragma once

#include "app/line_doctor.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QWidget;

namespace deckhand {

class SerialController;

// The port to diagnose, Run, the findings (one list item each, read by the
// accessibility tree), where the battery stands, and Copy.
class DiagnoseDialog final : public QDialog {
    Q_OBJECT

public:
    DiagnoseDialog(const std::vector<std::string>& ports, const std::string& chosen,
                   QWidget* parent = nullptr);

    QComboBox* port() const { return m_port; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* copyButton() const { return m_copy; }
    QListWidget* findings() const { return m_findings; }
    QLabel* state() const { return m_state; }

    void started(const std::string& path);
    void add(const Finding& finding);
    void finished(const DoctorResult& result);
    // Every finding's text, as Copy puts it on the clipboard.
    QString findingsText() const;

signals:
    void runRequested(const std::string& path);

private:
    QComboBox* m_port;
    QPushButton* m_run;
    QPushButton* m_copy;
    QListWidget* m_findings;
    QLabel* m_state;
    QString m_header;
};

class LineDiagnosis final : public QObject {
    Q_OBJECT

public:
    // Adds Diagnose Line… to `toolsMenu`; `window` parents the dialog.
    LineDiagnosis(SerialController& controller, QMenu* toolsMenu, QWidget* window);
    // A battery still running is cancelled: the line put back.
    ~LineDiagnosis() override;
    LineDiagnosis(const LineDiagnosis&) = delete;
    LineDiagnosis& operator=(const LineDiagnosis&) = delete;

    // Shows the dialog (one at a time).
    void open();
    // Closes the controller's line and starts the battery on `path`, its
    // findings going to the dialog.
    void run(const std::string& path);
    // Stops a battery: the line put back. Harmless when none runs.
    void cancel();
    bool running() const { return m_doctor.running(); }

    QAction* action() const { return m_action; }
    DiagnoseDialog* dialog() const { return m_dialog; }

signals:
    void runningChanged(bool running);

private:
    SerialController& m_controller;
    QWidget* m_window;
    QAction* m_action;
    LineDoctor m_doctor;
    QPointer<DiagnoseDialog> m_dialog;
};

} // namespace deckhand
