// Bench mode against the virtual detector, detectors taken away and placed as a technician
// does: what each detector receives, its result, that one staying on the cradle is done
// once, and the session summary's rows.
#include "BenchMode.h"
#include "CoreDetectorTest.h"
#include "DetectorOptions.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace std::chrono_literals;
using testsupport::toHex;

namespace {

using Clock = std::chrono::steady_clock;

// Short pauses, so that many detectors pass in a few seconds. The attempt stays long
// enough that a detector on the cradle answers within it even when the machine holds a
// thread up for a moment.
BenchTimings quick() {
    BenchTimings t;
    t.attemptSeconds = 0.2f;
    t.pause = 5ms;
    t.removalPause = 5ms;
    return t;
}

// 25.0 / 12.5, 90 days, 15 days, 24 hours, BENCH1, sensor reading, bump LED hidden.
Profile benchProfile() {
    Profile p;
    p.highAlarm = 25.0;
    p.lowAlarm = 12.5;
    p.calDays = 90;
    p.bumpDays = 15;
    p.testHours = 24;
    p.userId = QStringLiteral("BENCH1");
    p.display = 1;
    p.hideBumpLed = true;
    p.manualSelfTest = false;
    return p;
}

// The bytes the profile puts at the start of the two blocks (the detector's byte order).
const std::string kUnitWritten = "07 42 45 4E 43 48 31 18";
const std::string kGasWritten = "00 FA 00 7D 00 76 A7 00 00 0F";

std::string head(const std::array<uint8_t, 128>& block, size_t n) {
    return toHex(testsupport::Bytes(block.begin(), block.begin() + static_cast<long>(n)));
}

class BenchModeTest : public CoreDetectorTest {
  protected:
    BenchModeTest() : CoreDetectorTest(detectorOptions("KS00000001")) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CoreDetectorTest::SetUp());
        folder = testsupport::freshTempDir();
        summary = folder + QStringLiteral("/summary.csv");
        QDir(folder).mkpath(QStringLiteral("events"));
    }

    BenchOptions options() const {
        BenchOptions o;
        o.applyProfile = true;
        o.profile = benchProfile();
        o.saveEventLog = true;
        o.eventLogFolder = folder + QStringLiteral("/events");
        o.summaryFile = summary;
        return o;
    }
    std::unique_ptr<BenchRun> makeRun(BenchOptions o) {
        auto run = std::make_unique<BenchRun>(link, std::move(o), quick());
        run->wallClock = [this] { return now; };
        run->result = [this](const BenchResult& r) { results.push_back(r); };
        return run;
    }
    // Drives the run, sleeping as it asks, until `until` holds; false when the run ended
    // first or after 20 s.
    bool drive(BenchRun& run, const std::function<bool()>& until) {
        const auto limit = Clock::now() + 20s;
        while (!until()) {
            if (Clock::now() > limit) return false;
            const auto next = run.Step();
            if (!next) return until();
            if (run.CurrentState() == BenchRun::State::Removal) ++removalChecks;
            SleepUntil(*next);
        }
        return true;
    }
    // Lets a detector stay on the cradle for `checks` more checks whether it was taken away.
    void stay(BenchRun& run, int checks) {
        const int until = removalChecks + checks;
        ASSERT_TRUE(drive(run, [&] { return removalChecks >= until; }));
    }
    void takeAway(BenchRun& run) {
        det.takeAway();
        ASSERT_TRUE(drive(run, [&] { return run.CurrentState() == BenchRun::State::Waiting; }));
    }
    void place(BenchRun& run, const std::string& serial, uint8_t pid, const QDateTime& when,
               const std::function<void()>& prepare = {}) {
        now = when;
        det.place(detectorOptions(serial, pid));
        if (prepare) prepare();
        const size_t before = results.size();
        ASSERT_TRUE(drive(run, [&] { return results.size() > before; }));
    }
    std::vector<std::string> frames() const { return foldedFrames(det); }
    // Whether the detector got nothing but handshakes and identity requests.
    bool onlyAsked() const {
        for (const std::string& f : frames())
            if (f != "E2 95" && f != "A0 00 62") return false;
        return !det.frames().empty();
    }
    bool received(uint8_t code) const {
        for (const auto& f : det.frames())
            if (!f.empty() && f[0] == code) return true;
        return false;
    }

    QString folder, summary;
    QDateTime now{QDate(2026, 12, 12), QTime(10, 20, 30)};
    std::vector<BenchResult> results;
    int removalChecks = 0;
};

} // namespace

