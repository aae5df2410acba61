// Tests of the device records: the frame checksum's known answers, the byte swaps, the
// configuration blocks' codec field by field, the replies' records and the default
// configuration.

#include "GlobalUtils.h"
#include "TestSupport.h"

#include <QFile>
#include <QStringList>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>

using testsupport::hex;

TEST(FrameChecksum, KnownAnswers) {
    struct Case {
        const char* bytes;
        uint8_t expected;
    };
    const Case cases[] = {
        // one byte: bits moved, plus 7
        {"E2", 0x95},
        {"EA", 0xB5},
        {"EB", 0xB6},
        {"00", 0x07},
        {"81", 0x10},
        // two bytes: (b0 ^ 3A) + (b1 ^ C8)
        {"A0 00", 0x62},
        {"80 00", 0x82},
        {"90 08", 0x6A},
        {"E3 00", 0xA1},
        {"5F 00", 0x2D},
        // any other length: xor, rotate by n mod 4, xor 69
        {"", 0x69},
        {"00 00 00 00", 0x69},
        {"01 02 03", 0x69},
        {"91 00 01", 0x7B},
        {"01 02 03 04 05", 0xE9},
        // the rotation of each length class shows only when the exclusive-or is not 0
        {"01 00 00 00", 0x61},
        {"01 00 00 00 00 00", 0x29},
    };
    for (const Case& c : cases) {
        auto b = hex(c.bytes);
        EXPECT_EQ(FrameChecksum(b.data(), static_cast<int>(b.size())), c.expected) << c.bytes;
    }
}

// Checksums worked out by tests/data/checksum/make_known.py straight from the protocol's
// description: single bits and lopsided values in every length class, so that a moved bit
// or a wrong rotation for any n mod 4 changes at least one answer.
TEST(FrameChecksum, IndependentlyComputedAnswers) {
    QFile file(QStringLiteral(SGD_TEST_DATA "/checksum/known.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    int cases = 0;
    std::set<int> classes;
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('#')) || line.isEmpty()) continue;
        const QStringList parts = line.split(QStringLiteral("->"));
        ASSERT_EQ(parts.size(), 2) << line.toStdString();
        const auto bytes = hex(parts[0].toStdString());
        const int n = static_cast<int>(bytes.size());
        const uint8_t expected = static_cast<uint8_t>(parts[1].trimmed().toUInt(nullptr, 16));
        EXPECT_EQ(FrameChecksum(bytes.data(), n), expected) << line.toStdString();
        ++cases;
        classes.insert(n == 1 || n == 2 ? n : 3 + n % 4);
    }
    // one byte, two bytes and each of the four rotations are all present
    EXPECT_EQ(classes.size(), 6u);
    EXPECT_GT(cases, 0);
}

TEST(Swap, ReversesBytes) {
    EXPECT_EQ(Swap16(0x1234), 0x3412);
    EXPECT_EQ(Swap32(0x03C26700u), 0x0067C203u);
}

namespace {
RCommBuf pageReply(const std::vector<uint8_t>& block) {
    RCommBuf buf{};
    buf.mBuf[0] = 0x81;
    std::memcpy(buf.mBuf + 2, block.data(), 128);
    return buf;
}
} // namespace

TEST(Codec, RandomBlocksRoundTripByteForByte) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> block(128);
        for (auto& b : block)
            b = static_cast<uint8_t>(rng());
        RCommBuf in = pageReply(block);
        in.mData = static_cast<int32_t>(rng()); // plays no part

        RSGDUnitCFG unit;
        DecodeUnitCFG(in, unit);
        RCommBuf out{};
        EncodeUnitCFG(unit, out);
        ASSERT_EQ(0, std::memcmp(out.mBuf, block.data(), 128)) << "unit round " << round;

        RSGDGasCFG gas;
        DecodeGasCFG(in, gas);
        RCommBuf out2{};
        EncodeGasCFG(gas, out2);
        ASSERT_EQ(0, std::memcmp(out2.mBuf, block.data(), 128)) << "gas round " << round;

        // and decode(encode(record)) gives the record back
        RSGDGasCFG again;
        DecodeGasCFG(pageReply(std::vector<uint8_t>(out2.mBuf, out2.mBuf + 128)), again);
        ASSERT_EQ(0, std::memcmp(&again, &gas, 128));
    }
}

