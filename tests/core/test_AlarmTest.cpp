// The alarm test by simulation against the virtual detector: the exact frames of a run, the
// default simulated value, a refused value and a failed start that simulate nothing, a
// detector that never raises its high alarm, the link lost and made again before off, a
// detector gone for good (off never confirmed), and the fleet record.
#include "AlarmTest.h"
#include "CoreDetectorTest.h"
#include "FakeDialogs.h"
#include "FleetStore.h"
#include "RuleChecksum.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using testsupport::toHex;

namespace {

class AlarmTestTest : public CoreDetectorTest {
  protected:
    static AlarmTestTimings Short() {
        AlarmTestTimings t;
        t.poll = 20ms;
        t.watch = 3s;
        t.offRetry = 3s;
        t.offPause = 20ms;
        t.connectTimeout = 0.5f;
        return t;
    }
    // The detector's high alarm in tenths (the gas block holds it big-endian at 0).
    void SetHighAlarm(uint16_t tenths) {
        auto gas = det.gasBlock();
        gas[0] = static_cast<uint8_t>(tenths >> 8);
        gas[1] = static_cast<uint8_t>(tenths);
        det.setGasBlock(gas);
    }
    // Runs the test to its end from Begin, stepping at the moments it asks for.
    void Run(TAlarmTest& test, std::optional<int> value = std::nullopt) {
        if (!test.Begin(value)) return;
        std::optional<AlarmTime> next = AlarmClock::now();
        while (next) {
            std::this_thread::sleep_until(*next);
            next = test.Step();
        }
    }
    // The simulation frames the detector took, as "index:value".
    std::vector<std::string> Simulation() const {
        std::vector<std::string> out;
        for (const sim::SimulationFrame& f : det.simulationFrames())
            out.push_back(std::to_string(f.index) + ":" + std::to_string(f.value));
        return out;
    }

    TFakeDialogs dialogs;
};

} // namespace

TEST_F(AlarmTestTest, DefaultValueIsTenPercentAboveTheHighAlarmRoundedUp) {
    const struct {
        int high, expected;
    } cases[] = {
        {150, 165},     // 15.0 -> 16.5
        {155, 171},     // 17.05 rounds up to 17.1
        {1000, 1100},   // 100.0 -> 110.0
        {0, 1},         // always at least a tenth above
        {5, 6},         // 5.5 rounds up to 6, and 6 > 5
        {30000, 32767}, // no more than a signed 16-bit reading holds
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultAlarmTestTenths(c.high), c.expected) << c.high;
}

TEST_F(AlarmTestTest, PassedRunSendsTheseFramesAndEndsWithSimulationOff) {
    SetHighAlarm(150);
    dialogs.questions.push_back(true);
    TAlarmTest test(link, dialogs, Short());
    std::vector<uint8_t> alarms;
    test.OnReading = [&](const RSensorLog& r, double) { alarms.push_back(r.mAlarm); };
    Run(test);

    const AlarmOutcome& o = test.Outcome();
    EXPECT_EQ(o.end, AlarmEnd::Verdict);
    EXPECT_TRUE(o.alarmRaised);
    EXPECT_TRUE(o.offConfirmed);
    EXPECT_TRUE(o.Passed());
    EXPECT_EQ(o.valueTenths, 165);
    ASSERT_FALSE(alarms.empty());
    EXPECT_TRUE(alarms.back() & 0x08);
    // One question, asked only after the high alarm came.
    ASSERT_EQ(dialogs.Of(QStringLiteral("question")).size(), 1u);
    EXPECT_EQ(dialogs.Of(QStringLiteral("question"))[0].text, QStringLiteral("T159"));

    // On the wire: the simulation step's command, then its raw frame (index, value LE,
    // checksum); off is followed by the session end.
    const std::vector<std::string> f = foldedFrames(det);
    const std::vector<std::string> expectedTail = {"F1 00 93", "03 00 00 09", "E3 00 A1"};
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(f.end() - 3, f.end()), expectedTail);
    auto on = std::find(f.begin(), f.end(), "01 00 00 49");
    ASSERT_NE(on, f.end());
    ASSERT_LT(on + 2, f.end());
    EXPECT_EQ(*(on + 1), "F1 00 93");
    EXPECT_EQ(*(on + 2), "04 A5 00 5D"); // 165 tenths
    EXPECT_EQ(Simulation(), (std::vector<std::string>{"1:0", "4:165", "3:0"}));
    EXPECT_FALSE(det.simulationOn());
}

