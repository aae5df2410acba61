// The bump test against the virtual detector with a short sample period: the frames of a
// pass, a fail at the limit and a response outside the tolerance, a cancel that sends and
// records nothing, the last-bump stamp read back, the wait for the gas to clear, and what a
// verdict leaves in the fleet history and in bumptests.csv (the certificate is drawn in the
// window's tests, which have a GUI application).
#include "BumpTest.h"
#include "DetectorPort.h"
#include "FleetStore.h"
#include "Settings.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Frames with their checksums, from the protocol's rules for two bytes
// ((b0 XOR 3A) + (b1 XOR C8)) and the tables of the command set.
const std::vector<std::string> kOpening{"E2 95", "A0 00 62", "50 00 32", "80 00 82"};
const std::string kGasRead = "20 00 E2";
const std::string kGasSelect = "50 00 32";
const std::string kPassed = "46 00 44";
const std::string kFailed = "45 00 47";
const std::string kPage = "80 00 82";
const std::string kKill = "E3 00 A1";

// A gas reading with one decimal (status decimals code 1).
sim::Reading gas(int16_t tenths, uint8_t alarm) {
    return sim::Reading{tenths, 819, 0x01, alarm};
}
// Alarm bytes for `gas()`: the pass and tolerance scripts show the low alarm alone as kLow and the
// low alarm together with another alarm bit as kLowHigh; the no-alarm readings pass 0.
constexpr uint8_t kLow = 0x04;
constexpr uint8_t kLowHigh = 0x0C;

class BumpTestTest : public ::testing::Test {
  protected:
    // Every language text n is set to "T<n>", so each view string the tests compare, such as
    // "T118", names the text number the bump test chose. The C locale fixes number formatting, so
    // the CSV checks can expect values like "25.0".
    void SetUp() override {
        detector = std::make_unique<DetectorPort>();
        ASSERT_TRUE(detector->started);
        LastComPort = 0;
        SensorTypes = BuiltInSensorTypes();
        dir = testsupport::freshTempDir();
        SetDataFolder(dir);
        for (int n = 1; n <= 600; ++n)
            SetLangText(n, QStringLiteral("T%1").arg(n));
        SetUserLocale(QLocale::c());
        QString error;
        store = FleetStore::Open(QStringLiteral("sqlite:") + dir + QStringLiteral("/fleet.sqlite"),
                                 error);
        ASSERT_TRUE(store) << error.toStdString();
        // The store is registered as the recorder so that each verdict's history entry lands in
        // this test's own fleet.sqlite.
        SetFleetRecorder(store.get());
    }
    void TearDown() override {
        // The recorder is unregistered here because the fixture's members, the store among them,
        // are destroyed after TearDown returns.
        SetFleetRecorder(nullptr);
        // Closes the link in case a test ended with it still open.
        link.ComClose();
    }
    sim::VirtualDetector& det() { return detector->det; }

