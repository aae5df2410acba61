#pragma once
// The device link: frames, the transaction engine, connection handling, one operation per
// device command and the two memory dumps. Every operation returns a status byte (0 for
// success); serial port errors during an exchange become status 161, only opening a port
// raises (ECommError).

#include "CommInt.h"
#include "GlobalUtils.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <pthread.h>
#include <stdexcept>

// Status codes of the link.
enum : uint8_t {
    stOK = 0,
    stWrongProduct = 146, // 0x92
    stNoHandshake = 160,  // 0xA0
    stPortError = 161,    // 0xA1
    stNoAnswer = 162,     // 0xA2
    stRefused = 176,      // 0xB0
    stError = 177,        // 0xB1
    stChecksum = 178,     // 0xB2
    stStopped = 134,      // 0x86 the user stopped a data-flash read (as a firmware transfer)
    stNoBridge = 255,     // 0xFF
};

// Command codes.
enum : uint8_t {
    cmdUpgradeStart = 0x10,
    cmdUpgradeExecute = 0x11,
    cmdSensor = 0x20,
    cmdSensorInform = 0x2F,
    cmdAVOn = 0x30,
    cmdSelectGas = 0x50,
    cmdSelectUnit = 0x5F,
    cmdLogReset = 0x60,
    cmdEventLog = 0x61,
    cmdEventLog2 = 0x62,
    cmdSelectDfBlock = 0x63,
    cmdDfSize = 0x68,
    cmdDfLog = 0x69,
    cmdSetTime = 0x71,
    cmdSetLogo = 0x72,
    cmdReadPage = 0x80,
    cmdPageReply = 0x81,
    cmdAnnounce = 0x90,
    cmdWriteData = 0x91,
    cmdIdentity = 0xA0,
    cmdUnitSave = 0xA1,
    cmdSelectEeprom = 0xB0,
    cmdHandshake = 0xE2,
    cmdKill = 0xE3,
    cmdSimulation = 0xF1,
};

// A file the link was asked to write could not be created or written.
class EFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The serial port number of the last successful connection; 0 for none. Atomic: a bench
// worker's thread passes it to its bound link (which ignores it) while the main window may
// reset it.
extern std::atomic<uint8_t> LastComPort;

class TComSGD {
  public:
    using TOnReadEvent = std::function<void(const QDateTime& rNow, const QString& sLog)>;
    using TOnProgressEvent = std::function<void(int nProgress)>;
    // Asked when a data-flash read breaks: true to reconnect and read the block again.
    using TAskYesNo = std::function<bool(const QString& sText, const QString& sCaption)>;

    TComSGD();
    ~TComSGD();
    TComSGD(const TComSGD&) = delete;
    TComSGD& operator=(const TComSGD&) = delete;

    TComm RSCom;
    RCommBuf FReadBuf{};
    RCommBuf FSendBuf{};
    QDateTime FSendTime;
    QString FSendLog;
    QDateTime FRevTime;
    QString FRevLog;
    // The same two moments on the monotonic clock: when the last frame went out and when its
    // reply ended. A traffic monitor stamps its lines and times the round trip with these,
    // so a change of the wall clock never bends them.
    std::chrono::steady_clock::time_point FSendTick{};
    std::chrono::steady_clock::time_point FRevTick{};
    TOnReadEvent OnRead;
    TOnProgressEvent OnProgress;
    TOnProgressEvent OnMaxProgress;
    TAskYesNo OnAskYesNo;
    // Asked after each page pair of a data-flash read: true ends the read there with
    // stStopped, DataLogList keeping the records read so far.
    std::function<bool()> OnStopRequested;
    // Called between handshake attempts (at most every 50 ms), every 50 ms while a reply is
    // awaited longer than that (the firmware execute command may take 3 s), and in the
    // pause after a failed event-log command, so that a window can keep itself painted
    // during these long waits. Unset: the waits only sleep (the pause lets the application
    // work).
    std::function<void()> OnIdle;
    // Called at the start of the pauses the protocol prescribes after a transaction (1 ms)
    // and after connecting (5 ms), so that a window can paint what an action changed while
    // the link has to wait anyway. A pause lasts its full length from its start, the time
    // OnPause took included; OnPause must not use the link.
    std::function<void()> OnPause;

