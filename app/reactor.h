// SPDX-License-Identifier: MIT
// The event loop an exchange waits in: a descriptor watched for reading, a
// one-shot deadline, a continuation run soon. The window has Qt's loop,
// deckhand-cli and the tests poll().
#pragma once

#include <cstdint>
#include <functional>

namespace deckhand {

class Reactor {
public:
    // Names a watch or a deadline for cancel(); 0 names nothing.
    using Handle = uint64_t;
    using Callback = std::function<void()>;

    virtual ~Reactor() = default;
    // Calls `ready` each time the loop finds `fd` readable (data, a hang-up
    // or an error) until the watch is cancelled.
    virtual Handle watchReadable(int fd, Callback ready) = 0;
    // Calls `due` once, `microseconds` from now, unless cancelled first.
    virtual Handle after(uint64_t microseconds, Callback due) = 0;
    // Ends a watch or a deadline; harmless for 0, for one already run or
    // cancelled, and from inside its own callback.
    virtual void cancel(Handle handle) = 0;
    // Calls `next` from the loop, after what is running now has returned.
    virtual void post(Callback next) = 0;
};

} // namespace deckhand
