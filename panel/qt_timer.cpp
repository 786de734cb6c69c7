// SPDX-License-Identifier: MIT
// The poll timer on Qt's loop: a kernel timer where it can be made, a QTimer otherwise.
#include "panel/qt_timer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace deckhand {

namespace {

// The longest period either clock is given: QTimer's own limit, about 23 days.
constexpr double kLongestPeriodSeconds = 2e6;

double boundedPeriod(double periodSeconds) {
    // NaN and negative periods fire as soon as the loop can, as QTimer does with 0.
    if (!(periodSeconds > 0)) return 0;
    return periodSeconds > kLongestPeriodSeconds ? kLongestPeriodSeconds : periodSeconds;
}

timespec toTimespec(double seconds) {
    const double whole = std::floor(seconds);
    timespec time{};
    time.tv_sec = static_cast<time_t>(whole);
    time.tv_nsec = static_cast<long>(std::llround((seconds - whole) * 1e9));
    if (time.tv_nsec >= 1000000000L) {
        ++time.tv_sec;
        time.tv_nsec -= 1000000000L;
    }
    // A zero time would disarm the timer; the shortest period is a nanosecond.
    if (time.tv_sec == 0 && time.tv_nsec == 0) time.tv_nsec = 1;
    return time;
}

} // namespace

QtPollTimer::QtPollTimer(Clock clock) {
    if (clock == Clock::Kernel)
        m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(false);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { fire(); });
}

QtPollTimer::~QtPollTimer() {
    m_timer.stop();
    m_notifier.reset();
    if (m_fd >= 0) ::close(m_fd);
}

void QtPollTimer::setCallback(std::function<void()> callback) {
    m_callback = std::move(callback);
}

void QtPollTimer::start(double periodSeconds) {
    const double period = boundedPeriod(periodSeconds);
    m_active = true;
    // QTimer::start restarts a running timer: the next firing is one period on.
    const auto startQtTimer = [this, period] {
        m_timer.start(static_cast<int>(std::round(period * 1000.0)));
    };
    if (m_fd < 0) {
        startQtTimer();
        return;
    }
    if (!m_notifier) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { kernelTimerReady(); });
    }
    // Relative to now; setting it again discards any expiry not yet read.
    itimerspec due{};
    due.it_value = toTimespec(period);
    due.it_interval = due.it_value;
    if (::timerfd_settime(m_fd, 0, &due, nullptr) == 0) return;
    // Cannot happen with a valid descriptor and time; keep time with Qt from here.
    m_notifier.reset();
    ::close(m_fd);
    m_fd = -1;
    startQtTimer();
}

void QtPollTimer::stop() {
    // The kernel timer is left to run: a poll step stops the timer on entry
    // and starts it again at its end, and that start sets it anew. Should it
    // come due first, it is disarmed then, and that firing dropped.
    m_active = false;
    m_timer.stop();
}

bool QtPollTimer::isActive() const {
    return m_active;
}

bool QtPollTimer::wakesTheLoop() const {
    if (m_fd < 0) return m_timer.isActive();
    itimerspec left{};
    if (::timerfd_gettime(m_fd, &left) != 0) return false;
    return left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0;
}

void QtPollTimer::kernelTimerReady() {
    uint64_t expiries = 0;
    ssize_t got = 0;
    do {
        got = ::read(m_fd, &expiries, sizeof expiries);
    } while (got < 0 && errno == EINTR);
    // Nothing to read: the timer was re-armed after it came due and before
    // the loop got here. Expiries missed while a step ran late
    // make one firing, as with QTimer.
    if (got != static_cast<ssize_t>(sizeof expiries)) return;
    if (!m_active) {
        // Stopped: no more wake-ups until the next start.
        const itimerspec off{};
        ::timerfd_settime(m_fd, 0, &off, nullptr);
        return;
    }
    fire();
}

void QtPollTimer::fire() {
    // A firing already on its way when the timer was stopped must not run.
    if (m_active && m_callback) m_callback();
}

} // namespace deckhand
