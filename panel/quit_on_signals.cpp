// SPDX-License-Identifier: MIT
// Signals read from a signalfd on Qt's loop and turned into Quit.
#include "panel/quit_on_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace deckhand {

namespace {

sigset_t heldSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

int QuitOnSignals::holdSignals() {
    const sigset_t set = heldSignals();
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) return -1;
    const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return fd;
}

QuitOnSignals::QuitOnSignals(int signalFd, std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), m_fd(signalFd), m_onSignal(std::move(onSignal)) {
    if (!m_onSignal) m_onSignal = [](int) { QCoreApplication::quit(); };
    if (m_fd < 0) return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::readSignal);
}

QuitOnSignals::~QuitOnSignals() {
    if (m_fd >= 0) ::close(m_fd);
}

void QuitOnSignals::readSignal() {
    signalfd_siginfo info{};
    while (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        m_onSignal(static_cast<int>(info.ssi_signo));
}

} // namespace deckhand
