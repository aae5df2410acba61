// The handshake and the data-flash read.
//
// - Connect returns within 3 ms of the acknowledge arriving (its own 1 ms pauses included).
// - A failing 5 s handshake, against a peer of the bench's own on a pty that only counts
//   what arrives: the mean slot from one attempt to the next is within 3 % of 1.05 ms, and
//   the share of a core it uses is at most 1.1 x the machine's floor for that pace (a bare
//   write of the two bytes and a sleep to the next 1.05 ms mark, on the same port, measured
//   in the same run).
// - A full data-flash read from a detector paced at 115200 baud takes at most 1.05 x (the
//   wire time of every byte + the 1 ms pause of each transaction), the bytes and
//   transactions being those the protocol prescribes for the flash read, and at most
//   1.05 x the same exchanges done bare on the same port.
//   Pass a block count (1..32) to read less than the whole flash.
// Every figure is printed only after the work it times was checked; the exit status is 1
// when a check or a limit fails.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// A pty of the bench's own whose master end plays the detector.
struct Line {
    int master = -1, slave = -1;
    QString path;
    Line() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        path = QString::fromLatin1(name);
    }
    ~Line() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

bool fail(const char* what) {
    std::printf("FAIL: %s\n", what);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int blocks = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 32) : 32;
    bool ok = true;
    {
        // The peer answers the first handshake after 50 ms and notes the moment it hands the
        // acknowledge to the line; Connect's return is timed from there.
        Line line;
        if (line.master < 0) return 1;
        ResetUSBPorts();
        const uint8_t port = AddExtraPort(line.path);
        Clock::time_point answered;
        std::thread peer([&] {
            uint8_t buf[64];
            if (read(line.master, buf, sizeof buf) <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const uint8_t ack[2] = {0xEA, 0xB5};
            answered = Clock::now();
            (void)!write(line.master, ack, 2);
        });
        TComSGD link;
        link.ComOpen(port);
        const uint8_t st = link.Connect(5.0f);
        const auto returned = Clock::now();
        peer.join();
        link.ComClose();
        ResetUSBPorts();
        std::printf("connect: status %d\n", st);
        if (st != 0)
            ok = fail("the answered handshake did not connect");
        else
            ok &= report("connect return after the acknowledge arrived",
                         seconds(answered, returned) * 1e3, 3.0, "ms");
    }
    {
        // A silent peer that counts the bytes that reach it.
        Line line;
        if (line.master < 0) return 1;
        ResetUSBPorts();
        const uint8_t port = AddExtraPort(line.path);
        std::atomic<bool> stop{false};
        std::atomic<long> received{0};
        std::thread peer([&] {
            uint8_t buf[4096];
            while (!stop) {
                pollfd p{line.master, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) {
                    const ssize_t n = read(line.master, buf, sizeof buf);
                    if (n > 0) received += n;
                }
            }
        });
        TComSGD link;
        QString checkLine;
        link.OnRead = [&](const QDateTime&, const QString& line) { checkLine = line; };
        link.ComOpen(port);
        const long before = received;
        const double c0 = threadCpu();
        const auto a = Clock::now();
        const uint8_t st = link.Connect(5.0f);
        const double wall = seconds(a, Clock::now());
        const double cpu = threadCpu() - c0;
        // The last bytes reach the peer.
        for (int i = 0; i < 100 && received.load() < before + 2 * long(wall / 0.00105); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long attempts = (received - before) / 2;

        // The machine's floor for the same pace, on the same open port (so with the same
        // timer settings): a bare write of the two bytes and a sleep to the next mark of a
        // 1.05 ms grid, as long as the handshake ran, so that both see the same machine.
        const int kFloorSlots = 4762;
        const int fd = link.RSCom.Handle();
        const uint8_t hs[2] = {0xE2, 0x95};
        const double f0 = threadCpu();
        const auto fa = Clock::now();
        timespec mark{};
        clock_gettime(CLOCK_MONOTONIC, &mark);
        for (int i = 0; i < kFloorSlots; ++i) {
            (void)!write(fd, hs, 2);
            mark.tv_nsec += 1050000;
            if (mark.tv_nsec >= 1000000000) {
                mark.tv_nsec -= 1000000000;
                ++mark.tv_sec;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &mark, nullptr) == EINTR) {}
        }
        const double floorWall = seconds(fa, Clock::now());
        const double floorShare = (threadCpu() - f0) / floorWall * 100;
        link.ComClose();
        stop = true;
        peer.join();
        ResetUSBPorts();

        std::printf("failing handshake: status %d after %.3f s, %ld attempts reached the peer "
                    "(the link's own count: %s)\n",
                    st, wall, attempts, qPrintable(checkLine));
        if (st != 160 || wall < 4.95 || wall > 5.5 || attempts <= 0) {
            ok = fail("the silent handshake did not end with 160 after about 5 s");
        } else {
            const double slotMs = wall / double(attempts) * 1e3;
            const double ratio = slotMs / 1.05;
            const bool within = ratio >= 0.97 && ratio <= 1.03;
            std::printf("%-58s %10.4f ms / 1.05 ms = %.3f (allowed 0.970 .. 1.030) %s\n",
                        "mean handshake slot", slotMs, ratio, within ? "pass" : "FAIL");
            ok &= within;
            std::printf("the machine's floor for that pace (bare write + sleep): %.2f %% of a "
                        "core, mean slot %.4f ms\n",
                        floorShare, floorWall / kFloorSlots * 1e3);
            ok &= report("share of a core during a failing 5 s handshake", cpu / wall * 100,
                         1.1 * floorShare, "%");
        }
    }
    {
        Bench b(true);
        const size_t pages = size_t(blocks) * 256;
        std::vector<uint8_t> flash(pages * 132);
        for (size_t i = 0; i < flash.size(); ++i)
            flash[i] = uint8_t(i % 251); // no end record
        b.det.setDataFlash(flash, uint32_t(flash.size()));
        b.link.ComOpen(b.port);
        b.link.OnRead = nullptr;
        const auto a = Clock::now();
        const uint8_t st = b.link.ReadDFData();
        const double took = seconds(a, Clock::now());
        b.link.ComClose();
        // What the read must exchange: the size query 68 00 xx -> 6 bytes, then per block
        // the select 63 b xx -> 2 and 256 page reads 80 p xx -> 135.
        const int transactions = 1 + blocks * (1 + 256);
        const size_t bytes = size_t(3 + 6) + size_t(blocks) * ((3 + 2) + 256 * (3 + 135));
        const size_t records = pages / 2 * 24;
        std::printf("data flash: status %d, %d blocks, %zu records (%zu expected), "
                    "%d transactions, %zu bytes\n",
                    st, blocks, DataLogList.size(), records, transactions, bytes);
        if (st != 0 || DataLogList.size() != records) {
            ok = fail("the data-flash read did not finish with every record");
        } else {
            const double limit = 1.05 * (double(bytes) * kByteSeconds + transactions * 0.001);
            ok &= report("data-flash read against 1.05 x (wire time + pauses)", took, limit, "s");

            // The same exchanges by bare reads and writes on the same port, each followed by
            // the same 1 ms pause: what the line and this machine allow, without the link.
            const int fd = open(b.det.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
            int complete = 0;
            auto exchange = [&](uint8_t cmd, uint8_t param, int expect) {
                uint8_t req[3] = {cmd, param, 0};
                req[2] = FrameChecksum(req, 2);
                tcflush(fd, TCIFLUSH);
                (void)!write(fd, req, 3);
                uint8_t buf[256];
                int got = 0;
                while (got < expect) {
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 200) <= 0) break;
                    const ssize_t n = read(fd, buf, sizeof buf);
                    if (n > 0) got += int(n);
                }
                complete += got >= expect;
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
            if (complete != transactions)
                ok = fail("the bare exchanges did not all get their answer");
            else
                ok &= report("data-flash read against the same exchanges done bare x 1.05", took,
                             1.05 * bare, "s");
        }
    }
    return ok ? 0 : 1;
}
