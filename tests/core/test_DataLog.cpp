// The data log against the virtual detector: the whole flash read, reduced for the chart
// and written to CSV and read back; Cancel and a link that breaks part-way keep what was
// read; the time left; the CSV file's form under both decimal separators; files that are
// no data log. Expected records come from a decoder of the stored form written here.

#include "Ansi.h"
#include "DataLog.h"
#include "DataLogImage.h"
#include "DetectorPort.h"
#include "Language.h"
#include "Settings.h"
#include "ShippedLanguage.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// The stored 11-byte record as the protocol describes it, decoded without the link.
struct Expected {
    uint32_t time;
    uint16_t adc;
    int16_t raw;
    uint8_t status, alarm;
    int8_t temperature;
    uint8_t battery;
};

std::vector<Expected> decodeImage(const std::vector<uint8_t>& image) {
    std::vector<Expected> out;
    for (size_t at = 0; at + 11 <= image.size(); at += 11) {
        const uint8_t* r = image.data() + at;
        if (std::all_of(r, r + 11, [](uint8_t b) { return b == 0xFF; })) break;
        const uint32_t word = r[0] | r[1] << 8 | r[2] << 16 | uint32_t(r[3]) << 24;
        out.push_back({word & 0x0FFFFFFF, uint16_t((word >> 28) * 256 + r[4]),
                       int16_t(r[5] | r[6] << 8), r[7], r[8], int8_t(r[9]), r[10]});
    }
    return out;
}

// The reading the record stands for: over range for 32767, else the raw value with the
// decimals of status bits 0-1.
double expectedReading(const Expected& e) {
    if (e.raw == 32767) return 100000.0;
    return e.raw / std::pow(10.0, e.status & 3);
}

void expectSame(const std::vector<RSGDDataLog>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const RSGDDataLog& g = got[i];
        const Expected& w = want[i];
        ASSERT_EQ(g.mTime, w.time);
        ASSERT_EQ(g.mADC, w.adc);
        ASSERT_EQ(g.mStatus, w.status);
        ASSERT_EQ(g.mAlarm, w.alarm);
        ASSERT_NEAR(g.mReading, expectedReading(w), 1e-4);
        ASSERT_EQ(g.mTemperature, float(w.temperature));
        ASSERT_NEAR(g.mBattery, 2.0 + w.battery / 100.0, 1e-5);
    }
}

// Every field bit for bit: what was written comes back as the very same record.
bool identical(const std::vector<RSGDDataLog>& a, const std::vector<RSGDDataLog>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].mTime != b[i].mTime || a[i].mADC != b[i].mADC || a[i].mStatus != b[i].mStatus ||
            a[i].mAlarm != b[i].mAlarm || a[i].mReading != b[i].mReading ||
            a[i].mTemperature != b[i].mTemperature || a[i].mBattery != b[i].mBattery)
            return false;
    return true;
}

struct FakeHost : IDataLogHost {
    std::vector<DataLogProgress> steps;
    std::function<bool()> cancel = [] { return false; };
    std::function<bool()> retry = [] { return false; };
    int retries = 0;
    void Progress(const DataLogProgress& p) override { steps.push_back(p); }
    bool CancelRequested() override { return cancel(); }
    bool RetryBlock() override {
        ++retries;
        return retry();
    }
};

class DataLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(detector.started);
        LastComPort = 0;
        SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        SetAnsiCodePage("UTF-8");
        SetDataFolder(testsupport::freshTempDir() + QStringLiteral("/config"));
        ASSERT_TRUE(UseShippedLanguage(QStringLiteral("ENGLISH")));
    }
    void TearDown() override {
        SetUserLocale(QLocale::c());
        SetAnsiCodePage(QByteArray());
    }
    // Page reads seen by the detector since the last call.
    int pageReads() {
        int n = 0;
        for (const auto& f : det.frames())
            n += f[0] == 0x80;
        det.clearFrames();
        return n;
    }

    DetectorPort detector;
    sim::VirtualDetector& det = detector.det;
    TComSGD link;
    DeviceSession session{link};
};

