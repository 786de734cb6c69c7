// SPDX-License-Identifier: MIT
// Opening, exchanging on and closing a line for the command line; stop signals.
#include "cli/line_session.h"

#include "app/line_state.h"
#include "cli/lookup.h"
#include "protocol/format.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace deckhand::cli {

bool StopSignals::install() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    std::signal(SIGPIPE, SIG_IGN);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    m_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    return m_fd >= 0;
}

StopSignals::~StopSignals() {
    if (m_fd >= 0) ::close(m_fd);
}

bool StopSignals::stopRequested() {
    if (m_signal != 0) return true;
    if (m_fd < 0) return false;
    struct signalfd_siginfo info {};
    if (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        m_signal = static_cast<int>(info.ssi_signo);
    return m_signal != 0;
}

bool StopSignals::wait(int64_t milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stopRequested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return true;
        struct pollfd p {};
        p.fd = m_fd;
        p.events = POLLIN;
        // With no signalfd (fd -1) poll simply sleeps.
        ::poll(&p, m_fd >= 0 ? 1 : 0, static_cast<int>(left));
    }
    return false;
}

bool StopSignals::waitForNextPeriod(std::chrono::steady_clock::time_point& next, int64_t periodMs) {
    next += std::chrono::milliseconds(periodMs);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          next - std::chrono::steady_clock::now())
                          .count();
    if (left > 0 && !wait(left)) return false;
    if (left < 0) next = std::chrono::steady_clock::now();
    return true;
}

std::string openFailureText(const OpenResult& result, const std::string& path) {
    const bool held = heldByAnother(result.failedAt, result.error);
    return openFailureReason(result.failedAt, result.error,
                             held && !path.empty() ? deviceHolder(path) : std::string());
}

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

LineSession::LineSession(std::string path) : m_path(std::move(path)) {}

LineSession::~LineSession() {
    close();
}

void LineSession::setStopSignals(const StopSignals* stop) {
    m_calls.setInterruptDescriptor(stop != nullptr ? stop->descriptor() : -1);
}

bool LineSession::open(std::string& reason) {
    OpenResult result = openLine(m_calls, m_path.c_str());
    if (result.ok()) {
        m_line = result.line;
        return true;
    }
    // A network line's own words say more than its errno.
    reason = m_calls.failureReason();
    if (reason.empty()) reason = openFailureText(result, m_path);
    if (result.line.fd >= 0) closeLine(m_calls, result.line);
    return false;
}

std::string LineSession::close() {
    if (m_line.fd < 0) return {};
    const CloseResult result = closeLine(m_calls, m_line);
    std::string words;
    if (result.drainError != 0)
        words += format("output not drained: %s", std::strerror(result.drainError));
    if (result.restoreError != 0) {
        if (!words.empty()) words += "; ";
        words += format("settings not restored: %s", std::strerror(result.restoreError));
    }
    return words;
}

Exchange LineSession::exchange(Bytes message, const char* origin) {
    Exchange exchange;
    ExchangeFacts facts;
    facts.wallClockMs = wallClockMs();
    facts.origin = origin;
    facts.path = m_path;
    facts.sent = message;

    const uint64_t start = m_clock.microseconds();
    const ssize_t written = sendMessage(m_calls, m_line.fd, message, &exchange.loss);
    exchange.writeFailed = written < static_cast<ssize_t>(message.size());
    std::array<uint8_t, 32> buffer{};
    // The reply is read after a failed write too, as the window does.
    std::optional<Reply> got;
    m_engine.receive(m_line.fd, buffer, [&got](const Reply& reply) { got = reply; });
    // The engine ends every reception within about a second; the bound only
    // keeps a broken line from holding the program.
    if (!m_reactor.runUntil([&got] { return got.has_value(); }, std::chrono::seconds(10)))
        m_engine.abandon();
    exchange.reply = got.value_or(Reply{});
    if (exchange.reply.loss.gone && !exchange.loss.gone) exchange.loss = exchange.reply.loss;

    facts.reply = Bytes(buffer.data(), static_cast<size_t>(exchange.reply.count));
    facts.writeFailed = exchange.writeFailed;
    facts.lineLost = exchange.loss.gone;
    facts.outcome = exchange.reply.outcome;
    facts.expected = exchange.reply.expected;
    facts.roundTripUs = exchange.reply.stopTime > start ? exchange.reply.stopTime - start : 0;
    exchange.outcome = outcomeOf(facts);
    exchange.record = m_describer.describe(facts);

    const Bytes reply = facts.reply;
    exchange.mark = replyMarkOf(reply);
    exchange.isAck = exchange.mark == ReplyMark::Ack;
    exchange.isNak = exchange.mark == ReplyMark::Nak;
    if (exchange.isNak) exchange.nakBits = reply[2];
    exchange.kind = classifyReply(reply);
    // A reply that fails its checks is said so, and nothing read from it is
    // believed.
    exchange.replyFault =
        exchange.outcome == Outcome::BadChecksum || exchange.outcome == Outcome::UnexpectedReply;
    if (exchange.reply.outcome == ReplyOutcome::Complete && !exchange.replyFault)
        exchange.report = decodeReply(reply, message);
    return exchange;
}

