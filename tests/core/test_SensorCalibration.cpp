// The sensor calibration against the virtual detector, driven with short timings: the
// frames of the preparation, the oxygen rule, every branch of the start command, the pass
// rule, the recovery, time-out, cancel and close, and the record a sequence leaves.
#include "CalibrationRecord.h"
#include "DetectorPort.h"
#include "FakeDialogs.h"
#include "SensorCalibration.h"
#include "Settings.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "USBtoUART.h"

#include <QDir>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using testsupport::toHex;

namespace {

// The frame checksum for three or more bytes, written from the protocol's description
// (XOR of the bytes, rotated right by n mod 4 places, 5 for a multiple of 4, XOR 0x69).
uint8_t refChecksum(const std::vector<uint8_t>& b) {
    // XOR of all bytes first. For example, {01 02 03} XORs to 00, rotates by 3 to 00, and ends as
    // 69.
    uint8_t x = 0;
    for (uint8_t v : b)
        x ^= v;
    // r is 1, 2, 3 or 5, so neither shift is by 0 or 8. The shifts work on the promoted int and
    // the cast keeps the low 8 bits. For example, x = A5 with r = 5 gives 05 | 28 = 2D, and 2D ^
    // 69 = 44.
    const int r = b.size() % 4 == 0 ? 5 : static_cast<int>(b.size() % 4);
    x = static_cast<uint8_t>((x >> r) | (x << (8 - r)));
    return x ^ 0x69;
}

// "91 00" + the first 22 bytes of a gas block with its span gas replaced, with checksum.
std::string gasWriteFrame(std::array<uint8_t, 128> block, int16_t span) {
    // The span is stored big-endian in block bytes 20 and 21, and going through uint16_t keeps a
    // negative span's two's-complement bits; 255 becomes 00 FF.
    block[20] = static_cast<uint8_t>(static_cast<uint16_t>(span) >> 8);
    block[21] = static_cast<uint8_t>(span);
    // Byte 1 stays 00 for the "91 00" header and bytes 2 to 23 take the block. These 24 bytes are
    // a multiple of 4, so the checksum rotates by 5, and the appended byte makes 25.
    std::vector<uint8_t> f(24, 0);
    f[0] = 0x91;
    for (size_t i = 0; i < 22; ++i)
        f[2 + i] = block[i];
    f.push_back(refChecksum(f));
    return toHex(f);
}

// The exact frames a preparation reads with, in order; the tests compare whole frame lists, so
// adding, dropping or reordering a frame in the preparation fails them.
const std::vector<std::string> kPrepareRead{"E2 95", "A0 00 62", "50 00 32", "80 00 82"};
// Each preparation, accepted or refused after the reads, ends with this frame, and so does every
// sequence that sends the abort.
const std::string kKill = "E3 00 A1";
const std::string kStart = "42 00 40";
const std::string kAbort = "43 00 41";
const std::string kPoll = "20 00 E2";

// Init gives every language text 1 to 600 this form, so expected texts are built the same way:
// T(35) is "T35".
QString T(int n) {
    return QStringLiteral("T%1").arg(n);
}

class CalibrationTest : public ::testing::Test {
  protected:
    void SetUp() override { Init({}); }
    // Every test starts from a fresh data folder, so no span is stored under SENSORCAL yet and the
    // record file is new. The cases inside one test share that folder and the detector.
    void Init(sim::Options options) {
        detector = std::make_unique<DetectorPort>(options);
        // A detector that did not start ends Init here, and the fatal failure from SetUp keeps
        // gtest from running the test body.
        ASSERT_TRUE(detector->started);
        det().setCalibrationTimeMs(200);
        det().setSpanHoldMs(500);
        LastComPort = 0;
        SensorTypes = BuiltInSensorTypes();
        SetDataFolder(testsupport::freshTempDir());
        for (int n = 1; n <= 600; ++n)
            SetLangText(n, T(n));
        // The C locale formats numbers with a point, as the expected "50.5 ppm" and "0 - 3276.7"
        // need.
        SetUserLocale(QLocale::c());
    }
    // Closes whatever link a sequence left open and restores the sensor rows that some tests
    // change, such as the first row's calibration time.
    void TearDown() override {
        link.ComClose();
        SensorTypes = BuiltInSensorTypes();
    }
    sim::VirtualDetector& det() { return detector->det; }

    // The configuration the main window would have read.
    RSGDCFG config() {
        // The decoders take a block at offset 2 of the buffer, after two header bytes, so each
        // 128-byte block is copied there, and the same buffer serves both in turn.
        RSGDCFG cfg{};
        RCommBuf buf{};
        const auto unit = det().unitBlock();
        std::memcpy(buf.mBuf + 2, unit.data(), 128);
        DecodeUnitCFG(buf, cfg.mUnit);
        const auto gas = det().gasBlock();
        std::memcpy(buf.mBuf + 2, gas.data(), 128);
        DecodeGasCFG(buf, cfg.mGas);
        return cfg;
    }
    // Writes the span in tenths into bytes 20 and 21, big-endian, the same place gasWriteFrame
    // fills; 500 reads back as 50.0.
    void setDetectorSpan(int16_t span) {
        auto gas = det().gasBlock();
        gas[20] = static_cast<uint8_t>(static_cast<uint16_t>(span) >> 8);
        gas[21] = static_cast<uint8_t>(span);
        det().setGasBlock(gas);
    }
    // Each frame the detector received since the last clearFrames, in the same hex form as the
    // constants above.
    std::vector<std::string> frames() const { return foldedFrames(detector->det); }
    int count(const std::string& frame) const {
        const auto f = frames();
        return static_cast<int>(std::count(f.begin(), f.end(), frame));
    }

