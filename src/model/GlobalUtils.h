#pragma once
// Device records, the byte-order codec of the two configuration blocks, the default
// configuration and the frame checksum.
//
// Every record is packed: its offsets are the detector's offsets. The host holds
// multi-byte integers least significant byte first; inside the two configuration blocks
// the detector stores them most significant byte first, and the codec converts exactly
// those fields. Identity, sensor readings and sensor information are used as they arrive.

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)

// Raw byte buffer of the link: one for sending, one for receiving.
struct RCommBuf {
    int32_t mData; // number of valid bytes in mBuf
    uint8_t mBuf[1024];
};

// Identity reply, bytes 1..18 of the reply to A0.
struct RSGDIdenty {
    uint8_t mPID;
    uint8_t mHW;
    uint8_t mSW;
    uint8_t mSensor;
    uint32_t mLife; // life counter now, seconds
    uint8_t mSerial[10];
};

// Unit configuration block (128 bytes).
struct RSGDUnitCFG {
    uint8_t mUnitFlags;
    uint8_t mUserID[6];
    uint8_t mSelfTestInterval;
    uint8_t mDummy1[8];
    uint16_t mBattLimit;         // BE on the device
    uint16_t mBattLimitCritical; // BE
    uint8_t mUnitFactoryFlags;   // bit 6: ON/OFF model
    uint8_t mSerialAscii[10];
    uint8_t mHwVersion;
    uint8_t mDummy2[8];
    uint32_t mLifeRemaining;   // BE
    uint32_t mAlarmTime;       // BE
    uint32_t mTestTime;        // BE
    uint32_t mTotalAlarmTime;  // BE
    uint16_t mAlarmCount;      // BE
    uint16_t mTestCount;       // BE
    uint16_t mTotalAlarmCount; // BE
    uint16_t mTotalTestCount;  // BE
    uint8_t mFwVersion;
    uint8_t mNextEventLog;
    uint8_t mNextStausLog;
    uint8_t mLogo[16];
    uint8_t mDummy3[44];
    uint8_t mCrc;
};

// Gas configuration block (128 bytes).
struct RSGDGasCFG {
    uint16_t mAlarmHigh;    // BE, tenths of the gas unit
    uint16_t mAlarmLow;     // BE
    uint32_t mCalInterval;  // BE, seconds
    uint16_t mBumpInterval; // BE
    uint8_t mDummy1[10];
    int16_t mSpanGas;    // BE, tenths
    int16_t mSensorBase; // BE
    int16_t mSensorMax;  // BE
    int16_t mDeadZone;   // BE
    uint8_t mSensorType;
    uint8_t mTempCompSpan[12];
    uint8_t mTempCompZero[12];
    uint8_t mActivationX10;
    uint8_t mbyDummy2[6];
    uint16_t mZero;             // BE
    uint16_t mSpan;             // BE
    uint16_t mMinSpan;          // BE
    uint16_t mMaxSpan;          // BE
    uint32_t mLastCal;          // BE
    uint32_t mDummyUL1;         // BE
    uint32_t mLastBump;         // BE
    uint32_t mLastTestPassTime; // BE
    uint32_t mLastTestFailTime; // BE
    uint16_t mLastTestPassAdc;  // BE
    uint16_t mLastTestFailAdc;  // BE
    uint8_t mTau;
    uint8_t mDummy3[34];
    uint8_t mCrc;
};

struct RSGDCFG {
    RSGDUnitCFG mUnit;
    RSGDGasCFG mGas;
};

// One live reading, bytes 1..6 of a sensor reply.
struct RSensorLog {
    int16_t mReading; // 32767 = over range (gas)
    uint16_t mAdc;
    uint8_t mStatus; // bits 0-1 decimals, 2 self test failed, 3 cal failed, 4 bump failed,
                     // 5 cal due, 6 bump due, 7 calibration in progress
    uint8_t mAlarm;  // bit 0 TWA, 1 STEL, 2 low, 3 high, 4 multi
};

// Sensor information reply, bytes 1..70.
struct RSGDSensorInform {
    uint8_t mSensorType;
    uint8_t mStatus;
    int16_t mReadingPeak;
    uint8_t mAlarm;
    uint32_t mSelfTestTimer;
    uint8_t mSelfTestFailCount;
    uint8_t mReadingHistory[60];
};

// One decoded sample of the data-flash log.
struct RSGDDataLog {
    uint32_t mTime;
    float mReading; // 100000.0 = over range
    uint16_t mADC;
    uint8_t mStatus;
    uint8_t mAlarm;
    float mTemperature;
    float mBattery;
};

// One event log entry in host order.
struct RSGDEventLog {
    uint32_t mStartTime;
    uint32_t mDuration;
    int16_t mReading;
    uint8_t mAlarmStatus;
    uint8_t mOption;
};

#pragma pack(pop)

static_assert(sizeof(RCommBuf) == 1028);
static_assert(sizeof(RSGDIdenty) == 18);
static_assert(offsetof(RSGDIdenty, mLife) == 4 && offsetof(RSGDIdenty, mSerial) == 8);
static_assert(sizeof(RSGDUnitCFG) == 128);
static_assert(offsetof(RSGDUnitCFG, mUserID) == 1 && offsetof(RSGDUnitCFG, mSelfTestInterval) == 7);
static_assert(offsetof(RSGDUnitCFG, mBattLimit) == 16 &&
              offsetof(RSGDUnitCFG, mBattLimitCritical) == 18);
