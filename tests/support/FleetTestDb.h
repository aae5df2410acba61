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

// The server's URL ("postgresql://fleet@%2Ftmp%2F.../fleet"); empty with `why` set when the
// tests run without the fixture.
inline QString pgServerUrl(QString& why) {
    const QByteArray dir = qgetenv("SGD_TEST_PG_DIR");
    if (dir.isEmpty()) {
        why = QStringLiteral("SGD_TEST_PG_DIR is not set (run through ctest)");
        return {};
    }
    QFile f(QString::fromLocal8Bit(dir) + QStringLiteral("/url"));
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("no PostgreSQL test server: ") + f.fileName() +
              QStringLiteral(" missing");
        return {};
    }
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The socket folder of a URL written by the test server script.
inline QString pgSocketFolder(const QString& url) {
    const int at = url.indexOf(QLatin1Char('@'));
    const int slash = url.lastIndexOf(QLatin1Char('/'));
    return QUrl::fromPercentEncoding(url.mid(at + 1, slash - at - 1).toUtf8());
}

// Runs one statement on database `db` of the server as user fleet; the error text or empty.
inline QString pgExec(const QString& url, const QString& db, const QString& sql) {
    static std::atomic<int> n{0};
    const QString name = QStringLiteral("fleettest-%1").arg(++n);
    QString error;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        c.setHostName(pgSocketFolder(url));
        c.setUserName(QStringLiteral("fleet"));
        c.setDatabaseName(db);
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

// A new empty database on the server; its URL.
inline QString freshPgDatabase(const QString& serverUrl) {
    static std::atomic<int> n{0};
    const QString db = QStringLiteral("fleet_%1_%2").arg(getpid()).arg(++n);
    const QString error =
        pgExec(serverUrl, QStringLiteral("fleet"), QStringLiteral("CREATE DATABASE ") + db);
    if (!error.isEmpty()) return {};
    return serverUrl.left(serverUrl.lastIndexOf(QLatin1Char('/')) + 1) + db;
}

// A fresh fleet database on `engine`: "sqlite" a file in `folder`, any other a new database
// on the tests' PostgreSQL server. Its URL, or empty with `why` set; `skip` is set when the
// server is missing because the tests run without the fixture (not through ctest).
inline QString freshFleetUrl(const char* engine, const QString& folder, QString& why, bool& skip) {
    skip = false;
    if (QLatin1String(engine) == QLatin1String("sqlite"))
        return QStringLiteral("sqlite:") + folder + QStringLiteral("/fleet.sqlite");
    const QString server = pgServerUrl(why);
    if (server.isEmpty()) {
        skip = qEnvironmentVariableIsEmpty("SGD_TEST_PG_DIR");
        return {};
    }
    const QString url = freshPgDatabase(server);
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
