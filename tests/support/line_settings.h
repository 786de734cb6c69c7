// SPDX-License-Identifier: MIT
// A terminal's settings read back and compared field by field, for tests
// that check a line is left exactly as it was found.
#pragma once

#include <cstring>
#include <termios.h>

namespace deckhand::test {

// The settings of the open descriptor `fd` (all zero when it has none).
inline struct termios settingsAt(int fd) {
    struct termios attrs;
    std::memset(&attrs, 0, sizeof attrs);
    ::tcgetattr(fd, &attrs);
    return attrs;
}

// Every field tcsetattr sets: the four flag words, the line discipline, the
// control characters and both speeds.
inline bool sameSettings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

} // namespace deckhand::test
