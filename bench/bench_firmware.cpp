// A whole firmware transfer (open, handshake, start, 256 blocks with the 0.03 s pause after
// each, execute, session end, close) against a detector paced at 115200 baud. The detector
// runs as its own process (sgdsim --paced), so the processor time measured here is the
// tool's alone. Limits, computed in the same run:
//   time  <= 1.02 x (the 256 pauses of 0.03 s as this machine sleeps them + the wire time of
//            every frame and reply + the 1 ms pause after every transaction + the
//            handshake's 1.05 ms slot, the 1 ms pauses around its end and the 5 ms after
//            connecting); the pauses are the floor measured in the same run: the same 256
//            sleeps of 0.03 s done bare, as the host does them, so a machine that wakes a
//            sleeper late is not counted against the transfer;
//   processor time of this process <= 5 % of the transfer's time (one core's share).
#include "BenchSupport.h"
#include "FirmwareUpgrade.h"
#include "StUtils.h"

#include <QCoreApplication>
#include <QProcess>

using namespace bench;

namespace {

// The transfer's front end as sgdtool has it: plain sleeps, no window.
class BenchHost : public IUpgradeHost {
  public:
    int progressCalls = 0;
    double slept = 0; // the pauses as they lasted
    void Busy(const QString&, const QString&) override {}
    void Result(uint8_t, const QString&) override {}
    bool ConfirmOlder(uint8_t, uint8_t) override { return true; }
    void Pause(double s) override {
        const auto start = Clock::now();
        SleepUntil(start +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)));
        slept += seconds(start, Clock::now());
    }
    void Progress(int) override { ++progressCalls; }
    bool CancelRequested() override { return false; }
    void Incomplete(uint8_t) override {}
    void Upgraded(const RSGDIdenty&) override {}
};

// A sound image: type 1, version 2.4, its CRC in bytes 12 and 13.
QByteArray image() {
    QByteArray img(kImageSize, '\0');
    for (int i = 0; i < kImageSize; ++i)
        img[i] = static_cast<char>((i * 13) ^ (i >> 8));
    img[2] = 1;
    img[3] = 24;
    const uint16_t crc = ImageBodyCrc(img);
    img[12] = static_cast<char>(crc >> 8);
    img[13] = static_cast<char>(crc);
    return img;
}

double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../sgdsim"),
              {QStringLiteral("--paced")});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::printf("sgdsim did not start\n");
        return 1;
    }
    const QString slave = QString::fromUtf8(sim.readLine()).trimmed();
    QTemporaryDir sysfs;
    QDir(sysfs.path()).mkpath(QStringLiteral("class/tty"));
    SetSysfsRoot(sysfs.path());
    AddExtraPort(slave);

    TComSGD link;
    DeviceSession session(link);
    int transactions = 0;
    size_t bytes = 4; // the answered handshake: E2 95 out, EA B5 back
    link.OnRead = [&](const QDateTime&, const QString& line) {
        if (line.startsWith(QStringLiteral("[SEND] "))) ++transactions;
        if (line.startsWith(QStringLiteral("[SEND] ")) ||
            line.startsWith(QStringLiteral("[READ] ")))
            bytes += size_t(line.count(QLatin1Char(' ')) - 1);
    };
    BenchHost host;
    FirmwareUpgrade upgrade(session, image());

    const double cpu0 = processCpu();
    const auto a = Clock::now();
    const uint8_t status = upgrade.Transfer(host);
    const double took = seconds(a, Clock::now());
    const double cpu = processCpu() - cpu0;
    sim.terminate();
    sim.waitForFinished(5000);

    // The work happened: every block went, and the detector ran the image after its checks.
    if (status != 0 || host.progressCalls != kImageBlocks + 1 || transactions < 2 * 256 + 3) {
        std::printf("transfer failed: status %d, %d progress steps, %d transactions\n", status,
                    host.progressCalls, transactions);
        return 1;
    }
    // The machine's floor for the pauses: the same 256 sleeps, bare, in the same run.
    BenchHost bare;
    for (int i = 0; i < kImageBlocks; ++i)
        bare.Pause(kBlockPause);
    const double pauses = bare.slept + transactions * 0.001 + 0.00105 + 0.002 + 0.005;
    const double limit = 1.02 * (double(bytes) * kByteSeconds + pauses);
    // For the record: the same limit with the pauses as written, which a machine that wakes
    // sleepers late cannot meet.
    const double nominal = 1.02 * (double(bytes) * kByteSeconds + kImageBlocks * kBlockPause +
                                   transactions * 0.001 + 0.00105 + 0.002 + 0.005);
    std::printf("(against 1.02 x (nominal pauses + wire time): %.3f s / %.3f s = %.3f)\n", took,
                nominal, took / nominal);
    std::printf("Firmware transfer: %d transactions, %zu bytes on the wire (%.3f s), "
                "processor %.3f s\n",
                transactions, bytes, double(bytes) * kByteSeconds, cpu);
    // How late this machine wakes a sleeper now: a loaded machine shows it here first.
    std::printf("The 256 pauses of %.3f s lasted %.3f s in the transfer, %.3f s slept bare\n",
                kImageBlocks * kBlockPause, host.slept, bare.slept);
    const bool fast =
        report("Firmware transfer against 1.02 x (bare pauses + wire time)", took, limit, "s");
    const bool idle =
        report("Processor time of the tool against 5 % of the transfer", cpu, 0.05 * took, "s");
    return fast && idle ? 0 : 1;
}
