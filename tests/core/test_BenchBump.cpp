// The bump test as the last step of bench mode: a detector whose alarm shows is done with
// the test passed and stored in it; one without an alarm fails with the reason in words; a
// detector that failed an earlier step gets no bump test. Each run's summary columns stay
// those of bench mode.
#include "BenchMode.h"
#include "CoreDetectorTest.h"
#include "Settings.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class BenchBumpTest : public CoreDetectorTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CoreDetectorTest::SetUp());
        folder = testsupport::freshTempDir();
        SetDataFolder(folder);
        QDir(folder).mkpath(QStringLiteral("events"));
    }

    BenchOptions options() const {
        BenchOptions o;
        o.bumpTest = true;
        o.bumpTimings.period = 40ms;
        o.bumpTimings.limit = 800ms;
        o.bumpTimings.clearLimit = 800ms;
        o.summaryFile = folder + QStringLiteral("/summary.csv");
        return o;
    }
    // Runs until the first detector's result.
    std::optional<BenchResult> firstResult(BenchOptions o) {
        BenchTimings t;
        t.attemptSeconds = 0.2f;
        t.pause = 5ms;
        t.removalPause = 5ms;
        BenchRun run(link, std::move(o), t);
        std::optional<BenchResult> got;
        run.result = [&](const BenchResult& r) { got = r; };
        EXPECT_TRUE(run.Begin().isEmpty());
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!got && std::chrono::steady_clock::now() < limit) {
            const auto next = run.Step();
            if (!next) break;
            SleepUntil(*next);
        }
        run.RequestStop();
        while (run.Step()) {}
        return got;
    }
    int count(const std::string& frame) const {
        const auto f = foldedFrames(detector.det);
        return static_cast<int>(std::count(f.begin(), f.end(), frame));
    }

    QString folder;
};

} // namespace

TEST_F(BenchBumpTest, AlarmThatShowsIsDoneAndStored) {
    // No gas at the first reading, the alarm at the second, gone at the third.
    detector.det.queueReadings(0, {{0, 819, 1, 0}, {250, 3000, 1, 0x04}, {0, 819, 1, 0}});
    const auto r = firstResult(options());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->done) << r->reason.toStdString();
    EXPECT_EQ(r->bump.outcome, BenchOutcome::Done);
    EXPECT_EQ(r->bump.text, QStringLiteral("PASS"));
    EXPECT_EQ(count("46 00 44"), 1);
    EXPECT_EQ(count("45 00 47"), 0);
    EXPECT_TRUE(testsupport::readFile(
                    QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                    QStringLiteral("/TARVISK/bumptests.csv"))
                    .contains(",PASS,alarm,"));
    // The summary keeps bench mode's own columns.
    const QByteArray summary = testsupport::readFile(folder + QStringLiteral("/summary.csv"));
    EXPECT_TRUE(summary.startsWith(BenchSummaryHeader().toUtf8()));
}

TEST_F(BenchBumpTest, NoAlarmFailsTheDetectorWithTheReason) {
    detector.det.setReading(0, {0, 819, 1, 0});
    const auto r = firstResult(options());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->done);
    EXPECT_EQ(r->bump.outcome, BenchOutcome::Failed);
    EXPECT_EQ(r->reason, QStringLiteral("T121"));
    EXPECT_EQ(count("45 00 47"), 1);
    EXPECT_EQ(count("46 00 44"), 0);
}

TEST_F(BenchBumpTest, EarlierFailureSkipsTheBumpTest) {
    detector.det.setReading(0, {250, 3000, 1, 0x04});
    BenchOptions o = options();
    o.saveEventLog = true;
    o.eventLogFolder = folder + QStringLiteral("/events");
    detector.det.setFault(0x61, {sim::FaultKind::Refuse, -1, 0, {}});
    const auto r = firstResult(o);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->done);
    EXPECT_EQ(r->eventLog.outcome, BenchOutcome::Failed);
    EXPECT_EQ(r->bump.outcome, BenchOutcome::Skipped);
    EXPECT_EQ(count("20 00 E2"), 0);
    EXPECT_EQ(count("45 00 47") + count("46 00 44"), 0);
}
