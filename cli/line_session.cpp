// SPDX-License-Identifier: MIT
// Opening, exchanging on and closing a line for the command line; stop signals.
#include "cli/line_session.h"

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

std::string openFailureText(const OpenResult& result) {
    const int error = result.error;
    if (error == ENOENT || error == ENXIO || error == ENODEV) return "no such device";
    if (error == EACCES || error == EPERM)
        return "permission denied (is your user in the dialout group? "
               "sudo usermod -aG dialout $USER, then log in again)";
    if (error == EBUSY || error == EWOULDBLOCK ||
        (result.failedAt == OpenStage::Lock && error == EAGAIN))
        return "held by another program";
    if (error == ENOTTY || (result.failedAt == OpenStage::GetAttributes && error == EINVAL))
        return "not a serial port";
    const char* stage = "open";
    switch (result.failedAt) {
    case OpenStage::Open: stage = "open"; break;
    case OpenStage::Exclusive: stage = "TIOCEXCL"; break;
    case OpenStage::Lock: stage = "flock"; break;
    case OpenStage::Blocking: stage = "fcntl"; break;
    case OpenStage::GetAttributes: stage = "tcgetattr"; break;
    case OpenStage::SetAttributes: stage = "tcsetattr"; break;
    case OpenStage::Done: stage = "open"; break;
    }
    return format("%s failed: %s", stage, std::strerror(error));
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
    if (reason.empty()) reason = openFailureText(result);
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
    ExchangeRecord& record = exchange.record;
    record.wallClockMs = wallClockMs();
    record.source = m_path;
    record.command = recordCommandName(message);
    record.sent.assign(message.begin(), message.end());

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
    record.roundTripUs = exchange.reply.stopTime > start ? exchange.reply.stopTime - start : 0;
    record.reply.assign(buffer.begin(), buffer.begin() + exchange.reply.count);

    const Bytes reply(record.reply);
    exchange.isAck = std::string_view(replyMark(reply)) == "  (Ack)";
    exchange.isNak = std::string_view(replyMark(reply)) == "  (Nak)";
    if (exchange.isNak) exchange.nakBits = reply[2];
    exchange.kind = classifyReply(reply);
    if (exchange.reply.outcome == ReplyOutcome::Complete)
        exchange.report = decodeReply(reply, message);

    if (exchange.loss.gone)
        record.outcome = "line lost";
    else if (exchange.writeFailed)
        record.outcome = "write failed";
    else if (exchange.reply.outcome == ReplyOutcome::Silent)
        record.outcome = "no reply";
    else if (exchange.reply.outcome == ReplyOutcome::Short)
        record.outcome = "short reply";
    else if (exchange.isAck)
        record.outcome = "ack";
    else if (exchange.isNak)
        record.outcome = "nak";
    else
        record.outcome = "reply";
    record.decoded = decodedText(exchange);
    describeFurther(exchange, message, origin);
    return exchange;
}

void LineSession::describeFurther(Exchange& exchange, Bytes message, const char* origin) {
    ExchangeRecord& record = exchange.record;
    ExchangeFacts facts;
    facts.wallClockMs = record.wallClockMs;
    facts.origin = origin;
    facts.path = m_path;
    facts.sent = message;
    facts.reply = Bytes(record.reply);
    facts.writeFailed = exchange.writeFailed;
    facts.lineLost = exchange.loss.gone;
    facts.outcome = exchange.reply.outcome;
    facts.expected = exchange.reply.expected;
    facts.roundTripUs = record.roundTripUs;
    // The window's describer for the later fields only: the command line's
    // own outcome and meaning stay as they have always been written.
    ExchangeRecord described = m_describer.describe(facts);
    record.origin = std::move(described.origin);
    record.replyExpected = described.replyExpected;
    record.nakBits = std::move(described.nakBits);
    record.model = std::move(described.model);
    record.timecode = std::move(described.timecode);
    record.timeSource = std::move(described.timeSource);
    record.statusChanged = std::move(described.statusChanged);
    record.overBudget = described.overBudget;
    // A reply that fails its checks is said so, and nothing read from it is
    // believed.
    if (exchange.reply.outcome == ReplyOutcome::Complete && !exchange.loss.gone &&
        !exchange.writeFailed && replyFault(message, facts.reply) != nullptr) {
        exchange.replyFault = true;
        record.outcome = std::move(described.outcome);
        record.decoded = std::move(described.decoded);
        exchange.report = DeckReport{};
        record.model.clear();
        record.timecode.clear();
        record.timeSource.clear();
        record.statusChanged.clear();
    }
}

std::string replyKindText(const Exchange& exchange) {
    if (exchange.isAck) return "ack";
    if (exchange.isNak) return "nak";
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

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

} // namespace

std::string decodedText(const Exchange& exchange) {
    const ReplyOutcome outcome = exchange.reply.outcome;
    if (outcome == ReplyOutcome::Short)
        return format("short reply: %d of %d bytes", exchange.reply.count, exchange.reply.expected);
    if (outcome == ReplyOutcome::Silent) return "";
    if (exchange.isAck) return "ack";
    if (exchange.isNak) {
        const auto names = nakBitNames(exchange.nakBits);
        return "nak: " + (names.empty() ? std::string("no error bits") : joined(names));
    }
    if (const auto* model = std::get_if<ModelReport>(&exchange.report))
        return format("model %s (code %04x)", model->text.c_str(),
                      static_cast<unsigned>(model->code));
    if (const auto* time = std::get_if<TimecodeReport>(&exchange.report)) {
        const std::string source = timeSourceName(time->kind);
        return format("%s %s", source.empty() ? "time" : source.c_str(), time->text.c_str());
    }
    if (const auto* status = std::get_if<StatusReport>(&exchange.report)) {
        std::vector<uint8_t> bytes(status->bytes.begin(), status->bytes.begin() + status->count);
        return format("status bytes %d-%d: %s; set: %s", status->start,
                      status->start + status->count - 1, spacedHex(bytes).c_str(),
                      joined(setBitNames(*status)).c_str());
    }
    return "";
}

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
    if (const auto* model = std::get_if<ModelReport>(&exchange.report)) {
        fields["model"] = model->text;
        fields["device_code"] = format("%04x", static_cast<unsigned>(model->code));
    }
    if (const auto* time = std::get_if<TimecodeReport>(&exchange.report)) {
        fields["timecode"] = time->text;
        fields["time_source"] = timeSourceName(time->kind);
    }
    if (const auto* status = std::get_if<StatusReport>(&exchange.report)) {
        fields["status_start"] = status->start;
        nlohmann::json bytes = nlohmann::json::array();
        for (int i = 0; i < status->count; ++i)
            bytes.push_back(status->bytes[static_cast<size_t>(i)]);
        fields["status_bytes"] = bytes;
        fields["status_set"] = setBitNames(*status);
    }
    return fields;
}

} // namespace deckhand::cli
