// SPDX-License-Identifier: MIT
// Reading a monitor capture into exchanges, and answering commands from it.
#include "emulator/replay.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace deckhand::emulator {
namespace {

// A byte at 38400 baud, 8 data bits, odd parity, one stop bit: 11 bits.
constexpr uint64_t kByteOnWireUs = 286;

// The capture's pseudo-header (deckhand-cli monitor --pcap): bit 0 the
// device's message, 0x10 a reply paired with the command before it, 0x80 a
// text note.
constexpr uint8_t kFromDevice = 0x01;
constexpr uint8_t kPaired = 0x10;
constexpr uint8_t kNote = 0x80;
// USER0 captures carry the pseudo-header byte alone; USER1 captures a
// header whose second byte is its length, then (little-endian) the
// monitor's flags, the frame of the exchange's other message and the
// reply's first and last byte after the command's end in microseconds.
constexpr uint32_t kLinkTypeUser0 = 147;
constexpr uint32_t kLinkTypeUser1 = 148;
constexpr size_t kUser1Header = 18;
constexpr uint32_t kNoLatency = 0xFFFFFFFF;
constexpr uint32_t kMaxPacket = 65535;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A regular file opened for reading without blocking on a FIFO or a device.
File openRegular(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "cannot read " + path + ": not a regular file";
        return nullptr;
    }
    // Reads block as usual from here: a regular file never waits.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    File file(fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        error = "cannot read " + path + ": " + std::strerror(errno);
    }
    return file;
}

// A whole 9-pin message: its count nibble's length, no longer than the
// longest there is.
bool wholeMessage(const std::vector<uint8_t>& bytes) {
    return !bytes.empty() && bytes.size() <= kMaxRecordedMessage &&
           bytes.size() == static_cast<size_t>(bytes[0] & 0x0F) + 3;
}

bool parseHexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        if (bytes.size() > kMaxRecordedMessage) return false;
        i += 2;
    }
    return true;
}

// Lines passed over, said once with the first line's number.
class Skipped {
public:
    void add(const char* why, uint64_t line) {
        auto& [count, first] = m_counts[why];
        if (count++ == 0) first = line;
    }
    void into(std::vector<std::string>& warnings) const {
        for (const auto& [why, entry] : m_counts)
            warnings.push_back(std::to_string(entry.first) + " " + why +
                               (entry.first == 1 ? "" : "s") + " passed over, the first at line " +
                               std::to_string(entry.second));
    }

private:
    std::map<std::string, std::pair<uint64_t, uint64_t>> m_counts;
};

