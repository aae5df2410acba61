#pragma once
// The fleet history: every detector the tool has seen and what was done to it, kept in a
// database through Qt SQL (an SQLite file by default, a shared PostgreSQL server when the
// settings name one). No widgets here: the window, sgdtool and the tests use the same code.
//
// Recording never fails a device action: a record that cannot reach the database goes to a
// local spool (an SQLite file beside the default database) and is sent, in order and without
// duplicates, when the database is back.

#include "GlobalUtils.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

// What one record says happened.
enum class FleetAction {
    Identity,      // an identity seen
    ReadDevice,    // both blocks read (raw bytes kept)
    WriteDevice,   // a write (blocks before and after)
    EventLog,      // an event log download (entries kept without duplicates)
    Calibration,   // a calibration sequence
    SpanGas,       // a span gas change
    Firmware,      // a firmware upgrade (from, to, result)
    LogReset,      // a log reset
    PowerDown,     // a power-down
    GasReading,    // a gas reading run (start, end, log file)
};

// One record of one action, as the caller knows it. Fields that do not apply stay empty.
struct FleetRecord {
    FleetAction action = FleetAction::Identity;
    QDateTime time;            // when the action ended (UTC)
    uint8_t status = 0;        // the action's status byte; 0 success
    RSGDIdenty identity{};     // the identity the action read (serial number is the key)
    QByteArray unitBlock;      // raw 128-byte unit block as read (Read/Write Device)
    QByteArray gasBlock;       // raw gas block as read
    QByteArray unitBefore;     // Write Device: the blocks before the write
    QByteArray gasBefore;
    QByteArray eventMemory;    // Event log: the raw event memory as read
    QString detail;            // free text: firmware "2.3 -> 2.4", gas log file, span value...
    QDateTime started;         // Gas reading: start of the run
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
    // url empty: the SQLite file in the default folder; "postgresql://user@host/db" or a
    // "sqlite:PATH" URL otherwise. Opening migrates the schema.
    static std::unique_ptr<FleetStore> Open(const QString& url, QString& error);
    ~FleetStore();

    // Records one action in one transaction; spools it when the database cannot be reached.
    // Returns false only when the record is waiting in the spool.
    bool Record(const FleetRecord& record);
    // Records waiting in the spool.
    int Waiting() const;
    // Sends what the spool holds; returns how many records were sent.
    int FlushSpool();

    QList<FleetDetector> Detectors() const;
    QList<FleetEvent> History(const QString& serial) const;
};

// Due dates from the blocks as read: last stamp + interval, the life-counter stamps converted
// to dates as the configuration display does; empty when the stamp is unset.
std::optional<QDate> CalibrationDue(const RSGDCFG& cfg, uint32_t curLife, const QDateTime& now);
std::optional<QDate> BumpDue(const RSGDCFG& cfg, uint32_t curLife, const QDateTime& now);
