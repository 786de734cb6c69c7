// SPDX-License-Identifier: MIT
// Reading and checking device profiles (YAML) into the deck's options.
#include "emulator/profile.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace deckhand::emulator {

namespace {

// Names as deckhand's own command set types them; the emulator keeps its own
// copy, being the device and sharing no code with the controller.
struct NamedCommand {
    const char* name;
    uint8_t cmd1;
    uint8_t cmd2;
};
constexpr std::array kCommandNames = {
    NamedCommand{"local-disable", 0x00, 0x0C},
    NamedCommand{"device-type-request", 0x00, 0x11},
    NamedCommand{"local-enable", 0x00, 0x1D},
    NamedCommand{"stop", 0x20, 0x00},
    NamedCommand{"play", 0x20, 0x01},
    NamedCommand{"record", 0x20, 0x02},
    NamedCommand{"standby-off", 0x20, 0x04},
    NamedCommand{"standby-on", 0x20, 0x05},
    NamedCommand{"eject", 0x20, 0x0F},
    NamedCommand{"fast-forward", 0x20, 0x10},
    NamedCommand{"jog-forward", 0x21, 0x11},
    NamedCommand{"var-forward", 0x21, 0x12},
    NamedCommand{"shuttle-forward", 0x21, 0x13},
    NamedCommand{"rewind", 0x20, 0x20},
    NamedCommand{"jog-reverse", 0x21, 0x21},
    NamedCommand{"var-reverse", 0x21, 0x22},
    NamedCommand{"shuttle-reverse", 0x21, 0x23},
    NamedCommand{"preroll", 0x20, 0x30},
    NamedCommand{"cue-up-with-data", 0x24, 0x31},
    NamedCommand{"cue", 0x24, 0x31},
    NamedCommand{"sync-play", 0x20, 0x34},
    NamedCommand{"full-ee-off", 0x20, 0x60},
    NamedCommand{"full-ee-on", 0x20, 0x61},
    NamedCommand{"timer-1-preset", 0x44, 0x00},
    NamedCommand{"user-bits-preset", 0x44, 0x05},
    NamedCommand{"timer-1-reset", 0x40, 0x08},
    NamedCommand{"in-entry", 0x40, 0x10},
    NamedCommand{"out-entry", 0x40, 0x11},
    NamedCommand{"in-data-preset", 0x44, 0x14},
    NamedCommand{"out-data-preset", 0x44, 0x15},
    NamedCommand{"in-flag-reset", 0x40, 0x20},
    NamedCommand{"out-flag-reset", 0x40, 0x21},
    NamedCommand{"preroll-time-preset", 0x44, 0x31},
    NamedCommand{"timer-mode-select", 0x41, 0x36},
    NamedCommand{"auto-mode-off", 0x40, 0x40},
    NamedCommand{"auto-mode-on", 0x40, 0x41},
    NamedCommand{"in-data-sense", 0x60, 0x10},
    NamedCommand{"out-data-sense", 0x60, 0x11},
    NamedCommand{"command-speed-sense", 0x60, 0x2E},
    NamedCommand{"preroll-time-sense", 0x60, 0x31},
    NamedCommand{"timer-mode-sense", 0x60, 0x36},
    NamedCommand{"current-time-sense", 0x61, 0x0C},
    NamedCommand{"status-sense", 0x61, 0x20},
};

// A mistake found while reading; caught once at the top and turned into the
// one-line message.
struct Mistake {
    int line;
    std::string key;
    std::string what;
};

class Reader {
public:
    explicit Reader(DeckOptions& deck) : m_deck(deck) {}