// Reduction by brute force: for every column, the records with
// from + i * w <= t < from + (i + 1) * w, compared in integers (w is whole in these cases).
void expectReduction(const std::vector<RSGDDataLog>& records, long long from, long long w,
                     int columns) {
    const auto cols = ReduceDataLog(records, double(from), double(from + w * columns), columns);
    ASSERT_EQ(cols.size(), size_t(columns));
    for (int i = 0; i < columns; ++i) {
        SCOPED_TRACE(i);
        int count = 0;
        bool over = false, any = false;
        float lo = 0, hi = 0;
        uint8_t alarm = 0, status = 0;
        for (const RSGDDataLog& r : records) {
            const long long t = r.mTime;
            if (t < from + i * w || t >= from + (i + 1) * w) continue;
            ++count;
            alarm |= r.mAlarm;
            status |= r.mStatus;
            if (r.mReading == 100000.0f) {
                over = true;
                continue;
            }
            lo = any ? std::min(lo, r.mReading) : r.mReading;
            hi = any ? std::max(hi, r.mReading) : r.mReading;
            any = true;
        }
        const DataLogColumn& c = cols[size_t(i)];
        ASSERT_EQ(c.count, count);
        ASSERT_EQ(c.overRange, over);
        ASSERT_EQ(c.inRange, any);
        ASSERT_EQ(c.alarm, alarm);
        ASSERT_EQ(c.status, status);
        if (any) {
            ASSERT_EQ(c.min, lo);
            ASSERT_EQ(c.max, hi);
        }
    }
}

} // namespace

// The whole flash: 98,304 records, every one as stored, charted and exported; the CSV file
// read back gives the same records.
TEST_F(DataLogTest, WholeFlashReadChartedExportedAndReadBack) {
    const std::vector<uint8_t> image = sim::generatedDataLog();
    ASSERT_EQ(image.size(), size_t(1081344));
    det.setDataFlash(image, 0);
    link.OnRead = nullptr;
    FakeHost host;
    const DataLogRead read = ReadDataLog(session, host);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.outcome, DataLogRead::Complete);
    EXPECT_FALSE(read.Partial());
    const std::vector<Expected> want = decodeImage(image);
    ASSERT_EQ(want.size(), size_t(98304));
    expectSame(read.records, want);
    EXPECT_EQ(QString::fromLatin1(reinterpret_cast<const char*>(read.identity.mSerial), 10),
              QStringLiteral("KS12345678"));

    // The log holds what the viewer must show: every alarm kind but MULTI, over range,
    // and the status flags.
    uint8_t alarms = 0, status = 0;
    int over = 0;
    for (const Expected& e : want) {
        alarms |= e.alarm;
        status |= e.status;
        over += e.raw == 32767;
    }
    EXPECT_EQ(alarms, 0x0F);
    EXPECT_EQ(status & 0xFC, 0xF4);
    EXPECT_GT(over, 100);

    // Progress: the announcement, then one step per page pair up to the whole flash.
    ASSERT_EQ(host.steps.size(), size_t(1 + 4096));
    EXPECT_EQ(host.steps.front().bytesDone, 0);
    EXPECT_EQ(host.steps.front().bytesTotal, 1081344);
    EXPECT_EQ(host.steps.front().blocksTotal, 32);
    EXPECT_EQ(host.steps[128].blocksDone, 1); // 128 pairs make a block
    EXPECT_EQ(host.steps[127].blocksDone, 0);
    EXPECT_EQ(host.steps.back().bytesDone, 1081344);
    EXPECT_EQ(host.steps.back().blocksDone, 32);
    EXPECT_EQ(host.steps.back().secondsLeft, 0);

    // The link ends with a session end.
    ASSERT_FALSE(det.frames().empty());
    EXPECT_EQ(testsupport::toHex(det.frames().back()), "E3 00 A1");

    // Charted: a whole flash on 1000 columns, a zoomed stretch, and a view wider than a
    // record per column.
    // The stamps count down from kDataLogStart: the last record has the lowest.
    const long long first = sim::kDataLogStart - 10LL * (98304 - 1);
    expectReduction(read.records, first, 984, 1000);
    expectReduction(read.records, first + 300000, 37, 640);
    expectReduction(read.records, first + 500000, 3, 200);

    // Exported and read back.
    const QString file = testsupport::freshTempDir() + QStringLiteral("/log.csv");
    QString error;
    ASSERT_TRUE(WriteDataLogCsv(file, read.records, &error)) << error.toStdString();
    const QByteArray bytes = testsupport::readFile(file);
    EXPECT_TRUE(bytes.startsWith("SEP=,\r\nTime,Reading,ADC,Status,Alarm,Temperature,Battery\r\n"
                                 "61000000,0.2,835,1,0,18,4.10\r\n"));
    EXPECT_EQ(bytes.count("\r\n"), 98304 + 2);
    std::vector<RSGDDataLog> back;
    QString message;
    ASSERT_TRUE(LoadDataLogCsv(file, back, &message)) << message.toStdString();
    EXPECT_TRUE(identical(back, read.records));
}