TEST_F(AlarmTestTest, TechnicianSayingNoFailsButStillSwitchesOff) {
    SetHighAlarm(150);
    dialogs.questions.push_back(false);
    TAlarmTest test(link, dialogs, Short());
    Run(test);
    EXPECT_TRUE(test.Outcome().alarmRaised);
    EXPECT_EQ(test.Outcome().confirmed, std::optional<bool>(false));
    EXPECT_FALSE(test.Outcome().Passed());
    EXPECT_EQ(Simulation().back(), "3:0");
}

TEST_F(AlarmTestTest, ValueNotAboveTheHighAlarmAndFailedStartSimulateNothing) {
    SetHighAlarm(150);
    {
        TAlarmTest test(link, dialogs, Short());
        EXPECT_FALSE(test.Begin(150)); // 15.0 at a high alarm of 15.0 tests nothing
        EXPECT_EQ(test.Outcome().end, AlarmEnd::Refused);
        EXPECT_FALSE(test.Outcome().MayStillSimulate());
    }
    {
        auto id = det.identity();
        id.pid = 2; // another product
        det.setIdentity(id);
        TAlarmTest test(link, dialogs, Short());
        EXPECT_FALSE(test.Begin());
        EXPECT_EQ(test.Outcome().end, AlarmEnd::StartFailed);
        EXPECT_EQ(test.Outcome().status, 146);
    }
    EXPECT_TRUE(det.simulationFrames().empty());
    for (const std::string& f : foldedFrames(det))
        EXPECT_NE(f.substr(0, 2), "F1") << f;
}

TEST_F(AlarmTestTest, NoHighAlarmWithinTheWatchTimeEndsWithoutAQuestion) {
    SetHighAlarm(150);
    AlarmTestTimings t = Short();
    t.watch = 300ms;
    // A detector whose alarm does not work: it reads 16.5 but reports no alarm bit.
    std::vector<uint8_t> reply = {0x20, 0xA5, 0x00, 0x33, 0x03, 0x01, 0x00};
    reply.push_back(testsupport::ruleChecksum(reply));
    det.setFault(0x20, {sim::FaultKind::Reply, -1, 0, reply});
    TAlarmTest test(link, dialogs, t);
    std::vector<double> seconds;
    test.OnReading = [&](const RSensorLog&, double s) { seconds.push_back(s); };
    Run(test);
    const AlarmOutcome& o = test.Outcome();
    EXPECT_EQ(o.end, AlarmEnd::NoAlarm);
    EXPECT_FALSE(o.alarmRaised);
    EXPECT_FALSE(o.Passed());
    EXPECT_TRUE(o.offConfirmed);
    EXPECT_TRUE(dialogs.Of(QStringLiteral("question")).empty());
    // Readings went on until the watch time had passed.
    ASSERT_FALSE(seconds.empty());
    EXPECT_GE(seconds.back(), 0.3);
    EXPECT_EQ(Simulation().back(), "3:0");
}

TEST_F(AlarmTestTest, LinkLostDuringTheWatchIsMadeAgainAndOffIsRetried) {
    SetHighAlarm(150);
    // The first reading gets no answer, nor do the first two tries of the simulation step.
    det.setFault(0x20, {sim::FaultKind::Silence, 1, 0, {}});
    TAlarmTest test(link, dialogs, Short());
    ASSERT_TRUE(test.Begin());
    det.setFault(0xF1, {sim::FaultKind::Silence, 2, 0, {}});
    std::optional<AlarmTime> next = AlarmClock::now();
    while (next) {
        std::this_thread::sleep_until(*next);
        next = test.Step();
    }
    const AlarmOutcome& o = test.Outcome();
    EXPECT_EQ(o.end, AlarmEnd::LinkFailure);
    EXPECT_EQ(o.status, 162);
    EXPECT_TRUE(o.offConfirmed);
    EXPECT_FALSE(o.MayStillSimulate());
    EXPECT_FALSE(o.Passed());
    EXPECT_EQ(Simulation(), (std::vector<std::string>{"1:0", "4:165", "3:0"}));
    EXPECT_FALSE(det.simulationOn());
    // Each try of off after the failure began with a handshake.
    const std::vector<std::string> f = foldedFrames(det);
    int offCommands = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i + 1] == "F1 00 93") {
            if (offCommands++ >= 2) {
                EXPECT_EQ(f[i], "E2 95");
            }
        }
}