    void read(const YAML::Node& root) {
        mapWith(root, "", {"name", "description", "identity", "commands", "replies", "timing",
                           "faults", "start"});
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
    static int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

    [[noreturn]] static void fail(const YAML::Node& node, const std::string& key,
                                  const std::string& what) {
        throw Mistake{lineOf(node), key, what};
    }

    static std::string join(const std::string& where, const std::string& key) {
        return where.empty() ? key : where + "." + key;
    }

    // A map holding only the known keys.
    static void mapWith(const YAML::Node& node, const std::string& where,
                        std::initializer_list<const char*> known) {
        if (!node.IsMap())
            fail(node, where.empty() ? "(top)" : where,
                 where.empty() ? "a profile is a map of keys" : "should be a map of keys");
        for (const auto& entry : node) {
            const std::string key = entry.first.Scalar();
            if (std::none_of(known.begin(), known.end(),
                             [&](const char* k) { return key == k; })) {
                std::string list;
                for (const char* k : known)
                    list += (list.empty() ? "" : ", ") + std::string(k);
                fail(entry.first, join(where, key), "unknown key (known here: " + list + ")");
            }
        }
    }

    static std::string text(const YAML::Node& node, const std::string& key) {
        if (!node.IsScalar()) fail(node, key, "should be a text");
        return node.Scalar();
    }

    static bool boolean(const YAML::Node& node, const std::string& key) {
        const std::string value = node.IsScalar() ? node.Scalar() : "";
        if (value == "true") return true;
        if (value == "false") return false;
        fail(node, key, "should be true or false, not '" + value + "'");
    }

    static uint64_t count(const YAML::Node& node, const std::string& key, uint64_t max) {
        const std::string value = node.IsScalar() ? node.Scalar() : "";
        if (!value.empty() && value[0] == '-' &&
            value.find_first_not_of("0123456789.", 1) == std::string::npos && value.size() > 1)
            fail(node, key, value + " is negative; it should be 0 or more");
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            fail(node, key, "should be a whole number, not '" + value + "'");
        errno = 0;
        const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
        if (errno != 0 || number > max)
            fail(node, key, value + " is too large (at most " + std::to_string(max) + ")");
        return number;
    }

    // Times stop at an hour, as on the command line.
    static uint64_t micros(const YAML::Node& node, const std::string& key) {
        return count(node, key, 3'600'000'000ULL);
    }
    static uint64_t millis(const YAML::Node& node, const std::string& key) {
        return count(node, key, 3'600'000ULL) * 1000;
    }

    static std::string choice(const YAML::Node& node, const std::string& key,
                              std::initializer_list<const char*> allowed) {
        const std::string value = node.IsScalar() ? node.Scalar() : "";
        std::string list;
        for (const char* a : allowed) {
            if (value == a) return value;
            list += (list.empty() ? "" : ", ") + std::string(a);
        }
        fail(node, key, "should be one of " + list + ", not '" + value + "'");
    }

    void identity(const YAML::Node& node) {
        mapWith(node, "identity", {"device_type", "model"});
        if (const YAML::Node n = node["device_type"]) {
            std::string value = n.IsScalar() ? n.Scalar() : "";
            if (value.size() == 4 && value.find_first_not_of("0123456789abcdefABCDEF") ==
                                         std::string::npos)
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
            const std::string name = item.IsScalar() ? item.Scalar() : "";
            const std::optional<uint16_t> found = commandByName(name);
            if (!found)
                fail(item, key,
                     "unknown command '" + name + "' (a name such as play or status-sense, or "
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
        mapWith(node, "replies", {"status_max_bytes", "status_over", "cue_up_always",
                                  "time_per_field", "timecode_rate", "user_bits"});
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
        const std::string kind =
            choice(node["distribution"], join(where, "distribution"), {"fixed", "uniform", "normal"});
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
        if (time.maxUs < time.minUs)
            fail(node["max_us"], join(where, "max_us"), "is below min_us");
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
                m_deck.busyNak = choice(n["busy"], "timing.transitions.busy", {"ignore", "nak"}) ==
                                 "nak";
        }
        if (const YAML::Node n = node["cue_speed"]) {
            const uint64_t speed = count(n, "timing.cue_speed", 100);
            if (speed == 0) fail(n, "timing.cue_speed", "should be 1 to 100");
            m_deck.cueSpeed = static_cast<int>(speed);
        }
        if (const YAML::Node n = node["inter_byte_us"]) {
            m_deck.interByteTimeoutUs = micros(n, "timing.inter_byte_us");
            if (m_deck.interByteTimeoutUs == 0) fail(n, "timing.inter_byte_us", "should be above 0");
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
                const int64_t minutes = frames / (30 * 60);
                frames -= 2 * (minutes - minutes / 10);
            }
            m_deck.startFrame = frames;
        }
    }

    DeckOptions& m_deck;
};

std::string programFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

bool isProfileName(const std::string& text) {
    return !text.empty() && text.find('/') == std::string::npos &&
           text.find('.') == std::string::npos;
}

} // namespace

std::optional<uint16_t> commandByName(const std::string& text) {
    for (const NamedCommand& c : kCommandNames)
        if (text == c.name) return commandKey(c.cmd1, c.cmd2);
    std::string hex;
    for (char ch : text)
        if (ch != ' ') hex += ch;
    if (hex.size() == 4 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        const auto value = static_cast<uint16_t>(std::stoul(hex, nullptr, 16));
        return commandKey(static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF));
    }
    return std::nullopt;
}

bool applyProfileText(const std::string& text, const std::string& source, DeckOptions& deck,
                      std::string& error) {
    DeckOptions changed = deck;
    try {
        const YAML::Node root = YAML::Load(text);
        if (root.IsNull()) {
            error = source + ": the profile is empty";
            return false;
        }
        Reader(changed).read(root);
    } catch (const Mistake& mistake) {
        error = source + ":" + std::to_string(mistake.line) + ": " + mistake.key + ": " +
                mistake.what;
        return false;
    } catch (const YAML::Exception& e) {
        error = source + ":" + std::to_string(e.mark.line + 1) + ": not valid YAML: " + e.msg;
        return false;
    }
    deck = changed;
    return true;
}

bool applyProfileFile(const std::string& path, DeckOptions& deck, std::string& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = path + ": cannot read the profile: " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + ": is a folder, not a profile file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot read the profile: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot read the profile";
        return false;
    }
    return applyProfileText(text.str(), path, deck, error);
}

