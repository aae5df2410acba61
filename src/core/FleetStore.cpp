// The fleet history store: schema, records of every action, due dates, queries and the
// spool for a database that is away (FleetStore.h).

#include "FleetStore.h"

#include "DeviceWorkflows.h"
#include "Settings.h"
#include "StUtils.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every statement below runs unchanged on SQLite and PostgreSQL: BYTEA is a plain type
// name to SQLite (a blob is stored as it is), times are milliseconds since the epoch (UTC)
// in BIGINT columns, dates are ISO texts (they sort as dates), and ON CONFLICT is the
// upsert both engines know.

// Version 1: the records and the event log entries.
const char* const kSchema1[] = {
    "CREATE TABLE fleet_schema (version INTEGER NOT NULL)",
    "CREATE TABLE records (id TEXT PRIMARY KEY, serial TEXT NOT NULL, kind INTEGER NOT NULL, "
    "time_ms BIGINT NOT NULL, status INTEGER NOT NULL, host TEXT NOT NULL, product INTEGER, "
    "hardware INTEGER, firmware INTEGER, sensor INTEGER, life BIGINT, unit_block BYTEA, "
    "gas_block BYTEA, unit_before BYTEA, gas_before BYTEA, event_memory BYTEA, detail TEXT, "
    "started_ms BIGINT)",
    "CREATE TABLE log_entries (serial TEXT NOT NULL, raw_hex TEXT NOT NULL, raw BYTEA NOT NULL, "
    "start_stamp BIGINT NOT NULL, duration BIGINT NOT NULL, reading INTEGER NOT NULL, "
    "alarm_status INTEGER NOT NULL, start_ms BIGINT, record_id TEXT NOT NULL, "
    "PRIMARY KEY (serial, raw_hex))",
    "INSERT INTO fleet_schema (version) VALUES (1)",
};

// Version 2: one summary row per detector, kept in each record's transaction, so the fleet
// table and the due list never scan the records; the history by serial through an index.
const char* const kSchema2[] = {
    "CREATE TABLE detectors (serial TEXT PRIMARY KEY, sensor INTEGER, firmware INTEGER, "
    "life BIGINT, last_seen_ms BIGINT NOT NULL, blocks_ms BIGINT, cal_due TEXT, bump_due TEXT, "
    "alarm_count INTEGER, records INTEGER NOT NULL)",
    "CREATE INDEX records_serial_time ON records (serial, time_ms)",
    "CREATE INDEX detectors_cal_due ON detectors (cal_due)",
    "CREATE INDEX detectors_bump_due ON detectors (bump_due)",
    "UPDATE fleet_schema SET version = 2",
};

const char* const kInsertRecord =
    "INSERT INTO records (id, serial, kind, time_ms, status, host, product, hardware, firmware, "
    "sensor, life, unit_block, gas_block, unit_before, gas_before, event_memory, detail, "
    "started_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (id) DO NOTHING";

// A newer sighting replaces what the detector showed; newer blocks replace the due dates.
const char* const kUpsertDetector =
    "INSERT INTO detectors (serial, sensor, firmware, life, last_seen_ms, blocks_ms, cal_due, "
    "bump_due, alarm_count, records) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1) "
    "ON CONFLICT (serial) DO UPDATE SET "
    "sensor = CASE WHEN excluded.last_seen_ms >= detectors.last_seen_ms "
    "THEN excluded.sensor ELSE detectors.sensor END, "
    "firmware = CASE WHEN excluded.last_seen_ms >= detectors.last_seen_ms "
    "THEN excluded.firmware ELSE detectors.firmware END, "
    "life = CASE WHEN excluded.last_seen_ms >= detectors.last_seen_ms "
    "THEN excluded.life ELSE detectors.life END, "
    "last_seen_ms = CASE WHEN excluded.last_seen_ms >= detectors.last_seen_ms "
    "THEN excluded.last_seen_ms ELSE detectors.last_seen_ms END, "
    "cal_due = CASE WHEN excluded.blocks_ms IS NOT NULL AND (detectors.blocks_ms IS NULL OR "
    "excluded.blocks_ms >= detectors.blocks_ms) THEN excluded.cal_due ELSE detectors.cal_due END, "
    "bump_due = CASE WHEN excluded.blocks_ms IS NOT NULL AND (detectors.blocks_ms IS NULL OR "
    "excluded.blocks_ms >= detectors.blocks_ms) THEN excluded.bump_due ELSE detectors.bump_due "
    "END, "
    "alarm_count = CASE WHEN excluded.blocks_ms IS NOT NULL AND (detectors.blocks_ms IS NULL OR "
    "excluded.blocks_ms >= detectors.blocks_ms) THEN excluded.alarm_count "
    "ELSE detectors.alarm_count END, "
    "blocks_ms = CASE WHEN excluded.blocks_ms IS NOT NULL AND (detectors.blocks_ms IS NULL OR "
    "excluded.blocks_ms >= detectors.blocks_ms) THEN excluded.blocks_ms ELSE detectors.blocks_ms "
    "END, "
    "records = detectors.records + 1";

const char* const kInsertEntry =
    "INSERT INTO log_entries (serial, raw_hex, raw, start_stamp, duration, reading, "
    "alarm_status, start_ms, record_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (serial, raw_hex) DO NOTHING";

const char* const kDetectorColumns =
    "SELECT serial, sensor, firmware, life, last_seen_ms, cal_due, bump_due, alarm_count "
    "FROM detectors";

const char* const kRecordColumns =
    "SELECT id, serial, kind, time_ms, status, product, hardware, firmware, sensor, life, "
    "unit_block, gas_block, unit_before, gas_before, event_memory, detail, started_ms, host "
    "FROM records";

std::atomic<int> connectionCounter{0};

// How long an SQLite file waits for another program's lock before it gives up.
constexpr int kSqliteBusyMs = 3000;

enum class LogMode { Wal, AsItWas, Failed };

// Puts an SQLite file into write-ahead-log mode. Changing the mode needs the file to
// itself, and SQLite answers "database is locked" at once, without its busy time-out, when
// another program has it open at that moment (two benches starting on a new file). So the
// mode is read first (a file already in WAL needs no change) and the change is tried again
// until the busy time-out has passed on the monotonic clock. The log mode only makes
// readers and the writer wait less for each other: if it still cannot be set, the file is
// used in the mode it has (AsItWas). Failed is an error other than the lock.
LogMode SetWalMode(QSqlDatabase& d, QSqlError& error) {
    QDeadlineTimer deadline(kSqliteBusyMs);
    for (;;) {
        QSqlQuery q(d);
        if (q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next() &&
            q.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) == 0)
            return LogMode::Wal;
        if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) return LogMode::Wal;
        const QSqlError e = q.lastError();
        const bool locked = e.nativeErrorCode() == QStringLiteral("5") || // SQLITE_BUSY
                            e.databaseText().contains(QStringLiteral("locked"));
        if (!locked) {
            error = e;
            return LogMode::Failed;
        }
        if (deadline.hasExpired()) return LogMode::AsItWas;
        QThread::msleep(20);
    }
}