// The first record of the generated log, worked out from its rules: time stamp 61,000,000
// (0x3A2C940), gas 0.2 (its first noise step: (20240611 x 1103515245 + 12345) mod 2^32,
// shifted right 16, mod 5, minus 2), converter count 819 + 8 x 2 = 0x343, one decimal, no
// alarm, 22 + round(5 sin(2 pi 74400 / 86400)) = 18 degrees, 4.10 V.
TEST_F(DataLogTest, GeneratedLogStartsAsDescribed) {
    const std::vector<uint8_t> image = sim::generatedDataLog(1);
    const std::vector<uint8_t> want = {0x40, 0xC9, 0xA2, 0x33, 0x43, 0x02,
                                       0x00, 0x01, 0x00, 18,   210};
    EXPECT_EQ(image, want);
    // Fewer records are the start of the whole log.
    const auto whole = sim::generatedDataLog();
    const auto part = sim::generatedDataLog(5000);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
    EXPECT_EQ(sim::generatedDataLog(200000).size(), whole.size());
}

// Cancel is taken after the page pair that is being read; the records of the pairs read
// stay, the link is closed with a session end, and no failure question is asked.
TEST_F(DataLogTest, CancelKeepsTheRecordsReadSoFar) {
    const auto image = sim::generatedDataLog(4000);
    det.setDataFlash(image, 0);
    for (int pairs : {1, 5, 128, 129}) {
        SCOPED_TRACE(pairs);
        FakeHost host;
        host.cancel = [&] { return int(host.steps.size()) > pairs; };
        det.clearFrames();
        const DataLogRead read = ReadDataLog(session, host);
        EXPECT_EQ(read.outcome, DataLogRead::Cancelled);
        EXPECT_EQ(read.status, 134);
        EXPECT_TRUE(read.Partial());
        std::vector<Expected> want = decodeImage(image);
        want.resize(size_t(pairs) * 24);
        expectSame(read.records, want);
        EXPECT_EQ(host.retries, 0);
        EXPECT_EQ(testsupport::toHex(det.frames().back()), "E3 00 A1");
        EXPECT_EQ(pageReads(), 2 * pairs);
        const QString summary = DataLogReadSummary(read);
        EXPECT_TRUE(summary.startsWith(QStringLiteral("Records: %1 - ").arg(pairs * 24)))
            << summary.toStdString();
        EXPECT_TRUE(summary.contains(QStringLiteral("Cancelled by the user. The read stopped")));
        EXPECT_TRUE(summary.contains(QStringLiteral("the records read before are kept")));
    }
}

