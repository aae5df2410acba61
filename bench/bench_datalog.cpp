// The data-log window with a whole flash: the generated log of 98,304 records read from the
// virtual detector (unpaced), then, offscreen unless QT_QPA_PLATFORM names a display:
//   - the first paint: the records handed to the window (table and chart) until the window
//     has painted itself, limit 0.3 s;
//   - a zoom: one step in (and back out, and a pan) until the chart has painted again, each
//     of 24 steps timed, limit 50 ms for the slowest;
//   - the data-flash read as the window does it (progress after every page pair, the event
//     loop run each time) against a detector paced at 115200 baud, over BLOCKS blocks
//     (default 2; 32 is the whole flash, about two minutes): limit 1.10 x (the wire time
//     of its bytes + the 1 ms pause after each transaction; bench_connect holds the bare
//     link to 1.05 x), and 1.05 x the bare link's read of the same blocks in the same run.
//     The figure is the time from the size answer to the last page pair.
// Before a figure is printed the bench checks that the work happened: every record read,
// the chart painted with the line in it, each zoom at the span asked for, the paced read
// complete. The exit status is 1 when a check or a limit fails.
//
// Usage: bench_datalog [BLOCKS]

#include "BenchSupport.h"
#include "DataLog.h"
#include "DataLogImage.h"
#include "DataLogViewer.h"
#include "Dialogs.h"
#include "PaintCounter.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTableView>
#include <cstdlib>

using namespace bench;

namespace {

// The window's way of reading: the event loop runs after every page pair.
struct Host : IDataLogHost {
    Clock::time_point first{}, last{};
    int steps = 0;
    void Progress(const DataLogProgress& p) override {
        const auto now = Clock::now();
        if (p.bytesDone == 0) first = now;
        last = now;
        ++steps;
        QCoreApplication::processEvents();
    }
    bool CancelRequested() override { return false; }
    bool RetryBlock() override { return false; }
};

bool fail(const char* what) {
    std::printf("CHECK FAILED: %s\n", what);
    return false;
}

// Pixels of the chart's line colour in a picture of the chart.
int linePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == QColor(0x1F, 0x5F, 0xBF);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 2;
    if (blocks < 1 || blocks > 32) {
        std::fprintf(stderr, "usage: bench_datalog [BLOCKS 1..32]\n");
        return 2;
    }
    bool ok = true;

    std::vector<RSGDDataLog> records;
    {
        Bench b;
        b.det.setDataFlash(sim::generatedDataLog(), 0);
        LastComPort = b.port;
        DeviceSession session(b.link);
        Host host;
        const DataLogRead read = ReadDataLog(session, host);
        records = read.records;
        std::printf("whole flash read (unpaced): status %d, %zu records\n", read.status,
                    records.size());
        if (read.status != 0 || records.size() != sim::kDataLogRecordsFull)
            return fail("the whole flash was not read") ? 0 : 1;
    }

    TNullDialogs dialogs;
    TComSGD idle;
    TDataLogViewer w(idle, dialogs);
    w.resize(1320, 700);
    w.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    w.Chart->installEventFilter(&counter);

    // First paint of the whole flash.
    {
        const auto a = Clock::now();
        w.ShowRecords(records, QString());
        w.repaint();
        const double took = seconds(a, Clock::now());
        const QImage picture = w.Chart->grab().toImage();
        const int pixels = linePixels(picture);
        std::printf("first paint: %d chart paints, %d line pixels, %d table rows\n", counter.paints,
                    pixels, w.Table->model()->rowCount());
        if (counter.paints < 1 || pixels < 500 ||
            w.Table->model()->rowCount() != int(sim::kDataLogRecordsFull))
            ok = fail("the whole flash was not drawn");
        else
            ok &= report("first paint of a whole flash (98,304 records)", took, 0.3, "s");
    }

    // Zoom steps: in eight times, out eight times, and eight pans.
    {
        std::vector<double> times;
        bool spans = true;
        for (int i = 0; i < 24; ++i) {
            const double before = w.Chart->ViewTo() - w.Chart->ViewFrom();
            const int paints = counter.paints;
            const auto a = Clock::now();
            if (i < 8)
                w.Chart->ZoomIn();
            else if (i < 16)
                w.Chart->ZoomOut();
            else
                w.Chart->SetView(w.Chart->ViewFrom() + before / 4, w.Chart->ViewTo() + before / 4);
            w.Chart->repaint();
            times.push_back(seconds(a, Clock::now()));
            const double after = w.Chart->ViewTo() - w.Chart->ViewFrom();
            const double want = i < 8 ? before / 2 : i < 16 ? before * 2 : before;
            spans &= std::abs(after - want) < 1e-6 * want && counter.paints > paints;
            if (i == 15) w.Chart->ZoomIn(); // room to pan
        }
        std::printf("zoom: %zu steps, median %.4f s\n", times.size(), median(times));
        if (!spans)
            ok = fail("a zoom step did not show the span asked for or did not paint");
        else
            ok &= report("slowest zoom or pan repaint of a whole flash",
                         *std::max_element(times.begin(), times.end()), 0.05, "s");
    }

    // The read as the window does it, paced; then the bare link's read of the same blocks.
    {
        Bench b(true);
        const size_t wanted = size_t(blocks) * 256 / 2 * 24;
        b.det.setDataFlash(sim::generatedDataLog(), uint32_t(blocks) * 256 * 132);
        LastComPort = b.port;
        DeviceSession session(b.link);
        Host host;
        const DataLogRead read = ReadDataLog(session, host);
        const double took = seconds(host.first, host.last);
        const int transactions = blocks * (1 + 256);
        const size_t bytes = size_t(blocks) * ((3 + 2) + 256 * (3 + 135));
        std::printf("paced read: status %d, %d blocks, %zu records (%zu expected), %d steps\n",
                    read.status, blocks, read.records.size(), wanted, host.steps);

        b.link.ComOpen(b.port);
        Clock::time_point first{}, last{};
        b.link.OnMaxProgress = [&](int) { first = Clock::now(); };
        b.link.OnProgress = [&](int) { last = Clock::now(); };
        const uint8_t bare = b.link.ReadDFData();
        const double bareTook = seconds(first, last);
        b.link.ComClose();
        std::printf("bare link read: status %d, %zu records\n", bare, DataLogList.size());

        if (read.status != 0 || read.records.size() != wanted || host.steps != 1 + blocks * 128)
            ok = fail("the paced read did not finish with every record");
        else if (bare != 0 || DataLogList.size() != wanted)
            ok = fail("the bare link read did not finish with every record");
        else {
            ok &= report("data-flash read with the window's progress, 1.10 x (wire + pauses)", took,
                         1.10 * (double(bytes) * kByteSeconds + transactions * 0.001), "s");
            ok &= report("the same against the bare link read x 1.05", took, 1.05 * bareTook, "s");
        }
    }
    return ok ? 0 : 1;
}
