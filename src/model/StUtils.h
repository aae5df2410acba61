#pragma once
// Shared helpers: the language text table, text padding, waits, the product check,
// version, life and duration texts, the life-counter conversion, the sensor table and
// the process-wide formatting state (locale, decimal flag, date format, mode).

#include "GlobalUtils.h"

#include <QChar>
#include <QDateTime>
#include <QEventLoop>
#include <QLocale>
#include <QString>
#include <chrono>
#include <cstdint>
#include <vector>

// The 600 language texts, numbered 1..600; empty until a language file defines them.
constexpr int kLangTextCount = 600;
const QString& LangText(int n);               // empty for numbers outside 1..600
void SetLangText(int n, const QString& text); // ignored outside 1..600
void ClearLangText();

// ---------------------------------------------------------------------------------------
// Life counter of the detector: remaining life in seconds, counting down. Its stamps
// (event starts, last calibration, ...) are the counter's value at that moment.

constexpr uint32_t kSecondsPerMonth = 2628000; // 730 hours, a twelfth of 365 days
constexpr uint32_t kSecondsPerDay = 86400;
// Largest counter value that is a real stamp (24 months and 15 days); above it: not set.
constexpr uint32_t kLifeLimit = 64368000;
// The same for an ON/OFF model (0x7FFFFFF1).
constexpr uint32_t kLifeLimitOnOff = 2147483633u;
// Bit of RSGDUnitCFG::mUnitFactoryFlags that marks an ON/OFF model.
constexpr uint8_t kOnOffModelFlag = 0x40;

bool IsOnOffModel(uint8_t unitFactoryFlags);
uint32_t LifeLimit(bool onOffModel);
uint32_t LifeLimit(const RSGDUnitCFG& mUnit);

// Date and time of a counter stamp: now minus (stamp - counterNow, unsigned 32-bit
// difference, so a stamp below the counter wraps far into the past) seconds. The
// difference is taken as real elapsed seconds (millisecond precision).
QDateTime StampDateTime(uint32_t stamp, uint32_t counterNow, const QDateTime& now);

// ---------------------------------------------------------------------------------------
// Text helpers.

// Pads text with fill to width (in front when left, behind otherwise); a longer text is
// cut to its first width characters whatever left says. A negative width counts as 0.
QString PadText(bool left, int width, QChar fill, const QString& text);

// 0 when the product bytes are equal, 146 (0x92) otherwise.
uint8_t CheckProduct(uint8_t actual, uint8_t expected);

// Hardware version as three digits: 5 -> "005".
QString FormatHwVersion(uint8_t value);
// Firmware version as value/10 "." value%10, always with a point: 23 -> "2.3".
QString FormatFwVersion(uint8_t value);

// Remaining life as whole months (at most 24) and days (at most 30); a started day counts
// as a whole day, no life left shows as one day.
void SplitLife(uint32_t seconds, uint32_t& months, uint32_t& days);
// "M <LangText 1> D <LangText 2>", or "D <LangText 2>" when there are no months.
QString FormatLife(uint32_t seconds);
// "h:mm:ss" with unlimited hours; 0 or less gives "0:00:00".
QString FormatDuration(int32_t seconds);

// Reading in tenths as "#0.0" with the user locale's decimal separator and "-" for
// negative values: -5 -> "-0.5", 1234 -> "123.4". No group separators.
QString FormatTenths(int value);

// ---------------------------------------------------------------------------------------
// Waiting.

// Returns after at least `seconds` on the monotonic clock, letting the application
// process its events meanwhile (timers, paints and, unless flags exclude it, input). The
// thread blocks between events; a wall-clock change neither stretches nor cuts the wait.
// 0 or less processes the pending events once. Without an application object it sleeps.
void WaitSeconds(float seconds, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

// Sleeps until a moment of the monotonic clock, without using the processor; returns at
// once for a moment already past.
void SleepUntil(std::chrono::steady_clock::time_point target);

// ---------------------------------------------------------------------------------------
// Sensor type table.

struct RSensorType {
    QString mName;     // gas name; also the key of its span gas value in the settings
    uint8_t mIndex;    // sensor code as the detector reports it
    QString mUnit;     // measuring unit
    uint16_t mCalTime; // longest time a calibration may take, seconds
    float mMin;        // lowest allowed value, in mUnit
    float mMax;        // highest allowed value, in mUnit
};

// The four built-in rows: H2S (1), CO (2), O2 (4), SO2 (8).
std::vector<RSensorType> BuiltInSensorTypes();

// The process-wide table; starts as the built-in rows, replaced by the settings loader.
extern std::vector<RSensorType> SensorTypes;

// Row number of the last row of SensorTypes whose mIndex equals code; -1 when none.
int SensorTypeIndex(uint8_t code);

// ---------------------------------------------------------------------------------------
// Process-wide formatting state.

// The user's locale writes decimal numbers with a point ("2.9" converts under it).
// Recomputed by SetUserLocale.
extern bool DotDecimal;
// Date format: 1 day first, 2 month first, any other value year first.
extern uint8_t DateFormatIndex;
// 0 user mode, 2 factory mode.
extern uint8_t FactoryMode;

// The user's locale (QLocale::system() unless set); injectable for tests.
const QLocale& UserLocale();
// Replaces the user's locale and recomputes DotDecimal from it.
void SetUserLocale(const QLocale& locale);
// The locale's time separator, taken from its time format; ":" when none can be found.
QString TimeSeparator();
// CSV field separator: "," when DotDecimal, ";" otherwise.
QChar CsvSeparator();

// Clock and stamp text: 1 "dd-mm-yy hh:nn:ss", 2 "mm-dd-yy hh:nn:ss", any other value
// "yy-mm-dd hh:nn:ss"; ":" is written as TimeSeparator().
QString FormatClock(const QDateTime& t, uint8_t dateFormatIndex);
// Report date: 1 "dd-mm-yyyy", 2 "mm-dd-yyyy", any other value "yyyy-mm-dd".
QString FormatReportDate(const QDateTime& t, uint8_t dateFormatIndex);
// Report time "hh:nn:ss" (24 h) with TimeSeparator().
QString FormatReportTime(const QDateTime& t);