    // One "second" of the sequence is 20 ms, so 1.5 s of polling is 30 ms, 1.0 s after a failed
    // poll is 20 ms, and 3.0 s in recovery is 40 ms.
    static CalTimings shortTimings() {
        CalTimings t;
        t.poll = 30ms;
        t.pollRetry = 20ms;
        t.recoveryPoll = 40ms;
        t.recovery = 1500ms;
        t.second = 20ms; // 180 s of calibration time: 3.6 s
        return t;
    }
    // Row 0 is the first built-in sensor row, the one the texts show as H2S. Load runs before any
    // test looks at FDefSpan or SpinStart, because the stored span is read or written there.
    std::unique_ptr<TSensorCalibration> make(int row = 0) {
        auto cal =
            std::make_unique<TSensorCalibration>(link, dialogs, config(), row, shortTimings());
        cal->Load();
        return cal;
    }
    // A calibration that passes while the span gas stays on (the reading never falls below
    // 50), run until it reaches the recovery state; the frames so far are forgotten.
    std::unique_ptr<TSensorCalibration> intoRecovery() {
        // A reading of 200 never falls below 50, a tenth of the span 500, so recovery cannot
        // complete. The longer span hold keeps the span reading for the poll that judges the
        // calibration.
        det().setReading(0, {200, 819, 0x01, 0});
        det().setSpanHoldMs(1000);
        auto cal = make();
        double spin = 50.0;
        // Start runs only when the preparation succeeded, because || stops at the first true.
        if (!cal->PrepareCalibration(spin) || !cal->Start(CalClock::now())) {
            ADD_FAILURE() << "the sequence did not start";
            return cal;
        }
        std::optional<CalTime> next;
        // Step returns the time of its next pass, or nothing once the sequence is over. The loop
        // also stops when recovery is reached, so the caller can act inside it.
        while ((next = cal->Step(CalClock::now())) && cal->FCalib != calRecovery)
            std::this_thread::sleep_until(*next);
        // Callers of intoRecovery count only the frames sent from recovery on.
        det().clearFrames();
        return cal;
    }
    // Runs the sequence on the real clock, sleeping until each next pass.
    static void runToEnd(TSensorCalibration& cal) {
        // Sleeps on the real clock until each time Step returns, and stops when it returns
        // nothing.
        while (auto next = cal.Step(CalClock::now()))
            std::this_thread::sleep_until(*next);
    }
    // Prepare, start and run; the verdict.
    CalVerdict calibrate(TSensorCalibration& cal, double spin) {
        // A refused preparation gives None. A refused Start leaves whatever verdict Start set, for
        // example NG after an error reply.
        if (!cal.PrepareCalibration(spin)) {
            ADD_FAILURE() << "preparation failed with status " << int(cal.PrepareStatus());
            return CalVerdict::None;
        }
        if (cal.Start(CalClock::now())) runToEnd(cal);
        return cal.View().verdict;
    }

    // Declared before link and dialogs, so it is destroyed after both.
    std::unique_ptr<DetectorPort> detector;
    TComSGD link;
    TFakeDialogs dialogs;
};

} // namespace

// ------------------------------------------------------------------ preparation

