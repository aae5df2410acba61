#pragma once
// The detector's data log without widgets, shared by the data-log window, sgdtool df-read
// and the tests: the read of the whole data flash through the link (progress, time left,
// Cancel between page pairs, what was read kept when the read stops part-way), the texts of
// a record, the CSV file (written whole; read back with a clear message for a file that is
// not one), and the reduction of a stretch of the log to one minimum and maximum per pixel
// column, so that a whole flash draws in a moment.

#include "DeviceWorkflows.h"
#include "GlobalUtils.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// ------------------------------------------------------------------ the read

// Bytes of one data-flash block (256 pages of 132 bytes) and of the whole flash.
constexpr int kDataLogBlockBytes = 256 * 132;
constexpr int kDataLogFlashBytes = 32 * kDataLogBlockBytes;
// The reading that stands for over range.
constexpr float kDataLogOverRange = 100000.0f;

struct DataLogProgress {
    int bytesDone = 0;
    int bytesTotal = 0;
    int blocksDone = 0; // whole blocks read
    int blocksTotal = 0;
    double secondsLeft = -1; // -1 while it cannot be told yet
};

// The time left of a read that has done `done` of `total` in `elapsed` seconds: the rest at
// the pace so far; -1 before a fair estimate can be made (under a second or under 1 % done).
double DataLogSecondsLeft(double elapsed, int done, int total);
// "1:05" or "1:02:05" (hours only when there are any).
QString DataLogTimeText(double seconds);

// What the read asks of its front end.
class IDataLogHost {
  public:
    virtual ~IDataLogHost() = default;
    // After every page pair; a window repaints and takes clicks (Cancel) here.
    virtual void Progress(const DataLogProgress& progress) = 0;
    // Whether the user asked to stop; looked at after every page pair.
    virtual bool CancelRequested() = 0;
    // The link broke part-way: true to reconnect and read the current block again.
    virtual bool RetryBlock() = 0;
};

struct DataLogRead {
    enum Outcome { Complete, Cancelled, Failed };
    Outcome outcome = Failed;
    uint8_t status = 0; // the read's status; stStopped after a cancel
    RSGDIdenty identity{};
    // The PC's time when the identity (with its life counter) was read; invalid when the
    // read ended before it.
    QDateTime identityAt;
    std::vector<RSGDDataLog> records; // everything decoded, also when the read stopped
    // The records are not the whole log.
    bool Partial() const { return outcome != Complete; }
};

// Opens the link, checks the identity (our product), reads the data flash and closes the
// link. A port that cannot be opened raises ECommError with the port closed. `clock` gives
// the monotonic time for the time left (tests pass their own).
// `wallClock` gives the PC's time taken with the identity (tests pass their own).
DataLogRead ReadDataLog(DeviceSession& session, IDataLogHost& host,
                        std::function<std::chrono::steady_clock::time_point()> clock = {},
                        std::function<QDateTime()> wallClock = {});

// ------------------------------------------------------------------ dates

// How the data log's time stamps become local dates and times. A stamp is a value of the
// detector's life counter (its low 28 bits), which counts down, so a larger stamp is older.
// A stamp is dated as the event report dates an event (StampDateTime): the PC's time when
// the identity was read, minus the seconds between the stamp and the identity's life
// counter, that difference taken in the 28 bits a stamp keeps. A log without an identity
// has no clock and keeps its counters.
struct DataLogClock {
    bool dated = false;
    uint32_t life = 0; // the identity's life counter ...
    QDateTime now;     // ... and the PC's time it was read at
    // Seconds between the stamp and the counter (28-bit difference).
    uint32_t Elapsed(uint32_t stamp) const;
    // The stamp's moment in seconds since the epoch; the stamp itself without a clock. The
    // chart's time axis.
    double AxisOf(uint32_t stamp) const;
    // The stamp's local date and time; invalid without a clock.
    QDateTime DateOf(uint32_t stamp) const;
};
// The clock of a read: dated when the read got the identity.
DataLogClock DataLogClockOf(const DataLogRead& read);
// The table's text of a moment: the date as the event report writes it (DateFormatIndex),
// a blank, the time with the locale's time separator.
QString DataLogDateText(const QDateTime& t);