// A link that breaks part-way: the question is asked; No ends the read with the failure and
// the records of the page pairs read before it; Yes reads the block again and goes on.
TEST_F(DataLogTest, LinkFailurePartWayKeepsTheRecordsReadSoFar) {
    const auto image = sim::generatedDataLog(4000);
    det.setDataFlash(image, 0);
    const std::vector<Expected> all = decodeImage(image);
    struct Case {
        bool retry;
        DataLogRead::Outcome outcome;
        uint8_t status;
        size_t records;
    };
    // The fault comes with the 141st page read: the 71st pair of block 0 fails after 70
    // whole pairs.
    for (const Case c : {Case{false, DataLogRead::Failed, 162, 70 * 24},
                         Case{true, DataLogRead::Complete, 0, all.size()}}) {
        SCOPED_TRACE(c.retry);
        FakeHost host;
        host.retry = [&] {
            det.clearFaults();
            return c.retry;
        };
        int reads = 0;
        link.OnRead = [&](const QDateTime&, const QString& line) {
            if (line.startsWith(QStringLiteral("[SEND] 80")) && ++reads == 140)
                det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
        };
        const DataLogRead read = ReadDataLog(session, host);
        EXPECT_EQ(host.retries, 1);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.status, c.status);
        std::vector<Expected> want = all;
        want.resize(c.records);
        expectSame(read.records, want);
        if (!c.retry) {
            const QString summary = DataLogReadSummary(read);
            EXPECT_TRUE(
                summary.startsWith(QStringLiteral("Records: 1680 - The detector did not reply.")))
                << summary.toStdString();
            EXPECT_TRUE(summary.contains(QStringLiteral("the records read before are kept")));
        }
    }
    link.OnRead = nullptr;

    // A detector that does not tell its identity: nothing read, the failure told without a
    // record count.
    det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
    FakeHost host;
    const DataLogRead none = ReadDataLog(session, host);
    EXPECT_EQ(none.status, 162);
    EXPECT_TRUE(host.steps.empty());
    EXPECT_EQ(none.outcome, DataLogRead::Failed);
    EXPECT_TRUE(none.records.empty());
    EXPECT_FALSE(DataLogReadSummary(none).startsWith(QStringLiteral("Records")));
}

// The time left is the rest at the pace so far, on the clock the read is given: a clock
// that moves one second a step leaves as many seconds as page pairs are left.
TEST_F(DataLogTest, TimeLeftFollowsThePaceSoFar) {
    det.setDataFlash(sim::generatedDataLog(6000), 256 * 132); // one block: 128 pairs
    Clock::time_point now{};
    FakeHost host;
    const DataLogRead read =
        ReadDataLog(session, host, [&] { return now += std::chrono::seconds(1); });
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(host.steps.size(), size_t(129));
    EXPECT_EQ(host.steps[1].secondsLeft, -1); // under 1 % done: no estimate yet
    for (int k = 2; k <= 128; ++k)
        EXPECT_DOUBLE_EQ(host.steps[size_t(k)].secondsLeft, 128 - k) << k;

    struct Case {
        double elapsed;
        int done, total;
        double left;
    };
    for (const Case c : {Case{0.5, 50, 100, -1}, Case{10, 0, 100, -1}, Case{10, 9, 1000, -1},
                         Case{10, 10, 1000, 990}, Case{30, 250, 1000, 90}, Case{5, 100, 100, 0}}) {
        EXPECT_DOUBLE_EQ(DataLogSecondsLeft(c.elapsed, c.done, c.total), c.left) << c.elapsed;
    }
    EXPECT_EQ(DataLogTimeText(0), QStringLiteral("0:00"));
    EXPECT_EQ(DataLogTimeText(65.4), QStringLiteral("1:05"));
    EXPECT_EQ(DataLogTimeText(3725), QStringLiteral("1:02:05"));
}

