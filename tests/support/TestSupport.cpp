// Small helpers shared by the test programs (TestSupport.h).

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <sstream>
#include <unistd.h>

namespace testsupport {

// Each whitespace-separated token is read as base 16 and cut to a byte, so "A0 00 62" gives 160,
// 0, 98; a token with no hex digits makes std::stoul throw.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok)
        out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return out;
}

std::string toHex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) out += ' ';
        out += buf;
    }
    return out;
}

QString freshTempDir() {
    // The static list keeps every QTemporaryDir alive until process exit, when their destructors
    // remove the folders; a local one would delete its folder on return.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void keepOnOneProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // When the allowed set cannot be read, or holds only one processor, the affinity is left as it
    // is.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count <= 1) return;
    // With process number 1234 and 4 allowed processors, pick is 2, so the loop below settles on
    // the third allowed processor.
    int pick = static_cast<int>(::getpid()) % count;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (pick-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

} // namespace testsupport
