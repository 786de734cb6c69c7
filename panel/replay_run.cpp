// SPDX-License-Identifier: MIT
// File > Replay…: a capture's commands sent on the event loop, each reply
// held against the recorded one, the differences shown in the log's rows.
#include "panel/replay_run.h"

#include "app/serial_controller.h"
#include "protocol/format.h"

#include <QAction>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>
#include <utility>

namespace deckhand {
namespace {

// How often a running replay looks whether its line is still open.
constexpr int kWatchMs = 100;
// A send that has not become an exchange by then was dropped (the line
// closed while it waited behind a poll step, or it could not be sent).
constexpr qint64 kLostSendMs = 2000;

QStatusBar* statusBarOf(QWidget* window) {
    auto* main = qobject_cast<QMainWindow*>(window);
    return main != nullptr ? main->statusBar() : nullptr;
}

} // namespace

std::string differenceNote(const std::vector<std::string>& what,
                           const std::optional<std::vector<uint8_t>>& recordedReply,
                           uint64_t recordedUs) {
    if (what.empty()) return {};
    if (!recordedReply) return " [differs: " + joined(what, ", ") + "; recorded no reply]";
    return format(" [differs: %s; recorded %s in %.3f ms]", joined(what, ", ").c_str(),
                  spacedHex(*recordedReply).c_str(), static_cast<double>(recordedUs) / 1000.0);
}

ReplayRun::ReplayRun(SerialController& controller, ExchangeObserver& views, QMenu* fileMenu,
                     QAction* before, QWidget* window)
    : m_controller(controller), m_views(views), m_window(window) {
    m_replay = new QAction(tr("&Replay\u2026"), this);
    m_replay->setObjectName(QStringLiteral("actionReplay"));
    m_stop = new QAction(tr("Stop Replay"), this);
    m_stop->setObjectName(QStringLiteral("actionStopReplay"));
    fileMenu->insertAction(before, m_replay);
    fileMenu->insertAction(before, m_stop);
    connect(m_replay, &QAction::triggered, this, &ReplayRun::chooseCapture);
    connect(m_stop, &QAction::triggered, this, &ReplayRun::stop);
    connect(fileMenu, &QMenu::aboutToShow, this, &ReplayRun::updateActions);
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    connect(&m_pause, &QTimer::timeout, this, &ReplayRun::sendNext);
    m_watch.setInterval(kWatchMs);
    connect(&m_watch, &QTimer::timeout, this, &ReplayRun::check);
    updateActions();
}

ReplayRun::~ReplayRun() {
    if (m_running) m_controller.setExchangeObserver(&m_views);
}

void ReplayRun::updateActions() {
    m_replay->setEnabled(!m_running && m_controller.fileDescriptor() >= 0);
    m_stop->setEnabled(m_running);
}

void ReplayRun::chooseCapture() {
    // Window-modal and not blocking: polling goes on while the file is chosen.
    auto* dialog = new QFileDialog(m_window, tr("Replay a Recorded Link"), QString(),
                                   tr("Captures (*.jsonl *.pcap);;All files (*)"));
    dialog->setObjectName(QStringLiteral("replayFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { start(path); });
    dialog->open();
}

bool ReplayRun::start(const QString& path) {
    if (m_running) return false;
    QStatusBar* bar = statusBarOf(m_window);
    if (m_controller.fileDescriptor() < 0) {
        if (bar != nullptr) bar->showMessage(tr("Replay: no line is open"));
        return false;
    }
    emulator::Recording recording;
    std::string error;
    if (!emulator::readRecording(path.toStdString(), recording, error) ||
        recording.exchanges.empty()) {
        if (error.empty()) error = path.toStdString() + ": no recorded exchanges";
        auto* box =
            new QMessageBox(QMessageBox::Warning, tr("Replay"),
                            tr("The capture cannot be replayed."), QMessageBox::Ok, m_window);
        box->setObjectName(QStringLiteral("replayError"));
        box->setInformativeText(QString::fromStdString(error));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return false;
    }
    m_recording = std::move(recording);
    m_running = true;
    m_awaiting = false;
    m_next = 0;
    m_sent = 0;
    m_differing = 0;
    m_controller.setExchangeObserver(this);
    if (bar != nullptr)
        bar->showMessage(tr("Replay: %1 recorded exchanges").arg(m_recording.exchanges.size()));
    updateActions();
    m_clock.start();
    m_watch.start();
    scheduleNext();
    return true;
}

void ReplayRun::stop() {
    if (m_running) finish(tr(" (stopped)"));
}

void ReplayRun::scheduleNext() {
    const auto& exchanges = m_recording.exchanges;
    if (m_next >= exchanges.size()) {
        finish(QString());
        return;
    }
    // Each command at its recorded time from the first, never before the
    // exchange ahead of it has ended; always from the loop, so that a send
    // that ends at once does not call the next from within itself.
    const uint64_t first = exchanges.front().stampUs;
    const uint64_t stamp = exchanges[m_next].stampUs;
    const qint64 dueMs = stamp > first ? static_cast<qint64>((stamp - first) / 1000) : 0;
    m_pause.start(static_cast<int>(std::clamp<qint64>(dueMs - m_clock.elapsed(), 0, INT32_MAX)));
}

void ReplayRun::sendNext() {
    if (!m_running) return;
    if (m_controller.fileDescriptor() < 0) {
        finish(tr(" (line closed)"));
        return;
    }
    m_awaiting = true;
    m_awaitingSince.start();
    m_controller.sendWholeMessage(m_recording.exchanges[m_next].command, RecordOrigin::Replay);
}

void ReplayRun::check() {
    if (!m_running) return;
    if (m_controller.fileDescriptor() < 0) {
        finish(tr(" (line closed)"));
        return;
    }
    if (m_awaiting && !m_controller.exchangeInFlight() && m_awaitingSince.elapsed() > kLostSendMs)
        finish(tr(" (a command could not be sent)"));
}

void ReplayRun::exchanged(const ExchangeRecord& record) {
    m_views.exchanged(record);
}

void ReplayRun::exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) {
    if (!m_running || !m_awaiting || facts.origin != RecordOrigin::Replay) {
        m_views.exchangedFacts(facts, before);
        return;
    }
    const emulator::RecordedExchange& recorded = m_recording.exchanges[m_next];
    StatusMemory status = before;
    ExchangeRecord record = ExchangeDescriber::describeWith(facts, status);
    const ReplayedAnswer made{
        .sent = facts.sent,
        .reply = facts.reply,
        .whole = facts.outcome == ReplyOutcome::Complete && !facts.cancelled,
        .writeFailed = facts.writeFailed,
        .roundTripUs = facts.roundTripUs,
    };
    uint64_t replyUs = 0;
    const std::vector<std::string> what =
        replayDifferences(recorded.reply, recorded.roundTripUs, made, m_options, replyUs);
    record.decoded += differenceNote(what, recorded.reply, recorded.roundTripUs);
    m_awaiting = false;
    ++m_sent;
    if (!what.empty()) ++m_differing;
    ++m_next;
    m_views.exchanged(record);
    if (facts.cancelled || facts.lineLost)
        finish(tr(" (line closed)"));
    else
        scheduleNext();
}

void ReplayRun::finish(const QString& why) {
    m_running = false;
    m_awaiting = false;
    m_pause.stop();
    m_watch.stop();
    m_controller.setExchangeObserver(&m_views);
    const QString text = tr("Replay: %1 of %2 exchanges, %3 %4%5")
                             .arg(m_sent)
                             .arg(m_recording.exchanges.size())
                             .arg(m_differing)
                             .arg(m_differing == 1 ? tr("differs") : tr("differ"))
                             .arg(why);
    if (QStatusBar* bar = statusBarOf(m_window); bar != nullptr) bar->showMessage(text);
    updateActions();
    emit finished();
}

} // namespace deckhand
