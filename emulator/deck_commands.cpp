// SPDX-License-Identifier: MIT
// What the deck does with each command: the reply and the change it makes.
#include "emulator/deck.h"

#include "emulator/deck_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace deckhand::emulator {

using detail::ack;
using detail::bcd;
using detail::isRunning;
using detail::kPlaySpeedData;
using detail::kPpm;
using detail::nak;
using detail::sealed;
using detail::wrapped;

namespace {

// Jog, var and shuttle go no faster than this many times play speed.
constexpr int64_t kMaxSpeedPpm = 100 * kPpm;

// Speed data N (and the optional fine step N') to millionths of play speed:
// 10^(N/32 - 2) times play, N' / 256 of the way to the next step; N = 0 is
// still.
int64_t speedFromData(uint8_t n, uint8_t fine) {
    // With these constants, N = 32 is a tenth of play speed, N = 64 is play speed itself and N =
    // 96 is ten times play.
    const auto step = [](int v) { return std::pow(10.0, v / 32.0 - 2.0); };
    // N = 0 starts from zero instead of step(0), which would be a hundredth of play speed. A fine
    // step still counts from there: N = 0 with N' = 128 gives half of step(1), about 5373
    // millionths.
    const double base = n == 0 ? 0.0 : step(n);
    const double speed = base + fine / 256.0 * (step(n + 1) - base);
    // The cap takes hold above N = 128, which is exactly 100 times play.
    return std::min(std::llround(speed * kPpm), static_cast<long long>(kMaxSpeedPpm));
}

// Leaves `value` untouched when either digit is above 9: 0x59 gives 59, while 0x5A is refused.
bool bcdValue(uint8_t byte, int& value) {
    const int high = byte >> 4;
    const int low = byte & 0x0F;
    if (high > 9 || low > 9) return false;
    value = high * 10 + low;
    return true;
}

// DATA-1..4: frames, seconds, minutes, hours in BCD. The top bits of the
// frames and hours bytes carry flags (drop frame, colour frame) and are
// ignored.
std::optional<Timecode> timeFromData(std::span<const uint8_t> data, int fps,
                                     bool dropFrame = false) {
    if (data.size() != 4) return std::nullopt;
    Timecode tc;
    // The seconds and minutes bytes lose their top bit as well. A frames byte of 0x69 becomes 0x29
    // and reads as frame 29.
    if (!bcdValue(data[0] & 0x3F, tc.frames) || !bcdValue(data[1] & 0x7F, tc.seconds) ||
        !bcdValue(data[2] & 0x7F, tc.minutes) || !bcdValue(data[3] & 0x3F, tc.hours))
        return std::nullopt;
    // BCD digits alone would still let through 75 seconds or 29 hours, so each field is held to
    // its range before any arithmetic uses it.
    if (tc.frames >= fps || tc.seconds >= 60 || tc.minutes >= 60 || tc.hours >= 24)
        return std::nullopt;
    // Drop-frame counting has no frames 00 and 01 in the first second of a
    // minute that is not a tenth one.
    if (dropFrame && tc.seconds == 0 && tc.frames < 2 && tc.minutes % 10 != 0) return std::nullopt;
    return tc;
}

// The low half of the first byte is the number of data bytes, here four, and the fields go out in
// the order timeFromData reads them. The checksum is added by sealed().
std::vector<uint8_t> timeReply(uint8_t cmd2, const Timecode& tc) {
    return sealed({0x74, cmd2, bcd(tc.frames), bcd(tc.seconds), bcd(tc.minutes), bcd(tc.hours)});
}

} // namespace

