// The lively demonstration detector: its model on a clock the test chooses (noise around
// zero, a gas event each period crossing both alarm levels and decaying, the battery and the
// temperature), and the detector answering sensor reads from it on the wire, with alarm bits
// from its own levels, clean air during a zero calibration, the span gas during a span
// calibration, and scripted readings still first.

#include "DetectorCore.h"
#include "LivelyGas.h"
#include "RuleChecksum.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace std::chrono_literals;
using sim::LivelyGas;
using sim::detail::Clock;

namespace {

constexpr int kLow = 100, kHigh = 150; // the default levels: 10.0 and 15.0

Clock::duration at(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The highest gas reading of a stretch, sampled once a second.
int highest(const LivelyGas& m, int from, int to) {
    int top = -32768;
    for (int s = from; s < to; ++s)
        top = std::max<int>(top, m.gas(at(s), kLow, kHigh).reading);
    return top;
}

} // namespace

TEST(LivelyGas, SameSeedSameReadingsOtherSeedOthers) {
    const LivelyGas a(7), b(7), c(8);
    int differ = 0;
    for (int s = 0; s < 600; s += 3) {
        const sim::Reading x = a.gas(at(s), kLow, kHigh), y = b.gas(at(s), kLow, kHigh);
        EXPECT_EQ(x.reading, y.reading);
        EXPECT_EQ(x.alarm, y.alarm);
        differ += c.gas(at(s), kLow, kHigh).reading != x.reading;
    }
    EXPECT_GT(differ, 20);
}

TEST(LivelyGas, NoiseAroundZeroBeforeTheFirstEvent) {
    for (uint32_t seed : {1u, 2u, 99u}) {
        const LivelyGas m(seed);
        int sum = 0, distinct = 0, last = 1000;
        for (int s = 0; s < LivelyGas::kFirstEventS; ++s) {
            const sim::Reading r = m.gas(at(s + 0.5), kLow, kHigh);
            EXPECT_LE(std::abs(r.reading), 2) << "seed " << seed << " at " << s;
            EXPECT_EQ(r.alarm, 0);
            EXPECT_EQ(r.status, 0x01); // one decimal
            EXPECT_EQ(r.adc, 819 + 8 * r.reading);
            sum += r.reading;
            distinct += r.reading != last;
            last = r.reading;
        }
        EXPECT_LE(std::abs(sum), 20) << "the noise centres on zero";
        EXPECT_GT(distinct, 10) << "the reading moves";
    }
}

// Every period has its event: it rises through the low level into the high alarm, and is
// gone again (back in the noise) before the next one.
TEST(LivelyGas, EveryPeriodAnEventThroughBothAlarmsThatDecays) {
    const LivelyGas m(1);
    for (int k = 0; k < 5; ++k) {
        const int start = LivelyGas::kFirstEventS + k * LivelyGas::kEventPeriodS;
        SCOPED_TRACE(k);
        EXPECT_LE(highest(m, start - 20, start), 2) << "quiet before";
        int lowOnly = 0, high = 0;
        for (int s = start; s < start + 90; ++s) {
            const sim::Reading r = m.gas(at(s), kLow, kHigh);
            if (r.reading >= kHigh) {
                ++high;
                EXPECT_EQ(r.alarm, 0x0C);
            } else if (r.reading >= kLow) {
                ++lowOnly;
                EXPECT_EQ(r.alarm, 0x04);
            } else {
                EXPECT_EQ(r.alarm, 0);
            }
        }
        EXPECT_GT(high, 5);
        EXPECT_GT(lowOnly, 2);
        EXPECT_LE(highest(m, start + 180, start + LivelyGas::kEventPeriodS), 2) << "decayed";
    }
    // Two minutes in, the first event has come and gone over the high alarm.
    EXPECT_GE(highest(m, 0, 120), kHigh);
}

TEST(LivelyGas, AlarmBitsFollowTheLevels) {
    struct Case {
        int tenths, low, high;
        uint8_t bits;
    } cases[] = {
        {99, 100, 150, 0x00}, {100, 100, 150, 0x04}, {149, 100, 150, 0x04}, {150, 100, 150, 0x0C},
        {-5, 100, 150, 0x00}, {500, 0, 0, 0x00},     {30, 20, 0, 0x04},     {30, 40, 25, 0x08},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LivelyGas::AlarmBits(c.tenths, c.low, c.high), c.bits)
            << c.tenths << " " << c.low << " " << c.high;
}

TEST(LivelyGas, CleanAirShowsOnlyTheNoise) {
    const LivelyGas m(1);
    for (int s = 0; s < 600; ++s)
        EXPECT_LE(std::abs(m.gas(at(s), kLow, kHigh, true).reading), 2) << s;
}

TEST(LivelyGas, BatteryFallsSlowlyTemperatureDrifts) {
    const LivelyGas m(3);
    EXPECT_EQ(m.battery(at(0)).reading, 385); // 3.85 V in hundredths
    EXPECT_EQ(m.battery(at(0)).status, 0x02);
    EXPECT_EQ(m.battery(at(3600)).reading, 365);
    EXPECT_EQ(m.battery(at(100 * 3600)).reading, 330); // never below 3.30 V
    int previous = 1000, lowest = 1000, top = -1000;
    for (int s = 0; s < 7200; s += 30) {
        const int v = m.battery(at(s)).reading;
        EXPECT_LE(v, previous);
        previous = v;
        const sim::Reading t = m.temperature(at(s));
        EXPECT_EQ(t.status, 0x01);
        lowest = std::min<int>(lowest, t.reading);
        top = std::max<int>(top, t.reading);
    }
    EXPECT_GE(lowest, 214); // 23.0 +- 1.5 degrees and a tenth of noise
    EXPECT_LE(top, 246);
    EXPECT_GT(top - lowest, 20) << "the temperature drifts";
}

// ------------------------------------------------------------------ on the wire

namespace {

class LivelyDetector : public ::testing::Test {
  protected:
    void SetUp() override {
        core.lively.emplace(1);
        core.livelyStart = t0;
    }
    // Sends one frame (checksum added) at `t` seconds after the model's start; the reply.
    std::vector<uint8_t> send(std::vector<uint8_t> frame, double t) {
        frame.push_back(testsupport::ruleChecksum(frame));
        std::vector<sim::detail::Reply> out;
        core.receive(frame.data(), frame.size(), t0 + at(t), out);
        return out.empty() ? std::vector<uint8_t>{} : out.back().bytes;
    }
    struct Sensor {
        int reading = 0;
        uint8_t status = 0, alarm = 0;
    };
    // A sensor read of mode 0 at `t`: the reply's reading, status and alarm.
    Sensor gas(double t) {
        const std::vector<uint8_t> r = send({0x20, 0x00}, t);
        EXPECT_EQ(r.size(), size_t(8));
        if (r.size() != 8) return {};
        return {int16_t(r[1] | r[2] << 8), r[5], r[6]};
    }
    // The first second of the first event at which the reading is at the high level.
    double firstHigh() {
        for (int s = 0; s < 200; ++s)
            if (LivelyGas(1).gas(at(s), kLow, kHigh).reading >= kHigh + 20) return s;
        ADD_FAILURE() << "no event";
        return 0;
    }
    void setGasWord(size_t offset, uint16_t value) {
        core.memory.gas[offset] = uint8_t(value >> 8);
        core.memory.gas[offset + 1] = uint8_t(value);
    }

