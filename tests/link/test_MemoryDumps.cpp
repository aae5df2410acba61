// The EEPROM dump file and the data-flash read.
#include "Ansi.h"
#include "LinkFixture.h"

#include <QFile>

using testsupport::hex;

namespace {

// One stored data-flash record.
std::vector<uint8_t> record(uint32_t time, uint16_t adc, int16_t reading, uint8_t status,
                            uint8_t alarm, uint8_t temp, uint8_t batt) {
    const uint32_t word = (time & 0x0FFFFFFF) | (uint32_t(adc >> 8) << 28);
    return {uint8_t(word),
            uint8_t(word >> 8),
            uint8_t(word >> 16),
            uint8_t(word >> 24),
            uint8_t(adc),
            uint8_t(reading),
            uint8_t(uint16_t(reading) >> 8),
            status,
            alarm,
            temp,
            batt};
}

} // namespace

using DumpTest = LinkFixture;

TEST_F(DumpTest, ZeroEepromGivesSeventeenLines) {
    det.setEeprom(std::vector<uint8_t>(2048, 0));
    const QLocale saved = UserLocale();
    for (const QLocale& loc : {QLocale(QLocale::English), QLocale(QLocale::German)}) {
        SetUserLocale(loc);
        const QString sep = DotDecimal ? QStringLiteral(",") : QStringLiteral(";");
        open();
        const QString path = testsupport::freshTempDir() + QStringLiteral("/ee.csv");
        EXPECT_EQ(link.ReadEEPROMData(path), 0);
        QByteArray expected = ("SEP=" + sep + "\r\n").toLatin1();
        for (int p = 0; p < 16; ++p) {
            expected +=
                QStringLiteral("%1").arg(p * 128, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
            expected += sep.toLatin1();
            for (int i = 0; i < 128; ++i)
                expected += ("0" + sep).toLatin1();
            expected += "\r\n";
        }
        EXPECT_EQ(testsupport::readFile(path), expected) << sep.toStdString();
        EXPECT_EQ(testsupport::readFile(path).count("\r\n"), 17);
    }
    SetUserLocale(saved);
}

TEST_F(DumpTest, EepromFailureKeepsHeaderAndPagesReadBefore) {
    std::vector<uint8_t> ee(2048);
    for (size_t i = 0; i < ee.size(); ++i)
        ee[i] = uint8_t(i);
    det.setEeprom(ee);
    const QLocale saved = UserLocale();
    SetUserLocale(QLocale(QLocale::English));
    open();
    // Pages 0 to 2 answer; from page 3 on every page read stays silent (three attempts).
    int pageReads = 0;
    link.OnRead = [&](const QDateTime&, const QString& line) {
        if (line.startsWith(QStringLiteral("[SEND] 80")) && ++pageReads == 3)
            det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
    };
    const QString path = testsupport::freshTempDir() + QStringLiteral("/ee.csv");
    EXPECT_EQ(link.ReadEEPROMData(path), 162);
    SetUserLocale(saved);
    QByteArray expected = "SEP=,\r\n";
    for (const char* address : {"0000", "0080", "0100"}) {
        expected += address;
        expected += ',';
        const int start = QByteArray(address).toInt(nullptr, 16);
        for (int i = 0; i < 128; ++i)
            expected += QByteArray::number((start + i) % 256) + ',';
        expected += "\r\n";
    }
    EXPECT_EQ(testsupport::readFile(path), expected);
    // page 3 was tried three times, nothing after it
    EXPECT_EQ(pageReads, 6);
    EXPECT_THROW(link.ReadEEPROMData(QStringLiteral("/proc/no/such/dir/x.csv")), EFileError);
}

TEST_F(DumpTest, DataFlashDecoding) {
    std::vector<uint8_t> flash;
    auto add = [&](const std::vector<uint8_t>& r) {
        flash.insert(flash.end(), r.begin(), r.end());
    };
    add(record(0x0ABCDEF, 0xABC, 32767, 0x02, 0x08, 0xF6, 150)); // over range, -10 C, 3.5 V
    add(record(5, 0x123, -25, 0x01, 0, 25, 0));                  // -2.5
    add(record(6, 0, 1234, 0x03, 0, 0, 255));                    // 1.234
    add(record(7, 0, 42, 0x00, 0, 0, 100));                      // 42
    add(std::vector<uint8_t>(11, 0xFF));
    det.setDataFlash(flash, 100000);
    open();
    EXPECT_EQ(link.ReadDFData(), 0);
    ASSERT_EQ(DataLogList.size(), 4u);
    const RSGDDataLog& a = DataLogList[0];
    EXPECT_EQ(a.mTime, 0x0ABCDEFu);
    EXPECT_EQ(a.mADC, 0xABC);
    EXPECT_FLOAT_EQ(a.mReading, 100000.0f);
    EXPECT_FLOAT_EQ(a.mTemperature, -10.0f);
    EXPECT_FLOAT_EQ(a.mBattery, 3.5f);
    EXPECT_EQ(a.mStatus, 0x02);
    EXPECT_EQ(a.mAlarm, 0x08);
    EXPECT_FLOAT_EQ(DataLogList[1].mReading, -2.5f);
    EXPECT_EQ(DataLogList[1].mADC, 0x123);
    EXPECT_FLOAT_EQ(DataLogList[2].mReading, 1.234f);
    EXPECT_FLOAT_EQ(DataLogList[3].mReading, 42.0f);
    EXPECT_FLOAT_EQ(DataLogList[3].mBattery, 3.0f);
}

TEST_F(DumpTest, EmptyLogEndsAfterTheFirstPair) {
    det.setDataFlash({}, 0);
    open();
    EXPECT_EQ(link.ReadDFData(), 0);
    EXPECT_TRUE(DataLogList.empty());
    // size query, block select, two page reads
    EXPECT_EQ(det.frames().size(), 4u);
}

// A size answer of 0 stands for the whole flash (1,081,344 bytes: 32 blocks of 256 pages of
// 132 bytes); an answer larger than the flash is read as the whole flash too, so a garbled
// FF FF FF FF can neither run the block number past the last block nor make the read endless.
TEST_F(DumpTest, TooLargeSizeAnswerReadsTheWholeFlash) {
    std::vector<uint8_t> flash;
    for (int i = 0; i < 32 * 256 * 12; ++i) {
        const auto r = record(uint32_t(i), 1, 1, 0, 0, 20, 100);
        flash.insert(flash.end(), r.begin(), r.end());
    }
    det.setDataFlash(flash, 0xFFFFFFFFu);
    open();
    int max = -1;
    std::vector<int> steps;
    link.OnMaxProgress = [&](int n) { max = n; };
    link.OnProgress = [&](int n) { steps.push_back(n); };
    link.OnRead = nullptr;
    EXPECT_EQ(link.ReadDFData(), 0);
    EXPECT_EQ(max, 1081344);
    ASSERT_EQ(steps.size(), 4096u);
    EXPECT_EQ(steps.front(), 264);
    EXPECT_EQ(steps.back(), 1081344);
    EXPECT_EQ(DataLogList.size(), 4096u * 24);
    EXPECT_EQ(DataLogList.back().mTime, uint32_t(4096 * 24 - 1));
    std::vector<int> selected;
    for (const auto& f : det.frames())
        if (f[0] == 0x63) selected.push_back(f[1]);
    ASSERT_EQ(selected.size(), 32u);
    EXPECT_EQ(selected.back(), 31);
}

// The size the read sets out to cover, for answers at and around the flash's size; the read
// is cut short after the announcement by a detector that refuses its pages.
TEST_F(DumpTest, SizeAnswerIsBoundedByTheFlash) {
    struct Case {
        uint32_t reply;
        int size;
    };
    for (Case c : {Case{0, 1081344}, Case{1, 1}, Case{1081344, 1081344}, Case{1081345, 1081344},
                   Case{0x80000000u, 1081344}, Case{0xFFFFFFFFu, 1081344}}) {
        SCOPED_TRACE(c.reply);
        det.clearFaults();
        det.setDataFlash({}, c.reply);
        open();
        int max = -1;
        link.OnMaxProgress = [&](int n) {
            max = n;
            det.setFault(0x63, {sim::FaultKind::Refuse, -1, 0, {}});
        };
        EXPECT_EQ(link.ReadDFData(), 176);
        EXPECT_EQ(max, c.size);
        link.ComClose();
    }
}

// A size answer inside the flash is read as far as it says: one block here.
TEST_F(DumpTest, SizeAnswerWithinTheFlashLimitsTheRead) {
    std::vector<uint8_t> flash;
    for (int i = 0; i < 2 * 256 * 12; ++i) {
        const auto r = record(uint32_t(i), 1, 1, 0, 0, 20, 100);
        flash.insert(flash.end(), r.begin(), r.end());
    }
    det.setDataFlash(flash, 256 * 132);
    open();
    EXPECT_EQ(link.ReadDFData(), 0);
    EXPECT_EQ(DataLogList.size(), 128u * 24);
}

TEST_F(DumpTest, BrokenLinkAsksAndReadsTheBlockAgain) {
    std::vector<uint8_t> flash;
    for (int i = 0; i < 24 * 3; ++i) { // three page pairs, then the end
        const auto r = record(uint32_t(i), 1, 1, 0, 0, 20, 100);
        flash.insert(flash.end(), r.begin(), r.end());
    }
    flash.insert(flash.end(), 11, 0xFF);
    det.setDataFlash(flash, 0);

    struct Case {
        bool yes;
        uint8_t status;
        size_t records;
    };
    for (Case c : {Case{true, 0, 72}, Case{false, 162, 24}}) {
        SCOPED_TRACE(c.yes);
        open();
        int asked = 0;
        link.OnAskYesNo = [&](const QString&, const QString&) {
            ++asked;
            det.clearFaults();
            return c.yes;
        };
        // after the first pair, the page reads go silent for all three attempts
        int reads = 0;
        link.OnRead = [&](const QDateTime&, const QString& line) {
            if (line.startsWith(QStringLiteral("[SEND] 80")) && ++reads == 2)
                det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
        };
        EXPECT_EQ(link.ReadDFData(), c.status);
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(DataLogList.size(), c.records);
        for (size_t i = 0; i < DataLogList.size(); ++i)
            EXPECT_EQ(DataLogList[i].mTime, i);
    }
}

// A stop request is looked at after each page pair: the read ends there with 134 and the
// records of the pairs read; after the last pair the read is complete and ends with 0.
TEST_F(DumpTest, StopRequestEndsTheReadAfterThePair) {
    std::vector<uint8_t> flash;
    for (int i = 0; i < 24 * 4; ++i) {
        const auto r = record(uint32_t(i), 1, 1, 0, 0, 20, 100);
        flash.insert(flash.end(), r.begin(), r.end());
    }
    struct Case {
        uint32_t sizeReply;
        int stopAfter; // pairs
        uint8_t status;
        size_t records;
        int pageReads;
    };
    for (Case c : {Case{0, 2, 134, 48, 4}, Case{0, 1, 134, 24, 2}, Case{264, 1, 0, 24, 2},
                   Case{528, 2, 0, 48, 4}}) {
        SCOPED_TRACE(c.stopAfter);
        det.setDataFlash(flash, c.sizeReply);
        open();
        int pairs = 0;
        link.OnProgress = [&](int) { ++pairs; };
        link.OnStopRequested = [&] { return pairs >= c.stopAfter; };
        EXPECT_EQ(link.ReadDFData(), c.status);
        EXPECT_EQ(DataLogList.size(), c.records);
        int reads = 0;
        for (const auto& f : det.frames())
            reads += f[0] == 0x80;
        EXPECT_EQ(reads, c.pageReads);
        link.ComClose();
    }
}
