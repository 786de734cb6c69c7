// SPDX-License-Identifier: MIT
// deckhand-emulator: an emulated VTR on a new pseudo-terminal or a real port.
#include "emulator/command_line.h"
#include "emulator/line.h"
#include "emulator/profile.h"
#include "emulator/replay.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>

using namespace deckhand::emulator;

namespace {

// A profile that cannot be found or read, or has a mistake (EX_DATAERR).
constexpr int kExitBadProfile = 64;

int runtimeError(const std::string& what, int error) {
    std::fprintf(stderr, "deckhand-emulator: %s: %s\n", what.c_str(), std::strerror(error));
    return 1;
}

std::string runtimeErrorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Never replaces anything: whatever is at the path (a user's file, another
// program's link, a link left by an earlier run) may matter to someone.
int makeLink(const std::string& target, const std::string& link) {
    return symlink(target.c_str(), link.c_str()) == 0 ? 0 : -errno;
}

// Removes the link only while it is still the one made at start; anything
// put in its place since belongs to someone else.
void removeLink(const std::string& target, const std::string& link) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    if (n < 0 && errno == ENOENT) return; // already gone
    if (n >= 0 && std::string(buffer, static_cast<size_t>(n)) == target) {
        unlink(link.c_str());
        return;
    }
    std::fprintf(stderr, "deckhand-emulator: left %s in place: it is no longer the link to %s\n",
                 link.c_str(), target.c_str());
}

// Writes all of `text`; returns 0 or the errno of the failure.
int writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The runs that print something and end: help, a bad command line, the
// profiles. Nothing for a run that serves.
std::optional<int> printAndEnd(ParseResult parsed, const CommandLine& options,
                               const std::string& error) {
    switch (parsed) {
    case ParseResult::Help: std::fputs(usageText(), stdout); return 0;
    case ParseResult::Version: std::puts("deckhand-emulator " DECKHAND_VERSION); return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "deckhand-emulator: %s\n", error.c_str());
        return 2;
    case ParseResult::BadProfile:
        std::fprintf(stderr, "deckhand-emulator: %s\n", error.c_str());
        return kExitBadProfile;
    case ParseResult::ListProfiles:
        for (const ProfileEntry& entry : listProfiles())
            std::printf("%-16s %s\n", entry.name.c_str(), entry.description.c_str());
        return 0;
    case ParseResult::ShowProfile: {
        const std::optional<std::string> path = findProfile(options.showProfile);
        if (!path || ::access(path->c_str(), F_OK) != 0) {
            std::fprintf(stderr, "deckhand-emulator: no profile named '%s' (see --list-profiles)\n",
                         options.showProfile.c_str());
            return kExitBadProfile;
        }
        // Read as --profile reads it: a device or a FIFO named here is refused too.
        std::string text;
        std::string refusal;
        if (!readProfileFile(*path, text, refusal)) {
            std::fprintf(stderr, "deckhand-emulator: %s\n", refusal.c_str());
            return kExitBadProfile;
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    case ParseResult::Run: break;
    }
    return std::nullopt;
}

// Signals arrive as readable bytes on a descriptor the server watches, so
// the serving loop ends between commands and cleanup always runs. SIGHUP
// too: closing the terminal it was started from must not leave the link
// behind or a port's settings changed. Under nohup it stays ignored: a
// blocked signal would reach the descriptor even though it is ignored.
// Returns the descriptor, or a negative errno with what failed in `what`.
int stopSignalDescriptor(const char*& what) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN)
        sigaddset(&signals, SIGHUP);
    what = "sigprocmask";
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -errno;
    what = "signalfd";
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

std::string linkRefusal(const std::string& link, int rc) {
    return rc == -EEXIST ? "cannot make link " + link +
                               ": something is already there; remove it or choose another path"
                         : runtimeErrorText("cannot make link " + link, -rc);
}

// The line served (a new pseudo-terminal or a device), its link and the two
// taps with theirs; put back in the reverse order.
class Ends {
public:
    explicit Ends(const CommandLine& options) : m_options(options) {}

    // Each returns an exit code when it failed, having said why and put back
    // what it had made.
    std::optional<int> openLine();
    std::optional<int> makeLink();
    std::optional<int> openTaps();