    sim::detail::DetectorCore core{sim::detail::defaultMemory({})};
    Clock::time_point t0 = Clock::time_point{} + 1000h;
};

} // namespace

TEST_F(LivelyDetector, ReadsMoveAndAlarmOnTheDetectorsOwnLevels) {
    const double peak = firstHigh();
    const Sensor quiet = gas(10), high = gas(peak);
    EXPECT_LE(std::abs(quiet.reading), 2);
    EXPECT_EQ(quiet.alarm, 0);
    EXPECT_GE(high.reading, kHigh);
    EXPECT_EQ(high.alarm, 0x0C);
    // Temperature and battery come from the model too.
    const std::vector<uint8_t> battery = send({0x22, 0x00}, 3600);
    ASSERT_EQ(battery.size(), size_t(8));
    EXPECT_EQ(battery[1] | battery[2] << 8, 365);

    // Alarm levels written higher than the event: only the low alarm, then none.
    setGasWord(0, 3000); // mAlarmHigh 300.0
    EXPECT_EQ(gas(peak).alarm, 0x04);
    setGasWord(2, 2900); // mAlarmLow 290.0
    EXPECT_EQ(gas(peak).alarm, 0x00);
}

TEST_F(LivelyDetector, CalibrationsSeeTheGasApplied) {
    const double peak = firstHigh();
    ASSERT_EQ(send({0x50, 0x00}, peak - 2), testsupport::hex("EA B5")); // gas block selected
    // A zero calibration in clean air: the event is not seen, and no alarm sounds.
    core.calibrationMs = 10000;
    ASSERT_EQ(send({0x40, 0x00}, peak - 1), testsupport::hex("EA B5"));
    const Sensor zero = gas(peak);
    EXPECT_LE(std::abs(zero.reading), 2);
    EXPECT_EQ(zero.status & 0x80, 0x80);
    EXPECT_EQ(zero.alarm, 0);

    // A span calibration: the span gas (the stored 25.0) and no alarm while it runs.
    const double later = peak + 600;
    ASSERT_EQ(send({0x41, 0x00}, later), testsupport::hex("EA B5"));
    const Sensor span = gas(later + 1);
    EXPECT_EQ(span.reading, 250);
    EXPECT_EQ(span.alarm, 0);
    // Over, the gas stays on the sensor a while: 25.0 raises both alarms.
    const Sensor held = gas(later + 11);
    EXPECT_EQ(held.reading, 250);
    EXPECT_EQ(held.status & 0x80, 0);
    EXPECT_EQ(held.alarm, 0x0C);
}

TEST_F(LivelyDetector, ScriptedReadingsStillFirst) {
    core.readingScripts[0] = {{0, {42, 900, 0x01, 0x00}}};
    core.scriptStarts[0] = t0;
    const Sensor s = gas(firstHigh());
    EXPECT_EQ(s.reading, 42);
}