// Creates `file` empty and readable by its owner only when it does not exist, before SQLite
// opens it: the fleet database and the spool hold a site's records. SQLite gives its
// write-ahead log and index files the mode of the database file. An existing file keeps
// its mode.
void CreatePrivateFile(const QString& file) {
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

QString newConnectionName(const char* what) {
    return QStringLiteral("fleet-%1-%2").arg(QLatin1String(what)).arg(++connectionCounter);
}

QVariant nullInt() {
    return QVariant(QMetaType::fromType<qlonglong>());
}
QVariant nullText() {
    return QVariant(QMetaType::fromType<QString>());
}
QVariant nullBytes() {
    return QVariant(QMetaType::fromType<QByteArray>());
}
QVariant bytesOrNull(const QByteArray& b) {
    return b.isEmpty() ? nullBytes() : QVariant(b);
}
QVariant msOrNull(const QDateTime& t) {
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : nullInt();
}
QVariant dateOrNull(const std::optional<QDate>& d) {
    return d ? QVariant(d->toString(Qt::ISODate)) : nullText();
}
std::optional<QDate> dateFrom(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    const QDate d = QDate::fromString(v.toString(), Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d;
}
QDateTime timeFrom(const QVariant& v) {
    if (v.isNull()) return {};
    return QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

bool blocksOf(const FleetRecord& r, RSGDCFG& cfg) {
    if (r.status != 0 || r.unitBlock.size() < 128 || r.gasBlock.size() < 128) return false;
    // The decoders take a page reply: the block follows two bytes of header.
    RCommBuf buf{};
    std::memcpy(buf.mBuf + 2, r.unitBlock.constData(), 128);
    buf.mData = 130;
    DecodeUnitCFG(buf, cfg.mUnit);
    std::memcpy(buf.mBuf + 2, r.gasBlock.constData(), 128);
    DecodeGasCFG(buf, cfg.mGas);
    return true;
}

QString hostName() {
    static const QString name = QSysInfo::machineHostName();
    return name;
}

QByteArray serialize(const FleetRecord& r) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_0);
    s << quint32(1) << int(r.action) << r.time << quint8(r.status)
      << QByteArray(reinterpret_cast<const char*>(&r.identity), sizeof r.identity) << r.unitBlock
      << r.gasBlock << r.unitBefore << r.gasBefore << r.eventMemory << r.detail << r.started
      << r.id;
    return out;
}

bool deserialize(const QByteArray& bytes, FleetRecord& r) {
    QDataStream s(bytes);
    s.setVersion(QDataStream::Qt_6_0);
    quint32 format = 0;
    int action = 0;
    quint8 status = 0;
    QByteArray identity;
    s >> format;
    if (format != 1) return false;
    s >> action >> r.time >> status >> identity >> r.unitBlock >> r.gasBlock >> r.unitBefore >>
        r.gasBefore >> r.eventMemory >> r.detail >> r.started >> r.id;
    if (s.status() != QDataStream::Ok || identity.size() != int(sizeof r.identity)) return false;
    r.action = static_cast<FleetAction>(action);
    r.status = status;
    std::memcpy(&r.identity, identity.constData(), sizeof r.identity);
    return true;
}

struct Target {
    bool postgres = false;
    QString sqliteFile;
    QString host, user, database;
    int port = -1;
    QStringList options; // libpq connection options ("sslmode=require")
};

const char* const kPasswordRefused =
    "fleet URL refused: a password does not belong in the URL; put it in ~/.pgpass or "
    "PGPASSWORD";

// Whether a URL part can be handed to the database client as it stands. The client reads
// its options as "key=value" words: a blank, a quote or a backslash would end a value early
// or start another option, and ";" becomes a blank on the way. Control characters have no
// place in a name either. An empty option value would make the client take the next word as
// the value.
bool cleanPart(const QString& v) {
    for (const QChar c : v) {
        const char16_t u = c.unicode();
        if (c.isSpace() || u < 0x20 || (u >= 0x7f && u < 0xa0) || u == '\'' || u == '"' ||
            u == '\\' || u == ';')
            return false;
    }
    return true;
}

// A password written in a value ("x%20password=secret" and the like).
bool holdsPassword(const QString& v) {
    return v.contains(QLatin1String("password"), Qt::CaseInsensitive) &&
           v.contains(QLatin1Char('='));
}

bool goodPort(const QString& text, int& port) {
    bool ok = !text.isEmpty() &&
              std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    port = ok ? text.toInt(&ok) : -1;
    return ok && port > 0 && port <= 65535;
}

// The parameters a fleet URL may carry after "?", and the values each takes (empty: any
// value that passes cleanPart).
bool knownParameter(const QString& key) {
    static const QStringList keys{"host",    "port",   "sslmode",         "sslrootcert",
                                  "sslcert", "sslkey", "connect_timeout", "application_name"};
    return keys.contains(key);
}

// postgresql://[user@]host[:port]/database[?host=/socket/folder&port=N&sslmode=...]; a host
// starting with %2F is a socket folder, as libpq writes it. Messages never repeat the URL:
// what the user typed may hold a password.
bool parseUrl(const QString& url, Target& t, QString& error) {
    if (url.isEmpty()) {
        t.sqliteFile = FleetStore::DefaultDatabaseFile();
        return true;
    }
    if (url.startsWith(QLatin1String("sqlite:"))) {
        t.sqliteFile = url.mid(7);
        if (t.sqliteFile.startsWith(QLatin1String("//"))) t.sqliteFile = t.sqliteFile.mid(2);
        if (t.sqliteFile.isEmpty()) {
            error = QStringLiteral("fleet URL %1: no file named").arg(url);
            return false;
        }
        return true;
    }
    QString rest;
    for (const char* scheme : {"postgresql://", "postgres://"})
        if (url.startsWith(QLatin1String(scheme))) rest = url.mid(int(std::strlen(scheme)));
    if (rest.isNull()) {
        error = QStringLiteral("fleet URL refused: expected postgresql://user@host/database or "
                               "sqlite:FILE");
        if (holdsPassword(QUrl::fromPercentEncoding(url.toUtf8())) ||
            url.contains(QLatin1Char('@')))
            error += QStringLiteral(" (a password does not belong in the URL)");
        return false;
    }
    t.postgres = true;
    const auto refuse = [&](const QString& why) {
        error = QStringLiteral("fleet URL refused: ") + why;
        return false;
    };
    QString query;
    if (const int q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    const int slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    t.database = QUrl::fromPercentEncoding(slash >= 0 ? rest.mid(slash + 1).toUtf8() : "");
    if (const int at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        t.user = QUrl::fromPercentEncoding(authority.left(at).toUtf8());
        authority = authority.mid(at + 1);
        if (t.user.contains(QLatin1Char(':'))) {
            error = QString::fromLatin1(kPasswordRefused);
            return false;
        }
    }
    // An IPv6 address is written in brackets: its colons are not the port's.
    const int bracket = authority.startsWith(QLatin1Char('[')) ? authority.indexOf(']') : -1;
    if (const int colon = authority.lastIndexOf(QLatin1Char(':')); colon > bracket) {
        if (!goodPort(authority.mid(colon + 1), t.port)) return refuse(QStringLiteral("bad port"));
        authority = authority.left(colon);
    }
    if (bracket > 0) authority = authority.mid(1, bracket - 1);
    t.host = QUrl::fromPercentEncoding(authority.toUtf8());
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QString key =
            QUrl::fromPercentEncoding(pair.section(QLatin1Char('='), 0, 0).toUtf8());
        const QString value = QUrl::fromPercentEncoding(pair.section(QLatin1Char('='), 1).toUtf8());
        if (key.contains(QLatin1String("password"), Qt::CaseInsensitive) || holdsPassword(value)) {
            error = QString::fromLatin1(kPasswordRefused);
            return false;
        }
        if (!knownParameter(key)) {
            // The name is repeated only when it is a plain word.
            static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_]{1,40}$"));
            return refuse(word.match(key).hasMatch()
                              ? QStringLiteral("unknown parameter %1").arg(key)
                              : QStringLiteral("unknown parameter"));
        }
        if (value.isEmpty()) return refuse(QStringLiteral("no value of %1").arg(key));
        if (!cleanPart(value))
            return refuse(QStringLiteral("bad value of %1 (a blank, quote, backslash or control "
                                         "character)")
                              .arg(key));
        if (key == QLatin1String("host")) {
            t.host = value;
        } else if (key == QLatin1String("port")) {
            if (!goodPort(value, t.port)) return refuse(QStringLiteral("bad port"));
        } else {
            static const QStringList modes{"disable", "allow",     "prefer",
                                           "require", "verify-ca", "verify-full"};
            int seconds = 0;
            if ((key == QLatin1String("sslmode") && !modes.contains(value)) ||
                (key == QLatin1String("connect_timeout") && !goodPort(value, seconds)))
                return refuse(QStringLiteral("bad value of %1").arg(key));
            t.options << key + QLatin1Char('=') + value;
        }
    }
    for (const auto& [what, part] : {std::pair{"user", &t.user}, std::pair{"host", &t.host},
                                     std::pair{"database", &t.database}}) {
        if (holdsPassword(*part)) {
            error = QString::fromLatin1(kPasswordRefused);
            return false;
        }
        if (!cleanPart(*part))
            return refuse(QStringLiteral("bad %1 (a blank, quote, backslash or control "
                                         "character)")
                              .arg(QLatin1String(what)));
    }
    if (t.database.isEmpty()) return refuse(QStringLiteral("no database named"));
    return true;
}

