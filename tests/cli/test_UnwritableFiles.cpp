// sgdtool runs whose file cannot be written: the calibration record, the certificate, the
// bench summary and the gas reading log, each under a file size limit (ulimit -f) and with
// a folder in the file's place. The work itself is done and its result line printed; the
// file failure is said on standard error with the file's name, the exit status is not 0,
// and no file is reported as written or left behind in part.
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// The status sgdtool's README gives a run whose work was done but whose file was not
// written whole.
constexpr int kFileNotWritten = 3;

struct Result {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out, err;
};

// Where a case's files go.
struct Place {
    QString dataHome; // XDG_DATA_HOME of the run
    QString dir;      // a folder of the test's own
    QString record() const { return dataHome + QStringLiteral("/TARVISK/calibrations.csv"); }
};

class UnwritableFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(det.start());
        det.setCalibrationTimeMs(300);
        det.setSpanHoldMs(300);
    }
    void TearDown() override { det.stop(); }

    // Runs sgdtool without recording in the fleet; `limit` bytes is its file size limit
    // (0 for none).
    Result run(const Place& place, const QStringList& args, rlim_t limit) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_DATA_HOME"), place.dataHome);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
        if (limit > 0)
            p.setChildProcessModifier([limit] {
                rlimit l{};
                getrlimit(RLIMIT_FSIZE, &l);
                l.rlim_cur = limit;
                setrlimit(RLIMIT_FSIZE, &l);
            });
        p.start(QStringLiteral(SGDTOOL_PATH),
                QStringList{QStringLiteral("--no-record"), QStringLiteral("--port"),
                            QString::fromStdString(det.slavePath())} +
                    args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), p.exitStatus(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
};

// A file of `size` bytes: the header line, then rows of filler up to the size.
QByteArray filled(const QByteArray& header, int size) {
    QByteArray bytes = header;
    while (bytes.size() < size)
        bytes += QByteArray(std::min<qsizetype>(60, size - bytes.size() - 1), 'x') + '\n';
    return bytes.left(size);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

const QByteArray kRecordHeader =
    "time,serial,sensor,firmware,user_id,span_gas,unit,zero_before,span_before,zero_after,"
    "span_after,final_reading,result,ended\n";
const QByteArray kSummaryHeader =
    "time,serial,identity,profile,event_log,fleet,result,reason,event_log_file\n";
constexpr int kFilled = 64 * 1024 - 16; // a file the limit lets grow by 16 bytes only
constexpr rlim_t kLimit = 64 * 1024;

} // namespace

