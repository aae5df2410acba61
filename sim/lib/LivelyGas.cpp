// The lively demonstration detector's readings (LivelyGas.h).

#include "LivelyGas.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A gas event: a rise, a short hold at the peak, then an exponential decay.
constexpr double kRiseS = 20.0;
constexpr double kHoldS = 8.0;
constexpr double kDecayTauS = 14.0;
constexpr double kEventLengthS = 150.0; // the decay is below the noise long before
// The events' scale: the default high alarm level, 15.0. The gas does not follow the levels
// set in the detector; they only decide which alarms it raises.
constexpr double kEventScaleTenths = 150;

double seconds(LivelyGas::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

LivelyGas::LivelyGas(uint32_t seed) : FSeed(seed) {}

double LivelyGas::Noise(uint64_t n) const {
    // SplitMix64 over the seed and n: a well mixed number without any state.
    uint64_t z = (uint64_t(FSeed) << 32 ^ n) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) / double(1ull << 52) - 1.0;
}

double LivelyGas::EventGas(double t) const {
    if (t < 0) return 0;
    // The event of this period and the one before (whose decay may still run).
    const long k = static_cast<long>(std::floor((t - kFirstEventS) / kEventPeriodS));
    double gas = 0;
    for (long e = std::max(0L, k - 1); e <= k; ++e) {
        // Each event starts up to 20 s late and peaks at 1.3 to 1.8 times the high level.
        const double start = kFirstEventS + double(e) * kEventPeriodS +
                             10.0 * (1.0 + Noise(0x1000000000ull + uint64_t(e)));
        const double peak = 1.55 + 0.25 * Noise(0x2000000000ull + uint64_t(e));
        const double at = t - start;
        if (at < 0 || at >= kEventLengthS) continue;
        double share;
        if (at < kRiseS)
            share = at / kRiseS;
        else if (at < kRiseS + kHoldS)
            share = 1.0;
        else
            share = std::exp(-(at - kRiseS - kHoldS) / kDecayTauS);
        gas += peak * share;
    }
    return gas; // in units of the default high level
}

uint8_t LivelyGas::AlarmBits(int tenths, int lowTenths, int highTenths) {
    uint8_t bits = 0;
    if (lowTenths > 0 && tenths >= lowTenths) bits |= 0x04;
    if (highTenths > 0 && tenths >= highTenths) bits |= 0x08;
    return bits;
}

Reading LivelyGas::gas(Clock::duration elapsed, int lowTenths, int highTenths,
                       bool cleanAir) const {
    const double t = seconds(elapsed);
    const uint64_t second = static_cast<uint64_t>(std::max(0.0, std::floor(t)));
    // Sensor noise: within +-0.2 of the unit, a new value every second.
    const double noise = 2.0 * Noise(second);
    const double event = cleanAir ? 0.0 : EventGas(t) * kEventScaleTenths;
    const int tenths = static_cast<int>(std::lround(event + noise));
    Reading r;
    r.reading = static_cast<int16_t>(std::clamp(tenths, -32768, 32766));
    r.adc = static_cast<uint16_t>(std::clamp(819 + 8 * tenths, 0, 4095));
    r.status = 0x01; // one decimal
    r.alarm = AlarmBits(tenths, lowTenths, highTenths);
    return r;
}

Reading LivelyGas::temperature(Clock::duration elapsed) const {
    const double t = seconds(elapsed);
    const uint64_t second = static_cast<uint64_t>(std::max(0.0, std::floor(t)));
    // 23 degrees, drifting by 1.5 degrees over twenty minutes, with a tenth of noise.
    const double tenths =
        230.0 + 15.0 * std::sin(2.0 * kPi * t / 1200.0) + Noise(0x3000000000ull + second);
    Reading r;
    r.reading = static_cast<int16_t>(std::lround(tenths));
    r.adc = static_cast<uint16_t>(1420 + 2 * (r.reading - 230));
    r.status = 0x01;
    return r;
}

Reading LivelyGas::battery(Clock::duration elapsed) const {
    const double t = seconds(elapsed);
    // 3.85 V falling a hundredth every three minutes, down to 3.30 V.
    const long hundredths = std::max(330L, 385L - static_cast<long>(t / 180.0));
    Reading r;
    r.reading = static_cast<int16_t>(hundredths);
    r.adc = static_cast<uint16_t>(8 * hundredths);
    r.status = 0x02;
    return r;
}

Reading LivelyGas::reading(uint8_t mode, Clock::duration elapsed, int lowTenths, int highTenths,
                           bool cleanAir, const Reading& fixed) const {
    switch (mode) {
    case 0:
        return gas(elapsed, lowTenths, highTenths, cleanAir);
    case 1:
        return temperature(elapsed);
    case 2:
        return battery(elapsed);
    default:
        return fixed;
    }
}

} // namespace sim