// Reads one line of at most kMaxRecordingLine bytes; reading stops at a
// longer one, reported as too long. False at the end of the file.
bool readLine(std::FILE* file, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') return true;
        if (line.size() == kMaxRecordingLine) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// One record of deckhand-cli monitor's JSON Lines: an exchange, or a command
// heard alone (the device said nothing). Other kinds are not played.
enum class Taken { Exchange, Other, Bad };

Taken takeRecord(const nlohmann::json& record, RecordedExchange& out, bool& negative) {
    if (!record.is_object()) return Taken::Bad;
    const auto kind = record.find("kind");
    if (kind == record.end() || !kind->is_string()) return Taken::Bad;
    const std::string& word = kind->get_ref<const std::string&>();
    if (word != "exchange" && word != "command") return Taken::Other;
    const auto sent = record.find("sent");
    if (sent == record.end() || !sent->is_string() ||
        !parseHexBytes(sent->get_ref<const std::string&>(), out.command) ||
        !wholeMessage(out.command))
        return Taken::Bad;
    if (const auto stamp = record.find("stamp_us");
        stamp != record.end() && stamp->is_number_unsigned())
        out.stampUs = stamp->get<uint64_t>();
    out.reply.reset();
    out.latencyUs = 0;
    out.roundTripUs = 0;
    if (word == "command") return Taken::Exchange;
    const auto reply = record.find("reply");
    std::vector<uint8_t> bytes;
    if (reply == record.end() || !reply->is_string() ||
        !parseHexBytes(reply->get_ref<const std::string&>(), bytes) || bytes.empty())
        return Taken::Bad;
    out.reply = std::move(bytes);
    if (const auto latency = record.find("latency_us");
        latency != record.end() && latency->is_number()) {
        const double us = latency->get<double>();
        negative = us < 0;
        out.latencyUs = us > 0 && us < 3.6e9 ? static_cast<uint64_t>(us) : 0;
    }
    out.roundTripUs = out.latencyUs;
    if (const auto last = record.find("latency_last_us");
        last != record.end() && last->is_number()) {
        const double us = last->get<double>();
        out.roundTripUs = us > 0 && us < 3.6e9 ? static_cast<uint64_t>(us) : out.latencyUs;
    }
    return Taken::Exchange;
}

bool readJsonLines(std::FILE* file, const std::string& path, Recording& out, std::string& error) {
    Skipped skipped;
    std::string line;
    bool tooLong = false;
    uint64_t number = 0;
    uint64_t negatives = 0;
    while (readLine(file, line, tooLong)) {
        ++number;
        if (tooLong) {
            // No record of the monitor's comes near this: the file is something else.
            error = path + ": line " + std::to_string(number) + " is longer than " +
                    std::to_string(kMaxRecordingLine / 1024) +
                    " KiB: not a capture of deckhand-cli monitor";
            return false;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded()) {
            skipped.add("line that is not JSON", number);
            continue;
        }
        RecordedExchange exchange;
        bool negative = false;
        switch (takeRecord(record, exchange, negative)) {
        case Taken::Other: continue;
        case Taken::Bad: skipped.add("record without a whole message", number); continue;
        case Taken::Exchange: break;
        }
        negatives += negative ? 1 : 0;
        if (out.exchanges.size() == kMaxRecordedExchanges) {
            error = path + ": more than " + std::to_string(kMaxRecordedExchanges) +
                    " exchanges; replay a part of it (split or head)";
            return false;
        }
        out.exchanges.push_back(std::move(exchange));
    }
    if (std::ferror(file) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    skipped.into(out.warnings);
    if (negatives != 0)
        out.warnings.push_back(std::to_string(negatives) +
                               " negative reply times (a misaligned pairing) read as 0");
    return true;
}

uint32_t readU32(const uint8_t* p, bool little) {
    return little ? static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24
                  : static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 |
                        static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[0]) << 24;
}

// A pcap's byte order and stamp unit from its magic; false for anything else.
bool pcapMagic(const uint8_t* p, bool& little, bool& nanoseconds) {
    const uint32_t le = readU32(p, true);
    for (const auto& [magic, ns] : {std::pair{0xA1B2C3D4U, false}, std::pair{0xA1B23C4DU, true}}) {
        if (le == magic) {
            little = true;
            nanoseconds = ns;
            return true;
        }
        if (readU32(p, false) == magic) {
            little = false;
            nanoseconds = ns;
            return true;
        }
    }
    return false;
}

// The capture's packets: a command starts an exchange, a paired reply ends
// the last one still waiting; the time between is from the command's last
// byte to the reply's, less the reply's own time on the wire.
bool readPcap(std::FILE* file, const std::string& path, Recording& out, std::string& error) {
    std::array<uint8_t, 24> header{};
    if (std::fread(header.data(), 1, header.size(), file) != header.size()) {
        error = path + ": a pcap file cut short inside its header";
        return false;
    }
    bool little = true;
    bool nanoseconds = false;
    pcapMagic(header.data(), little, nanoseconds);
    const uint32_t link = readU32(header.data() + 20, little);
    if (link != kLinkTypeUser0 && link != kLinkTypeUser1) {
        error = path + ": link type " + std::to_string(link) +
                ", not deckhand-cli monitor's (147 or 148, USER0 or USER1)";
        return false;
    }
    std::vector<uint8_t> data;
    uint64_t packet = 0;
    constexpr size_t kNone = SIZE_MAX;
    size_t waiting = kNone;             // the exchange whose reply has not come
    std::map<uint64_t, size_t> byFrame; // a command's frame, its exchange
    auto dropUnanswered = [&] {
        // The last command's reply may be what was cut: it is not known to
        // have gone unanswered, so it is not played.
        if (waiting != kNone && waiting + 1 == out.exchanges.size()) out.exchanges.pop_back();
    };
    while (true) {
        std::array<uint8_t, 16> record{};
        const size_t got = std::fread(record.data(), 1, record.size(), file);
        if (got == 0) break;
        ++packet;
        const uint32_t length = got == record.size() ? readU32(record.data() + 8, little) : 0;
        if (got != record.size() || length > kMaxPacket) {
            dropUnanswered();
            out.warnings.push_back("the capture is cut short or damaged at packet " +
                                   std::to_string(packet) +
                                   "; the whole exchanges before it are played");
            break;
        }
        data.resize(length);
        if (std::fread(data.data(), 1, length, file) != length) {
            dropUnanswered();
            out.warnings.push_back("the capture is cut short inside packet " +
                                   std::to_string(packet) +
                                   "; the whole exchanges before it are played");
            break;
        }
        if (data.empty() || (data[0] & kNote) != 0) continue;
        const uint64_t seconds = readU32(record.data(), little);
        const uint64_t fraction = readU32(record.data() + 4, little);
        const uint64_t stampUs = seconds * 1'000'000 + (nanoseconds ? fraction / 1000 : fraction);
        const size_t headerLength =
            link == kLinkTypeUser1 ? (data.size() > 1 ? data[1] : data.size()) : 1;
        if (headerLength < 1 || headerLength > data.size()) continue;
        const bool full = link == kLinkTypeUser1 && headerLength >= kUser1Header;
        std::vector<uint8_t> message(data.begin() + static_cast<std::ptrdiff_t>(headerLength),
                                     data.end());
        if (!wholeMessage(message)) continue; // stray bytes or a short message
        if ((data[0] & kFromDevice) == 0) {
            if (out.exchanges.size() == kMaxRecordedExchanges) {
                error = path + ": more than " + std::to_string(kMaxRecordedExchanges) +
                        " exchanges; replay a part of it";
                return false;
            }
            out.exchanges.push_back({std::move(message), std::nullopt, 0, 0, stampUs});
            waiting = out.exchanges.size() - 1;
            byFrame[packet] = waiting;
            continue;
        }
        if ((data[0] & kPaired) == 0) continue;
        size_t answered = waiting;
        if (full) {
            const auto found = byFrame.find(readU32(data.data() + 6, true));
            if (found != byFrame.end()) answered = found->second;
        }
        if (answered == kNone || out.exchanges[answered].reply) continue;
        RecordedExchange& exchange = out.exchanges[answered];
        const uint64_t wire = (message.size() - 1) * kByteOnWireUs;
        const uint64_t between = stampUs > exchange.stampUs ? stampUs - exchange.stampUs : 0;
        exchange.latencyUs = between > wire ? between - wire : 0;
        exchange.roundTripUs = between;
        if (full && readU32(data.data() + 10, true) != kNoLatency) {
            exchange.latencyUs = readU32(data.data() + 10, true);
            exchange.roundTripUs = readU32(data.data() + 14, true);
        }
        exchange.reply = std::move(message);
        if (answered == waiting) waiting = kNone;
    }
    return true;
}

} // namespace

