// SPDX-License-Identifier: MIT
// Status bar texts for opening a line, and finding who holds a device.
#include "app/line_state.h"

#include "protocol/format.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace deckhand {

namespace {

const char* stageName(OpenStage stage) {
    switch (stage) {
    case OpenStage::Open: return "open";
    case OpenStage::Exclusive: return "TIOCEXCL";
    case OpenStage::Lock: return "flock";
    case OpenStage::Blocking: return "fcntl";
    case OpenStage::GetAttributes: return "tcgetattr";
    case OpenStage::SetAttributes: return "tcsetattr";
    case OpenStage::Done: break;
    }
    return "open";
}

// The first line of a small file, or empty.
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

std::string holderText(const std::filesystem::path& procRoot, const std::string& pid) {
    const std::string name = firstLine(procRoot / pid / "comm");
    return name.empty() ? "pid " + pid : name + ", pid " + pid;
}

} // namespace

bool heldByAnother(OpenStage stage, int error) {
    return error == EBUSY || error == EWOULDBLOCK || (stage == OpenStage::Lock && error == EAGAIN);
}

std::string openFailureReason(OpenStage stage, int error, const std::string& holder) {
    if (error == ENOENT || error == ENXIO || error == ENODEV) return "no such device (unplugged?)";
    if (error == EACCES || error == EPERM)
        return "permission denied (add your user to the dialout group: "
               "sudo usermod -aG dialout $USER, then log in again)";
    if (heldByAnother(stage, error))
        return "held by another program" + (holder.empty() ? "" : " (" + holder + ")");
    if (error == ENOTTY || (stage == OpenStage::GetAttributes && error == EINVAL))
        return "not a serial port";
    return format("%s failed: %s", stageName(stage), std::strerror(error));
}

std::string openFailureStatus(const std::string& path, OpenStage stage, int error,
                              const std::string& holder) {
    return "Cannot open " + path + ": " + openFailureReason(stage, error, holder);
}

std::string openLineStatus(const std::string& path) {
    return path + " \u2014 38400 8O1";
}

std::string deviceHolder(const std::string& path, const std::string& procRoot,
                         const std::string& lockDir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path device = fs::weakly_canonical(path, ec);
    const std::string self = std::to_string(getpid());
    const fs::path proc(procRoot);
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (!allDigits(pid) || pid == self) continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(it->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd->path(), linkError);
            if (!linkError && (target == device || target == fs::path(path)))
                return holderText(proc, pid);
        }
    }
    // A UUCP lock file holds the pid as text, padded with spaces.
    const std::string lock =
        firstLine(fs::path(lockDir) / ("LCK.." + fs::path(path).filename().string()));
    std::string pid;
    for (char c : lock)
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) pid += c;
    if (allDigits(pid) && pid != self) return holderText(proc, pid);
    return {};
}

} // namespace deckhand