TEST_F(BenchModeTest, DetectorsOneAfterAnother) {
    auto run = makeRun(options());
    ASSERT_EQ(run->Begin(), QString());
    const QDateTime t0 = now;

    // 1: ours, on the cradle from the start: written, verified, its event log saved.
    ASSERT_TRUE(drive(*run, [&] { return results.size() == 1; }));
    EXPECT_TRUE(results[0].done);
    EXPECT_EQ(results[0].serial, QStringLiteral("KS00000001"));
    EXPECT_EQ(head(det.unitBlock(), 8), kUnitWritten);
    EXPECT_EQ(head(det.gasBlock(), 10), kGasWritten);
    const QString report1 = folder + QStringLiteral("/events/KS00000001_EVENT_261212102030.CSV");
    EXPECT_EQ(results[0].eventLogFile, report1);
    EXPECT_TRUE(testsupport::readFile(report1).contains("KS00000001"));
    EXPECT_EQ(frames().back(), "E3 00 A1") << "the session ends after the steps";

    // While it stays, it is asked nothing but the handshake and its identity, and done only
    // once.
    det.clearFrames();
    stay(*run, 5);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(onlyAsked());
    takeAway(*run);

    // 2: another product: refused after its identity and left untouched.
    place(*run, "KS00000002", 2, t0.addSecs(60));
    stay(*run, 5);
    EXPECT_TRUE(onlyAsked());
    EXPECT_EQ(frames()[0], "E2 95");
    const sim::VirtualDetector untouched(detectorOptions("KS00000002", 2));
    EXPECT_EQ(det.unitBlock(), untouched.unitBlock());
    EXPECT_EQ(det.gasBlock(), untouched.gasBlock());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1].done);
    EXPECT_EQ(results[1].serial, QStringLiteral("KS00000002"));
    EXPECT_EQ(results[1].status, stWrongProduct);
    EXPECT_EQ(results[1].reason, QStringLiteral("T474 (146)"));
    takeAway(*run);

    // 3: ours again.
    place(*run, "KS00000003", 1, t0.addSecs(120));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[2].done);
    EXPECT_EQ(head(det.gasBlock(), 10), kGasWritten);
    stay(*run, 3);
    takeAway(*run);

    // 4: acknowledges the high alarm but keeps 25.1: red with the field, no event log read.
    place(*run, "KS00000004", 1, t0.addSecs(180), [&] {
        det.setWrongStoreFault(sim::WrongStoreFault{true, 1, 0x01, -1});
    });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[3].done);
    EXPECT_EQ(results[3].status, kVerifyMismatch);
    EXPECT_EQ(results[3].reason, QStringLiteral("T207: T556 25.0, T557 25.1"));
    EXPECT_EQ(results[3].profile.outcome, BenchOutcome::Failed);
    EXPECT_EQ(results[3].eventLog.outcome, BenchOutcome::Skipped);
    EXPECT_FALSE(received(cmdEventLog));
    stay(*run, 3);
    EXPECT_EQ(results.size(), 4u);
    takeAway(*run);

    // 4 placed again (repaired): done again.
    place(*run, "KS00000004", 1, t0.addSecs(240));
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(results[4].done);
    EXPECT_TRUE(received(cmdEventLog));
    stay(*run, 3);

    EXPECT_EQ(run->DoneCount(), 3);
    EXPECT_EQ(run->FailedCount(), 2);
    EXPECT_EQ(run->SummaryError(), QString());
    const QString ev = folder + QStringLiteral("/events/");
    const QString expected =
        QStringLiteral("time,serial,identity,profile,event_log,fleet,result,reason,event_log_file\n"
                       "2026-12-12 10:20:30,KS00000001,done,done,done,,done,,%1KS00000001_EVENT_"
                       "261212102030.CSV\n"
                       "2026-12-12 10:21:30,KS00000002,failed,skipped,skipped,,failed,T474 (146),\n"
                       "2026-12-12 10:22:30,KS00000003,done,done,done,,done,,%1KS00000003_EVENT_"
                       "261212102230.CSV\n"
                       "2026-12-12 10:23:30,KS00000004,done,failed,skipped,,failed,\"T207: T556 "
                       "25.0, T557 25.1\",\n"
                       "2026-12-12 10:24:30,KS00000004,done,done,done,,done,,%1KS00000004_EVENT_"
                       "261212102430.CSV\n")
            .arg(ev);
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(summary)), expected);

    run->RequestStop();
    EXPECT_FALSE(run->Step());
    EXPECT_FALSE(link.RSCom.Enabled()) << "the port is closed";
}

