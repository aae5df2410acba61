// The fleet store on both engines: what a record keeps, the per-detector summary and its
// due dates, event log entries without duplicates, the spool when the database is away,
// and the schema migration.
#include "BenchMode.h"
#include "BigEndian.h"
#include "FleetStore.h"
#include "FleetTestDb.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);
constexpr uint32_t kLife = 1000000;
constexpr uint32_t kDay = 86400;

// A unit block with firmware `fw` and `alarms` alarms, as the detector sends it.
QByteArray unitBlock(uint8_t fw, uint16_t alarms) {
    QByteArray b(128, '\0');
    b[64] = char(fw);
    put16(b, 56, alarms);
    put32(b, 40, kLife);
    return b;
}

// A gas block: calibration interval in days, bump interval in days, the two stamps.
QByteArray gasBlock(uint32_t calDays, uint16_t bumpDays, uint32_t lastCal, uint32_t lastBump) {
    QByteArray b(128, '\0');
    put32(b, 4, calDays * kDay);
    put16(b, 8, bumpDays);
    put32(b, 68, lastCal);
    put32(b, 76, lastBump);
    return b;
}

RSGDIdenty identity(const char* serial, uint8_t fw = 23) {
    RSGDIdenty id{};
    id.mPID = 1;
    id.mHW = 5;
    id.mSW = fw;
    id.mSensor = 2;
    id.mLife = kLife;
    std::memcpy(id.mSerial, serial, std::min<size_t>(std::strlen(serial), 10));
    return id;
}

FleetRecord readRecord(const char* serial, const QDateTime& when, uint8_t fw, QByteArray gas) {
    FleetRecord r;
    r.action = FleetAction::ReadDevice;
    r.time = when;
    r.identity = identity(serial, fw);
    r.unitBlock = unitBlock(fw, 7);
    r.gasBlock = std::move(gas);
    return r;
}

// One event log entry: 12 bytes, start stamp, duration, reading, alarm status, option.
QByteArray entry(uint32_t start, uint32_t duration, uint16_t reading, uint8_t alarm) {
    QByteArray b(12, '\0');
    put32(b, 0, start);
    put32(b, 4, duration);
    put16(b, 8, reading);
    b[10] = char(alarm);
    return b;
}

QByteArray eventMemory(const QList<QByteArray>& entries) {
    QByteArray m(384, '\0');
    for (int i = 0; i < entries.size(); ++i)
        m.replace((i / 10) * 128 + (i % 10) * 12, 12, entries[i]);
    return m;
}

// The version 1 schema as it was shipped, written here by hand.
const char* const kVersion1[] = {
    "CREATE TABLE fleet_schema (version INTEGER NOT NULL)",
    "CREATE TABLE records (id TEXT PRIMARY KEY, serial TEXT NOT NULL, kind INTEGER NOT NULL, "
    "time_ms BIGINT NOT NULL, status INTEGER NOT NULL, host TEXT NOT NULL, product INTEGER, "
    "hardware INTEGER, firmware INTEGER, sensor INTEGER, life BIGINT, unit_block BYTEA, "
    "gas_block BYTEA, unit_before BYTEA, gas_before BYTEA, event_memory BYTEA, detail TEXT, "
    "started_ms BIGINT)",
    "CREATE TABLE log_entries (serial TEXT NOT NULL, raw_hex TEXT NOT NULL, raw BYTEA NOT NULL, "
    "start_stamp BIGINT NOT NULL, duration BIGINT NOT NULL, reading INTEGER NOT NULL, "
    "alarm_status INTEGER NOT NULL, start_ms BIGINT, record_id TEXT NOT NULL, "
    "PRIMARY KEY (serial, raw_hex))",
    "INSERT INTO fleet_schema (version) VALUES (1)",
};

class FleetStoreTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        dir = testsupport::freshTempDir();
        spool = dir + QStringLiteral("/spool.sqlite");
        QString why;
        bool skip = false;
        url = fleettest::freshFleetUrl(GetParam(), dir, why, skip);
        if (skip) GTEST_SKIP() << why.toStdString();
        ASSERT_FALSE(url.isEmpty()) << why.toStdString();
    }

    std::unique_ptr<FleetStore> open() {
        QString error;
        auto store = FleetStore::Open(url, error, spool);
        EXPECT_TRUE(store) << error.toStdString();
        if (store) {
            EXPECT_TRUE(store->Connected()) << store->LastError().toStdString();
        }
        return store;
    }

    // A plain connection to the test's database, not through the store: as the URL's user,
    // so that it sees the schema the store works in.
    QSqlDatabase raw() {
        const QString name = QStringLiteral("raw-") + QString::fromLatin1(GetParam());
        QSqlDatabase db;
        if (url.startsWith(QLatin1String("sqlite:"))) {
            db = QSqlDatabase::contains(name)
                     ? QSqlDatabase::database(name, false)
                     : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(url.mid(7));
        } else {
            db = fleettest::pgConnection(name, url);
        }
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        return db;
    }

    QString dir, spool, url;
};

TEST_P(FleetStoreTest, ReadDeviceKeepsTheRawBlocksAndTheDueDates) {
    auto store = open();
    ASSERT_TRUE(store);
    const QByteArray gas = gasBlock(90, 30, kLife + 200 * kDay, kLife + 10 * kDay);
    ASSERT_TRUE(store->Record(readRecord("SN00000001", kNow, 23, gas)));

    const QList<FleetRecord> records = store->Records(QStringLiteral("SN00000001"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].unitBlock, unitBlock(23, 7));
    EXPECT_EQ(records[0].gasBlock, gas);
    EXPECT_EQ(records[0].time, kNow);

    const auto det = store->Detector(QStringLiteral("SN00000001"));
    ASSERT_TRUE(det);
    EXPECT_EQ(det->firmware, QStringLiteral("2.3"));
    EXPECT_EQ(det->sensor, 2);
    EXPECT_EQ(det->lifeRemaining, kLife);
    EXPECT_EQ(det->lastSeen, kNow);
    EXPECT_EQ(det->calibrationDue, QDate(2026, 2, 25));
    EXPECT_EQ(det->bumpDue, QDate(2026, 7, 5));
    EXPECT_EQ(det->alarmCount, 7);

    const QList<FleetEvent> history = store->History(QStringLiteral("SN00000001"));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].action, FleetAction::ReadDevice);
    EXPECT_EQ(history[0].host, QSysInfo::machineHostName());
    EXPECT_TRUE(history[0].detail.contains(QStringLiteral("2026-02-25")));
}

