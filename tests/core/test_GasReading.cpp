// The gas reading run against the virtual detector on a fake clock: the frames on the wire,
// the reconnect, the fatal set, Stop, the calibration requests and their watch; and the
// sample texts, the chart's scroll rule and the CSV log as tables of literal values.
#include "Ansi.h"
#include "DetectorPort.h"
#include "FleetStore.h"
#include "GasReading.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "USBtoUART.h"
#include "VirtualDetector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

using testsupport::toHex;
using namespace std::chrono_literals;

namespace {

// Frame checksums worked out by hand from the frame rule: (b0 ^ 3A) + (b1 ^ C8).
const std::string kGas = "20 00 E2", kBattery = "22 00 E0", kTemperature = "21 00 E3",
                  kCheck = "E2 95", kKill = "E3 00 A1", kSelectGas = "50 00 32", kPage = "80 00 82",
                  kZero = "40 00 42", kSpan = "41 00 43", kCalibrate = "42 00 40",
                  kAbort = "43 00 41", kInfo = "2F 00 DD", kPeakClear = "44 00 46";

void setTexts() {
    ClearLangText();
    const std::pair<int, const char*> texts[] = {{1, "M"},
                                                 {2, "D"},
                                                 {4, "Cancel"},
                                                 {10, "Time"},
                                                 {19, "Span"},
                                                 {20, "Zero"},
                                                 {24, "Cal"},
                                                 {35, "Done"},
                                                 {36, "Failed"},
                                                 {37, "Batt"},
                                                 {38, "Temp"},
                                                 {41, "LOW"},
                                                 {42, "HIGH"},
                                                 {44, "Started"},
                                                 {45, "Refused"},
                                                 {46, "Time-out"},
                                                 {203, "FW"},
                                                 {204, "Serial"},
                                                 {205, "Life"},
                                                 {211, "User"},
                                                 {263, "ST"},
                                                 {264, "CF"},
                                                 {265, "BF"},
                                                 {266, "CD"},
                                                 {267, "BD"},
                                                 {268, "CP"},
                                                 {307, "Product"},
                                                 {308, "Report"},
                                                 {309, "Gas Log"},
                                                 {310, "Alarms"},
                                                 {311, "Alarm Time"},
                                                 {312, "Tests"},
                                                 {313, "Reading"},
                                                 {314, "Gas ADC"},
                                                 {315, "Batt ADC"},
                                                 {316, "Temp ADC"},
                                                 {317, "ZeroCal"},
                                                 {318, "SpanCal"},
                                                 {319, "FullCal"},
                                                 {320, "AbortCal"},
                                                 {321, "InProgress"},
                                                 {331, "NotReady"},
                                                 {467, "CommFail"}};
    for (const auto& [n, t] : texts)
        SetLangText(n, QString::fromUtf8(t));
}

class GasRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(detector.started);
        LastComPort = 0;
        setTexts();
        SetUserLocale(QLocale::c());
        fake = GasRun::Clock::time_point(10h);
        run.clock = [this] { return fake; };
        run.events.calMessage = [this](const QString& t, CalColour c) {
            messages.push_back({t, c});
        };
        run.events.gauge = [this](int p, const std::optional<QString>& label) {
            gauge = p;
            if (label) gaugeLabel = *label;
        };
        run.events.calButtons = [this](bool on) { buttons = on; };
        run.events.calValues = [this](const RSGDGasCFG& g) { calValues.push_back(g); };
        run.events.fatal = [this](uint8_t s) { fatal.push_back(s); };
        run.events.sample = [this](const SampleView& v, double) { shown.push_back(v); };
    }
    void TearDown() override { link.ComClose(); }

    static GasRunTimings shortTimings() {
        GasRunTimings t;
        t.connectTimeout = 0.3f;
        return t;
    }

    // The frames received since the last call, with the handshake repeats of one Connect
    // folded into one.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        const auto all = det.frames();
        for (size_t i = seen; i < all.size(); ++i) {
            const std::string h = toHex(all[i]);
            if (h == "E2 95" && !out.empty() && out.back() == "E2 95" && inConnect) continue;
            out.push_back(h);
        }
        seen = all.size();
        return out;
    }
    // One pass at the fake moment `at`; what the pass asked for next.
    std::optional<GasRun::TimePoint> stepAt(GasRun::TimePoint at) {
        fake = at;
        return run.Step();
    }
    // Passes at the moments the run asks for until `done` holds; false if the run ended or
    // `limit` passes went by first.
    bool runUntil(const std::function<bool()>& done, int limit = 2000) {
        for (int i = 0; i < limit; ++i) {
            const auto next = run.Step();
            if (done()) return true;
            if (!next) return false;
            if (*next > fake) fake = *next;
        }
        return false;
    }
    void begin() {
        inConnect = true;
        run.Begin();
        ASSERT_EQ(take(), (std::vector<std::string>{kCheck}));
        inConnect = false;
    }
    QString lastMessage() const { return messages.empty() ? QString() : messages.back().first; }

    DetectorPort detector;
    sim::VirtualDetector& det = detector.det;
    TComSGD link;
    GasRun run{link, shortTimings()};
    GasRun::TimePoint fake;
    size_t seen = 0;
    bool inConnect = false;
    std::vector<std::pair<QString, CalColour>> messages;
    int gauge = -1;
    QString gaugeLabel;
    std::optional<bool> buttons;
    std::vector<RSGDGasCFG> calValues;
    std::vector<uint8_t> fatal;
    std::vector<SampleView> shown;
};

using Frames = std::vector<std::string>;

} // namespace