// Filters a command through the deck's options, then hands it on by the high half of CMD-1. Three
// bytes are the least: CMD-1, CMD-2 and a checksum. The handlers rely on this when they index the
// first three bytes or subtract 3 from the size.
std::vector<uint8_t> Deck::respond(std::span<const uint8_t> command, uint64_t nowUs) {
    if (command.size() < 3) return nak(kNakUnknownCommand);
    // A command that is refused further down still counts as the last one heard, and an older
    // clock reading can't move the time back.
    m_lastCommandUs = std::max(m_lastCommandUs, nowUs);
    if (!m_options.allCommands && !answersToday(command)) return nak(kNakUnknownCommand);
    if (!m_options.supported.empty() && !lists(m_options.supported, command))
        return nak(kNakUnknownCommand);
    // This has to come before the busy test: a change that is already due is completed here and no
    // longer holds up the new command.
    settle(nowUs);
    if (command[0] >> 4 == 0x2 && m_change) {
        // Busy with a transport change: the deck takes no other meanwhile.
        return m_options.busyNak ? nak(kNakUnknownCommand) : ack();
    }
    // Acknowledged with no effect, sense commands included. As the busy test comes first, an
    // ignored transport command can still get a nak while a change is pending.
    if (lists(m_options.ignored, command)) return ack();
    switch (command[0] >> 4) {
    case 0x0: return respondSystem(command);
    case 0x2: return respondTransport(command, nowUs);
    case 0x4: return respondPreset(command, nowUs);
    case 0x6: return respondSense(command, nowUs);
    default: return nak(kNakUnknownCommand);
    }
}

// The key is built from CMD-1 and CMD-2 only, so an entry covers a command whatever its data bytes
// are.
bool Deck::lists(const std::vector<uint16_t>& keys, std::span<const uint8_t> command) const {
    return std::find(keys.begin(), keys.end(), commandKey(command[0], command[1])) != keys.end();
}

// Carries out a delayed transport change once its time has come. It is dated at the moment it was
// due, not at `nowUs`: if play was due at 2 s and the next command comes at 5 s, the tape has
// already played for 3 s.
void Deck::settle(uint64_t nowUs) {
    if (!m_change || nowUs < m_change->atUs) return;
    // Copied first, because the reset destroys the stored change.
    const Change change = *m_change;
    m_change.reset();
    setTransport(change.transport, change.atUs, change.speedPpm);
    // setTransport() writes its own speed data, which is 0 for jog, var and shuttle, so the stored
    // value must be put in afterwards. It leaves the direction alone, which is why that is set
    // here too.
    m_speedData = change.speedData;
    m_reverse = change.reverse;
}

// The short list of commands answered when allCommands is off. A time sense passes only for kinds
// 0x01 and 0x02, a status sense for whatever range it asks.
bool Deck::answersToday(std::span<const uint8_t> command) const {
    const uint8_t cmd1 = command[0];
    const uint8_t cmd2 = command[1];
    if (cmd1 == 0x00) return cmd2 == 0x11;
    if (cmd1 == 0x20)
        return cmd2 == 0x00 || cmd2 == 0x01 || cmd2 == 0x02 || cmd2 == 0x0F || cmd2 == 0x10 ||
               cmd2 == 0x20;
    if (cmd1 == 0x61 && cmd2 == 0x0C) return command[2] == 0x01 || command[2] == 0x02;
    return cmd1 == 0x61 && cmd2 == 0x20;
}

std::vector<uint8_t> Deck::respondSystem(std::span<const uint8_t> command) {
    if (command[0] != 0x00) return nak(kNakUnknownCommand);
    switch (command[1]) {
    case 0x11:
        // The device type goes out high byte first.
        return sealed({0x12, 0x11, static_cast<uint8_t>(m_options.deviceType >> 8),
                       static_cast<uint8_t>(m_options.deviceType & 0xFF)});
    case 0x0C: m_localDisabled = true; return ack();
    case 0x1D: m_localDisabled = false; return ack();
    default: return nak(kNakUnknownCommand);
    }
}

