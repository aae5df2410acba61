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
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int blocks = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 32) : 32;
    bool ok = true;
    {
        // A peer of the bench's own answers the first handshake after 50 ms and notes the
        // moment it hands the acknowledge to the line; Connect's return is timed from there.
        int master = -1, slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        ResetUSBPorts();
        const uint8_t port = AddExtraPort(QString::fromLatin1(name));
        Clock::time_point answered;
        std::thread peer([&] {
            uint8_t buf[64];
            if (read(master, buf, sizeof buf) <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const uint8_t ack[2] = {0xEA, 0xB5};
            answered = Clock::now();
            (void)!write(master, ack, 2);
        });
        TComSGD link;
        link.ComOpen(port);
        const uint8_t st = link.Connect(5.0f);
        const auto returned = Clock::now();
        peer.join();
        link.ComClose();
        std::printf("connect: status %d\n", st);
        ok &= report("connect return after the acknowledge arrived",
                     seconds(answered, returned) * 1e3, 3.0, "ms");
        close(master);
        close(slave);
        ResetUSBPorts();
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

        // The same exchanges by bare reads and writes on the same port, each followed by the
        // same 1 ms pause: what the line and this machine allow, without the link.
        b.link.ComClose();
        const int fd = open(b.det.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        auto exchange = [&](uint8_t cmd, uint8_t param, int expect) {
            uint8_t req[3] = {cmd, param, 0};
            req[2] = FrameChecksum(req, 2);
            tcflush(fd, TCIFLUSH);
            (void)!write(fd, req, 3);
            uint8_t buf[256];
            for (int got = 0; got < expect;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0) break;
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) got += int(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const auto ba = Clock::now();
        exchange(0x68, 0, 6);
        for (int blk = 0; blk < blocks; ++blk) {
            exchange(0x63, uint8_t(blk), 2);
            for (int page = 0; page < 256; ++page)
                exchange(0x80, uint8_t(page), 135);
        }
        const double bare = seconds(ba, Clock::now());
        close(fd);
        ok &= report("data-flash read against the same exchanges done bare x 1.05", took,
                     1.05 * bare, "s");
    }
    return ok ? 0 : 1;
}
