// sgdtool's actions recorded in the fleet database and read back with fleet list/show, on
// SQLite and on the tests' PostgreSQL server: a read, a write, an event log downloaded
// twice, a calibration and a firmware upgrade against the virtual detector; two programs
// recording at once; --no-record.
#include "FirmwareImages.h"
#include "FleetTestDb.h"
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using Result = testsupport::ToolResult;

// One sgdtool run with its own settings and data folders.
Result RunSgdtool(const QString& configHome, const QString& dataHome, const QStringList& args) {
    // Unlike FleetCommandsTest::Run, this adds neither --port nor --fleet-url, so callers put
    // every option in args themselves. Only the two XDG folders are overridden; the rest of the
    // environment is inherited.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
    p.start(QStringLiteral(SGDTOOL_PATH), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return Result{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                  QString::fromUtf8(p.readAllStandardError())};
}

// The parameter is an engine name handed to fleettest::freshFleetUrl. Each test gets its own fleet
// database, its own settings and data folders, and its own virtual detector with serial FLEET-0001
// and software 23, which the fleet later shows as firmware 2.3.
class FleetCommandsTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        QString why;
        bool skip = false;
        // freshFleetUrl sets skip when the engine cannot be used here, and the test is then
        // skipped with its reason. An empty url without skip is a failure that carries the same
        // reason.
        url = fleettest::freshFleetUrl(GetParam(), testsupport::freshTempDir(), why, skip);
        if (skip) GTEST_SKIP() << why.toStdString();
        ASSERT_FALSE(url.isEmpty()) << why.toStdString();
        sim::Identity id;
        id.serial = "FLEET-0001";
        id.sw = 23;
        sim::Options options;
        options.identity = id;
        det = std::make_unique<sim::VirtualDetector>(options);
        ASSERT_TRUE(det->start());
        // The short calibration and span hold times keep the calibrate run of the first test
        // quick.
        det->setCalibrationTimeMs(300);
        det->setSpanHoldMs(300);
    }
    void TearDown() override {
        if (det) det->stop();
    }

    // The options are prepended in two steps, so the final command line is --fleet-url url [--port
    // pty] args. Fleet subcommands pass port=false because they read only the database.
    void Start(QProcess& p, QStringList args, bool port = true) {
        testsupport::prepareSgdtool(p, configHome, dataHome);
        if (port)
            args = QStringList{QStringLiteral("--port"), QString::fromStdString(det->slavePath())} +
                   args;
        args = QStringList{QStringLiteral("--fleet-url"), url} + args;
        testsupport::startSgdtool(p, args);
        ASSERT_TRUE(p.waitForStarted());
    }
    Result Run(const QStringList& args, bool port = true) {
        QProcess p;
        Start(p, args, port);
        // The long wait allows for the calibration and firmware upgrade runs against the virtual
        // detector.
        EXPECT_TRUE(p.waitForFinished(120000));
        return testsupport::toolResult(p);
    }
    Result Fleet(const QStringList& args) { return Run(QStringList{"fleet"} + args, false); }

    // The history lines of `fleet show` for one action.
    static QStringList lines(const Result& show, const QString& action) {
        QStringList found;
        for (const QString& l : show.out.split(QLatin1Char('\n')))
            if (l.contains(QStringLiteral("  ") + action + QStringLiteral("  "))) found << l;
        return found;
    }

    std::unique_ptr<sim::VirtualDetector> det;
    QString url;
    QString configHome = testsupport::freshTempDir();
    QString dataHome = testsupport::freshTempDir();
};