std::vector<uint8_t> Deck::respondTransport(std::span<const uint8_t> command, uint64_t nowUs) {
    const uint8_t cmd1 = command[0];
    const uint8_t cmd2 = command[1];
    // What lies between the two command bytes and the checksum; empty for a three-byte command.
    const std::span<const uint8_t> data = command.subspan(2, command.size() - 3);
    // At LOCAL a transport command is acknowledged once it is known to be
    // well formed, and then ignored.
    const bool obey = !m_options.local;
    // With localNak set, the refusal comes before the data is looked at, so a well-formed command
    // gets it too.
    if (m_options.local && m_options.localNak) return nak(kNakUnknownCommand);

    if (cmd1 == 0x20) return respondTapeCommand(cmd2, nowUs, obey);

    // 1X jog, var, shuttle forward (X = 1, 2, 3), 2X the same in reverse;
    // one byte of speed data, or two with the fine step.
    const bool motion = cmd2 == 0x11 || cmd2 == 0x12 || cmd2 == 0x13 || cmd2 == 0x21 ||
                        cmd2 == 0x22 || cmd2 == 0x23;
    if ((cmd1 == 0x21 || cmd1 == 0x22) && motion)
        return respondSpeedCommand(cmd2, data, nowUs, obey);

    if (cmd1 == 0x24 && cmd2 == 0x31) {
        // The target is parsed even at LOCAL, so a malformed time gets a nak there as well.
        const std::optional<Timecode> target = timeFromData(data, fps(), dropFrame());
        if (!target) return nak(kNakUnknownCommand);
        if (obey) cueTo(timecodeToUs(*target), nowUs);
        return ack();
    }
    return nak(kNakUnknownCommand);
}

// 20 XX: stop, play, record, standby, eject, winding, EE, preroll.
std::vector<uint8_t> Deck::respondTapeCommand(uint8_t cmd2, uint64_t nowUs, bool obey) {
    switch (cmd2) {
    case 0x00:
        // Only a tape in play or record takes time to stop. Until the change is due it keeps
        // running at its old speed, and respond() treats the deck as busy. From other states the
        // stop is immediate.
        if (obey && isRunning(m_transport) && m_options.playToStopUs > 0)
            m_change = Change{Transport::Stopped, 0, 0, m_reverse, nowUs + m_options.playToStopUs};
        else if (obey)
            setTransport(Transport::Stopped, nowUs);
        return ack();
    case 0x01:
    case 0x02:
    case 0x34: { // sync play: this deck has no other deck to sync to
        const bool record = cmd2 == 0x02 && !m_options.recordInhibit;
        // An inhibited record is acknowledged but changes nothing: a playing tape goes on playing.
        if (cmd2 == 0x02 && m_options.recordInhibit) return ack();
        const Transport running = record ? Transport::Recording : Transport::Playing;
        // Asks transport() instead of reading m_transport, because a finished cue counts as
        // stopped while m_transport still says Cueing. Starting from a cued position therefore
        // takes the delay too.
        if (obey && transport(nowUs) == Transport::Stopped && m_options.stopToPlayUs > 0)
            m_change = Change{running, kPpm, kPlaySpeedData, false, nowUs + m_options.stopToPlayUs};
        else if (obey) {
            setTransport(running, nowUs);
            m_reverse = false;
        }
        return ack();
    }
    case 0x04:
        // Standby off only takes effect on a stopped tape.
        if (obey && transport(nowUs) == Transport::Stopped) m_standby = false;
        return ack();
    case 0x05:
        // Accepted in any transport state, but the status block shows it only once the tape is
        // stopped.
        if (obey) m_standby = true;
        return ack();
    case 0x0F:
        if (obey) {
            setTransport(Transport::Ejected, nowUs);
            m_standby = false;
            m_reverse = false;
        }
        return ack();
    case 0x10:
    case 0x20:
        if (obey) {
            const bool reverse = cmd2 == 0x20;
            setTransport(reverse ? Transport::Rewinding : Transport::FastForward, nowUs);
            // Without allCommands the direction bit in the status block keeps its earlier value
            // during winding.
            if (m_options.allCommands) m_reverse = reverse;
        }
        return ack();
    case 0x60:
    case 0x61:
        if (obey) m_fullEe = cmd2 == 0x61;
        return ack();
    case 0x30:
        if (obey) {
            // Without an in point the preroll counts back from the current position. The
            // difference can fall before zero, so it is wrapped into the day: an in point at 2 s
            // with a 5 s preroll cues to 86,397 s, or 23:59:57.
            const int64_t in = m_inPoint ? timecodeToUs(*m_inPoint) : tapeUsAt(nowUs);
            cueTo(wrapped(in - timecodeToUs(m_preroll)), nowUs);
        }
        return ack();
    default: return nak(kNakUnknownCommand);
    }
}