TEST(Codec, DeviceByteOrderExamples) {
    RSGDGasCFG gas{};
    RCommBuf out{};
    gas.mSpanGas = -1;
    EncodeGasCFG(gas, out);
    EXPECT_EQ(out.mBuf[20], 0xFF);
    EXPECT_EQ(out.mBuf[21], 0xFF);
    gas.mSpanGas = 250;
    gas.mAlarmHigh = 250;
    gas.mCalInterval = 31536000; // 365 days
    EncodeGasCFG(gas, out);
    EXPECT_EQ(out.mBuf[20], 0x00);
    EXPECT_EQ(out.mBuf[21], 0xFA);
    EXPECT_EQ(out.mBuf[0], 0x00);
    EXPECT_EQ(out.mBuf[1], 0xFA);
    EXPECT_EQ(testsupport::toHex({out.mBuf + 4, out.mBuf + 8}), "01 E1 33 80");

    std::vector<uint8_t> block(128, 0);
    block[40] = 0x03, block[41] = 0xC2, block[42] = 0x67, block[43] = 0x00;
    RSGDUnitCFG unit;
    DecodeUnitCFG(pageReply(block), unit);
    EXPECT_EQ(unit.mLifeRemaining, 63072000u);
}

namespace {

// One multi-byte field of a configuration block as the record table places it: its
// offset in the detector's block, its width, and how to read and set it in a host record.
template <typename Record> struct FieldPos {
    const char* name;
    size_t recordOffset; // where the host record holds it
    size_t width;
    size_t offset; // where the record table puts it
    uint32_t (*get)(const Record&);
    void (*set)(Record&, uint32_t);
};

#define SGD_FIELD(Record, field, off)                                                              \
    FieldPos<Record> {                                                                             \
#field, offsetof(Record, field), sizeof(Record::field), off,                               \
            [](const Record& r) -> uint32_t {                                                      \
                return sizeof(Record::field) == 2 ? uint32_t(uint16_t(r.field))                    \
                                                  : uint32_t(r.field);                             \
            },                                                                                     \
            [](Record& r, uint32_t v) { r.field = static_cast<decltype(Record::field)>(v); }       \
    }

// Every multi-byte field of the two blocks, each stored most significant byte first.
const std::vector<FieldPos<RSGDUnitCFG>> kUnitFields = {
    SGD_FIELD(RSGDUnitCFG, mBattLimit, 16),       SGD_FIELD(RSGDUnitCFG, mBattLimitCritical, 18),
    SGD_FIELD(RSGDUnitCFG, mLifeRemaining, 40),   SGD_FIELD(RSGDUnitCFG, mAlarmTime, 44),
    SGD_FIELD(RSGDUnitCFG, mTestTime, 48),        SGD_FIELD(RSGDUnitCFG, mTotalAlarmTime, 52),
    SGD_FIELD(RSGDUnitCFG, mAlarmCount, 56),      SGD_FIELD(RSGDUnitCFG, mTestCount, 58),
    SGD_FIELD(RSGDUnitCFG, mTotalAlarmCount, 60), SGD_FIELD(RSGDUnitCFG, mTotalTestCount, 62),
};
const std::vector<FieldPos<RSGDGasCFG>> kGasFields = {
    SGD_FIELD(RSGDGasCFG, mAlarmHigh, 0),
    SGD_FIELD(RSGDGasCFG, mAlarmLow, 2),
    SGD_FIELD(RSGDGasCFG, mCalInterval, 4),
    SGD_FIELD(RSGDGasCFG, mBumpInterval, 8),
    SGD_FIELD(RSGDGasCFG, mSpanGas, 20),
    SGD_FIELD(RSGDGasCFG, mSensorBase, 22),
    SGD_FIELD(RSGDGasCFG, mSensorMax, 24),
    SGD_FIELD(RSGDGasCFG, mDeadZone, 26),
    SGD_FIELD(RSGDGasCFG, mZero, 60),
    SGD_FIELD(RSGDGasCFG, mSpan, 62),
    SGD_FIELD(RSGDGasCFG, mMinSpan, 64),
    SGD_FIELD(RSGDGasCFG, mMaxSpan, 66),
    SGD_FIELD(RSGDGasCFG, mLastCal, 68),
    SGD_FIELD(RSGDGasCFG, mDummyUL1, 72),
    SGD_FIELD(RSGDGasCFG, mLastBump, 76),
    SGD_FIELD(RSGDGasCFG, mLastTestPassTime, 80),
    SGD_FIELD(RSGDGasCFG, mLastTestFailTime, 84),
    SGD_FIELD(RSGDGasCFG, mLastTestPassAdc, 88),
    SGD_FIELD(RSGDGasCFG, mLastTestFailAdc, 90),
};
#undef SGD_FIELD

// Decodes a block whose byte i is i + 1 and checks that every listed field holds the bytes
// at its offset most significant first, and that every other byte passed unchanged; then
// encodes each field alone and checks where its bytes land.
template <typename Record>
void checkPositions(const std::vector<FieldPos<Record>>& fields,
                    void (*decode)(const RCommBuf&, Record&),
                    void (*encode)(const Record&, RCommBuf&)) {
    std::vector<uint8_t> block(128);
    for (int i = 0; i < 128; ++i)
        block[size_t(i)] = static_cast<uint8_t>(i + 1);
    Record rec;
    decode(pageReply(block), rec);
    std::vector<bool> inField(128, false);
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.recordOffset, f.offset);
        uint32_t expected = 0;
        for (size_t k = 0; k < f.width; ++k) {
            expected = (expected << 8) | block[f.offset + k];
            inField[f.offset + k] = true;
        }
        EXPECT_EQ(f.get(rec), expected);
    }
    const auto* raw = reinterpret_cast<const uint8_t*>(&rec);
    for (size_t i = 0; i < 128; ++i)
        if (!inField[i]) {
            EXPECT_EQ(raw[i], block[i]) << "byte " << i;
        }

    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        Record one;
        std::memset(&one, 0, sizeof one);
        f.set(one, f.width == 2 ? 0xA1B2u : 0xA1B2C3D4u);
        RCommBuf out{};
        encode(one, out);
        const std::vector<uint8_t> want = f.width == 2
                                              ? std::vector<uint8_t>{0xA1, 0xB2}
                                              : std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4};
        for (size_t i = 0; i < 128; ++i) {
            const bool inside = i >= f.offset && i < f.offset + f.width;
            EXPECT_EQ(out.mBuf[i], inside ? want[i - f.offset] : 0) << "byte " << i;
        }
    }
}

} // namespace

