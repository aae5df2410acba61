// The fleet window on a large fleet: 10,000 detectors of 100 records each in an SQLite fleet
// database, written through the store's bulk import. Measured from opening the window (the
// store's detector list read, the models built, the window shown) to the first paint of the
// table with its rows, each opening a fresh window, with a stand-in for the main window up
// first as in the program; the slowest of the runs against the 0.5 s limit. The ratio above
// 1 makes the exit status 1. The work is checked: the store holds every detector and record,
// the table shows every detector, the overdue first.
//
// Usage: bench_fleetwindow [runs] [database file]   (default 5 runs, a temporary database;
// a database file that exists is used as it is, one that does not is made and kept; with
// KESTRA_SHOTS set to a folder, the window with a history is saved there as a PNG file)

#include "BenchSupport.h"
#include "BigEndian.h"
#include "Dialogs.h"
#include "FleetDlg.h"
#include "FleetStore.h"
#include "Language.h"
#include "Settings.h"
#include "StUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int kDetectors = 10000;
constexpr int kRecordsEach = 100;
constexpr double kLimitMs = 500.0;
constexpr uint32_t kDay = 86400;
constexpr uint32_t kLife = 30000000;

// Detector n's records: a Read Device with its blocks (calibrated and bump tested some
// days before, so that some are overdue and some due soon) and identities seen before it.
QList<FleetRecord> recordsOf(int n, const QDateTime& now) {
    RSGDIdenty id{};
    id.mPID = 1;
    id.mHW = 5;
    id.mSW = static_cast<uint8_t>(20 + n % 6);
    id.mSensor = static_cast<uint8_t>(1u << (n % 4));
    id.mLife = kLife;
    const QByteArray serial = QStringLiteral("KS%1").arg(n, 8, 10, QLatin1Char('0')).toLatin1();
    std::memcpy(id.mSerial, serial.constData(), 10);

    QByteArray unit(128, '\0');
    unit[64] = char(id.mSW);
    put16(unit, 56, static_cast<uint16_t>(n % 40));
    put32(unit, 40, kLife);
    QByteArray gas(128, '\0');
    put32(gas, 4, 180 * kDay);                                     // calibration every 180 days
    put16(gas, 8, 30);                                             // bump test every 30 days
    put32(gas, 68, kLife + static_cast<uint32_t>(n % 240) * kDay); // calibrated n%240 days ago
    put32(gas, 76, kLife + static_cast<uint32_t>(n % 45) * kDay);  // bump tested n%45 days ago

    QList<FleetRecord> list;
    list.reserve(kRecordsEach);
    for (int i = kRecordsEach - 1; i >= 1; --i) {
        FleetRecord r;
        r.action = FleetAction::Identity;
        r.time = now.addSecs(-qint64(i) * 3600 * 7 - n);
        r.identity = id;
        r.identity.mLife = kLife + static_cast<uint32_t>(i) * 3600 * 7;
        list << r;
    }
    FleetRecord read;
    read.action = FleetAction::ReadDevice;
    read.time = now.addSecs(-n);
    read.identity = id;
    read.unitBlock = unit;
    read.gasBlock = gas;
    list << read;
    return list;
}

bool makeFleet(FleetStore& store, const QDateTime& now) {
    QList<FleetRecord> batch;
    for (int n = 0; n < kDetectors; ++n) {
        batch << recordsOf(n, now);
        if (batch.size() >= 50000 || n == kDetectors - 1) {
            if (!store.Import(batch)) return false;
            batch.clear();
            std::printf("\rmaking the fleet: %d of %d detectors", n + 1, kDetectors);
            std::fflush(stdout);
        }
    }
    std::printf("\n");
    return true;
}