TEST_F(GasRunTest, SamplesLinkChecksAndStopOnTheWire) {
    begin();
    const auto t0 = fake;
    // The reads take 30 ms of (fake) time: the sample period is the interval plus that.
    run.events.sample = [this](const SampleView& v, double) {
        shown.push_back(v);
        fake += 30ms;
    };
    auto next = stepAt(t0);
    // The first sample is followed by the sensor information; the sample period stays.
    EXPECT_EQ(take(), (Frames{kGas, kBattery, kTemperature, kInfo}));
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, t0 + 30ms + 800ms); // a link step before the next read

    next = stepAt(*next);
    EXPECT_EQ(take(), (Frames{kCheck}));
    EXPECT_EQ(*next, t0 + 30ms + 1000ms);

    // Nothing is due before then: a pass in between sends nothing.
    EXPECT_EQ(*stepAt(t0 + 900ms), t0 + 1030ms);
    EXPECT_TRUE(take().empty());

    run.readBattery = false;
    next = stepAt(t0 + 1030ms);
    EXPECT_EQ(take(), (Frames{kGas, kTemperature}));
    EXPECT_EQ(*next, t0 + 1060ms + 800ms);

    run.readBattery = true;
    run.readTemperature = false;
    stepAt(t0 + 1860ms);
    EXPECT_EQ(take(), (Frames{kCheck}));
    stepAt(t0 + 2060ms);
    EXPECT_EQ(take(), (Frames{kGas, kBattery}));
    EXPECT_EQ(shown.size(), 3u);

    // Stop: the run ends at the next pass with the session end, and sends nothing else.
    run.RequestStop();
    EXPECT_FALSE(stepAt(t0 + 5000ms));
    EXPECT_EQ(take(), (Frames{kKill}));
    EXPECT_FALSE(run.Running());
    EXPECT_TRUE(fatal.empty());
}

TEST_F(GasRunTest, SilentDetectorIsReconnectedAtLinkSteps) {
    begin();
    const auto t0 = fake;
    det.setFault(0x20, {sim::FaultKind::Silence, 1, 0, {}});
    auto next = stepAt(t0);
    EXPECT_EQ(take(), (Frames{kGas}));
    EXPECT_FALSE(run.Connected());
    EXPECT_EQ(run.Status(), 162);
    EXPECT_EQ(*next, t0 + 800ms); // while lost only the link steps count

    // A detector that stays silent: each link step tries one Connect, and reads wait.
    det.setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
    inConnect = true;
    next = stepAt(*next);
    EXPECT_EQ(take().front(), kCheck);
    EXPECT_FALSE(run.Connected());
    EXPECT_EQ(run.Status(), 160);
    EXPECT_EQ(*next, t0 + 1600ms);
    EXPECT_EQ(*stepAt(t0 + 1200ms), t0 + 1600ms);
    EXPECT_TRUE(take().empty());

    det.clearFaults();
    next = stepAt(t0 + 1600ms);
    EXPECT_EQ(take(), (Frames{kCheck}));
    inConnect = false;
    EXPECT_TRUE(run.Connected());
    // The read that was due comes at once.
    EXPECT_LE(*next, fake);
    stepAt(fake);
    EXPECT_EQ(take(), (Frames{kGas, kBattery, kTemperature, kInfo}));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(fatal.empty());
}

TEST_F(GasRunTest, PortFailureEndsTheRunWithoutSessionEnd) {
    begin();
    det.setFault(0x20, {sim::FaultKind::Disconnect, 1, 0, {}});
    // Reported in the pass that saw it: a Stop pressed after that pass cannot hide it.
    EXPECT_FALSE(stepAt(fake));
    EXPECT_EQ(run.Status(), 161);
    EXPECT_EQ(fatal, (std::vector<uint8_t>{161}));
    EXPECT_FALSE(run.Running());
    run.RequestStop();
    EXPECT_FALSE(run.Step());
    EXPECT_EQ(fatal.size(), 1u);
    const Frames frames = take();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), kKill), 0);
}

// A fatal status ends the run in the pass whose exchange returned it, whichever exchange it
// was: the message comes at once, not one link step (800 ms) later.
TEST_F(GasRunTest, FatalStatusEndsTheRunInThePassThatSawIt) {
    struct Case {
        const char* name;
        uint8_t code;   // the frame that breaks the port
        bool lostFirst; // the detector was lost before: the pass is a Connect
        bool readFirst; // a sample is read first, so the pass is a link check
    };
    const Case cases[] = {
        {"gas read", 0x20, false, false},
        {"link check", 0xE2, false, true},
        {"Connect while lost", 0xE2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorPort port;
        ASSERT_TRUE(port.started);
        TComSGD own;
        GasRun r(own, shortTimings());
        r.clock = [this] { return fake; };
        std::vector<uint8_t> seenFatal;
        r.events.fatal = [&](uint8_t s) { seenFatal.push_back(s); };
        r.Begin();
        ASSERT_TRUE(r.Connected());
        std::optional<GasRun::TimePoint> next = fake;
        if (c.readFirst || c.lostFirst) {
            if (c.lostFirst) port.det.setFault(0x20, {sim::FaultKind::Silence, 1, 0, {}});
            next = r.Step();
            ASSERT_TRUE(next);
            ASSERT_EQ(r.Connected(), !c.lostFirst);
            fake = *next;
        }
        port.det.setFault(c.code, {sim::FaultKind::Disconnect, 1, 0, {}});
        const auto ended = r.Step();
        EXPECT_FALSE(ended.has_value()) << "the run goes on after status " << int(r.Status());
        EXPECT_EQ(r.Status(), 161);
        EXPECT_EQ(seenFatal, (std::vector<uint8_t>{161}));
        EXPECT_FALSE(r.Running());
        EXPECT_FALSE(own.RSCom.Enabled());
    }
}

TEST_F(GasRunTest, NoBridgeAtAllEndsTheRunAtTheFirstPass) {
    ResetUSBPorts(); // the sysfs tree is empty and no extra port is left
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "Stop before the first pass" : "no Stop");
        fatal.clear();
        run.Begin();
        EXPECT_EQ(run.Status(), 255);
        // Stop pressed before the first pass still gets the message.
        if (stopFirst) run.RequestStop();
        EXPECT_FALSE(run.Step());
        EXPECT_EQ(fatal, (std::vector<uint8_t>{255}));
        EXPECT_FALSE(run.Running());
    }
    EXPECT_TRUE(det.frames().empty());
}

