// SPDX-License-Identifier: MIT
// A real ser2net on 127.0.0.1 in front of a device path, started and stopped
// by the test, with its configuration in a temporary folder.
#pragma once

#include <string>
#include <sys/types.h>

namespace deckhand::test {

class Ser2net {
public:
    enum class Mode { Raw, Rfc2217 };

    // The ser2net program, or empty when it is not installed.
    static std::string program();

    // Starts ser2net serving `device` (`serial` as ser2net writes it, such as
    // "38400o81") on a free loopback port, and waits until it listens.
    Ser2net(const std::string& device, Mode mode, const std::string& serial = "38400o81");
    // Stops it (SIGTERM, then SIGKILL past a bound) and removes the folder.
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // False when it could not be started; error() says why.
    bool ok() const { return m_listening; }
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    // tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT.
    std::string url() const;

private:
    void stop();

    Mode m_mode;
    std::string m_folder;
    std::string m_error;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_listening = false;
};

// A loopback TCP port that nothing listens on as this returns.
int freeLoopbackPort();

// True when something listens on 127.0.0.1:`port` (from /proc/net/tcp, so
// that asking opens no connection).
bool listensOnLoopback(int port);

} // namespace deckhand::test
