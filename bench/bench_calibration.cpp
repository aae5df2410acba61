// The processor share of a whole calibration sequence with the window's own timings (a
// poll every 1.5 s, the recovery polls every 3 s) against a detector at the real wire speed
// that calibrates for 6 s: the process, virtual detector thread included, may use at most
// 3 % of one core over the sequence's wall time. The sequence is driven as sgdtool drives
// it, sleeping until each next pass.

#include "BenchSupport.h"
#include "Dialogs.h"
#include "SensorCalibration.h"
#include "Settings.h"

#include <QCoreApplication>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

double processCpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class Quiet : public TNullDialogs {
  public:
    int messages = 0;
    void Message(const QString&, const QString&, Icon) override { ++messages; }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir settings;
    SetDataFolder(settings.path());
    bench::Bench b(true);
    b.det.setCalibrationTimeMs(6000);
    b.det.setSpanHoldMs(3000);

    RSGDCFG cfg{};
    RCommBuf buf{};
    const auto gas = b.det.gasBlock();
    std::memcpy(buf.mBuf + 2, gas.data(), 128);
    DecodeGasCFG(buf, cfg.mGas);
    const auto unit = b.det.unitBlock();
    std::memcpy(buf.mBuf + 2, unit.data(), 128);
    DecodeUnitCFG(buf, cfg.mUnit);

    Quiet dialogs;
    int exchanges = 0;
    b.link.OnRead = [&](const QDateTime&, const QString& line) {
        exchanges += line.startsWith(QStringLiteral("[SEND]"));
    };
    TSensorCalibration cal(b.link, dialogs, cfg, SensorTypeIndex(cfg.mGas.mSensorType));
    cal.Load();
    double spin = cal.SpinStart();
    if (!cal.PrepareCalibration(spin)) {
        std::printf("the calibration could not start\n");
        return 1;
    }

    const auto wall0 = bench::Clock::now();
    const double cpu0 = processCpu();
    bool started = cal.Start(CalClock::now());
    if (started) {
        while (auto next = cal.Step(CalClock::now()))
            std::this_thread::sleep_until(*next);
    }
    const double cpu = processCpu() - cpu0;
    const double wall = bench::seconds(wall0, bench::Clock::now());

    // The work happened: a passed calibration that polled and watched the recovery.
    if (!started || cal.View().verdict != CalVerdict::OK || exchanges < 8 || wall < 6.0) {
        std::printf("the sequence did not run as expected (verdict %d, %d exchanges, %.1f s)\n",
                    int(cal.View().verdict), exchanges, wall);
        return 1;
    }
    std::printf("sequence: %.1f s, %d exchanges, processor %.4f s\n", wall, exchanges, cpu);
    const bool ok =
        bench::report("calibration sequence: processor time of the process", cpu, 0.03 * wall, "s");
    return ok ? 0 : 1;
}