// Each action runs as its own process against the same detector and the same fleet, so fleet show
// at the end must have collected the records of all six runs.
TEST_P(FleetCommandsTest, EveryActionAppearsInFleetShow) {
    Result r = Run({QStringLiteral("read-config")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("fleet:"))) << r.err.toStdString();
    r = Run({QStringLiteral("write-config"), QStringLiteral("calDays=90"),
             QStringLiteral("highAlarm=20")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString csv = testsupport::freshTempDir() + QStringLiteral("/events.csv");
    r = Run({QStringLiteral("event-log"), QStringLiteral("--csv"), csv});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The count the first download prints is what fleet show must give as event-log-entries. The
    // second, identical download adds a second history line but must leave that count unchanged.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(\\d+) events written")).match(r.out);
    ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
    const int events = m.captured(1).toInt();
    ASSERT_GT(events, 0);
    r = Run({QStringLiteral("event-log")}); // the same log again
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = Run({QStringLiteral("calibrate"), QStringLiteral("--second-ms"), QStringLiteral("10")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // This upgrade takes the detector from 2.3 to 2.4, as the summary and the firmware history
    // line below check.
    r = Run({QStringLiteral("firmware"),
             testsupport::firmwareImageFile(24, false, 3, QStringLiteral("fw.img"))});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const Result show = Fleet({QStringLiteral("show"), QStringLiteral("FLEET-0001")});
    ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
    const QStringList out = show.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(out.contains(QStringLiteral("firmware=2.4"))) << show.out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("event-log-entries=%1").arg(events)))
        << show.out.toStdString();
    // read-config, and the reads that write-config and calibrate begin with.
    EXPECT_EQ(lines(show, QStringLiteral("read-device")).size(), 3);
    const QStringList writes = lines(show, QStringLiteral("write-device"));
    ASSERT_EQ(writes.size(), 1);
    EXPECT_TRUE(writes[0].contains(QStringLiteral("status=0")));
    // The write-device line names every changed setting with its old and new value: the high alarm
    // from 15 to 20, and the calibration interval from 180 to 90 days.
    EXPECT_TRUE(writes[0].contains(QStringLiteral("high alarm 15 -> 20")));
    EXPECT_TRUE(writes[0].contains(QStringLiteral("calibration interval 180 -> 90 days")));
    EXPECT_EQ(lines(show, QStringLiteral("event-log")).size(), 2);
    const QStringList cals = lines(show, QStringLiteral("calibration"));
    ASSERT_EQ(cals.size(), 1);
    EXPECT_TRUE(cals[0].contains(QStringLiteral("status=0")));
    EXPECT_TRUE(cals[0].contains(QStringLiteral("OK, completed")));
    const QStringList fw = lines(show, QStringLiteral("firmware"));
    ASSERT_EQ(fw.size(), 1);
    EXPECT_TRUE(fw[0].contains(QStringLiteral("status=0")));
    EXPECT_TRUE(fw[0].contains(QStringLiteral("firmware 2.3 -> 2.4: upgraded to 2.4")))
        << fw[0].toStdString();
}

TEST_P(FleetCommandsTest, WriteWhoseReadBackDiffersIsRecordedWithTheFieldsItDidNotStore) {
    Result r = Run({QStringLiteral("read-config")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The low byte of the high alarm (gas block offset 1) is stored with its bit 0 flipped:
    // 20.0 (00 C8) is kept as 20.1 (00 C9).
    det->setWrongStoreFault(sim::WrongStoreFault{true, 1, 0x01, -1});
    r = Run({QStringLiteral("write-config"), QStringLiteral("calDays=90"),
             QStringLiteral("highAlarm=20")});
    // The run's exit code and the recorded status below are the same number, so the fleet keeps
    // the outcome the technician saw.
    EXPECT_EQ(r.exitCode, 196) << r.err.toStdString();

    const Result show = Fleet({QStringLiteral("show"), QStringLiteral("FLEET-0001")});
    ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
    const QStringList writes = lines(show, QStringLiteral("write-device"));
    ASSERT_EQ(writes.size(), 1) << show.out.toStdString();
    const QString& w = writes[0];
    EXPECT_TRUE(w.contains(QStringLiteral("status=196"))) << w.toStdString();
    EXPECT_FALSE(w.contains(QStringLiteral("status=0"))) << w.toStdString();
    // The field it did not store as written, with both values; no claim that the write
    // changed the alarm as asked.
    EXPECT_TRUE(
        w.contains(QStringLiteral("not stored as written: highAlarm written 20.0, read 20.1")))
        << w.toStdString();
    EXPECT_FALSE(w.contains(QStringLiteral("high alarm 15 -> 20"))) << w.toStdString();
    // calDays was stored as written, so it must not be listed with the fields that were not.
    EXPECT_FALSE(w.contains(QStringLiteral("calDays"))) << "stored as written";
}

// Instead of the fixture's detector, this test uses the separate sgdsim program, found in the
// parent of sgdtool's folder. Started with --keep-firmware, it acknowledges the upgrade without
// changing its firmware.
TEST_P(FleetCommandsTest, FirmwareTheDetectorDidNotTakeIsRecordedAsFailed) {
    // sgdsim acknowledges the execute but keeps running 2.3.
    QProcess sim;
    sim.start(QFileInfo(QStringLiteral(SGDTOOL_PATH)).absolutePath() + QStringLiteral("/../sgdsim"),
              {QStringLiteral("--serial"), QStringLiteral("FLEET-0002"),
               QStringLiteral("--keep-firmware")});
    ASSERT_TRUE(sim.waitForStarted());
    // sgdsim prints its pty path as its first line. Reading it before that line arrives would give
    // an empty port, so the test waits up to 5 s.
    ASSERT_TRUE(sim.waitForReadyRead(5000));
    const QString pty = QString::fromUtf8(sim.readLine()).trimmed();
    // port is false because --port is given here with sgdsim's pty instead of the fixture
    // detector's.
    const Result r = Run({QStringLiteral("--port"), pty, QStringLiteral("firmware"),
                          testsupport::firmwareImageFile(24, false, 3, QStringLiteral("fw.img"))},
                         false);
    // sgdsim is stopped right after the run, before any of the checks below can end the test.
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(5000));
    // The tool itself reports that the detector still runs 2.3.
    EXPECT_EQ(r.exitCode, 136) << r.err.toStdString();
    EXPECT_TRUE(r.out.split(QLatin1Char('\n')).contains(QStringLiteral("firmware=2.3")))
        << r.out.toStdString();

    const Result show = Fleet({QStringLiteral("show"), QStringLiteral("FLEET-0002")});
    ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
    const QStringList fw = lines(show, QStringLiteral("firmware"));
    ASSERT_EQ(fw.size(), 1) << show.out.toStdString();
    EXPECT_TRUE(fw[0].contains(QStringLiteral("status=136"))) << fw[0].toStdString();
    EXPECT_TRUE(fw[0].contains(
        QStringLiteral("firmware 2.3 -> 2.4: failed, the detector kept firmware 2.3")))
        << fw[0].toStdString();
    // The fleet's summary keeps the firmware actually running, 2.3, not the 2.4 that was asked
    // for.
    EXPECT_TRUE(show.out.split(QLatin1Char('\n')).contains(QStringLiteral("firmware=2.3")))
        << show.out.toStdString();
}

// With --no-record, the detector never enters the fleet. Showing it is an error with exit 1, while
// listing the empty fleet still succeeds.
TEST_P(FleetCommandsTest, NoRecordLeavesTheDatabaseAsItWas) {
    Result r = Run({QStringLiteral("--no-record"), QStringLiteral("read-config")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = Fleet({QStringLiteral("show"), QStringLiteral("FLEET-0001")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no detector with serial number FLEET-0001")));
    r = Fleet({QStringLiteral("list")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.out.contains(QStringLiteral("FLEET-0001")));
}

// The two thresholds bracket the 28 days until the bump is due: 30 includes the detector, 20
// leaves it out.
TEST_P(FleetCommandsTest, ListsTheDetectorsDueWithinTheDaysAndWritesCsv) {
    // The virtual detector's last bump test makes its bump due in 28 days.
    ASSERT_EQ(Run({QStringLiteral("read-config")}).exitCode, 0);
    Result r = Fleet({QStringLiteral("list"), QStringLiteral("--due"), QStringLiteral("30")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("FLEET-0001"))) << r.out.toStdString();
    r = Fleet({QStringLiteral("list"), QStringLiteral("--due"), QStringLiteral("20")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.out.contains(QStringLiteral("FLEET-0001"))) << r.out.toStdString();

    const QString csv = testsupport::freshTempDir() + QStringLiteral("/fleet.csv");
    r = Fleet({QStringLiteral("list"), QStringLiteral("--csv"), csv});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Rows end in CRLF; SkipEmptyParts drops the empty piece after the last one. So two rows mean
    // the column heads and exactly one detector.
    const QStringList rows = QString::fromUtf8(testsupport::readFile(csv))
                                 .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], QStringLiteral(
                           "serial,sensor,firmware,life,last_seen,cal_due,bump_due,alarms,state"));
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("FLEET-0001,H2S,2.3,"))) << rows[1].toStdString();
    // The last column, state, must read "due" for this detector.
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral(",due"))) << rows[1].toStdString();

    // Bad arguments are refused before anything is opened.
    EXPECT_EQ(
        Fleet({QStringLiteral("list"), QStringLiteral("--due"), QStringLiteral("x")}).exitCode, 2);
    EXPECT_EQ(Fleet({QStringLiteral("show")}).exitCode, 2);
    EXPECT_EQ(Fleet({QStringLiteral("nothing")}).exitCode, 2);
}

// Both processes are started before either is waited on, so their records reach the fleet database
// at overlapping times. Each --demo run has its own virtual detector with serial KS12345678. Three
// rounds must leave six read-device lines, so no record is lost to the overlap.
TEST_P(FleetCommandsTest, TwoBenchesRecordingTheSameDetectorAtOnceKeepEveryRecord) {
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        QProcess a, b;
        // Each bench its own virtual detector with the same serial number.
        Start(a, {QStringLiteral("--demo"), QStringLiteral("read-config")}, false);
        Start(b, {QStringLiteral("--demo"), QStringLiteral("read-config")}, false);
        for (QProcess* p : {&a, &b}) {
            ASSERT_TRUE(p->waitForFinished(60000));
            EXPECT_EQ(p->exitCode(), 0);
            const QString err = QString::fromUtf8(p->readAllStandardError());
            // Any fleet message on stderr, such as a record left waiting in the spool, counts as a
            // failure here.
            EXPECT_FALSE(err.contains(QStringLiteral("fleet"))) << err.toStdString();
        }
    }
    const Result show = Fleet({QStringLiteral("show"), QStringLiteral("KS12345678")});
    ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
    EXPECT_EQ(lines(show, QStringLiteral("read-device")).size(), 2 * kRounds)
        << show.out.toStdString();
}

// The database server stopped while benches work: the action succeeds as before, its record
// waits in the spool, and the next program run after the server is back sends it.
TEST(FleetServerAway, TheActionSucceedsAndItsRecordArrivesWhenTheServerIsBack) {
    QString why;
    // The test is skipped only when neither a PostgreSQL server URL nor SGD_TEST_PG_DIR is
    // available. OwnPgServer gives a server this test alone halts and resumes.
    if (fleettest::pgServerUrl(why).isEmpty() && qEnvironmentVariableIsEmpty("SGD_TEST_PG_DIR"))
        GTEST_SKIP() << why.toStdString();
    fleettest::OwnPgServer server;
    ASSERT_FALSE(server.url.isEmpty());
    const QString url = server.url;
    const QString dataHome = testsupport::freshTempDir();
    const QString configHome = testsupport::freshTempDir();
    auto run = [&](const QStringList& args) {
        return RunSgdtool(configHome, dataHome,
                          QStringList{QStringLiteral("--fleet-url"), url} + args);
    };
    // The identity run, made while the server is still up, puts the detector into the fleet first.
    ASSERT_EQ(run({QStringLiteral("--demo"), QStringLiteral("identity")}).exitCode, 0);
    ASSERT_TRUE(server.Run(QStringLiteral("halt")));
    // With the server halted, read-config still succeeds and prints the detector's settings; only
    // its record goes to the spool.
    Result r = run({QStringLiteral("--demo"), QStringLiteral("read-config")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptSerialLabel=KS12345678")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("1 record(s) wait in the spool")))
        << r.err.toStdString();
    ASSERT_TRUE(server.Run(QStringLiteral("resume")));
    // This fleet show run is itself the next run after the resume. It must send the spooled record
    // before reading, or the read-device line below would be missing.
    r = run({QStringLiteral("fleet"), QStringLiteral("show"), QStringLiteral("KS12345678")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("  identity  status=0")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("  read-device  status=0"))) << r.out.toStdString();
}

// A fleet file that cannot be opened (its folder is a plain file): the run's record waits in
// the spool, and the run succeeds. When the spool cannot be written either (a folder in its
// place), the record is held in memory only: the run says it is lost and exits 75.
TEST(FleetSpoolTool, RecordsTheSpoolCannotTakeMakeTheRunFail) {
    // Each row gives the expected exit code, a text stderr must contain (%1 is replaced by the
    // data folder), and a text it must not contain.
    const struct {
        const char* what;
        bool spoolBlocked;
        int exitCode;
        const char* says;
        const char* never;
    } table[] = {
        {"spool writable", false, 0, "fleet: 1 record(s) wait in the spool", "lost"},
        {"spool blocked", true, 75,
         "fleet: 1 record(s) could not be written to the spool %1/TARVISK/fleet-spool.sqlite (",
         "wait in the spool"},
    };
    for (const auto& row : table) {
        const QString dataHome = testsupport::freshTempDir();
        const QString configHome = testsupport::freshTempDir();
        // blocked is a plain file, so the fleet file inside it as a folder,
        // sqlite:blocked/fleet.sqlite, cannot be created.
        const QString blocked = testsupport::freshTempDir() + QStringLiteral("/db");
        QFile blocker(blocked);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        if (row.spoolBlocked) {
            // A folder at the spool file's path keeps the spool from being opened, which leaves
            // the record nowhere but in memory.
            ASSERT_TRUE(QDir().mkpath(dataHome + QStringLiteral("/TARVISK/fleet-spool.sqlite")));
        }
        const Result r =
            RunSgdtool(configHome, dataHome,
                       {QStringLiteral("--demo"), QStringLiteral("--fleet-url"),
                        QStringLiteral("sqlite:") + blocked + QStringLiteral("/fleet.sqlite"),
                        QStringLiteral("identity")});
        EXPECT_EQ(r.exitCode, row.exitCode) << row.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("KS12345678"))) << row.what;
        EXPECT_TRUE(
            r.err.contains(QString::fromLatin1(row.says).replace(QLatin1String("%1"), dataHome)))
            << row.what << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String(row.never)))
            << row.what << ": " << r.err.toStdString();
        if (row.spoolBlocked) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("they are lost when this program ends")))
                << r.err.toStdString();
        }
    }
}

