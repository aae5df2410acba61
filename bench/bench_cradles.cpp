// Bench mode over several cradles, against `sgdsim --paced --cradles 4` in its own process
// (detectors taken away and placed through its standard input), so the processor time
// measured here is the tool's alone. Limits, computed in the same run:
//   throughput: the wall time per detector with four cradles working at once <= the wall
//     time per detector of one cradle alone / 3.6 (four cradles do at least 3.6 times the
//     detectors per minute of one), each over DETECTORS detectors a cradle (default 5) with
//     the bench's own pauses, every detector placed as soon as its cradle waits for one;
//   waiting: processor time of this process <= 3 % of the wall time (one core's share), in
//     all, while four cradles that have been empty for a while are watched;
//   window: the memory the bench window takes (resident set, measured in a fresh process of
//     its own: before the window, and once it runs and has painted) with four cradle panels
//     <= 1.2 x with one cradle, the median of three processes each.
#include "BenchCradles.h"
#include "BenchModeDlg.h"
#include "BenchSupport.h"
#include "FakeDialogs.h"
#include "StUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace bench;
using namespace std::chrono_literals;

namespace {

constexpr int kCradles = 4;

double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE));
}

BenchOptions benchOptions() {
    BenchOptions o;
    o.applyProfile = true;
    o.profile.highAlarm = 25.0;
    o.profile.lowAlarm = 12.5;
    o.profile.userId = QStringLiteral("BENCH1");
    return o;
}

