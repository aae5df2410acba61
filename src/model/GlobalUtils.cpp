// The configuration blocks' codec, the default configuration and the frame checksum
// (GlobalUtils.h).

#include "GlobalUtils.h"

#include <cstring>

std::vector<RSGDDataLog> DataLogList;

uint16_t Swap16(uint16_t value) {
    return static_cast<uint16_t>((value << 8) | (value >> 8));
}

uint32_t Swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

namespace {

// Offsets of the multi-byte fields the detector stores most significant byte first.
constexpr int kUnit16[] = {16, 18, 56, 58, 60, 62};
constexpr int kUnit32[] = {40, 44, 48, 52};
constexpr int kGas16[] = {0, 2, 8, 20, 22, 24, 26, 60, 62, 64, 66, 88, 90};
constexpr int kGas32[] = {4, 68, 72, 76, 80, 84};

// Reverses the byte order of the listed fields inside a 128-byte block. The swap is its
// own inverse, so the same routine serves both directions.
template <size_t N16, size_t N32>
void swapFields(uint8_t* block, const int (&f16)[N16], const int (&f32)[N32]) {
    for (int off : f16) {
        uint16_t v;
        std::memcpy(&v, block + off, 2);
        v = Swap16(v);
        std::memcpy(block + off, &v, 2);
    }
    for (int off : f32) {
        uint32_t v;
        std::memcpy(&v, block + off, 4);
        v = Swap32(v);
        std::memcpy(block + off, &v, 4);
    }
}

// Block bytes of a page reply to a host record, with the listed fields turned around.
template <typename Record, size_t N16, size_t N32>
void decodeBlock(const RCommBuf& mBuf, Record& mData, const int (&f16)[N16],
                 const int (&f32)[N32]) {
    static_assert(sizeof(Record) == 128);
    uint8_t block[128];
    std::memcpy(block, mBuf.mBuf + 2, 128);
    swapFields(block, f16, f32);
    std::memcpy(&mData, block, 128);
}

// A host record to the detector's bytes in mBuf.mBuf[0..127].
template <typename Record, size_t N16, size_t N32>
void encodeBlock(const Record& mData, RCommBuf& mBuf, const int (&f16)[N16],
                 const int (&f32)[N32]) {
    static_assert(sizeof(Record) == 128);
    uint8_t block[128];
    std::memcpy(block, &mData, 128);
    swapFields(block, f16, f32);
    std::memcpy(mBuf.mBuf, block, 128);
}

} // namespace

void DecodeUnitCFG(const RCommBuf& mBuf, RSGDUnitCFG& mData) {
    decodeBlock(mBuf, mData, kUnit16, kUnit32);
}
void EncodeUnitCFG(const RSGDUnitCFG& mData, RCommBuf& mBuf) {
    encodeBlock(mData, mBuf, kUnit16, kUnit32);
}
void DecodeGasCFG(const RCommBuf& mBuf, RSGDGasCFG& mData) {
    decodeBlock(mBuf, mData, kGas16, kGas32);
}
void EncodeGasCFG(const RSGDGasCFG& mData, RCommBuf& mBuf) {
    encodeBlock(mData, mBuf, kGas16, kGas32);
}

void DefaultSGDCFG(RSGDCFG& mCFG) {
    std::memset(&mCFG, 0, sizeof mCFG);
    RSGDUnitCFG& u = mCFG.mUnit;
    u.mUnitFlags = 1;
    std::memset(u.mUserID, ' ', sizeof u.mUserID);
    u.mSelfTestInterval = 20;
    u.mBattLimit = 3080;
    u.mBattLimitCritical = 2861;
    std::memset(u.mSerialAscii, '0', sizeof u.mSerialAscii);
    u.mLifeRemaining = 63072000;
    u.mTestTime = 0xFFFFFFFFu;

    RSGDGasCFG& g = mCFG.mGas;
    g.mAlarmHigh = 150;
    g.mAlarmLow = 100;
    g.mSpanGas = 250;
    g.mSensorMax = 1000;
    g.mDeadZone = 15;
    g.mSensorType = 1;
    std::memset(g.mTempCompSpan, 100, sizeof g.mTempCompSpan);
    g.mActivationX10 = 3;
    g.mZero = 819;
    g.mSpan = 5476;
    g.mMinSpan = 1822;
    g.mMaxSpan = 7823;
    g.mLastCal = 0xFFFFFFFFu;
    g.mLastBump = 0xFFFFFFFFu;
    g.mLastTestPassTime = 0xFFFFFFFFu;
    g.mLastTestFailTime = 0xFFFFFFFFu;
    g.mTau = 255;
}

uint8_t FrameChecksum(const uint8_t* data, int n) {
    if (n == 1) {
        const uint8_t b = data[0];
        const uint8_t moved =
            static_cast<uint8_t>(((b & 0x3C) << 2) | ((b & 0xC0) >> 4) | (b & 0x03));
        return static_cast<uint8_t>(moved + 7);
    }
    if (n == 2) return static_cast<uint8_t>((data[0] ^ 0x3A) + (data[1] ^ 0xC8));
    uint8_t x = 0;
    for (int i = 0; i < n; ++i)
        x ^= data[i];
    static constexpr int kRotate[4] = {5, 1, 2, 3}; // by n mod 4
    const int r = kRotate[((n % 4) + 4) % 4];
    x = static_cast<uint8_t>((x >> r) | (x << (8 - r)));
    return static_cast<uint8_t>(x ^ 0x69);
}