TEST_F(CalibrationTest, PrepareSendsTheSpanOnlyWhenItDiffersAndTheSensorAgrees) {
    // One preparation: the span typed in, the span and sensor type the detector holds, whether the
    // gas block is written, the result, and the text of the box shown, if any.
    struct Case {
        const char* name;
        double spin;
        int16_t detectorSpan;
        uint8_t detectorType; // the detector's sensor type at preparation time
        bool write;
        bool result;
        QString box;
    };
    const Case cases[] = {
        {"same span", 50.0, 500, 1, false, true, {}},
        {"new span", 25.5, 500, 1, true, true, {}},
        {"other sensor", 25.5, 500, 2, false, false, T(496)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDetectorSpan(c.detectorSpan);
        auto cal = make();
        // Byte 28 of the gas block is the detector's sensor type. It changes after make, so the
        // calibration holds type 1 from config() while the detector reports the case's type.
        auto gas = det().gasBlock();
        gas[28] = c.detectorType;
        det().setGasBlock(gas);
        const auto before = det().gasBlock();
        det().clearFrames();
        dialogs.calls.clear();
        double spin = c.spin;
        EXPECT_EQ(cal->PrepareCalibration(spin), c.result);
        std::vector<std::string> want = kPrepareRead;
        if (c.write) {
            // A changed span reads the gas block again and then sends the 0x91 frame with the
            // first 22 bytes, its span set to 255 (25.5 × 10).
            want.insert(want.end(), {"50 00 32", "90 16 88", gasWriteFrame(before, 255)});
        }
        want.push_back(kKill);
        EXPECT_EQ(frames(), want);
        const auto after = det().gasBlock();
        EXPECT_EQ(after[20] << 8 | after[21], c.write ? 255 : c.detectorSpan);
        // Bytes 22 and on never change, because the write frame carries only the first 22 bytes.
        EXPECT_TRUE(std::equal(after.begin() + 22, after.end(), before.begin() + 22));
        // The span typed in is stored in tenths even for the refused "other sensor" case: 25.5 is
        // stored as 255.
        EXPECT_EQ(SettingsIni().ReadInteger(QStringLiteral("SENSORCAL"), QStringLiteral("H2S"), -1),
                  static_cast<int>(std::lround(c.spin * 10)));
        ASSERT_EQ(dialogs.calls.size(), c.box.isEmpty() ? 0u : 1u);
        if (!c.box.isEmpty()) {
            EXPECT_EQ(dialogs.calls[0].caption, T(403));
            EXPECT_EQ(dialogs.calls[0].text, c.box);
        }
        // Puts type 1 back, because the detector is shared by the cases that follow.
        gas[28] = 1;
        det().setGasBlock(gas);
    }
}

TEST_F(CalibrationTest, SpanGasTheDetectorCannotHoldIsRefusedBeforeAnythingIsStored) {
    // A sensor range up to the largest stored value (7F FF): the spin edit ends at the span
    // gas field's own limit, and the preparation refuses anything beyond it.
    auto gas = det().gasBlock();
    // Sets the sensor range to 7F FF, the largest int16 value (32767 tenths, shown as 3276.7), so
    // only the span field's own limit can refuse a value.
    gas[24] = 0x7F;
    gas[25] = 0xFF;
    det().setGasBlock(gas);
    setDetectorSpan(500);
    struct Case {
        const char* name;
        double spin;
        bool accepted;
    };
    // 5000.0 is 50000 tenths; stored in 16 bits it would become 50000 − 65536 = −15536, shown as
    // −1553.6. 3276.8 is 32768, one more than 7F FF, and −0.1 is −1, below the range.
    const Case cases[] = {
        {"5000.0 would wrap to -1553.6", 5000.0, false},
        {"one tenth too many", 3276.8, false},
        {"below zero", -0.1, false},
        {"the largest that fits", 3276.7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDetectorSpan(500);
        // Each case starts from a stored 500, so a refusal can be shown to leave the stored value
        // as it was.
        SettingsIni().WriteInteger(QStringLiteral("SENSORCAL"), QStringLiteral("H2S"), 500);
        auto cal = make();
        EXPECT_DOUBLE_EQ(cal->SpinMaximum(), 3276.7);
        const auto before = det().gasBlock();
        det().clearFrames();
        dialogs.calls.clear();
        double spin = c.spin;
        EXPECT_EQ(cal->PrepareCalibration(spin), c.accepted);
        const auto after = det().gasBlock();
        if (c.accepted) {
            std::vector<std::string> want = kPrepareRead;
            want.insert(want.end(), {"50 00 32", "90 16 88", gasWriteFrame(before, 32767), kKill});
            EXPECT_EQ(frames(), want);
            EXPECT_EQ(after[20], 0x7F);
            EXPECT_EQ(after[21], 0xFF);
            EXPECT_TRUE(dialogs.calls.empty());
        } else {
            // A refusal comes before any frame, so the detector is not even read.
            EXPECT_TRUE(frames().empty()) << "nothing sent";
            EXPECT_EQ(after[20] << 8 | after[21], 500);
            EXPECT_EQ(
                SettingsIni().ReadInteger(QStringLiteral("SENSORCAL"), QStringLiteral("H2S"), -1),
                500);
            ASSERT_EQ(dialogs.calls.size(), 1u);
            EXPECT_EQ(dialogs.calls[0].caption, T(403));
            // The box shows the field's text, the value with one decimal, the range text, and the
            // range with the sensor name.
            EXPECT_EQ(dialogs.calls[0].text,
                      T(525) + QStringLiteral(" ") + QString::number(c.spin, 'f', 1) +
                          QStringLiteral(": ") + T(564) + QStringLiteral(" 0 - 3276.7 (H2S)"));
        }
    }
}

TEST_F(CalibrationTest, AStoredSpanTheDetectorCannotHoldIsNotTaken) {
    // Settings edited by hand: 50000 tenths would wrap; the detector's value stands.
    setDetectorSpan(500);
    // 50000 tenths does not fit in 16 bits and −20 is below zero. Neither is taken, so the
    // detector's own 500 (50.0) is kept.
    for (int stored : {50000, -20}) {
        SCOPED_TRACE(stored);
        SettingsIni().WriteInteger(QStringLiteral("SENSORCAL"), QStringLiteral("H2S"), stored);
        auto cal = make();
        EXPECT_EQ(cal->FDefSpan, 500);
        EXPECT_DOUBLE_EQ(cal->SpinStart(), 50.0);
    }
}

TEST_F(CalibrationTest, PrepareOnAForeignProductStopsAfterTheIdentity) {
    sim::Identity id = det().identity();
    // A product ID the preparation does not accept: it stops after the identity frame and the next
    // read, and shows an error box.
    id.pid = 2;
    det().setIdentity(id);
    auto cal = make();
    det().clearFrames();
    double spin = 25.5;
    EXPECT_FALSE(cal->PrepareCalibration(spin));
    EXPECT_EQ(frames(), (std::vector<std::string>{"E2 95", "A0 00 62"}));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, T(474));
    EXPECT_EQ(dialogs.calls[0].icon, IDialogs::Icon::Error);
}

TEST_F(CalibrationTest, PrepareWithoutAnAnswerShowsTheCommunicationBox) {
    auto cal = make();
    // The detector stays silent to the 0x50 read. The box joins two texts with a carriage return.
    det().setFault(0x50, {sim::FaultKind::Silence, -1, 0, {}});
    double spin = 50.0;
    EXPECT_FALSE(cal->PrepareCalibration(spin));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, T(467) + QLatin1Char('\r') + T(488));
}