namespace {

RSGDDataLog rec(uint32_t time, float reading, uint16_t adc, uint8_t status, uint8_t alarm,
                float temperature, float battery) {
    RSGDDataLog r{};
    r.mTime = time;
    r.mReading = reading;
    r.mADC = adc;
    r.mStatus = status;
    r.mAlarm = alarm;
    r.mTemperature = temperature;
    r.mBattery = battery;
    return r;
}

// The battery as the detector's byte gives it: hundredths of a volt above 2 V.
float batt(int r10) {
    return float(r10) / 100.0f + 2.0f;
}

} // namespace

// The file's form: the separator and decimal separator of the locale, no group separator
// (a thousand with one decimal), over range as 100000; read back under the other locale.
TEST_F(DataLogTest, CsvFormUnderBothDecimalSeparators) {
    const std::vector<RSGDDataLog> records = {
        rec(1, 1233.6f, 0, 1, 0, 20, batt(150)),
        rec(268435455, 100000.0f, 4095, 0x82, 0x0C, -10, batt(255)),
        rec(7, -2.5f, 12, 0x21, 0x01, 0, batt(0)), rec(8, 1.234f, 3, 0x03, 0x10, 127, batt(1))};
    struct Case {
        QLocale locale;
        const char* text;
    };
    const Case cases[] = {{QLocale(QLocale::English, QLocale::UnitedStates),
                           "SEP=,\r\nTime,Reading,ADC,Status,Alarm,Temperature,Battery\r\n"
                           "1,1233.6,0,1,0,20,3.50\r\n"
                           "268435455,100000,4095,130,12,-10,4.55\r\n"
                           "7,-2.5,12,33,1,0,2.00\r\n"
                           "8,1.234,3,3,16,127,2.01\r\n"},
                          {QLocale(QLocale::German, QLocale::Germany),
                           "SEP=;\r\nTime;Reading;ADC;Status;Alarm;Temperature;Battery\r\n"
                           "1;1233,6;0;1;0;20;3,50\r\n"
                           "268435455;100000;4095;130;12;-10;4,55\r\n"
                           "7;-2,5;12;33;1;0;2,00\r\n"
                           "8;1,234;3;3;16;127;2,01\r\n"}};
    for (const Case& c : cases) {
        SetUserLocale(c.locale);
        const QByteArray bytes = DataLogCsvBytes(records);
        EXPECT_EQ(bytes, QByteArray(c.text));
        // Read under the other convention.
        SetUserLocale(DotDecimal ? QLocale(QLocale::German) : QLocale(QLocale::English));
        std::vector<RSGDDataLog> back;
        DataLogCsvError error;
        ASSERT_TRUE(ReadDataLogCsv(bytes, back, error)) << error.line;
        EXPECT_TRUE(identical(back, records));
    }
}

// A generated log through the link's decoding, written and read back under both locales:
// every value lands on the very number the read produced.
TEST_F(DataLogTest, CsvRoundTripGivesTheSameRecords) {
    det.setDataFlash(sim::generatedDataLog(2600), 0);
    FakeHost host;
    DataLogRead read = ReadDataLog(session, host);
    ASSERT_EQ(read.records.size(), 2600u);
    // Every battery byte and temperature, and readings of every decimals code across the
    // raw range, decoded as the protocol says.
    for (int v = 0; v < 256; ++v)
        read.records.push_back(rec(uint32_t(v), 0, 0, 1, 0, float(int8_t(v)), batt(v)));
    static const float divisors[4] = {1, 10, 100, 1000};
    for (int raw = -32768; raw < 32767; raw += 97)
        read.records.push_back(
            rec(9, float(raw) / divisors[raw & 3], 0, uint8_t(raw & 3), 0, 0, batt(0)));
    for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::French)}) {
        SetUserLocale(locale);
        std::vector<RSGDDataLog> back;
        DataLogCsvError error;
        ASSERT_TRUE(ReadDataLogCsv(DataLogCsvBytes(read.records), back, error)) << error.line;
        EXPECT_TRUE(identical(back, read.records));
    }
}

