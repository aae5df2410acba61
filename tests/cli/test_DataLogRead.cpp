// sgdtool df-read: the progress on standard error, and a read that stops part-way (Ctrl+C,
// a detector that goes away) keeps and writes the records read so far and says so.
#include "DataLogImage.h"
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QProcess>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class DfReadTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    void start(QProcess& p, const QString& csv) {
        testsupport::prepareSgdtool(p, testsupport::freshTempDir());
        testsupport::startSgdtool(p, {QStringLiteral("--port"),
                                      QString::fromStdString(det.slavePath()),
                                      QStringLiteral("df-read"), QStringLiteral("--csv"), csv});
        p.setReadChannel(QProcess::StandardError);
    }
    // Standard error up to the line `until` (or the end of the program).
    static QByteArray errUntil(QProcess& p, const QByteArray& until) {
        QByteArray err;
        while (!err.contains(until) && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
        }
        return err;
    }
    static int recordsOut(QProcess& p) {
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith("records=")) << out.toStdString();
        return out.mid(8).trimmed().toInt();
    }

    sim::VirtualDetector det;
    QString csv = testsupport::freshTempDir() + QStringLiteral("/df.csv");
};

} // namespace

// Standard error is no terminal here: a line every eight blocks and no carriage returns.
TEST_F(DfReadTest, ProgressLinesWhenNotATerminal) {
    const size_t records = 8 * 3072 + 100;
    det.setDataFlash(sim::generatedDataLog(records), 0);
    QProcess p;
    start(p, csv);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(err, QByteArray("data flash: block 8/32\n"));
    EXPECT_EQ(recordsOut(p), int(records));
    EXPECT_EQ(testsupport::readFile(csv).count("\r\n"), int(records) + 2);
}

// Ctrl+C stops the read after the page pair under way; a detector that goes away ends it
// with the port error. Either way the records read so far are counted and written, and
// the summary says they are only part of the log.
TEST_F(DfReadTest, StoppedPartWayKeepsTheRecords) {
    det.setDataFlash(sim::generatedDataLog(), 0);
    for (const bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt);
        det.clearFaults();
        QProcess p;
        start(p, csv);
        QByteArray err = errUntil(p, "block 8/32");
        ASSERT_TRUE(err.contains("block 8/32"));
        if (interrupt)
            ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        else
            det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
        ASSERT_TRUE(p.waitForFinished(30000));
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), interrupt ? 134 : 162) << err.toStdString();
        const int records = recordsOut(p);
        EXPECT_GE(records, 8 * 3072);
        EXPECT_LT(records, 98304);
        EXPECT_EQ(records % 24, 0);
        EXPECT_TRUE(err.contains(QByteArray("Records: ") + QByteArray::number(records) + " - "))
            << err.toStdString();
        EXPECT_TRUE(err.contains("the records read before are kept"));
        EXPECT_EQ(testsupport::readFile(csv).count("\r\n"), records + 2);
    }
}

// With a terminal on standard input a block that fails is asked about. Ctrl+C at that
// question answers "no", as typing n does: the read ends with the detector's failure and
// the records read so far, written to the file.
TEST_F(DfReadTest, InterruptAtTheRetryQuestionAnswersNo) {
    det.setDataFlash(sim::generatedDataLog(), 0);
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "Ctrl+C" : "n");
        det.clearFaults();
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        QProcess p;
        p.setStandardInputFile(QString::fromLocal8Bit(::ptsname(terminal)));
        start(p, csv);
        QByteArray err = errUntil(p, "block 8/32");
        ASSERT_TRUE(err.contains("block 8/32")) << err.toStdString();
        det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
        err += errUntil(p, "[y/N]");
        ASSERT_TRUE(err.contains("[y/N]")) << err.toStdString();
        if (interrupt)
            ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        else
            ASSERT_EQ(::write(terminal, "n\n", 2), 2);
        const bool finished = p.waitForFinished(30000);
        ::close(terminal);
        ASSERT_TRUE(finished) << "the question did not take the answer";
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 162) << err.toStdString();
        const int records = recordsOut(p);
        EXPECT_GE(records, 8 * 3072);
        EXPECT_LT(records, 98304);
        EXPECT_TRUE(err.contains("the records read before are kept")) << err.toStdString();
        EXPECT_EQ(testsupport::readFile(csv).count("\r\n"), records + 2);
    }
}
