// sgdtool fleet report FILE.pdf: the compliance report of what the tool recorded, on an
// SQLite fleet in a fresh folder; its arguments checked before anything is opened, and a
// file that cannot be written reported with its name.
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The outcome of one sgdtool run; exitCode stays -1 only if it is never set from a finished
// process.
struct Result {
    int exitCode = -1;
    QString out, err;
};

// Returns the helper's standard output, or an empty string if it runs past 60 s or exits non-zero,
// so a missing or failing pdfinfo or pdftotext shows up as a failed contains check.
QString text(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class FleetReportCommand : public ::testing::Test {
  protected:
    // The serial REPORT-007 given here is the one the report body is later expected to show.
    void SetUp() override {
        sim::Identity id;
        id.serial = "REPORT-007";
        sim::Options options;
        options.identity = id;
        det = std::make_unique<sim::VirtualDetector>(options);
        ASSERT_TRUE(det->start());
    }
    void TearDown() override {
        if (det) det->stop();
    }
    // Settings and data go to folders inside the test's fresh folder, so nothing of the user's own
    // configuration is read or changed; the wait is up to 120 s.
    Result Run(QStringList args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the tool chooses its own
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
        // The fleet URL and detector port come before the command's own arguments on every run.
        args = QStringList{QStringLiteral("--fleet-url"), url, QStringLiteral("--port"),
                           QString::fromStdString(det->slavePath())} +
               args;
        p.start(QStringLiteral(SGDTOOL_PATH), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    std::unique_ptr<sim::VirtualDetector> det;
    // Declared before url, so it is initialised first and url can be built from it.
    QString folder = testsupport::freshTempDir();
    QString url = QStringLiteral("sqlite:") + folder + QStringLiteral("/fleet.sqlite");
};

} // namespace

TEST_F(FleetReportCommand, ReportsWhatWasRecorded) {
    // This run connects to the detector, which is what puts it in the fleet database for the
    // report to count as one detector.
    Result r = Run({QStringLiteral("read-config")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // The space in the file name checks that a path with a space reaches the tool whole.
    const QString pdf = folder + QStringLiteral("/fleet report.pdf");
    r = Run({QStringLiteral("fleet"), QStringLiteral("report"), pdf});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("detectors=1\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("report=") + pdf + QLatin1Char('\n')));

    const QString info = text(QStringLiteral("pdfinfo"), {pdf});
    // The report is expected to fit on exactly one page.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))))
        << info.toStdString();
    const QString body = text(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_TRUE(body.contains(QStringLiteral("Fleet Compliance Report"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("REPORT-007"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Page 1 / 1"))) << body.toStdString();
}

TEST_F(FleetReportCommand, RefusesBadArgumentsAndReportsAFileThatCannotBeWritten) {
    // A fault of the command line: exit status 2, before anything is opened.
    EXPECT_EQ(Run({QStringLiteral("fleet"), QStringLiteral("report")}).exitCode, 2);
    // Two file names are as much a command-line fault as none.
    EXPECT_EQ(Run({QStringLiteral("fleet"), QStringLiteral("report"), QStringLiteral("a.pdf"),
                   QStringLiteral("b.pdf")})
                  .exitCode,
              2);
    // No frames reached the detector, so neither refused run opened the port.
    EXPECT_TRUE(det->frames().empty());

    // The parent folder does not exist, so the file cannot be created: exit 1, an error starting
    // with the path and ": ", and no file left there.
    const QString bad = folder + QStringLiteral("/missing/report.pdf");
    const Result r = Run({QStringLiteral("fleet"), QStringLiteral("report"), bad});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(bad + QStringLiteral(": "))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(bad));
}