// The run's owner goes away part-way (the window destroyed as the program ends): the run ends
// at once, also in the pause of a value refresh; a calibration the detector may still run
// gets the abort; the link ends closed; the run is recorded in the fleet history.
TEST_F(GasRunTest, AbandonedPartWayAbortsClosesTheLinkAndRecords) {
    enum class Where { RefreshPause, Watching, WatchOver, Lost };
    struct Case {
        const char* name;
        Where where;
        bool destroyed; // the run itself is destroyed, not told to abandon
        Frames frames;
    };
    const Case cases[] = {
        {"pause after an accepted zero", Where::RefreshPause, false, {kKill}},
        {"pause after an accepted zero, destroyed", Where::RefreshPause, true, {kKill}},
        {"span watched in progress", Where::Watching, false, {kSelectGas, kAbort, kKill}},
        {"span watched in progress, destroyed", Where::Watching, true, {kSelectGas, kAbort, kKill}},
        {"watched calibration over", Where::WatchOver, false, {kKill}},
        {"detector lost", Where::Lost, true, {}},
    };
    const QString dir = testsupport::freshTempDir();
    QString error;
    auto store = FleetStore::Open(QStringLiteral("sqlite:") + dir + QStringLiteral("/fleet.sqlite"),
                                  error, dir + QStringLiteral("/spool.sqlite"));
    ASSERT_TRUE(store) << error.toStdString();
    SetFleetRecorder(store.get());
    const QString serial = QStringLiteral("KS12345678");
    int recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(GasStartCheck(link, 0.3f).status, 0); // the identity the run records
        det.clearFaults();
        // Only the watched span keeps the detector calibrating.
        det.setCalibrationTimeMs(c.where == Where::Watching ? 1'000'000 : 0);
        auto r = std::make_unique<GasRun>(link, shortTimings());
        r->clock = [this] { return fake; };
        int calls = 0;
        r->events.calMessage = [&](const QString&, CalColour) { ++calls; };
        r->events.fatal = [&](uint8_t) { ++calls; };
        r->Begin();
        ASSERT_TRUE(r->Connected());
        auto next = r->Step();
        ASSERT_TRUE(next);
        switch (c.where) {
        case Where::RefreshPause:
            r->RequestButton(2);
            fake += 10ms;
            next = r->Step();
            ASSERT_TRUE(next);
            ASSERT_GT(*next, fake + 1s) << "not in the pause";
            break;
        case Where::Watching:
        case Where::WatchOver:
            r->RequestButton(3);
            for (int i = 0; i < 50 && r->WatchState() != (c.where == Where::Watching ? 3 : 4);
                 ++i) {
                fake += 300ms;
                ASSERT_TRUE(r->Step());
            }
            ASSERT_EQ(r->WatchState(), c.where == Where::Watching ? 3 : 4);
            break;
        case Where::Lost:
            det.setFault(0x20, {sim::FaultKind::Silence, 1, 0, {}});
            det.setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
            fake = std::max(fake, *next);
            ASSERT_TRUE(r->Step());
            ASSERT_FALSE(r->Connected());
            break;
        }
        take();
        calls = 0;
        if (c.destroyed) {
            r.reset();
        } else {
            r->Abandon();
            EXPECT_FALSE(r->Running());
            EXPECT_FALSE(r->Step());
        }
        EXPECT_EQ(calls, 0) << "nothing is shown any more";
        EXPECT_EQ(take(), c.frames);
        EXPECT_FALSE(link.RSCom.Enabled()) << "the link ends closed";
        const auto history = store->History(serial);
        ASSERT_EQ(history.size(), ++recorded);
        EXPECT_EQ(history.front().action, FleetAction::GasReading);

        // The detector is not calibrating any more.
        det.clearFaults();
        ASSERT_EQ(link.OpenUSB(0, 2.0f), 0);
        RSensorLog sensor{};
        ASSERT_EQ(link.RequireSensor(sensor, 0), 0);
        link.CloseUSB(0);
        take();
        EXPECT_EQ(sensor.mStatus & 0x80, 0) << "calibration still in progress";
    }
    SetFleetRecorder(nullptr);
}