// Bench mode with the fleet file away: a detector whose records wait in the spool file is
// done; one whose records not even the spool took fails its fleet step, in the line and in
// the summary.
TEST(FleetSpoolTool, BenchModeFailsTheFleetStepOfRecordsThatAreLost) {
    // Each row gives the start of the bench line on stdout and a piece of the summary row. With
    // the spool blocked, the fleet step fails, and so do the detector's overall result and the
    // exit code of 1.
    const struct {
        const char* what;
        bool spoolBlocked;
        int exitCode;
        const char* line;
        const char* row;
    } table[] = {
        {"spool writable", false, 0,
         "serial=KS12345678 result=done identity=done profile=- "
         "event-log=done fleet=done file=",
         ",KS12345678,done,,done,done,done,,"},
        {"spool blocked", true, 1,
         "serial=KS12345678 result=failed identity=done profile=- "
         "event-log=done fleet=failed file=",
         ",KS12345678,done,,done,failed,failed,"},
    };
    for (const auto& row : table) {
        const QString dataHome = testsupport::freshTempDir();
        const QString work = testsupport::freshTempDir();
        // As in the test above, a plain file named db makes the fleet file under work/db
        // impossible to create.
        QFile blocker(work + QStringLiteral("/db"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/events")));
        if (row.spoolBlocked) {
            ASSERT_TRUE(QDir().mkpath(dataHome + QStringLiteral("/TARVISK/fleet-spool.sqlite")));
        }
        const Result r =
            RunSgdtool(testsupport::freshTempDir(), dataHome,
                       {QStringLiteral("--demo"), QStringLiteral("--fleet-url"),
                        QStringLiteral("sqlite:") + work + QStringLiteral("/db/fleet.sqlite"),
                        QStringLiteral("bench"), QStringLiteral("--event-log"),
                        work + QStringLiteral("/events"), QStringLiteral("--summary"),
                        work + QStringLiteral("/summary.csv"), QStringLiteral("--count"),
                        QStringLiteral("1")});
        EXPECT_EQ(r.exitCode, row.exitCode) << row.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QLatin1String(row.line)))
            << row.what << ": " << r.out.toStdString();
        EXPECT_TRUE(testsupport::readFile(work + QStringLiteral("/summary.csv")).contains(row.row))
            << row.what;
    }
}