    // After a failure: the links still ours removed, the line closed.
    void release() {
        removeTapLinks();
        removeLineLink();
        closeLine();
    }
    void removeLineLink() {
        if (!m_options.link.empty()) removeLink(m_path, m_options.link);
    }
    void removeTapLinks() {
        if (!m_commandTap.path().empty()) removeLink(m_commandTap.path(), m_options.commandTap);
        if (!m_replyTap.path().empty()) removeLink(m_replyTap.path(), m_options.replyTap);
    }
    void closeLine() {
        closePty(m_pty);
        closeDevice(m_device);
    }
    void reportTapDrops() const;

    int fd() const { return m_fd; }
    // Where the controller's settings of the line can be read: the
    // pseudo-terminal's slave; -1 for a device.
    int settingsFd() const { return m_pty.slave; }
    const std::string& path() const { return m_path; }
    bool tapped() const { return !m_options.commandTap.empty(); }
    Tap* commandTap() { return &m_commandTap; }
    Tap* replyTap() { return &m_replyTap; }

private:
    const CommandLine& m_options;
    Pty m_pty;
    Device m_device;
    int m_fd = -1;
    std::string m_path;
    Tap m_commandTap;
    Tap m_replyTap;
};

std::optional<int> Ends::openLine() {
    if (m_options.device.empty()) {
        if (const int rc = openPty(m_pty); rc != 0)
            return runtimeError("cannot open a pseudo-terminal", -rc);
        m_fd = m_pty.master;
        m_path = m_pty.path;
    } else {
        if (const int rc = openDevice(m_options.device, m_device, m_options.faults.deckSettings);
            rc != 0)
            return runtimeError("cannot open " + m_options.device, -rc);
        m_fd = m_device.fd;
        m_path = m_device.path;
    }
    return std::nullopt;
}

std::optional<int> Ends::makeLink() {
    if (m_options.link.empty()) return std::nullopt;
    const int rc = ::makeLink(m_path, m_options.link);
    if (rc == 0) return std::nullopt;
    closePty(m_pty);
    std::fprintf(stderr, "deckhand-emulator: %s\n", linkRefusal(m_options.link, rc).c_str());
    return 1;
}

// The taps: one pseudo-terminal and link per direction.
std::optional<int> Ends::openTaps() {
    if (!tapped()) return std::nullopt;
    std::string failure;
    for (auto [tap, link] : {std::pair{&m_commandTap, &m_options.commandTap},
                             std::pair{&m_replyTap, &m_options.replyTap}}) {
        if (const int rc = tap->open(); rc != 0) {
            failure = runtimeErrorText("cannot open a pseudo-terminal for a tap", -rc);
            break;
        }
        if (const int rc = ::makeLink(tap->path(), *link); rc != 0) {
            failure = linkRefusal(*link, rc);
            tap->close(); // not ours to remove
            break;
        }
    }
    if (failure.empty()) return std::nullopt;
    release();
    std::fprintf(stderr, "deckhand-emulator: %s\n", failure.c_str());
    return 1;
}

void Ends::reportTapDrops() const {
    for (auto [tap, link] : {std::pair{&m_commandTap, &m_options.commandTap},
                             std::pair{&m_replyTap, &m_options.replyTap}})
        if (tap->droppedBytes() != 0)
            std::fprintf(stderr,
                         "deckhand-emulator: tap %s dropped %llu bytes its reader was not "
                         "keeping up with\n",
                         link->c_str(), static_cast<unsigned long long>(tap->droppedBytes()));
}

// The --trace file. A trace with lines silently missing would mislead
// whoever reads it, so the first line that cannot be written (a full disk,
// say) ends the run, cleaned up as on SIGTERM, and no later line is tried.
class TraceFile {
public:
    explicit TraceFile(std::string path) : m_path(std::move(path)) {}
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // 0, or the errno of a failed open. The trace is read as it grows, so it
    // is written in place: never through a symbolic link (ELOOP), and a FIFO
    // with no reader fails at once (ENXIO) instead of holding the deck back.
    int open() {
        m_fd = ::open(m_path.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (m_fd < 0) return errno;
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        return 0;
    }
    bool isOpen() const { return m_fd >= 0; }
    void write(const std::string& line, LineServer& server) {
        if (m_fd < 0 || m_error != 0) return;
        m_error = writeAll(m_fd, line + "\n");
        if (m_error == 0) return;
        report("stopping");
        server.stop();
    }
    // A file system may report a failed write only at close.
    void close() {
        if (m_fd >= 0 && ::close(m_fd) != 0 && m_error == 0) {
            m_error = errno;
            report("its end may be missing");
        }
        m_fd = -1;
    }
    bool failed() const { return m_error != 0; }

private:
    void report(const char* outcome) const {
        std::fprintf(stderr, "deckhand-emulator: cannot write trace file %s: %s; %s\n",
                     m_path.c_str(), std::strerror(m_error), outcome);
    }

    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
};

// Serves the deck until a stop signal or a failed trace; the server's result.
int serve(const CommandLine& options, Ends& ends, TraceFile& trace, int signalFd) {
    LineServer server(options.deck);
    if (trace.isOpen())
        server.setTraceSink(
            [&](const TraceRecord& record) { trace.write(traceLine(record), server); });
    // Said once: after the first drop a controller that is not reading keeps
    // losing replies, and a line per drop would flood stderr and the trace.
    server.setDropSink([&](uint64_t microseconds) {
        std::fprintf(stderr,
                     "deckhand-emulator: more than %zu bytes of replies were waiting for the "
                     "line; dropping the oldest from now on (is the controller reading?)\n",
                     kMaxQueuedOutput);
        trace.write(std::to_string(microseconds) + " # dropping the oldest replies: more than " +
                        std::to_string(kMaxQueuedOutput) + " bytes waiting",
                    server);
    });
    if (ends.tapped()) server.setTaps(ends.commandTap(), ends.replyTap());
    LineFaults faults = options.faults;
    // A device is itself set to the deck's settings and its UART does the rest.
    faults.settingsFd = ends.settingsFd();
    server.setLineFaults(faults);
    return server.run(ends.fd(), signalFd);
}

// --replay: the capture read into the deck's book, its warnings said; an
// exit code when it cannot be played.
std::optional<int> loadReplay(CommandLine& options) {
    Recording recording;
    std::string error;
    if (!readRecording(options.replay, recording, error)) {
        std::fprintf(stderr, "deckhand-emulator: %s\n", error.c_str());
        return kExitBadProfile;
    }
    auto book = std::make_shared<ReplayBook>(std::move(recording));
    for (const std::string& warning : book->warnings())
        std::fprintf(stderr, "deckhand-emulator: %s: %s\n", options.replay.c_str(),
                     warning.c_str());
    book->setUnrecordedSink([](const std::string& command) {
        std::fprintf(stderr,
                     "deckhand-emulator: replay: %s was never recorded; answered as the "
                     "profile does\n",
                     command.c_str());
    });
    if (!reportOnSigusr1(book)) return runtimeError("sigprocmask", errno);
    options.deck.replay = std::move(book);
    return std::nullopt;
}

// The program; main() only adds the out-of-memory exit.
int run(int argc, char** argv) {
    CommandLine options;
    std::string error;
    const ParseResult parsed =
        parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error);
    if (const std::optional<int> exit = printAndEnd(parsed, options, error)) return *exit;
    if (!options.seedGiven && drawsAtRandom(options.deck))
        std::fprintf(stderr, "deckhand-emulator: seed %llu (--seed repeats this run)\n",
                     static_cast<unsigned long long>(options.deck.seed));