TEST_F(GasRunTest, ZeroAcceptedRefreshesTheCalibrationValues) {
    det.setCalibrationTimeMs(0);
    det.setCalibrationResult(uint16_t{1234}, std::nullopt);
    begin();
    const auto t0 = fake;
    stepAt(t0);
    take();
    run.RequestButton(2);
    auto next = stepAt(t0 + 10ms);
    EXPECT_EQ(take(), (Frames{kCheck, kSelectGas, kZero, kKill}));
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, t0 + 10ms + 1100ms);
    // A click during the pause is dropped with the zero request.
    run.RequestButton(4);
    EXPECT_EQ(*stepAt(t0 + 500ms), t0 + 1110ms);
    EXPECT_TRUE(take().empty());

    next = stepAt(t0 + 1110ms);
    // After the pause: the gas block, then the pass goes on with the read that is due.
    EXPECT_EQ(take(), (Frames{kCheck, kSelectGas, kPage, kGas, kBattery, kTemperature}));
    ASSERT_EQ(calValues.size(), 1u);
    EXPECT_EQ(calValues[0].mZero, 1234);
    EXPECT_EQ(lastMessage(), QStringLiteral("ZeroCal ... Done"));
    EXPECT_EQ(messages.back().second, CalColour::Blue);
    EXPECT_EQ(run.WatchState(), 0);
    EXPECT_EQ(run.PendingButton(), 0);
}

TEST_F(GasRunTest, CommandOutcomes) {
    // The detector's answers to the calibration command itself; 42 0D and 41 0C are error
    // replies (a code and its one-byte checksum).
    struct Case {
        uint8_t tag;
        sim::Fault fault;
        const char* message;
        CalColour colour;
        int watch;
    };
    const Case cases[] = {
        {4, {}, "AbortCal ... Done", CalColour::Blue, 0},
        {1, {sim::FaultKind::Reply, 1, 0, {0x42, 0x0D}}, "FullCal ... NotReady", CalColour::Red, 0},
        {3, {sim::FaultKind::Reply, 1, 0, {0x41, 0x0C}}, "SpanCal ... Failed", CalColour::Red, 0},
        {3, {sim::FaultKind::Refuse, 1, 0, {}}, "SpanCal ... Refused", CalColour::Red, 0},
        {2, {sim::FaultKind::Silence, 1, 0, {}}, "ZeroCal ... CommFail", CalColour::Red, 0},
    };
    static const uint8_t codes[5] = {0, 0x42, 0x40, 0x41, 0x43};
    begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        messages.clear();
        if (c.fault.kind != sim::FaultKind::None) det.setFault(codes[c.tag], c.fault);
        run.RequestButton(c.tag);
        stepAt(fake + 1ms);
        const Frames frames = take();
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(frames[2],
                  toHex({codes[c.tag], 0x00, static_cast<uint8_t>((codes[c.tag] ^ 0x3A) + 0xC8)}));
        EXPECT_EQ(messages.front().first, QString()); // the line is cleared first
        EXPECT_EQ(lastMessage(), QString::fromUtf8(c.message));
        EXPECT_EQ(messages.back().second, c.colour);
        EXPECT_EQ(run.WatchState(), c.watch);
        EXPECT_FALSE(buttons.has_value()); // a failed command changes no button
        EXPECT_TRUE(run.Connected());      // nor the loop's own link state
    }
}

TEST_F(GasRunTest, SpanNeverInProgressIsAbortedAfterTheStartLimit) {
    det.setCalibrationStartDelayMs(1'000'000);
    begin();
    const auto t0 = fake;
    stepAt(t0);
    take();
    run.RequestButton(3);
    stepAt(t0 + 100ms);
    EXPECT_EQ(lastMessage(), QStringLiteral("SpanCal ... Started"));
    EXPECT_EQ(buttons, false);
    EXPECT_EQ(gaugeLabel, QStringLiteral("(0)"));
    // Span command, then at once a read (the watch asks for one).
    EXPECT_EQ(take(), (Frames{kCheck, kSelectGas, kSpan, kGas, kBattery, kTemperature}));
    EXPECT_EQ(run.WatchState(), 2);

    ASSERT_TRUE(runUntil([&] { return run.WatchState() == 4; }));
    EXPECT_GT(fake - (t0 + 100ms), 10s);
    EXPECT_LT(fake - (t0 + 100ms), 10s + 50ms); // the limit is a moment the loop wakes for
    EXPECT_EQ(lastMessage(), QStringLiteral("AbortCal ... Time-out"));
    EXPECT_EQ(messages.back().second, CalColour::Red);
    const Frames frames = take();
    const Frames tail(frames.end() - 3, frames.end());
    EXPECT_EQ(tail, (Frames{kCheck, kSelectGas, kAbort}));
    stepAt(fake + 1ms);
    EXPECT_EQ(buttons, true);
}

TEST_F(GasRunTest, WatchedCalibrationEndsWithTheGaugeAtHalf) {
    // The in-progress flag comes from the readings alone: the detector's own calibration
    // is over at once.
    det.setCalibrationTimeMs(0);
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed" : "passed");
        const uint8_t end = fails ? 0x09 : 0x01;
        std::vector<sim::Reading> readings{{0, 800, 0x01, 0}};
        for (int i = 0; i < 6; ++i)
            readings.push_back({500, 3000, 0x81, 0});
        readings.push_back({0, 800, end, 0});
        det.queueReadings(0, readings);
        messages.clear();
        calValues.clear();
        gauge = -1;
        if (!run.Running()) begin();
        stepAt(fake + 2s);
        take();
        run.RequestButton(1);
        stepAt(fake + 1ms);
        ASSERT_EQ(run.WatchState(), 2);
        ASSERT_TRUE(runUntil([&] { return run.WatchState() == 3; }));
        EXPECT_EQ(lastMessage(), QStringLiteral("SpanCal...."));
        ASSERT_TRUE(runUntil([&] { return gauge >= 3; }));
        EXPECT_EQ(gaugeLabel, QStringLiteral("(%1)").arg(gauge));
        ASSERT_TRUE(runUntil([&] { return run.WatchState() == 4; }));
        EXPECT_EQ(gauge, 100);
        take();
        if (fails) {
            EXPECT_EQ(lastMessage(), QStringLiteral("Cal ... Failed"));
            EXPECT_EQ(messages.back().second, CalColour::Red);
        } else {
            // The values are read again after the session end and the pause.
            ASSERT_TRUE(runUntil([&] { return !calValues.empty(); }));
            EXPECT_EQ(take(), (Frames{kCheck, kSelectGas, kPage, kGas, kBattery, kTemperature}));
            EXPECT_EQ(lastMessage(), QStringLiteral("Cal ... Done"));
            EXPECT_EQ(messages.back().second, CalColour::Blue);
        }
        ASSERT_TRUE(runUntil([&] { return buttons == true; }));
        EXPECT_EQ(gauge, 100);
    }
}

