#pragma once
// The serial port: opens a device by name exclusively with the line settings, reads that
// return at once with what has arrived, writes with a time limit, purging, and the
// component's error texts. Works on a real /dev/ttyUSBn and on a pseudo-terminal.
//
// On this platform the port is a termios device on a non-blocking descriptor:
// - Open takes the device exclusively (TIOCEXCL, which root bypasses, plus an advisory
//   flock, which nobody bypasses), so a second program or a second TComm in this process
//   gets "Error accessing specified device" with EBUSY or EWOULDBLOCK. Close releases both.
// - Raw mode, VMIN=0, VTIME=0, CLOCAL|CREAD. Raw mode also switches off software flow
//   control (IXON/IXOFF/IXANY are text processing of the line discipline, and an XOFF byte
//   inside a binary reply would otherwise be swallowed); fcDefault keeps the driver's
//   hardware flow control (CRTSCTS) as it is, fcNone clears it and software flow control,
//   fcCTS sets CRTSCTS, fcSoftware sets IXON|IXOFF with XON 0x11 / XOFF 0x13.
// - Supported line settings: the termios baud rates (110 ... 4000000; rates such as 10400
//   or 56000 have no termios speed), 5 to 8 data bits, every parity (mark and space through
//   CMSPAR), one or two stop bits (sb15 sets two; the UART sends one and a half with 5 data
//   bits). An unsupported baud rate, da4 or fcDTR raises "Error updating DataControlBlock"
//   with EINVAL; a setter that fails while the port is open keeps its previous value.
// - coParityCheck switches input parity checking (INPCK); the other options have no
//   termios counterpart and are only stored. The driver manages its own queue sizes, so
//   ReadBufSize and WriteBufSize are only stored, and "Error initializing Read/Write
//   Buffers" never occurs. "Error updating CommTimeouts" is raised when the device does not
//   take terminal settings (not a tty).
// - Before taking a terminal device, Open looks for other processes that have it open
//   (their descriptors under /proc, where this user may read them) and refuses with "Port
//   already assigned (open): <program> (process <pid>)" and EBUSY, leaving the device as it
//   was: a terminal program or a modem manager that opened the port without a lock would
//   otherwise read half of the replies.
//   A process that also holds the master of the same pseudo-terminal is the line's other
//   end (a virtual detector) and does not count.
// - A failure anywhere in Open closes the port again, so Enabled() is false after any
//   exception of Open except "Port already assigned (open)".
// - Reads never wait (ReadTimeout is kept as a setting only). A hang-up (POLLHUP, POLLERR,
//   EIO) makes Read and Write raise at once with EIO instead of looking like silence.
// - There is no event thread. Read, Write and Close hold one lock; everything else is
//   meant for the one thread that owns the port.

#include <QString>
#include <cstdint>
#include <mutex>
#include <stdexcept>

// Error of the serial port. Its message is the error text followed by " (Error: %d) ".
class ECommError : public std::runtime_error {
  public:
    ECommError(const QString& text, int code);
    int ErrorCode;
    QString Message() const { return QString::fromUtf8(what()); }
};

enum TBaudrate {
    br110,
    br200,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br10400,
    br14400,
    br19200,
    br28800,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br281250,
    br256000,
    br562500
};
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sb10, sb15, sb20 };
enum TDatabits { da4, da5, da6, da7, da8 };
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };
enum TCommOption : unsigned {
    coParityCheck = 1,
    coDsrSensitivity = 2,
    coIgnoreXOff = 4,
    coErrorChar = 8,
    coNullStrip = 16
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
    void ApplyRawMode();  // raises "Error updating CommTimeouts"
    void ReleaseHandle();
    void RequireOpen() const; // raises "Port not open, unable to complete operation"
    void ModemLines(int bits, bool state);
    bool ModemLine(int bit) const;
    template <class T> void ChangeLine(T& field, T value);

    std::mutex FLock; // held by Read, Write and Close
};

class TComm : public TCustomComm {};
