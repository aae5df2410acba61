// Shared helpers: text padding, versions, life and duration texts, stamp dates, the
// sensor table, the locale-dependent formats and the wait that keeps events flowing.
#include "StUtils.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Saves and restores the process-wide state that a test changes.
class StUtilsTest : public ::testing::Test {
  protected:
    // Takes copies of the user locale, the sensor table and texts 1 and 2 before each test body,
    // because SetUserLocale, assignments to SensorTypes and SetLangText all change state that
    // lives beyond a single test.
    void SetUp() override {
        mLocale = UserLocale();
        mTable = SensorTypes;
        mMonths = LangText(1);
        mDays = LangText(2);
    }
    // Puts the saved values back. Google Test still runs TearDown after a failed ASSERT, so a test
    // that stops early leaves the next test with the original locale, table and texts.
    void TearDown() override {
        SetUserLocale(mLocale);
        SensorTypes = mTable;
        SetLangText(1, mMonths);
        SetLangText(2, mDays);
    }

  private:
    QLocale mLocale;
    std::vector<RSensorType> mTable;
    QString mMonths;
    QString mDays;
};

using FormatsTest = StUtilsTest;
using SensorTableTest = StUtilsTest;

// ---------------------------------------------------------------------------------------

TEST(PadText, PadsOrCuts) {
    struct Case {
        bool left;
        int width;
        char fill;
        const char* text;
        const char* expected;
    };
    // left pads at the front and otherwise at the back. A text longer than the width is cut to its
    // first width characters on both sides, for example "123" at width 2 gives "12". A width of 0
    // or below gives an empty string even when there is text.
    const Case cases[] = {
        {true, 3, '0', "7", "007"},   {false, 6, ' ', "AB", "AB    "}, {true, 2, ' ', "123", "12"},
        {false, 2, ' ', "123", "12"}, {true, 3, '0', "abc", "abc"},    {false, 3, '*', "", "***"},
        {true, 0, '0', "ab", ""},     {true, -4, '0', "ab", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PadText(c.left, c.width, QLatin1Char(c.fill), QString::fromLatin1(c.text)),
                  QString::fromLatin1(c.expected))
            << c.left << " " << c.width << " '" << c.text << "'";
}

// The same value for both arguments gives 0, including at the edge 255. Every mismatch in these
// cases, whichever side is larger, gives the same 146.
TEST(CheckProduct, ZeroOnlyForTheSameProduct) {
    EXPECT_EQ(CheckProduct(1, 1), 0);
    EXPECT_EQ(CheckProduct(2, 1), 146);
    EXPECT_EQ(CheckProduct(0, 255), 146);
    EXPECT_EQ(CheckProduct(255, 255), 0);
}

TEST_F(FormatsTest, VersionsUseFixedDigitsAndAlwaysAPoint) {
    // The hardware version is three zero-padded digits. The firmware byte counts tenths, so 23
    // gives "2.3" and 255 gives "25.5". With the German locale active, the point shows that this
    // format does not take the locale's comma.
    SetUserLocale(QLocale(QLocale::German)); // the firmware point ignores the locale
    const std::pair<uint8_t, const char*> hw[] = {
        {5, "005"}, {123, "123"}, {0, "000"}, {255, "255"}};
    for (const auto& [value, text] : hw)
        EXPECT_EQ(FormatHwVersion(value), text) << int(value);
    const std::pair<uint8_t, const char*> fw[] = {
        {23, "2.3"}, {5, "0.5"}, {100, "10.0"}, {255, "25.5"}, {0, "0.0"}};
    for (const auto& [value, text] : fw)
        EXPECT_EQ(FormatFwVersion(value), text) << int(value);
}

// ---------------------------------------------------------------------------------------

TEST(SplitLife, MonthsAndDays) {
    struct Case {
        uint32_t seconds;
        uint32_t months;
        uint32_t days;
    };
    // A month is 2628000 s and a day 86400 s. Days round up, so 86401 gives 2 days and 2628001
    // gives 1 month 1 day. Zero still counts as one day. A rest within a day of the next month
    // becomes that month: 5200000 is 56000 s short of 5256000, so it gives 2 months 0 days.
    // Anything past 24 months is capped at 24 months 30 days.
    const Case cases[] = {
        {0, 0, 1},
        {86400, 0, 1},
        {86401, 0, 2},
        {2628000, 0, 31},
        {2628001, 1, 1},
        {2800000, 1, 2},
        {5255999, 2, 0}, // rest below one day rounds the months up
        {5200000, 2, 0},
        {63072000, 24, 0},
        {70000000, 24, 30},
        // Unprogrammed memory: the months must not wrap to 0 near the top of the range.
        {0xFFFFFFFFu, 24, 30},
        {0xFFFEBAE0u, 24, 30},
    };
    for (const Case& c : cases) {
        // 99 is preset so that an output SplitLife never writes cannot pass by chance.
        uint32_t months = 99;
        uint32_t days = 99;
        SplitLife(c.seconds, months, days);
        EXPECT_EQ(months, c.months) << c.seconds;
        EXPECT_EQ(days, c.days) << c.seconds;
    }
}

TEST_F(FormatsTest, FormatLifeUsesMonthAndDayWords) {
    // Fixed words make the expected text independent of the loaded language file. The fixture puts
    // the real texts back afterwards.
    SetLangText(1, QStringLiteral("Months"));
    SetLangText(2, QStringLiteral("Days"));
    // Without whole months only the days appear: 200000 s is 2.31 days, which rounds up to "3
    // Days".
    const std::pair<uint32_t, const char*> cases[] = {
        {2800000, "1 Months 2 Days"},
        {63072000, "24 Months 0 Days"},
        {200000, "3 Days"},
        {86399, "1 Days"}, // below one day: no hours, one day
        {0, "1 Days"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatLife(seconds), text) << seconds;
}

TEST(FormatDuration, HoursMinutesSeconds) {
    // Hours do not wrap at 24. Negative input gives zero. INT32_MAX is 2147483647 s: 596523 h make
    // 2147482800 s, and the remaining 847 s are 14 min 7 s.
    const std::pair<int32_t, const char*> cases[] = {
        {3725, "1:02:05"},
        {0, "0:00:00"},
        {59, "0:00:59"},
        {90000, "25:00:00"},
        {-5, "0:00:00"},
        {INT32_MIN, "0:00:00"},
        {INT32_MAX, "596523:14:07"},
        // Callers pass unsigned counters; 2^31 and more arrives negative.
        {static_cast<int32_t>(2147483648u), "0:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

// ---------------------------------------------------------------------------------------

TEST(LifeCounter, LimitsByModel) {
    // These four cases agree with a test of bit 0x40 alone.
    EXPECT_FALSE(IsOnOffModel(0x00));
    EXPECT_FALSE(IsOnOffModel(0xBF));
    EXPECT_TRUE(IsOnOffModel(0x40));
    EXPECT_TRUE(IsOnOffModel(0xFF));
    // 64368000 is the SplitLife cap, 24 months of 2628000 s plus 30 days of 86400 s. The unit
    // overload picks the limit from mUnitFactoryFlags the same way IsOnOffModel does.
    EXPECT_EQ(LifeLimit(false), 64368000u);
    EXPECT_EQ(LifeLimit(true), 2147483633u);
    RSGDUnitCFG unit{};
    unit.mUnitFactoryFlags = 0x41;
    EXPECT_EQ(LifeLimit(unit), 2147483633u);
    unit.mUnitFactoryFlags = 0x01;
    EXPECT_EQ(LifeLimit(unit), 64368000u);
    EXPECT_EQ(kSecondsPerMonth, 2628000u);
    EXPECT_EQ(kSecondsPerDay, 86400u);
}

TEST(LifeCounter, StampDateTime) {
    const QDateTime now(QDate(2024, 1, 31), QTime(14, 5, 9, 250), Qt::UTC);
    // The result is now minus (stamp minus counter) seconds: 1086400 - 1000000 = 86400 s, which is
    // one day back.
    EXPECT_EQ(StampDateTime(1086400, 1000000, now), now.addDays(-1));
    EXPECT_EQ(StampDateTime(1000000, 1000000, now), now);
    EXPECT_EQ(StampDateTime(1000001, 1000000, now), now.addSecs(-1));
    EXPECT_EQ(StampDateTime(5086400 + 3600, 5000000, now), now.addDays(-1).addSecs(-3600));

    // A stamp below the counter wraps: 2^32 - 1 seconds, about 136 years back.
    const QDateTime wrapped = StampDateTime(999999, 1000000, now);
    // The unsigned subtraction 999999 - 1000000 gives 0xFFFFFFFF, the same as 0xFFFFFFFF - 0
    // checked below.
    EXPECT_EQ(wrapped, now.addSecs(-static_cast<qint64>(0xFFFFFFFFu)));
    EXPECT_EQ(wrapped.date().year(), 1887);
    EXPECT_EQ(StampDateTime(0xFFFFFFFFu, 0, now), wrapped);
}

// ---------------------------------------------------------------------------------------

TEST_F(SensorTableTest, BuiltInTable) {
    // This replaces the process-wide table, which the fixture restores.
    SensorTypes = BuiltInSensorTypes();
    ASSERT_EQ(SensorTypes.size(), 4u);
    const RSensorType& o2 = SensorTypes[2];
    EXPECT_EQ(o2.mName, "O2");
    EXPECT_EQ(o2.mIndex, 4);
    EXPECT_EQ(o2.mUnit, "%");
    EXPECT_EQ(o2.mCalTime, 60);
    EXPECT_EQ(o2.mMin, 0.0f);
    EXPECT_EQ(o2.mMax, 30.0f);
    EXPECT_EQ(SensorTypes[1].mMax, 1000.0f);
    EXPECT_EQ(SensorTypes[3].mName, "SO2");

    // A code finds the row whose mIndex equals it, so code 4 finds O2 in row 2. Zero, 3 and 255
    // match no row.
    const std::pair<uint8_t, int> cases[] = {{1, 0},  {2, 1},  {4, 2},   {8, 3},
                                             {3, -1}, {0, -1}, {255, -1}};
    for (const auto& [code, row] : cases)
        EXPECT_EQ(SensorTypeIndex(code), row) << int(code);
}

TEST_F(SensorTableTest, LoadedTables) {
    SensorTypes = {{"H2S", 1, "ppm", 180, 0, 100}, {"H2S-LR", 1, "ppm", 120, 0, 50}};
    EXPECT_EQ(SensorTypeIndex(1), 1); // the last matching row wins
    EXPECT_EQ(SensorTypeIndex(2), -1);

    SensorTypes = {{"CO", 2, "ppm", 180, 0, 300}};
    EXPECT_EQ(SensorTypeIndex(2), 0);
    for (uint8_t code : {1, 4, 8})
        EXPECT_EQ(SensorTypeIndex(code), -1) << int(code);

    // An empty table gives -1 for every code.
    SensorTypes.clear();
    EXPECT_EQ(SensorTypeIndex(1), -1);
}

// ---------------------------------------------------------------------------------------

TEST_F(FormatsTest, DateFormatsByIndex) {
    SetUserLocale(QLocale(QLocale::English));
    const QDateTime t(QDate(2003, 2, 5), QTime(7, 8, 9));
    struct Case {
        uint8_t index;
        const char* clock;
        const char* reportDate;
    };
    // Index 0 is yy-MM-dd, 1 is dd-MM-yy and 2 is MM-dd-yy. The report date uses four-digit years.
    // An index outside these, such as 7, falls back to the layout of index 0.
    const Case cases[] = {
        {0, "03-02-05 07:08:09", "2003-02-05"},
        {1, "05-02-03 07:08:09", "05-02-2003"},
        {2, "02-05-03 07:08:09", "02-05-2003"},
        {7, "03-02-05 07:08:09", "2003-02-05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatClock(t, c.index), c.clock) << int(c.index);
        EXPECT_EQ(FormatReportDate(t, c.index), c.reportDate) << int(c.index);
    }
    EXPECT_EQ(FormatReportTime(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59))), "23:59:59");
}

TEST_F(FormatsTest, TimeSeparatorFollowsTheLocale) {
    const QDateTime t(QDate(2024, 12, 31), QTime(14, 5, 9));
    struct Case {
        QLocale locale;
        const char* separator;
    };
    // The separator is taken from the locale's time format. A format that separates with words, as
    // for French Canada, falls back to ":".
    const Case cases[] = {
        {QLocale(QLocale::English), ":"},
        {QLocale(QLocale::German), ":"},
        {QLocale(QLocale::Finnish), "."},
        {QLocale(QLocale::Korean), ":"},                  // "AP h:mm"
        {QLocale(QLocale::French, QLocale::Canada), ":"}, // "HH 'h' mm": fallback
        {QLocale::c(), ":"},
    };
    for (const Case& c : cases) {
        SetUserLocale(c.locale);
        EXPECT_EQ(TimeSeparator(), c.separator) << c.locale.name().toStdString();
    }
    SetUserLocale(QLocale(QLocale::Finnish));
    // The Finnish point carries into the clock and report times, not only into TimeSeparator.
    EXPECT_EQ(FormatClock(t, 1), "31-12-24 14.05.09");
    EXPECT_EQ(FormatReportTime(t), "14.05.09");
}

TEST_F(FormatsTest, DecimalSeparatorAndCsvSeparator) {
    struct Case {
        QLocale locale;
        bool dot;
        char csv;
        const char* tenths[6];
    };
    const Case cases[] = {
        {QLocale(QLocale::English),
         true,
         ',',
         {"-0.5", "123.4", "0.0", "1234.5", "-3276.8", "3276.7"}},
        {QLocale(QLocale::German),
         false,
         ';',
         {"-0,5", "123,4", "0,0", "1234,5", "-3276,8", "3276,7"}},
    };
    const int values[6] = {-5, 1234, 0, 12345, -32768, 32767};
    for (const Case& c : cases) {
        SetUserLocale(c.locale);
        // DotDecimal is a global that SetUserLocale sets. With a decimal comma the CSV separator
        // becomes ';' so that numbers do not split columns.
        EXPECT_EQ(DotDecimal, c.dot) << c.locale.name().toStdString();
        EXPECT_EQ(CsvSeparator(), QLatin1Char(c.csv));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(FormatTenths(values[i]), c.tenths[i]) << c.locale.name().toStdString();
    }
    SetUserLocale(QLocale(QLocale::German));
    // -5 still gives "-0,5". INT_MIN is formatted without overflow in its digits.
    EXPECT_EQ(FormatTenths(INT_MIN), "-214748364,8");
}

// ---------------------------------------------------------------------------------------

double CpuSeconds() {
    // The process's user and system CPU time together, in seconds.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The 50 ms timer has to fire inside a 0.2 s wait, which shows that events run. The elapsed
// steady-clock time must reach 0.2 s while less than 0.05 s of CPU is used, so the wait sleeps
// rather than polls.
TEST(WaitSeconds, WaitsOnTheMonotonicClockProcessingEventsWithoutSpinning) {
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    WaitSeconds(0.2f);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    const double cpu = CpuSeconds() - cpuBefore;
    EXPECT_TRUE(fired);
    EXPECT_GE(waited.count(), 0.2);
    EXPECT_LT(cpu, 0.05);
}

TEST(WaitSeconds, ZeroOrLessProcessesPendingEventsOnce) {
    for (float seconds : {0.0f, -1.0f}) {
        bool fired = false;
        // A queued call runs only when events are processed, so fired shows that even a zero or
        // negative wait handles pending events before returning well within 500 ms.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { fired = true; }, Qt::QueuedConnection);
        const auto start = std::chrono::steady_clock::now();
        WaitSeconds(seconds);
        EXPECT_TRUE(fired) << seconds;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
}

TEST(WaitSeconds, NestedWaitDoesNotShortenTheOuterOne) {
    bool inner = false;
    // A 50 ms wait nested inside the outer wait's event handling must not end the outer wait
    // early. The outer wait still lasts its full 150 ms.
    QTimer::singleShot(20, [&] {
        WaitSeconds(0.05f);
        inner = true;
    });
    const auto start = std::chrono::steady_clock::now();
    WaitSeconds(0.15f);
    EXPECT_TRUE(inner);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

} // namespace
