// The bump test's two figures, against a detector at the real wire speed:
// 1. the processor share of a whole bump test with its real timings (a reading a second,
//    gas on the sensor after 10 s, the wait for it to clear): the process, virtual detector
//    thread included, may use at most 3 % of one core over the test's wall time;
// 2. the time from the reply that first carries the low alarm to the verdict painted in the
//    bump test window (offscreen): at most one sample period (the peak may need one more
//    reading) plus 50 ms, the worst of three runs.
// Each first checks that its work happened (the verdict, the command storing it, the record).

#include "BenchSupport.h"
#include "BumpTest.h"
#include "BumpTestDlg.h"
#include "Label3DBorder.h"
#include "Language.h"
#include "Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <ctime>
#include <optional>
#include <thread>

namespace {

double processCpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Whether a reply line of a gas reading ("[READ] DATA:20 ...") carries the low alarm.
bool lowAlarmReply(const QString& line) {
    const int at = line.indexOf(QStringLiteral("DATA:20 "));
    if (at < 0) return false;
    const QStringList bytes = line.mid(at + 5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (bytes.size() < 8) return false;
    return bytes[6].toInt(nullptr, 16) & 0x04;
}

// Notes when the result label is painted with a verdict.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QLabel* label) : FLabel(label) { label->installEventFilter(this); }
    std::optional<bench::Clock::time_point> painted;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == FLabel && e->type() == QEvent::Paint && !painted && !FLabel->text().isEmpty())
            painted = bench::Clock::now();
        return false;
    }

  private:
    QLabel* FLabel;
};

int processorShare() {
    bench::Bench b(true);
    b.det.bumpGas(250, 10000, 2000, 3000, 2000);
    int exchanges = 0;
    b.link.OnRead = [&](const QDateTime&, const QString& line) {
        exchanges += line.startsWith(QStringLiteral("[SEND]"));
    };
    TBumpTest test(b.link, std::nullopt, 50);
    test.RecordPath = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/b.csv");

    const auto wall0 = bench::Clock::now();
    const double cpu0 = processCpu();
    const bool started = test.Start(BumpClock::now());
    if (started) {
        while (auto next = test.Step(BumpClock::now()))
            std::this_thread::sleep_until(*next);
    }
    const double cpu = processCpu() - cpu0;
    const double wall = bench::seconds(wall0, bench::Clock::now());

    int stored = 0;
    for (const auto& f : b.det.frames())
        stored += !f.empty() && f[0] == 0x46;
    if (!started || test.Verdict() != BumpVerdict::Pass || stored != 1 || !test.HasRecord() ||
        !test.View().cleared || exchanges < 15 || wall < 12.0) {
        std::printf("the bump test did not run as expected (verdict %d, %d stored, %d exchanges, "
                    "%.1f s)\n",
                    int(test.Verdict()), stored, exchanges, wall);
        return 1;
    }
    std::printf("bump test: %.1f s, %d exchanges, processor %.4f s\n", wall, exchanges, cpu);
    return bench::report("bump test: processor time of the process", cpu, 0.03 * wall, "s") ? 0 : 1;
}

int verdictLatency() {
    const BumpTimings timings; // a reading a second
    double worst = 0;
    for (int round = 0; round < 3; ++round) {
        bench::Bench b(true);
        // The gas rises slowly: the alarm shows while the reading is still below the band,
        // so the verdict waits for the next reading (the longest way).
        b.det.bumpGas(250, 1500 + 300 * round, 3000, 4000, 500);
        std::optional<bench::Clock::time_point> alarmed;
        b.link.OnRead = [&](const QDateTime&, const QString& line) {
            if (!alarmed && lowAlarmReply(line)) alarmed = bench::Clock::now();
        };
        TNullDialogs dialogs;
        TBumpTestDlg dlg(b.link, dialogs, nullptr, timings);
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        dlg.Prepare(cfg);
        dlg.show();
        PaintWatch watch(dlg.ResultLabel);
        QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
        QElapsedTimer t;
        t.start();
        while (!watch.painted && t.elapsed() < 30000)
            QTest::qWait(1);
        if (!dlg.Test() || dlg.Test()->Verdict() == BumpVerdict::None || !alarmed ||
            !watch.painted) {
            std::printf("round %d: no verdict painted after the alarm\n", round + 1);
            return 1;
        }
        const double latency = bench::seconds(*alarmed, *watch.painted);
        std::printf("round %d: verdict %s painted %.1f ms after the alarm's reply\n", round + 1,
                    dlg.Test()->Verdict() == BumpVerdict::Pass ? "pass" : "fail", latency * 1000);
        worst = std::max(worst, latency);
        QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
        QTest::qWait(50);
    }
    const double limit = std::chrono::duration<double>(timings.period).count() + 0.050;
    return bench::report("bump test: alarm reply to verdict painted (worst of 3)", worst, limit,
                         "s")
               ? 0
               : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    SetDataFolder(settings.path());
    SensorTypes = BuiltInSensorTypes();
    for (int n = 1; n <= 600; ++n)
        SetLangText(n, QStringLiteral("T%1").arg(n));
    const int share = processorShare();
    const int latency = verdictLatency();
    return share != 0 || latency != 0 ? 1 : 0;
}
