// The gas reading run against a detector paced at 115200 baud, at the detector's own
// timings (one sample a second, a link step every 800 ms):
//  1. the gas reading window, offscreen: the share of a core its thread uses during the run
//     (limit 3 %), and the median sample period against 1 s + the duration of a sample's
//     three reads measured first in the same program run (limit: 5 ms apart);
//  2. sgdtool gas-log as its own process: the same two figures;
//  3. the window with the timings shortened: resident memory after 10,000 samples against
//     that after 100 (limit: 2 MB more).
// Usage: bench_gaslog [SECONDS]   (the length of runs 1 and 2, default 60)

#include "BenchSupport.h"
#include "Dialogs.h"
#include "GasLogs.h"
#include "Language.h"
#include "Settings.h"
#include "StUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <cmath>
#include <unistd.h>

using namespace bench;

namespace {

// Answers the window's boxes: the log file asked for, and every message printed.
class BenchDialogs : public TNullDialogs {
  public:
    QString file;
    void Message(const QString& caption, const QString& text, Icon) override {
        std::printf("box: %s: %s\n", qPrintable(caption), qPrintable(text));
    }
    std::optional<QString> SaveFile(const QString&, const QString&, const QString&, const QString&,
                                    const QString&) override {
        if (file.isEmpty()) return std::nullopt;
        return file;
    }
};

double residentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs the event loop until `done` holds or the time is up.
bool waitFor(const std::function<bool()>& done, double maxSeconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(maxSeconds));
    while (!done()) {
        if (Clock::now() > end) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The moments the gas read of each sample ended, as the link reports them.
struct ReadTimes {
    std::vector<Clock::time_point> gas;
    void hook(TComSGD& link) {
        link.OnRead = [this](const QDateTime&, const QString& line) {
            if (line.startsWith(QStringLiteral("[SEND] 20 00"))) gas.push_back(Clock::now());
        };
    }
    double period() const {
        std::vector<double> periods;
        for (size_t i = 1; i < gas.size(); ++i)
            periods.push_back(seconds(gas[i - 1], gas[i]));
        return median(periods);
    }
};

// The duration of a sample's three reads on the paced detector, each after a quiet line as
// in a run (the link steps leave it quiet for 200 ms before a sample): median of 20.
double readsDuration() {
    Bench b(true);
    std::vector<double> reads;
    if (b.link.OpenUSB(LastComPort, 5.0f) != 0) return 0;
    RSensorLog r{};
    for (int i = 0; i < 20; ++i) {
        SleepUntil(Clock::now() + std::chrono::milliseconds(200));
        const auto a = Clock::now();
        b.link.RequireSensor(r, 0);
        b.link.RequireSensor(r, 2);
        b.link.RequireSensor(r, 1);
        reads.push_back(seconds(a, Clock::now()));
    }
    b.link.CloseUSB(0);
    return median(reads);
}

bool periodReport(const char* what, double period, double reads) {
    std::printf("%s: median sample period %.4f s\n", what, period);
    return report("  sample period off 1 s + reads (limit 5 ms)",
                  std::fabs(period - (1.0 + reads)) * 1e3, 5.0, "ms");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double runSeconds = argc > 1 ? std::max(5.0, std::atof(argv[1])) : 60.0;
    SetUserLocale(QLocale::c());
    QTemporaryDir home;
    SetDataFolder(home.path() + QStringLiteral("/config"));
    SetStartFolder(QStringLiteral(SGD_SOURCE_DIR));
    LoadSettingsCore();
    ApplyLanguageTexts();
    bool ok = true;
    const double reads = readsDuration();
    std::printf("a sample's three reads on the paced detector: %.4f s\n", reads);
    if (reads <= 0) {
        std::printf("the paced detector did not answer\n");
        return 1;
    }

    // ---- 1. the window at the detector's timings
    {
        Bench b(true);
        BenchDialogs dialogs;
        dialogs.file = home.path() + QStringLiteral("/window.csv");
        TGasLogDlg dlg(b.link, dialogs);
        dlg.Prepare(3);
        dlg.show();
        ReadTimes times;
        times.hook(b.link);
        const double cpu0 = threadCpu();
        const auto t0 = Clock::now();
        dlg.StartBtnClick();
        waitFor([] { return false; }, runSeconds);
        dlg.StopBtnClick();
        waitFor([&] { return !dlg.Running(); }, 10);
        const double wall = seconds(t0, Clock::now());
        const double cpu = threadCpu() - cpu0;
        const int samples = dlg.Run() ? dlg.Run()->Samples() : 0;
        std::printf("window: %d samples, %d rows written in %.1f s\n", samples,
                    dlg.Log().RowsWritten(), wall);
        if (samples < runSeconds * 0.8 || dlg.Log().RowsWritten() != samples) {
            std::printf("window: the run did not sample as it should\n");
            ok = false;
        }
        ok &= report("window: share of a core during the run (limit 3 %)", 100 * cpu / wall, 3.0,
                     "%");
        ok &= periodReport("window", times.period(), reads);
    }

    // ---- 2. sgdtool gas-log as its own process
#ifdef SGDTOOL_PATH
    {
        Bench b(true);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/xdg"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        const auto t0 = Clock::now();
        p.start(QStringLiteral(SGDTOOL_PATH),
                {QStringLiteral("--port"), QString::fromStdString(b.det.slavePath()),
                 QStringLiteral("gas-log"), QStringLiteral("--seconds"),
                 QString::number(runSeconds), QStringLiteral("--csv"),
                 home.path() + QStringLiteral("/tool.csv")});
        p.waitForFinished(int(runSeconds * 1000) + 30000);
        const double wall = seconds(t0, Clock::now());
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        const double cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) -
                           secs(before.ru_stime);
        std::vector<double> t;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
            if (line.startsWith("t=")) t.push_back(line.mid(2, line.indexOf(' ') - 2).toDouble());
        std::printf("sgdtool: exit %d, %zu samples in %.1f s\n", p.exitCode(), t.size(), wall);
        if (p.exitCode() != 0 || t.size() < runSeconds * 0.8) {
            std::printf("sgdtool: the run did not sample as it should: %s\n",
                        p.readAllStandardError().constData());
            ok = false;
        }
        ok &= report("sgdtool: share of a core during the run (limit 3 %)", 100 * cpu / wall, 3.0,
                     "%");
        std::vector<double> periods;
        for (size_t i = 1; i < t.size(); ++i)
            periods.push_back(t[i] - t[i - 1]);
        ok &= periodReport("sgdtool", median(periods), reads);
    }
#endif

    // ---- 3. memory over 10,000 samples, timings shortened
    {
        Bench b(false);
        BenchDialogs dialogs;
        dialogs.file = home.path() + QStringLiteral("/memory.csv");
        TGasLogDlg dlg(b.link, dialogs);
        dlg.Timings.interval = std::chrono::milliseconds(0);
        dlg.Timings.linkStep = std::chrono::milliseconds(50);
        dlg.Timings.displayTime = 2.0;
        dlg.Prepare(3);
        dlg.show();
        std::vector<sim::ReadingStep> steps;
        for (int i = 0; i < 200; ++i)
            steps.push_back({i * 10, {int16_t(100 + (i * 37) % 90), uint16_t(800 + i), 0x01, 0}});
        b.det.setReadingScript(0, steps);
        dlg.SensorCheck2->setChecked(false);
        dlg.SensorCheck3->setChecked(false);
        dlg.StartBtnClick();
        auto samples = [&] { return dlg.Run() ? dlg.Run()->Samples() : 0; };
        waitFor([&] { return samples() >= 100; }, 60);
        const double at100 = residentMb();
        waitFor([&] { return samples() >= 10000; }, 600);
        const double at10000 = residentMb();
        const int done = samples();
        dlg.StopBtnClick();
        waitFor([&] { return !dlg.Running(); }, 10);
        std::printf("memory: %.2f MB after 100 samples, %.2f MB after %d\n", at100, at10000, done);
        if (done < 10000) {
            std::printf("memory: the run did not reach 10,000 samples\n");
            ok = false;
        }
        ok &= report("memory: growth from 100 to 10,000 samples (limit 2 MB)", at10000 - at100, 2.0,
                     "MB");
    }
    return ok ? 0 : 1;
}
