#pragma once
// The serial port: opens a device by name exclusively with the line settings, reads that
// return at once with what has arrived, writes with a time limit, purging, and the
// component's error texts. Works on a real /dev/ttyUSBn and on a pseudo-terminal.

#include <QString>
#include <cstdint>
#include <stdexcept>

// Error of the serial port. Its message is the error text followed by " (Error: %d) ".
class ECommError : public std::runtime_error {
public:
    ECommError(const QString& text, int code);
    int ErrorCode;
    QString Message() const { return QString::fromUtf8(what()); }
};

enum TBaudrate {
    br110, br200, br300, br600, br1200, br2400, br4800, br9600, br10400, br14400, br19200,
    br28800, br38400, br56000, br57600, br115200, br128000, br281250, br256000, br562500
};
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sb10, sb15, sb20 };
enum TDatabits { da4, da5, da6, da7, da8 };
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };
enum TCommOption : unsigned {
    coParityCheck = 1, coDsrSensitivity = 2, coIgnoreXOff = 4, coErrorChar = 8, coNullStrip = 16
};
using TCommOptions = unsigned;

class TCustomComm {
public:
    TCustomComm();
    virtual ~TCustomComm();
    TCustomComm(const TCustomComm&) = delete;
    TCustomComm& operator=(const TCustomComm&) = delete;

    void Open();  // raises ECommError
    void Close(); // nothing when closed
    bool Enabled() const;

    // Writes count bytes; the number written, or -1 when the write did not complete within
    // WriteTimeout. Raises "Write error" when closed or on a failure (a hang-up among them).
    int Write(const void* buf, int count);
    // The bytes already received, at most count (possibly 0), at once. Raises "Read error"
    // when closed or on a failure; a hang-up (device gone) raises at once.
    int Read(void* buf, int count);
    // Blocks (without spinning) until input is available, the line fails, or timeoutMs
    // passes on the monotonic clock. True when a Read would return data or raise.
    bool WaitReadable(double timeoutMs);

    void PurgeIn();
    void PurgeOut();

    int InQueCount() const;
    int OutQueCount() const;
    void SetDTRState(bool state);
    void SetRTSState(bool state);
    void SetBREAKState(bool state);
    void SetXONState(bool state);
    bool CTS() const;
    bool DSR() const;
    bool RING() const;
    bool RLSD() const;
    int Handle() const { return FHandle; }

    QString DeviceName() const { return FDeviceName; }
    void SetDeviceName(const QString& name);
    TBaudrate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudrate rate);
    int BaudData() const { return FBaudData; }
    void SetBaudData(int rate);
    TParity Parity() const { return FParity; }
    void SetParity(TParity p);
    TStopbits Stopbits() const { return FStopbits; }
    void SetStopbits(TStopbits s);
    TDatabits Databits() const { return FDatabits; }
    void SetDatabits(TDatabits d);
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl f);
    TCommOptions Options() const { return FOptions; }
    void SetOptions(TCommOptions o);
    int ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int ms) { FReadTimeout = ms; }
    int WriteTimeout() const { return FWriteTimeout; }
    void SetWriteTimeout(int ms) { FWriteTimeout = ms; }
    int ReadBufSize() const { return FReadBufSize; }
    void SetReadBufSize(int size);
    int WriteBufSize() const { return FWriteBufSize; }
    void SetWriteBufSize(int size);

protected:
    int FHandle = -1;
    QString FDeviceName = QStringLiteral("Com2");
    int FReadTimeout = 1000;
    int FWriteTimeout = 1000;
    int FReadBufSize = 4096;
    int FWriteBufSize = 2048;
    TBaudrate FBaudRate = br9600;
    int FBaudData = 9600;
    TParity FParity = paNone;
    TStopbits FStopbits = sb10;
    TDatabits FDatabits = da8;
    TCommOptions FOptions = 0;
    TFlowControl FFlowControl = fcDefault;

private:
    void ApplySettings(); // raises "Error updating DataControlBlock"
};

class TComm : public TCustomComm {};
