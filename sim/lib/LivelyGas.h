#pragma once
// A detector that lives, for demonstrations: the gas reading moves a little around zero with
// sensor noise, every few minutes a gas event rises above the low and then the high alarm
// level and decays again, the battery voltage falls slowly and the temperature drifts. The
// readings are a function of the seed and of the time since the model started, so the same
// seed and the same moment always give the same reading, and a test can ask for any moment
// without waiting for it.

#include "VirtualDetector.h"

#include <chrono>
#include <cstdint>

namespace sim {

class LivelyGas {
  public:
    using Clock = std::chrono::steady_clock;

    // Time between the starts of two gas events, and the first event's start.
    static constexpr int kEventPeriodS = 240;
    static constexpr int kFirstEventS = 40;

    // `seed` picks the noise and the events' heights and times.
    explicit LivelyGas(uint32_t seed = 1);

    // The gas reading (mode 0, tenths of the sensor's unit) `elapsed` after the start, with
    // the converter count and the alarm bits for the detector's levels (tenths: the gas
    // block's mAlarmLow and mAlarmHigh). With `cleanAir` (a zero calibration) the sensor sees
    // no gas: only the noise.
    Reading gas(Clock::duration elapsed, int lowTenths, int highTenths,
                bool cleanAir = false) const;
    // Temperature (mode 1, tenths of a degree) and battery (mode 2, hundredths of a volt).
    Reading temperature(Clock::duration elapsed) const;
    Reading battery(Clock::duration elapsed) const;
    // The reading of a sensor mode (0 gas, 1 temperature, 2 battery); `fixed` for the others.
    Reading reading(uint8_t mode, Clock::duration elapsed, int lowTenths, int highTenths,
                    bool cleanAir, const Reading& fixed) const;

    // The alarm bits of a gas reading for the levels: low (0x04) from the low level on, high
    // (0x08) from the high level on; none for a level of 0 (not set).
    static uint8_t AlarmBits(int tenths, int lowTenths, int highTenths);

    // The gas of the events alone (no noise) `seconds` after the start, in units of the
    // default high alarm level (15.0): an event peaks at 1.3 to 1.8 of it.
    double EventGas(double seconds) const;

  private:
    // A number in [-1, 1) that depends only on the seed and `n`.
    double Noise(uint64_t n) const;
    uint32_t FSeed;
};

} // namespace sim
