// SPDX-License-Identifier: MIT
// Time code arithmetic: frame counts from hh:mm:ss:ff and back at the usual
// rates, drop-frame counting included, wrapping at 24 hours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace deckhand {

enum class FrameRate { Fps24, Fps25, Fps2997Drop, Fps30 };

struct Timecode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    bool operator==(const Timecode&) const = default;
};

// Frames in one second of time code: 24, 25, 30 (drop-frame counts 30 too).
int nominalFps(FrameRate rate);
// Frame numbers in one day of time code: 24 h wraps to 00:00:00:00 there.
int64_t framesPerDay(FrameRate rate);
// How long one frame lasts in real time, microseconds (33366.7 at 29.97).
double frameDurationUs(FrameRate rate);
// "24", "25", "29.97df", "30".
const char* frameRateName(FrameRate rate);
// The inverse of frameRateName; also takes "29.97", "2997df" and "df".
std::optional<FrameRate> parseFrameRate(std::string_view text);

// True when every field is in range at this rate; at 29.97 drop-frame the
// frame numbers 00 and 01 of a minute that is not a multiple of ten do not exist.
bool isValid(const Timecode& tc, FrameRate rate);

// The frame number of a time code from 00:00:00:00. Fields out of range are
// counted as they stand (the caller checks isValid when that matters).
int64_t framesFromTimecode(const Timecode& tc, FrameRate rate);
// The time code of a frame number; any number, negative too, wraps at 24 h.
Timecode timecodeFromFrames(int64_t frames, FrameRate rate);

// The frames from `from` forward to `to`, taken the short way round the
// 24-hour clock: in (-day/2, day/2].
int64_t frameDistance(const Timecode& from, const Timecode& to, FrameRate rate);

// "hh:mm:ss:ff"; drop-frame is written with ';' before the frames.
std::string timecodeString(const Timecode& tc, FrameRate rate = FrameRate::Fps25);
// "hh:mm:ss:ff" or "hh:mm:ss;ff" into fields; nothing for other text. The
// fields are not checked against a rate.
std::optional<Timecode> parseTimecode(std::string_view text);

// The four BCD data bytes of a time data reply (frames, seconds, minutes,
// hours) into fields, the flag bits at the top of each byte left out.
Timecode timecodeFromBcd(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours);
// Whether every digit of those four bytes is a decimal digit: a units
// nibble of 10 to 15 (A to F) makes the bytes no time code, though they
// are shown as the deck sent them. The tens digits, with the flag bits
// left out, cannot pass 9.
constexpr bool bcdTimeDigits(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours) {
    return (frames & 0x0F) <= 9 && (seconds & 0x0F) <= 9 && (minutes & 0x0F) <= 9 &&
           (hours & 0x0F) <= 9;
}
// The drop-frame flag: bit 6 of the frames byte.
constexpr bool dropFrameFlag(uint8_t framesByte) {
    return (framesByte & 0x40) != 0;
}

} // namespace deckhand
