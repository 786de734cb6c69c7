// SPDX-License-Identifier: MIT
// What the benchmarks share: the calling thread's CPU time, and diagnostics
// that count lines and keep none.
#pragma once

#include "app/services.h"

#include <cstdint>
#include <string>
#include <sys/resource.h>

namespace deckhand::bench {

// User and system time of the calling thread alone, in microseconds.
inline double threadCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto micros = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// The figures are about the line and the panel, not the system log.
class CountingDiagnostics : public Diagnostics {
public:
    void log(const std::string&) override { ++lines; }
    void out(const std::string&) override { ++outLines; }
    uint64_t lines = 0;
    uint64_t outLines = 0;
};

} // namespace deckhand::bench