TEST_F(BenchModeTest, ADetectorSwappedQuicklyIsANewOne) {
    auto run = makeRun(options());
    ASSERT_EQ(run->Begin(), QString());
    ASSERT_TRUE(drive(*run, [&] { return results.size() == 1; }));
    // Swapped within one check: the cradle was never silent for a whole attempt.
    place(*run, "KS00000002", 1, now);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].serial, QStringLiteral("KS00000002"));
    EXPECT_TRUE(results[1].done);
    EXPECT_EQ(head(det.gasBlock(), 10), kGasWritten);
    // The same detector put back as quickly is not done again.
    det.place(detectorOptions("KS00000002"));
    stay(*run, 5);
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(BenchModeTest, OneMissedWakeUpIsNotATakenAwayDetector) {
    auto run = makeRun(options());
    ASSERT_EQ(run->Begin(), QString());
    ASSERT_TRUE(drive(*run, [&] { return results.size() == 1; }));
    // Silent for one whole check, then answering again.
    ASSERT_EQ(run->CurrentState(), BenchRun::State::Removal);
    det.takeAway();
    ASSERT_TRUE(run->Step());
    EXPECT_EQ(run->CurrentState(), BenchRun::State::Removal);
    det.place(detectorOptions("KS00000001"));
    det.clearFrames();
    stay(*run, 5);
    EXPECT_EQ(results.size(), 1u) << "the detector that stayed is done once";
    EXPECT_TRUE(onlyAsked());
    // Silent for two checks in a row: taken away, and done again when placed.
    takeAway(*run);
    place(*run, "KS00000001", 1, now);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].done);
}

TEST_F(BenchModeTest, StopEndsAfterTheCurrentDetector) {
    auto run = makeRun(options());
    ASSERT_EQ(run->Begin(), QString());
    ASSERT_TRUE(drive(*run, [&] { return run->Busy(); }));
    run->RequestStop();
    // The detector's steps go on to its result; then the run ends without waiting for it
    // to be taken away.
    std::optional<BenchRun::TimePoint> next;
    while ((next = run->Step()))
        EXPECT_TRUE(run->Busy() || results.size() == 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].done);
    EXPECT_EQ(run->CurrentState(), BenchRun::State::Idle);
    EXPECT_EQ(frames().back(), "E3 00 A1");

    // Stop while waiting: at the next step, nothing sent to the detector placed meanwhile.
    det.takeAway();
    results.clear();
    auto again = makeRun(options());
    ASSERT_EQ(again->Begin(), QString());
    ASSERT_TRUE(again->Step());
    det.place(detectorOptions("KS00000002"));
    again->RequestStop();
    EXPECT_FALSE(again->Step());
    EXPECT_TRUE(det.frames().empty());
}

// The run destroyed in the middle of a detector's steps (the window goes as the program
// ends): the detector's row is in the summary, failed at the step it was in; the session
// ends and the link is closed; nothing is told to the window any more.
TEST_F(BenchModeTest, DestroyedPartWayKeepsTheDetectorsRowAndClosesTheLink) {
    auto run = makeRun(options());
    int changes = 0;
    run->changed = [&] { ++changes; };
    ASSERT_EQ(run->Begin(), QString());
    ASSERT_TRUE(drive(*run, [&] { return run->Busy() && !run->CurrentSerial().isEmpty(); }));
    changes = 0;
    run.reset();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(link.RSCom.Enabled());
    EXPECT_EQ(frames().back(), "E3 00 A1");
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(summary)),
              QStringLiteral("time,serial,identity,profile,event_log,fleet,result,reason,"
                             "event_log_file\n"
                             "2026-12-12 10:20:30,KS00000001,done,failed,skipped,,failed,T483,\n"));
}