TEST_F(CalibrationTest, StoredSpanIsWrittenWhenMissingAndReadOtherwise) {
    setDetectorSpan(500);
    // No span is stored yet, so Load writes the detector's 500 as the string "500".
    auto first = make();
    EXPECT_EQ(first->FDefSpan, 500);
    EXPECT_EQ(SettingsIni().ReadString(QStringLiteral("SENSORCAL"), QStringLiteral("H2S"), {}),
              QStringLiteral("500"));
    // Once a value is stored it is read instead of the detector's: 123 tenths starts the spin edit
    // at 12.3.
    WriteSensorCal(QStringLiteral("H2S"), 123);
    auto second = make();
    EXPECT_EQ(second->FDefSpan, 123);
    EXPECT_DOUBLE_EQ(second->SpinStart(), 12.3);
}

// A fixture-free test, so each case sets up its own detector, sensor rows and data folder.
TEST(CalibrationOxygen, SpanNearAirBecomes18ForOxygenOnly) {
    struct Case {
        uint8_t type;
        double spin, want;
    };
    const Case cases[] = {
        {4, 20.9, 18.0}, {4, 19.0, 19.0}, {4, 22.0, 22.0}, {4, 19.05, 18.0}, {1, 20.9, 20.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spin);
        sim::Options options;
        options.sensorType = c.type;
        DetectorPort port(options);
        ASSERT_TRUE(port.started);
        LastComPort = 0;
        SensorTypes = BuiltInSensorTypes();
        SetDataFolder(testsupport::freshTempDir());
        RSGDCFG cfg{};
        DefaultSGDCFG(cfg);
        cfg.mGas.mSensorType = c.type;
        cfg.mGas.mSpanGas = 100;
        TComSGD link;
        TFakeDialogs dialogs;
        // The row of the case's type, with the default timings; only the preparation runs.
        TSensorCalibration cal(link, dialogs, cfg, SensorTypeIndex(c.type));
        cal.Load();
        double spin = c.spin;
        EXPECT_TRUE(cal.PrepareCalibration(spin));
        EXPECT_DOUBLE_EQ(spin, c.want);
        // The changed spin value becomes the span in tenths, both in FDefSpan and in the detector:
        // 18.0 gives 180.
        const int tenths = static_cast<int>(std::lround(c.want * 10));
        EXPECT_EQ(cal.FDefSpan, tenths);
        const auto gas = port.det.gasBlock();
        EXPECT_EQ(gas[20] << 8 | gas[21], tenths);
    }
}

// ------------------------------------------------------------------ the sequence

TEST_F(CalibrationTest, PassRuleJudgesTheFinalReadingAgainstTheSpan) {
    struct Case {
        int16_t reading;
        bool failBit;
        CalVerdict verdict;
    };
    // With a span of 500, the readings 490 to 510 pass and 489 and 511 fail. A detector reporting
    // the calibration as failed fails even at exactly 500.
    const Case cases[] = {{490, false, CalVerdict::OK}, {510, false, CalVerdict::OK},
                          {500, false, CalVerdict::OK}, {489, false, CalVerdict::NG},
                          {511, false, CalVerdict::NG}, {500, true, CalVerdict::NG}};
    setDetectorSpan(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reading);
        det().setSpanReading(c.reading);
        det().setCalibrationFails(c.failBit);
        auto cal = make();
        ASSERT_EQ(cal->FDefSpan, 500);
        det().clearFrames();
        EXPECT_EQ(calibrate(*cal, 50.0), c.verdict);
        const CalView& v = cal->View();
        const bool ok = c.verdict == CalVerdict::OK;
        EXPECT_EQ(v.lines[0], (CalLine{T(317) + " ... " + T(35), false}));
        EXPECT_EQ(v.lines[2], (CalLine{T(24) + " ... " + T(ok ? 35 : 36), !ok}));
        // Only a pass fills the gauge. Its maximum, 180, is the row's calibration time in seconds.
        EXPECT_EQ(v.progress == v.progressMax, ok);
        EXPECT_EQ(v.progressMax, 180);
        EXPECT_EQ(count(kStart), 1);
        EXPECT_EQ(count(kAbort), 0);
        EXPECT_GE(count(kPoll), 2);
        EXPECT_EQ(cal->FCalib, calIdle);
        EXPECT_FALSE(cal->Active());
    }
}

TEST_F(CalibrationTest, LinesWhileTheDetectorCalibrates) {
    setDetectorSpan(505);
    // The detector keeps calibrating for 100 s, so the sequence stays running for as long as the
    // test needs.
    det().setCalibrationTimeMs(100000);
    auto cal = make();
    double spin = 50.5;
    ASSERT_TRUE(cal->PrepareCalibration(spin));
    const CalTime t0 = CalClock::now();
    ASSERT_TRUE(cal->Start(t0));
    const CalView& v = cal->View();
    EXPECT_EQ(v.lines[0], (CalLine{T(317) + " ... " + T(35), false}));
    EXPECT_EQ(v.lines[1], (CalLine{T(337) + " (H2S)... 50.5 ppm", false}));
    EXPECT_EQ(v.lines[2], (CalLine{T(318) + " ... ", false}));
    EXPECT_EQ(v.progressText, "0 " + T(9));
    // Fake clock: 41 "seconds" later the gauge shows 41.
    cal->Step(t0 + 41 * 20ms);
    EXPECT_EQ(v.progress, 41);
    EXPECT_EQ(v.progressText, "41 " + T(9));
    EXPECT_EQ(cal->FCalib, calRunning);
    // Cancelling and running to the end sends the abort and closes the link before TearDown.
    cal->Cancel();
    runToEnd(*cal);
}

