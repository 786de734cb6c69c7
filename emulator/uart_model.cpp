// SPDX-License-Identifier: MIT
// The bit-level line model: characters sent at one setting, framed at another.
#include "emulator/uart_model.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace deckhand::emulator {
namespace {

struct SpeedCode {
    int baud;
    speed_t code;
};

constexpr std::array<SpeedCode, 11> kSpeeds{{{300, B300},
                                             {1200, B1200},
                                             {2400, B2400},
                                             {4800, B4800},
                                             {9600, B9600},
                                             {19200, B19200},
                                             {38400, B38400},
                                             {57600, B57600},
                                             {115200, B115200},
                                             {230400, B230400},
                                             {600, B600}}};

bool parityBit(uint8_t data, int dataBits, Parity parity) {
    int ones = 0;
    for (int i = 0; i < dataBits; ++i)
        ones += (data >> i) & 1;
    // Odd parity makes the count of ones, parity bit included, odd.
    return parity == Parity::Odd ? (ones % 2 == 0) : (ones % 2 == 1);
}

int frameBits(const UartSettings& s) {
    return 1 + s.dataBits + (s.parity == Parity::None ? 0 : 1) + 1;
}

// The transmitted bits, one per sender bit time, start bit first.
std::vector<bool> waveform(std::span<const uint8_t> sent, const UartSettings& sender) {
    std::vector<bool> bits;
    bits.reserve(sent.size() * static_cast<size_t>(frameBits(sender)));
    for (const uint8_t byte : sent) {
        bits.push_back(false);
        for (int i = 0; i < sender.dataBits; ++i)
            bits.push_back(((byte >> i) & 1) != 0);
        if (sender.parity != Parity::None)
            bits.push_back(parityBit(byte, sender.dataBits, sender.parity));
        bits.push_back(true);
    }
    return bits;
}

} // namespace

std::string settingsText(const UartSettings& s) {
    const char parity = s.parity == Parity::None ? 'N' : s.parity == Parity::Odd ? 'O' : 'E';
    return std::to_string(s.baud) + " " + std::to_string(s.dataBits) + parity + "1";
}

std::optional<UartSettings> parseLineSettings(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0) return std::nullopt;
    const std::string speed = text.substr(0, comma);
    const std::string format = text.substr(comma + 1);
    if (speed.find_first_not_of("0123456789") != std::string::npos || speed.size() > 6)
        return std::nullopt;
    UartSettings out;
    out.baud = std::atoi(speed.c_str());
    if (std::none_of(kSpeeds.begin(), kSpeeds.end(),
                     [&](const SpeedCode& s) { return s.baud == out.baud; }))
        return std::nullopt;
    if (format == "8N1")
        out.parity = Parity::None;
    else if (format == "8O1")
        out.parity = Parity::Odd;
    else if (format == "8E1")
        out.parity = Parity::Even;
    else
        return std::nullopt;
    return out;
}

std::optional<UartSettings> settingsOf(const struct termios& attrs, bool parityFlagKept) {
    const speed_t code = cfgetispeed(&attrs);
    const auto* found = std::find_if(kSpeeds.begin(), kSpeeds.end(),
                                     [&](const SpeedCode& s) { return s.code == code; });
    if (found == kSpeeds.end()) return std::nullopt;
    UartSettings out;
    out.baud = found->baud;
    switch (attrs.c_cflag & CSIZE) {
    case CS5: out.dataBits = 5; break;
    case CS6: out.dataBits = 6; break;
    case CS7: out.dataBits = 7; break;
    default: out.dataBits = 8; break;
    }
    if (!parityFlagKept)
        out.parity = (attrs.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::None;
    else if ((attrs.c_cflag & PARENB) == 0)
        out.parity = Parity::None;
    else
        out.parity = (attrs.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
    return out;
}

std::vector<ReceivedChar> receiveAcross(std::span<const uint8_t> sent, const UartSettings& sender,
                                        const UartSettings& receiver) {
    const std::vector<bool> bits = waveform(sent, sender);
    // Time in units of 1 / (2 x sender baud x receiver baud) seconds, so that
    // both bit times and the receiver's half bit are whole numbers.
    const int64_t senderBit = 2 * static_cast<int64_t>(receiver.baud);
    const int64_t receiverBit = 2 * static_cast<int64_t>(sender.baud);
    const int64_t end = static_cast<int64_t>(bits.size()) * senderBit;
    const auto level = [&](int64_t t) {
        if (t < 0 || t >= end) return true;
        return static_cast<bool>(bits[static_cast<size_t>(t / senderBit)]);
    };

    std::vector<ReceivedChar> out;
    int64_t huntFrom = 0;
    const int receiverFrame = frameBits(receiver);
    for (;;) {
        // The line changes only at sender bit edges: the next fall after
        // `huntFrom` with the line high somewhere at or after it.
        int64_t edge = -1;
        bool sawHigh = false;
        for (int64_t i = (huntFrom + senderBit - 1) / senderBit; i * senderBit < end; ++i) {
            const bool before = level(i * senderBit - 1);
            const bool after = level(i * senderBit);
            sawHigh = sawHigh || before;
            if (sawHigh && before && !after) {
                edge = i * senderBit;
                break;
            }
        }
        if (edge < 0) break;
        const auto sample = [&](int bit) {
            return level(edge + bit * receiverBit + receiverBit / 2);
        };
        ReceivedChar c;
        bool allLow = !sample(0);
        for (int i = 0; i < receiver.dataBits; ++i) {
            const bool bit = sample(1 + i);
            allLow = allLow && !bit;
            if (bit) c.byte = static_cast<uint8_t>(c.byte | (1U << i));
        }
        int next = 1 + receiver.dataBits;
        if (receiver.parity != Parity::None) {
            const bool bit = sample(next++);
            allLow = allLow && !bit;
            c.parityError = bit != parityBit(c.byte, receiver.dataBits, receiver.parity);
        }
        const bool stop = sample(next);
        c.framingError = !stop;
        c.lineBreak = allLow && !stop;
        out.push_back(c);
        huntFrom = edge + (receiverFrame - 1) * receiverBit + receiverBit / 2;
    }
    return out;
}

std::vector<uint8_t> deliveredBytes(std::span<const ReceivedChar> chars, tcflag_t inputFlags) {
    std::vector<uint8_t> out;
    const bool mark = (inputFlags & PARMRK) != 0;
    for (const ReceivedChar& c : chars) {
        if (c.lineBreak && (inputFlags & (IGNBRK | BRKINT | PARMRK)) != 0) {
            if ((inputFlags & IGNBRK) != 0) continue;
            if (mark) out.insert(out.end(), {0xFF, 0x00});
            out.push_back(0x00);
            continue;
        }
        if (!c.lineBreak && (c.parityError || c.framingError) && (inputFlags & INPCK) != 0) {
            if ((inputFlags & IGNPAR) != 0) continue;
            if (mark)
                out.insert(out.end(), {0xFF, 0x00, c.byte});
            else
                out.push_back(0x00);
            continue;
        }
        if (mark && c.byte == 0xFF && (inputFlags & ISTRIP) == 0) out.push_back(0xFF);
        out.push_back(c.byte);
    }
    return out;
}

} // namespace deckhand::emulator