TEST_P(FleetStoreTest, ANewerSightingWinsAndAnOlderOneArrivingLateDoesNot) {
    auto store = open();
    ASSERT_TRUE(store);
    const QByteArray newer = gasBlock(90, 30, kLife + 10 * kDay, kLife + 10 * kDay);
    const QByteArray older = gasBlock(90, 30, kLife + 200 * kDay, kLife + 200 * kDay);
    ASSERT_TRUE(store->Record(readRecord("SN2", kNow, 24, newer)));
    // A failed read a minute later: seen, but its blocks say nothing.
    FleetRecord failed = readRecord("SN2", kNow.addSecs(60), 24, older);
    failed.status = 162;
    ASSERT_TRUE(store->Record(failed));
    // Last, a record from the spool of another bench, taken a week earlier with older
    // firmware.
    ASSERT_TRUE(store->Record(readRecord("SN2", kNow.addDays(-7), 23, older)));

    const auto det = store->Detector(QStringLiteral("SN2"));
    ASSERT_TRUE(det);
    EXPECT_EQ(det->firmware, QStringLiteral("2.4"));
    EXPECT_EQ(det->lastSeen, kNow.addSecs(60));
    EXPECT_EQ(det->calibrationDue, QDate(2026, 9, 3));
    EXPECT_EQ(det->bumpDue, QDate(2026, 7, 5));
    const QList<FleetEvent> history = store->History(QStringLiteral("SN2"));
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(history[0].status, 162); // newest first
    EXPECT_EQ(history[2].time, kNow.addDays(-7));
}

TEST_P(FleetStoreTest, AnEventLogDownloadedAgainKeepsEachEntryOnce) {
    auto store = open();
    ASSERT_TRUE(store);
    const QByteArray a = entry(kLife + 5 * kDay, 120, 250, 0x08);
    const QByteArray b = entry(kLife + 3 * kDay, 30, 150, 0x04);
    const QByteArray unset = entry(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF);
    FleetRecord r;
    r.action = FleetAction::EventLog;
    r.time = kNow;
    r.identity = identity("SN3");
    r.unitBlock = unitBlock(23, 2);
    r.gasBlock = gasBlock(90, 30, kLife + kDay, kLife + kDay);
    r.eventMemory = eventMemory({a, b, unset});
    ASSERT_TRUE(store->Record(r));
    r.time = kNow.addSecs(3600);
    ASSERT_TRUE(store->Record(r)); // the same log downloaded again
    EXPECT_EQ(store->LogEntries(QStringLiteral("SN3")).size(), 2);

    const QByteArray c = entry(kLife - 100, 60, 90, 0x04); // a newer event, after the first
    r.identity.mLife = kLife - 200;
    r.time = kNow.addDays(1);
    r.eventMemory = eventMemory({a, b, c});
    ASSERT_TRUE(store->Record(r));
    const QList<FleetLogEntry> entries = store->LogEntries(QStringLiteral("SN3"));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].raw, a); // oldest first: the largest stamp
    EXPECT_EQ(entries[0].duration, 120u);
    EXPECT_EQ(entries[0].reading, 250);
    EXPECT_EQ(entries[0].startTime, kNow.addDays(-5)); // as the first download dated it
    EXPECT_EQ(entries[2].raw, c);
    EXPECT_EQ(store->History(QStringLiteral("SN3")).size(), 3);
}

TEST_P(FleetStoreTest, TheSameRecordSentTwiceIsKeptOnce) {
    auto store = open();
    ASSERT_TRUE(store);
    FleetRecord r = readRecord("SN4", kNow, 23, gasBlock(90, 30, 0, 0));
    r.id = QStringLiteral("4b1e8c1e-0000-4000-8000-000000000001");
    ASSERT_TRUE(store->Record(r));
    ASSERT_TRUE(store->Record(r));
    EXPECT_EQ(store->History(QStringLiteral("SN4")).size(), 1);
}

TEST_P(FleetStoreTest, TheDueListHoldsOverdueSoonAndNeverButNotLater) {
    auto store = open();
    ASSERT_TRUE(store);
    const uint32_t unset = 0xFFFFFFFF;
    // serial, calibration (interval, days since), bump (interval, days since)
    const struct {
        const char* serial;
        uint32_t cal;
        uint32_t calAgo;
        uint16_t bump;
        uint32_t bumpAgo;
        bool due;
    } table[] = {
        {"A-NEVER", 90, unset, 60, 1, true}, // never calibrated
        {"B-PAST", 90, 100, 60, 1, true},    // calibration 10 days overdue
        {"C-SOON", 90, 70, 60, 1, true},     // calibration due in 20 days
        {"D-LATER", 90, 10, 60, 1, false},   // both well ahead
        {"E-BUMP", 365, 10, 30, 25, true},   // bump due in 5 days
        {"F-EDGE", 90, 60, 60, 1, true},     // calibration due in exactly 30 days
        {"G-AFTER", 90, 59, 60, 1, false},   // calibration due in 31 days
    };
    QList<FleetRecord> records;
    for (const auto& row : table) {
        const uint32_t cal = row.calAgo == unset ? unset : kLife + row.calAgo * kDay;
        records << readRecord(row.serial, kNow, 23,
                              gasBlock(row.cal, row.bump, cal, kLife + row.bumpAgo * kDay));
    }
    ASSERT_TRUE(store->Import(records));
    EXPECT_EQ(store->Detectors().size(), 7);
    QStringList due;
    for (const FleetDetector& d : store->DueBy(kNow.date().addDays(30)))
        due << d.serial;
    QStringList expected;
    for (const auto& row : table)
        if (row.due) expected << QString::fromLatin1(row.serial);
    EXPECT_EQ(due, expected);
    EXPECT_FALSE(store->Detector(QStringLiteral("A-NEVER"))->calibrationDue);
}

