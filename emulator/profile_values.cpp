// SPDX-License-Identifier: MIT
// Reading a profile's values: each checked, a mistake thrown with its line and key.
#include "emulator/profile_values.h"

#include <yaml-cpp/eventhandler.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace deckhand::emulator::profile_values {

namespace {

int lineOf(const YAML::Node& node) {
    return node.Mark().line + 1;
}

// Follows the parser's events with a stack of the open maps and lists.
class ShapeCheck : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark& mark) override {
        if (++m_documents > 1)
            throw Mistake{mark.line + 1, "(top)",
                          "a second YAML document (after ---); a profile is one document"};
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { scalar(mark, ""); }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
        throw Mistake{mark.line + 1, path(),
                      "an alias (*name) is not read in a profile; write the value out"};
    }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  const std::string& value) override {
        scalar(mark, value);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        open(mark, false);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {
        open(mark, true);
    }
    void OnMapEnd() override { close(); }

private:
    struct Frame {
        bool map = false;
        bool isKey = false;               // this node is a key of the map around it
        bool wantKey = true;              // a map's next node is a key
        std::string key;                  // the key whose value is being read
        std::map<std::string, int> lines; // each key seen and its line
    };

    std::string path() const {
        std::string where;
        for (const Frame& frame : m_open)
            if (frame.map && !frame.wantKey) where = join(where, frame.key);
        return where.empty() ? "(top)" : where;
    }

    void scalar(const YAML::Mark& mark, const std::string& value) {
        if (m_open.empty() || !m_open.back().map) return;
        Frame& map = m_open.back();
        if (!map.wantKey) {
            map.wantKey = true;
            return;
        }
        const auto [seen, added] = map.lines.emplace(value, mark.line + 1);
        if (!added) {
            map.wantKey = false;
            map.key = value;
            throw Mistake{mark.line + 1, path(),
                          "given twice in one map (first on line " + std::to_string(seen->second) +
                              ")"};
        }
        map.key = value;
        map.wantKey = false;
    }

    void open(const YAML::Mark& mark, bool map) {
        Frame frame;
        frame.map = map;
        if (!m_open.empty() && m_open.back().map && m_open.back().wantKey) {
            frame.isKey = true;
            m_open.back().key = "?";
            m_open.back().wantKey = false;
        }
        if (static_cast<int>(m_open.size()) >= kMaxProfileDepth)
            throw Mistake{mark.line + 1, path(),
                          "nested more than " + std::to_string(kMaxProfileDepth) +
                              " deep (a profile's keys go at most four deep)"};
        m_open.push_back(std::move(frame));
    }

    void close() {
        const bool wasKey = m_open.back().isKey;
        m_open.pop_back();
        if (!wasKey && !m_open.empty() && m_open.back().map) m_open.back().wantKey = true;
    }

    int m_documents = 0;
    std::vector<Frame> m_open;
};

} // namespace

void checkShape(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    ShapeCheck check;
    while (parser.HandleNextDocument(check)) {
    }
}

[[noreturn]] void fail(const YAML::Node& node, const std::string& key, const std::string& what) {
    throw Mistake{lineOf(node), key, what};
}

std::string join(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

void mapWith(const YAML::Node& node, const std::string& where,
             std::initializer_list<const char*> known) {
    if (!node.IsMap())
        fail(node, where.empty() ? "(top)" : where,
             where.empty() ? "a profile is a map of keys" : "should be a map of keys");
    for (const auto& entry : node) {
        const std::string key = entry.first.Scalar();
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
            std::string list;
            for (const char* k : known)
                list += (list.empty() ? "" : ", ") + std::string(k);
            fail(entry.first, join(where, key), "unknown key (known here: " + list + ")");
        }
    }
}

std::string text(const YAML::Node& node, const std::string& key) {
    if (!node.IsScalar()) fail(node, key, "should be a text");
    return node.Scalar();
}

bool boolean(const YAML::Node& node, const std::string& key) {
    const std::string value = node.IsScalar() ? node.Scalar() : "";
    if (value == "true") return true;
    if (value == "false") return false;
    fail(node, key, "should be true or false, not '" + value + "'");
}

uint64_t count(const YAML::Node& node, const std::string& key, uint64_t max) {
    const std::string value = node.IsScalar() ? node.Scalar() : "";
    if (value.size() > 1 && value[0] == '-' &&
        value.find_first_not_of("0.", 1) == std::string::npos)
        fail(node, key, value + " has a minus sign; write 0");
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

uint64_t micros(const YAML::Node& node, const std::string& key) {
    return count(node, key, 3'600'000'000ULL);
}
uint64_t millis(const YAML::Node& node, const std::string& key) {
    return count(node, key, 3'600'000ULL) * 1000;
}

std::string choice(const YAML::Node& node, const std::string& key,
                   std::initializer_list<const char*> allowed) {
    std::string value = node.IsScalar() ? node.Scalar() : "";
    std::string list;
    for (const char* a : allowed) {
        if (value == a) return value;
        list += (list.empty() ? "" : ", ") + std::string(a);
    }
    fail(node, key, "should be one of " + list + ", not '" + value + "'");
}

} // namespace deckhand::emulator::profile_values