// Jog, var or shuttle at the speed in `data`, forward or reverse by CMD-2.
std::vector<uint8_t> Deck::respondSpeedCommand(uint8_t cmd2, std::span<const uint8_t> data,
                                               uint64_t nowUs, bool obey) {
    if (!obey) return ack();
    // The high half of CMD-2 gives the direction and its low two bits the kind of motion: 0x13 is
    // shuttle forward, 0x21 is jog in reverse.
    const bool reverse = (cmd2 >> 4) == 2;
    const Transport kind = (cmd2 & 0x03) == 1   ? Transport::Jogging
                           : (cmd2 & 0x03) == 2 ? Transport::Varying
                                                : Transport::Shuttling;
    const int64_t speed = speedFromData(data[0], data.size() == 2 ? data[1] : 0);
    // A moving shuttle needs time to come to a still, so the tape keeps its shuttle speed until
    // the change is due. A shuttle already at zero speed, or another motion, changes at once.
    if (speed == 0 && m_transport == Transport::Shuttling && m_speedPpm != 0 &&
        m_options.shuttleToStillUs > 0) {
        m_change = Change{kind, 0, data[0], reverse, nowUs + m_options.shuttleToStillUs};
        return ack();
    }
    // The sign of the speed moves the tape backwards, while m_speedData keeps the byte as
    // received. That byte is stored after this call, which would otherwise reset it to 0.
    setTransport(kind, nowUs, reverse ? -speed : speed);
    m_speedData = data[0];
    m_reverse = reverse;
    return ack();
}

std::vector<uint8_t> Deck::respondPreset(std::span<const uint8_t> command, uint64_t nowUs) {
    const uint8_t cmd1 = command[0];
    const uint8_t cmd2 = command[1];
    const std::span<const uint8_t> data = command.subspan(2, command.size() - 3);

    if (cmd1 == 0x40) {
        switch (cmd2) {
        // Timer-1 is kept as an offset from the tape position, so storing the present position
        // makes it read zero here.
        case 0x08: m_timer1OffsetUs = tapeUsAt(nowUs); return ack();
        case 0x10: m_inPoint = timecode(nowUs); return ack();
        case 0x11: m_outPoint = timecode(nowUs); return ack();
        case 0x20: m_inPoint.reset(); return ack();
        case 0x21: m_outPoint.reset(); return ack();
        case 0x40:
        case 0x41: m_autoMode = cmd2 == 0x41; return ack();
        default: return nak(kNakUnknownCommand);
        }
    }
    if (cmd1 == 0x41 && cmd2 == 0x36) {
        m_timerMode = data[0];
        return ack();
    }
    if (cmd1 != 0x44) return nak(kNakUnknownCommand);
    // Handled before the time is parsed, since user bits need not be valid BCD.
    if (cmd2 == 0x05) {
        std::copy(data.begin(), data.end(), m_userBits.begin());
        return ack();
    }
    const std::optional<Timecode> tc = timeFromData(data, fps(), dropFrame());
    if (!tc) return nak(kNakUnknownCommand);
    switch (cmd2) {
    // Chosen so that position minus offset gives the preset time. With the tape at 5 s and a
    // preset of 10 s the offset wraps to 86,395 s, and timeSense() wraps 5 - 86,395 back to 10 s.
    case 0x00: m_timer1OffsetUs = wrapped(tapeUsAt(nowUs) - timecodeToUs(*tc)); return ack();
    case 0x14: m_inPoint = tc; return ack();
    case 0x15: m_outPoint = tc; return ack();
    case 0x31: m_preroll = *tc; return ack();
    default: return nak(kNakUnknownCommand);
    }
}

