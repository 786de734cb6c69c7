// SPDX-License-Identifier: MIT
// A recorded exchange held against the one just made, and a recording as a script.
#include "cli/replay.h"

#include "app/exchange_record.h"
#include "cli/line_session.h"
#include "protocol/bit_names.h"
#include "protocol/decode.h"
#include "protocol/format.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>

namespace deckhand::cli {
namespace {

// A pause between recorded commands longer than this becomes a wait step.
constexpr uint64_t kScriptPauseUs = 20'000;

std::string hexOf(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? spacedHex(*bytes) : std::string("none");
}

} // namespace

std::vector<std::string> replayDifferences(const RecordedExchange& recorded,
                                           const Exchange& exchange, const ReplayOptions& options,
                                           uint64_t& replyUs) {
    const ReplayedAnswer made{
        .sent = exchange.record.sent,
        .reply = exchange.record.reply,
        .whole = exchange.reply.outcome == ReplyOutcome::Complete,
        .writeFailed = exchange.writeFailed,
        .roundTripUs = exchange.record.roundTripUs,
    };
    return deckhand::replayDifferences(recorded.reply, recorded.roundTripUs, made, options,
                                       replyUs);
}

nlohmann::json differenceJson(const ReplayDifference& d) {
    nlohmann::json record{
        {"kind", "difference"},
        {"exchange", d.index},
        {"command", d.command},
        {"sent", spacedHex(d.sent)},
        {"recorded_reply",
         d.recordedReply ? nlohmann::json(spacedHex(*d.recordedReply)) : nlohmann::json()},
        {"reply", d.reply ? nlohmann::json(spacedHex(*d.reply)) : nlohmann::json()},
        {"recorded_us", d.recordedUs},
        {"reply_us", d.replyUs},
        {"differs", d.what},
    };
    return record;
}

std::string differenceText(const ReplayDifference& d) {
    std::string text = "exchange " + std::to_string(d.index) + " (" + d.command + "):";
    for (const std::string& what : d.what) {
        if (what == "reply" || what == "reply where none was recorded" || what == "no reply" ||
            what == "short reply")
            text += " " + what + " " + hexOf(d.reply) + " where the recording has " +
                    hexOf(d.recordedReply) + ";";
        else if (what == "late" || what == "early")
            text += format(" %s: %.3f ms where the recording has %.3f ms;", what.c_str(),
                           static_cast<double>(d.replyUs) / 1000.0,
                           static_cast<double>(d.recordedUs) / 1000.0);
        else
            text += " " + what + ";";
    }
    text.pop_back();
    return text;
}

namespace {

// What a script step expects of the recorded reply.
void emitExpectation(YAML::Emitter& out, const RecordedExchange& e) {
    if (!e.reply) {
        out << YAML::Key << "expect" << YAML::Value << YAML::BeginMap << YAML::Key << "outcome"
            << YAML::Value << "no reply" << YAML::EndMap;
        return;
    }
    const std::vector<uint8_t>& reply = *e.reply;
    const ReplyMark mark = replyMarkOf(reply);
    if (mark == ReplyMark::Ack) {
        out << YAML::Key << "expect" << YAML::Value << "ack";
        return;
    }
    out << YAML::Key << "expect" << YAML::Value << YAML::BeginMap;
    if (mark == ReplyMark::Nak) {
        out << YAML::Key << "nak" << YAML::Value << YAML::Flow
            << nakBitNames(reply.size() > 2 ? reply[2] : 0);
        out << YAML::EndMap;
        return;
    }
    std::visit(
        Overloaded{
            [&](const std::monostate&) { out << YAML::Key << "kind" << YAML::Value << "other"; },
            [&](const ModelReport& model) {
                out << YAML::Key << "kind" << YAML::Value << "device type";
                out << YAML::Key << "model" << YAML::Value << model.text;
            },
            [&](const TimecodeReport&) {
                out << YAML::Key << "kind" << YAML::Value << "time data";
            },
            [&](const StatusReport& status) {
                out << YAML::Key << "status" << YAML::Value << YAML::BeginSeq;
                for (int i = 0; i < status.count; ++i)
                    for (int bit = 0; bit < 8; ++bit) {
                        const std::string_view name = knownStatusBitName(status.start + i, bit);
                        if (name.empty()) continue;
                        out << YAML::Flow << YAML::BeginMap << YAML::Key << "bit" << YAML::Value
                            << std::string(name) << YAML::Key << "set" << YAML::Value
                            << (((status.bytes[i] >> bit) & 1) != 0) << YAML::EndMap;
                    }
                out << YAML::EndSeq;
            },
            [&](const SenseReport&) { out << YAML::Key << "kind" << YAML::Value << "other"; },
        },
        decodeReply(reply, e.command));
    if (e.roundTripUs <= kReplyBudgetUs)
        out << YAML::Key << "round_trip_ms" << YAML::Value << YAML::Flow << YAML::BeginMap
            << YAML::Key << "under" << YAML::Value << 50 << YAML::EndMap;
    out << YAML::EndMap;
}

} // namespace

std::string recordingScript(const Recording& recording, const std::string& name) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << name;
    out << YAML::Key << "steps" << YAML::Value << YAML::BeginSeq;
    const RecordedExchange* previous = nullptr;
    for (const RecordedExchange& e : recording.exchanges) {
        if (previous != nullptr && e.stampUs > previous->stampUs + kScriptPauseUs)
            out << YAML::BeginMap << YAML::Key << "wait" << YAML::Value
                << (e.stampUs - previous->stampUs) / 1000 << YAML::EndMap;
        out << YAML::BeginMap;
        out << YAML::Key << "name" << YAML::Value << recordCommandName(e.command);
        out << YAML::Key << "send" << YAML::Value << YAML::DoubleQuoted << spacedHex(e.command);
        emitExpectation(out, e);
        out << YAML::EndMap;
        previous = &e;
    }
    out << YAML::EndSeq << YAML::EndMap;
    return std::string("# ") + name +
           ": made by deckhand-cli replay --to-script from a recorded link.\n" + out.c_str() + "\n";
}

} // namespace deckhand::cli
