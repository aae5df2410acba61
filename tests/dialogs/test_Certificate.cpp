// The one-page calibration certificate in English and Korean: it opens with the standard
// PDF tools, its text holds the serial number and the result, and the rendered page shows
// the result's colour. With KESTRA_SHOTS set the rendered pages are kept as PNG files.
#include "CalDialogFixture.h"
#include "CalibrationRecord.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <sys/resource.h>

namespace {

CalRecord sample(const QString& result) {
    CalRecord r;
    r.when = QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9));
    r.serial = QStringLiteral("KS24010017");
    r.sensor = QStringLiteral("H2S");
    r.firmware = QStringLiteral("2.3");
    r.userId = QStringLiteral("TEAM-7");
    r.spanTenths = 255;
    r.unit = QStringLiteral("ppm");
    r.zeroBefore = 800;
    r.spanBefore = 4096;
    r.zeroAfter = 812;
    r.spanAfter = 4321;
    r.finalReading = 253;
    r.result = result;
    return r;
}

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class CertificateTest : public CalDialogFixture {};

} // namespace

TEST_F(CertificateTest, OnePageInEachLanguage) {
    struct Case {
        const char* language;
        const char* result;
        QColor box;
        const char* title; // the certificate's title in that language
    };
    const Case cases[] = {
        {"ENGLISH", "OK", QColor(0, 255, 0), "Calibration Certificate"},
        {"KOREAN", "NG", QColor(255, 0, 0), "교정 인증서"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        UseLanguage(QString::fromLatin1(c.language));
        const QString dir = testsupport::freshTempDir();
        const QString pdf = dir + QStringLiteral("/cert.pdf");
        const QString font = LangList[static_cast<size_t>(LangIndex)].mFont;
        ASSERT_EQ(WriteCalibrationCertificate(pdf, sample(QString::fromLatin1(c.result)), font),
                  QString());

        const QString info = run(QStringLiteral("pdfinfo"), {pdf});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))))
            << info.toStdString();
        const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        EXPECT_TRUE(text.contains(QStringLiteral("KS24010017"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.result)));
        // Blanks between Korean words come out of the text tool as nothing or as a control
        // character; compare without them.
        QString flat = text;
        flat.remove(QRegularExpression(QStringLiteral("[\\x00-\\x20]")));
        EXPECT_TRUE(flat.contains(QString::fromUtf8(c.title).remove(QLatin1Char(' '))))
            << text.toStdString();

        const QString png = dir + QStringLiteral("/page");
        run(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-png"),
             QStringLiteral("-singlefile"), pdf, png});
        const QImage page(png + QStringLiteral(".png"));
        ASSERT_FALSE(page.isNull());
        Keep(page, (QStringLiteral("certificate-") + QString::fromLatin1(c.language).toLower() +
                    QStringLiteral(".png"))
                       .toLatin1()
                       .constData());
        // The result box sits in the middle of the page's width, below the tables.
        int coloured = 0;
        for (int y = 0; y < page.height(); ++y)
            coloured += page.pixelColor(page.width() / 2, y) == c.box;
        EXPECT_GT(coloured, page.height() / 20);
    }
}

TEST_F(CertificateTest, AFileThatCannotBeWrittenIsReported) {
    const QString pdf = testsupport::freshTempDir() + QStringLiteral("/missing/cert.pdf");
    const QString error = WriteCalibrationCertificate(pdf, sample(QStringLiteral("OK")), {});
    EXPECT_TRUE(error.startsWith(pdf)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(pdf));
}

// A size limit (a full disk) part-way through: the certificate is written whole or not at
// all, and the failure is reported. A former certificate of the same name stays as it was.
TEST_F(CertificateTest, ASizeLimitLeavesNoTruncatedCertificate) {
    const QString dir = testsupport::freshTempDir();
    const QString pdf = dir + QStringLiteral("/cert.pdf");
    ASSERT_EQ(WriteCalibrationCertificate(pdf, sample(QStringLiteral("OK")), {}), QString());
    const QByteArray before = testsupport::readFile(pdf);
    ASSERT_TRUE(before.trimmed().endsWith("%%EOF"));
    const QString fresh = dir + QStringLiteral("/fresh.pdf");

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = static_cast<rlim_t>(before.size() / 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString replaced = WriteCalibrationCertificate(pdf, sample(QStringLiteral("NG")), {});
    const QString created = WriteCalibrationCertificate(fresh, sample(QStringLiteral("NG")), {});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_TRUE(replaced.startsWith(pdf + QStringLiteral(": "))) << replaced.toStdString();
    EXPECT_TRUE(created.startsWith(fresh + QStringLiteral(": "))) << created.toStdString();
    EXPECT_EQ(testsupport::readFile(pdf), before);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("cert.pdf")});
}