static_assert(offsetof(RSGDUnitCFG, mUnitFactoryFlags) == 20 &&
              offsetof(RSGDUnitCFG, mSerialAscii) == 21);
static_assert(offsetof(RSGDUnitCFG, mHwVersion) == 31 && offsetof(RSGDUnitCFG, mDummy2) == 32);
static_assert(offsetof(RSGDUnitCFG, mLifeRemaining) == 40 &&
              offsetof(RSGDUnitCFG, mAlarmTime) == 44);
static_assert(offsetof(RSGDUnitCFG, mTestTime) == 48 &&
              offsetof(RSGDUnitCFG, mTotalAlarmTime) == 52);
static_assert(offsetof(RSGDUnitCFG, mAlarmCount) == 56 && offsetof(RSGDUnitCFG, mTestCount) == 58);
static_assert(offsetof(RSGDUnitCFG, mTotalAlarmCount) == 60 &&
              offsetof(RSGDUnitCFG, mTotalTestCount) == 62);
static_assert(offsetof(RSGDUnitCFG, mFwVersion) == 64 &&
              offsetof(RSGDUnitCFG, mNextEventLog) == 65);
static_assert(offsetof(RSGDUnitCFG, mNextStausLog) == 66 && offsetof(RSGDUnitCFG, mLogo) == 67);
static_assert(offsetof(RSGDUnitCFG, mDummy3) == 83 && offsetof(RSGDUnitCFG, mCrc) == 127);
static_assert(sizeof(RSGDGasCFG) == 128);
static_assert(offsetof(RSGDGasCFG, mAlarmLow) == 2 && offsetof(RSGDGasCFG, mCalInterval) == 4);
static_assert(offsetof(RSGDGasCFG, mBumpInterval) == 8 && offsetof(RSGDGasCFG, mDummy1) == 10);
static_assert(offsetof(RSGDGasCFG, mSpanGas) == 20 && offsetof(RSGDGasCFG, mSensorBase) == 22);
static_assert(offsetof(RSGDGasCFG, mSensorMax) == 24 && offsetof(RSGDGasCFG, mDeadZone) == 26);
static_assert(offsetof(RSGDGasCFG, mSensorType) == 28 && offsetof(RSGDGasCFG, mTempCompSpan) == 29);
static_assert(offsetof(RSGDGasCFG, mTempCompZero) == 41 &&
              offsetof(RSGDGasCFG, mActivationX10) == 53);
static_assert(offsetof(RSGDGasCFG, mbyDummy2) == 54 && offsetof(RSGDGasCFG, mZero) == 60);
static_assert(offsetof(RSGDGasCFG, mSpan) == 62 && offsetof(RSGDGasCFG, mMinSpan) == 64);
static_assert(offsetof(RSGDGasCFG, mMaxSpan) == 66 && offsetof(RSGDGasCFG, mLastCal) == 68);
static_assert(offsetof(RSGDGasCFG, mDummyUL1) == 72 && offsetof(RSGDGasCFG, mLastBump) == 76);
static_assert(offsetof(RSGDGasCFG, mLastTestPassTime) == 80 &&
              offsetof(RSGDGasCFG, mLastTestFailTime) == 84);
static_assert(offsetof(RSGDGasCFG, mLastTestPassAdc) == 88 &&
              offsetof(RSGDGasCFG, mLastTestFailAdc) == 90);
static_assert(offsetof(RSGDGasCFG, mTau) == 92 && offsetof(RSGDGasCFG, mDummy3) == 93);
static_assert(offsetof(RSGDGasCFG, mCrc) == 127);
static_assert(sizeof(RSGDCFG) == 256 && offsetof(RSGDCFG, mGas) == 128);
static_assert(sizeof(RSensorLog) == 6);
static_assert(sizeof(RSGDSensorInform) == 70 && offsetof(RSGDSensorInform, mSelfTestTimer) == 5);
static_assert(offsetof(RSGDSensorInform, mReadingHistory) == 10);
static_assert(sizeof(RSGDDataLog) == 20 && offsetof(RSGDDataLog, mTemperature) == 12);
static_assert(sizeof(RSGDEventLog) == 12 && offsetof(RSGDEventLog, mAlarmStatus) == 10);

uint16_t Swap16(uint16_t value);
uint32_t Swap32(uint32_t value);

// Configuration page reply (in FReadBuf: code, page byte, 128 block bytes, checksum)
// to host record; the block is mBuf.mBuf[2..129].
void DecodeUnitCFG(const RCommBuf& mBuf, RSGDUnitCFG& mData);
void DecodeGasCFG(const RCommBuf& mBuf, RSGDGasCFG& mData);
// Host record to device bytes in mBuf.mBuf[0..127]; the rest of mBuf is untouched.
void EncodeUnitCFG(const RSGDUnitCFG& mData, RCommBuf& mBuf);
void EncodeGasCFG(const RSGDGasCFG& mData, RCommBuf& mBuf);

// The configuration the host shows before anything was read from a detector.
void DefaultSGDCFG(RSGDCFG& mCFG);

// Checksum of the first n bytes of data, as every frame carries it in its last byte.
uint8_t FrameChecksum(const uint8_t* data, int n);

// Samples decoded by the data-flash read; process-wide.
extern std::vector<RSGDDataLog> DataLogList;