TEST_P(FleetStoreTest, AVersion1DatabaseIsMigratedWithItsSummary) {
    {
        QSqlDatabase db = raw();
        QSqlQuery q(db);
        for (const char* sql : kVersion1)
            ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
        q.prepare(QStringLiteral(
            "INSERT INTO records (id, serial, kind, time_ms, status, host, product, hardware, "
            "firmware, sensor, life, unit_block, gas_block) VALUES "
            "('old-1', 'SN-OLD', 1, ?, 0, 'bench-1', 1, 5, 22, 2, ?, ?, ?)"));
        q.addBindValue(kNow.toMSecsSinceEpoch());
        q.addBindValue(qlonglong(kLife));
        q.addBindValue(unitBlock(22, 3));
        q.addBindValue(gasBlock(180, 14, kLife + 30 * kDay, kLife + 20 * kDay));
        ASSERT_TRUE(q.exec());
        db.close();
    }
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->SchemaVersion(), 2);
    const auto det = store->Detector(QStringLiteral("SN-OLD"));
    ASSERT_TRUE(det);
    EXPECT_EQ(det->firmware, QStringLiteral("2.2"));
    EXPECT_EQ(det->calibrationDue, QDate(2026, 11, 12));
    EXPECT_EQ(det->bumpDue, QDate(2026, 6, 9));
    EXPECT_EQ(det->alarmCount, 3);
    const QList<FleetEvent> history = store->History(QStringLiteral("SN-OLD"));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].host, QStringLiteral("bench-1"));
    // New records go on in the migrated database.
    ASSERT_TRUE(store->Record(readRecord("SN-OLD", kNow.addDays(1), 23, gasBlock(90, 30, 0, 0))));
    EXPECT_EQ(store->Detector(QStringLiteral("SN-OLD"))->firmware, QStringLiteral("2.3"));
}

TEST_P(FleetStoreTest, ANewerSchemaIsRefusedAndLeftAlone) {
    {
        QSqlDatabase db = raw();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE fleet_schema (version INTEGER NOT NULL)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO fleet_schema (version) VALUES (3)")));
        db.close();
    }
    QString error;
    EXPECT_FALSE(FleetStore::Open(url, error, spool));
    EXPECT_TRUE(error.contains(QStringLiteral("version 3"))) << error.toStdString();
    QSqlDatabase db = raw();
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT version FROM fleet_schema")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 3);
    EXPECT_FALSE(db.tables().contains(QStringLiteral("records")));
}

// A second program (or the next run) opening the database finds the schema where the first
// one made it and records on; a role confined to its own schema is where that went wrong.
TEST_P(FleetStoreTest, TheNextProgramFindsTheSchemaAndRecordsOn) {
    const QByteArray gas = gasBlock(90, 30, kLife + 10 * kDay, kLife + 10 * kDay);
    {
        auto first = open();
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->Record(readRecord("SN5", kNow, 23, gas)));
    }
    for (int run = 1; run <= 2; ++run) {
        auto next = open();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->SchemaVersion(), 2);
        EXPECT_TRUE(next->Record(readRecord("SN5", kNow.addSecs(60 * run), 23, gas)))
            << next->LastError().toStdString();
        EXPECT_EQ(next->Waiting(), 0);
        EXPECT_EQ(next->History(QStringLiteral("SN5")).size(), run + 1);
    }
}

// PostgreSQL three ways: the superuser in "public"; a role confined to its own schema with
// no rights on "public", as a site sets one up; and over TLS with verify-full.
INSTANTIATE_TEST_SUITE_P(Engines, FleetStoreTest,
                         ::testing::Values("sqlite", "postgresql", "postgresql-site",
                                           "postgresql-tls"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ------------------------------------------------------------------ the spool

FleetRecord numbered(int n) {
    FleetRecord r = readRecord("SN-SPOOL", kNow.addSecs(n), 23, gasBlock(90, 30, 0, 0));
    r.detail = QStringLiteral("record %1").arg(n);
    return r;
}

QStringList details(const FleetStore& store) {
    QStringList list;
    for (const FleetRecord& r : store.Records(QStringLiteral("SN-SPOOL")))
        list << r.detail;
    return list;
}

TEST(FleetSpool, RecordsWaitWhileTheFileCannotBeReachedAndArriveInOrderOnce) {
    const QString dir = testsupport::freshTempDir();
    // A plain file where the database's folder should be: nothing can be opened.
    QFile blocker(dir + QStringLiteral("/db"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    auto store =
        FleetStore::Open(QStringLiteral("sqlite:") + dir + QStringLiteral("/db/fleet.sqlite"),
                         error, dir + QStringLiteral("/spool.sqlite"));
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->Connected());
    EXPECT_FALSE(error.isEmpty());
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(store->Record(numbered(n)));
    EXPECT_EQ(store->Waiting(), 3);
    EXPECT_EQ(store->FlushSpool(), 0);

    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/db")));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/db")));
    EXPECT_EQ(store->FlushSpool(), 3);
    EXPECT_EQ(store->Waiting(), 0);
    EXPECT_EQ(store->FlushSpool(), 0);
    EXPECT_TRUE(store->Record(numbered(4)));
    const QStringList expected{"record 4", "record 3", "record 2", "record 1"};
    EXPECT_EQ(details(*store), expected);
}