TEST_F(GasRunTest, CalibrationInProgressTooLongIsAborted) {
    GasRunTimings t = shortTimings();
    t.calRunLimit = 5s;
    GasRun shortRun(link, t);
    shortRun.clock = [this] { return fake; };
    QString message;
    shortRun.events.calMessage = [&](const QString& m, CalColour) { message = m; };
    int lastGauge = -1;
    shortRun.events.gauge = [&](int p, const std::optional<QString>&) { lastGauge = p; };
    det.setCalibrationTimeMs(1'000'000);
    shortRun.Begin();
    shortRun.Step();
    shortRun.RequestButton(3);
    for (int i = 0; i < 200 && shortRun.WatchState() != 4; ++i) {
        const auto next = shortRun.Step();
        ASSERT_TRUE(next);
        if (*next > fake) fake = *next;
    }
    EXPECT_EQ(message, QStringLiteral("InProgress ... Time-out"));
    EXPECT_EQ(lastGauge, 5); // an abort for time-out keeps the gauge where it was
    std::vector<std::string> frames;
    for (const auto& f : det.frames())
        frames.push_back(toHex(f));
    EXPECT_NE(std::find(frames.end() - 6, frames.end(), kAbort), frames.end());
    shortRun.RequestStop();
    shortRun.Step();
}

// ------------------------------------------------------------------ sample texts

TEST(GasSample, TextsByDecimalsCode) {
    struct Case {
        int16_t reading;
        uint8_t status;
        const char* point;
        const char* comma;
    };
    const Case cases[] = {
        {0, 0x00, "0", "0"},
        {125, 0x00, "125", "125"},
        {125, 0x01, "12.5", "12,5"},
        {-5, 0x01, "-0.5", "-0,5"},
        {1234, 0x02, "12.34", "12,34"},
        {7, 0x02, "0.07", "0,07"},
        {5, 0x03, "0.005", "0,005"},
        {-1234, 0x03, "-1.234", "-1,234"},
        {-32768, 0x00, "-32768", "-32768"},
        {32767, 0x01, "OL", "OL"},
    };
    for (const bool comma : {false, true}) {
        SetUserLocale(comma ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.point);
            const RSensorLog gas{c.reading, 4321, c.status, 0};
            const SampleView v = MakeSampleView(gas, gas, gas);
            EXPECT_EQ(v.value[0], QString::fromUtf8(comma ? c.comma : c.point));
            EXPECT_EQ(v.count[0], QStringLiteral("4321"));
            // "OL" is for the gas row only.
            if (c.reading == 32767)
                EXPECT_EQ(v.value[1], comma ? QStringLiteral("3276,7") : QStringLiteral("3276.7"));
            else
                EXPECT_EQ(v.value[1], v.value[0]);
        }
    }
    SetUserLocale(QLocale::c());
    EXPECT_FLOAT_EQ(MakeSampleView({32767, 0, 0x01, 0}, {}, {}).gas, 3276.7f);
}

