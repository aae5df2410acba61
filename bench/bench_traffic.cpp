// The traffic monitor under load:
//  1. the cost of collecting one line, as the link pays it (its log event into the traffic
//     log, the log full so that every line also drops the oldest), against the wire time of
//     that line's bytes at 115200 baud; limit 1 % of it, for a 3-byte command, a 2-byte
//     acknowledge and a data-flash page (135 bytes);
//  2. the monitor window, offscreen, holding 100,000 lines while a data-flash read streams new
//     ones from a worker thread (the link on the virtual detector, unpaced: several times the
//     line rate of the real wire): the longest time between two paints of its list (limit two
//     refresh periods), and its paints a second (limit twice its refresh rate: it never
//     repaints per line);
//  3. the link's time for the same read without any receiver of its lines against the time
//     with the monitor (limit 1.10): collecting never slows the link.
// The read must end with status 0 and every record of the flash, and the monitor must show the
// read's last line, before a figure counts; the exit status is 1 when a check or a limit fails.
// Usage: bench_traffic [BLOCKS]   (data-flash blocks to read, 1..32, default 32: 98,304
// records, about 16,400 lines)

#include "BenchSupport.h"
#include "Dialogs.h"
#include "TrafficLog.h"
#include "TrafficModel.h"
#include "TrafficMonitor.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <thread>

using namespace bench;

namespace {

// Notes the moment of every paint of a widget.
class PaintClock : public QObject {
  public:
    std::vector<Clock::time_point> paints;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) paints.push_back(Clock::now());
        return false;
    }
};

