// SPDX-License-Identifier: MIT
// Time code arithmetic, drop-frame counting included.
#include "protocol/timecode.h"

#include <cstdio>

namespace deckhand {
namespace {

// Drop-frame: two frame numbers are skipped at the start of every minute
// except each tenth, so a ten-minute block holds 17982 frames.
constexpr int64_t kDropPerMinute = 2;
constexpr int64_t kDropFramesPerMinute = int64_t{60} * 30 - kDropPerMinute;              // 1798
constexpr int64_t kDropFramesPerTenMinutes = int64_t{10} * 60 * 30 - 9 * kDropPerMinute; // 17982

int64_t wrapped(int64_t value, int64_t modulus) {
    const int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

int bcd(uint8_t byte, unsigned tensMask) {
    return static_cast<int>(((byte >> 4) & tensMask) * 10 + (byte & 0x0F));
}

} // namespace

int nominalFps(FrameRate rate) {
    switch (rate) {
    case FrameRate::Fps24: return 24;
    case FrameRate::Fps25: return 25;
    case FrameRate::Fps2997Drop:
    case FrameRate::Fps30: return 30;
    }
    return 25;
}

int64_t framesPerDay(FrameRate rate) {
    if (rate == FrameRate::Fps2997Drop) return 144 * kDropFramesPerTenMinutes;
    return int64_t{24} * 3600 * nominalFps(rate);
}

double frameDurationUs(FrameRate rate) {
    if (rate == FrameRate::Fps2997Drop) return 1'001'000.0 / 30.0;
    return 1'000'000.0 / nominalFps(rate);
}

const char* frameRateName(FrameRate rate) {
    switch (rate) {
    case FrameRate::Fps24: return "24";
    case FrameRate::Fps25: return "25";
    case FrameRate::Fps2997Drop: return "29.97df";
    case FrameRate::Fps30: return "30";
    }
    return "25";
}

std::optional<FrameRate> parseFrameRate(std::string_view text) {
    if (text == "24") return FrameRate::Fps24;
    if (text == "25") return FrameRate::Fps25;
    if (text == "30") return FrameRate::Fps30;
    if (text == "29.97df" || text == "29.97" || text == "2997df" || text == "df")
        return FrameRate::Fps2997Drop;
    return std::nullopt;
}

bool isValid(const Timecode& tc, FrameRate rate) {
    if (tc.hours < 0 || tc.hours > 23 || tc.minutes < 0 || tc.minutes > 59 || tc.seconds < 0 ||
        tc.seconds > 59 || tc.frames < 0 || tc.frames >= nominalFps(rate))
        return false;
    if (rate == FrameRate::Fps2997Drop && tc.seconds == 0 && tc.frames < kDropPerMinute &&
        tc.minutes % 10 != 0)
        return false;
    return true;
}

int64_t framesFromTimecode(const Timecode& tc, FrameRate rate) {
    const int64_t fps = nominalFps(rate);
    const int64_t totalMinutes = int64_t{60} * tc.hours + tc.minutes;
    int64_t frames = ((totalMinutes * 60) + tc.seconds) * fps + tc.frames;
    if (rate == FrameRate::Fps2997Drop)
        frames -= kDropPerMinute * (totalMinutes - totalMinutes / 10);
    return frames;
}

Timecode timecodeFromFrames(int64_t frames, FrameRate rate) {
    int64_t n = wrapped(frames, framesPerDay(rate));
    const int64_t fps = nominalFps(rate);
    if (rate == FrameRate::Fps2997Drop) {
        // Put the skipped numbers back, then count as at 30.
        const int64_t tens = n / kDropFramesPerTenMinutes;
        const int64_t rest = n % kDropFramesPerTenMinutes;
        n += 9 * kDropPerMinute * tens;
        if (rest >= kDropPerMinute)
            n += kDropPerMinute * ((rest - kDropPerMinute) / kDropFramesPerMinute);
    }
    Timecode tc;
    tc.frames = static_cast<int>(n % fps);
    n /= fps;
    tc.seconds = static_cast<int>(n % 60);
    n /= 60;
    tc.minutes = static_cast<int>(n % 60);
    tc.hours = static_cast<int>(n / 60);
    return tc;
}

int64_t frameDistance(const Timecode& from, const Timecode& to, FrameRate rate) {
    const int64_t day = framesPerDay(rate);
    int64_t d = wrapped(framesFromTimecode(to, rate) - framesFromTimecode(from, rate), day);
    if (d > day / 2) d -= day;
    return d;
}

std::string timecodeString(const Timecode& tc, FrameRate rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", tc.hours, tc.minutes, tc.seconds,
                  rate == FrameRate::Fps2997Drop ? ';' : ':', tc.frames);
    return text;
}

std::optional<Timecode> parseTimecode(std::string_view text) {
    if (text.size() != 11) return std::nullopt;
    int fields[4] = {};
    for (int i = 0; i < 4; ++i) {
        const char tens = text[static_cast<size_t>(i) * 3];
        const char units = text[static_cast<size_t>(i) * 3 + 1];
        if (tens < '0' || tens > '9' || units < '0' || units > '9') return std::nullopt;
        fields[i] = (tens - '0') * 10 + (units - '0');
        if (i < 3) {
            const char sep = text[static_cast<size_t>(i) * 3 + 2];
            if (sep != ':' && !(i == 2 && (sep == ';' || sep == '.'))) return std::nullopt;
        }
    }
    return Timecode{fields[0], fields[1], fields[2], fields[3]};
}

Timecode timecodeFromBcd(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours) {
    return Timecode{bcd(hours, 3), bcd(minutes, 7), bcd(seconds, 7), bcd(frames, 3)};
}

} // namespace deckhand