TEST(GasSample, StatusAndAlarmFlags) {
    struct Case {
        uint8_t status, alarm;
        bool flags[6];
        bool alarms[5];
    };
    const Case cases[] = {
        {0x03, 0x00, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {0x04, 0x01, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
        {0x88, 0x0C, {0, 1, 0, 0, 0, 1}, {0, 0, 1, 1, 0}},
        {0x70, 0x12, {0, 0, 1, 1, 1, 0}, {0, 1, 0, 0, 1}},
        {0xFF, 0xFF, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const SampleView v = MakeSampleView({1, 2, c.status, c.alarm}, {}, {});
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(v.status[i], c.flags[i]) << int(c.status) << " flag " << i;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(v.alarm[i], c.alarms[i]) << int(c.alarm) << " alarm " << i;
    }
}

// ------------------------------------------------------------------ chart

TEST(GasChart, ScrollRule) {
    SampleHistory h;
    ChartAxis axis;
    auto add = [&](double x, float v) {
        h.Add(x, v);
        return ChartStep(h, axis, x, v, 100);
    };
    ChartUpdate u = add(1.0, 5.0f);
    EXPECT_EQ(u.kind, ChartUpdate::Add);
    EXPECT_EQ(u.point, QPointF(1.0, 5.0));
    EXPECT_EQ(add(35.0, 12000.0f).kind, ChartUpdate::None); // not added when it arrives
    EXPECT_EQ(add(99.5, 7.0f).kind, ChartUpdate::Add);
    u = add(100.0, 8.0f); // the maximum itself is inside
    EXPECT_EQ(u.kind, ChartUpdate::Add);
    EXPECT_EQ(add(104.0, 20000.0f).kind, ChartUpdate::None); // nor does it scroll the axis
    EXPECT_EQ(axis.max, 100.0);

    u = add(125.4, 9.0f); // several steps at once: 100 -> 130
    EXPECT_EQ(u.kind, ChartUpdate::Replot);
    EXPECT_EQ(axis.max, 130.0);
    EXPECT_EQ(axis.min, 30.0);
    EXPECT_EQ(u.points,
              (QList<QPointF>{
                  {35.0, 12000.0}, {99.5, 7.0}, {100.0, 8.0}, {104.0, 20000.0}, {125.4, 9.0}}));

    u = add(130.01, 1.0f); // just beyond: one step
    EXPECT_EQ(axis.max, 140.0);
    EXPECT_EQ(u.points.front(), QPointF(99.5, 7.0)); // 35 fell out of the window at 40
}

TEST(GasChart, HistoryKeepsTheLastTenThousand) {
    SampleHistory h;
    for (int i = 0; i < 10005; ++i)
        h.Add(i, static_cast<float>(i));
    EXPECT_EQ(h.Size(), 10000);
    const QList<QPointF> all = h.Since(-1);
    EXPECT_EQ(all.size(), 10000);
    EXPECT_EQ(all.front(), QPointF(5, 5));
    EXPECT_EQ(all.back(), QPointF(10004, 10004));
    EXPECT_EQ(h.Since(10003).size(), 2);
}

// ------------------------------------------------------------------ CSV

namespace {

RSGDUnitCFG sampleUnit(bool onOff) {
    RSGDUnitCFG u{};
    std::memcpy(u.mSerialAscii, "A12345", 6); // shorter than 10: ends at the zero byte
    std::memcpy(u.mUserID, "AB-1", 4);
    u.mFwVersion = 23;
    u.mUnitFactoryFlags = onOff ? 0x41 : 0x01;
    u.mLifeRemaining = 10 * 86400 - 100; // ten days begun, no month
    u.mAlarmCount = 4;
    u.mAlarmTime = 2085;
    u.mTestCount = 12;
    return u;
}

} // namespace

TEST(GasLogCsv, HeaderBytes) {
    setTexts();
    SetAnsiCodePage("UTF-8");
    SetUserLocale(QLocale::c());
    EXPECT_EQ(GasLogHeaderBytes(sampleUnit(false), 3).toStdString(),
              QByteArray("SEP=,\r\n"
                         "Product,VELMORA nolva SG\r\n"
                         "Report,Gas Log\r\n"
                         "Serial,A12345\r\n"
                         "FW,2.3\r\n"
                         "User,AB-1\r\n"
                         "Life,10 D\r\n"
                         "Alarms,4\r\n"
                         "Alarm Time,2085\r\n"
                         "Tests,12\r\n"
                         "\r\n"
                         "Time,Reading,Gas ADC,ST,CF,BF,CD,BD,CP,LOW,HIGH,Batt,Batt ADC,Temp,"
                         "Temp ADC,\r\n")
                  .toStdString());
    SetUserLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(GasLogHeaderBytes(sampleUnit(true), 2),
              QByteArray("SEP=;\r\n"
                         "Product;Merrow Labs OLU Single Gas Detector\r\n"
                         "Report;Gas Log\r\n"
                         "Serial;A12345\r\n"
                         "FW;2.3\r\n"
                         "User;AB-1\r\n"
                         "Alarms;4\r\n"
                         "Alarm Time;2085\r\n"
                         "Tests;12\r\n"
                         "\r\n"
                         "Time;Reading;Gas ADC;ST;CF;BF;CD;BD;CP;LOW;HIGH;Batt;Batt ADC;Temp;"
                         "Temp ADC;\r\n"));
    EXPECT_TRUE(GasLogHeaderBytes(sampleUnit(true), 7).contains("Product;TARVISK TK350\r\n"));
    SetUserLocale(QLocale::c());
}

TEST(GasLogCsv, Rows) {
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    struct Case {
        bool comma;
        RSensorLog gas, battery, temperature;
        const char* row;
    };
    const Case cases[] = {
        {false,
         {125, 1234, 0x01, 0},
         {380, 2950, 0x02, 0},
         {231, 1420, 0x01, 0},
         "03-05 14:07:09:045,12.5,1234.0,,,,,,,,,3.80,2950,23.1,1420"},
        {true,
         {125, 1234, 0x01, 0},
         {380, 2950, 0x02, 0},
         {231, 1420, 0x01, 0},
         "03-05 14.07.09.045;12,5;1234,0;;;;;;;;;3,80;2950;23,1;1420"},
        {false,
         {32767, 4095, 0x01, 0x0C},
         {0, 0, 0, 0},
         {-52, 90, 0x01, 0},
         "03-05 14:07:09:045,OL,4095.0,,,,,,,LOW,HIGH,0,0,-5.2,90"},
        {false,
         {7, 88, 0xFC, 0x13},
         {1, 2, 0, 0},
         {3, 4, 0x03, 0},
         "03-05 14:07:09:045,7,88,YES,YES,YES,YES,YES,YES,,,1,2,0.003,4"},
    };
    for (const Case& c : cases) {
        // Finnish writes decimals with a comma and times with dots.
        SetUserLocale(c.comma ? QLocale(QLocale::Finnish, QLocale::Finland) : QLocale::c());
        if (c.comma) {
            ASSERT_EQ(TimeSeparator(), QStringLiteral("."));
        }
        EXPECT_EQ(GasLogRowText(t, c.gas, c.battery, c.temperature), QString::fromUtf8(c.row));
    }
    SetUserLocale(QLocale::c());
    RSGDIdenty id{};
    std::memcpy(id.mSerial, "A123456789", 10);
    EXPECT_EQ(GasLogFileName(id, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))),
              QStringLiteral("A123456789_DAT_240305140709.CSV"));
    std::memset(id.mSerial, 0, 10);
    std::memcpy(id.mSerial, "KS12", 4);
    EXPECT_EQ(GasLogFileName(id, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58))),
              QStringLiteral("KS12_DAT_241231235958.CSV"));
}