TEST_F(CalibrationTest, RecoveryEndsWhenTheReadingFallsBelowATenthOfTheSpan) {
    struct Case {
        int16_t after;
        bool completed;
    };
    setDetectorSpan(500);
    // 49 is below a tenth of 500 and ends recovery with T35. 50 is not, so recovery runs its whole
    // wait and the line keeps no result text.
    for (const Case& c : {Case{49, true}, Case{50, false}}) {
        SCOPED_TRACE(c.after);
        det().setReading(0, {c.after, 819, 0x01, 0});
        // Long enough that the poll after the calibration still sees the span reading even
        // when the machine holds a thread up for a moment.
        det().setSpanHoldMs(400);
        auto cal = make();
        const auto begin = CalClock::now();
        EXPECT_EQ(calibrate(*cal, 50.0), CalVerdict::OK);
        const auto took = CalClock::now() - begin;
        EXPECT_EQ(cal->View().lines[1],
                  (CalLine{T(339) + " (H2S)... " + (c.completed ? T(35) : QString()), false}));
        // Without the fall the whole recovery wait passes.
        if (!c.completed) {
            EXPECT_GE(took, 1500ms);
        }
    }
}

TEST_F(CalibrationTest, ZeroCalibrationTimeAbortsAtTheFirstPass) {
    // With no calibration time, the first pass is already past the time-out: the abort goes out,
    // no poll is made, and the result is T46 with TimedOut.
    SensorTypes[0].mCalTime = 0;
    auto cal = make();
    det().clearFrames();
    EXPECT_EQ(calibrate(*cal, 50.0), CalVerdict::NG);
    EXPECT_EQ(cal->View().lines[2], (CalLine{T(24) + " ... " + T(46), true}));
    EXPECT_EQ(count(kAbort), 1);
    EXPECT_EQ(count(kPoll), 0);
    EXPECT_EQ(cal->Record().ended, CalEnd::TimedOut);
}

TEST_F(CalibrationTest, EndingsOfARunningSequence) {
    // Fake clock: each case is one pass at a chosen moment after the start.
    struct Case {
        const char* name;
        bool cancel, close;
        std::chrono::milliseconds at;
        int text; // line 2's text after " ... ", 0 when unchanged
        CalEnd ended;
        bool closes;
    };
    // The time-out is 180 × 20 ms = 3600 ms, so 3601 ms is past it and wins over a cancel asked at
    // the same pass. A close changes no line, leaves the verdict None and stays pending.
    const Case cases[] = {
        {"cancel", true, false, 100ms, 483, CalEnd::Cancelled, false},
        {"time-out", false, false, 3601ms, 46, CalEnd::TimedOut, false},
        {"cancel and time-out", true, false, 3601ms, 46, CalEnd::TimedOut, false},
        {"close", false, true, 100ms, 0, CalEnd::Closed, true},
    };
    det().setCalibrationTimeMs(100000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cal = make();
        double spin = 50.0;
        ASSERT_TRUE(cal->PrepareCalibration(spin));
        const CalTime t0 = CalClock::now();
        ASSERT_TRUE(cal->Start(t0));
        EXPECT_FALSE(cal->CanClose());
        det().clearFrames();
        if (c.cancel) cal->Cancel();
        if (c.close) {
            EXPECT_FALSE(cal->RequestClose());
        }
        auto next = cal->Step(t0 + c.at);
        ASSERT_TRUE(next.has_value());
        // Every ending sends the same frames: the identity and block reads, the abort, and the
        // final frame.
        EXPECT_EQ(frames(), (std::vector<std::string>{"E2 95", "50 00 32", kAbort, kKill}));
        // The pass after the abort makes the record's read-back, then reports that nothing more is
        // due.
        EXPECT_FALSE(cal->Step(*next).has_value()); // the record's read-back, then the end
        if (c.text != 0) {
            EXPECT_EQ(cal->View().lines[2], (CalLine{T(24) + " ... " + T(c.text), true}));
        }
        EXPECT_EQ(cal->View().verdict, c.close ? CalVerdict::None : CalVerdict::NG);
        EXPECT_EQ(cal->Record().ended, c.ended);
        EXPECT_EQ(cal->ClosePending(), c.closes);
        EXPECT_TRUE(cal->CanClose());
    }
}

TEST_F(CalibrationTest, CloseDuringRecoveryStillSendsTheAbortThenCloses) {
    auto cal = intoRecovery();
    ASSERT_EQ(cal->FCalib, calRecovery);
    // The close is refused for now but kept pending. The abort is still sent, and the OK the
    // detector already gave stays.
    EXPECT_FALSE(cal->RequestClose());
    runToEnd(*cal);
    EXPECT_EQ(count(kAbort), 1);
    EXPECT_TRUE(cal->ClosePending());
    EXPECT_EQ(cal->FCalib, calIdle);
    EXPECT_EQ(cal->View().verdict, CalVerdict::OK); // the detector's verdict stands
}

TEST_F(CalibrationTest, CancelDuringRecoveryKeepsThePassedVerdict) {
    auto cal = intoRecovery();
    ASSERT_EQ(cal->FCalib, calRecovery);
    cal->Cancel();
    runToEnd(*cal);
    EXPECT_EQ(cal->View().verdict, CalVerdict::OK);
    EXPECT_EQ(cal->View().lines[2], (CalLine{T(24) + " ... " + T(35), false}));
    // The cancel lands on the recovery line, marked as an error, while the calibration line keeps
    // its pass and the record's result stays "OK".
    EXPECT_EQ(cal->View().lines[1], (CalLine{T(339) + " (H2S)... " + T(483), true}));
    EXPECT_EQ(count(kAbort), 1);
    EXPECT_FALSE(cal->ClosePending());
    EXPECT_EQ(cal->Record().result, "OK");
    EXPECT_EQ(cal->Record().ended, CalEnd::RecoveryStopped);
}