// Notes the moment of the first paint of the table's rows.
class FirstPaint : public QObject {
  public:
    explicit FirstPaint(QElapsedTimer& clock) : FClock(clock) {}
    qint64 nsecs = -1;
    QWidget* viewport = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (nsecs < 0 && event->type() == QEvent::Paint && viewport && watched == viewport)
            nsecs = FClock.nsecsElapsed();
        return false;
    }

  private:
    QElapsedTimer& FClock;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    // The shipped English texts, with settings of its own.
    qputenv("XDG_CONFIG_HOME", tmp.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    SetUserLocale(QLocale::c());
    SetStartFolder(QStringLiteral(SGD_SOURCE_DIR));
    LoadSettingsCore();
    ApplyLanguageTexts();
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QString file =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.filePath(QStringLiteral("fleet.sqlite"));
    const bool exists = QFileInfo::exists(file);
    QString error;
    auto store = FleetStore::Open(QStringLiteral("sqlite:") + file, error,
                                  tmp.filePath(QStringLiteral("spool.sqlite")));
    if (!store || !store->Connected()) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(file),
                     qPrintable(store ? store->LastError() : error));
        return 2;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!exists) {
        QElapsedTimer made;
        made.start();
        if (!makeFleet(*store, now)) {
            std::fprintf(stderr, "import failed: %s\n", qPrintable(store->LastError()));
            return 2;
        }
        std::printf("made %d records in %.1f s\n", kDetectors * kRecordsEach,
                    double(made.elapsed()) / 1000.0);
    }
    // The work: every detector and all records of one are there.
    const QString probe = QStringLiteral("KS%1").arg(kDetectors / 2, 8, 10, QLatin1Char('0'));
    if (store->Detectors().size() != kDetectors || store->History(probe).size() != kRecordsEach) {
        std::fprintf(stderr, "the fleet is not what was made: %lld detectors, %lld records\n",
                     static_cast<long long>(store->Detectors().size()),
                     static_cast<long long>(store->History(probe).size()));
        return 1;
    }

    // The window opens from the main window, so the platform, the fonts and the style are up
    // before it: a plain window with some text stands in for it.
    QWidget standIn;
    QLabel label(QStringLiteral("Kestra"), &standIn);
    standIn.show();
    QElapsedTimer up;
    up.start();
    while (up.elapsed() < 200)
        app.processEvents(QEventLoop::AllEvents, 20);

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        TNullDialogs boxes; // the window asks nothing while it opens
        QElapsedTimer clock;
        FirstPaint first(clock);
        app.installEventFilter(&first);
        clock.start();
        TFleetDlg dlg(nullptr, boxes, FleetSourceOf(*store));
        first.viewport = dlg.Table->viewport();
        dlg.show();
        while (first.nsecs < 0 && clock.elapsed() < 20000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        app.removeEventFilter(&first);
        if (first.nsecs < 0) {
            std::fprintf(stderr, "run %d: the table was never painted\n", i + 1);
            return 1;
        }
        if (dlg.Filter->rowCount() != kDetectors ||
            dlg.Filter->index(0, TFleetModel::CalDue).data(TFleetModel::DueRole).toInt() !=
                static_cast<int>(FleetDue::Overdue)) {
            std::fprintf(stderr, "run %d: the table does not show the fleet\n", i + 1);
            return 1;
        }
        // With KESTRA_SHOTS set, the window of the first run with a detector's history is kept.
        if (i == 0 && !qEnvironmentVariableIsEmpty("KESTRA_SHOTS")) {
            dlg.Table->selectRow(0);
            dlg.grab().save(qEnvironmentVariable("KESTRA_SHOTS") +
                            QStringLiteral("/fleet-window-large.png"));
        }
        ms.push_back(double(first.nsecs) / 1e6);
        std::printf("run %d: first paint after %.1f ms\n", i + 1, ms.back());
    }
    const double worst = *std::max_element(ms.begin(), ms.end());
    std::printf("fleet window, %d detectors x %d records: median %.1f ms\n", kDetectors,
                kRecordsEach, bench::median(ms));
    const bool ok =
        bench::report("fleet window opening to first paint (slowest run)", worst, kLimitMs, "ms");
    return ok ? 0 : 1;
}
