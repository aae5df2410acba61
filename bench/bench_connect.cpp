// The handshake and the data-flash read.
//
// - Connect returns within 3 ms of the acknowledge arriving (its own 1 ms pauses included).
// - A failing 5 s handshake uses at most 5% of a core.
// - A full data-flash read from a detector paced at 115200 baud takes at most 1.05 x (the
//   wire time of every byte + the specified 1 ms pause of each transaction).
//   Pass a block count (1..32) to read less than the whole flash.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int blocks = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 32) : 32;
    bool ok = true;
    {
        // The detector answers the first handshake after 50 ms.
        Bench b;
        const int delayMs = 50;
        b.det.setFault(0xE2, {sim::FaultKind::Delay, 1, delayMs, {}});
        b.link.ComOpen(b.port);
        b.det.clearFrames();
        const auto a = Clock::now();
        const uint8_t st = b.link.Connect(5.0f);
        const double total = seconds(a, Clock::now());
        std::printf("connect: status %d in %.2f ms, %zu handshakes sent\n", st, total * 1e3,
                    b.det.frames().size());
        // The acknowledge arrives delayMs after the first handshake plus the 4 bytes' time.
        ok &= report("connect return after the acknowledge arrived", (total - delayMs / 1e3) * 1e3,
                     3.0, "ms");
    }
    {
        Bench b;
        b.det.setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
        b.link.ComOpen(b.port);
        const double c0 = threadCpu();
        const auto a = Clock::now();
        const uint8_t st = b.link.Connect(5.0f);
        const double wall = seconds(a, Clock::now());
        const double cpu = threadCpu() - c0;
        std::printf("failing handshake: status %d after %.2f s\n", st, wall);
        // What the machine itself costs for the same pace: a bare write of the two bytes and
        // a sleep of 1.05 ms, 1000 times, on the same port, without the link.
        const int fd = b.link.RSCom.Handle();
        const uint8_t hs[2] = {0xE2, 0x95};
        const double f0 = threadCpu();
        const auto fa = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            (void)!write(fd, hs, 2);
            const auto target = Clock::now() + std::chrono::microseconds(1050);
            while (Clock::now() < target)
                std::this_thread::sleep_until(target);
        }
        const double floorShare = (threadCpu() - f0) / seconds(fa, Clock::now()) * 100;
        std::printf("the machine's floor for that pace (bare write + sleep): %.2f %% of a core\n",
                    floorShare);
        ok &= report("share of a core during a failing 5 s handshake", cpu / wall * 100, 5.0, "%");
    }
    {
        Bench b(true);
        const size_t pages = size_t(blocks) * 256;
        std::vector<uint8_t> flash(pages * 132);
        for (size_t i = 0; i < flash.size(); ++i)
            flash[i] = uint8_t(i % 251); // no end record
        b.det.setDataFlash(flash, uint32_t(flash.size()));
        b.link.ComOpen(b.port);
        int transactions = 0;
        size_t bytes = 0;
        b.link.OnRead = [&](const QDateTime&, const QString& line) {
            if (line.startsWith(QStringLiteral("[SEND] "))) ++transactions;
            bytes += size_t(line.count(QLatin1Char(' ')) - 1); // one blank a byte after the tag
        };
        const auto a = Clock::now();
        const uint8_t st = b.link.ReadDFData();
        const double took = seconds(a, Clock::now());
        const double limit = 1.05 * (double(bytes) * kByteSeconds + transactions * 0.001);
        std::printf("data flash: status %d, %d blocks, %zu records, %d transactions, %zu bytes\n",
                    st, blocks, DataLogList.size(), transactions, bytes);
        ok &= report("data-flash read against 1.05 x (wire time + pauses)", took, limit, "s");
    }
    return ok ? 0 : 1;
}
