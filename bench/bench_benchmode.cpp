// Bench mode against a detector paced at 115200 baud that runs as its own process
// (sgdsim --paced; detectors taken away and placed through its standard input), so the
// processor time measured here is the tool's alone. Limits, computed in the same run:
//   profile step: the time from the detector's answer to the handshake to its result (done,
//     written and verified) <= 1.10 x (the wire time of every frame and reply sent after the
//     answer + the 1 ms pause after every transaction + the 1 ms pauses around the
//     handshake's end and the 5 ms after connecting), the median over ten detectors;
//   waiting: processor time of this process <= 2 % of the wall time (one core's share), both
//     while the cradle is empty and while a detector that was done stays on it.
#include "BenchMode.h"
#include "BenchSupport.h"
#include "StUtils.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

using namespace bench;

namespace {

double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The bytes of a traffic line: its two-digit hexadecimal tokens (the first one of a reply
// joined to its label, "DATA:A0").
int lineBytes(const QString& line) {
    static const QRegularExpression hexByte(QStringLiteral("(^|:)[0-9A-F]{2}$"));
    int n = 0;
    for (const QString& t : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        n += hexByte.match(t).hasMatch();
    return n;
}

struct Measure {
    bool armed = false; // the next answer starts a measurement
    Clock::time_point answer{};
    int bytes = 0;
    int transactions = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QProcess sim;
    sim.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../sgdsim"),
        {QStringLiteral("--paced"), QStringLiteral("--serial"), QStringLiteral("KS00000001")});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::printf("sgdsim did not start\n");
        return 1;
    }
    const QString slave = QString::fromUtf8(sim.readLine()).trimmed();
    auto command = [&](const char* line) {
        sim.write(line);
        sim.waitForBytesWritten(1000);
    };
    command("away\n");
    QTemporaryDir sysfs;
    QDir(sysfs.path()).mkpath(QStringLiteral("class/tty"));
    SetSysfsRoot(sysfs.path());
    AddExtraPort(slave);

    TComSGD link;
    Measure m;
    int attempts = 0;
    link.OnRead = [&](const QDateTime&, const QString& line) {
        if (line.startsWith(QStringLiteral("[CHECK TIME]"))) ++attempts;
        if (m.armed && line.startsWith(QStringLiteral("EA B5"))) {
            m.armed = false;
            m.answer = Clock::now();
            m.bytes = 0;
            m.transactions = 0;
            return;
        }
        if (line.startsWith(QStringLiteral("[SEND] "))) ++m.transactions;
        if (line.startsWith(QStringLiteral("[SEND] ")) ||
            line.startsWith(QStringLiteral("[READ] ")))
            m.bytes += lineBytes(line);
    };

    BenchOptions options;
    options.applyProfile = true;
    options.profile.highAlarm = 25.0;
    options.profile.lowAlarm = 12.5;
    options.profile.calDays = 90;
    options.profile.bumpDays = 15;
    options.profile.testHours = 24;
    options.profile.userId = QStringLiteral("BENCH1");
    options.profile.display = 1;
    options.profile.hideBumpLed = true;
    options.profile.manualSelfTest = false;
    BenchRun run(link, options);
    std::vector<double> ratios;
    std::vector<BenchResult> results;
    double took = 0, floor = 0;
    run.result = [&](const BenchResult& r) {
        const auto now = Clock::now();
        results.push_back(r);
        took = seconds(m.answer, now);
        floor = double(m.bytes) * kByteSeconds + m.transactions * 0.001 + 0.002 + 0.005;
        ratios.push_back(took / floor);
    };
    if (!run.Begin().isEmpty()) return 1;

    // Runs the machine as sgdtool does (sleeping until it is due) for `wall` seconds or until
    // `until` holds.
    auto drive = [&](double wall, const std::function<bool()>& until) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(wall));
        while (!until() && Clock::now() < end) {
            const auto next = run.Step();
            if (!next) return;
            SleepUntil(std::min(*next, end));
        }
    };

    // 1. Waiting with an empty cradle.
    drive(0.5, [] { return false; }); // settle
    int attempts0 = attempts;
    double cpu0 = processCpu();
    auto t0 = Clock::now();
    drive(10.0, [] { return false; });
    const double emptyWall = seconds(t0, Clock::now());
    const double emptyCpu = processCpu() - cpu0;
    const int emptyAttempts = attempts - attempts0;

    // 2. Ten detectors, each placed, set up, and taken away.
    bool sound = true;
    for (int i = 0; i < 10 && sound; ++i) {
        m.armed = true;
        command(i == 0 ? "place KS00000001\n" : "place\n");
        const size_t before = results.size();
        drive(20.0, [&] { return results.size() > before; });
        sound = results.size() == before + 1 && results.back().done && results.back().afterValid &&
                results.back().mismatches.empty() && m.transactions >= 15;
        if (!sound) break;
        std::printf("detector %s: %.4f s, %d transactions, %d bytes: %.4f s on the wire and "
                    "in pauses, ratio %.3f\n",
                    results.back().serial.toUtf8().constData(), took, m.transactions, m.bytes,
                    floor, ratios.back());
        if (i == 9) break; // the last one stays on the cradle
        command("away\n");
        drive(20.0, [&] { return run.CurrentState() == BenchRun::State::Waiting; });
    }

    // 3. Waiting while the last detector stays on the cradle.
    drive(0.5, [] { return false; });
    attempts0 = attempts;
    const size_t doneBefore = results.size();
    cpu0 = processCpu();
    t0 = Clock::now();
    drive(10.0, [] { return false; });
    const double stayWall = seconds(t0, Clock::now());
    const double stayCpu = processCpu() - cpu0;
    const int stayAttempts = attempts - attempts0;
    const bool stayedOnce =
        results.size() == doneBefore && run.CurrentState() == BenchRun::State::Removal;

    run.RequestStop();
    run.Step();
    sim.terminate();
    sim.waitForFinished(5000);

    // The work happened: every detector written and verified, attempts made while waiting,
    // and the detector that stayed not done again.
    if (!sound || ratios.size() != 10 || emptyAttempts < 5 || stayAttempts < 5 || !stayedOnce) {
        std::printf("the work did not happen: %zu detectors done, %d attempts while empty, %d "
                    "while one stayed, stayed once %d\n",
                    ratios.size(), emptyAttempts, stayAttempts, int(stayedOnce));
        return 1;
    }
    std::printf("Waiting: %d attempts in %.1f s with an empty cradle, %d checks in %.1f s with a "
                "detector staying\n",
                emptyAttempts, emptyWall, stayAttempts, stayWall);
    const bool fast = report("Profile step, answer to result, median ratio against 1.10",
                             median(ratios), 1.10, "x");
    const bool idle = report("Processor time while the cradle is empty against 2 %", emptyCpu,
                             0.02 * emptyWall, "s");
    const bool idleStay =
        report("Processor time while a detector stays against 2 %", stayCpu, 0.02 * stayWall, "s");
    return fast && idle && idleStay ? 0 : 1;
}