TEST_F(CalibrationTest, StartCommandBranches) {
    // An error reply: a short reply with a code other than EA, EB, 00, E2 (11 48).
    const sim::Fault errorReply{sim::FaultKind::Reply, 1, 0, {0x11, 0x48}};
    const sim::Fault lost{sim::FaultKind::Silence, 1, 0, {}};
    struct Case {
        const char* name;
        sim::Fault startFault;
        uint8_t sensorStatus; // the gas reading's status byte at the check
        bool sensorFails;     // the status check itself gets no answer
        bool runs;
        CalVerdict verdict;
        QString line0;
        QString boxText;
    };
    // A reply code 11 48 fails the start outright without a status poll. A lost answer asks for
    // the sensor status: 0x01 lets the sequence run, 0x09 fails it, and no answer at all shows a
    // box and leaves the verdict None.
    const Case cases[] = {
        {"error reply",
         errorReply,
         0x01,
         false,
         false,
         CalVerdict::NG,
         T(317) + " ... " + T(36),
         {}},
        {"lost, not failed", lost, 0x01, false, true, CalVerdict::NG, {}, {}},
        {"lost, failed", lost, 0x09, false, false, CalVerdict::NG, T(317) + " ... " + T(36), {}},
        {"lost, no status",
         lost,
         0x01,
         true,
         false,
         CalVerdict::None,
         {},
         T(497) + " ... " + T(467)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        det().setReading(0, {0, 819, c.sensorStatus, 0});
        auto cal = make();
        double spin = 50.0;
        ASSERT_TRUE(cal->PrepareCalibration(spin));
        // Clears the faults set for the preparation or the previous case, so only this case's
        // faults apply to Start.
        det().clearFaults();
        det().setFault(0x42, c.startFault);
        if (c.sensorFails) det().setFault(0x20, {sim::FaultKind::Silence, -1, 0, {}});
        det().clearFrames();
        dialogs.calls.clear();
        const bool runs = cal->Start(CalClock::now());
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(cal->View().lines[0].text, c.line0);
        if (!runs) {
            // Only a lost answer asks for the sensor status.
            EXPECT_EQ(count(kPoll), c.startFault.kind == sim::FaultKind::Silence ? 1 : 0);
            EXPECT_FALSE(cal->Active());
            EXPECT_TRUE(cal->CanClose());
        } else {
            det().clearFaults();
            // The reading stays 0, so the span check fails and the verdict is NG.
            runToEnd(*cal); // the detector never calibrated: the reading 0 fails the span
        }
        EXPECT_EQ(cal->View().verdict, c.verdict);
        ASSERT_EQ(dialogs.calls.size(), c.boxText.isEmpty() ? 0u : 1u);
        if (!c.boxText.isEmpty()) {
            EXPECT_EQ(dialogs.calls[0].caption, T(498));
            EXPECT_EQ(dialogs.calls[0].text, c.boxText);
        }
        det().clearFaults();
    }
}

TEST_F(CalibrationTest, AFailedPollComesBackSoonerAndTheTimeOutStillApplies) {
    // 30 "seconds" × 20 ms gives a time-out 600 ms after the start.
    SensorTypes[0].mCalTime = 30; // a time-out after 600 ms
    det().setCalibrationTimeMs(100000);
    auto cal = make();
    double spin = 50.0;
    ASSERT_TRUE(cal->PrepareCalibration(spin));
    const CalTime t0 = CalClock::now();
    ASSERT_TRUE(cal->Start(t0));
    det().clearFrames();
    // Fake clock: the first poll comes once 1.5 "s" (30 ms) have passed.
    cal->Step(t0 + 30ms);
    EXPECT_EQ(count(kPoll), 0);
    // The first poll is due strictly after 30 ms: nothing at 30 ms, one poll at 31 ms.
    CalTime t1 = t0 + 31ms;
    cal->Step(t1);
    EXPECT_EQ(count(kPoll), 1);
    // After an answered poll the next comes 1.5 "s" later.
    cal->Step(t1 + 30ms);
    EXPECT_EQ(count(kPoll), 1);
    // Every later poll goes unanswered, so the next one is due 20 ms later instead of 30 ms.
    det().setFault(0x20, {sim::FaultKind::Silence, -1, 0, {}});
    const CalTime t2 = t1 + 31ms;
    cal->Step(t2);
    EXPECT_EQ(count(kPoll), 2);
    // After an unanswered one, 1.0 "s" (20 ms) later.
    cal->Step(t2 + 20ms);
    EXPECT_EQ(count(kPoll), 2);
    cal->Step(t2 + 21ms);
    EXPECT_EQ(count(kPoll), 3);
    EXPECT_EQ(cal->FCalib, calRunning);
    // The detector never answers again: the calibration time ends the sequence.
    runToEnd(*cal);
    EXPECT_EQ(cal->View().lines[2], (CalLine{T(24) + " ... " + T(46), true}));
    EXPECT_EQ(count(kAbort), 1);
}

TEST_F(CalibrationTest, APortThatDisappearsMidwayStillEndsTheSequence) {
    SensorTypes[0].mCalTime = 30; // a time-out after 600 ms
    det().setCalibrationTimeMs(100000);
    auto cal = make();
    double spin = 50.0;
    ASSERT_TRUE(cal->PrepareCalibration(spin));
    ASSERT_TRUE(cal->Start(CalClock::now()));
    // The cradle is unplugged: its device is gone, so opening the port now fails.
    ResetUSBPorts();
    AddExtraPort(testsupport::freshTempDir() + QStringLiteral("/ttyUSB0"));
    runToEnd(*cal);
    EXPECT_FALSE(cal->Active());
    EXPECT_TRUE(cal->CanClose());
    EXPECT_EQ(cal->View().verdict, CalVerdict::NG);
    EXPECT_EQ(cal->View().lines[2], (CalLine{T(24) + " ... " + T(46), true}));
}

// ------------------------------------------------------------------ the record

TEST_F(CalibrationTest, AFinishedSequenceReportsItsRecord) {
    // The values the detector reports after calibrating become the record's zero and span after.
    det().setCalibrationResult(uint16_t{812}, uint16_t{4321});
    det().setSpanReading(497);
    auto gas = det().gasBlock();
    // Bytes 60 to 63 hold zero and span before the calibration, big-endian: 03 20 is 800 and 10 00
    // is 4096.
    gas[60] = 0x03, gas[61] = 0x20; // mZero 800
    gas[62] = 0x10, gas[63] = 0x00; // mSpan 4096
    det().setGasBlock(gas);
    auto unit = det().unitBlock();
    // Bytes 1 to 6 of the unit block hold the user ID the record reports.
    std::memcpy(unit.data() + 1, "TECH01", 6);
    det().setUnitBlock(unit);
    auto cal = make();
    int reported = 0;
    cal->OnFinished = [&](const CalRecord&) { ++reported; };
    EXPECT_EQ(calibrate(*cal, 50.0), CalVerdict::OK);
    EXPECT_EQ(reported, 1);
    const CalRecord& r = cal->Record();
    // Serial and firmware come from the virtual detector's own identity, as the test leaves it
    // unchanged.
    EXPECT_EQ(r.serial, "KS12345678");
    EXPECT_EQ(r.sensor, "H2S");
    EXPECT_EQ(r.firmware, "2.3");
    EXPECT_EQ(r.userId, "TECH01");
    EXPECT_EQ(r.spanTenths, 500);
    EXPECT_EQ(r.unit, "ppm");
    EXPECT_EQ(r.zeroBefore, 800);
    EXPECT_EQ(r.spanBefore, 4096);
    EXPECT_EQ(r.zeroAfter, 812);
    EXPECT_EQ(r.spanAfter, 4321);
    EXPECT_EQ(r.finalReading, 497);
    EXPECT_EQ(r.result, "OK");
    EXPECT_EQ(r.ended, CalEnd::Completed);
}

TEST_F(CalibrationTest, RecoveryPollsEvery3SecondsAndSoonerAfterAFailure) {
    auto cal = intoRecovery();
    ASSERT_EQ(cal->FCalib, calRecovery);
    // Fake clock from here: a poll, the next one 3.0 "s" (40 ms) later.
    const CalTime t = CalClock::now() + 100ms;
    cal->Step(t);
    EXPECT_EQ(count(kPoll), 1);
    cal->Step(t + 40ms);
    EXPECT_EQ(count(kPoll), 1);
    det().setFault(0x20, {sim::FaultKind::Silence, -1, 0, {}});
    cal->Step(t + 41ms);
    EXPECT_EQ(count(kPoll), 2);
    // After a failed poll, 1.0 "s" (20 ms) later.
    cal->Step(t + 61ms);
    EXPECT_EQ(count(kPoll), 2);
    cal->Step(t + 62ms);
    EXPECT_EQ(count(kPoll), 3);
    EXPECT_EQ(cal->FCalib, calRecovery);
    // The recovery wait (30 "s") ends the sequence without a verdict change.
    det().clearFaults();
    // 1501 ms after that first pass is past the recovery wait. The pass returns one more time for
    // the read-back, and the pass at that time ends the sequence.
    auto last = cal->Step(t + 1501ms);
    ASSERT_TRUE(last);
    EXPECT_FALSE(cal->Step(*last));
    EXPECT_EQ(cal->View().verdict, CalVerdict::OK);
    EXPECT_EQ(cal->View().lines[1], (CalLine{T(339) + " (H2S)... ", false}));
}

TEST_F(CalibrationTest, AStartCommandThatCannotReachTheDetectorShowsTheBox) {
    auto cal = make();
    double spin = 50.0;
    ASSERT_TRUE(cal->PrepareCalibration(spin));
    // No device can be opened any more, so Start cannot send. It shows the link box, leaves the
    // verdict None, records LinkFailed, and lets the window close.
    ResetUSBPorts();
    AddExtraPort(testsupport::freshTempDir() + QStringLiteral("/ttyUSB0"));
    dialogs.calls.clear();
    EXPECT_FALSE(cal->Start(CalClock::now()));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].caption, T(462));
    EXPECT_EQ(dialogs.calls[0].text, T(463));
    EXPECT_EQ(cal->View().verdict, CalVerdict::None);
    EXPECT_EQ(cal->Record().ended, CalEnd::LinkFailed);
    EXPECT_TRUE(cal->CanClose());
}