// The line that tells how a read ended: the record count, and for a read that stopped
// part-way why, and that the records read before are kept.
QString DataLogReadSummary(const DataLogRead& read);

// ------------------------------------------------------------------ records as text

bool DataLogOverRange(const RSGDDataLog& r);
// The reading with the decimals its status gives, the user's decimal separator and no
// group separator; the over-range text for over range.
QString DataLogReadingText(const RSGDDataLog& r);
// The names of the alarm bits set ("HIGH, STEL"), empty for none.
QString DataLogAlarmText(uint8_t alarm);
// The names of the status flags set (bits 2 to 7), empty for none.
QString DataLogStatusText(uint8_t status);

// ------------------------------------------------------------------ CSV

// The file: "SEP=" and the separator, the header line, one line per record (time stamp,
// reading, converter count, status, alarm, temperature, battery); the separator and the
// decimal separator of the user's locale, never a group separator; CR LF; the system's
// 8-bit code page. With a dated clock a column "Date and time" follows the time stamp: the
// local date and time as yyyy-MM-dd hh:mm:ss, the same in every locale.
QByteArray DataLogCsvBytes(const std::vector<RSGDDataLog>& records, const DataLogClock& clock = {});
// Writes the file whole or not at all; false with the system's error text.
bool WriteDataLogCsv(const QString& fileName, const std::vector<RSGDDataLog>& records,
                     QString* error, const DataLogClock& clock = {});

struct DataLogCsvError {
    int line = 0;   // 1-based line of the file
    QString column; // the column's name, empty when the whole line is at fault
    QString text;   // what stands there (cut to a readable length)
};

// Reads a file written by WriteDataLogCsv (with either separator and decimal separator,
// whatever the locale now). False for a file that is not one, with the first fault found.
// A record read back is the record written: the values are put on the detector's own steps.
// Both forms are read, with and without the date column; a file with dates gives `clock`
// (when asked for) the clock that dates its stamps as they stand in it, one without dates an
// undated clock.
bool ReadDataLogCsv(const QByteArray& bytes, std::vector<RSGDDataLog>& records,
                    DataLogCsvError& error, DataLogClock* clock = nullptr);
// Reads the file; false with a message naming the line (or the system's error text).
bool LoadDataLogCsv(const QString& fileName, std::vector<RSGDDataLog>& records, QString* message,
                    DataLogClock* clock = nullptr);
// The message for a fault: "<not a data log>\r<Line> 12: Reading "abc"".
QString DataLogCsvErrorText(const DataLogCsvError& error);
// "<serial>_DATALOG_YYMMDDHHNNSS.CSV", the serial number through FileNameText; after a read
// that stopped part-way "<serial>_DATALOG_PARTIAL_YYMMDDHHNNSS.CSV", so the file says by its
// name that it does not hold the whole flash.
QString DataLogFileName(const RSGDIdenty& identity, const QDateTime& now, bool partial = false);

// ------------------------------------------------------------------ chart reduction

// One pixel column of the chart: the lowest and highest in-range reading of the records
// whose time stamp falls in it, whether any was over range, and the alarm and status bits
// of them all together.
struct DataLogColumn {
    int count = 0; // records in the column
    float min = 0, max = 0;
    bool inRange = false; // min and max hold a reading
    bool overRange = false;
    uint8_t alarm = 0;
    uint8_t status = 0;
};

// The records whose time t (clock.AxisOf of the stamp: the stamp itself without a clock)
// lies in [from, to) reduced to `columns` columns of equal width; column i takes
// from + i * w <= t < from + (i + 1) * w, w = (to - from) / columns. The records may come in
// any order.
std::vector<DataLogColumn> ReduceDataLog(const std::vector<RSGDDataLog>& records, double from,
                                         double to, int columns, const DataLogClock& clock = {});

// Lowest and highest time stamp; false for no records.
bool DataLogTimeRange(const std::vector<RSGDDataLog>& records, uint32_t& first, uint32_t& last);
// Earliest and latest time on the clock's axis (AxisOf); false for no records.
bool DataLogAxisRange(const std::vector<RSGDDataLog>& records, const DataLogClock& clock,
                      double& first, double& last);