// The file an SQLite URL names, as one name: symbolic links, "." and ".." and doubled
// slashes resolved, so that every way of writing it gives the same text.
QString canonicalFile(const QString& file) {
    const QFileInfo info(file);
    if (const QString c = info.canonicalFilePath(); !c.isEmpty()) return c;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? QDir::cleanPath(info.absolutePath()) : folder) + QLatin1Char('/') +
           info.fileName();
}

// The database a target reaches, as one text: the engine and the canonical file for SQLite;
// the engine, user, host, port and database for PostgreSQL, with what the URL leaves out
// filled in as the client fills it in (PGUSER, PGHOST, PGPORT, else the login name, the
// socket folder and 5432). The spool keeps its records under this text, so a record waits
// for its database however the next run writes the URL. It is a URL itself and holds no
// password.
QString identityOf(const Target& t) {
    if (!t.postgres) return QStringLiteral("sqlite:") + canonicalFile(t.sqliteFile);
    QString user = t.user;
    if (user.isEmpty()) user = qEnvironmentVariable("PGUSER");
    if (user.isEmpty())
        if (const passwd* pw = getpwuid(geteuid())) user = QString::fromLocal8Bit(pw->pw_name);
    QString host = t.host;
    if (host.isEmpty()) host = qEnvironmentVariable("PGHOST");
    if (host.isEmpty()) host = QStringLiteral("/var/run/postgresql");
    host = host.startsWith(QLatin1Char('/')) ? QDir::cleanPath(host) : host.toLower();
    int port = t.port;
    if (port <= 0) port = qEnvironmentVariableIntValue("PGPORT");
    if (port <= 0) port = 5432;
    const auto enc = [](const QString& s) {
        return QString::fromLatin1(QUrl::toPercentEncoding(s));
    };
    // One arg() for all four: a percent-encoded part holds "%2F", which a second arg() would
    // take for a place marker.
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(enc(user),
             host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']')
                                             : enc(host),
             QString::number(port), enc(t.database));
}

FleetStore* gRecorder = nullptr;
std::function<void(int)> gNotice;
// A thread with a recorder of its own (a bench worker: a Qt SQL connection belongs to the
// thread that opened it) records through that one and never through the process's.
thread_local bool tOwnRecorder = false;
thread_local FleetStore* tRecorder = nullptr;

} // namespace

// ------------------------------------------------------------------ due dates

namespace {
std::optional<QDateTime> stampTime(uint32_t stamp, const RSGDUnitCFG& unit, uint32_t curLife,
                                   const QDateTime& now) {
    // As the configuration display: above the limit unset ("---"), not older than the
    // counter now unknown ("???"); both have no date.
    if (stamp > LifeLimit(unit) || stamp <= curLife) return std::nullopt;
    return StampDateTime(stamp, curLife, now);
}
} // namespace

std::optional<QDate> CalibrationDue(const RSGDCFG& cfg, uint32_t curLife, const QDateTime& now) {
    const auto last = stampTime(cfg.mGas.mLastCal, cfg.mUnit, curLife, now);
    if (!last) return std::nullopt;
    return last->addSecs(qint64(cfg.mGas.mCalInterval)).toLocalTime().date();
}

std::optional<QDate> BumpDue(const RSGDCFG& cfg, uint32_t curLife, const QDateTime& now) {
    const auto last = stampTime(cfg.mGas.mLastBump, cfg.mUnit, curLife, now);
    if (!last) return std::nullopt;
    return last->addDays(cfg.mGas.mBumpInterval).toLocalTime().date();
}

// ------------------------------------------------------------------ names

