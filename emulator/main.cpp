// SPDX-License-Identifier: MIT
// deckhand-emulator: an emulated VTR on a new pseudo-terminal or a real port.
#include "emulator/command_line.h"
#include "emulator/line.h"
#include "emulator/profile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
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

// The program; main() only adds the out-of-memory exit.
int run(int argc, char** argv) {
    CommandLine options;
    std::string error;
    switch (parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case ParseResult::Help: std::fputs(usageText(), stdout); return 0;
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
        std::ifstream in(path.value_or(""));
        if (!path || !in) {
            std::fprintf(stderr, "deckhand-emulator: no profile named '%s' (see --list-profiles)\n",
                         options.showProfile.c_str());
            return kExitBadProfile;
        }
        std::cout << in.rdbuf();
        return 0;
    }
    case ParseResult::Run: break;
    }
    if (!options.seedGiven && drawsAtRandom(options.deck))
        std::fprintf(stderr, "deckhand-emulator: seed %llu (--seed repeats this run)\n",
                     static_cast<unsigned long long>(options.deck.seed));

    // Signals arrive as readable bytes on a descriptor the server watches, so
    // the serving loop ends between commands and cleanup always runs. SIGHUP
    // too: closing the terminal it was started from must not leave the link
    // behind or a port's settings changed. Under nohup it stays ignored: a
    // blocked signal would reach the descriptor even though it is ignored.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN)
        sigaddset(&signals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return runtimeError("sigprocmask", errno);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) return runtimeError("signalfd", errno);

    Pty pty;
    Device device;
    int fd = -1;
    std::string path;
    if (options.device.empty()) {
        if (const int rc = openPty(pty); rc != 0)
            return runtimeError("cannot open a pseudo-terminal", -rc);
        fd = pty.master;
        path = pty.path;
    } else {
        if (const int rc = openDevice(options.device, device); rc != 0)
            return runtimeError("cannot open " + options.device, -rc);
        fd = device.fd;
        path = device.path;
    }

    if (!options.link.empty()) {
        if (const int rc = makeLink(path, options.link); rc != 0) {
            closePty(pty);
            if (rc == -EEXIST) {
                std::fprintf(stderr,
                             "deckhand-emulator: cannot make link %s: something is already "
                             "there; remove it or choose another path\n",
                             options.link.c_str());
                return 1;
            }
            return runtimeError("cannot make link " + options.link, -rc);
        }
    }

    // The taps: one pseudo-terminal and link per direction.
    Tap commandTap;
    Tap replyTap;
    const bool tapped = !options.commandTap.empty();
    const auto removeTapLinks = [&]() {
        if (!commandTap.path().empty()) removeLink(commandTap.path(), options.commandTap);
        if (!replyTap.path().empty()) removeLink(replyTap.path(), options.replyTap);
    };
    if (tapped) {
        std::string failure;
        for (auto [tap, link] : {std::pair{&commandTap, &options.commandTap},
                                 std::pair{&replyTap, &options.replyTap}}) {
            if (const int rc = tap->open(); rc != 0) {
                failure = runtimeErrorText("cannot open a pseudo-terminal for a tap", -rc);
                break;
            }
            if (const int rc = makeLink(tap->path(), *link); rc != 0) {
                failure = rc == -EEXIST ? "cannot make link " + *link +
                                              ": something is already there; remove it or "
                                              "choose another path"
                                        : runtimeErrorText("cannot make link " + *link, -rc);
                tap->close(); // not ours to remove
                break;
            }
        }
        if (!failure.empty()) {
            removeTapLinks();
            if (!options.link.empty()) removeLink(path, options.link);
            closePty(pty);
            closeDevice(device);
            std::fprintf(stderr, "deckhand-emulator: %s\n", failure.c_str());
            return 1;
        }
    }

    // Opened after the links, so that a refused link leaves an existing trace
    // file untouched.
    int trace = -1;
    if (!options.trace.empty()) {
        trace = ::open(options.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (trace < 0) {
            const int openError = errno;
            removeTapLinks();
            if (!options.link.empty()) removeLink(path, options.link);
            closePty(pty);
            closeDevice(device);
            return runtimeError("cannot open trace file " + options.trace, openError);
        }
    }

    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    LineServer server(options.deck);

    // A trace with lines silently missing would mislead whoever reads it, so
    // the first line that cannot be written (a full disk, say) ends the run,
    // cleaned up as on SIGTERM, and no later line is tried.
    int traceError = 0;
    const auto reportTraceError = [&](const char* outcome) {
        std::fprintf(stderr, "deckhand-emulator: cannot write trace file %s: %s; %s\n",
                     options.trace.c_str(), std::strerror(traceError), outcome);
    };
    const auto writeTrace = [&](const std::string& line) {
        if (trace < 0 || traceError != 0) return;
        traceError = writeAll(trace, line + "\n");
        if (traceError == 0) return;
        reportTraceError("stopping");
        server.stop();
    };
    if (trace >= 0)
        server.setTraceSink([&](const TraceRecord& record) { writeTrace(traceLine(record)); });
    // Said once: after the first drop a controller that is not reading keeps
    // losing replies, and a line per drop would flood stderr and the trace.
    server.setDropSink([&](uint64_t microseconds) {
        std::fprintf(stderr,
                     "deckhand-emulator: more than %zu bytes of replies were waiting for the "
                     "line; dropping the oldest from now on (is the controller reading?)\n",
                     kMaxQueuedOutput);
        writeTrace(std::to_string(microseconds) + " # dropping the oldest replies: more than " +
                   std::to_string(kMaxQueuedOutput) + " bytes waiting");
    });
    if (tapped) server.setTaps(&commandTap, &replyTap);
    const int rc = server.run(fd, signalFd);

    if (!options.link.empty()) removeLink(path, options.link);
    removeTapLinks();
    for (auto [tap, link] :
         {std::pair{&commandTap, &options.commandTap}, std::pair{&replyTap, &options.replyTap}})
        if (tap->droppedBytes() != 0)
            std::fprintf(stderr,
                         "deckhand-emulator: tap %s dropped %llu bytes its reader was not "
                         "keeping up with\n",
                         link->c_str(), static_cast<unsigned long long>(tap->droppedBytes()));
    closePty(pty);
    closeDevice(device);
    // A file system may report a failed write only at close.
    if (trace >= 0 && ::close(trace) != 0 && traceError == 0) {
        traceError = errno;
        reportTraceError("its end may be missing");
    }
    close(signalFd);
    if (rc != 0) return runtimeError("serving " + path, -rc);
    return traceError == 0 ? 0 : 1;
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