// The window's part, in a process of its own: prints the bytes the window took.
int windowProcess(const QStringList& ports) {
    TFakeDialogs dialogs;
    for (int n = 1; n <= 600; ++n)
        SetLangText(n, QStringLiteral("Text %1").arg(n));
    std::vector<CradlePort> cradles;
    for (const QString& p : ports)
        cradles.push_back({p, p, QString()});
    // Qt's own first paint (fonts, style) is not the window's.
    {
        QWidget warm;
        warm.show();
        QTest::qWait(50);
        (void)warm.grab();
    }
    const double before = residentBytes();
    TComSGD link;
    auto dlg = std::make_unique<TBenchModeDlg>(link, dialogs);
    dlg->SetCradles(cradles);
    dlg->ApplyProfileCheck->setChecked(false);
    dlg->show();
    QTest::mouseClick(dlg->StartBtn, Qt::LeftButton);
    QElapsedTimer t;
    t.start();
    // Running and painted, every cradle waited on at least once.
    while (t.elapsed() < 3000)
        QTest::qWait(20);
    (void)dlg->grab();
    const bool running = dlg->Running();
    const double after = residentBytes();
    QTest::mouseClick(dlg->StopBtn, Qt::LeftButton);
    while (dlg->Running() && t.elapsed() < 20000)
        QTest::qWait(20);
    if (!running) return 1;
    std::printf("%.0f\n", after - before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--window") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        QStringList ports;
        for (int i = 2; i < argc; ++i)
            ports << QString::fromLocal8Bit(argv[i]);
        return windowProcess(ports);
    }
    QCoreApplication app(argc, argv);
    const int perCradle = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5;

    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../sgdsim"),
              {QStringLiteral("--paced"), QStringLiteral("--cradles"), QString::number(kCradles),
               QStringLiteral("--serial"), QStringLiteral("KS00000001")});
    if (!sim.waitForStarted(5000)) {
        std::printf("sgdsim did not start\n");
        return 1;
    }
    QStringList ptys;
    QElapsedTimer started;
    started.start();
    while (ptys.size() < kCradles && started.elapsed() < 10000) {
        if (!sim.canReadLine()) sim.waitForReadyRead(1000);
        while (sim.canReadLine())
            ptys << QString::fromUtf8(sim.readLine()).trimmed();
    }
    if (ptys.size() != kCradles) {
        std::printf("sgdsim did not print its %d cradles\n", kCradles);
        return 1;
    }
    std::mutex commandLock;
    auto command = [&](const QString& line) {
        const std::lock_guard<std::mutex> guard(commandLock);
        sim.write((line + QLatin1Char('\n')).toUtf8());
        sim.waitForBytesWritten(1000);
    };
    command(QStringLiteral("away"));
    QTemporaryDir sysfs;
    QDir(sysfs.path()).mkpath(QStringLiteral("class/tty"));
    SetSysfsRoot(sysfs.path()); // no real bridge takes part
    std::vector<CradlePort> all;
    for (const QString& p : ptys)
        all.push_back({p, p, QString()});

    // Runs `cradles` until each has done `perCradle` detectors: a detector is taken away as
    // soon as its result is in, and the next placed as soon as the cradle waits again. The
    // wall time from the first placing to the last result, and whether all were done.
    struct Outcome {
        double wall = 0;
        int done = 0, failed = 0;
    };
    auto throughput = [&](std::vector<CradlePort> cradles) {
        BenchCradles run(cradles, benchOptions());
        std::vector<int> placed(cradles.size(), 0), finished(cradles.size(), 0);
        std::vector<bool> away(cradles.size(), true);
        std::mutex lock;
        run.result = [&](int c, const BenchResult&) {
            const std::lock_guard<std::mutex> guard(lock);
            ++finished[size_t(c)];
        };
        Outcome out;
        if (!run.Begin().isEmpty()) return out;
        const auto t0 = Clock::now();
        for (;;) {
            bool allDone = true;
            for (size_t c = 0; c < cradles.size(); ++c) {
                const int k = ptys.indexOf(cradles[c].device) + 1;
                int fin;
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    fin = finished[c];
                }
                allDone = allDone && fin >= perCradle;
                const BenchCradleView v = run.View(int(c));
                if (!away[c] && fin == placed[c]) {
                    command(QStringLiteral("away %1").arg(k));
                    away[c] = true;
                } else if (away[c] && placed[c] < perCradle && fin == placed[c] &&
                           v.state == BenchRun::State::Waiting) {
                    command(QStringLiteral("place %1").arg(k));
                    away[c] = false;
                    ++placed[c];
                }
            }
            if (allDone || seconds(t0, Clock::now()) > 300) break;
            std::this_thread::sleep_for(2ms);
        }
        out.wall = seconds(t0, Clock::now());
        out.done = run.DoneCount();
        out.failed = run.FailedCount();
        run.RequestStop();
        run.Wait();
        command(QStringLiteral("away"));
        return out;
    };

    const Outcome one = throughput({all[0]});
    const Outcome four = throughput(all);
    std::printf("One cradle: %d detectors in %.2f s; four cradles: %d detectors in %.2f s\n",
                one.done, one.wall, four.done, four.wall);

    // Four empty cradles watched.
    double emptyCpu = 0, emptyWall = 0;
    {
        BenchCradles run(all, benchOptions());
        if (!run.Begin().isEmpty()) return 1;
        std::this_thread::sleep_for(6s); // settle: every cradle empty for a while
        const double cpu0 = processCpu();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(10s);
        emptyWall = seconds(t0, Clock::now());
        emptyCpu = processCpu() - cpu0;
        bool allWaiting = true;
        for (int c = 0; c < kCradles; ++c)
            allWaiting = allWaiting && run.View(c).state == BenchRun::State::Waiting &&
                         run.View(c).waitStatus == stNoHandshake;
        run.RequestStop();
        run.Wait();
        if (!allWaiting) {
            std::printf("the empty cradles were not all waited on\n");
            return 1;
        }
    }

    // The window, in fresh processes: one cradle and four, three times each, in turn.
    std::vector<double> withOne, withFour;
    for (int round = 0; round < 3; ++round) {
        for (int n : {1, kCradles}) {
            QProcess w;
            QStringList args{QStringLiteral("--window")};
            args += ptys.mid(0, n);
            w.start(QCoreApplication::applicationFilePath(), args);
            if (!w.waitForFinished(60000) || w.exitCode() != 0) {
                std::printf("the window's process failed: %s\n",
                            w.readAllStandardError().constData());
                return 1;
            }
            const double bytes = QString::fromUtf8(w.readAllStandardOutput()).trimmed().toDouble();
            (n == 1 ? withOne : withFour).push_back(bytes);
        }
    }
    sim.terminate();
    sim.waitForFinished(5000);

    const int wanted = perCradle * kCradles;
    if (one.done != perCradle || one.failed != 0 || four.done != wanted || four.failed != 0 ||
        withOne.size() != 3 || median(withOne) <= 0) {
        std::printf("the work did not happen: one cradle %d done %d failed, four cradles %d done "
                    "%d failed (of %d), window %.0f bytes\n",
                    one.done, one.failed, four.done, four.failed, wanted, median(withOne));
        return 1;
    }
    std::printf("Detectors per minute: one cradle %.1f, four cradles %.1f (x%.2f)\n",
                60.0 * one.done / one.wall, 60.0 * four.done / four.wall,
                (four.done / four.wall) / (one.done / one.wall));
    std::printf("Window: %.0f KiB with one cradle, %.0f KiB with four (medians)\n",
                median(withOne) / 1024, median(withFour) / 1024);
    const bool fast = report("Time per detector, four cradles, against one cradle's / 3.6",
                             four.wall / four.done, one.wall / one.done / 3.6, "s");
    const bool idle = report("Processor time while four cradles are empty against 3 %", emptyCpu,
                             0.03 * emptyWall, "s");
    const bool small = report("Window memory with four cradle panels against 1.2 x one",
                              median(withFour) / 1024, 1.2 * median(withOne) / 1024, "KiB");
    return fast && idle && small ? 0 : 1;
}