QString FleetActionName(FleetAction action) {
    switch (action) {
    case FleetAction::Identity:
        return QStringLiteral("identity");
    case FleetAction::ReadDevice:
        return QStringLiteral("read-device");
    case FleetAction::WriteDevice:
        return QStringLiteral("write-device");
    case FleetAction::EventLog:
        return QStringLiteral("event-log");
    case FleetAction::Calibration:
        return QStringLiteral("calibration");
    case FleetAction::SpanGas:
        return QStringLiteral("span-gas");
    case FleetAction::Firmware:
        return QStringLiteral("firmware");
    case FleetAction::LogReset:
        return QStringLiteral("log-reset");
    case FleetAction::PowerDown:
        return QStringLiteral("power-down");
    case FleetAction::GasReading:
        return QStringLiteral("gas-reading");
    case FleetAction::BumpTest:
        return QStringLiteral("bump-test");
    case FleetAction::AlarmTest:
        return QStringLiteral("alarm-test");
    }
    return QStringLiteral("action-%1").arg(int(action));
}

QString FleetSerial(const RSGDIdenty& identity) {
    int n = 0;
    while (n < int(sizeof identity.mSerial) && identity.mSerial[n] != 0)
        ++n;
    return QString::fromLatin1(reinterpret_cast<const char*>(identity.mSerial), n).trimmed();
}

// ------------------------------------------------------------------ the store

struct FleetStore::Impl {
    QString url;
    Target target;
    QString conn;
    QString spoolFile, spoolConn;
    bool connected = false;
    bool migrated = false;
    QString lastError;
    int version = 0;
    QString key;                    // the database's identity (identityOf), the spool's key
    QList<FleetRecord> memoryQueue; // only when the spool itself cannot be written
    QString spoolError;             // why the spool could not be written last
    QElapsedTimer sinceFailure;     // a failed connection is tried again after a pause

    ~Impl() {
        recordQuery.reset();
        upsertQuery.reset();
        entryQuery.reset();
        for (const QString& c : {conn, spoolConn}) {
            if (c.isEmpty()) continue;
            {
                QSqlDatabase db = QSqlDatabase::database(c, false);
                if (db.isValid()) db.close();
            }
            QSqlDatabase::removeDatabase(c);
        }
    }

    QSqlDatabase db() const { return QSqlDatabase::database(conn, false); }

    // The statements of a record, prepared once per connection.
    std::unique_ptr<QSqlQuery> recordQuery, upsertQuery, entryQuery;
    QSqlQuery& prepared(std::unique_ptr<QSqlQuery>& slot, const char* sql) {
        if (!slot) {
            slot = std::make_unique<QSqlQuery>(db());
            slot->prepare(QString::fromLatin1(sql));
        }
        return *slot;
    }
    void closeDb() {
        recordQuery.reset();
        upsertQuery.reset();
        entryQuery.reset();
        QSqlDatabase d = db();
        if (d.isOpen()) d.close();
    }

    void fail(const QString& what, const QSqlError& e) {
        lastError = what + QStringLiteral(": ") + e.text();
        connected = false;
    }

