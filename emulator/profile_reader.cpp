// SPDX-License-Identifier: MIT
// Reading a device profile (YAML) into the deck's options: one reader per section.
#include "emulator/profile.h"
#include "emulator/profile_values.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace deckhand::emulator {

namespace {

using namespace profile_values;

class Reader {
public:
    explicit Reader(DeckOptions& deck) : m_deck(deck) {}

    void read(const YAML::Node& root) {
        mapWith(root, "",
                {"name", "description", "identity", "commands", "replies", "timing", "faults",
                 "start"});
        for (const char* key : {"name", "description"})
            if (root[key]) text(root[key], key);
        if (const YAML::Node n = root["identity"]) identity(n);
        if (const YAML::Node n = root["commands"]) commands(n);
        if (const YAML::Node n = root["replies"]) replies(n);
        if (const YAML::Node n = root["timing"]) timing(n);
        if (const YAML::Node n = root["faults"]) faults(n);
        if (const YAML::Node n = root["start"]) start(n);
    }

private:
    void identity(const YAML::Node& node) {
        mapWith(node, "identity", {"device_type", "model"});
        if (const YAML::Node n = node["device_type"]) {
            std::string value = n.IsScalar() ? n.Scalar() : "";
            if (value.size() == 4 &&
                value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
                m_deck.deviceType = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
            else
                fail(n, "identity.device_type",
                     "should be four hex digits in quotes, e.g. \"2001\", not '" + value + "'");
        }
        if (const YAML::Node n = node["model"]) m_deck.model = text(n, "identity.model");
    }

    static std::vector<uint16_t> commandList(const YAML::Node& node, const std::string& key) {
        if (!node.IsSequence()) fail(node, key, "should be a list of command names");
        std::vector<uint16_t> keys;
        for (const YAML::Node& item : node) {
            if (item.IsSequence() || item.IsMap())
                fail(item, key,
                     std::string("each entry should be a command name, not ") +
                         (item.IsSequence() ? "a list" : "a map"));
            const std::string name = item.IsScalar() ? item.Scalar() : "";
            if (name.find_first_not_of(" \t") == std::string::npos)
                fail(item, key, "an empty command name");
            const std::optional<uint16_t> found = commandByName(name);
            if (!found)
                fail(item, key,
                     "unknown command '" + name +
                         "' (a name such as play or status-sense, or "
                         "its two bytes in hex such as \"20 01\")");
            keys.push_back(*found);
        }
        return keys;
    }

    void commands(const YAML::Node& node) {
        mapWith(node, "commands", {"set", "supported", "ignored"});
        if (const YAML::Node n = node["set"])
            m_deck.allCommands = choice(n, "commands.set", {"all", "basic"}) == "all";
        if (const YAML::Node n = node["supported"])
            m_deck.supported = commandList(n, "commands.supported");
        if (const YAML::Node n = node["ignored"])
            m_deck.ignored = commandList(n, "commands.ignored");
    }

    void replies(const YAML::Node& node) {
        mapWith(node, "replies",
                {"status_max_bytes", "status_over", "cue_up_always", "time_per_field",
                 "timecode_rate", "user_bits"});
        if (const YAML::Node n = node["status_max_bytes"]) {
            const uint64_t max = count(n, "replies.status_max_bytes", 15);
            if (max == 0) fail(n, "replies.status_max_bytes", "should be 1 to 15");
            m_deck.statusMaxBytes = static_cast<int>(max);
        }
        if (const YAML::Node n = node["status_over"])
            m_deck.statusOverNak = choice(n, "replies.status_over", {"truncate", "nak"}) == "nak";
        if (const YAML::Node n = node["cue_up_always"])
            m_deck.cueUpAlways = boolean(n, "replies.cue_up_always");
        if (const YAML::Node n = node["time_per_field"])
            m_deck.timePerField = boolean(n, "replies.time_per_field");
        if (const YAML::Node n = node["timecode_rate"]) {
            const std::string rate =
                choice(n, "replies.timecode_rate", {"24", "25", "29.97df", "30"});
            m_deck.fps = rate == "24" ? 24 : rate == "25" ? 25 : 30;
            m_deck.dropFrame = rate == "29.97df";
        }
        if (const YAML::Node n = node["user_bits"]) {
            const std::string value = n.IsScalar() ? n.Scalar() : "";
            if (value.size() != 8 ||
                value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                fail(n, "replies.user_bits", "should be eight hex digits in quotes");
            for (size_t i = 0; i < 4; ++i)
                m_deck.userBits[i] =
                    static_cast<uint8_t>(std::stoul(value.substr(i * 2, 2), nullptr, 16));
        }
    }

    static ReplyTime replyTime(const YAML::Node& node, const std::string& where) {
        mapWith(node, where, {"distribution", "us", "min_us", "max_us", "mean_us", "sd_us"});
        if (!node["distribution"]) fail(node, join(where, "distribution"), "is missing");
        const std::string kind = choice(node["distribution"], join(where, "distribution"),
                                        {"fixed", "uniform", "normal"});
        const auto need = [&](const char* key) {
            if (!node[key]) fail(node, join(where, key), "is missing (distribution " + kind + ")");
            return micros(node[key], join(where, key));
        };
        ReplyTime time;
        if (kind == "fixed") {
            time.kind = ReplyTime::Kind::Fixed;
            time.fixedUs = need("us");
            return time;
        }
        time.minUs = need("min_us");
        time.maxUs = need("max_us");
        if (time.maxUs < time.minUs) fail(node["max_us"], join(where, "max_us"), "is below min_us");
        if (kind == "uniform") {
            time.kind = ReplyTime::Kind::Uniform;
            return time;
        }
        time.kind = ReplyTime::Kind::Normal;
        time.meanUs = static_cast<double>(need("mean_us"));
        time.deviationUs = static_cast<double>(need("sd_us"));
        return time;
    }

    void timing(const YAML::Node& node) {
        mapWith(node, "timing",
                {"reply", "by_group", "late", "transitions", "cue_speed", "inter_byte_us"});
        if (const YAML::Node n = node["reply"]) m_deck.replyTime = replyTime(n, "timing.reply");
        if (const YAML::Node n = node["by_group"]) {
            mapWith(n, "timing.by_group", {"system", "transport", "preset", "sense"});
            const std::pair<const char*, int> groups[] = {
                {"system", 0}, {"transport", 2}, {"preset", 4}, {"sense", 6}};
            for (const auto& [name, group] : groups)
                if (const YAML::Node g = n[name])
                    m_deck.replyTimeByGroup[static_cast<size_t>(group)] =
                        replyTime(g, join("timing.by_group", name));
        }
        if (const YAML::Node n = node["late"]) {
            mapWith(n, "timing.late", {"share", "min_us", "max_us"});
            for (const char* key : {"share", "min_us", "max_us"})
                if (!n[key]) fail(n, join("timing.late", key), "is missing");
            const std::string share = n["share"].IsScalar() ? n["share"].Scalar() : "";
            char* end = nullptr;
            const double value = std::strtod(share.c_str(), &end);
            if (share.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0))
                fail(n["share"], "timing.late.share",
                     "should be a number from 0 to 1, not '" + share + "'");
            m_deck.lateShare = value;
            m_deck.lateMinUs = micros(n["min_us"], "timing.late.min_us");
            m_deck.lateMaxUs = micros(n["max_us"], "timing.late.max_us");
            if (m_deck.lateMaxUs < m_deck.lateMinUs)
                fail(n["max_us"], "timing.late.max_us", "is below min_us");
        }
        if (const YAML::Node n = node["transitions"]) {
            mapWith(n, "timing.transitions",
                    {"stop_to_play_ms", "play_to_stop_ms", "shuttle_to_still_ms", "busy"});
            if (n["stop_to_play_ms"])
                m_deck.stopToPlayUs =
                    millis(n["stop_to_play_ms"], "timing.transitions.stop_to_play_ms");
            if (n["play_to_stop_ms"])
                m_deck.playToStopUs =
                    millis(n["play_to_stop_ms"], "timing.transitions.play_to_stop_ms");
            if (n["shuttle_to_still_ms"])
                m_deck.shuttleToStillUs =
                    millis(n["shuttle_to_still_ms"], "timing.transitions.shuttle_to_still_ms");
            if (n["busy"])
                m_deck.busyNak =
                    choice(n["busy"], "timing.transitions.busy", {"ignore", "nak"}) == "nak";
        }
        if (const YAML::Node n = node["cue_speed"]) {
            const uint64_t speed = count(n, "timing.cue_speed", 100);
            if (speed == 0) fail(n, "timing.cue_speed", "should be 1 to 100");
            m_deck.cueSpeed = static_cast<int>(speed);
        }
        if (const YAML::Node n = node["inter_byte_us"]) {
            m_deck.interByteTimeoutUs = micros(n, "timing.inter_byte_us");
            if (m_deck.interByteTimeoutUs == 0)
                fail(n, "timing.inter_byte_us", "should be above 0");
        }
    }

    void faults(const YAML::Node& node) {
        mapWith(node, "faults",
                {"silent", "latency_us", "truncate", "bad_checksum", "garbage", "slow_bytes_us",
                 "late_reply_us", "nak_all"});
        const std::pair<const char*, bool*> flags[] = {{"silent", &m_deck.silent},
                                                       {"bad_checksum", &m_deck.badChecksum},
                                                       {"garbage", &m_deck.garbage},
                                                       {"nak_all", &m_deck.nakAll}};
        for (const auto& [key, target] : flags)
            if (node[key]) *target = boolean(node[key], join("faults", key));
        if (node["latency_us"]) m_deck.latencyUs = micros(node["latency_us"], "faults.latency_us");
        if (node["slow_bytes_us"])
            m_deck.slowBytesUs = micros(node["slow_bytes_us"], "faults.slow_bytes_us");
        if (node["late_reply_us"])
            m_deck.lateReplyUs = micros(node["late_reply_us"], "faults.late_reply_us");
        if (node["truncate"])
            m_deck.truncate = static_cast<size_t>(count(node["truncate"], "faults.truncate", 255));
    }

    void start(const YAML::Node& node) {
        mapWith(node, "start", {"local", "local_answer", "tape_out", "record_inhibit", "timecode"});
        if (node["local"]) m_deck.local = boolean(node["local"], "start.local");
        if (node["local_answer"])
            m_deck.localNak =
                choice(node["local_answer"], "start.local_answer", {"ignore", "nak"}) == "nak";
        if (node["tape_out"]) m_deck.tapeOut = boolean(node["tape_out"], "start.tape_out");
        if (node["record_inhibit"])
            m_deck.recordInhibit = boolean(node["record_inhibit"], "start.record_inhibit");
        if (const YAML::Node n = node["timecode"]) {
            const std::string value = n.IsScalar() ? n.Scalar() : "";
            int fields[4] = {};
            bool ok = value.size() == 11;
            for (size_t i = 0; ok && i < 4; ++i) {
                const char high = value[i * 3];
                const char low = value[i * 3 + 1];
                ok = high >= '0' && high <= '9' && low >= '0' && low <= '9' &&
                     (i == 3 || value[i * 3 + 2] == ':');
                fields[i] = (high - '0') * 10 + (low - '0');
            }
            const int fps = m_deck.fps;
            if (!ok || fields[0] >= 24 || fields[1] >= 60 || fields[2] >= 60 || fields[3] >= fps)
                fail(n, "start.timecode", "should be hh:mm:ss:ff in quotes, not '" + value + "'");
            // A frame count at the nominal rate; drop-frame labels are mapped
            // by the deck.
            int64_t frames =
                ((int64_t{fields[0]} * 60 + fields[1]) * 60 + fields[2]) * fps + fields[3];
            if (m_deck.dropFrame) {
                const int64_t minutes = frames / (int64_t{30} * 60);
                frames -= 2 * (minutes - minutes / 10);
            }
            m_deck.startFrame = frames;
        }
    }

    DeckOptions& m_deck;
};

// Text from the file as it may appear in a one-line message: control
// characters written as \xNN, and at most `most` bytes of it.
std::string printable(const std::string& text, size_t most = 200) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        if (out.size() >= most) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

bool applyProfileText(const std::string& text, const std::string& source, DeckOptions& deck,
                      std::string& error) {
    DeckOptions changed = deck;
    try {
        checkShape(text);
        const YAML::Node root = YAML::Load(text);
        if (root.IsNull()) {
            error = printable(source, 4096) + ": the profile is empty";
            return false;
        }
        Reader(changed).read(root);
    } catch (const Mistake& mistake) {
        error = printable(source, 4096) + ":" + std::to_string(mistake.line) + ": " +
                printable(mistake.key) + ": " + printable(mistake.what, 400);
        return false;
    } catch (const YAML::Exception& e) {
        error = printable(source, 4096) + ":" + std::to_string(e.mark.line + 1) +
                ": not valid YAML: " + printable(e.msg, 400);
        return false;
    }
    deck = changed;
    return true;
}

bool readProfileFile(const std::string& path, std::string& text, std::string& error) {
    // Non-blocking, so that a FIFO with no writer cannot hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = printable(path, 4096) + ": cannot read the profile: " + std::strerror(errno);
        return false;
    }
    const auto refuse = [&](const std::string& why) {
        ::close(fd);
        error = printable(path, 4096) + ": " + why;
        return false;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(std::string("cannot read the profile: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return refuse("is a folder, not a profile file");
    if (!S_ISREG(info.st_mode))
        return refuse("is not a regular file (a device, a FIFO or a socket is not read)");
    if (info.st_size > static_cast<off_t>(kMaxProfileBytes))
        return refuse("the profile is " + std::to_string(info.st_size) + " bytes; at most " +
                      std::to_string(kMaxProfileBytes) + " are read");
    // The size is checked again while reading: a file may grow meanwhile.
    text.clear();
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(std::string("cannot read the profile: ") + std::strerror(errno));
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > kMaxProfileBytes)
            return refuse("the profile is over " + std::to_string(kMaxProfileBytes) + " bytes");
        text.append(chunk.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool applyProfileFile(const std::string& path, DeckOptions& deck, std::string& error) {
    std::string text;
    return readProfileFile(path, text, error) && applyProfileText(text, path, deck, error);
}

} // namespace deckhand::emulator