TEST_F(AlarmTestTest, DetectorGoneForGoodLeavesOffUnconfirmedAfterTheRetryTime) {
    SetHighAlarm(150);
    AlarmTestTimings t = Short();
    t.offRetry = 600ms;
    t.connectTimeout = 0.1f;
    // Readings without the alarm bit keep the run watching.
    std::vector<uint8_t> reply = {0x20, 0xA5, 0x00, 0x33, 0x03, 0x01, 0x00};
    reply.push_back(testsupport::ruleChecksum(reply));
    det.setFault(0x20, {sim::FaultKind::Reply, -1, 0, reply});
    TAlarmTest test(link, dialogs, t);
    ASSERT_TRUE(test.Begin());
    ASSERT_TRUE(test.Step()); // the first reading
    // The detector is taken off the cradle while it simulates: nothing it is sent is heard.
    det.takeAway();
    const auto start = AlarmClock::now();
    std::optional<AlarmTime> next = AlarmClock::now();
    while (next) {
        std::this_thread::sleep_until(*next);
        next = test.Step();
    }
    const auto took = AlarmClock::now() - start;
    const AlarmOutcome& o = test.Outcome();
    EXPECT_EQ(o.end, AlarmEnd::LinkFailure);
    EXPECT_TRUE(o.MayStillSimulate());
    EXPECT_FALSE(o.offConfirmed);
    EXPECT_NE(o.status, 0);
    EXPECT_TRUE(det.simulationOn());
    // Tried for the retry time, and gave up (a generous bound for a loaded machine).
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 20s);
}

TEST_F(AlarmTestTest, AbandonedPartWaySwitchesOffAtOnce) {
    SetHighAlarm(150);
    {
        TAlarmTest test(link, dialogs, Short());
        ASSERT_TRUE(test.Begin());
        ASSERT_TRUE(test.Step()); // one reading
        EXPECT_TRUE(det.simulationOn());
    } // destroyed
    EXPECT_FALSE(det.simulationOn());
    EXPECT_EQ(Simulation().back(), "3:0");
}

TEST_F(AlarmTestTest, FleetHistoryKeepsTheAlarmTest) {
    const QString dir = testsupport::freshTempDir();
    QString error;
    auto store = FleetStore::Open(QStringLiteral("sqlite:") + dir + QStringLiteral("/fleet.sqlite"),
                                  error, dir + QStringLiteral("/spool.sqlite"));
    ASSERT_TRUE(store) << error.toStdString();
    SetFleetRecorder(store.get());
    SetHighAlarm(150);
    dialogs.questions.push_back(true);
    {
        TAlarmTest test(link, dialogs, Short());
        Run(test);
    }
    dialogs.questions.push_back(false);
    {
        TAlarmTest test(link, dialogs, Short());
        Run(test);
    }
    SetFleetRecorder(nullptr);
    const QList<FleetEvent> history = store->History(QStringLiteral("KS12345678"));
    QList<FleetEvent> tests;
    for (const FleetEvent& e : history)
        if (e.action == FleetAction::AlarmTest) tests << e;
    ASSERT_EQ(tests.size(), 2);
    // Newest first: the "no", then the pass.
    EXPECT_NE(tests[0].status, 0);
    EXPECT_TRUE(tests[0].detail.contains(QStringLiteral("not confirmed")))
        << tests[0].detail.toStdString();
    EXPECT_EQ(tests[1].status, 0);
    EXPECT_TRUE(tests[1].detail.contains(QStringLiteral("alarm HIGH")))
        << tests[1].detail.toStdString();
    EXPECT_TRUE(tests[1].detail.contains(QStringLiteral("value 16.5")))
        << tests[1].detail.toStdString();
    EXPECT_TRUE(tests[1].detail.contains(QStringLiteral("simulation off")))
        << tests[1].detail.toStdString();
    EXPECT_EQ(FleetActionName(FleetAction::AlarmTest), QStringLiteral("alarm-test"));
}