    // With a 40 ms period, the 1200 ms limit is 30 periods and the 1500 ms clear limit is about
    // 37. The tests below rely on these numbers: the read-count bounds, the "30" time-limit column
    // and the 1400 ms bound in the cancel test.
    static BumpTimings timings() {
        BumpTimings t;
        t.period = 40ms;
        t.limit = 1200ms;
        t.clearLimit = 1500ms;
        t.connectTimeout = 0.3f;
        return t;
    }
    // With no gas value given, the detector's own span gas is used; the pass test shows that
    // default as 250 tenths. The record path is placed in the temp folder so that each test starts
    // with no bumptests.csv.
    std::unique_ptr<TBumpTest> make(std::optional<int> gasTenths = std::nullopt,
                                    int tolerance = 50) {
        auto b = std::make_unique<TBumpTest>(link, gasTenths, tolerance, timings());
        b->RecordPath = dir + QStringLiteral("/bumptests.csv");
        return b;
    }
    // Runs the test to its end; `cancelAfter` cancels it once that much time has passed.
    void run(TBumpTest& b, std::optional<std::chrono::milliseconds> cancelAfter = {}) {
        const auto t0 = BumpClock::now();
        // The first Step runs at once if Start succeeds. If Start fails, there is nothing to step
        // and the loop is skipped.
        auto next = b.Start(t0) ? std::optional<BumpTime>(BumpClock::now()) : std::nullopt;
        bool cancelled = false;
        // Step returns the next time it wants to run, or nullopt once the test has ended. The loop
        // sleeps until that time, so the pace comes from the test itself and not from a busy loop.
        while (next) {
            std::this_thread::sleep_until(*next);
            // The cancel fires only once: at the first wake at or after `cancelAfter`, and before
            // that wake's Step. The step therefore sees the cancel on the same pass.
            if (cancelAfter && !cancelled && BumpClock::now() - t0 >= *cancelAfter) {
                b.Cancel();
                cancelled = true;
            }
            next = b.Step(BumpClock::now());
            // A guard against a test that never ends. The fatal assertion returns from this helper
            // only.
            ASSERT_LT(BumpClock::now() - t0, 30s) << "the run never ends";
        }
    }
    std::vector<std::string> frames() const { return foldedFrames(detector->det); }
    // Counts exact matches of one frame among all the folded frames the detector received.
    int count(const std::string& f) const {
        const auto all = frames();
        return static_cast<int>(std::count(all.begin(), all.end(), f));
    }
    // The frames from the verdict's command on.
    std::vector<std::string> fromVerdict() const {
        // The slice starts one frame before the first verdict frame, to take in the gas select
        // sent just before it. For example, in "..., kGasSelect, kPassed, kGasSelect, kPage,
        // reads..., kKill" the slice starts at that first kGasSelect. It is empty when no verdict
        // was sent, or when the verdict is the very first frame.
        auto all = frames();
        auto it = std::find_if(all.begin(), all.end(),
                               [](const std::string& f) { return f == kPassed || f == kFailed; });
        if (it == all.end() || it == all.begin()) return {};
        return std::vector<std::string>(it - 1, all.end());
    }
    QStringList recordLines() const {
        QFile f(dir + QStringLiteral("/bumptests.csv"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // History is read for the serial the virtual detector reports, the same serial the pass test
    // finds in the CSV's serial column.
    QList<FleetEvent> history() const { return store->History(QStringLiteral("KS12345678")); }

    std::unique_ptr<DetectorPort> detector;
    std::unique_ptr<FleetStore> store;
    TComSGD link;
    QString dir;
};

TEST_F(BumpTestTest, PassStoresTheVerdictReadsTheStampBackAndWaitsForTheGasToClear) {
    // The alarm stays long enough that a held-up machine still reads it.
    det().setReadingScript(0, {{0, gas(0, 0)}, {200, gas(240, kLow)}, {1200, gas(20, 0)}});
    auto b = make();
    run(*b);

    ASSERT_EQ(b->Verdict(), BumpVerdict::Pass);
    EXPECT_EQ(b->Status(), 0);
    const auto all = frames();
    ASSERT_GE(all.size(), 8u);
    // The four opening frames come first, then the first gas read.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4), kOpening);
    EXPECT_EQ(all[4], kGasRead);
    // The verdict, the gas block read back, then readings until the gas cleared, the end.
    const auto tail = fromVerdict();
    ASSERT_GE(tail.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.begin() + 4),
              (std::vector<std::string>{kGasSelect, kPassed, kGasSelect, kPage}));
    // Every frame after the four verdict frames, except the last one, must be a gas read: the
    // clear wait polls only readings, then the session ends.
    for (size_t i = 4; i + 1 < tail.size(); ++i)
        EXPECT_EQ(tail[i], kGasRead);
    EXPECT_EQ(all.back(), kKill);
    EXPECT_EQ(count(kFailed), 0);
    EXPECT_FALSE(link.RSCom.Enabled()) << "the link ends closed";

    // The detector stamped the test: the stamp shown is the new one, no warning.
    const BumpView& v = b->View();
    EXPECT_FALSE(v.stamp.isEmpty());
    // The stamp read back after the verdict must differ from the one read before the test, which
    // shows the detector stored the test.
    EXPECT_NE(v.stamp, b->Record().stampBefore);
    EXPECT_TRUE(v.warning.isEmpty()) << v.warning.toStdString();
    EXPECT_TRUE(v.cleared);
    EXPECT_EQ(v.prompt, QStringLiteral("T118"));
    EXPECT_EQ(v.reason, QStringLiteral("T141"));

    const BumpRecord& r = b->Record();
    EXPECT_EQ(r.gasTenths, 250) << "the detector's span gas is the default";
    ASSERT_TRUE(r.peak);
    EXPECT_EQ(r.peak->raw, 240);
    ASSERT_TRUE(r.response);
    // In seconds of the run (one per 40 ms): the gas came 200 ms after the script began,
    // which was a little before the run's clock started, and stayed until 1200 ms.
    EXPECT_GT(*r.response, 0.0);
    // 30 is the limit in periods (1200 / 40), so the response must fall within the time limit.
    EXPECT_LE(*r.response, 30.0);

    const QStringList lines = recordLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("time,serial,sensor,firmware,bump_gas,unit,"
                                       "tolerance_percent,time_limit_s,low_alarm,peak,"
                                       "response_s,result,reason,detector_status,"
                                       "last_bump_before,last_bump_after"));
    const QStringList f = lines[1].split(QLatin1Char(','));
    ASSERT_EQ(f.size(), 16);
    EXPECT_EQ(f[1], QStringLiteral("KS12345678"));
    EXPECT_EQ(f[4], QStringLiteral("25.0"));
    EXPECT_EQ(f[6], QStringLiteral("50"));
    // The time-limit column is written in periods: 1200 ms / 40 ms = 30.
    EXPECT_EQ(f[7], QStringLiteral("30")) << "1200 ms in seconds of 40 ms";
    EXPECT_EQ(f[8], QStringLiteral("10.0"));
    EXPECT_EQ(f[9], QStringLiteral("24.0"));
    EXPECT_EQ(f[11], QStringLiteral("PASS"));
    EXPECT_EQ(f[12], QStringLiteral("alarm"));
    EXPECT_EQ(f[13], QStringLiteral("0"));

    const auto h = history();
    ASSERT_FALSE(h.isEmpty());
    EXPECT_EQ(h.front().action, FleetAction::BumpTest);
    EXPECT_EQ(h.front().status, 0);
    EXPECT_TRUE(h.front().detail.contains(QStringLiteral("PASS")))
        << h.front().detail.toStdString();
    EXPECT_TRUE(h.front().detail.contains(QStringLiteral("peak 24.0")));
    EXPECT_TRUE(h.front().detail.contains(QStringLiteral("gas 25.0")));
}

TEST_F(BumpTestTest, NoAlarmFailsAtTheLimitAndStoresTheFailure) {
    // A steady zero with no alarm, so no reading ever triggers a verdict before the limit.
    det().setReading(0, gas(0, 0));
    auto b = make();
    const auto t0 = BumpClock::now();
    run(*b);
    const auto took = BumpClock::now() - t0;

    ASSERT_EQ(b->Verdict(), BumpVerdict::Fail);
    EXPECT_GE(took, 1200ms) << "not before the limit";
    EXPECT_EQ(b->Record().reason, BumpReason::NoAlarm);
    EXPECT_EQ(b->View().reason, QStringLiteral("T121"));
    EXPECT_FALSE(b->Record().response);
    const auto tail = fromVerdict();
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.begin() + 4),
              (std::vector<std::string>{kGasSelect, kFailed, kGasSelect, kPage}));
    EXPECT_EQ(count(kPassed), 0);
    EXPECT_EQ(frames().back(), kKill);
    // Readings about once per period up to the limit, none in a tight loop.
    EXPECT_GE(count(kGasRead), 15);
    EXPECT_LE(count(kGasRead), 45);

    const QStringList lines = recordLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",FAIL,no alarm,"))) << lines[1].toStdString();
    const auto h = history();
    ASSERT_FALSE(h.isEmpty());
    EXPECT_EQ(h.front().action, FleetAction::BumpTest);
    // The history status is 1 for this fail, against 0 for the pass above.
    EXPECT_EQ(h.front().status, 1);
}