TEST_F(BenchModeTest, StepsFailSafely) {
    struct Case {
        const char* name;
        std::function<void(BenchOptions&)> setUp;
        std::function<void(sim::VirtualDetector&)> fault;
        BenchOutcome profile, eventLog;
        QString reason; // what the reason starts with
        bool written;   // whether a data frame (91) reached the detector
    };
    const std::vector<Case> cases{
        {"a profile outside the sensor's range is refused before anything is written",
         [](BenchOptions& o) { o.profile.highAlarm = 150.0; },
         {},
         BenchOutcome::Failed,
         BenchOutcome::Skipped,
         QStringLiteral("T207 150.0: T564 0 - 100 (H2S)"),
         false},
        {"a high alarm below the low alarm is refused as Write Device refuses it",
         [](BenchOptions& o) { o.profile.highAlarm = 10.0; },
         {},
         BenchOutcome::Failed,
         BenchOutcome::Skipped,
         QStringLiteral("T503"),
         false},
        {"a detector that stops answering during the write",
         {},
         [](sim::VirtualDetector& d) {
             d.setFault(0x91, {sim::FaultKind::Silence, -1, 0, {}});
         },
         BenchOutcome::Failed,
         BenchOutcome::Skipped,
         QStringLiteral("T465 (162)"),
         true},
        {"an event log page that does not come", [](BenchOptions& o) { o.applyProfile = false; },
         [](sim::VirtualDetector& d) {
             d.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
         },
         BenchOutcome::NotChosen, BenchOutcome::Failed, QStringLiteral("T465 (162)"), false},
        {"a report that cannot take the place of what holds its name",
         [this](BenchOptions& o) {
             o.applyProfile = false;
             o.eventLogFolder = folder + QStringLiteral("/blocked");
             QDir(o.eventLogFolder).mkpath(QStringLiteral("KS00000001_EVENT_261212102030.CSV/x"));
         },
         {},
         BenchOutcome::NotChosen,
         BenchOutcome::Failed,
         folder + QStringLiteral("/blocked/KS00000001_EVENT_261212102030.CSV: "),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        det.place(detectorOptions("KS00000001"));
        LastComPort = 0;
        results.clear();
        BenchOptions o = options();
        if (c.setUp) c.setUp(o);
        if (c.fault) c.fault(det);
        auto run = makeRun(o);
        ASSERT_EQ(run->Begin(), QString());
        ASSERT_TRUE(drive(*run, [&] { return results.size() == 1; }));
        const BenchResult& r = results[0];
        EXPECT_FALSE(r.done);
        EXPECT_EQ(r.profile.outcome, c.profile);
        EXPECT_EQ(r.eventLog.outcome, c.eventLog);
        EXPECT_TRUE(r.reason.startsWith(c.reason) && !r.reason.isEmpty()) << r.reason.toStdString();
        EXPECT_EQ(received(cmdWriteData), c.written);
        EXPECT_EQ(QDir(o.eventLogFolder).entryList(QDir::Files), QStringList());
        run->RequestStop();
        EXPECT_FALSE(run->Step());
    }
}

TEST_F(BenchModeTest, BeginRefusesWhatCannotWork) {
    BenchOptions o = options();
    o.eventLogFolder = folder + QStringLiteral("/missing");
    EXPECT_EQ(makeRun(o)->Begin(),
              o.eventLogFolder + QStringLiteral(": No such file or directory"));
    o = options();
    o.summaryFile = folder + QStringLiteral("/missing/summary.csv");
    EXPECT_EQ(makeRun(o)->Begin(), o.summaryFile + QStringLiteral(": No such file or directory"));
    EXPECT_TRUE(det.frames().empty());
}

TEST_F(BenchModeTest, SummaryThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
    BenchOptions o = options();
    o.summaryFile = QStringLiteral("/dev/full");
    auto run = makeRun(o);
    ASSERT_EQ(run->Begin(), QString());
    ASSERT_TRUE(drive(*run, [&] { return results.size() == 1; }));
    EXPECT_TRUE(results[0].done);
    EXPECT_EQ(run->SummaryError(), QStringLiteral("/dev/full: No space left on device"));
    EXPECT_EQ(run->CurrentState(), BenchRun::State::Removal);
}

TEST_F(BenchModeTest, FleetRecordOfEveryOwnDetector) {
    BenchOptions o = options();
    o.record = true;
    auto run = makeRun(o);
    std::vector<QString> recorded;
    run->record = [&](const BenchResult& r) {
        recorded.push_back(r.serial + (r.afterValid ? QStringLiteral(" after") : QString()) +
                           (r.eventMemoryValid ? QStringLiteral(" events") : QString()));
        return BenchStepResult{BenchOutcome::Done, QStringLiteral("recorded")};
    };
    ASSERT_EQ(run->Begin(), QString());
    ASSERT_TRUE(drive(*run, [&] { return results.size() == 1; }));
    EXPECT_TRUE(results[0].done) << results[0].reason.toStdString();
    takeAway(*run);
    place(*run, "KS00000002", 2, now);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(recorded, std::vector<QString>{QStringLiteral("KS00000001 after events")})
        << "a detector of another product is not recorded";
    EXPECT_EQ(results[0].fleet.outcome, BenchOutcome::Done);
    EXPECT_EQ(results[1].fleet.outcome, BenchOutcome::NotChosen);
    EXPECT_TRUE(testsupport::readFile(summary).contains(",KS00000001,done,done,done,done,done,,"));

    // A record that cannot be made turns the detector red with its reason.
    takeAway(*run);
    run->record = [](const BenchResult&) -> BenchStepResult {
        throw std::runtime_error("the history is gone");
    };
    place(*run, "KS00000003", 1, now);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[2].done);
    EXPECT_EQ(results[2].fleet.outcome, BenchOutcome::Failed);
    EXPECT_EQ(results[2].reason, QStringLiteral("the history is gone"));
}