std::vector<std::string> profileFolders() {
    std::vector<std::string> folders;
    const std::string program = programFolder();
    if (!program.empty()) folders.push_back(program + "/../share/deckhand/profiles");
#ifdef DECKHAND_PROFILE_SOURCE_DIR
    folders.emplace_back(DECKHAND_PROFILE_SOURCE_DIR);
#endif
    return folders;
}

std::optional<std::string> findProfile(const std::string& nameOrFile) {
    if (!isProfileName(nameOrFile)) return nameOrFile;
    for (const std::string& folder : profileFolders()) {
        const std::string path = folder + "/" + nameOrFile + ".yaml";
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return std::nullopt;
}

std::vector<ProfileEntry> listProfiles() {
    std::vector<ProfileEntry> found;
    std::set<std::string> seen;
    for (const std::string& folder : profileFolders()) {
        DIR* listing = opendir(folder.c_str());
        if (!listing) continue;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(listing)) {
            const std::string file = entry->d_name;
            if (file.size() > 5 && file.ends_with(".yaml"))
                names.push_back(file.substr(0, file.size() - 5));
        }
        closedir(listing);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!seen.insert(name).second) continue;
            ProfileEntry item{name, folder + "/" + name + ".yaml", ""};
            try {
                const YAML::Node root = YAML::LoadFile(item.path);
                if (root.IsMap() && root["description"] && root["description"].IsScalar())
                    item.description = root["description"].Scalar();
            } catch (const YAML::Exception&) {
                item.description = "(cannot be read)";
            }
            found.push_back(item);
        }
    }
    return found;
}

} // namespace deckhand::emulator
