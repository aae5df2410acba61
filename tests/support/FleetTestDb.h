#pragma once
// The two databases the fleet tests run on: an SQLite file in a fresh folder, and a fresh
// database on the tests' own PostgreSQL server (scripts/pg-test-server.sh, started by CTest
// as a fixture; its URL is in $SGD_TEST_PG_DIR/url).

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <atomic>
#include <unistd.h>

namespace fleettest {

// One of the server's URLs (scripts/pg-test-server.sh writes them): "url" the superuser on
// the socket ("postgresql://fleet@%2Ftmp%2F...:PORT/fleet"), "url-site" a role confined to
// its own schema, "url-tls" TCP with verify-full. Empty with `why` set when the tests run
// without the fixture.
inline QString pgServerUrl(QString& why, const char* which = "url") {
    const QByteArray dir = qgetenv("SGD_TEST_PG_DIR");
    if (dir.isEmpty()) {
        why = QStringLiteral("SGD_TEST_PG_DIR is not set (run through ctest)");
        return {};
    }
    QFile f(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(which));
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("no PostgreSQL test server: ") + f.fileName() +
              QStringLiteral(" missing");
        return {};
    }
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The parts of a URL the test server script writes, taken apart here without the store's
// parser: postgresql://USER@HOST:PORT/DB[?a=b&c=d], HOST percent-encoded.
struct PgParts {
    QString user, host, db, options;
    int port = -1;
};
inline PgParts pgParts(const QString& url) {
    PgParts p;
    QString rest = url.mid(url.indexOf(QLatin1String("://")) + 3);
    if (const int q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        p.options = rest.mid(q + 1).replace(QLatin1Char('&'), QLatin1Char(';'));
        rest = rest.left(q);
    }
    const int at = rest.indexOf(QLatin1Char('@'));
    const int slash = rest.indexOf(QLatin1Char('/'));
    p.user = rest.left(at);
    p.db = rest.mid(slash + 1);
    QString hostPort = rest.mid(at + 1, slash - at - 1);
    if (const int colon = hostPort.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        p.port = hostPort.mid(colon + 1).toInt();
        hostPort = hostPort.left(colon);
    }
    p.host = QUrl::fromPercentEncoding(hostPort.toUtf8());
    return p;
}

// The socket folder of a URL written by the test server script.
inline QString pgSocketFolder(const QString& url) {
    return pgParts(url).host;
}

// A URL with another database.
inline QString pgWithDatabase(const QString& url, const QString& db) {
    const int slash = url.indexOf(QLatin1Char('/'), url.indexOf(QLatin1String("://")) + 3);
    const int q = url.indexOf(QLatin1Char('?'), slash);
    return url.left(slash + 1) + db + (q >= 0 ? url.mid(q) : QString());
}

// A connection `name` of the test's own (not through the store) as the URL says: its user,
// host, port, database and options.
inline QSqlDatabase pgConnection(const QString& name, const QString& url) {
    const PgParts p = pgParts(url);
    QSqlDatabase c = QSqlDatabase::contains(name)
                         ? QSqlDatabase::database(name, false)
                         : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    c.setHostName(p.host);
    c.setUserName(p.user);
    c.setDatabaseName(p.db);
    if (p.port > 0) c.setPort(p.port);
    c.setConnectOptions(p.options);
    return c;
}

// Runs one statement on database `db` of the server as user fleet; the error text or empty.
inline QString pgExec(const QString& url, const QString& db, const QString& sql) {
    static std::atomic<int> n{0};
    const QString name = QStringLiteral("fleettest-%1").arg(++n);
    QString error;
    {
        QSqlDatabase c = pgConnection(name, pgWithDatabase(url, db));
        if (!c.open()) {
            error = c.lastError().text();
        } else {
            QSqlQuery q(c);
            if (!q.exec(sql)) error = q.lastError().text();
            c.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// A new empty database on the server (created by the superuser of `serverUrl`); the URL
// `asUrl` (the server's URL by default) with that database.
inline QString freshPgDatabase(const QString& serverUrl, QString asUrl = QString()) {
    static std::atomic<int> n{0};
    const QString db = QStringLiteral("fleet_%1_%2").arg(getpid()).arg(++n);
    const QString error =
        pgExec(serverUrl, QStringLiteral("fleet"), QStringLiteral("CREATE DATABASE ") + db);
    if (!error.isEmpty()) return {};
    return pgWithDatabase(asUrl.isEmpty() ? serverUrl : asUrl, db);
}

// A fresh fleet database on `engine`: "sqlite" a file in `folder`; "postgresql" a new
// database on the tests' PostgreSQL server, "postgresql-site" the same reached as a role
// confined to its own schema, "postgresql-tls" the same over TLS with verify-full. Its URL,
// or empty with `why` set; `skip` is set when the server is missing because the tests run
// without the fixture (not through ctest).
inline QString freshFleetUrl(const char* engine, const QString& folder, QString& why, bool& skip) {
    skip = false;
    const QLatin1String name(engine);
    if (name == QLatin1String("sqlite"))
        return QStringLiteral("sqlite:") + folder + QStringLiteral("/fleet.sqlite");
    const QString server = pgServerUrl(why);
    const QString as = name == QLatin1String("postgresql-site")  ? pgServerUrl(why, "url-site")
                       : name == QLatin1String("postgresql-tls") ? pgServerUrl(why, "url-tls")
                                                                 : server;
    if (server.isEmpty() || as.isEmpty()) {
        skip = qEnvironmentVariableIsEmpty("SGD_TEST_PG_DIR");
        return {};
    }
    const QString url = freshPgDatabase(server, as);
    if (url.isEmpty()) why = QStringLiteral("no new database on ") + server;
    return url;
}

// scripts/pg-test-server.sh COMMAND DIR; true on success.
inline bool pgServerScript(const QString& command, const QString& dir) {
    QProcess p;
    p.start(QStringLiteral(SGD_SOURCE_DIR "/scripts/pg-test-server.sh"), {command, dir});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A PostgreSQL server of one test's own in a fresh folder, so that stopping it disturbs no
// other test; stopped when it goes. `url` is empty when it did not start.
struct OwnPgServer {
    OwnPgServer() : dir(testsupport::freshTempDir()) {
        if (pgServerScript(QStringLiteral("start"), dir))
            url = QString::fromUtf8(testsupport::readFile(dir + QStringLiteral("/url"))).trimmed();
    }
    ~OwnPgServer() { pgServerScript(QStringLiteral("stop"), dir); }
    OwnPgServer(const OwnPgServer&) = delete;
    OwnPgServer& operator=(const OwnPgServer&) = delete;
    // The script's halt (the server paused) or resume; true on success.
    bool Run(const QString& command) { return pgServerScript(command, dir); }

    QString dir, url;
};

} // namespace fleettest