TEST(GasLogCsv, ProposedNameNeverLeavesTheFolder) {
    // The serial comes from the detector: a garbled or hostile one keeps only ASCII
    // letters, digits, "-" and "_", so the proposal stays a plain name in the chosen folder.
    struct Case {
        const char serial[11];
        const char* name;
    };
    const Case cases[] = {
        {"../../x\0\0\0", "______x_DAT_240305140709.CSV"},
        {"/etc/passw", "_etc_passw_DAT_240305140709.CSV"},
        {"A\\B:C*D?E\"", "A_B_C_D_E__DAT_240305140709.CSV"},
        {"KS 12\t<>|\x01", "KS_12______DAT_240305140709.CSV"},
        {"\xC4\xD6\x7F-9_.x", "___-9__x_DAT_240305140709.CSV"},
        {"..\0\0\0\0\0\0\0\0", "___DAT_240305140709.CSV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RSGDIdenty id{};
        std::memcpy(id.mSerial, c.serial, 10);
        const QString name = GasLogFileName(id, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        EXPECT_EQ(name, QString::fromLatin1(c.name));
        EXPECT_EQ(QFileInfo(QDir(QStringLiteral("/data")).filePath(name)).absolutePath(),
                  QStringLiteral("/data"));
    }
}

TEST(GasLogCsv, FailuresAreCountedAndLeaveNoTornRow) {
    SetAnsiCodePage("UTF-8");
    const QString dir = testsupport::freshTempDir();

    // A folder that does not exist: the header fails, every row counts as lost.
    TGasLogFile missing;
    EXPECT_FALSE(missing.Create(dir + QStringLiteral("/no/such/log.csv"), "H\r\n"));
    EXPECT_TRUE(missing.Failed());
    EXPECT_EQ(missing.Error(), QStringLiteral("No such file or directory"));
    EXPECT_FALSE(missing.Append(QStringLiteral("row")));
    EXPECT_EQ(missing.RowsLost(), 1);

    // A file-size limit hit in the middle of a row: that row is cut back off, the rows
    // before it stay, and the next row after the limit is lifted is written whole.
    const QString name = dir + QStringLiteral("/log.csv");
    TGasLogFile log;
    ASSERT_TRUE(log.Create(name, "HEAD\r\n"));
    ASSERT_TRUE(log.Append(QStringLiteral("row1")));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 16; // "HEAD\r\nrow1\r\n" is 12 bytes; the next row crosses 16
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = log.Append(QStringLiteral("row-two"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(log.Error(), QStringLiteral("File too large"));
    EXPECT_EQ(log.RowsLost(), 1);
    EXPECT_EQ(testsupport::readFile(name), QByteArray("HEAD\r\nrow1\r\n"));
    EXPECT_TRUE(log.Append(QStringLiteral("row3")));
    EXPECT_EQ(testsupport::readFile(name), QByteArray("HEAD\r\nrow1\r\nrow3\r\n"));

    // A file removed during the run is reported, not made anew.
    QFile::remove(name);
    EXPECT_FALSE(log.Append(QStringLiteral("row4")));
    EXPECT_EQ(log.RowsLost(), 2);
    EXPECT_FALSE(QFile::exists(name));
}

TEST_F(GasRunTest, RunWritesOneRowPerSample) {
    SetAnsiCodePage("UTF-8");
    const QString name = testsupport::freshTempDir() + QStringLiteral("/run.csv");
    TGasLogFile log;
    ASSERT_TRUE(log.Create(name, "H\r\n"));
    run.wallClock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 5)); };
    det.queueReadings(0, {{125, 1234, 0x01, 0x04}, {32767, 4095, 0x01, 0}});
    inConnect = true;
    run.Begin(&log);
    inConnect = false;
    ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }));
    run.RequestStop();
    run.Step();
    // The sim's battery (mode 2) and temperature (mode 1) readings: 3.70 / 2960 and 23.0 / 1420.
    EXPECT_EQ(testsupport::readFile(name),
              QByteArray("H\r\n"
                         "03-05 14:07:09:005,12.5,1234.0,,,,,,,LOW,,3.70,2960,23.0,1420\r\n"
                         "03-05 14:07:09:005,OL,4095.0,,,,,,,,,3.70,2960,23.0,1420\r\n"));
}

// ------------------------------------------------------------------ sensor information

TEST(GasSensorInfo, TextsOfPeakTimerAndFailures) {
    SetUserLocale(QLocale::c());
    struct Case {
        int16_t peak;
        uint8_t status;
        uint32_t timer;
        uint8_t fails;
        const char* peakText;
        const char* timerText;
        const char* failsText;
    };
    const Case cases[] = {
        {125, 0x01, 72000, 0, "12.5", "72000", "0"},
        {125, 0x00, 0, 3, "125", "0", "3"},
        {-5, 0x02, 4294967295u, 255, "-0.05", "4294967295", "255"},
        {32767, 0x01, 1, 1, "OL", "1", "1"},
        {1234, 0x83, 1, 1, "1.234", "1", "1"}, // flags above the decimals code play no part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peakText);
        RSGDSensorInform info{};
        info.mReadingPeak = c.peak;
        info.mStatus = c.status;
        info.mSelfTestTimer = c.timer;
        info.mSelfTestFailCount = c.fails;
        const SensorInfoView v = MakeSensorInfoView(info);
        EXPECT_EQ(v.peak, QString::fromLatin1(c.peakText));
        EXPECT_EQ(v.selfTestTimer, QString::fromLatin1(c.timerText));
        EXPECT_EQ(v.selfTestFails, QString::fromLatin1(c.failsText));
    }
}