std::vector<uint8_t> Deck::respondSense(std::span<const uint8_t> command, uint64_t nowUs) {
    const uint8_t cmd1 = command[0];
    const uint8_t cmd2 = command[1];

    if (cmd1 == 0x61 && cmd2 == 0x0C) return timeSense(command[2], nowUs);

    if (cmd1 == 0x61 && cmd2 == 0x20) {
        // The high half is the first status byte wanted, the low half how many: 0x35 asks for
        // bytes 3 to 7.
        const int start = command[2] >> 4;
        int count = command[2] & 0x0F;
        if (m_options.statusMaxBytes && count > *m_options.statusMaxBytes) {
            if (m_options.statusOverNak) return nak(kNakUnknownCommand);
            count = *m_options.statusMaxBytes;
        }
        // Built after the limit is applied, so the count in the header matches the bytes that
        // follow. Indexes past 15 are filled with zeros by statusByte().
        std::vector<uint8_t> reply = {static_cast<uint8_t>(0x70 | count), 0x20};
        for (int i = start; i < start + count; ++i)
            reply.push_back(statusByte(i, nowUs));
        return sealed(std::move(reply));
    }

    if (cmd1 != 0x60) return nak(kNakUnknownCommand);
    switch (cmd2) {
    case 0x10:
    case 0x11: {
        const std::optional<Timecode>& point = cmd2 == 0x10 ? m_inPoint : m_outPoint;
        // A point that isn't set is answered with a default Timecode, not a nak; the status block
        // tells whether it is set.
        return timeReply(cmd2, point.value_or(Timecode{}));
    }
    case 0x2E: return sealed({0x71, 0x2E, m_speedData});
    case 0x36: return sealed({0x71, 0x36, m_timerMode});
    case 0x31: return timeReply(0x31, m_preroll);
    default: return nak(kNakUnknownCommand);
    }
}

std::vector<uint8_t> Deck::timeSense(uint8_t kind, uint64_t nowUs) const {
    const int64_t tapeUs = tapeUsAt(nowUs);
    const Timecode tc = usToTimecode(tapeUs);
    // The drop-frame flag (frames byte bit 6) and, per field, the second
    // field's flag (seconds byte bit 7) on the tape's own time code.
    uint8_t frameFlags = dropFrame() ? 0x40 : 0x00;
    uint8_t secondFlags = 0;
    if (m_options.timePerField) {
        const int64_t den = dropFrame() ? 1001 : 1000;
        // Fields since the start of the tape, two to a frame; an odd number means the second
        // field. At 25 fps a field lasts 20 ms, so a position of 30 ms gives 1 and sets the flag.
        const int64_t fields = tapeUs * fps() * 2 * 1000 / (den * 1'000'000);
        if (fields % 2 == 1) secondFlags = 0x80;
    }
    // Takes a sealed reply, in which byte 2 is frames and byte 3 seconds. BCD frames below 40 and
    // seconds below 60 leave the flag bits free. The old checksum no longer fits after the change,
    // so it is cut off and a new one added.
    const auto flagged = [&](std::vector<uint8_t> reply) {
        reply[2] |= frameFlags;
        reply[3] |= secondFlags;
        return sealed(std::vector<uint8_t>(reply.begin(), reply.end() - 1));
    };
    const auto withUserBits = [&](uint8_t cmd2) {
        return flagged(
            sealed({0x78, cmd2, bcd(tc.frames), bcd(tc.seconds), bcd(tc.minutes), bcd(tc.hours),
                    m_userBits[0], m_userBits[1], m_userBits[2], m_userBits[3]}));
    };
    // Not passed through flagged(), because bytes 2 and 3 hold user bits here and the flags would
    // corrupt them.
    const auto userBits = [&](uint8_t cmd2) {
        return sealed({0x74, cmd2, m_userBits[0], m_userBits[1], m_userBits[2], m_userBits[3]});
    };
    switch (kind) {
    case 0x01:
    case 0x03: return flagged(timeReply(0x04, tc)); // LTC, and "LTC or VITC" read from LTC
    case 0x02: return flagged(timeReply(0x06, tc));
    // Subtracting the offset can go below zero, hence the wrap. Both timers are sent without the
    // drop-frame and field flags.
    case 0x04: return timeReply(0x00, usToTimecode(wrapped(tapeUs - m_timer1OffsetUs)));
    case 0x08: return timeReply(0x01, tc); // timer-2 counts from the tape's start
    case 0x10:
    case 0x30: return userBits(0x05);
    case 0x20: return userBits(0x07);
    case 0x11:
    case 0x33: return withUserBits(0x04);
    case 0x22: return withUserBits(0x06);
    default: return nak(kNakUnknownCommand);
    }
}

} // namespace deckhand::emulator