// The peak against the bump gas and its tolerance: 25.0 with 50 percent is 12.5 to 37.5.
struct ToleranceCase {
    const char* name;
    std::vector<sim::ReadingStep> script;
    std::optional<int> gasTenths;
    int tolerance;
    BumpVerdict verdict;
    BumpReason reason;
    int16_t peak;
    // Queued readings are used ahead of the script, one per read. RisesIntoTheBand uses this to
    // make its alarm reading differ from the one that follows.
    std::vector<sim::Reading> first = {}; // one per read instead of the script; the last holds
};

// gtest uses this to print a case by its name instead of as raw bytes.
void PrintTo(const ToleranceCase& c, std::ostream* os) {
    *os << c.name;
}

class BumpToleranceTest : public BumpTestTest,
                          public ::testing::WithParamInterface<ToleranceCase> {};

TEST_P(BumpToleranceTest, PeakIsJudgedAgainstTheBand) {
    const ToleranceCase& c = GetParam();
    det().setReadingScript(0, c.script);
    // Queued readings go in after the script is set, and they are served first.
    if (!c.first.empty()) det().queueReadings(0, c.first);
    auto b = make(c.gasTenths, c.tolerance);
    run(*b);
    EXPECT_EQ(b->Verdict(), c.verdict);
    EXPECT_EQ(b->Record().reason, c.reason);
    ASSERT_TRUE(b->Record().peak);
    EXPECT_EQ(b->Record().peak->raw, c.peak);
    // Exactly one verdict frame of the expected kind, and none of the other kind.
    EXPECT_EQ(count(c.verdict == BumpVerdict::Pass ? kPassed : kFailed), 1);
    EXPECT_EQ(count(c.verdict == BumpVerdict::Pass ? kFailed : kPassed), 0);
    const QStringList lines = recordLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(c.verdict == BumpVerdict::Pass ? QStringLiteral(",PASS,")
                                                                 : QStringLiteral(",FAIL,")));
}