TEST(FleetSpool, ALockedFileSpoolsAndAnotherStoreSendsItLater) {
    const QString dir = testsupport::freshTempDir();
    const QString file = dir + QStringLiteral("/fleet.sqlite");
    const QString spool = dir + QStringLiteral("/spool.sqlite");
    QString error;
    auto store = FleetStore::Open(QStringLiteral("sqlite:") + file, error, spool);
    ASSERT_TRUE(store && store->Connected());
    ASSERT_TRUE(store->Record(numbered(1)));
    {
        // Another program holds the write lock longer than the busy time-out.
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "locker");
        locker.setDatabaseName(file);
        ASSERT_TRUE(locker.open());
        QSqlQuery q(locker);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        EXPECT_FALSE(store->Record(numbered(2)));
        EXPECT_EQ(store->Waiting(), 1);
        ASSERT_TRUE(q.exec(QStringLiteral("COMMIT")));
        locker.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    store.reset();
    // The next program start sends what waits.
    auto next = FleetStore::Open(QStringLiteral("sqlite:") + file, error, spool);
    ASSERT_TRUE(next && next->Connected());
    EXPECT_EQ(next->Waiting(), 0);
    const QStringList expected{"record 2", "record 1"};
    EXPECT_EQ(details(*next), expected);
}

// Two benches opening a new fleet file at the same moment: both put it into write-ahead-log
// mode, and SQLite refuses that change at once, without its busy time-out, while the other
// program holds the file. Neither record may end up waiting in the spool.
TEST(FleetSpool, TwoStoresOpeningANewFileAtOnceBothRecord) {
    for (int round = 0; round < 20; ++round) {
        const QString dir = testsupport::freshTempDir();
        const QString url = QStringLiteral("sqlite:") + dir + QStringLiteral("/fleet.sqlite");
        std::atomic<int> ready{0};
        auto bench = [&](int n) {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            QString error;
            auto store =
                FleetStore::Open(url, error, dir + QStringLiteral("/spool%1.sqlite").arg(n));
            ASSERT_TRUE(store);
            EXPECT_TRUE(store->Connected()) << store->LastError().toStdString();
            EXPECT_TRUE(store->Record(numbered(n))) << store->LastError().toStdString();
            EXPECT_EQ(store->Waiting(), 0);
        };
        std::thread a(bench, 1), b(bench, 2);
        a.join();
        b.join();
        if (HasFailure()) FAIL() << "round " << round;
    }
}

TEST(FleetSpool, ASpooledRecordThatCannotBeReadHoldsNothingUp) {
    const QString dir = testsupport::freshTempDir();
    const QString url = QStringLiteral("sqlite:") + dir + QStringLiteral("/fleet.sqlite");
    const QString spool = dir + QStringLiteral("/spool.sqlite");
    {
        // A record spooled by a program that writes another format.
        QSqlDatabase s = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "foreign-spool");
        s.setDatabaseName(spool);
        ASSERT_TRUE(s.open());
        QSqlQuery q(s);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE spool (seq INTEGER PRIMARY KEY "
                                          "AUTOINCREMENT, id TEXT NOT NULL UNIQUE, url TEXT NOT "
                                          "NULL, payload BLOB NOT NULL)")));
        q.prepare(QStringLiteral("INSERT INTO spool (id, url, payload) VALUES ('x', ?, ?)"));
        q.addBindValue(url);
        q.addBindValue(QByteArray("\x00\x00\x00\x09garbage", 11));
        ASSERT_TRUE(q.exec());
        s.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("foreign-spool"));
    QString error;
    auto store = FleetStore::Open(url, error, spool);
    ASSERT_TRUE(store && store->Connected()) << error.toStdString();
    EXPECT_EQ(store->Waiting(), 1); // kept, not lost
    EXPECT_TRUE(store->Record(numbered(1)));
    EXPECT_TRUE(store->Record(numbered(2)));
    const QStringList expected{"record 2", "record 1"};
    EXPECT_EQ(details(*store), expected);
}

// A fleet file whose folder is a plain file (nothing can be opened) until Unblock().
struct BlockedFile {
    BlockedFile() : dir(testsupport::freshTempDir()) {
        QFile blocker(dir + QStringLiteral("/db"));
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    void Unblock() {
        ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/db")));
        ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/db")));
    }
    QString Url(const char* spelling) const { return QString::fromLatin1(spelling).arg(dir); }
    QString dir;
};

// The records of one database in the fleet file, in the order they were written.
QStringList writtenOrder(const QString& file) {
    QStringList list;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "written-order");
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT detail FROM records ORDER BY rowid")));
        while (q.next())
            list << q.value(0).toString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("written-order"));
    return list;
}

// Rows of the spool file (any database's).
int spoolRows(const QString& spool) {
    int n = -1;
    {
        QSqlDatabase s = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "spool-rows");
        s.setDatabaseName(spool);
        EXPECT_TRUE(s.open());
        QSqlQuery q(s);
        if (q.exec(QStringLiteral("SELECT COUNT(*) FROM spool")) && q.next())
            n = q.value(0).toInt();
        s.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("spool-rows"));
    return n;
}