TEST_F(GasRunTest, SensorInformationAtStartAndEveryTenSecondsAfterASample) {
    std::vector<RSGDSensorInform> infos;
    std::vector<GasRun::TimePoint> sampleTimes;
    run.events.sensorInfo = [&](const RSGDSensorInform& i) { infos.push_back(i); };
    run.events.sample = [&](const SampleView&, double) { sampleTimes.push_back(fake); };
    det.setReading(0, {125, 900, 0x01, 0x04});
    det.setSelfTestTimer(72000);
    det.setSelfTestFailures(2);
    begin();
    const auto t0 = fake;
    ASSERT_TRUE(runUntil([&] { return fake >= t0 + 25s; }, 20000));
    const Frames frames = take();
    // Read at the first sample, then at the first sample 10 s or more after the last read:
    // always right after a sample's reads.
    std::vector<size_t> at;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] == kInfo) at.push_back(i);
    ASSERT_EQ(at.size(), 3u);
    for (size_t i : at)
        EXPECT_EQ(frames[i - 1], kTemperature) << i;
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(int16_t(infos[0].mReadingPeak), 125);
    EXPECT_EQ(infos[0].mAlarm, 0x04);
    const uint32_t timer = infos[0].mSelfTestTimer; // a packed field: read by value
    EXPECT_EQ(timer, 72000u);
    EXPECT_EQ(infos[0].mSelfTestFailCount, 2);
    EXPECT_EQ(int16_t(run.SensorInfo()->mReadingPeak), 125);
    // The samples keep their period of one interval (the fake clock stands during a pass).
    ASSERT_GE(sampleTimes.size(), 20u);
    for (size_t i = 1; i < sampleTimes.size(); ++i)
        EXPECT_EQ(sampleTimes[i] - sampleTimes[i - 1], 1000ms) << i;
}

TEST_F(GasRunTest, PeakClearAtTheNextPassThenTheInformationAgain) {
    std::vector<RSGDSensorInform> infos;
    std::vector<uint8_t> failed;
    run.events.sensorInfo = [&](const RSGDSensorInform& i) { infos.push_back(i); };
    run.events.peakClearFailed = [&](uint8_t s) { failed.push_back(s); };
    det.setReading(0, {125, 900, 0x01, 0x04});
    begin();
    const auto t0 = fake;
    stepAt(t0);
    take();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(int16_t(infos[0].mReadingPeak), 125);

    det.setReading(0, {30, 830, 0x01, 0x00});
    run.RequestPeakClear();
    auto next = stepAt(t0 + 10ms);
    EXPECT_EQ(take(), (Frames{kCheck, kSelectGas, kPeakClear, kInfo}));
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(int16_t(infos[1].mReadingPeak), 30);
    EXPECT_FALSE(run.PeakClearPending());
    EXPECT_TRUE(failed.empty());
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, t0 + 800ms) << "the reads keep their time";

    // A refused clear is told; the run goes on connected, and the next clear works.
    det.setFault(0x44, {sim::FaultKind::Refuse, 1, 0, {}});
    run.RequestPeakClear();
    stepAt(t0 + 20ms);
    EXPECT_EQ(take(), (Frames{kCheck, kSelectGas, kPeakClear}));
    EXPECT_EQ(failed, (std::vector<uint8_t>{176}));
    EXPECT_TRUE(run.Connected());
    EXPECT_EQ(infos.size(), 2u);
}

TEST_F(GasRunTest, SensorInformationFailures) {
    // The information is an extra: a detector that does not give it keeps sampling,
    // connected, without a Connect; a port failure ends the run as any exchange's does.
    struct Case {
        sim::FaultKind kind;
        bool running;
        uint8_t status;
    };
    const Case cases[] = {
        {sim::FaultKind::Refuse, true, 0},
        {sim::FaultKind::Silence, true, 0},
        {sim::FaultKind::Short, true, 0},
        {sim::FaultKind::Disconnect, false, 161},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        DetectorPort own;
        ASSERT_TRUE(own.started);
        LastComPort = 0;
        TComSGD ownLink;
        GasRun r{ownLink, shortTimings()};
        r.clock = [this] { return fake; };
        int infos = 0, samples = 0;
        std::vector<uint8_t> fatals;
        r.events.sensorInfo = [&](const RSGDSensorInform&) { ++infos; };
        r.events.sample = [&](const SampleView&, double) { ++samples; };
        r.events.fatal = [&](uint8_t s) { fatals.push_back(s); };
        own.det.setFault(0x2F, {c.kind, 1, 0, {}});
        r.Begin();
        fake += 1ms;
        r.Step();
        EXPECT_EQ(samples, 1);
        EXPECT_EQ(infos, 0);
        EXPECT_EQ(r.Running(), c.running);
        EXPECT_EQ(r.Status(), c.status);
        if (c.running) {
            EXPECT_TRUE(r.Connected());
            // The next sample comes at its time, without a Connect before it.
            own.det.clearFrames();
            fake += 1000ms;
            r.Step();
            EXPECT_EQ(samples, 2);
            EXPECT_EQ(foldedFrames(own.det), (Frames{kGas, kBattery, kTemperature}));
            r.RequestStop();
            fake += 1ms;
            r.Step();
        } else {
            EXPECT_EQ(fatals, (std::vector<uint8_t>{161}));
        }
        EXPECT_FALSE(r.Running());
        ownLink.ComClose();
    }
}
