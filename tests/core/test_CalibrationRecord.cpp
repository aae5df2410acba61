// The calibration record: its columns, one whole line per sequence, and a write that runs
// out of room leaving the file as it was.
#include "CalibrationRecord.h"
#include "TestSupport.h"

#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Every column has a value here; spanTenths 255 is written as "25.5" and finalReading 253 as
// "25.3", while the converter counts 800, 4096, 812 and 4321 are written as whole numbers.
CalRecord sample() {
    CalRecord r;
    r.when = QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9));
    r.serial = QStringLiteral("KS12345678");
    r.sensor = QStringLiteral("H2S");
    r.firmware = QStringLiteral("2.3");
    r.userId = QStringLiteral("TECH01");
    r.spanTenths = 255;
    r.unit = QStringLiteral("ppm");
    r.zeroBefore = 800;
    r.spanBefore = 4096;
    r.zeroAfter = 812;
    r.spanAfter = 4321;
    r.finalReading = 253;
    r.result = QStringLiteral("OK");
    r.ended = CalEnd::Completed;
    return r;
}

// The 14 column names in the order the record line writes them; the file holds this header once,
// at its start.
const char* kHeader = "time,serial,sensor,firmware,user_id,span_gas,unit,zero_before,span_before,"
                      "zero_after,span_after,final_reading,result,ended";

} // namespace

TEST(CalibrationRecord, Lines) {
    struct Case {
        const char* name;
        CalRecord r;
        const char* line;
    };
    // Resetting the after-values leaves three empty fields, so the cancelled line reads ",,,"
    // between span_before and result.
    CalRecord cancelled = sample();
    cancelled.zeroAfter.reset();
    cancelled.spanAfter.reset();
    cancelled.finalReading.reset();
    cancelled.result = QStringLiteral("NG");
    cancelled.ended = CalEnd::Cancelled;
    // The user ID holds a comma and quotes, so it comes back quoted with each inner quote doubled;
    // the Korean sensor name stays unquoted, and spanTenths -5 becomes "-0.5".
    CalRecord odd = sample();
    odd.userId = QStringLiteral("A,\"B\"");
    odd.sensor = QStringLiteral("일산화");
    odd.spanTenths = -5;
    const Case cases[] = {
        {"passed", sample(),
         "2026-03-07 14:05:09,KS12345678,H2S,2.3,TECH01,25.5,ppm,800,4096,812,4321,25.3,OK,"
         "completed"},
        {"cancelled", cancelled,
         "2026-03-07 14:05:09,KS12345678,H2S,2.3,TECH01,25.5,ppm,800,4096,,,,NG,cancelled"},
        {"quoted", odd,
         "2026-03-07 14:05:09,KS12345678,일산화,2.3,\"A,\"\"B\"\"\",-0.5,ppm,800,4096,812,4321,"
         "25.3,OK,completed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CalibrationRecordLine(c.r), QString::fromUtf8(c.line));
    }
}

TEST(CalibrationRecord, HeaderOnceThenOneLinePerSequenceInUtf8) {
    // The "sub" folder does not exist yet, so the first append must create it.
    const QString path = testsupport::freshTempDir() + QStringLiteral("/sub/calibrations.csv");
    CalRecord r = sample();
    EXPECT_EQ(AppendCalibrationRecord(r, path), QString());
    r.sensor = QStringLiteral("일산화");
    EXPECT_EQ(AppendCalibrationRecord(r, path), QString());
    // Lines end with "\n" alone, and the second line carries the sensor name as raw UTF-8 bytes.
    const QByteArray want =
        QByteArray(kHeader) + "\n" +
        "2026-03-07 14:05:09,KS12345678,H2S,2.3,TECH01,25.5,ppm,800,4096,812,4321,25.3,OK,"
        "completed\n" +
        "2026-03-07 14:05:09,KS12345678,\xEC\x9D\xBC\xEC\x82\xB0\xED\x99\x94,2.3,TECH01,25.5,ppm,"
        "800,4096,812,4321,25.3,OK,completed\n";
    EXPECT_EQ(testsupport::readFile(path), want);
}

TEST(CalibrationRecord, AShortWriteIsCutBackAndReported) {
    const QString path = testsupport::freshTempDir() + QStringLiteral("/calibrations.csv");
    ASSERT_EQ(AppendCalibrationRecord(sample(), path), QString());
    const QByteArray before = testsupport::readFile(path);

    // The file may grow by 10 more bytes only: the next line is written in part.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // About ten bytes is far shorter than a record line, so the write is cut off part-way, and
    // SIGXFSZ is ignored so that the write fails instead of killing the test.
    small.rlim_cur = static_cast<rlim_t>(before.size() + 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error = AppendCalibrationRecord(sample(), path);
    // The old limit and signal handling come back before any check, so a failing check cannot
    // leave later writes limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_TRUE(error.startsWith(path + QStringLiteral(": "))) << error.toStdString();
    EXPECT_EQ(testsupport::readFile(path), before);
    // Room again: the next line lands whole after the earlier ones.
    EXPECT_EQ(AppendCalibrationRecord(sample(), path), QString());
    const QByteArray after = testsupport::readFile(path);
    EXPECT_TRUE(after.startsWith(before));
    // Three newlines are the header, the first line and the new line, so the cut-back write left
    // no part of a line behind.
    EXPECT_EQ(after.count('\n'), 3);
}

TEST(CalibrationRecord, AFolderThatCannotBeWrittenIsReported) {
    const QString dir = testsupport::freshTempDir();
    // A plain file named "file" stands where the folder must go, so the folder cannot be made.
    QFile blocker(dir + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir + QStringLiteral("/file/calibrations.csv");
    const QString error = AppendCalibrationRecord(sample(), path);
    EXPECT_TRUE(error.startsWith(path)) << error.toStdString();
}

TEST(CalibrationRecord, LivesInTheUsersDataFolder) {
    const QString home = testsupport::freshTempDir();
    // The record's folder follows XDG_DATA_HOME, with TARVISK/calibrations.csv under it.
    qputenv("XDG_DATA_HOME", home.toUtf8());
    EXPECT_EQ(CalibrationRecordPath(), home + QStringLiteral("/TARVISK/calibrations.csv"));
}

TEST(CalibrationRecord, ANewRecordIsReadableByItsOwnerOnly) {
    const QString path = testsupport::freshTempDir() + QStringLiteral("/TARVISK/calibrations.csv");
    // Under umask 022 a default file would be 0644; expecting 0600 shows the append sets the
    // owner-only mode itself. The mask is put back before the checks run.
    const mode_t mask = ::umask(022);
    const QString error = AppendCalibrationRecord(sample(), path);
    ::umask(mask);
    ASSERT_EQ(error, QString());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