// The name generator gives each case its own name, for example
// Cases/BumpToleranceTest.PeakIsJudgedAgainstTheBand/TopOfTheBand.
INSTANTIATE_TEST_SUITE_P(Cases, BumpToleranceTest,
                         ::testing::Values(ToleranceCase{"TopOfTheBand",
                                                         {{0, gas(375, kLow)}},
                                                         std::nullopt,
                                                         50,
                                                         BumpVerdict::Pass,
                                                         BumpReason::Alarm,
                                                         375},
                                           ToleranceCase{
                                               "AboveTheBand",
                                               {{0, gas(0, 0)}, {120, gas(376, kLowHigh)}},
                                               std::nullopt,
                                               50,
                                               BumpVerdict::Fail,
                                               BumpReason::TooHigh,
                                               376},
                                           ToleranceCase{"OverRange",
                                                         {{0, gas(32767, kLowHigh)}},
                                                         250,
                                                         50,
                                                         BumpVerdict::Fail,
                                                         BumpReason::TooHigh,
                                                         32767},
                                           // Still rising at the alarm: one more reading decides.
                                           ToleranceCase{"RisesIntoTheBand",
                                                         {{0, gas(200, kLow)}},
                                                         std::nullopt,
                                                         50,
                                                         BumpVerdict::Pass,
                                                         BumpReason::Alarm,
                                                         200,
                                                         {gas(110, kLow), gas(200, kLow)}},
                                           ToleranceCase{"StaysBelowTheBand",
                                                         {{0, gas(124, kLow)}},
                                                         std::nullopt,
                                                         50,
                                                         BumpVerdict::Fail,
                                                         BumpReason::TooLow,
                                                         124},
                                           ToleranceCase{"NarrowTolerance",
                                                         {{0, gas(220, kLow)}},
                                                         250,
                                                         10,
                                                         BumpVerdict::Fail,
                                                         BumpReason::TooLow,
                                                         220},
                                           // No concentration: the alarm alone decides.
                                           ToleranceCase{"AlarmAlone",
                                                         {{0, gas(900, kLowHigh)}},
                                                         0,
                                                         50,
                                                         BumpVerdict::Pass,
                                                         BumpReason::Alarm,
                                                         900}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BumpTestTest, CancelBeforeTheVerdictSendsAndRecordsNothing) {
    det().setReading(0, gas(0, 0));
    auto b = make();
    // The cancel comes at 300 ms, well before the 1200 ms limit, and no alarm ever occurs, so no
    // verdict exists when it comes.
    run(*b, 300ms);

    EXPECT_TRUE(b->Cancelled());
    EXPECT_EQ(b->Verdict(), BumpVerdict::None);
    EXPECT_FALSE(b->HasRecord());
    EXPECT_EQ(count(kPassed), 0);
    EXPECT_EQ(count(kFailed), 0);
    // Even a cancelled run ends the session and closes the link.
    EXPECT_EQ(frames().back(), kKill) << "the session is ended";
    EXPECT_FALSE(link.RSCom.Enabled());
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/bumptests.csv")));
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(BumpTestTest, CancelWhileTheGasIsRemovedKeepsTheVerdict) {
    // A pass is reached at once. The gas never clears, so the run stays in the clear wait until
    // the cancel at 500 ms.
    det().setReading(0, gas(250, kLow)); // the gas never clears
    auto b = make();
    const auto t0 = BumpClock::now();
    run(*b, 500ms);
    // Without the cancel, the clear wait would run to its 1500 ms limit.
    EXPECT_LT(BumpClock::now() - t0, 1400ms) << "the wait for the gas ended at the cancel";
    EXPECT_EQ(b->Verdict(), BumpVerdict::Pass);
    // A cancel during the clear wait keeps the verdict and its record, so Cancelled() stays false.
    EXPECT_FALSE(b->Cancelled());
    EXPECT_EQ(count(kPassed), 1);
    EXPECT_EQ(recordLines().size(), 2);
    EXPECT_FALSE(b->View().cleared);
    EXPECT_EQ(frames().back(), kKill);
}

TEST_F(BumpTestTest, GasThatNeverClearsEndsWithAWarningAtItsLimit) {
    // With no cancel, the gas that never clears runs the wait to its 1500 ms limit. The run then
    // ends with the T127 warning.
    det().setReading(0, gas(250, kLow));
    auto b = make();
    run(*b);
    EXPECT_EQ(b->Verdict(), BumpVerdict::Pass);
    EXPECT_FALSE(b->View().cleared);
    EXPECT_EQ(b->View().warning, QStringLiteral("T127"));
    EXPECT_EQ(frames().back(), kKill);
}

TEST_F(BumpTestTest, StampThatDidNotChangeIsAWarning) {
    // The detector stamps the test with its life counter, which is already the stamp.
    auto block = det().gasBlock();
    const uint32_t life = det().identity().life;
    // Writes the four bytes of the life counter, most significant first, at offset 76 of the gas
    // block.
    for (int i = 0; i < 4; ++i)
        block[76 + i] = static_cast<uint8_t>(life >> (24 - 8 * i));
    det().setGasBlock(block);
    // One alarm reading gives the pass; the zero after it lets the gas clear at once.
    det().queueReadings(0, {gas(250, kLow), gas(0, 0)});
    auto b = make();
    run(*b);
    ASSERT_EQ(b->Verdict(), BumpVerdict::Pass);
    EXPECT_EQ(b->View().warning, QStringLiteral("T125"));
    EXPECT_FALSE(b->Record().stampChanged);
}

TEST_F(BumpTestTest, RefusedVerdictIsAWarningAndStillRecorded) {
    det().queueReadings(0, {gas(250, kLow), gas(0, 0)});
    // The verdict command is refused, but the local verdict still stands.
    det().setFault(0x46, {sim::FaultKind::Refuse, -1, 0, {}});
    auto b = make();
    run(*b);
    ASSERT_EQ(b->Verdict(), BumpVerdict::Pass);
    // The refusal's status is kept as storeStatus and is written in the CSV's detector_status
    // column, as the next check shows.
    EXPECT_EQ(b->Record().storeStatus, 176);
    EXPECT_TRUE(b->View().warning.startsWith(QStringLiteral("T126")))
        << b->View().warning.toStdString();
    const QStringList lines = recordLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",PASS,alarm,176,")));
}

