#pragma once
// The fleet history: every detector the tool has seen and what was done to it, kept in a
// database through Qt SQL (an SQLite file by default, a shared PostgreSQL server when the
// settings name one). No widgets here: the window, sgdtool and the tests use the same code.
//
// Recording never fails a device action: a record that cannot reach the database goes to a
// local spool (an SQLite file beside the default database) and is sent, in time order and
// without duplicates, when the database is back. The spool keeps records under the
// database's identity (engine, user, host, port, database; the canonical file for SQLite),
// so any run that reaches the same database sends them, however its URL is written. A
// spool row is deleted only after the database committed the record to its disk. When not
// even the spool can be written, records are held in memory (Unsaved) and are lost when the
// program ends unless the database takes them first.

#include "GlobalUtils.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What one record says happened.
enum class FleetAction {
    Identity,    // an identity seen
    ReadDevice,  // both blocks read (raw bytes kept)
    WriteDevice, // a write (blocks before and after)
    EventLog,    // an event log download (entries kept without duplicates)
    Calibration, // a calibration sequence
    SpanGas,     // a span gas change
    Firmware,    // a firmware upgrade (from, to, result)
    LogReset,    // a log reset
    PowerDown,   // a power-down
    GasReading,  // a gas reading run (start, end, log file)
    BumpTest,    // a bump test (result, peak, seconds to alarm, gas)
    AlarmTest,   // an alarm test by simulation (how it ended, alarm, confirmation, off)
};

// One record of one action, as the caller knows it. Fields that do not apply stay empty.
struct FleetRecord {
    FleetAction action = FleetAction::Identity;
    QDateTime time;        // when the action ended (UTC)
    uint8_t status = 0;    // the action's status byte; 0 success
    RSGDIdenty identity{}; // the identity the action read (serial number is the key)
    QByteArray unitBlock;  // raw 128-byte unit block as read (Read/Write Device)
    QByteArray gasBlock;   // raw gas block as read
    QByteArray unitBefore; // Write Device: the blocks before the write
    QByteArray gasBefore;
    QByteArray eventMemory; // Event log: the raw event memory as read
    QString detail;         // free text: firmware "2.3 -> 2.4", gas log file, span value...
    QDateTime started;      // Gas reading: start of the run
    QString id;             // unique id of the record; empty: Record gives it one
};

// One event log entry kept for a detector (12 raw bytes, the first download's date).
struct FleetLogEntry {
    QByteArray raw;     // the entry's 12 bytes as the detector holds them
    uint32_t start = 0; // life-counter stamp of the start
    uint32_t duration = 0;
    int reading = 0;
    uint8_t alarmStatus = 0;
    QDateTime startTime; // the stamp as a date, at the download that first brought it
};

// One row of the fleet table.
struct FleetDetector {
    QString serial;
    int sensor = 0;
    QString firmware; // "2.3"
    uint32_t lifeRemaining = 0;
    QDateTime lastSeen;
    std::optional<QDate> calibrationDue; // empty: never calibrated ("never")
    std::optional<QDate> bumpDue;        // empty: never bump tested ("never")
    int alarmCount = 0;
};

// One entry of a detector's history, newest first.
struct FleetEvent {
    QDateTime time;
    FleetAction action = FleetAction::Identity;
    uint8_t status = 0;
    QString host;   // the computer's name
    QString detail; // what the history shows for it
};

class FleetStore {
  public:
    // The schema version this code writes.
    static constexpr int kSchemaVersion = 2;

    // url empty: the SQLite file in the default folder; "postgresql://user@host[:port]/db"
    // (host may be a socket folder written %2Fpath, or ?host=/path), or "sqlite:PATH".
    // A PostgreSQL URL takes only the parameters host, port, sslmode, sslrootcert, sslcert,
    // sslkey, connect_timeout and application_name, each with a value without blanks,
    // quotes, backslashes or control characters (the user, host and database likewise).
    // The tables live in the schema the server's search path puts first.
    // Opening migrates the schema. Returns nothing (error set) for a URL that cannot be
    // understood, a password anywhere in the URL (the error never repeats it), or a database
    // whose schema is newer than this code or cannot be migrated. A database that cannot be reached
    // still gives a store: it spools what it records (Connected() false, error set) and tries again
    // each time. spoolFile empty: fleet-spool.sqlite in the default folder.
    static std::unique_ptr<FleetStore> Open(const QString& url, QString& error,
                                            const QString& spoolFile = QString());
    ~FleetStore();
    FleetStore(const FleetStore&) = delete;
    FleetStore& operator=(const FleetStore&) = delete;