    const char* failedCall = "";
    const int signalFd = stopSignalDescriptor(failedCall);
    if (signalFd < 0) return runtimeError(failedCall, -signalFd);
    // After the stop signals are blocked: its reporting thread must not take them.
    if (!options.replay.empty())
        if (const std::optional<int> exit = loadReplay(options)) return *exit;

    Ends ends(options);
    if (const std::optional<int> exit = ends.openLine()) return *exit;
    if (const std::optional<int> exit = ends.makeLink()) return *exit;
    if (const std::optional<int> exit = ends.openTaps()) return *exit;
    // Opened after the links, so that a refused link leaves an existing trace
    // file untouched.
    TraceFile trace(options.trace);
    if (!options.trace.empty()) {
        if (const int openError = trace.open(); openError != 0) {
            ends.release();
            return runtimeError("cannot open trace file " + options.trace, openError);
        }
    }

    std::printf("%s\n", ends.path().c_str());
    std::fflush(stdout);
    const int rc = serve(options, ends, trace, signalFd);

    ends.removeLineLink();
    ends.removeTapLinks();
    ends.reportTapDrops();
    if (options.deck.replay) std::fputs(options.deck.replay->report().c_str(), stderr);
    ends.closeLine();
    trace.close();
    close(signalFd);
    if (rc != 0) return runtimeError("serving " + ends.path(), -rc);
    return trace.failed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Out of memory ends the program with a word, not an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("deckhand-emulator: out of memory\n", stderr);
    }
    return 70;
}
