#pragma once
// Shared pieces of the benchmarks: a link on a virtual detector, the wire time of bytes at
// 115200 baud, the calling thread's processor time, and medians. Every figure is printed as
// a ratio to its limit, computed in the same run.

#include "SGDComms.h"
#include "USBtoUART.h"
#include "VirtualDetector.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// One byte on the wire at 115200 baud, 8N1: ten bits.
constexpr double kByteSeconds = 10.0 / 115200.0;

inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Processor time of the calling thread in seconds, from the scheduler's own account in
// nanoseconds (/proc/thread-self/schedstat), which sampling at clock ticks would blur.
inline double threadCpu() {
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long ns = 0;
        const int got = std::fscanf(f, "%llu", &ns);
        std::fclose(f);
        if (got == 1) return double(ns) / 1e9;
    }
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Prints "name: measured / limit = ratio (pass|FAIL)".
inline bool report(const char* name, double measured, double limit, const char* unit) {
    const double ratio = limit > 0 ? measured / limit : 0;
    std::printf("%-58s %10.4f %s / limit %10.4f %s = %.3f %s\n", name, measured, unit, limit, unit,
                ratio, ratio <= 1.0 ? "pass" : "FAIL");
    return ratio <= 1.0;
}

// A link and a virtual detector on a pty, the detector being the only port.
struct Bench {
    explicit Bench(bool paced = false) : det(sim::Options{sim::Identity{}, 1, paced}) {
        QDir(sysfs.path()).mkpath(QStringLiteral("class/tty"));
        // What the benchmark's actions record goes to a fleet database of its own.
        qputenv("XDG_DATA_HOME", sysfs.filePath(QStringLiteral("data")).toLocal8Bit());
        SetSysfsRoot(sysfs.path());
        det.start();
        port = AddExtraPort(QString::fromStdString(det.slavePath()));
    }
    ~Bench() {
        link.ComClose();
        det.stop();
        ResetUSBPorts();
    }
    QTemporaryDir sysfs;
    sim::VirtualDetector det;
    TComSGD link;
    uint8_t port = 0;
};

} // namespace bench