    // Starts a write transaction. SQLite takes the write lock at once (BEGIN IMMEDIATE), so a
    // second program waits its busy time-out for it; a deferred transaction that read first
    // would instead fail at once with "database is locked" when it comes to write.
    bool begin(QSqlDatabase& d) {
        if (target.postgres) return d.transaction();
        QSqlQuery q(d);
        if (q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return true;
        fail(QStringLiteral("fleet database"), q.lastError());
        return false;
    }

    bool exec(QSqlQuery& q, const char* sql) {
        if (q.exec(QString::fromLatin1(sql))) return true;
        fail(QStringLiteral("fleet database"), q.lastError());
        return false;
    }

    // Opens (or re-opens) the database and migrates it; false when it cannot be reached.
    bool ensureOpen(bool force) {
        QSqlDatabase d = db();
        if (d.isOpen() && connected) return true;
        if (!force && sinceFailure.isValid() && sinceFailure.elapsed() < 10000) return false;
        closeDb();
        if (!target.postgres) {
            QDir().mkpath(QFileInfo(target.sqliteFile).absolutePath());
            CreatePrivateFile(target.sqliteFile);
        }
        if (!d.open()) {
            fail(QStringLiteral("fleet database %1").arg(displayUrl()), d.lastError());
            sinceFailure.start();
            return false;
        }
        QSqlQuery q(d);
        if (!target.postgres) {
            // Readers never wait for a writer. Every commit is synced to the disk before it
            // returns (synchronous=FULL, in WAL as without it): a record that was committed,
            // and so taken out of the spool, survives a power cut.
            QSqlError walError;
            const LogMode mode = SetWalMode(d, walError);
            if (mode == LogMode::Failed) fail(QStringLiteral("fleet database"), walError);
            if (mode == LogMode::Failed || !exec(q, "PRAGMA synchronous=FULL")) {
                closeDb();
                sinceFailure.start();
                return false;
            }
        } else if (!exec(q, "SET synchronous_commit TO on")) {
            // A commit returns once the server has it on disk, whatever the server's default.
            closeDb();
            sinceFailure.start();
            return false;
        }
        connected = true;
        if (!migrate()) {
            closeDb();
            connected = false;
            sinceFailure.start();
            return false;
        }
        sinceFailure.invalidate();
        lastError.clear();
        return true;
    }

    QString displayUrl() const { return target.postgres ? url : target.sqliteFile; }

    // The schema version: 0 when the version table is missing, -1 when it holds no version.
    // The table is looked up with a query in the schema the server puts first on the search
    // path (where this code's tables are created), not in the driver's table list, which
    // names a table outside "public" with its schema. The lookup cannot fail inside a
    // transaction the way a query of a missing table would. False when the query failed.
    bool readVersion(QSqlDatabase& d, int& v) {
        QSqlQuery q(d);
        const QString exists =
            target.postgres
                ? QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                 "table_schema = current_schema() AND table_name = 'fleet_schema'")
                : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                 "name = 'fleet_schema'");
        if (!q.exec(exists) || !q.next()) {
            fail(QStringLiteral("fleet database"), q.lastError());
            return false;
        }
        if (q.value(0).toInt() == 0) {
            v = 0;
            return true;
        }
        if (!q.exec(QStringLiteral("SELECT version FROM fleet_schema"))) {
            fail(QStringLiteral("fleet database"), q.lastError());
            return false;
        }
        v = q.next() ? q.value(0).toInt() : -1;
        return true;
    }

    // Brings the schema to kSchemaVersion, one version per transaction. Another process
    // migrating at the same moment makes one of the two fail: the loser reads again.
    bool migrate() {
        QSqlDatabase d = db();
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!readVersion(d, version)) return false;
            if (version < 0) {
                lastError =
                    QStringLiteral("fleet database %1: no schema version").arg(displayUrl());
                return false;
            }
            if (version > kSchemaVersion) {
                lastError = QStringLiteral("fleet database %1 has schema version %2; this program "
                                           "knows up to %3")
                                .arg(displayUrl())
                                .arg(version)
                                .arg(kSchemaVersion);
                return false;
            }
            if (version == kSchemaVersion) return true;
            if (!begin(d)) return false;
            // Another program may have migrated while this one waited for the lock.
            bool ok = readVersion(d, version);
            if (ok && version == kSchemaVersion) {
                d.commit();
                return true;
            }
            QSqlQuery q(d);
            if (ok && version < 1)
                for (const char* sql : kSchema1)
                    if (ok) ok = exec(q, sql);
            if (ok && version < 2) {
                for (const char* sql : kSchema2)
                    if (ok) ok = exec(q, sql);
                if (ok) ok = rebuildSummary();
            }
            if (ok && d.commit()) continue;
            if (ok) fail(QStringLiteral("fleet database"), d.lastError());
            d.rollback();
            connected = true; // the failure was the migration, not the connection
        }
        return readVersion(d, version) && version == kSchemaVersion;
    }

    // The summary rows from the records that are already there (version 1 had none).
    bool rebuildSummary() {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        if (!q.exec(QString::fromLatin1(kRecordColumns) +
                    QStringLiteral(" WHERE serial <> '' ORDER BY time_ms"))) {
            fail(QStringLiteral("fleet database"), q.lastError());
            return false;
        }
        QList<FleetRecord> all;
        while (q.next())
            all << recordFrom(q);
        for (const FleetRecord& r : all)
            if (!upsertSummary(r)) return false;
        return true;
    }

    // Hands each of serial's records, newest first, to each(record, query); the query row
    // holds the record's other columns. Nothing when the database cannot be read.
    template <typename Each> void eachRecord(const QString& serial, Each each) {
        if (!ensureOpen(false)) return;
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(QString::fromLatin1(kRecordColumns) +
                  QStringLiteral(" WHERE serial = ? ORDER BY time_ms DESC, id"));
        q.addBindValue(serial);
        if (!q.exec()) {
            fail(QStringLiteral("fleet database"), q.lastError());
            return;
        }
        while (q.next())
            each(recordFrom(q), q);
    }

    static FleetRecord recordFrom(const QSqlQuery& q) {
        FleetRecord r;
        r.id = q.value(0).toString();
        const QByteArray serial = q.value(1).toString().toLatin1();
        std::memcpy(r.identity.mSerial, serial.constData(),
                    std::min<size_t>(size_t(serial.size()), sizeof r.identity.mSerial));
        r.action = static_cast<FleetAction>(q.value(2).toInt());
        r.time = timeFrom(q.value(3));
        r.status = uint8_t(q.value(4).toInt());
        r.identity.mPID = uint8_t(q.value(5).toInt());
        r.identity.mHW = uint8_t(q.value(6).toInt());
        r.identity.mSW = uint8_t(q.value(7).toInt());
        r.identity.mSensor = uint8_t(q.value(8).toInt());
        r.identity.mLife = uint32_t(q.value(9).toLongLong());
        r.unitBlock = q.value(10).toByteArray();
        r.gasBlock = q.value(11).toByteArray();
        r.unitBefore = q.value(12).toByteArray();
        r.gasBefore = q.value(13).toByteArray();
        r.eventMemory = q.value(14).toByteArray();
        r.detail = q.value(15).toString();
        r.started = timeFrom(q.value(16));
        return r;
    }

    bool upsertSummary(const FleetRecord& r) {
        const QString serial = FleetSerial(r.identity);
        if (serial.isEmpty()) return true;
        RSGDCFG cfg{};
        const bool blocks = blocksOf(r, cfg);
        QSqlQuery& q = prepared(upsertQuery, kUpsertDetector);
        q.addBindValue(serial);
        q.addBindValue(int(r.identity.mSensor));
        q.addBindValue(int(r.identity.mSW));
        q.addBindValue(qlonglong(r.identity.mLife));
        q.addBindValue(r.time.toMSecsSinceEpoch());
        if (blocks) {
            q.addBindValue(r.time.toMSecsSinceEpoch());
            q.addBindValue(dateOrNull(CalibrationDue(cfg, r.identity.mLife, r.time)));
            q.addBindValue(dateOrNull(BumpDue(cfg, r.identity.mLife, r.time)));
            q.addBindValue(int(cfg.mUnit.mAlarmCount));
        } else {
            q.addBindValue(nullInt());
            q.addBindValue(nullText());
            q.addBindValue(nullText());
            q.addBindValue(nullInt());
        }
        if (!q.exec()) {
            fail(QStringLiteral("fleet database"), q.lastError());
            return false;
        }
        return true;
    }

    // The writes of one record, inside the caller's transaction. `added` is false when the
    // record was already there (sent before from the spool).
    bool writeRecord(const FleetRecord& r, bool& added) {
        const QString serial = FleetSerial(r.identity);
        QSqlQuery& q = prepared(recordQuery, kInsertRecord);
        q.addBindValue(r.id);
        q.addBindValue(serial);
        q.addBindValue(int(r.action));
        q.addBindValue(r.time.toMSecsSinceEpoch());
        q.addBindValue(int(r.status));
        q.addBindValue(hostName());
        q.addBindValue(int(r.identity.mPID));
        q.addBindValue(int(r.identity.mHW));
        q.addBindValue(int(r.identity.mSW));
        q.addBindValue(int(r.identity.mSensor));
        q.addBindValue(qlonglong(r.identity.mLife));
        q.addBindValue(bytesOrNull(r.unitBlock));
        q.addBindValue(bytesOrNull(r.gasBlock));
        q.addBindValue(bytesOrNull(r.unitBefore));
        q.addBindValue(bytesOrNull(r.gasBefore));
        q.addBindValue(bytesOrNull(r.eventMemory));
        q.addBindValue(r.detail);
        q.addBindValue(msOrNull(r.started));
        if (!q.exec()) {
            fail(QStringLiteral("fleet database"), q.lastError());
            return false;
        }
        added = q.numRowsAffected() > 0;
        if (!added) return true;
        if (!upsertSummary(r)) return false;
        if (r.action == FleetAction::EventLog && r.status == 0 && !serial.isEmpty())
            return writeEntries(r, serial);
        return true;
    }

    bool writeEntries(const FleetRecord& r, const QString& serial) {
        RSGDCFG cfg{};
        RCommBuf memory{};
        const int n = std::min<int>(int(r.eventMemory.size()), int(sizeof memory.mBuf));
        std::memcpy(memory.mBuf, r.eventMemory.constData(), size_t(n));
        memory.mData = n;
        uint32_t limit = LifeLimit(false);
        if (r.unitBlock.size() >= 128) {
            RCommBuf buf{};
            std::memcpy(buf.mBuf + 2, r.unitBlock.constData(), 128);
            DecodeUnitCFG(buf, cfg.mUnit);
            limit = LifeLimit(cfg.mUnit);
        }
        QSqlQuery& q = prepared(entryQuery, kInsertEntry);
        // The entries as the event report takes them; the raw 12 bytes are the key.
        for (int page = 0; page < 3; ++page) {
            for (int entry = 0; entry < 10; ++entry) {
                const int at = page * 128 + entry * 12;
                if (at + 12 > n) continue;
                RCommBuf one{};
                std::memcpy(one.mBuf, memory.mBuf + at, 12);
                std::memset(one.mBuf + 12, 0, 12); // the rest of the page is not an entry
                one.mData = 128;
                const auto decoded = DecodeEventLog(one, limit);
                if (decoded.empty()) continue;
                const RSGDEventLog& e = decoded.front();
                const QByteArray raw(reinterpret_cast<const char*>(memory.mBuf + at), 12);
                q.addBindValue(serial);
                q.addBindValue(QString::fromLatin1(raw.toHex()));
                q.addBindValue(raw);
                q.addBindValue(qlonglong(e.mStartTime));
                q.addBindValue(qlonglong(e.mDuration));
                q.addBindValue(int(e.mReading));
                q.addBindValue(int(e.mAlarmStatus));
                q.addBindValue(e.mStartTime > r.identity.mLife
                                   ? QVariant(StampDateTime(e.mStartTime, r.identity.mLife, r.time)
                                                  .toMSecsSinceEpoch())
                                   : nullInt());
                q.addBindValue(r.id);
                if (!q.exec()) {
                    fail(QStringLiteral("fleet database"), q.lastError());
                    return false;
                }
            }
        }
        return true;
    }

    // One record in one transaction; false when it did not reach the database.
    bool send(const FleetRecord& r) {
        QSqlDatabase d = db();
        if (!begin(d)) return false;
        bool added = false;
        if (writeRecord(r, added) && d.commit()) return true;
        if (connected) fail(QStringLiteral("fleet database"), d.lastError());
        d.rollback();
        return false;
    }

    // ------------------------------------------------------------ spool

    // The spool is an SQLite file of rows (seq, id, url, payload): `url` names the database a
    // record is for, as identityOf writes it (older programs wrote the URL as typed; such
    // rows are matched by the database they name), `payload` the serialized record. Several
    // programs may share it; each flush reads it afresh.
    bool openSpool() {
        QSqlDatabase s = QSqlDatabase::database(spoolConn, false);
        if (s.isOpen()) return true;
        QDir().mkpath(QFileInfo(spoolFile).absolutePath());
        CreatePrivateFile(spoolFile);
        if (!s.open()) {
            spoolError = s.lastError().text();
            return false;
        }
        QSqlQuery q(s);
        QSqlError walError;
        // A spooled record is on the disk when the insert returns, as a database commit is.
        const bool ok =
            SetWalMode(s, walError) != LogMode::Failed &&
            q.exec(QStringLiteral("PRAGMA synchronous=FULL")) &&
            q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS spool (seq INTEGER PRIMARY KEY "
                                  "AUTOINCREMENT, id TEXT NOT NULL UNIQUE, url TEXT NOT NULL, "
                                  "payload BLOB NOT NULL)"));
        if (!ok) {
            spoolError = walError.isValid() ? walError.text() : q.lastError().text();
            s.close();
        }
        return ok;
    }

    // Whether a spool row's url names this store's database.
    QHash<QString, bool> keyMatches;
    bool ours(const QString& rowUrl) {
        if (const auto it = keyMatches.constFind(rowUrl); it != keyMatches.constEnd()) return *it;
        bool match = rowUrl == key;
        if (!match) {
            Target t;
            QString error;
            match = parseUrl(rowUrl, t, error) && identityOf(t) == key;
        }
        keyMatches.insert(rowUrl, match);
        return match;
    }

    // The rows of this database in the spool, read now (other programs add and send rows
    // too), whether this program can read them or not.
    int countSpool() {
        if (!QFileInfo::exists(spoolFile)) return 0;
        if (!openSpool()) return 0;
        QSqlQuery q(QSqlDatabase::database(spoolConn, false));
        if (!q.exec(QStringLiteral("SELECT url, COUNT(*) FROM spool GROUP BY url"))) return 0;
        int n = 0;
        while (q.next())
            if (ours(q.value(0).toString())) n += q.value(1).toInt();
        return n;
    }

    struct Pending {
        FleetRecord record;
        qlonglong seq = -1; // the spool row; -1 for a record held in memory
    };

    // What waits to be sent, oldest record first: the spool's rows of this database as they
    // are now, and the records held in memory. A payload this program cannot read stays
    // where it is and holds nothing up.
    QList<Pending> pending() {
        QList<Pending> list;
        if (QFileInfo::exists(spoolFile) && openSpool()) {
            QSqlQuery q(QSqlDatabase::database(spoolConn, false));
            q.setForwardOnly(true);
            if (q.exec(QStringLiteral("SELECT seq, url, payload FROM spool ORDER BY seq")))
                while (q.next()) {
                    Pending p;
                    p.seq = q.value(0).toLongLong();
                    if (ours(q.value(1).toString()) &&
                        deserialize(q.value(2).toByteArray(), p.record))
                        list << p;
                }
        }
        for (const FleetRecord& r : memoryQueue)
            list << Pending{r, -1};
        std::stable_sort(list.begin(), list.end(), [](const Pending& a, const Pending& b) {
            return a.record.time < b.record.time;
        });
        return list;
    }

    // Puts a record into the spool, together with any held in memory before (the spool may
    // take them again). When not even the spool can be written (a full disk, a folder that
    // cannot be written) the record is held in memory: it is lost when the program ends
    // unless the database takes it before.
    bool spool(const FleetRecord& r) {
        if (openSpool()) {
            QSqlDatabase s = QSqlDatabase::database(spoolConn, false);
            QList<FleetRecord> all = memoryQueue;
            all << r;
            bool ok = s.transaction();
            QSqlQuery q(s);
            for (const FleetRecord& one : all) {
                if (!ok) break;
                q.prepare(QStringLiteral("INSERT INTO spool (id, url, payload) VALUES (?, ?, ?) "
                                         "ON CONFLICT (id) DO NOTHING"));
                q.addBindValue(one.id);
                q.addBindValue(key);
                q.addBindValue(serialize(one));
                ok = q.exec();
            }
            if (ok && s.commit()) {
                memoryQueue.clear();
                spoolError.clear();
                return true;
            }
            spoolError = q.lastError().isValid() ? q.lastError().text() : s.lastError().text();
            s.rollback();
        }
        memoryQueue << r;
        return false;
    }

    int waiting() { return countSpool(); }

    // Whether the last flush stopped at a record the database did not take (or could not be
    // reached): new records then queue behind the waiting ones, keeping the order.
    bool flushBlocked = false;

    int flush(bool force) {
        flushBlocked = false;
        const QList<Pending> list = pending();
        if (list.isEmpty()) return 0;
        flushBlocked = true;
        if (!ensureOpen(force)) return 0;
        flushBlocked = false;
        int sent = 0;
        for (const Pending& p : list) {
            if (!connected || !send(p.record)) {
                flushBlocked = true;
                break;
            }
            // The row goes only now that the database has committed the record to its disk.
            // Sent again later is harmless: the record id is unique.
            if (p.seq >= 0) {
                QSqlQuery del(QSqlDatabase::database(spoolConn, false));
                del.prepare(QStringLiteral("DELETE FROM spool WHERE seq = ?"));
                del.addBindValue(p.seq);
                del.exec();
            } else {
                memoryQueue.removeIf([&](const FleetRecord& m) { return m.id == p.record.id; });
            }
            ++sent;
        }
        return sent;
    }

    QList<FleetDetector> detectors(const QString& where, const QVariantList& values) {
        QList<FleetDetector> list;
        if (!ensureOpen(false)) return list;
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(QString::fromLatin1(kDetectorColumns) + where +
                  QStringLiteral(" ORDER BY serial"));
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            fail(QStringLiteral("fleet database"), q.lastError());
            return list;
        }
        while (q.next()) {
            FleetDetector det;
            det.serial = q.value(0).toString();
            det.sensor = q.value(1).toInt();
            det.firmware = FormatFwVersion(uint8_t(q.value(2).toInt()));
            det.lifeRemaining = uint32_t(q.value(3).toLongLong());
            det.lastSeen = timeFrom(q.value(4));
            det.calibrationDue = dateFrom(q.value(5));
            det.bumpDue = dateFrom(q.value(6));
            det.alarmCount = q.value(7).toInt();
            list << det;
        }
        return list;
    }
};