    // The default folder (~/.local/share/TARVISK) and files in it.
    static QString DefaultFolder();
    static QString DefaultDatabaseFile();
    static QString DefaultSpoolFile();
    // The fleet of the virtual detector (--demo): fleet-demo.sqlite with a spool of its own
    // in the default folder, so trying the tool never puts a made-up detector into the
    // workshop's fleet.
    static std::unique_ptr<FleetStore> OpenDemo(QString& error);
    // The fleet URL of the settings file ([FLEET] URL), empty when none.
    static QString SettingsUrl();

    // The URL the store was opened with, and whether it is PostgreSQL.
    QString Url() const;
    bool IsPostgres() const;
    // Whether the last attempt reached the database; the last failure's text.
    bool Connected() const;
    QString LastError() const;
    // The schema version of the open database (0 when not reached).
    int SchemaVersion() const;

    // Records one action in one transaction; spools it when the database cannot be reached.
    // Returns false only when the record is waiting in the spool, or held in memory when not
    // even the spool could take it (Unsaved).
    bool Record(const FleetRecord& record);
    // Records of this database waiting in the spool file, counted now (other programs add
    // and send rows too).
    int Waiting() const;
    // Records held only in memory because the spool could not be written: lost when the
    // program ends unless the database takes them first. serial: only that detector's.
    int Unsaved(const QString& serial = QString()) const;
    // The spool file, and why it could not be written last (empty when it could).
    QString SpoolFile() const;
    QString SpoolError() const;
    // The database's identity, the spool's key: "sqlite:/canonical/file" or
    // "postgresql://user@host:port/database". Holds no password.
    QString Identity() const;
    // Sends what waits (the spool as it is now, and what memory holds), oldest record first;
    // returns how many records were sent.
    int FlushSpool();

    // Records many actions in one transaction (tests and benchmarks); false on failure
    // (nothing is spooled then).
    bool Import(const QList<FleetRecord>& records);

    // Every detector, by serial number (empty when the database cannot be reached).
    QList<FleetDetector> Detectors() const;
    // Detectors whose calibration or bump test is due by `date` (or was never done).
    QList<FleetDetector> DueBy(const QDate& date) const;
    std::optional<FleetDetector> Detector(const QString& serial) const;
    QList<FleetEvent> History(const QString& serial) const;
    // The records of a detector with their blocks, newest first.
    QList<FleetRecord> Records(const QString& serial) const;
    // The event log entries kept for a detector, oldest first.
    QList<FleetLogEntry> LogEntries(const QString& serial) const;

  private:
    struct Impl;
    explicit FleetStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Short English name of an action ("read-device", ...), as sgdtool prints it.
QString FleetActionName(FleetAction action);
// The serial number of an identity as text.
QString FleetSerial(const RSGDIdenty& identity);

// The recorder every workflow records through: none by default (recording off). The
// window and sgdtool set one; RecordFleet does nothing without one. The notice is told
// after each record how many wait in the spool (the window's status line).
void SetFleetRecorder(FleetStore* store);
FleetStore* FleetRecorder();
// Gives the calling thread a recorder of its own (null: this thread records nothing), which
// FleetRecorder and RecordFleet use on that thread instead of the process's; the notice is
// not told from such a thread. A bench worker sets its own fleet connection this way.
void SetThreadFleetRecorder(FleetStore* store);
void RecordFleet(const FleetRecord& record);
void SetFleetNotice(std::function<void(int waiting)> notice);
// The identity the last action read, for the actions that do not read one themselves (the
// span gas change works on the detector the window read before).
void NoteFleetIdentity(const RSGDIdenty& identity);
RSGDIdenty LastFleetIdentity();
// A record of `action` with `status` for the last identity read, now.
FleetRecord FleetRecordOf(FleetAction action, uint8_t status, const QString& detail = QString());
// The raw 128 bytes of the configuration blocks, as the detector holds them.
QByteArray FleetUnitBytes(const RSGDUnitCFG& unit);
QByteArray FleetGasBytes(const RSGDGasCFG& gas);

// Due dates from the blocks as read: last stamp + interval, the life-counter stamps converted
// to dates as the configuration display does; empty when the stamp is unset.
std::optional<QDate> CalibrationDue(const RSGDCFG& cfg, uint32_t curLife, const QDateTime& now);
std::optional<QDate> BumpDue(const RSGDCFG& cfg, uint32_t curLife, const QDateTime& now);
