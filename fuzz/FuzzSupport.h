#pragma once
// Shared pieces of the fuzz targets: the Qt core object, a scratch folder for the readers
// that take a file name, an input reader, and the check that stops a run when a result
// breaks what the code promises (libFuzzer keeps the input as a crash).

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The core application object (locale look-ups and file access behave as in the programs).
inline void initCore() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// A folder of this process, removed at a normal exit.
inline const QString& scratchFolder() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/sgd-fuzz-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "fuzz: no scratch folder under %s\n", qPrintable(QDir::tempPath()));
        std::abort();
    }
    static const QString path = dir.path() + QLatin1Char('/');
    return path;
}

inline void writeFile(const QString& name, const uint8_t* data, size_t size) {
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(name));
        std::abort();
    }
}

// Stops the run when a promise of the code under test is broken.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

// Takes bytes from the front of the input; zeros once it is used up.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p(data), n(size) {}
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    // Copies up to `count` bytes into dst, zero-filling what the input does not hold.
    void fill(uint8_t* dst, size_t count) {
        for (size_t i = 0; i < count; ++i)
            dst[i] = byte();
    }
    const uint8_t* rest() const { return p; }
    size_t left() const { return n; }

  private:
    const uint8_t* p;
    size_t n;
};

} // namespace fuzz