// Files that are not a data log: refused with the line (and the column) at fault, nothing
// taken from them.
TEST_F(DataLogTest, MalformedCsvIsRefusedWithItsLine) {
    const QByteArray head = "SEP=,\r\nTime,Reading,ADC,Status,Alarm,Temperature,Battery\r\n";
    const QByteArray good = "1,0.5,800,1,0,20,3.50\r\n";
    struct Case {
        QByteArray bytes;
        int line;
        const char* column;
    };
    const Case cases[] = {
        {"", 1, ""},
        {"SEP=,\r\n", 2, ""},
        {"SEP=,,\r\n" + head.mid(7), 1, ""},
        {"SEP=,\r\nTime,Reading,ADC\r\n", 2, ""},
        {"Date,Time,Event\r\n1,2,3\r\n", 1, ""},
        {head + good + "2,0.5,800,1,0,20\r\n", 4, ""},
        {head + good + good + "3,1,234.5,800,1,0,20,3.50\r\n", 5, ""},
        {head + "x,0.5,800,1,0,20,3.50\r\n", 3, "Time"},
        {head + "-1,0.5,800,1,0,20,3.50\r\n", 3, "Time"},
        {head + "268435456,0.5,800,1,0,20,3.50\r\n", 3, "Time"},
        {head + "1,abc,800,1,0,20,3.50\r\n", 3, "Reading"},
        {head + "1,1e3,800,1,0,20,3.50\r\n", 3, "Reading"},
        {head + "1,,800,1,0,20,3.50\r\n", 3, "Reading"},
        {head + "1,3276.7,800,1,0,20,3.50\r\n", 3, "Reading"},
        {head + "1,0.5,4096,1,0,20,3.50\r\n", 3, "ADC"},
        {head + "1,0.5,800,256,0,20,3.50\r\n", 3, "Status"},
        {head + "1,0.5,800,1,-1,20,3.50\r\n", 3, "Alarm"},
        {head + "1,0.5,800,1,0,200,3.50\r\n", 3, "Temperature"},
        {head + "1,0.5,800,1,0,20,9\r\n", 3, "Battery"},
        {head + "1,0.5,800,1,0,20,nan\r\n", 3, "Battery"},
        {head + good + "\r\n" + "1,0.5,800,1,0,20,1.5\r\n", 5, "Battery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        std::vector<RSGDDataLog> records = {rec(1, 1, 1, 1, 1, 1, 3)};
        DataLogCsvError error;
        EXPECT_FALSE(ReadDataLogCsv(c.bytes, records, error));
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.column, QString::fromLatin1(c.column));
    }

    // The message names the file's fault and the line.
    const QString dir = testsupport::freshTempDir();
    QFile bad(dir + QStringLiteral("/bad.csv"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(head + good + "2,0.5,800,1,0,20,9.99\r\n");
    bad.close();
    std::vector<RSGDDataLog> records;
    QString message;
    EXPECT_FALSE(LoadDataLogCsv(bad.fileName(), records, &message));
    EXPECT_EQ(message, QStringLiteral("The file is not a data log.\rLine 4, Battery: \"9.99\""));
    EXPECT_FALSE(LoadDataLogCsv(dir + QStringLiteral("/missing.csv"), records, &message));
    EXPECT_TRUE(message.startsWith(dir + QStringLiteral("/missing.csv\r")));

    // Random bytes never crash the reader, and a file without SEP= line but a sound header
    // is read.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        QByteArray noise(int(rng() % 400), '\0');
        for (char& ch : noise)
            ch = char(rng() % 256);
        DataLogCsvError error;
        ReadDataLogCsv(i % 2 ? head + noise : noise, records, error);
    }
    DataLogCsvError error;
    EXPECT_TRUE(ReadDataLogCsv(head.mid(7) + good, records, error));
    EXPECT_EQ(records.size(), 1u);
}

// The reduction takes the records in any order, each into the column of its time stamp,
// the ends of the stretch exact.
TEST_F(DataLogTest, ReductionEdges) {
    std::vector<RSGDDataLog> records;
    for (uint32_t t = 100; t < 400; ++t)
        records.push_back(
            rec(t, float(int(t * 7919 % 201) - 100) / 10, 0, 1, t % 50 == 0 ? 4 : 0, 20, 3));
    records.push_back(rec(250, 100000.0f, 4095, 1, 0x0C, 20, 3));
    std::mt19937 rng(3);
    std::shuffle(records.begin(), records.end(), rng);
    expectReduction(records, 100, 3, 100);
    expectReduction(records, 150, 7, 20); // the edges cut records off on both sides
    expectReduction(records, 0, 1000, 1); // everything in one column
    const auto cols = ReduceDataLog(records, 250, 251, 1);
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_TRUE(cols[0].overRange);
    EXPECT_TRUE(cols[0].inRange); // the over-range reading is no part of min and max
    EXPECT_EQ(cols[0].count, 2);
    EXPECT_TRUE(ReduceDataLog(records, 10, 10, 5)[0].count == 0);
    EXPECT_TRUE(ReduceDataLog(records, 0, 1000, 0).empty());
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(DataLogTimeRange(records, first, last));
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(last, 399u);
    EXPECT_FALSE(DataLogTimeRange({}, first, last));
}

// ------------------------------------------------------------------ dates

namespace {

// A clock as a read with the identity gives it: the counter and the PC's time (the tests
// run with TZ=UTC).
DataLogClock clockAt(uint32_t life) {
    DataLogClock c;
    c.dated = true;
    c.life = life;
    c.now = QDateTime(QDate(2024, 1, 31), QTime(14, 5, 9, 250));
    return c;
}

} // namespace

// Stamps are dated as the event report dates its events: now minus the counter's
// difference, a stamp below the counter wrapping in the 28 bits a stamp keeps.
TEST_F(DataLogTest, StampsDatedFromTheLifeCounter) {
    struct Case {
        uint32_t life, stamp;
        const char* date;
    } cases[] = {
        {1000000, 1000000, "2024-01-31 14:05:09"},
        {1000000, 1000061, "2024-01-31 14:04:08"},
        {1000000, 1086400, "2024-01-30 14:05:09"}, // one day older
        {1000000, 2000000, "2024-01-20 00:18:29"},
        {1000000, 999999, "2015-07-30 16:40:54"},  // newer than the counter: 2^28 - 1 s back
        {0x10000005, 0x10, "2024-01-31 14:04:58"}, // a counter beyond 28 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        const DataLogClock clock = clockAt(c.life);
        EXPECT_EQ(clock.DateOf(c.stamp).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                  QString::fromLatin1(c.date));
        EXPECT_DOUBLE_EQ(clock.AxisOf(c.stamp),
                         QDateTime::fromString(QString::fromLatin1(c.date),
                                               QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 .toSecsSinceEpoch() +
                             0.25);
    }
    // Without an identity there is no date, and the axis is the stamp itself.
    const DataLogClock none;
    EXPECT_FALSE(none.DateOf(5).isValid());
    EXPECT_EQ(none.AxisOf(5), 5.0);
    // The table's text follows the chosen date format.
    const QDateTime t(QDate(2024, 1, 31), QTime(14, 5, 9));
    for (auto [index, text] :
         {std::pair{0, "2024-01-31 14:05:09"}, std::pair{1, "31-01-2024 14:05:09"},
          std::pair{2, "01-31-2024 14:05:09"}}) {
        DateFormatIndex = uint8_t(index);
        EXPECT_EQ(DataLogDateText(t), QString::fromLatin1(text));
    }
    DateFormatIndex = 0;
}

// A dated log's file has the date and time after each stamp, the same under both decimal
// separators; read back it gives the records and a clock that dates them alike, so that a
// second export is the same file. The undated form is still read.
TEST_F(DataLogTest, DatedCsvWrittenAndReadBack) {
    const std::vector<RSGDDataLog> records = {rec(1086400, 1.5f, 800, 1, 0, 20, batt(150)),
                                              rec(1000061, 16.2f, 900, 1, 0x0C, 21, batt(149))};
    const DataLogClock clock = clockAt(1000000);
    struct Case {
        QLocale locale;
        const char* text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates),
         "SEP=,\r\nTime,Date and time,Reading,ADC,Status,Alarm,Temperature,Battery\r\n"
         "1086400,2024-01-30 14:05:09,1.5,800,1,0,20,3.50\r\n"
         "1000061,2024-01-31 14:04:08,16.2,900,1,12,21,3.49\r\n"},
        {QLocale(QLocale::German, QLocale::Germany),
         "SEP=;\r\nTime;Date and time;Reading;ADC;Status;Alarm;Temperature;Battery\r\n"
         "1086400;2024-01-30 14:05:09;1,5;800;1;0;20;3,50\r\n"
         "1000061;2024-01-31 14:04:08;16,2;900;1;12;21;3,49\r\n"}};
    for (const Case& c : cases) {
        SetUserLocale(c.locale);
        const QByteArray bytes = DataLogCsvBytes(records, clock);
        EXPECT_EQ(bytes, QByteArray(c.text));
        std::vector<RSGDDataLog> back;
        DataLogCsvError error;
        DataLogClock read;
        ASSERT_TRUE(ReadDataLogCsv(bytes, back, error, &read)) << error.line;
        EXPECT_TRUE(identical(back, records));
        ASSERT_TRUE(read.dated);
        EXPECT_EQ(DataLogCsvBytes(back, read), bytes);
    }
    // The undated form gives an undated clock; a date that is none is refused by its column.
    SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    std::vector<RSGDDataLog> back;
    DataLogCsvError error;
    DataLogClock read = clock;
    ASSERT_TRUE(ReadDataLogCsv(DataLogCsvBytes(records), back, error, &read));
    EXPECT_FALSE(read.dated);
    QByteArray bad = DataLogCsvBytes(records, clock);
    bad.replace("2024-01-31 14:04:08", "31.01.2024 14:04");
    EXPECT_FALSE(ReadDataLogCsv(bad, back, error, &read));
    EXPECT_EQ(error.line, 4);
    EXPECT_EQ(error.column, QStringLiteral("Date and time"));
}