// A record spooled under one spelling of the file's URL is sent by a run that writes it
// otherwise; a row an older program keyed by the URL as typed is found too. Another file's
// run leaves it alone.
TEST(FleetSpool, ARecordWaitsForItsDatabaseHoweverTheUrlIsWritten) {
    const struct {
        const char* spooledAs;
        const char* typedByAnOlderProgram; // the row's key rewritten to this; null: as spooled
        const char* sentAs;
    } table[] = {
        {"sqlite:%1/db/fleet.sqlite", nullptr, "sqlite://%1/db/fleet.sqlite"},
        {"sqlite://%1/db/fleet.sqlite", nullptr, "sqlite:%1/db/../db/./fleet.sqlite"},
        {"sqlite:%1/db/fleet.sqlite", "sqlite://%1/db//fleet.sqlite", "sqlite:%1/db/fleet.sqlite"},
    };
    for (const auto& row : table) {
        BlockedFile file;
        const QString spool = file.dir + QStringLiteral("/spool.sqlite");
        QString error;
        {
            auto store = FleetStore::Open(file.Url(row.spooledAs), error, spool);
            ASSERT_TRUE(store);
            EXPECT_FALSE(store->Record(numbered(1)));
            EXPECT_EQ(store->Waiting(), 1);
        }
        if (row.typedByAnOlderProgram) {
            QSqlDatabase s = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "older");
            s.setDatabaseName(spool);
            ASSERT_TRUE(s.open());
            QSqlQuery q(s);
            q.prepare(QStringLiteral("UPDATE spool SET url = ?"));
            q.addBindValue(file.Url(row.typedByAnOlderProgram));
            ASSERT_TRUE(q.exec());
            s.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        file.Unblock();
        {
            auto other = FleetStore::Open(file.Url("sqlite:%1/db/other.sqlite"), error, spool);
            ASSERT_TRUE(other && other->Connected());
            EXPECT_EQ(other->Waiting(), 0) << row.sentAs;
            EXPECT_EQ(spoolRows(spool), 1) << row.sentAs;
        }
        auto store = FleetStore::Open(file.Url(row.sentAs), error, spool);
        ASSERT_TRUE(store && store->Connected()) << error.toStdString();
        EXPECT_EQ(store->Waiting(), 0) << row.sentAs;
        EXPECT_EQ(details(*store), QStringList{QStringLiteral("record 1")}) << row.sentAs;
        EXPECT_EQ(spoolRows(spool), 0) << row.sentAs;
    }
}

// What waits goes out oldest first, whatever order it was spooled in.
TEST(FleetSpool, WaitingRecordsAreSentInTimeOrder) {
    BlockedFile file;
    const QString spool = file.dir + QStringLiteral("/spool.sqlite");
    QString error;
    auto store = FleetStore::Open(file.Url("sqlite:%1/db/fleet.sqlite"), error, spool);
    ASSERT_TRUE(store);
    for (int n : {3, 1, 2})
        EXPECT_FALSE(store->Record(numbered(n)));
    file.Unblock();
    EXPECT_EQ(store->FlushSpool(), 3);
    const QStringList expected{"record 1", "record 2", "record 3"};
    EXPECT_EQ(writtenOrder(file.dir + QStringLiteral("/db/fleet.sqlite")), expected);
}

// A program that found the spool empty at its start still sends, before its own newer
// record, what another program spooled since.
TEST(FleetSpool, WhatAnotherProgramSpooledIsSentBeforeANewerRecord) {
    const QString dir = testsupport::freshTempDir();
    const QString file = dir + QStringLiteral("/fleet.sqlite");
    const QString url = QStringLiteral("sqlite:") + file;
    const QString spool = dir + QStringLiteral("/spool.sqlite");
    QString error;
    auto running = FleetStore::Open(url, error, spool);
    ASSERT_TRUE(running && running->Connected());
    EXPECT_EQ(running->Waiting(), 0);
    {
        auto other = FleetStore::Open(url, error, spool);
        ASSERT_TRUE(other && other->Connected());
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "locker2");
        locker.setDatabaseName(file);
        ASSERT_TRUE(locker.open());
        QSqlQuery q(locker);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        EXPECT_FALSE(other->Record(numbered(1)));
        ASSERT_TRUE(q.exec(QStringLiteral("COMMIT")));
        locker.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker2"));
    EXPECT_EQ(running->Waiting(), 1);
    EXPECT_TRUE(running->Record(numbered(2)));
    EXPECT_EQ(running->Waiting(), 0);
    EXPECT_EQ(spoolRows(spool), 0);
    const QStringList expected{"record 1", "record 2"};
    EXPECT_EQ(writtenOrder(file), expected);
}

// When not even the spool can be written (a folder in the file's place), records are held
// in memory and said apart from those waiting on the disk: they are lost when the program
// ends. Bench mode's fleet step fails for the detector whose records they are. The
// database's return, or the spool's, takes them.
TEST(FleetSpool, RecordsTheSpoolCannotTakeAreHeldInMemoryAndSaidApart) {
    const struct {
        const char* what;
        bool spoolBack; // the spool comes back before the database
    } table[] = {{"the database comes back", false}, {"the spool comes back", true}};
    for (const auto& row : table) {
        BlockedFile file;
        const QString spool = file.dir + QStringLiteral("/spool.sqlite");
        ASSERT_TRUE(QDir().mkpath(spool));
        QString error;
        auto store = FleetStore::Open(file.Url("sqlite:%1/db/fleet.sqlite"), error, spool);
        ASSERT_TRUE(store);
        SetFleetRecorder(store.get());
        EXPECT_FALSE(store->Record(numbered(1))) << row.what;
        EXPECT_EQ(store->Waiting(), 0) << row.what;
        EXPECT_EQ(store->Unsaved(), 1) << row.what;
        EXPECT_EQ(store->Unsaved(QStringLiteral("SN-SPOOL")), 1) << row.what;
        EXPECT_EQ(store->Unsaved(QStringLiteral("SN-OTHER")), 0) << row.what;
        EXPECT_FALSE(store->SpoolError().isEmpty()) << row.what;

        BenchResult mine, other;
        mine.identity = identity("SN-SPOOL");
        other.identity = identity("SN-OTHER");
        EXPECT_EQ(BenchFleetStep(mine).outcome, BenchOutcome::Failed) << row.what;
        EXPECT_EQ(BenchFleetStep(other).outcome, BenchOutcome::Done) << row.what;

        if (row.spoolBack) {
            ASSERT_TRUE(QDir(spool).removeRecursively());
            EXPECT_FALSE(store->Record(numbered(2)));
            EXPECT_EQ(store->Unsaved(), 0);
            EXPECT_EQ(store->Waiting(), 2);
            EXPECT_EQ(BenchFleetStep(mine).outcome, BenchOutcome::Done);
            file.Unblock();
            EXPECT_EQ(store->FlushSpool(), 2);
            EXPECT_EQ(details(*store), (QStringList{"record 2", "record 1"}));
        } else {
            file.Unblock();
            EXPECT_EQ(store->FlushSpool(), 1);
            EXPECT_EQ(store->Unsaved(), 0);
            EXPECT_EQ(details(*store), QStringList{QStringLiteral("record 1")});
        }
        EXPECT_EQ(store->Waiting(), 0) << row.what;
        SetFleetRecorder(nullptr);
    }
}