// A spooled record leaves the spool only after the fleet file's commit of it reached the
// disk: between the commit's writes to the file's write-ahead log and the spool's deletion,
// the log is synced. Seen from outside with strace (each write and sync with its file).
TEST(FleetSpoolTool, ASpoolRowGoesOnlyAfterTheCommitIsOnTheDisk) {
    {
        // strace is tried first on a trivial command; if it cannot run here, the test is skipped
        // rather than failed.
        QProcess probe;
        probe.start(QStringLiteral("strace"), {"-o", "/dev/null", "true"});
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            GTEST_SKIP() << "strace cannot run here (scripts/setup.sh installs it)";
    }
    const QString dataHome = testsupport::freshTempDir();
    const QString configHome = testsupport::freshTempDir();
    const QString folder = testsupport::freshTempDir() + QStringLiteral("/db");
    const QString url = QStringLiteral("sqlite:") + folder + QStringLiteral("/fleet.sqlite");
    {
        // The file is closed at the brace, and its presence in place of the folder makes the first
        // run spool its record.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Result r = RunSgdtool(
        configHome, dataHome,
        {QStringLiteral("--demo"), QStringLiteral("--fleet-url"), url, QStringLiteral("identity")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(r.err.contains(QStringLiteral("1 record(s) wait in the spool")));
    // Replacing the plain file with a folder lets the next run create the fleet file and send the
    // spooled record.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));

    // The next run sends it.
    const QString log = dataHome + QStringLiteral("/strace.log");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // The leak check of a sanitizer build stops the program's threads with ptrace, which it
    // cannot do under strace.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
    // -f follows the program's threads and children. -y prints each descriptor with its file path,
    // which lets the lines be told apart by file. -qq hides strace's own messages. Only write and
    // sync calls are traced.
    p.start(QStringLiteral("strace"),
            {"-f", "-y", "-qq", "-e", "trace=write,pwrite64,writev,pwritev,fsync,fdatasync", "-o",
             log, SGDTOOL_PATH, "--fleet-url", url, "fleet", "show", "KS12345678"});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().contains("  identity  status=0"));

    // With -y, a descriptor appears as fd<path>, so the closing '>' matches the write-ahead log
    // file names exactly. The '/' placed before fleetLog below makes it match only a file named
    // exactly fleet.sqlite-wal.
    const QString fleetLog = QStringLiteral("fleet.sqlite-wal>");
    const QString spoolLog = QStringLiteral("fleet-spool.sqlite-wal>");
    const QRegularExpression sync(QStringLiteral("\\b(fsync|fdatasync)\\("));
    const QStringList lines = QString::fromUtf8(testsupport::readFile(log)).split('\n');
    bool committed = false, synced = false, deleted = false;
    // A write to the fleet log sets committed and clears synced. A sync of the fleet log sets
    // synced only after such a write. The first non-sync write to the spool log after a commit is
    // taken as the deletion and must find synced true. For example, fleet write, fleet fsync,
    // spool write passes; fleet write, spool write fails.
    for (const QString& line : lines) {
        const bool fleet = line.contains(QLatin1Char('/') + fleetLog);
        const bool spool = line.contains(spoolLog);
        if (fleet && sync.match(line).hasMatch()) {
            synced = committed;
        } else if (fleet) {
            committed = true;
            synced = false;
        } else if (spool && committed && !sync.match(line).hasMatch()) {
            deleted = true;
            EXPECT_TRUE(synced) << "the spool row went before the commit was synced:\n"
                                << line.toStdString();
            break;
        }
    }
    // Without a spool write after a fleet write, the loop never checks the order, so that case
    // fails on its own.
    EXPECT_TRUE(deleted) << "no write of the spool after the commit";
}

// The virtual detector of --demo records into a demo fleet of its own: the default fleet
// (and a shared one named in the settings) never gets the made-up detector.
TEST(FleetDemo, TheVirtualDetectorRecordsIntoItsOwnFleet) {
    // No --fleet-url is given, so the runs use the default fleet; the demo fleet file is looked
    // for in the data folder.
    const QString dataHome = testsupport::freshTempDir();
    const QString configHome = testsupport::freshTempDir();
    auto run = [&](const QStringList& args) { return RunSgdtool(configHome, dataHome, args); };
    const Result read = run({QStringLiteral("--demo"), QStringLiteral("read-config")});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dataHome + QStringLiteral("/TARVISK/fleet-demo.sqlite")));

    const QString demoUrl =
        QStringLiteral("sqlite:") + dataHome + QStringLiteral("/TARVISK/fleet-demo.sqlite");
    // Naming the demo fleet file explicitly shows that it holds the virtual detector's read.
    Result show = run({QStringLiteral("--fleet-url"), demoUrl, QStringLiteral("fleet"),
                       QStringLiteral("show"), QStringLiteral("KS12345678")});
    ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
    EXPECT_TRUE(show.out.contains(QStringLiteral("  read-device  status=0")))
        << show.out.toStdString();

    // The default fleet, listed without --fleet-url, must not contain the made-up detector.
    const Result list = run({QStringLiteral("fleet"), QStringLiteral("list")});
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_FALSE(list.out.contains(QStringLiteral("KS12345678"))) << list.out.toStdString();
}

// PostgreSQL also as a role confined to its own schema, as a site sets one up: every run
// opens the database anew and must find the schema there.
INSTANTIATE_TEST_SUITE_P(Engines, FleetCommandsTest,
                         ::testing::Values("sqlite", "postgresql", "postgresql-site"),
                         [](const auto& info) {
                             // Test names cannot hold '-', so postgresql-site becomes
                             // postgresql_site.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
