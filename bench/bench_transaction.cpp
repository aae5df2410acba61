// Host overhead of one transaction, and the processor time of a silent one.
//
// The overhead of an identity exchange is its time minus the detector's own round trip
// (measured in the same run with bare reads and writes on the same port) and minus the 1 ms
// pause every transaction ends with. Limit: median 0.3 ms over 1000 exchanges. A silent
// 0.1 s transaction may use at most 10 ms of processor time. Every figure is printed only
// after the work it times was checked (each identity exchange 0, the silent one 162); the
// exit status is 1 when a check or a limit fails.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace bench;

namespace {

// The detector's round trip for an identity request, without the link; negative when an
// answer did not come whole.
double bareRoundTrip(const std::string& path, int rounds) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const uint8_t req[3] = {0xA0, 0x00, 0x62};
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        tcflush(fd, TCIFLUSH);
        const auto a = Clock::now();
        (void)!write(fd, req, 3);
        int got = 0;
        uint8_t buf[64];
        while (got < 20) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) break;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got += int(n);
        }
        if (got < 20) {
            close(fd);
            return -1;
        }
        times.push_back(seconds(a, Clock::now()));
    }
    close(fd);
    return median(times);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = 1000;
    bool ok = true;
    {
        Bench b;
        const double bare = bareRoundTrip(b.det.slavePath(), rounds);
        if (bare < 0) {
            std::printf("FAIL: the bare identity exchanges did not all get their answer\n");
            return 1;
        }
        b.link.ComOpen(b.port);
        std::vector<double> over;
        RSGDIdenty id{};
        for (int i = 0; i < rounds; ++i) {
            const auto a = Clock::now();
            if (b.link.RequireIdenty(id) != 0) {
                std::printf("identity failed\n");
                return 1;
            }
            over.push_back(seconds(a, Clock::now()) - 0.001 - bare);
        }
        std::printf("detector round trip (median of %d bare exchanges): %.4f ms\n", rounds,
                    bare * 1e3);
        ok &= report("host overhead per identity exchange (median)", median(over) * 1e3, 0.3, "ms");
    }
    {
        Bench b;
        b.det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
        b.link.ComOpen(b.port);
        RSGDIdenty id{};
        const double c0 = threadCpu();
        const auto a = Clock::now();
        const uint8_t st = b.link.RequireIdenty(id);
        const double wall = seconds(a, Clock::now());
        const double cpu = threadCpu() - c0;
        std::printf("silent transaction: status %d after %.1f ms\n", st, wall * 1e3);
        if (st != 162 || wall < 0.1) {
            std::printf("FAIL: the silent transaction did not end with 162 after its 0.1 s\n");
            ok = false;
        } else {
            ok &= report("processor time of a silent 0.1 s transaction", cpu * 1e3, 10.0, "ms");
        }
    }
    return ok ? 0 : 1;
}
