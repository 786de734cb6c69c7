// SPDX-License-Identifier: MIT
// The real POSIX calls behind the Syscalls seam.
#include "serial/syscalls.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace deckhand {

int Syscalls::open(const char* path, int flags) {
    return ::open(path, flags);
}
int Syscalls::close(int fd) {
    return ::close(fd);
}
int Syscalls::ioctlExclusive(int fd) {
    return ::ioctl(fd, TIOCEXCL);
}
int Syscalls::ioctlNotExclusive(int fd) {
    return ::ioctl(fd, TIOCNXCL);
}
int Syscalls::ioctlGetExclusive(int fd, int* set) {
    return ::ioctl(fd, TIOCGEXCL, set);
}
int Syscalls::ioctlModemLines(int fd, int* bits) {
    return ::ioctl(fd, TIOCMGET, bits);
}
int Syscalls::flock(int fd, int operation) {
    return ::flock(fd, operation);
}
int Syscalls::fcntlSetFlags(int fd, int flags) {
    return ::fcntl(fd, F_SETFL, flags);
}
int Syscalls::tcgetattr(int fd, struct termios* attrs) {
    return ::tcgetattr(fd, attrs);
}
int Syscalls::tcsetattr(int fd, int when, const struct termios* attrs) {
    return ::tcsetattr(fd, when, attrs);
}
int Syscalls::tcflush(int fd, int queue) {
    return ::tcflush(fd, queue);
}
int Syscalls::tcdrain(int fd) {
    return ::tcdrain(fd);
}
ssize_t Syscalls::read(int fd, void* buffer, size_t count) {
    return ::read(fd, buffer, count);
}
ssize_t Syscalls::write(int fd, const void* buffer, size_t count) {
    return ::write(fd, buffer, count);
}
bool Syscalls::pollHangup(int fd) {
    // No events asked for: POLLHUP and POLLERR are reported regardless.
    struct pollfd entry {
        fd, 0, 0
    };
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

ssize_t Syscalls::readReady(int fd, void* buffer, size_t count) {
    // Anything but "nothing yet" (data, a hang-up, an error) is for read()
    // to report; with VMIN 0 it returns at once with what has come.
    struct pollfd entry {
        fd, POLLIN, 0
    };
    const bool ready = ::poll(&entry, 1, 0) == 1;
    return read(fd, buffer, ready ? count : 0);
}
int Syscalls::continueSetup(int /*fd*/, int& waitMs) {
    waitMs = 0;
    return 1;
}

bool Syscalls::inputWaiting(int /*fd*/) {
    return false;
}

int Syscalls::ioctlGetSerial(int fd, struct serial_struct* info) {
    return ::ioctl(fd, TIOCGSERIAL, info);
}
int Syscalls::ioctlSetSerial(int fd, const struct serial_struct* info) {
    return ::ioctl(fd, TIOCSSERIAL, info);
}
int Syscalls::ioctlCounters(int fd, struct serial_icounter_struct* counts) {
    return ::ioctl(fd, TIOCGICOUNT, counts);
}

int speedToBaud(speed_t speed) {
    // Older C libraries hand out B-codes, newer ones the number itself; a
    // value that is no B-code is taken as the number.
    switch (speed) {
    case B0: return 0;
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B500000: return 500000;
    case B576000: return 576000;
    case B921600: return 921600;
    case B1000000: return 1000000;
    case B1152000: return 1152000;
    case B1500000: return 1500000;
    case B2000000: return 2000000;
    case B2500000: return 2500000;
    case B3000000: return 3000000;
    case B3500000: return 3500000;
    case B4000000: return 4000000;
    default: return static_cast<int>(speed);
    }
}

} // namespace deckhand
