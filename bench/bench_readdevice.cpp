// Read Device end to end (open the port, handshake, identity, both configuration blocks,
// session end, close) against a detector paced at 115200 baud. Limit: 1.10 x (the wire
// time of every byte + the pauses the protocol prescribes: the handshake's 1.05 ms slot,
// the 1 ms pauses around its end, 5 ms after connecting and 1 ms after each transaction).
#include "BenchSupport.h"
#include "DeviceWorkflows.h"

#include <QCoreApplication>

using namespace bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Bench b(true);
    DeviceSession session(b.link);
    int transactions = 0;
    size_t bytes = 0;
    b.link.OnRead = [&](const QDateTime&, const QString& line) {
        if (line.startsWith(QStringLiteral("[SEND] "))) ++transactions;
        if (line.startsWith(QStringLiteral("[SEND] ")) ||
            line.startsWith(QStringLiteral("[READ] ")))
            bytes += size_t(line.count(QLatin1Char(' ')) - 1);
    };
    std::vector<double> took, limits;
    for (int round = 0; round < 20; ++round) {
        transactions = 0;
        bytes = 4; // the answered handshake: E2 95 out, EA B5 back
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        const auto a = Clock::now();
        uint8_t status = b.link.OpenUSB(LastComPort, 5.0f);
        if (status == 0) status = session.ReadConfig(cfg);
        b.link.CloseUSB(status);
        took.push_back(seconds(a, Clock::now()));
        if (status != 0) {
            std::printf("read failed: %d\n", status);
            return 1;
        }
        const double pauses = 0.00105 + 0.002 + 0.005 + transactions * 0.001;
        limits.push_back(1.10 * (double(bytes) * kByteSeconds + pauses));
    }
    std::printf("Read Device: %d transactions, %zu bytes on the wire\n", transactions, bytes);
    return report("Read Device (median of 20) against 1.10 x (wire time + pauses)",
                  median(took) * 1e3, median(limits) * 1e3, "ms")
               ? 0
               : 1;
}
