// SPDX-License-Identifier: MIT
// A file written whole or not at all: a temporary beside it, renamed over it.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace deckhand {

// Writes one output file. Every write, the flush and the close are checked;
// error() says what failed.
//
// A report (Mode::Replace) goes to a temporary in the same folder, and
// commit() flushes it to the disk, closes it and renames it over the path,
// so that readers see the old file or the whole new one, never a part; a
// symbolic link at the path is replaced by the file, not followed.
//
// A log that is read while it grows (Mode::Stream) is written in place from
// the start. A symbolic link at the path is refused, unless it is the
// caller's own and names a regular file in the same folder (a log rotated by
// name); the file is then opened without following any further link.
//
// A log kept across runs (Mode::Append) is as Stream, but written after
// what the file holds.
//
// Either way, a path that already names something other than a regular file
// or a symbolic link (a device such as /dev/stdout, a FIFO) is written in
// place, opened without waiting: a FIFO with no reader fails at once.
class OutputFile {
public:
    enum class Mode { Replace, Stream, Append };

    OutputFile() = default;
    ~OutputFile(); // an uncommitted temporary is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path, Mode mode = Mode::Replace);
    bool write(std::string_view data);
    bool commit();
    // Drops what was written (the temporary is removed; in-place output stays).
    void abandon();
    bool isOpen() const { return m_fd >= 0; }
    // "cannot write PATH: REASON", empty while all went well.
    const std::string& error() const { return m_error; }
    // The errno behind error() (ELOOP for a refused link), or 0.
    int errorNumber() const { return m_errno; }

private:
    bool failed(const char* what, int error);
    bool openInPlace(const std::string& file, int flags);
    // The regular file a Stream link at `path` may be followed to, or empty
    // with the error said.
    std::string linkedFileBeside(const std::string& path, const struct stat& link);

    std::string m_path;
    std::string m_temporary; // empty when written in place
    int m_fd = -1;
    std::string m_error;
    int m_errno = 0;
};

// True when writing `a` and `b` in `mode` would write one file: the same name
// in the same folder (links to the folder resolved), for a stream the file a
// link leads to, or one file under two names. A link written over by a
// report (Mode::Replace) is its own path, wherever it points.
bool sameOutputPath(const std::string& a, const std::string& b,
                    OutputFile::Mode mode = OutputFile::Mode::Replace);

// `content` as the whole of `path`, through OutputFile. False, with `error`
// said, when anything failed; the old file is then left as it was.
bool writeWholeFile(const std::string& path, std::string_view content, std::string& error);

} // namespace deckhand
