// SPDX-License-Identifier: MIT
// The POSIX calls the serial line makes, behind one class so that a test can
// make a chosen step fail with a chosen errno. The default is the real thing.
#pragma once

#include <string>
#include <sys/types.h>
#include <termios.h>

struct serial_struct;          // <linux/serial.h>
struct serial_icounter_struct; // <linux/serial.h>

namespace deckhand {

class Syscalls {
public:
    virtual ~Syscalls() = default;
    virtual int open(const char* path, int flags);
    virtual int close(int fd);
    virtual int ioctlExclusive(int fd);              // TIOCEXCL
    virtual int ioctlNotExclusive(int fd);           // TIOCNXCL
    virtual int ioctlGetExclusive(int fd, int* set); // TIOCGEXCL
    virtual int ioctlModemLines(int fd, int* bits);  // TIOCMGET
    virtual int flock(int fd, int operation);
    virtual int fcntlSetFlags(int fd, int flags); // F_SETFL
    virtual int tcgetattr(int fd, struct termios* attrs);
    virtual int tcsetattr(int fd, int when, const struct termios* attrs);
    virtual int tcflush(int fd, int queue);
    virtual int tcdrain(int fd);
    virtual ssize_t read(int fd, void* buffer, size_t count);
    virtual ssize_t write(int fd, const void* buffer, size_t count);
    // True when poll() with no wait reports POLLHUP or POLLERR on `fd`: the
    // device behind it has hung up or gone away.
    virtual bool pollHangup(int fd);
    // Reads what stands unread on `fd` now, up to `count`, without waiting
    // for the line's time-out: 0 when nothing has come (a read of no bytes,
    // which returns at once on every line). The exchange engine calls it once
    // the line is readable or its wait has run out.
    virtual ssize_t readReady(int fd, void* buffer, size_t count);
    // True when bytes already taken off the descriptor wait to be read (a
    // network line keeps what came beyond a read), which no poll() can see.
    virtual bool inputWaiting(int fd);
    // The driver's serial settings, for its low-latency flag. A
    // pseudo-terminal and many USB drivers have none and fail with ENOTTY
    // or EINVAL.
    virtual int ioctlGetSerial(int fd, struct serial_struct* info);       // TIOCGSERIAL
    virtual int ioctlSetSerial(int fd, const struct serial_struct* info); // TIOCSSERIAL
    // The driver's line error counters; a pseudo-terminal has none (ENOTTY).
    virtual int ioctlCounters(int fd, struct serial_icounter_struct* counts); // TIOCGICOUNT
    // A line whose set-up goes on after tcsetattr() returned (a network
    // server still being asked for the line's settings): 1 once it is ready,
    // 0 while it waits for the peer, with `waitMs` left before it gives up
    // (the descriptor turns readable when there is news), -1 when it failed
    // (errno, failureReason()). Never waits. A device is ready at once.
    virtual int continueSetup(int fd, int& waitMs);
    // Words for the last failed open() or tcsetattr() where errno alone
    // cannot say it (a network line: "connection refused by HOST:PORT");
    // empty for a device path.
    virtual std::string failureReason() const { return {}; }
};

// A speed as cfgetispeed/cfgetospeed give it (a Bxxx code on some C
// libraries, the number itself on others) turned into baud.
int speedToBaud(speed_t speed);

} // namespace deckhand