std::string spacedHexBytes(std::span<const uint8_t> bytes) {
    std::string text;
    char hex[4];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%s%02x", text.empty() ? "" : " ", b);
        text += hex;
    }
    return text;
}

bool readRecording(const std::string& path, Recording& out, std::string& error) {
    out = {};
    File file = openRegular(path, error);
    if (!file) return false;
    std::array<uint8_t, 4> magic{};
    const size_t got = std::fread(magic.data(), 1, magic.size(), file.get());
    bool little = true;
    bool nanoseconds = false;
    const bool pcap = got == magic.size() && pcapMagic(magic.data(), little, nanoseconds);
    std::rewind(file.get());
    if (!(pcap ? readPcap(file.get(), path, out, error)
               : readJsonLines(file.get(), path, out, error)))
        return false;
    if (out.exchanges.empty()) {
        error = path + ": no commands to play (not a capture of deckhand-cli monitor?)";
        return false;
    }
    return true;
}

ReplayBook::ReplayBook(Recording recording) : m_recording(std::move(recording)) {
    for (size_t i = 0; i < m_recording.exchanges.size(); ++i) {
        const std::vector<uint8_t>& command = m_recording.exchanges[i].command;
        m_byCommand[std::string(command.begin(), command.end())].push_back(i);
    }
}