// ------------------------------------------------------------------ abandoned part-way

// The sequence's owner goes away part-way (the window destroyed as the program ends): the
// detector gets the abort where it may still calibrate, the link ends closed, and the record
// is made at once, through OnFinished, or, when the sequence itself is destroyed, straight
// into the calibration record file.
TEST_F(CalibrationTest, AbandonedPartWayAbortsClosesTheLinkAndRecords) {
    // Where the sequence stands when it is abandoned: calibrating, with a cancel asked but not yet
    // carried out, in recovery, or after the close's abort with only the read-back left.
    enum class Where { Calibrating, CancelAsked, Recovery, Finishing };
    struct Case {
        const char* name;
        Where where;
        bool destroyed; // the sequence itself is destroyed, not told to abandon
        std::vector<std::string> frames;
        CalEnd ended;
        const char* result;
    };
    const std::vector<std::string> abort{"E2 95", "50 00 32", kAbort, kKill};
    const Case cases[] = {
        {"calibrating, abandoned", Where::Calibrating, false, abort, CalEnd::Closed, ""},
        {"calibrating, destroyed", Where::Calibrating, true, abort, CalEnd::Closed, ""},
        {"cancel asked, not carried out", Where::CancelAsked, true, abort, CalEnd::Closed, ""},
        {"gas being removed", Where::Recovery, false, abort, CalEnd::RecoveryStopped, "OK"},
        // The abort went out with the close; only the read-back was left: it is not made.
        {"close carried out", Where::Finishing, true, {}, CalEnd::Closed, ""},
    };
    const QString file = CalibrationRecordPath();
    // The record file's rows below its header.
    auto recordRows = [&] {
        const QList<QByteArray> lines = testsupport::readFile(file).split('\n');
        // The file is a header plus one line per row, each ending in a newline, so the split also
        // has one empty last piece: "h\nr\n" splits into 3, giving 1 row. A missing file splits
        // into 1 piece, and max turns −1 into 0.
        return std::max<qsizetype>(0, lines.size() - 2);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recovery needs the detector's calibration to finish (200 ms). The other cases keep it
        // calibrating for 100 s.
        det().setCalibrationTimeMs(c.where == Where::Recovery ? 200 : 100000);
        std::unique_ptr<TSensorCalibration> cal;
        if (c.where == Where::Recovery) {
            cal = intoRecovery();
            ASSERT_EQ(cal->FCalib, calRecovery);
        } else {
            cal = make();
            double spin = 50.0;
            ASSERT_TRUE(cal->PrepareCalibration(spin));
            const CalTime t0 = CalClock::now();
            ASSERT_TRUE(cal->Start(t0));
            if (c.where == Where::CancelAsked) cal->Cancel();
            if (c.where == Where::Finishing) {
                EXPECT_FALSE(cal->RequestClose());
                // This pass carries out the pending close, sending the abort, and returns a time
                // for the read-back that never comes.
                ASSERT_TRUE(cal->Step(t0 + 10ms).has_value());
            }
        }
        det().clearFrames();
        std::vector<CalRecord> finished;
        int changes = 0;
        cal->OnFinished = [&](const CalRecord& r) { finished.push_back(r); };
        cal->OnChange = [&] { ++changes; };
        const auto rowsBefore = recordRows();
        if (c.destroyed) {
            cal.reset();
            EXPECT_TRUE(finished.empty()) << "the owner is gone: no call back";
            // With the owner gone, the destructor writes the row straight to the file, and that
            // row ends in "closed".
            EXPECT_EQ(recordRows(), rowsBefore + 1) << "the record file got the row";
            EXPECT_TRUE(testsupport::readFile(file).endsWith(",closed\n"))
                << testsupport::readFile(file).right(80).toStdString();
        } else {
            cal->Abandon();
            ASSERT_EQ(finished.size(), 1u);
            EXPECT_EQ(finished[0].ended, c.ended);
            EXPECT_EQ(finished[0].result, QString::fromLatin1(c.result));
            // An abandoned sequence never reads the results back, so the zero after stays empty.
            // OnChange is not called, and a second Abandon does nothing.
            EXPECT_FALSE(finished[0].zeroAfter.has_value()) << "no read-back";
            EXPECT_FALSE(cal->Active());
            EXPECT_TRUE(cal->CanClose());
            EXPECT_EQ(changes, 0);
            cal->Abandon(); // a second time: nothing more
            EXPECT_EQ(finished.size(), 1u);
        }
        EXPECT_EQ(frames(), c.frames);
        EXPECT_FALSE(link.RSCom.Enabled()) << "the link ends closed";

        // The detector is not calibrating any more.
        ASSERT_EQ(link.OpenUSB(0, 2.0f), 0);
        RSensorLog sensor{};
        ASSERT_EQ(link.RequireSensor(sensor, 0), 0);
        link.CloseUSB(0);
        EXPECT_EQ(sensor.mStatus & 0x80, 0) << "calibration still in progress";
        cal.reset();
    }
}

// The preparation waits on the link: the close box is refused meanwhile, as during a sequence.
TEST_F(CalibrationTest, CloseIsRefusedWhileThePreparationWaitsOnTheLink) {
    auto cal = make();
    EXPECT_TRUE(cal->CanClose());
    std::optional<bool> duringPrepare;
    // The first logged send that starts with A0 is the preparation's second frame, so CanClose is
    // sampled while the preparation is waiting on the link.
    link.OnRead = [&](const QDateTime&, const QString& line) {
        if (!duringPrepare && line.startsWith(QStringLiteral("[SEND] A0"))) {
            duringPrepare = cal->CanClose();
            EXPECT_TRUE(cal->Preparing());
        }
    };
    double spin = 50.0;
    ASSERT_TRUE(cal->PrepareCalibration(spin));
    link.OnRead = nullptr;
    ASSERT_TRUE(duringPrepare.has_value());
    EXPECT_FALSE(*duringPrepare);
    EXPECT_FALSE(cal->Preparing());
    EXPECT_TRUE(cal->CanClose());
}
