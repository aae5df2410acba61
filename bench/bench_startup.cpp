// Start-up of the tool: time from starting the kestra program to its first painted window,
// and the resident memory of the idle window, each as a ratio to its limit (0.5 s, 80 MB);
// a ratio above 1 misses the limit and makes the exit status 1. Each run uses its own settings and
// runtime folders, on the offscreen platform unless a display is given with QT_QPA_PLATFORM.
//
// Usage: bench_startup [runs] [path to kestra]   (default 5 runs, ../src/app/kestra)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double kStartLimitMs = 500.0;
constexpr double kMemoryLimitKb = 80.0 * 1024.0;

struct Run {
    double wallMs = -1;  // program start to first paint, seen from outside
    double innerMs = -1; // main() to first paint, as the program measured it
    double rssKb = -1;   // idle resident memory
};

// The number after `key` in the program's output, -1 when missing.
double Figure(const QByteArray& out, const QByteArray& key) {
    const qsizetype at = out.indexOf(key + ' ');
    if (at < 0) return -1;
    const qsizetype end = out.indexOf('\n', at);
    return out.mid(at + key.size() + 1, end < 0 ? -1 : end - at - key.size() - 1)
        .trimmed()
        .toDouble();
}

Run OneRun(const QString& program) {
    Run r;
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTRA_BENCH"), QStringLiteral("1"));
    env.insert(QStringLiteral("KESTRA_NO_BOX"), QStringLiteral("1"));

    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    if (!p.waitForStarted(10000)) return r;
    while (!out.contains("first-paint-ms") && p.state() == QProcess::Running) {
        if (p.waitForReadyRead(10000))
            out += p.readAllStandardOutput();
        else
            break;
    }
    if (out.contains("first-paint-ms")) r.wallMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    p.waitForFinished(15000);
    out += p.readAllStandardOutput();
    r.innerMs = Figure(out, "first-paint-ms");
    r.rssKb = Figure(out, "idle-rss-kb");
    return r;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QString program =
        argc > 2 ? QString::fromLocal8Bit(argv[2])
                 : QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/kestra");
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "kestra not found at %s\n", qPrintable(program));
        return 2;
    }
    std::vector<double> wall, inner, rss;
    for (int i = 0; i < runs; ++i) {
        const Run r = OneRun(program);
        if (r.wallMs < 0 || r.innerMs < 0 || r.rssKb <= 0) {
            std::fprintf(stderr, "run %d: no figures from the program\n", i + 1);
            return 1;
        }
        wall.push_back(r.wallMs);
        inner.push_back(r.innerMs);
        rss.push_back(r.rssKb);
    }
    const double startMs = Median(wall);
    const double memKb = Median(rss);
    std::printf("startup to first paint: median %.1f ms of %d runs (%.1f ms inside main); "
                "ratio to %.0f ms limit: %.3f\n",
                startMs, runs, Median(inner), kStartLimitMs, startMs / kStartLimitMs);
    std::printf("idle resident memory: median %.1f MB; ratio to %.0f MB limit: %.3f\n",
                memKb / 1024.0, kMemoryLimitKb / 1024.0, memKb / kMemoryLimitKb);
    const bool ok = startMs <= kStartLimitMs && memKb <= kMemoryLimitKb;
    std::printf("%s\n", ok ? "pass" : "FAIL: above a limit");
    return ok ? 0 : 1;
}