TEST_F(BumpTestTest, ForeignProductOrSilentDetectorEndsAtTheStart) {
    sim::Identity id = det().identity();
    id.pid = 2;
    // The product id is changed to 2 so the start check fails before any reading is taken.
    det().setIdentity(id);
    auto b = make();
    // Start is called directly because `run()` hides its result.
    EXPECT_FALSE(b->Start(BumpClock::now()));
    EXPECT_EQ(b->Status(), 146);
    EXPECT_FALSE(b->Active());
    EXPECT_EQ(count(kGasRead), 0);
    // A failed start still ends the session.
    EXPECT_EQ(frames().back(), kKill);
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/bumptests.csv")));
}

TEST_F(BumpTestTest, DetectorLostUntilTheLimitEndsWithTheLinkStatus) {
    det().setReading(0, gas(0, 0));
    auto b = make();
    // The loop is driven here by hand because the faults must be set after Start, and `run()`
    // would call Start itself.
    ASSERT_TRUE(b->Start(BumpClock::now()));
    det().setFault(0x20, {sim::FaultKind::Silence, -1, 0, {}});
    det().setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
    auto next = b->Step(BumpClock::now());
    while (next) {
        std::this_thread::sleep_until(*next);
        next = b->Step(BumpClock::now());
    }
    EXPECT_EQ(b->Verdict(), BumpVerdict::None);
    // With the detector lost, the run ends with the link's status and no verdict.
    EXPECT_EQ(b->Status(), 160) << "the reconnects found no detector";
    EXPECT_EQ(count(kPassed) + count(kFailed), 0);
    EXPECT_FALSE(link.RSCom.Enabled());
}