QString pageLine(int page) {
    QString line = QStringLiteral("[READ] DATA:81 %1 ").arg(page & 0xFF, 2, 16, QLatin1Char('0'));
    for (int i = 0; i < 133; ++i)
        line += QStringLiteral("%1 ").arg((i * 7 + page) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return line;
}

// Seconds a line takes the link's log event on average, the log being full.
double collectSeconds(const QString& line, bool read) {
    auto log = std::make_shared<TrafficLog>();
    TComSGD link;
    TrafficLog::Attach(log, link);
    for (size_t i = 0; i < log->Capacity(); ++i)
        log->Add(line);
    constexpr int kLines = 200000;
    std::vector<double> runs;
    const QDateTime now = QDateTime::currentDateTime();
    for (int run = 0; run < 5; ++run) {
        const auto a = Clock::now();
        for (int i = 0; i < kLines; ++i) {
            link.FSendTick = Clock::now();
            if (read) link.FRevTick = link.FSendTick;
            link.OnRead(now, line);
        }
        runs.push_back(seconds(a, Clock::now()) / kLines);
    }
    if (log->Size() != log->Capacity() || log->Dropped() != 5u * kLines) {
        std::printf("FAIL: the log holds %zu lines and dropped %llu\n", log->Size(),
                    static_cast<unsigned long long>(log->Dropped()));
        return -1;
    }
    return median(runs);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int blocks = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 32) : 32;
    bool ok = true;

    // ---------------------------------------------------------------- 1. one line's cost
    struct Kind {
        const char* name;
        QString line;
        bool read;
        int bytes;
    };
    const std::vector<Kind> kinds = {
        {"a command line [SEND] 80 05 87 (3 bytes)", QStringLiteral("[SEND] 80 05 87 "), false, 3},
        {"an acknowledge line [READ] ACK:EA B5 (2 bytes)", QStringLiteral("[READ] ACK:EA B5 "),
         true, 2},
        {"a data-flash page line [READ] DATA:81 ... (135 bytes)", pageLine(5), true, 135},
    };
    for (const Kind& k : kinds) {
        const double cost = collectSeconds(k.line, k.read);
        if (cost < 0) return 1;
        char name[160];
        std::snprintf(name, sizeof name, "collecting %s / 1 %% of its wire time", k.name);
        ok = report(name, cost * 1e6, 0.01 * k.bytes * kByteSeconds * 1e6, "us") && ok;
    }

    // ---------------------------------------------------------------- the detector
    Bench b(false);
    std::vector<uint8_t> flash(size_t(blocks) * 256 * 132);
    for (size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<uint8_t>((i * 7) % 251); // never 11 bytes of FF: no end mark
    b.det.setDataFlash(flash, static_cast<uint32_t>(flash.size()));
    const size_t records = size_t(blocks) * 256 / 2 * 24;

    // ---------------------------------------------------------------- 3a. the bare read
    double bare = 0;
    {
        TComSGD link;
        const auto a = Clock::now();
        uint8_t s = link.OpenUSB(b.port, 5.0f);
        if (s == 0) s = link.ReadDFData();
        link.CloseUSB(s);
        bare = seconds(a, Clock::now());
        if (s != 0 || DataLogList.size() != records) {
            std::printf("FAIL: the bare read ended with %d and %zu of %zu records\n", s,
                        DataLogList.size(), records);
            return 1;
        }
    }

    // ---------------------------------------------------------------- 2. the window
    auto log = std::make_shared<TrafficLog>();
    for (size_t i = 0; i < log->Capacity(); ++i)
        log->Add(i % 2 ? pageLine(int(i / 2)) : QStringLiteral("[SEND] 80 05 87 "));
    TNullDialogs dialogs;
    TTrafficMonitor mon(log, dialogs);
    mon.resize(900, 480);
    PaintClock clock;
    mon.View->viewport()->installEventFilter(&clock);
    mon.show();
    QApplication::processEvents();
    if (mon.Model->rowCount() != int(log->Capacity())) {
        std::printf("FAIL: the monitor shows %d of %zu lines\n", mon.Model->rowCount(),
                    log->Capacity());
        return 1;
    }
    clock.paints.clear();

    std::atomic<bool> done{false};
    uint8_t status = 0;
    size_t got = 0;
    double withMonitor = 0;
    const uint64_t before = log->Next();
    const auto start = Clock::now();
    std::thread worker([&] {
        TComSGD link;
        TrafficLog::Attach(log, link);
        const auto a = Clock::now();
        uint8_t s = link.OpenUSB(b.port, 5.0f);
        if (s == 0) s = link.ReadDFData();
        link.CloseUSB(s);
        withMonitor = seconds(a, Clock::now());
        status = s;
        got = DataLogList.size();
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    loop.exec();
    const auto end = Clock::now();
    worker.join();
    const std::vector<Clock::time_point> paints = clock.paints;
    // The last lines come at the next refresh.
    mon.Refresh();
    QApplication::processEvents();

    const uint64_t lines = log->Next() - before;
    // The handshake (2 lines), the size query, a select per block, a read per page and the
    // session end, two lines each.
    const uint64_t expected = 2 + 2 + 2 * uint64_t(blocks) + 2 * uint64_t(blocks) * 256 + 2;
    // Every line held has its row, but for the handshake's answer, folded into its summary.
    std::vector<TrafficLine> held;
    log->Since(0, held);
    const auto folded = std::count_if(held.begin(), held.end(), [](const TrafficLine& l) {
        return l.kind == TrafficLine::Kind::HandshakeReply;
    });
    const QString last =
        mon.Model->data(mon.Model->index(mon.Model->rowCount() - 1, TrafficModel::MessageColumn))
            .toString();
    if (status != 0 || got != records || lines < expected ||
        last != QStringLiteral("[READ] ACK:EA B5 ") ||
        mon.Model->rowCount() != int(held.size() - size_t(folded))) {
        std::printf("FAIL: the read ended with %d, %zu of %zu records, %llu lines (at least %llu), "
                    "%d rows, the last \"%s\"\n",
                    status, got, records, static_cast<unsigned long long>(lines),
                    static_cast<unsigned long long>(expected), mon.Model->rowCount(),
                    qPrintable(last));
        return 1;
    }
    const double streamed = seconds(start, end);
    double gap = 0;
    Clock::time_point prev = start;
    for (const auto& p : paints) {
        gap = std::max(gap, seconds(prev, p));
        prev = p;
    }
    gap = std::max(gap, seconds(prev, end));
    std::printf("data-flash read: %d blocks, %zu records, %llu lines in %.2f s (%.0f lines/s; the "
                "wire carries about %.0f), %zu paints of the list\n",
                blocks, got, static_cast<unsigned long long>(lines), streamed,
                double(lines) / streamed, 2.0 / ((3 + 135) * kByteSeconds), paints.size());
    const double period = TTrafficMonitor::kRefreshMs / 1000.0;
    ok = report("longest time between two paints while lines stream / 2 refresh periods", gap * 1e3,
                2 * period * 1e3, "ms") &&
         ok;
    ok = report("paints a second while lines stream / 2 x the refresh rate",
                double(paints.size()) / streamed, 2 / period, "/s") &&
         ok;
    ok = report("the link's read with the monitor / 1.10 x the bare read", withMonitor, 1.10 * bare,
                "s") &&
         ok;
    return ok ? 0 : 1;
}