std::optional<ReplayBook::Answer> ReplayBook::answer(std::span<const uint8_t> command) {
    const std::lock_guard lock(m_mutex);
    follow(command);
    const std::string key(command.begin(), command.end());
    const auto found = m_byCommand.find(key);
    if (found == m_byCommand.end()) {
        ++m_unrecorded;
        if (m_unrecordedSeen.insert(key).second && m_unrecordedSink)
            m_unrecordedSink(spacedHexBytes(command));
        return std::nullopt;
    }
    size_t& used = m_used[key];
    if (used >= found->second.size()) ++m_beyond;
    const RecordedExchange& recorded =
        m_recording.exchanges[found->second[std::min(used, found->second.size() - 1)]];
    ++used;
    return Answer{recorded.reply, recorded.latencyUs};
}

void ReplayBook::follow(std::span<const uint8_t> command) {
    ++m_received;
    if (m_left) return;
    const auto& exchanges = m_recording.exchanges;
    if (m_next < exchanges.size() &&
        std::equal(command.begin(), command.end(), exchanges[m_next].command.begin(),
                   exchanges[m_next].command.end())) {
        ++m_next;
        return;
    }
    m_left = true;
    m_leftAt = m_received;
    m_leftWith.assign(command.begin(), command.end());
}

std::string ReplayBook::report() const {
    const std::lock_guard lock(m_mutex);
    const auto& exchanges = m_recording.exchanges;
    std::string text;
    if (!m_left && m_next == exchanges.size())
        text = "replay: the controller sent the recorded " + std::to_string(exchanges.size()) +
               " commands in the recorded order\n";
    else if (!m_left)
        text = "replay: the controller followed the recording for " + std::to_string(m_next) +
               " of its " + std::to_string(exchanges.size()) + " commands and sent no more\n";
    else
        text = "replay: the controller left the recording at its command " +
               std::to_string(m_leftAt) + ": it sent " + spacedHexBytes(m_leftWith) +
               (m_next < exchanges.size()
                    ? " where the recording has " + spacedHexBytes(exchanges[m_next].command)
                    : std::string(" after the recording's last command")) +
               " (" + std::to_string(m_next) + " of " + std::to_string(exchanges.size()) +
               " recorded commands followed)\n";
    if (m_unrecorded != 0)
        text += "replay: " + std::to_string(m_unrecorded) +
                (m_unrecorded == 1 ? " command" : " commands") +
                " the recording never saw, answered as the profile does\n";
    if (m_beyond != 0)
        text += "replay: " + std::to_string(m_beyond) + (m_beyond == 1 ? " command" : " commands") +
                " sent more often than recorded, answered with its last recorded reply\n";
    return text;
}

bool reportOnSigusr1(std::shared_ptr<const ReplayBook> book) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    std::thread([book = std::move(book), signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) == 0) {
            const std::string text = book->report();
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }).detach();
    return true;
}

} // namespace deckhand::emulator
