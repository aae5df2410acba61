// The generated data log: gas events, over-range stretches, flags, temperature and battery,
// record by record in the form the detector stores (DataLogImage.h).

#include "DataLogImage.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace sim {

namespace {

// Stored record: r0..r3 a little-endian word (bits 0-27 time stamp, 28-31 the converter
// count's high four bits), r4 the count's low byte, r5..r6 the reading (signed,
// little-endian), r7 status, r8 alarm, r9 temperature (signed), r10 battery (hundredths
// of a volt above 2 V).
void putRecord(std::vector<uint8_t>& out, uint32_t time, uint16_t adc, int16_t reading,
               uint8_t status, uint8_t alarm, int8_t temperature, uint8_t battery) {
    const uint32_t word = (time & 0x0FFFFFFFu) | (uint32_t(adc >> 8) & 0xFu) << 28;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(word >> (8 * i)));
    out.push_back(static_cast<uint8_t>(adc));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(reading)));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(reading) >> 8));
    out.push_back(status);
    out.push_back(alarm);
    out.push_back(static_cast<uint8_t>(temperature));
    out.push_back(battery);
}

constexpr int16_t kOverRange = 32767;
constexpr int kLowAlarm = 100;  // tenths: 10.0
constexpr int kHighAlarm = 150; // tenths: 15.0
constexpr size_t kEventEvery = 3000;
constexpr size_t kEventAt = 1000;
constexpr size_t kStelSamples = 90;  // 15 minutes
constexpr size_t kTwaSamples = 2880; // 8 hours

// The gas reading of record i in tenths, kOverRange for over range.
int16_t gasTenths(size_t i, uint32_t& noise) {
    noise = noise * 1103515245u + 12345u;
    const int base = static_cast<int>((noise >> 16) % 5) - 2; // -0.2 .. 0.2
    const size_t k = i / kEventEvery, pos = i % kEventEvery;
    const size_t length = 120 + (k * 37) % 360;
    if (pos < kEventAt || pos >= kEventAt + length) return static_cast<int16_t>(base);
    static const int peaks[6] = {60, 120, 200, 450, 80, kOverRange};
    const int peak = peaks[k % 6];
    const size_t at = pos - kEventAt, third = length / 3;
    if (peak == kOverRange && at >= third && at < 2 * third) return kOverRange;
    const int top = peak == kOverRange ? 600 : peak;
    double share = 1.0;
    if (at < third) share = double(at) / double(third);
    if (at >= 2 * third) share = double(length - at) / double(length - 2 * third);
    return static_cast<int16_t>(std::lround(top * share) + base);
}

} // namespace

std::vector<uint8_t> generatedDataLog(size_t records) {
    records = std::min(records, kDataLogRecordsFull);
    std::vector<uint8_t> out;
    out.reserve(records * 11);
    uint32_t noise = 20240611u;
    std::deque<int> stel, twa;
    long stelSum = 0, twaSum = 0;
    for (size_t i = 0; i < records; ++i) {
        const uint32_t time = kDataLogStart - kDataLogInterval * static_cast<uint32_t>(i);
        // The time of day for the temperature's daily swing, running forward.
        const uint32_t clock = 5000000 + kDataLogInterval * static_cast<uint32_t>(i);
        int16_t reading = gasTenths(i, noise);
        uint8_t status = 0x01; // one decimal
        const bool calibrating = i >= 50000 && i < 50018;
        if (calibrating) {
            status |= 0x80;
            reading = static_cast<int16_t>(std::min<size_t>(250, (i - 50000) * 25));
        }
        if (i >= 20000 && i < 35000) status |= 0x40; // bump due
        if (i >= 34000 && i < 35000) status |= 0x10; // bump test failed
        if (i >= 65000 && i < 65060) status |= 0x04; // self test failed
        if (i >= 80000) status |= 0x20;              // calibration due

        // Averages for the exposure alarms; an over-range sample counts as 100.0.
        const int value = reading == kOverRange ? 1000 : reading;
        stel.push_back(value);
        stelSum += value;
        if (stel.size() > kStelSamples) {
            stelSum -= stel.front();
            stel.pop_front();
        }
        twa.push_back(value);
        twaSum += value;
        if (twa.size() > kTwaSamples) {
            twaSum -= twa.front();
            twa.pop_front();
        }
        uint8_t alarm = 0;
        if (!calibrating) {
            if (value >= kLowAlarm) alarm |= 0x04;
            if (value >= kHighAlarm) alarm |= 0x08;
            if (stelSum >= long(kHighAlarm) * long(stel.size())) alarm |= 0x02;
            if (twa.size() == kTwaSamples && twaSum >= 10L * long(kTwaSamples)) alarm |= 0x01;
        }

        const uint16_t adc = reading == kOverRange
                                 ? 4095
                                 : static_cast<uint16_t>(std::clamp(819 + 8 * reading, 0, 4095));
        const double day = 2.0 * 3.14159265358979 * double(clock % 86400) / 86400.0;
        const auto temperature = static_cast<int8_t>(22 + std::lround(5.0 * std::sin(day)));
        const auto battery = static_cast<uint8_t>(210 - (i * 60) / kDataLogRecordsFull);
        putRecord(out, time, adc, reading, status, alarm, temperature, battery);
    }
    return out;
}

} // namespace sim
