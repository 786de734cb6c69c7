// SPDX-License-Identifier: MIT
// Output files through a temporary and a rename, every step checked.
#include "app/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deckhand {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets from the process's umask.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666U & ~mask);
}

} // namespace

std::string OutputFile::linkedFileBeside(const std::string& path, const struct stat& link) {
    // A link someone else made (in /tmp, say) is never followed: it could
    // name any file the caller may write.
    if (link.st_uid != ::geteuid()) {
        m_errno = ELOOP;
        m_error = "cannot write " + path + ": a symbolic link made by another user";
        return {};
    }
    char* target = ::realpath(path.c_str(), nullptr);
    char* folder = ::realpath(folderOf(path).c_str(), nullptr);
    struct stat info {};
    const bool beside = target != nullptr && folder != nullptr &&
                        folderOf(target) == std::string(folder) && ::lstat(target, &info) == 0 &&
                        S_ISREG(info.st_mode);
    std::string resolved = beside ? std::string(target) : std::string();
    std::free(target);
    std::free(folder);
    if (!beside) {
        m_errno = ELOOP;
        m_error = "cannot write " + path + ": a symbolic link to somewhere outside its folder";
    }
    return resolved;
}

OutputFile::~OutputFile() {
    abandon();
}

bool OutputFile::failed(const char* what, int error) {
    m_errno = error;
    m_error = "cannot write " + m_path + ": " + (what[0] != '\0' ? std::string(what) + ": " : "") +
              std::strerror(error);
    return false;
}

bool OutputFile::openInPlace(const std::string& file, int flags) {
    // Not blocking, so that a FIFO without a reader fails rather than waits.
    m_fd = ::open(file.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    // ENXIO: a FIFO that nobody reads.
    if (m_fd < 0)
        return errno == ENXIO ? failed("a FIFO with no reader", EPIPE) : failed("", errno);
    // Writes wait as usual.
    const int set = ::fcntl(m_fd, F_GETFL);
    if (set >= 0) ::fcntl(m_fd, F_SETFL, set & ~O_NONBLOCK);
    return true;
}

bool OutputFile::open(const std::string& path, Mode mode) {
    abandon();
    m_path = path;
    m_error.clear();
    m_errno = 0;
    if (path.empty() || path.back() == '/') return failed("", EISDIR);
    struct stat info {};
    const bool exists = ::lstat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return failed("", EISDIR);
    // A device or a FIFO is written as it is: it cannot be renamed over.
    if (exists && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return openInPlace(path, 0);
    if (mode == Mode::Stream || mode == Mode::Append) {
        const int keep = mode == Mode::Append ? O_APPEND : O_TRUNC;
        if (!exists || !S_ISLNK(info.st_mode))
            return openInPlace(path, O_CREAT | keep | O_NOFOLLOW);
        const std::string target = linkedFileBeside(path, info);
        if (target.empty()) return false;
        return openInPlace(target, keep | O_NOFOLLOW);
    }
    std::string pattern = folderOf(path) + "/." + nameOf(path) + ".XXXXXX";
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) return failed("a temporary file", errno);
    m_temporary = pattern;
    // The new file keeps the old one's mode, or gets the usual one.
    struct stat old {};
    const mode_t permissions = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                                   ? old.st_mode & 07777U
                                   : newFileMode();
    ::fchmod(m_fd, permissions);
    return true;
}

bool OutputFile::write(std::string_view data) {
    if (m_fd < 0) return m_error.empty() ? failed("", EBADF) : false;
    while (!data.empty()) {
        const ssize_t n = ::write(m_fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            abandon();
            return failed("", error);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool OutputFile::commit() {
    if (m_fd < 0) return m_error.empty() ? failed("", EBADF) : false;
    const int fd = m_fd;
    m_fd = -1;
    if (m_temporary.empty()) {
        // A device cannot be synced (EINVAL); a file's late errors show here.
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
            const int error = errno;
            ::close(fd);
            return failed("", error);
        }
        if (::close(fd) != 0) return failed("", errno);
        return true;
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        abandon();
        return failed("", error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        abandon();
        return failed("", error);
    }
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        const int error = errno;
        abandon();
        return failed("", error);
    }
    m_temporary.clear();
    return true;
}

void OutputFile::abandon() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

namespace {

// Where a write to `path` lands: the path itself in its real folder, or for a
// stream, the file a link there leads to.
std::string landingOf(const std::string& path, OutputFile::Mode mode) {
    struct stat info {};
    if (mode == OutputFile::Mode::Stream && ::lstat(path.c_str(), &info) == 0 &&
        S_ISLNK(info.st_mode)) {
        char* target = ::realpath(path.c_str(), nullptr);
        if (target != nullptr) {
            std::string landing(target);
            std::free(target);
            return landing;
        }
    }
    char* folder = ::realpath(folderOf(path).c_str(), nullptr);
    std::string landing =
        (folder != nullptr ? std::string(folder) : folderOf(path)) + "/" + nameOf(path);
    std::free(folder);
    return landing;
}

} // namespace

bool sameOutputPath(const std::string& a, const std::string& b, OutputFile::Mode mode) {
    if (a == b) return true;
    const std::string landingA = landingOf(a, mode);
    const std::string landingB = landingOf(b, mode);
    if (landingA == landingB) return true;
    // One file under two names (a hard link) is one file too.
    struct stat first {};
    struct stat second {};
    return ::lstat(landingA.c_str(), &first) == 0 && ::lstat(landingB.c_str(), &second) == 0 &&
           S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool writeWholeFile(const std::string& path, std::string_view content, std::string& error) {
    OutputFile file;
    const bool ok = file.open(path) && file.write(content) && file.commit();
    error = file.error();
    return ok;
}

} // namespace deckhand