TEST(BumpRecordLine, DetectorTextIsCsvSafe) {
    BumpRecord r;
    r.when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    // A serial starting with "=" is written with a leading apostrophe, and the sensor name
    // containing a comma is quoted.
    r.serial = QStringLiteral("=SUM(A1)");
    r.sensor = QStringLiteral("CO,x");
    r.firmware = QStringLiteral("2.3");
    r.unit = QStringLiteral("ppm");
    // Tenths become one-decimal text: 505 becomes "50.5" and 350 becomes "35.0".
    r.gasTenths = 505;
    r.lowAlarmTenths = 350;
    // The raw peak 1234 is written as "12.34", while the response 3.04 is written with one decimal
    // as "3.0".
    r.peak = BumpSample{3.0, 1234, 0x02, 0x04};
    r.response = 3.04;
    r.result = QStringLiteral("PASS");
    r.reason = BumpReason::Alarm;
    // A "---" stamp before the test is written as "never".
    r.stampBefore = QStringLiteral("---");
    r.stampAfter = QStringLiteral("04/03/2026 05:06");
    EXPECT_EQ(BumpRecordLine(r),
              QStringLiteral("2026-03-04 05:06:07,'=SUM(A1),\"CO,x\",2.3,50.5,ppm,50,60,35.0,"
                             "12.34,3.0,PASS,alarm,0,never,04/03/2026 05:06"));
}

} // namespace