TEST_F(UnwritableFiles, EachRunSaysSoAndExitsNonZero) {
    const QStringList calibrate{QStringLiteral("calibrate"), QStringLiteral("--span"),
                                QStringLiteral("25.5"), QStringLiteral("--second-ms"),
                                QStringLiteral("10")};
    const QStringList gasLog{QStringLiteral("gas-log"), QStringLiteral("--seconds"),
                             QStringLiteral("1.5"), QStringLiteral("--csv")};
    struct Case {
        const char* name;
        // The arguments after the command's own, given the place.
        std::function<QStringList(const Place&)> args;
        // Sets the place up; returns the file at fault.
        std::function<QString(const Place&)> prepare;
        rlim_t limit;
        int exitCode;
        const char* resultLine; // a line of standard output, as a pattern
        const char* message;    // standard error holds it, then the file's name
    };
    const Case cases[] = {
        {"record: size limit", [&](const Place&) { return calibrate; },
         [](const Place& p) {
             writeFile(p.record(), filled(kRecordHeader, kFilled));
             return p.record();
         },
         kLimit, kFileNotWritten, "^result=OK$", "The calibration record could not be written. "},
        {"record: a folder in its place", [&](const Place&) { return calibrate; },
         [](const Place& p) {
             QDir().mkpath(p.record());
             return p.record();
         },
         0, kFileNotWritten, "^result=OK$", "The calibration record could not be written. "},
        {"certificate: size limit",
         [&](const Place& p) {
             return calibrate + QStringList{QStringLiteral("--certificate"),
                                            p.dir + QStringLiteral("/cert.pdf")};
         },
         [](const Place& p) {
             writeFile(p.dir + QStringLiteral("/cert.pdf"), "an earlier certificate");
             return p.dir + QStringLiteral("/cert.pdf");
         },
         8 * 1024, kFileNotWritten, "^result=OK$", "The certificate could not be written. "},
        {"certificate: a folder in its place",
         [&](const Place& p) {
             return calibrate + QStringList{QStringLiteral("--certificate"),
                                            p.dir + QStringLiteral("/cert.pdf")};
         },
         [](const Place& p) {
             QDir().mkpath(p.dir + QStringLiteral("/cert.pdf"));
             return p.dir + QStringLiteral("/cert.pdf");
         },
         0, kFileNotWritten, "^result=OK$", "The certificate could not be written. "},
        {"summary: size limit",
         [](const Place& p) {
             return QStringList{QStringLiteral("bench"),
                                QStringLiteral("--profile"),
                                p.dir + QStringLiteral("/bench.ini"),
                                QStringLiteral("--summary"),
                                p.dir + QStringLiteral("/summary.csv"),
                                QStringLiteral("--count"),
                                QStringLiteral("1")};
         },
         [](const Place& p) {
             writeFile(p.dir + QStringLiteral("/bench.ini"), "[PROFILE]\r\nuserId=BENCH1\r\n");
             writeFile(p.dir + QStringLiteral("/summary.csv"), filled(kSummaryHeader, kFilled));
             return p.dir + QStringLiteral("/summary.csv");
         },
         kLimit, kFileNotWritten, "^done=1 failed=0$", "the summary row was not written: "},
        {"summary: a folder in its place",
         [](const Place& p) {
             return QStringList{QStringLiteral("bench"), QStringLiteral("--profile"),
                                p.dir + QStringLiteral("/bench.ini"), QStringLiteral("--summary"),
                                p.dir + QStringLiteral("/summary.csv")};
         },
         [](const Place& p) {
             writeFile(p.dir + QStringLiteral("/bench.ini"), "[PROFILE]\r\nuserId=BENCH1\r\n");
             QDir().mkpath(p.dir + QStringLiteral("/summary.csv"));
             return p.dir + QStringLiteral("/summary.csv");
         },
         // Found before the first detector: the command line's status, nothing done.
         0, 2, nullptr, "sgdtool: "},
        {"log: size limit",
         [&](const Place& p) { return gasLog + QStringList{p.dir + QStringLiteral("/g.csv")}; },
         [](const Place& p) { return p.dir + QStringLiteral("/g.csv"); },
         // Less than the log's header.
         64, kFileNotWritten, "^t=1\\.", "The log is not being written: "},
        {"log: a folder in its place",
         [&](const Place& p) { return gasLog + QStringList{p.dir + QStringLiteral("/g.csv")}; },
         [](const Place& p) {
             QDir().mkpath(p.dir + QStringLiteral("/g.csv"));
             return p.dir + QStringLiteral("/g.csv");
         },
         0, kFileNotWritten, "^t=1\\.", "The log is not being written: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Place place{testsupport::freshTempDir(), testsupport::freshTempDir()};
        const QString file = c.prepare(place);
        const QFileInfo before(file);
        const QByteArray content = before.isFile() ? testsupport::readFile(file) : QByteArray();

        const Result r = run(place, c.args(place), c.limit);
        ASSERT_EQ(r.exitStatus, QProcess::NormalExit) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        if (c.resultLine) {
            EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.resultLine),
                                           QRegularExpression::MultilineOption)
                            .match(r.out)
                            .hasMatch())
                << r.out.toStdString();
        }
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message) + file)) << r.err.toStdString();
        // Nothing is reported as written.
        EXPECT_FALSE(r.out.contains(QStringLiteral("certificate="))) << r.out.toStdString();
        // The file is as it was, or a log without a torn header: no part of anything.
        if (before.isFile() || before.isDir()) {
            EXPECT_EQ(QFileInfo(file).isDir(), before.isDir());
            if (before.isFile()) {
                EXPECT_EQ(testsupport::readFile(file), content);
            }
        } else {
            EXPECT_EQ(QFileInfo(file).size(), 0);
        }
        // No temporary file beside it.
        for (const QString& name :
             QDir(QFileInfo(file).absolutePath())
                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
    }
}
