// The fleet history on SQLite, in a temporary folder:
// - recording one action (a Read Device with both raw blocks) costs at most 5 ms, median of
//   300 records measured around the record call, the database growing meanwhile;
// - `sgdtool fleet list --due 30` over 10,000 detectors of 100 records each (one Read Device
//   with its blocks, the rest identities, gas readings and event logs without entries)
//   answers in at most 0.2 s, the whole program run, median of 5 runs.
// The benchmark checks its work first: every record is in the database, and the list
// printed holds exactly the detectors the store says are due. Exit status 1 when a check
// or a limit fails.
#include "BenchSupport.h"
#include "BigEndian.h"
#include "FleetStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

using namespace bench;

namespace {

constexpr uint32_t kLife = 50000000;
constexpr uint32_t kDay = 86400;

// A detector's blocks: calibrated `calAgo` days ago with a 180-day interval, bump tested
// `bumpAgo` days ago with a 90-day interval.
FleetRecord readRecord(int n, const QDateTime& when, uint32_t calAgo, uint32_t bumpAgo) {
    FleetRecord r;
    r.action = FleetAction::ReadDevice;
    r.time = when;
    r.identity.mPID = 1;
    r.identity.mHW = 5;
    r.identity.mSW = 23;
    r.identity.mSensor = 1;
    r.identity.mLife = kLife;
    const QByteArray serial = QStringLiteral("B%1").arg(n, 9, 10, QLatin1Char('0')).toLatin1();
    std::memcpy(r.identity.mSerial, serial.constData(), 10);
    r.unitBlock = QByteArray(128, '\x11');
    r.unitBlock[20] = 0; // not an on/off model
    r.unitBlock[64] = 23;
    r.gasBlock = QByteArray(128, '\x22');
    put32(r.gasBlock, 4, 180 * kDay);
    r.gasBlock[8] = 0;
    r.gasBlock[9] = 90;
    put32(r.gasBlock, 68, kLife + calAgo * kDay);
    put32(r.gasBlock, 76, kLife + bumpAgo * kDay);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    bool ok = true;
    const QDateTime now = QDateTime::currentDateTimeUtc();

    // ---- one record
    {
        QString error;
        auto store = FleetStore::Open(QStringLiteral("sqlite:") + dir.filePath("record.sqlite"),
                                      error, dir.filePath("spool.sqlite"));
        if (!store || !store->Connected()) {
            std::printf("cannot open the database: %s\n", qPrintable(error));
            return 1;
        }
        std::vector<double> ms;
        constexpr int kRecords = 300;
        for (int i = 0; i < kRecords; ++i) {
            const FleetRecord r = readRecord(i % 50, now.addSecs(i), 10 + i % 200, i % 40);
            const auto t0 = Clock::now();
            const bool sent = store->Record(r);
            const auto t1 = Clock::now();
            if (!sent) {
                std::printf("record %d went to the spool: %s\n", i, qPrintable(store->LastError()));
                return 1;
            }
            ms.push_back(seconds(t0, t1) * 1000);
        }
        int kept = 0;
        for (int n = 0; n < 50; ++n)
            kept +=
                int(store->History(QStringLiteral("B%1").arg(n, 9, 10, QLatin1Char('0'))).size());
        if (kept != kRecords || store->Detectors().size() != 50) {
            std::printf("check failed: %d records kept of %d\n", kept, kRecords);
            return 1;
        }
        ok &= report("recording one Read Device on SQLite (median)", median(ms), 5.0, "ms");
    }

    // ---- fleet list --due 30 over 10,000 detectors x 100 records
    const QString big = QStringLiteral("sqlite:") + dir.filePath("fleet.sqlite");
    int due = 0;
    {
        QString error;
        auto store = FleetStore::Open(big, error, dir.filePath("spool.sqlite"));
        if (!store) return 1;
        constexpr int kDetectors = 10000, kPerDetector = 100;
        const auto t0 = Clock::now();
        for (int chunk = 0; chunk < kDetectors; chunk += 500) {
            QList<FleetRecord> records;
            for (int n = chunk; n < chunk + 500; ++n) {
                const FleetRecord read =
                    readRecord(n, now.addDays(-1), uint32_t(n % 365), uint32_t(n % 45));
                records << read;
                for (int k = 1; k < kPerDetector; ++k) {
                    FleetRecord r = read;
                    r.action = k % 3 == 0   ? FleetAction::GasReading
                               : k % 3 == 1 ? FleetAction::Identity
                                            : FleetAction::EventLog;
                    r.unitBlock.clear();
                    r.gasBlock.clear();
                    r.time = now.addDays(-1 - k);
                    r.detail = QStringLiteral("record %1").arg(k);
                    records << r;
                }
            }
            if (!store->Import(records)) {
                std::printf("import failed: %s\n", qPrintable(store->LastError()));
                return 1;
            }
        }
        std::printf("imported %d records in %.1f s\n", kDetectors * kPerDetector,
                    seconds(t0, Clock::now()));
        if (store->Detectors().size() != kDetectors ||
            store->History(QStringLiteral("B000000042")).size() != kPerDetector) {
            std::printf("check failed: the imported fleet is not complete\n");
            return 1;
        }
        due = int(store->DueBy(QDate::currentDate().addDays(30)).size());
    }
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
        const auto t0 = Clock::now();
        p.start(QStringLiteral(SGDTOOL_PATH),
                {QStringLiteral("--fleet-url"), big, QStringLiteral("fleet"),
                 QStringLiteral("list"), QStringLiteral("--due"), QStringLiteral("30")});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            std::printf("fleet list failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
        runs.push_back(seconds(t0, Clock::now()));
        const int lines = int(p.readAllStandardOutput().count('\n')) - 1; // without the header
        if (lines != due || due == 0) {
            std::printf("check failed: %d detectors listed, %d due\n", lines, due);
            return 1;
        }
    }
    std::printf("%d of 10000 detectors due within 30 days\n", due);
    ok &= report("sgdtool fleet list --due 30, 10,000 detectors x 100 records", median(runs), 0.2,
                 "s");
    return ok ? 0 : 1;
}
