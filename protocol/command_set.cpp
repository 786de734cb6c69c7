// SPDX-License-Identifier: MIT
// The command set's rows, and finding a row by name or by a message's bytes.
#include "protocol/command_set.h"
#include "protocol/command_text.h"
#include "protocol/format.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace deckhand {

namespace {

using D = CommandData;
using R = ReplyExpected;

// Rows as the published command tables give them. Where a command may take
// one or two speed bytes both forms are rows; where a command takes a data
// byte with named values (a time source), the common values are rows of
// their own besides the open one.
constexpr std::array kRows = {
    // System control
    CommandRow{"Local Disable", "local-disable", "", 0x00, 0x0C},
    CommandRow{"Device Type Request", "device-type-request", "", 0x00, 0x11, D::None, 0,
               R::DeviceType},
    CommandRow{"Local Enable", "local-enable", "", 0x00, 0x1D},
    // The deck's replies; offered for completeness, nothing answers them.
    CommandRow{"Ack", "ack", "", 0x10, 0x01, D::None, 0, R::None},
    CommandRow{"Nak", "nak", "", 0x11, 0x12, D::Raw, 0, R::None},
    // Transport control
    CommandRow{"Stop", "stop", "", 0x20, 0x00},
    CommandRow{"Play", "play", "", 0x20, 0x01},
    CommandRow{"Record", "record", "", 0x20, 0x02},
    CommandRow{"Standby Off", "standby-off", "", 0x20, 0x04},
    CommandRow{"Standby On", "standby-on", "", 0x20, 0x05},
    CommandRow{"DMC Start", "dmc-start", "", 0x20, 0x0D},
    CommandRow{"Eject", "eject", "", 0x20, 0x0F},
    CommandRow{"Fast Forward", "fast-forward", "", 0x20, 0x10},
    CommandRow{"Jog Forward", "jog-forward", "", 0x21, 0x11, D::Speed},
    CommandRow{"Jog Forward (fine)", "jog-forward-fine", "", 0x22, 0x11, D::Speed2},
    CommandRow{"Var Forward", "var-forward", "", 0x21, 0x12, D::Speed},
    CommandRow{"Var Forward (fine)", "var-forward-fine", "", 0x22, 0x12, D::Speed2},
    CommandRow{"Shuttle Forward", "shuttle-forward", "", 0x21, 0x13, D::Speed},
    CommandRow{"Shuttle Forward (fine)", "shuttle-forward-fine", "", 0x22, 0x13, D::Speed2},
    CommandRow{"Rewind", "rewind", "", 0x20, 0x20},
    CommandRow{"Jog Reverse", "jog-reverse", "", 0x21, 0x21, D::Speed},
    CommandRow{"Jog Reverse (fine)", "jog-reverse-fine", "", 0x22, 0x21, D::Speed2},
    CommandRow{"Var Reverse", "var-reverse", "", 0x21, 0x22, D::Speed},
    CommandRow{"Var Reverse (fine)", "var-reverse-fine", "", 0x22, 0x22, D::Speed2},
    CommandRow{"Shuttle Reverse", "shuttle-reverse", "", 0x21, 0x23, D::Speed},
    CommandRow{"Shuttle Reverse (fine)", "shuttle-reverse-fine", "", 0x22, 0x23, D::Speed2},
    CommandRow{"Preroll", "preroll", "", 0x20, 0x30},
    CommandRow{"Cue Up With Data", "cue-up-with-data", "cue", 0x24, 0x31, D::Timecode},
    CommandRow{"Sync Play", "sync-play", "", 0x20, 0x34},
    CommandRow{"Prog Speed Play +", "prog-speed-play-plus", "", 0x21, 0x38, D::Speed},
    CommandRow{"Prog Speed Play -", "prog-speed-play-minus", "", 0x21, 0x39, D::Speed},
    CommandRow{"DMC Preroll", "dmc-preroll", "", 0x20, 0x3C},
    CommandRow{"Preview", "preview", "", 0x20, 0x40},
    CommandRow{"Review", "review", "", 0x20, 0x41},
    CommandRow{"Auto Edit", "auto-edit", "", 0x20, 0x42},
    CommandRow{"Outpoint Preview", "outpoint-preview", "", 0x20, 0x43},
    CommandRow{"DMC Run", "dmc-run", "", 0x20, 0x4B},
    CommandRow{"DMC Preview", "dmc-preview", "", 0x20, 0x4C},
    CommandRow{"Tension Release", "tension-release", "", 0x20, 0x52},
    CommandRow{"Anti-Clog Timer Disable", "anti-clog-timer-disable", "", 0x20, 0x54},
    CommandRow{"Anti-Clog Timer Enable", "anti-clog-timer-enable", "", 0x20, 0x55},
    CommandRow{"DMC Set Forward", "dmc-set-forward", "", 0x22, 0x5C, D::Speed2},
    CommandRow{"DMC Set Reverse", "dmc-set-reverse", "", 0x22, 0x5D, D::Speed2},
    CommandRow{"Full EE Off", "full-ee-off", "", 0x20, 0x60},
    CommandRow{"Full EE On", "full-ee-on", "", 0x20, 0x61},
    CommandRow{"Select EE On", "select-ee-on", "", 0x20, 0x63},
    CommandRow{"Edit Off", "edit-off", "", 0x20, 0x64},
    CommandRow{"Edit On", "edit-on", "", 0x20, 0x65},
    CommandRow{"Freeze Off", "freeze-off", "", 0x20, 0x6A},
    CommandRow{"Freeze On", "freeze-on", "", 0x20, 0x6B},
    // Preset and select
    CommandRow{"Timer-1 Preset", "timer-1-preset", "", 0x44, 0x00, D::Timecode},
    CommandRow{"Time Code Preset", "time-code-preset", "", 0x44, 0x04, D::Timecode},
    CommandRow{"User Bits Preset", "user-bits-preset", "", 0x44, 0x05, D::Raw},
    CommandRow{"Timer-1 Reset", "timer-1-reset", "", 0x40, 0x08},
    CommandRow{"In Entry", "in-entry", "", 0x40, 0x10},
    CommandRow{"Out Entry", "out-entry", "", 0x40, 0x11},
    CommandRow{"Audio In Entry", "audio-in-entry", "", 0x40, 0x12},
    CommandRow{"Audio Out Entry", "audio-out-entry", "", 0x40, 0x13},
    CommandRow{"In Data Preset", "in-data-preset", "", 0x44, 0x14, D::Timecode},
    CommandRow{"Out Data Preset", "out-data-preset", "", 0x44, 0x15, D::Timecode},
    CommandRow{"Audio In Data Preset", "audio-in-data-preset", "", 0x44, 0x16, D::Timecode},
    CommandRow{"Audio Out Data Preset", "audio-out-data-preset", "", 0x44, 0x17, D::Timecode},
    CommandRow{"In + Shift", "in-plus-shift", "", 0x40, 0x18},
    CommandRow{"In - Shift", "in-minus-shift", "", 0x40, 0x19},
    CommandRow{"Out + Shift", "out-plus-shift", "", 0x40, 0x1A},
    CommandRow{"Out - Shift", "out-minus-shift", "", 0x40, 0x1B},
    CommandRow{"Audio In + Shift", "audio-in-plus-shift", "", 0x40, 0x1C},
    CommandRow{"Audio In - Shift", "audio-in-minus-shift", "", 0x40, 0x1D},
    CommandRow{"Audio Out + Shift", "audio-out-plus-shift", "", 0x40, 0x1E},
    CommandRow{"Audio Out - Shift", "audio-out-minus-shift", "", 0x40, 0x1F},
    CommandRow{"In Flag Reset", "in-flag-reset", "", 0x40, 0x20},
    CommandRow{"Out Flag Reset", "out-flag-reset", "", 0x40, 0x21},
    CommandRow{"Audio In Flag Reset", "audio-in-flag-reset", "", 0x40, 0x22},
    CommandRow{"Audio Out Flag Reset", "audio-out-flag-reset", "", 0x40, 0x23},
    CommandRow{"In Recall", "in-recall", "", 0x40, 0x24},
    CommandRow{"Out Recall", "out-recall", "", 0x40, 0x25},
    CommandRow{"Audio In Recall", "audio-in-recall", "", 0x40, 0x26},
    CommandRow{"Audio Out Recall", "audio-out-recall", "", 0x40, 0x27},
    CommandRow{"Lost Lock Reset", "lost-lock-reset", "", 0x40, 0x2D},
    CommandRow{"Edit Preset", "edit-preset", "", 0x42, 0x30, D::Raw},
    CommandRow{"Preroll Time Preset", "preroll-time-preset", "", 0x44, 0x31, D::Timecode},
    CommandRow{"Tape/Auto Select", "tape-auto-select", "", 0x41, 0x32, D::Raw},
    CommandRow{"Servo Ref Select", "servo-ref-select", "", 0x41, 0x33, D::Raw},
    CommandRow{"Head Select", "head-select", "", 0x41, 0x34, D::Raw},
    CommandRow{"Color Frame Select", "color-frame-select", "", 0x41, 0x35, D::Raw},
    CommandRow{"Timer Mode Select", "timer-mode-select", "", 0x41, 0x36, D::Raw},
    CommandRow{"Input Check", "input-check", "", 0x41, 0x37, D::Raw},
    CommandRow{"Edit Field Select", "edit-field-select", "", 0x41, 0x3A, D::Raw},
    CommandRow{"Freeze Mode Select", "freeze-mode-select", "", 0x41, 0x3B, D::Raw},
    CommandRow{"Record Inhibit", "record-inhibit", "", 0x41, 0x3E, D::Raw},
    CommandRow{"Auto Mode Off", "auto-mode-off", "", 0x40, 0x40},
    CommandRow{"Auto Mode On", "auto-mode-on", "", 0x40, 0x41},
    CommandRow{"Spot Erase Off", "spot-erase-off", "", 0x40, 0x42},
    CommandRow{"Spot Erase On", "spot-erase-on", "", 0x40, 0x43},
    CommandRow{"Audio Split Off", "audio-split-off", "", 0x40, 0x44},
    CommandRow{"Audio Split On", "audio-split-on", "", 0x40, 0x45},
    // Sense requests
    CommandRow{"TC Generator Sense", "tc-generator-sense", "", 0x61, 0x0A, D::Raw, 0, R::TimeData},
    CommandRow{"Current Time Sense", "current-time-sense", "", 0x61, 0x0C, D::Raw, 0, R::TimeData},
    CommandRow{"Current Time Sense (LTC)", "current-time-sense-ltc", "ltc-time-sense", 0x61, 0x0C,
               D::Fixed, 0x01, R::TimeData},
    CommandRow{"Current Time Sense (VITC)", "current-time-sense-vitc", "vitc-time-sense", 0x61,
               0x0C, D::Fixed, 0x02, R::TimeData},
    CommandRow{"Current Time Sense (LTC or VITC)", "current-time-sense-auto", "", 0x61, 0x0C,
               D::Fixed, 0x03, R::TimeData},
    CommandRow{"Timer-1 Sense", "timer-1-sense", "", 0x61, 0x0C, D::Fixed, 0x04, R::TimeData},
    CommandRow{"Timer-2 Sense", "timer-2-sense", "", 0x61, 0x0C, D::Fixed, 0x08, R::TimeData},
    CommandRow{"User Bits Sense (LTC)", "user-bits-sense", "ltc-user-bits-sense", 0x61, 0x0C,
               D::Fixed, 0x10, R::TimeData},
    CommandRow{"User Bits Sense (VITC)", "vitc-user-bits-sense", "", 0x61, 0x0C, D::Fixed, 0x20,
               R::TimeData},
    CommandRow{"LTC Time And User Bits Sense", "ltc-time-and-user-bits-sense", "", 0x61, 0x0C,
               D::Fixed, 0x11, R::TimeData},
    CommandRow{"VITC Time And User Bits Sense", "vitc-time-and-user-bits-sense", "", 0x61, 0x0C,
               D::Fixed, 0x22, R::TimeData},
    CommandRow{"In Data Sense", "in-data-sense", "", 0x60, 0x10, D::None, 0, R::TimeData},
    CommandRow{"Out Data Sense", "out-data-sense", "", 0x60, 0x11, D::None, 0, R::TimeData},
    CommandRow{"Audio In Data Sense", "audio-in-data-sense", "", 0x60, 0x12, D::None, 0,
               R::TimeData},
    CommandRow{"Audio Out Data Sense", "audio-out-data-sense", "", 0x60, 0x13, D::None, 0,
               R::TimeData},
    CommandRow{"Status Sense", "status-sense", "", 0x61, 0x20, D::Count, 0, R::StatusData},
    CommandRow{"Status Sense (bytes 0-8)", "status-sense-0-8", "", 0x61, 0x20, D::Fixed, 0x09,
               R::StatusData},
    CommandRow{"Status Sense (bytes 2-11)", "status-sense-2-11", "", 0x61, 0x20, D::Fixed, 0x2A,
               R::StatusData},
    CommandRow{"Extended VTR Status", "extended-status-sense", "", 0x61, 0x21, D::Raw, 0,
               R::SenseData, 0x21},
    CommandRow{"Signal Control Sense", "signal-control-sense", "", 0x62, 0x23, D::Raw, 0,
               R::SenseData, 0x23},
    CommandRow{"Local Key Map Sense", "local-key-map-sense", "", 0x61, 0x28, D::Raw, 0,
               R::SenseData, 0x28},
    CommandRow{"Head Meter Sense", "head-meter-sense", "", 0x61, 0x2A, D::Raw, 0, R::SenseData,
               0x2A},
    CommandRow{"Remaining Time Sense", "remaining-time-sense", "", 0x60, 0x2B, D::None, 0,
               R::SenseData, 0x2B},
    CommandRow{"Command Speed Sense", "command-speed-sense", "", 0x60, 0x2E, D::None, 0,
               R::SenseData, 0x2E},
    CommandRow{"Edit Preset Sense", "edit-preset-sense", "", 0x61, 0x30, D::Raw, 0, R::SenseData,
               0x30},
    CommandRow{"Preroll Time Sense", "preroll-time-sense", "", 0x60, 0x31, D::None, 0, R::SenseData,
               0x31},
    CommandRow{"Timer Mode Sense", "timer-mode-sense", "", 0x60, 0x36, D::None, 0, R::SenseData,
               0x36},
    CommandRow{"Record Inhibit Sense", "record-inhibit-sense", "", 0x60, 0x3E, D::None, 0,
               R::SenseData, 0x3E},
};

} // namespace

std::span<const CommandRow> commandSet() {
    return kRows;
}

const CommandRow* findCommandRow(std::string_view name) {
    const std::string low = lowered(name);
    for (const CommandRow& row : kRows)
        if (low == row.name || (!row.alias.empty() && low == row.alias) ||
            low == lowered(row.title))
            return &row;
    return nullptr;
}

const CommandRow* commandRowFor(Bytes message) {
    if (message.size() < 2) return nullptr;
    const CommandRow* open = nullptr;
    for (const CommandRow& row : kRows) {
        if (row.cmd1 != message[0] || row.cmd2 != message[1]) continue;
        if (row.data != D::Fixed) {
            if (open == nullptr) open = &row;
        } else if (message.size() > 2 && message[2] == row.fixed) {
            return &row;
        }
    }
    return open;
}

} // namespace deckhand