size_t LineSession::takeTrailing(int quietMs) {
    if (m_line.fd < 0) return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTrailingBoundMs);
    size_t taken = 0;
    std::array<uint8_t, 256> buffer{};
    while (taken < kTrailingMaxBytes && std::chrono::steady_clock::now() < end) {
        if (!m_calls.inputWaiting(m_line.fd)) {
            struct pollfd p {};
            p.fd = m_line.fd;
            p.events = POLLIN;
            if (::poll(&p, 1, quietMs) != 1 || (p.revents & POLLIN) == 0) break;
        }
        const ssize_t n = m_calls.readReady(m_line.fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        taken += static_cast<size_t>(n);
    }
    return taken;
}

std::string replyKindText(const Exchange& exchange) {
    if (exchange.isAck) return outcomeWord(Outcome::Ack);
    if (exchange.isNak) return outcomeWord(Outcome::Nak);
    switch (exchange.kind) {
    case ReplyKind::DeviceType: return "device type";
    case ReplyKind::TimeData: return "time data";
    case ReplyKind::StatusData: return "status data";
    case ReplyKind::Other: break;
    }
    return "other";
}

namespace {

std::vector<std::string> setBitNames(const StatusReport& status) {
    std::vector<std::string> names;
    for (int i = 0; i < status.count; ++i)
        for (int bit = 0; bit < 8; ++bit)
            if ((status.bytes[static_cast<size_t>(i)] & (1U << bit)) != 0)
                names.push_back(statusBitName(status.start + i, bit));
    return names;
}

} // namespace

nlohmann::json decodedJson(const Exchange& exchange) {
    nlohmann::json fields = nlohmann::json::object();
    fields["kind"] = replyKindText(exchange);
    if (exchange.isNak) {
        fields["nak_bits"] = exchange.nakBits;
        fields["nak"] = nakBitNames(exchange.nakBits);
    }
    if (exchange.reply.outcome == ReplyOutcome::Short) {
        fields["count"] = exchange.reply.count;
        fields["expected"] = exchange.reply.expected;
    }
    std::visit(Overloaded{
                   [](const std::monostate&) {},
                   [&](const ModelReport& model) {
                       fields["model"] = model.text;
                       fields["device_code"] = format("%04x", static_cast<unsigned>(model.code));
                   },
                   [&](const TimecodeReport& time) {
                       fields["timecode"] = time.text;
                       fields["time_source"] = timeSourceLogName(time.kind);
                       if (time.notBcd) fields["timecode_not_bcd"] = true;
                   },
                   [&](const StatusReport& status) {
                       fields["status_start"] = status.start;
                       nlohmann::json bytes = nlohmann::json::array();
                       for (int i = 0; i < status.count; ++i)
                           bytes.push_back(status.bytes[static_cast<size_t>(i)]);
                       fields["status_bytes"] = bytes;
                       fields["status_set"] = setBitNames(status);
                   },
                   [](const SenseReport&) {},
               },
               exchange.report);
    return fields;
}

} // namespace deckhand::cli