TEST(Codec, EveryMultiByteFieldSitsWhereTheTablePutsIt) {
    {
        SCOPED_TRACE("unit block");
        checkPositions(kUnitFields, DecodeUnitCFG, EncodeUnitCFG);
    }
    {
        SCOPED_TRACE("gas block");
        checkPositions(kGasFields, DecodeGasCFG, EncodeGasCFG);
    }
}

TEST(Codec, DecodeReadsOnlyTheBlockBytes) {
    RCommBuf buf;
    std::memset(&buf, 0xAA, sizeof buf);
    for (int i = 0; i < 128; ++i)
        buf.mBuf[2 + i] = static_cast<uint8_t>(i);
    RSGDUnitCFG unit;
    DecodeUnitCFG(buf, unit);
    const auto* u = reinterpret_cast<const uint8_t*>(&unit);
    // text and reserved fields pass unchanged, mCrc included
    EXPECT_EQ(u[0], 0);
    EXPECT_EQ(u[1], 1);   // mUserID
    EXPECT_EQ(u[21], 21); // mSerialAscii
    EXPECT_EQ(u[67], 67); // mLogo
    EXPECT_EQ(u[127], 127);
    EXPECT_EQ(unit.mBattLimit, 0x1011);
    EXPECT_EQ(unit.mTotalTestCount, 0x3E3F);
}