FleetStore::FleetStore(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
FleetStore::~FleetStore() {
    if (gRecorder == this) gRecorder = nullptr;
    if (tRecorder == this) tRecorder = nullptr;
}

QString FleetStore::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TARVISK");
}
QString FleetStore::DefaultDatabaseFile() {
    return DefaultFolder() + QStringLiteral("/fleet.sqlite");
}
QString FleetStore::DefaultSpoolFile() {
    return DefaultFolder() + QStringLiteral("/fleet-spool.sqlite");
}
std::unique_ptr<FleetStore> FleetStore::OpenDemo(QString& error) {
    return Open(QStringLiteral("sqlite:") + DefaultFolder() + QStringLiteral("/fleet-demo.sqlite"),
                error, DefaultFolder() + QStringLiteral("/fleet-demo-spool.sqlite"));
}
QString FleetStore::SettingsUrl() {
    return SettingsIni()
        .ReadString(QStringLiteral("FLEET"), QStringLiteral("URL"), QString())
        .trimmed();
}

std::unique_ptr<FleetStore> FleetStore::Open(const QString& url, QString& error,
                                             const QString& spoolFile) {
    error.clear();
    auto impl = std::make_unique<Impl>();
    impl->url = url;
    if (!parseUrl(url, impl->target, error)) return nullptr;
    impl->key = identityOf(impl->target);
    const QString driver =
        impl->target.postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = QStringLiteral("the Qt SQL driver %1 is not installed").arg(driver);
        return nullptr;
    }
    impl->conn = newConnectionName("db");
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, impl->conn);
    if (impl->target.postgres) {
        db.setDatabaseName(impl->target.database);
        if (!impl->target.host.isEmpty()) db.setHostName(impl->target.host);
        if (!impl->target.user.isEmpty()) db.setUserName(impl->target.user);
        if (impl->target.port > 0) db.setPort(impl->target.port);
        // No password here: libpq takes it from ~/.pgpass or PGPASSWORD.
        QStringList options = impl->target.options;
        if (!std::any_of(options.begin(), options.end(), [](const QString& o) {
                return o.startsWith(QLatin1String("connect_timeout="));
            }))
            options << QStringLiteral("connect_timeout=3");
        db.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
        db.setDatabaseName(impl->target.sqliteFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyMs));
    }
    impl->spoolFile = spoolFile.isEmpty() ? DefaultSpoolFile() : spoolFile;
    impl->spoolConn = newConnectionName("spool");
    QSqlDatabase spool = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), impl->spoolConn);
    spool.setDatabaseName(impl->spoolFile);
    spool.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyMs));

    std::unique_ptr<FleetStore> store(new FleetStore(std::move(impl)));
    Impl& s = *store->d;
    if (s.ensureOpen(true)) {
        s.flush(true);
    } else {
        error = s.lastError;
        // A database this program must not write to is refused; one that is away is spooled.
        if (s.version > kSchemaVersion || s.version < 0) return nullptr;
    }
    return store;
}

