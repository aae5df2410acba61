#pragma once
// The span gas concentration as the detector keeps it: signed 16-bit tenths of the sensor's
// unit in the gas block (mSpanGas). A value outside 0 to 3276.7 cannot be stored; written
// anyway it would wrap (5000.0 would become -1553.6), so every entry refuses it first.

#include <cmath>
#include <cstdint>

// The largest span gas value the detector's field holds, in tenths and in the unit.
inline constexpr int kSpanGasMaxTenths = 32767;
inline constexpr double kSpanGasMax = 3276.7;

// Whether `value` (in the sensor's unit) is stored as itself: from 0 to 3276.7 once rounded
// to tenths as it is written.
inline bool SpanGasFits(double value) {
    if (!std::isfinite(value)) return false;
    const double tenths = std::round(value * 10.0);
    return tenths >= 0 && tenths <= kSpanGasMaxTenths;
}

// The status of a span gas change refused before anything was sent: the value is outside
// the span gas change's limits (0 to kSpanGasChangeMax).
inline constexpr uint8_t kSpanGasRefused = 197; // 0xC5
// The span gas change's limits, those of its window's spin edit.
inline constexpr double kSpanGasChangeMax = 100.0;