// A read takes the PC's time with the identity: its clock dates the generated log's records
// before that moment, the newest a whole number of intervals before it, the chart's axis
// running from the oldest to the newest.
TEST_F(DataLogTest, ReadDatesItsRecordsFromTheIdentity) {
    det.setDataFlash(sim::generatedDataLog(500), 0);
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0, 0));
    FakeHost host;
    const DataLogRead read = ReadDataLog(session, host, {}, [&] { return now; });
    ASSERT_EQ(read.records.size(), 500u);
    const DataLogClock clock = DataLogClockOf(read);
    ASSERT_TRUE(clock.dated);
    EXPECT_EQ(clock.life, 60000000u); // the virtual detector's identity
    // The first record: 61,000,000 - 60,000,000 s before now.
    EXPECT_EQ(clock.DateOf(read.records.front().mTime), now.addSecs(-1000000));
    EXPECT_EQ(clock.DateOf(read.records.back().mTime), now.addSecs(-1000000 + 499 * 10));
    double first = 0, last = 0;
    ASSERT_TRUE(DataLogAxisRange(read.records, clock, first, last));
    EXPECT_EQ(first, double(now.toSecsSinceEpoch() - 1000000));
    EXPECT_EQ(last, double(now.toSecsSinceEpoch() - 1000000 + 4990));
    // Reduced on that axis, every record lands in a column.
    int counted = 0;
    for (const DataLogColumn& c : ReduceDataLog(read.records, first, last + 1, 50, clock))
        counted += c.count;
    EXPECT_EQ(counted, 500);
    // A read that ends before the identity has no clock.
    det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
    const DataLogRead failed = ReadDataLog(session, host);
    EXPECT_FALSE(DataLogClockOf(failed).dated);
}