QString FleetStore::Url() const {
    return d->url;
}
bool FleetStore::IsPostgres() const {
    return d->target.postgres;
}
bool FleetStore::Connected() const {
    return d->connected;
}
QString FleetStore::LastError() const {
    return d->lastError;
}
int FleetStore::SchemaVersion() const {
    return d->connected ? d->version : 0;
}

bool FleetStore::Record(const FleetRecord& record) {
    FleetRecord r = record;
    if (r.id.isEmpty()) r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!r.time.isValid()) r.time = QDateTime::currentDateTimeUtc();
    // What waits is sent first, so the records keep their order.
    d->flush(false);
    if (!d->flushBlocked && d->ensureOpen(false)) {
        if (d->send(r)) return true;
        d->closeDb(); // the next record connects anew
        d->sinceFailure.start();
    }
    d->spool(r);
    return false;
}

int FleetStore::Waiting() const {
    return d->waiting();
}

int FleetStore::Unsaved(const QString& serial) const {
    if (serial.isNull()) return int(d->memoryQueue.size());
    return int(
        std::count_if(d->memoryQueue.begin(), d->memoryQueue.end(),
                      [&](const FleetRecord& r) { return FleetSerial(r.identity) == serial; }));
}

QString FleetStore::SpoolFile() const {
    return d->spoolFile;
}

QString FleetStore::SpoolError() const {
    return d->spoolError;
}

QString FleetStore::Identity() const {
    return d->key;
}

int FleetStore::FlushSpool() {
    return d->flush(true);
}

bool FleetStore::Import(const QList<FleetRecord>& records) {
    if (!d->ensureOpen(true)) return false;
    QSqlDatabase db = d->db();
    if (!d->begin(db)) return false;
    for (FleetRecord r : records) {
        if (r.id.isEmpty()) r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        bool added = false;
        if (!d->writeRecord(r, added)) {
            db.rollback();
            return false;
        }
    }
    if (db.commit()) return true;
    d->fail(QStringLiteral("fleet database"), db.lastError());
    db.rollback();
    return false;
}

QList<FleetDetector> FleetStore::Detectors() const {
    return d->detectors(QString(), {});
}

QList<FleetDetector> FleetStore::DueBy(const QDate& date) const {
    const QString day = date.toString(Qt::ISODate);
    return d->detectors(QStringLiteral(" WHERE cal_due IS NULL OR cal_due <= ? OR bump_due IS NULL "
                                       "OR bump_due <= ?"),
                        {day, day});
}