TEST(Records, RepliesAreTakenAsTheyStand) {
    // a sensor reply reading bytes 34 12 gives 0x1234: no conversion outside the blocks
    const uint8_t reply[6] = {0x34, 0x12, 0x00, 0x00, 0x00, 0x00};
    RSensorLog log;
    std::memcpy(&log, reply, 6);
    EXPECT_EQ(log.mReading, 0x1234);
}

TEST(DefaultSGDCFG, EveryField) {
    RSGDCFG c;
    std::memset(&c, 0x5A, sizeof c);
    DefaultSGDCFG(c);
    const RSGDUnitCFG& u = c.mUnit;
    EXPECT_EQ(u.mUnitFlags, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.mUserID), 6), "      ");
    EXPECT_EQ(u.mSelfTestInterval, 20);
    EXPECT_EQ(u.mBattLimit, 3080);
    EXPECT_EQ(u.mBattLimitCritical, 2861);
    EXPECT_EQ(u.mUnitFactoryFlags, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.mSerialAscii), 10), "0000000000");
    EXPECT_EQ(u.mHwVersion, 0);
    EXPECT_EQ(u.mLifeRemaining, 63072000u);
    EXPECT_EQ(u.mAlarmTime, 0u);
    EXPECT_EQ(u.mTestTime, 0xFFFFFFFFu);
    EXPECT_EQ(u.mTotalAlarmTime, 0u);
    EXPECT_EQ(u.mAlarmCount + u.mTestCount + u.mTotalAlarmCount + u.mTotalTestCount, 0);
    EXPECT_EQ(u.mFwVersion + u.mNextEventLog + u.mNextStausLog + u.mCrc, 0);
    for (uint8_t b : u.mLogo)
        EXPECT_EQ(b, 0);
    for (uint8_t b : u.mDummy1)
        EXPECT_EQ(b, 0);
    for (uint8_t b : u.mDummy2)
        EXPECT_EQ(b, 0);
    for (uint8_t b : u.mDummy3)
        EXPECT_EQ(b, 0);

    const RSGDGasCFG& g = c.mGas;
    EXPECT_EQ(g.mAlarmHigh, 150);
    EXPECT_EQ(g.mAlarmLow, 100);
    EXPECT_EQ(g.mCalInterval, 0u);
    EXPECT_EQ(g.mBumpInterval, 0);
    EXPECT_EQ(g.mSpanGas, 250);
    EXPECT_EQ(g.mSensorBase, 0);
    EXPECT_EQ(g.mSensorMax, 1000);
    EXPECT_EQ(g.mDeadZone, 15);
    EXPECT_EQ(g.mSensorType, 1);
    for (uint8_t b : g.mTempCompSpan)
        EXPECT_EQ(b, 100);
    for (uint8_t b : g.mTempCompZero)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(g.mActivationX10, 3);
    EXPECT_EQ(g.mZero, 819);
    EXPECT_EQ(g.mSpan, 5476);
    EXPECT_EQ(g.mMinSpan, 1822);
    EXPECT_EQ(g.mMaxSpan, 7823);
    EXPECT_EQ(g.mLastCal, 0xFFFFFFFFu);
    EXPECT_EQ(g.mDummyUL1, 0u);
    EXPECT_EQ(g.mLastBump, 0xFFFFFFFFu);
    EXPECT_EQ(g.mLastTestPassTime, 0xFFFFFFFFu);
    EXPECT_EQ(g.mLastTestFailTime, 0xFFFFFFFFu);
    EXPECT_EQ(g.mLastTestPassAdc + g.mLastTestFailAdc, 0);
    EXPECT_EQ(g.mTau, 255);
    EXPECT_EQ(g.mCrc, 0);
    for (uint8_t b : g.mDummy1)
        EXPECT_EQ(b, 0);
    for (uint8_t b : g.mbyDummy2)
        EXPECT_EQ(b, 0);
    for (uint8_t b : g.mDummy3)
        EXPECT_EQ(b, 0);
}