// The fleet file (with its write-ahead log) and the spool hold a site's records: created
// readable by their owner only, whatever the umask lets through.
TEST(FleetSpool, TheFleetFileAndTheSpoolAreTheOwnersOnly) {
    const mode_t old = umask(022);
    BlockedFile file;
    const QString spool = file.dir + QStringLiteral("/spool.sqlite");
    QString error;
    auto store = FleetStore::Open(file.Url("sqlite:%1/db/fleet.sqlite"), error, spool);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->Record(numbered(1))); // into the spool
    file.Unblock();
    EXPECT_EQ(store->FlushSpool(), 1);
    EXPECT_TRUE(store->Record(numbered(2)));
    umask(old);
    for (const char* name : {"/spool.sqlite", "/db/fleet.sqlite", "/db/fleet.sqlite-wal"}) {
        struct stat st {};
        ASSERT_EQ(stat((file.dir + QLatin1String(name)).toLocal8Bit().constData(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

TEST(FleetSpool, APostgresServerStoppedDuringAnActionGetsTheRecordWhenBack) {
    QString why;
    if (fleettest::pgServerUrl(why).isEmpty() && qEnvironmentVariableIsEmpty("SGD_TEST_PG_DIR"))
        GTEST_SKIP() << why.toStdString();
    fleettest::OwnPgServer server;
    ASSERT_FALSE(server.url.isEmpty());

    QString error;
    auto store = FleetStore::Open(server.url, error, server.dir + QStringLiteral("/spool.sqlite"));
    ASSERT_TRUE(store && store->Connected()) << error.toStdString();
    ASSERT_TRUE(store->Record(numbered(1)));
    ASSERT_TRUE(server.Run(QStringLiteral("halt")));
    EXPECT_FALSE(store->Record(numbered(2)));
    EXPECT_EQ(store->Waiting(), 1);
    ASSERT_TRUE(server.Run(QStringLiteral("resume")));
    EXPECT_EQ(store->FlushSpool(), 1);
    EXPECT_EQ(store->Waiting(), 0);
    const QStringList expected{"record 2", "record 1"};
    EXPECT_EQ(details(*store), expected);
}

// ------------------------------------------------------------------ TLS

// A server reached over the network with verify-full: a certificate that does not name the
// host asked for, or that the given authority did not sign, is refused with the client's
// reason; the record waits in the spool meanwhile.
TEST(FleetTls, AServerThatCannotBeVerifiedIsRefusedWithTheReason) {
    QString why;
    const QString tls = fleettest::pgServerUrl(why, "url-tls");
    if (tls.isEmpty() && qEnvironmentVariableIsEmpty("SGD_TEST_PG_DIR"))
        GTEST_SKIP() << why.toStdString();
    ASSERT_FALSE(tls.isEmpty()) << why.toStdString();
    const QString dir = testsupport::freshTempDir();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "1", "-subj", "/CN=another authority", "-keyout",
                   dir + QStringLiteral("/other.key"), "-out", dir + QStringLiteral("/other.crt")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    const QString rootcert = tls.mid(tls.indexOf(QLatin1String("sslrootcert=")) + 12);
    QString wrongHost = tls;
    wrongHost.replace(QLatin1String("@localhost:"), QLatin1String("@127.0.0.1:"));
    QString otherAuthority = tls;
    otherAuthority.replace(rootcert, dir + QStringLiteral("/other.crt"));
    QString noAuthority = tls;
    noAuthority.replace(rootcert, dir + QStringLiteral("/missing.crt"));
    const struct {
        const char* what;
        QString url;
        const char* says;
    } table[] = {
        {"as set up", tls, nullptr},
        {"another host name", wrongHost, "does not match host name \"127.0.0.1\""},
        {"another authority", otherAuthority, "certificate verify failed"},
        {"no authority file", noAuthority, "root certificate file"},
    };
    for (const auto& row : table) {
        const QString url = fleettest::freshPgDatabase(fleettest::pgServerUrl(why), row.url);
        ASSERT_FALSE(url.isEmpty()) << row.what;
        QString error;
        auto store = FleetStore::Open(url, error, dir + QStringLiteral("/spool.sqlite"));
        ASSERT_TRUE(store) << row.what << ": " << error.toStdString();
        if (!row.says) {
            EXPECT_TRUE(store->Connected()) << error.toStdString();
            EXPECT_TRUE(store->Record(numbered(1)));
            continue;
        }
        EXPECT_FALSE(store->Connected()) << row.what;
        EXPECT_TRUE(error.contains(QLatin1String(row.says)))
            << row.what << ": " << error.toStdString();
        EXPECT_FALSE(store->Record(numbered(1))) << row.what;
        EXPECT_EQ(store->Waiting(), 1) << row.what;
        EXPECT_TRUE(store->LastError().contains(QLatin1String(row.says)))
            << row.what << ": " << store->LastError().toStdString();
    }
}

// ------------------------------------------------------------------ fleet URLs

TEST(FleetUrl, AUrlThatCannotBeUsedIsRefusedWithTheReason) {
    const struct {
        const char* url;
        const char* says;
    } table[] = {
        {"postgresql://fleet@dbhost", "no database"},
        {"postgresql://fleet@dbhost:99999/fleet", "bad port"},
        {"postgresql://fleet@dbhost:54x/fleet", "bad port"},
        {"postgresql://fleet@dbhost/fleet?port=5432x", "bad port"},
        {"postgresql://fleet@dbhost/fleet?sslmod=require", "unknown parameter sslmod"},
        {"postgresql://fleet@dbhost/fleet?sslmode=sometimes", "bad value of sslmode"},
        {"postgresql://fleet@dbhost/fleet?connect_timeout=soon", "bad value of connect_timeout"},
        {"mysql://fleet@dbhost/fleet", "expected postgresql://"},
        {"sqlite:", "no file"},
        // Options the store does not know would reach the database client as they stand.
        {"postgresql://fleet@dbhost/fleet?options=-csearch_path%3Dother", "unknown parameter"},
        {"postgresql://fleet@dbhost/fleet?passfile=/tmp/x", "unknown parameter passfile"},
        {"postgresql://fleet@dbhost/fleet?hostaddr=127.0.0.2", "unknown parameter hostaddr"},
        // A value that would end early and start another option: blanks, the driver's ";",
        // quotes, backslashes, control characters, and an empty value (the client would take
        // the next option as its value).
        {"postgresql://fleet@dbhost/fleet?application_name=x%20host=127.0.0.2",
         "bad value of application_name"},
        {"postgresql://fleet@dbhost/fleet?application_name=x;host=127.0.0.2",
         "bad value of application_name"},
        {"postgresql://fleet@dbhost/fleet?sslmode=verify-full%09sslmode=disable",
         "bad value of sslmode"},
        {"postgresql://fleet@dbhost/fleet?sslrootcert=%27/tmp/ca.crt%27",
         "bad value of sslrootcert"},
        {"postgresql://fleet@dbhost/fleet?sslkey=a%22b", "bad value of sslkey"},
        {"postgresql://fleet@dbhost/fleet?sslcert=a%5Cb", "bad value of sslcert"},
        {"postgresql://fleet@dbhost/fleet?application_name=a%0Ab", "bad value of application_name"},
        {"postgresql://fleet@dbhost/fleet?application_name=a%00b", "bad value of application_name"},
        {"postgresql://fleet@dbhost/fleet?application_name=&sslmode=require",
         "no value of application_name"},
        {"postgresql://fleet@dbhost/fleet?host=%2Ftmp%2Fx%20host%3D127.0.0.2", "bad value of host"},
        {"postgresql://fl%20eet@dbhost/fleet", "bad user"},
        {"postgresql://fleet@db%27host/fleet", "bad host"},
        {"postgresql://fleet@dbhost/fle%5Cet", "bad database"},
        {"postgresql://fleet@dbhost/fleet%20sslmode=disable", "bad database"},
    };
    const QString dir = testsupport::freshTempDir();
    const QString spool = dir + QStringLiteral("/spool.sqlite");
    for (const auto& row : table) {
        QString error;
        EXPECT_FALSE(FleetStore::Open(QString::fromLatin1(row.url), error, spool)) << row.url;
        EXPECT_TRUE(error.contains(QLatin1String(row.says)))
            << row.url << ": " << error.toStdString();
    }
    EXPECT_FALSE(QFile::exists(spool)) << "a refused URL spools nothing";
}

// A password, wherever the URL holds it, is refused, and no message repeats it.
TEST(FleetUrl, APasswordAnywhereIsRefusedAndNeverRepeated) {
    const char* const secret = "Hx7secret";
    const char* const table[] = {
        "postgresql://fleet:Hx7secret@dbhost/fleet",
        "postgresql://fleet%3AHx7secret@dbhost/fleet",
        "postgres://fleet:Hx7secret@dbhost:5433/fleet?sslmode=require",
        "postgresql://fleet@dbhost/fleet?password=Hx7secret",
        "postgresql://fleet@dbhost/fleet?PassWord=Hx7secret",
        "postgresql://fleet@dbhost/fleet?pass%77ord=Hx7secret",
        "postgresql://fleet@dbhost/fleet?application_name=x%20password=Hx7secret",
        "postgresql://fleet@dbhost/fleet?application_name=password=Hx7secret",
        "postgresql://fleet@dbhost/fleet?application_name=x%20password%3DHx7secret",
        "postgresql://fleet@dbhost/fleet%20password=Hx7secret",
        "postgresql://fleet%20password=Hx7secret@dbhost/fleet",
        "postgresql://fleet@dbhost%20password=Hx7secret/fleet",
        "mysql://fleet:Hx7secret@dbhost/fleet",
    };
    const QString dir = testsupport::freshTempDir();
    const QString spool = dir + QStringLiteral("/spool.sqlite");
    for (const char* url : table) {
        QString error;
        EXPECT_FALSE(FleetStore::Open(QString::fromLatin1(url), error, spool)) << url;
        EXPECT_TRUE(error.contains(QLatin1String("password")))
            << url << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String(secret), Qt::CaseInsensitive))
            << url << ": " << error.toStdString();
    }
    EXPECT_FALSE(QFile::exists(spool));
}

// URLs the store takes: every parameter it knows. The server named does not exist on this
// machine (a closed port on the loopback), so each store only spools; the message says why
// without a password.
TEST(FleetUrl, TheKnownParametersAreTaken) {
    const char* const table[] = {
        "postgresql://fleet@127.0.0.1:1/fleet?sslmode=require&connect_timeout=2"
        "&application_name=bench-2",
        "postgresql://fleet@localhost:1/fleet?sslmode=verify-full&sslrootcert=/etc/ssl/ca.crt"
        "&sslcert=/home/u/.postgresql/u.crt&sslkey=/home/u/.postgresql/u.key",
        "postgresql://fleet@/fleet?host=127.0.0.1&port=1",
        "postgresql://fleet@[::1]:1/fleet",
    };
    const QString dir = testsupport::freshTempDir();
    for (const char* url : table) {
        QString error;
        auto store = FleetStore::Open(QString::fromLatin1(url), error,
                                      dir + QStringLiteral("/spool.sqlite"));
        ASSERT_TRUE(store) << url << ": " << error.toStdString();
        EXPECT_FALSE(store->Connected()) << url;
        EXPECT_FALSE(error.contains(QLatin1String("refused: "))) << error.toStdString();
    }
}

// ------------------------------------------------------------------ the database's identity

// The spool keeps records under the database they are for, whatever spelling of the URL:
// the canonical file for SQLite; the user, host, port and database for PostgreSQL, with the
// client's defaults filled in.
TEST(FleetIdentity, EverySpellingOfOneDatabaseGivesOneIdentity) {
    qunsetenv("PGHOST");
    qunsetenv("PGPORT");
    qunsetenv("PGUSER");
    const QString dir = testsupport::freshTempDir();
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/sub")));
    ASSERT_TRUE(QFile::link(dir, dir + QStringLiteral("/link")));
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(dir.toLocal8Bit().constData(), real));
    const QString file = QString::fromLocal8Bit(real) + QStringLiteral("/f.sqlite");
    const struct {
        QString url, identity;
    } table[] = {
        {QStringLiteral("sqlite:") + dir + QStringLiteral("/f.sqlite"), "sqlite:" + file},
        {QStringLiteral("sqlite://") + dir + QStringLiteral("/f.sqlite"), "sqlite:" + file},
        {QStringLiteral("sqlite:") + dir + QStringLiteral("//sub/../f.sqlite"), "sqlite:" + file},
        {QStringLiteral("sqlite:") + dir + QStringLiteral("/./f.sqlite"), "sqlite:" + file},
        {QStringLiteral("sqlite:") + dir + QStringLiteral("/link/f.sqlite"), "sqlite:" + file},
        {"postgresql://fleet@LocalHost/fleet", "postgresql://fleet@localhost:5432/fleet"},
        {"postgres://fleet@localhost:5432/fleet?sslmode=require&application_name=a",
         "postgresql://fleet@localhost:5432/fleet"},
        {"postgresql://fleet@127.0.0.1:1/fleet?connect_timeout=1",
         "postgresql://fleet@127.0.0.1:1/fleet"},
        {"postgresql://fleet@/fleet?host=127.0.0.1&port=1", "postgresql://fleet@127.0.0.1:1/fleet"},
        {"postgresql://site@%2Ftmp%2Fpg%2F:1/fleet", "postgresql://site@%2Ftmp%2Fpg:1/fleet"},
        {"postgresql://site@/fleet?host=/tmp//pg&port=1", "postgresql://site@%2Ftmp%2Fpg:1/fleet"},
        {"postgresql://other@/fleet?host=/tmp/pg&port=1", "postgresql://other@%2Ftmp%2Fpg:1/fleet"},
        {"postgresql://site@/other?host=/tmp/pg&port=1", "postgresql://site@%2Ftmp%2Fpg:1/other"},
    };
    for (const auto& row : table) {
        QString error;
        auto store = FleetStore::Open(row.url, error, dir + QStringLiteral("/spool.sqlite"));
        ASSERT_TRUE(store) << row.url.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(store->Identity(), row.identity) << row.url.toStdString();
    }
}

// ------------------------------------------------------------------ due dates

TEST(FleetDueDates, FromTheStampsAsTheConfigurationDisplayDatesThem) {
    const uint32_t unset = 0xFFFFFFFF;
    const struct {
        const char* what;
        uint32_t lastCal;
        uint32_t calDays;
        uint32_t lastBump;
        uint16_t bumpDays;
        std::optional<QDate> cal, bump;
    } table[] = {
        {"unset", unset, 90, unset, 30, std::nullopt, std::nullopt},
        {"above the life limit", 64368001, 90, 64368001, 30, std::nullopt, std::nullopt},
        {"newer than the counter", kLife - 5, 90, kLife, 30, std::nullopt, std::nullopt},
        {"past", kLife + 200 * kDay, 90, kLife + 40 * kDay, 30, QDate(2026, 2, 25),
         QDate(2026, 6, 5)},
        {"within 30 days", kLife + 80 * kDay, 90, kLife + 20 * kDay, 30, QDate(2026, 6, 25),
         QDate(2026, 6, 25)},
        {"later", kLife + 10 * kDay, 180, kLife + 1 * kDay, 60, QDate(2026, 12, 2),
         QDate(2026, 8, 13)},
        {"the day after, from 23:00", kLife + 13 * 3600, 1, kLife + 13 * 3600, 1,
         QDate(2026, 6, 15), QDate(2026, 6, 15)},
    };
    for (const auto& row : table) {
        RSGDCFG cfg{};
        cfg.mGas.mLastCal = row.lastCal;
        cfg.mGas.mCalInterval = row.calDays * kDay;
        cfg.mGas.mLastBump = row.lastBump;
        cfg.mGas.mBumpInterval = row.bumpDays;
        EXPECT_EQ(CalibrationDue(cfg, kLife, kNow), row.cal) << row.what;
        EXPECT_EQ(BumpDue(cfg, kLife, kNow), row.bump) << row.what;
    }
}

} // namespace