std::optional<FleetDetector> FleetStore::Detector(const QString& serial) const {
    const QList<FleetDetector> list = d->detectors(QStringLiteral(" WHERE serial = ?"), {serial});
    if (list.isEmpty()) return std::nullopt;
    return list.front();
}

QList<FleetRecord> FleetStore::Records(const QString& serial) const {
    QList<FleetRecord> list;
    d->eachRecord(serial, [&](const FleetRecord& r, const QSqlQuery&) { list << r; });
    return list;
}

namespace {

QString dueText(const std::optional<QDate>& d) {
    return d ? d->toString(Qt::ISODate) : QStringLiteral("never");
}

// What the history shows for a record.
QString historyDetail(const FleetRecord& r) {
    QStringList parts;
    RSGDCFG cfg{};
    switch (r.action) {
    case FleetAction::Identity:
        parts << QStringLiteral("firmware %1, hardware %2, sensor %3, life %4")
                     .arg(FormatFwVersion(r.identity.mSW), FormatHwVersion(r.identity.mHW))
                     .arg(r.identity.mSensor)
                     .arg(r.identity.mLife);
        break;
    case FleetAction::WriteDevice: {
        // What the write changed, setting by setting.
        FleetRecord before = r;
        before.unitBlock = r.unitBefore;
        before.gasBlock = r.gasBefore;
        RSGDCFG old{};
        if (blocksOf(before, old) && blocksOf(r, cfg)) {
            const auto change = [&](const char* name, auto a, auto b, const char* unit) {
                if (a != b)
                    parts << QStringLiteral("%1 %2 -> %3%4")
                                 .arg(QLatin1String(name))
                                 .arg(a)
                                 .arg(b)
                                 .arg(QLatin1String(unit));
            };
            change("high alarm", old.mGas.mAlarmHigh / 10.0, cfg.mGas.mAlarmHigh / 10.0, "");
            change("low alarm", old.mGas.mAlarmLow / 10.0, cfg.mGas.mAlarmLow / 10.0, "");
            change("calibration interval", old.mGas.mCalInterval / 86400.0,
                   cfg.mGas.mCalInterval / 86400.0, " days");
            change("bump interval", old.mGas.mBumpInterval, cfg.mGas.mBumpInterval, " days");
            change("self-test interval", old.mUnit.mSelfTestInterval, cfg.mUnit.mSelfTestInterval,
                   " hours");
            change("unit flags", old.mUnit.mUnitFlags, cfg.mUnit.mUnitFlags, "");
            const auto id = [](const RSGDUnitCFG& u) {
                return QString::fromLatin1(reinterpret_cast<const char*>(u.mUserID), 6).trimmed();
            };
            if (id(old.mUnit) != id(cfg.mUnit))
                parts << QStringLiteral("user ID %1 -> %2").arg(id(old.mUnit), id(cfg.mUnit));
            if (parts.isEmpty()) parts << QStringLiteral("no setting changed");
        }
        break;
    }
    case FleetAction::ReadDevice:
    case FleetAction::EventLog:
        if (blocksOf(r, cfg))
            parts << QStringLiteral("firmware %1, calibration due %2, bump due %3")
                         .arg(FormatFwVersion(cfg.mUnit.mFwVersion),
                              dueText(CalibrationDue(cfg, r.identity.mLife, r.time)),
                              dueText(BumpDue(cfg, r.identity.mLife, r.time)));
        break;
    case FleetAction::GasReading:
        if (r.started.isValid())
            parts << QStringLiteral("%1 to %2")
                         .arg(r.started.toLocalTime().toString(Qt::ISODate),
                              r.time.toLocalTime().toString(Qt::ISODate));
        break;
    default:
        break;
    }
    if (!r.detail.isEmpty()) parts << r.detail;
    return parts.join(QStringLiteral("; "));
}

} // namespace

QList<FleetEvent> FleetStore::History(const QString& serial) const {
    QList<FleetEvent> list;
    d->eachRecord(serial, [&](const FleetRecord& r, const QSqlQuery& q) {
        FleetEvent e;
        e.time = r.time;
        e.action = r.action;
        e.status = r.status;
        e.host = q.value(17).toString();
        e.detail = historyDetail(r);
        list << e;
    });
    return list;
}

QList<FleetLogEntry> FleetStore::LogEntries(const QString& serial) const {
    QList<FleetLogEntry> list;
    if (!d->ensureOpen(false)) return list;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT raw, start_stamp, duration, reading, alarm_status, start_ms "
                             "FROM log_entries WHERE serial = ? ORDER BY start_stamp DESC"));
    q.addBindValue(serial);
    if (!q.exec()) {
        d->fail(QStringLiteral("fleet database"), q.lastError());
        return list;
    }
    while (q.next()) {
        FleetLogEntry e;
        e.raw = q.value(0).toByteArray();
        e.start = uint32_t(q.value(1).toLongLong());
        e.duration = uint32_t(q.value(2).toLongLong());
        e.reading = q.value(3).toInt();
        e.alarmStatus = uint8_t(q.value(4).toInt());
        e.startTime = timeFrom(q.value(5));
        list << e;
    }
    return list;
}

// ------------------------------------------------------------------ the recorder

void SetFleetRecorder(FleetStore* store) {
    gRecorder = store;
}

FleetStore* FleetRecorder() {
    return tOwnRecorder ? tRecorder : gRecorder;
}

void SetThreadFleetRecorder(FleetStore* store) {
    tOwnRecorder = true;
    tRecorder = store;
}

void SetFleetNotice(std::function<void(int waiting)> notice) {
    gNotice = std::move(notice);
}

namespace {
// Per thread: each bench worker notes the identity of the detector on its own cradle.
thread_local RSGDIdenty gLastIdentity{};
} // namespace

void NoteFleetIdentity(const RSGDIdenty& identity) {
    gLastIdentity = identity;
}

RSGDIdenty LastFleetIdentity() {
    return gLastIdentity;
}

FleetRecord FleetRecordOf(FleetAction action, uint8_t status, const QString& detail) {
    FleetRecord r;
    r.action = action;
    r.time = QDateTime::currentDateTimeUtc();
    r.status = status;
    r.identity = gLastIdentity;
    r.detail = detail;
    return r;
}

QByteArray FleetUnitBytes(const RSGDUnitCFG& unit) {
    RCommBuf buf{};
    EncodeUnitCFG(unit, buf);
    return QByteArray(reinterpret_cast<const char*>(buf.mBuf), 128);
}

QByteArray FleetGasBytes(const RSGDGasCFG& gas) {
    RCommBuf buf{};
    EncodeGasCFG(gas, buf);
    return QByteArray(reinterpret_cast<const char*>(buf.mBuf), 128);
}

void RecordFleet(const FleetRecord& record) {
    FleetStore* store = FleetRecorder();
    if (!store) return;
    store->Record(record);
    // The notice is the window's: told on the thread of the process's recorder only.
    if (gNotice && !tOwnRecorder) gNotice(store->Waiting());
}