    // Connection.
    void ComOpen(int nPort); // raises ECommError
    void ComClose();
    // A link bound to one cradle opens that cradle's port and no other: OpenUSB then ignores
    // its port number, searches no bridge list and leaves LastComPort and USBPortList alone,
    // so links on several threads (bench mode's cradles) never meet on one port nor change
    // what the main window's actions open. The port is the bridge with the physical key
    // (its USB interface, e.g. "1-1.2:1.0"), looked up in sysfs at every open so a replug
    // into the same socket finds it again, or, without a key, the device path as given. A
    // cradle whose bridge or device is not there is 255, like no bridge at all.
    void BindCradle(const QString& devicePath, const QString& physicalKey = QString());
    bool Bound() const { return !FBoundDevice.isEmpty() || !FBoundKey.isEmpty(); }
    // The device path a bound link opens now; empty when its cradle is not plugged in.
    QString BoundDevicePath() const;
    uint8_t OpenUSB(uint8_t nPort, float rTimeOut); // raises ECommError
    void CloseUSB(uint8_t nStatus);
    uint8_t Connect(float rTimeOut);
    uint8_t ConnectCheck();
    uint8_t Kill();

    // Device commands.
    uint8_t RequireIdenty(RSGDIdenty& mData);
    uint8_t ResetUnit(uint8_t nMode);
    uint8_t ReadUnitCFGData(RSGDUnitCFG& mData);
    uint8_t ReadGasCFGData(RSGDGasCFG& mData);
    uint8_t WriteUnitCFGData(RCommBuf mBuf, uint8_t nSize);
    uint8_t WriteGasCFGData(RCommBuf mBuf, uint8_t nSize);
    uint8_t WriteTimeData(uint32_t nTime);
    uint8_t WriteLogoData(const QByteArray& sData);
    uint8_t WriteSimulData(int nIdex, uint16_t nData);
    uint8_t UnitSave();
    uint8_t LogReset(uint8_t nMode);
    uint8_t LoadEvent(uint8_t nCom, RCommBuf& mBuf, int nSize);
    uint8_t DfLog(uint8_t nType);
    uint8_t RequireSensor(RSensorLog& mData, uint8_t nMode);
    uint8_t RequireSensorInform(RSGDSensorInform& mData);
    uint8_t GasCalibration(uint8_t nCom);
    uint8_t AVOn(uint8_t nDevice);
    uint8_t UpgradeStart();
    uint8_t UpgradeData(uint8_t nIndex, RCommBuf mBuf);
    uint8_t UpgradeExecute();
    uint8_t OptionExecute(uint8_t nSelector, uint8_t (&mData)[8]);

    // Memory dumps.
    uint8_t ReadEEPROMData(const QString& sName); // raises EFileError
    uint8_t ReadDFData();

    // The frame engine (public for tests and service tools).
    uint8_t SendCmd(uint8_t nLogMode, uint8_t nCmd, uint8_t nParam, int nExpect, float rTimeOut);
    uint8_t SendFrame(uint8_t nLogMode, uint8_t nCmd, uint8_t nParam, const uint8_t* Data, int nLen,
                      int nExpect, float rTimeOut);
    uint8_t Transfer(uint8_t nLogMode, int nExpect, float rTimeOut);
    // Pauses rMs milliseconds on the monotonic clock without using the processor.
    static void WaitMs(double rMs);
    // A prescribed pause of `rMs`: OnPause, then sleeps out what is left of it.
    void Pause(double rMs);

  private:
    QString FBoundDevice, FBoundKey; // the cradle of a bound link (BindCradle)
    void ComOpenPath(const QString& path);
    void SharpenTimers(); // the thread's timer slack to its minimum while the link is open
    void RestoreTimers();
    int FSavedSlack = -1; // the slack before SharpenTimers, -1 when not changed
    pthread_t FSlackThread{};
    uint8_t ReadPageRetry(uint8_t nPage, int nExpect);
    uint8_t WriteBlock(uint8_t nSelect, const RCommBuf& mBuf, uint8_t nSize);
    uint8_t CommandThenRaw(uint8_t nCmd, const uint8_t* Data, int nLen);
    void Report(const QDateTime& when, const QString& line);
};

// "A0 00 62 " form of bytes: two upper-case hexadecimal digits and a blank each.
QString HexLine(const uint8_t* data, int n);
