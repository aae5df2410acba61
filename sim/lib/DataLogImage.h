#pragma once
// A generated data log for the detector's data flash, record by record in the stored form
// (11 bytes a record): a gas log taken every 10 seconds with gas events that cross the low
// and the high alarm, a few over-range stretches, a calibration, due and failure flags, a
// daily temperature swing and a battery that runs down. The same count always gives the
// same bytes, so tests can compute what a read must find.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Records that fill the whole flash: 32 blocks of 256 pages of 132 bytes, 11 bytes each.
constexpr size_t kDataLogRecordsFull = 98304;
// Seconds between two records, and the time stamp of the first. The stamps are values of the
// life counter, which counts down: each record's is kDataLogInterval below the one before,
// and the newest of a whole flash stays above the default identity's counter (60,000,000),
// so every record is dated before the moment of a read.
constexpr uint32_t kDataLogInterval = 10;
constexpr uint32_t kDataLogStart = 61000000;

// The first `records` records of the generated log (at most kDataLogRecordsFull). Fewer
// than the whole flash leave the rest erased, which ends the log for a reader.
std::vector<uint8_t> generatedDataLog(size_t records = kDataLogRecordsFull);

} // namespace sim
