// The connection check window: shows the report of the real check against the virtual
// detector, copies it whole, runs again on request, and speaks the current language.
#include "ConnectionCheckDlg.h"
#include "Settings.h"
#include "ShippedLanguage.h"
#include "TestSupport.h"
#include "USBtoUART.h"
#include "VirtualDetector.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Saves a picture of the widget as a PNG file in the folder KESTRA_SHOTS names, creating it and
// any missing parents first. With the variable unset it does nothing. A failed save marks the test
// failed but lets it run on.
void Keep(QWidget& w, const char* name) {
    const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    EXPECT_TRUE(w.grab().save(folder + QLatin1Char('/') + QLatin1String(name)));
}

// The window's texts come from the shipped language files (English unless a test says else).
class ConnectionCheckDlgTest : public ::testing::Test {
  protected:
    // Each test gets a new data folder, so settings written by one test never reach the next. The
    // ASSERT stops the test when the English texts cannot be loaded, because every text compared
    // below is English.
    void SetUp() override {
        SetDataFolder(testsupport::freshTempDir() + QStringLiteral("/config"));
        ASSERT_TRUE(UseShippedLanguage(QStringLiteral("ENGLISH")));
    }
};

TEST_F(ConnectionCheckDlgTest, ShowsAndCopiesTheReportOfTheVirtualDetector) {
    // The port list is reset and the virtual detector's terminal is added as an extra port, so the
    // check finds the virtual detector's port by that path. The ASSERT stops the test when the
    // detector cannot start.
    sim::VirtualDetector det;
    ASSERT_TRUE(det.start());
    ResetUSBPorts();
    const QString pty = QString::fromStdString(det.slavePath());
    AddExtraPort(pty);

    TConnectionCheckDlg dlg;
    dlg.show();
    // Check runs the whole check before it returns, since the report is read straight after it
    // with no wait.
    dlg.Check();
    EXPECT_TRUE(dlg.Report().answered);
    EXPECT_EQ(dlg.SummaryLabel->text(), QStringLiteral("A detector answered."));
    const QString text = dlg.ReportEdit->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("OK: Port %1 opens.\n").arg(pty)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(
        QStringLiteral("OK: The detector answered the handshake on %1 after ").arg(pty)))
        << text.toStdString();
    Keep(dlg, "connection-check.png");

    // The clipboard is cleared first, so a matching text afterwards can only have come from the
    // Copy button.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(dlg.CopyBtn, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text + QString());
    // The added port is removed again so that later tests start from an empty port list.
    det.stop();
    ResetUSBPorts();
}

TEST_F(ConnectionCheckDlgTest, CheckAgainShowsTheNewReport) {
    int runs = 0;
    // The check function counts its calls, so the first report holds "Finding 1" and a rerun holds
    // "Finding 2". The second line can only match if Again calls the function again rather than
    // showing the old report. A finding whose first field is true is printed as "PROBLEM:", with
    // its remedy on the next line after "  -> ".
    TConnectionCheckDlg dlg(nullptr, [&runs] {
        ConnectionReport r;
        ++runs;
        r.findings.push_back(
            {true, QStringLiteral("Finding %1.").arg(runs), QStringLiteral("Do it.")});
        return r;
    });
    dlg.show();
    dlg.Check();
    EXPECT_EQ(dlg.ReportEdit->toPlainText(), QStringLiteral("PROBLEM: Finding 1.\n  -> Do it.\n"));
    EXPECT_TRUE(dlg.SummaryLabel->text().startsWith(QStringLiteral("No detector answered.")));
    QTest::mouseClick(dlg.AgainBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.ReportEdit->toPlainText(), QStringLiteral("PROBLEM: Finding 2.\n  -> Do it.\n"));
    Keep(dlg, "connection-check-problem.png");
}

// In German and in Korean the window, its buttons, the summary and every finding of a real
// check (a port that does not exist, no cradle, no handshake) are in that language, each
// value in its place.
TEST_F(ConnectionCheckDlgTest, SpeaksTheCurrentLanguage) {
    // The UTF-8 literals are split wherever a letter that is also a hex digit follows an escape. A
    // hex escape in C++ takes every hex digit after it, so "\xBC" followed by "fung" would become
    // one wrong escape.
    const struct {
        const char* language;
        const char* title;
        const char* again;
        const char* close;
        const char* summary;
        const char* finding; // the missing port's line of the report
        const char* shot;
    } cases[] = {
        {"GERMAN",
         "Verbindungspr\xC3\xBC"
         "fung",
         "Erneut pr\xC3\xBC"
         "fen",
         "Schlie\xC3\x9F"
         "en",
         "Kein Ger\xC3\xA4t hat geantwortet. Befund und Abhilfe:",
         "PROBLEM: Schnittstelle /dev/no-such-cradle existiert nicht (mehr).\n"
         "  -> Den mit --port angegebenen Namen pr\xC3\xBC"
         "fen oder die Schale neu "
         "anschlie\xC3\x9F"
         "en.\n",
         "connection-check-de.png"},
        {"KOREAN", "\xEC\x97\xB0\xEA\xB2\xB0 \xEC\xA0\x90\xEA\xB2\x80",
         "\xEB\x8B\xA4\xEC\x8B\x9C \xEC\xA0\x90\xEA\xB2\x80", "\xEB\x8B\xAB\xEA\xB8\xB0",
         "\xEC\x9D\x91\xEB\x8B\xB5\xED\x95\x9C \xEA\xB0\x90\xEC\xA7\x80\xEA\xB8\xB0"
         "\xEA\xB0\x80 \xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. "
         "\xED\x99\x95\xEC\x9D\xB8\xEB\x90\x9C \xEB\x82\xB4\xEC\x9A\xA9\xEA\xB3\xBC "
         "\xEC\xA1\xB0\xEC\xB9\x98 \xEB\xB0\xA9\xEB\xB2\x95:",
         "\xEB\xAC\xB8\xEC\xA0\x9C: \xED\x8F\xAC\xED\x8A\xB8 /dev/no-such-cradle"
         "\xEC\x9D\xB4(\xEA\xB0\x80) \xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4"
         "(\xEB\x8D\x94 \xEC\x9D\xB4\xEC\x83\x81 \xEC\x97\x86\xEC\x9D\x8C).\n",
         "connection-check-ko.png"},
    };
    // One fresh, empty root serves both languages. Its sys and proc folders do not exist, so no
    // cradle is found.
    const QString root = testsupport::freshTempDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(UseShippedLanguage(QString::fromLatin1(c.language)));
        // The real CheckConnection runs on a made-up system: empty roots, no brltty paths, one
        // port that does not exist, and a handshake that returns no tries. Each language therefore
        // gets the same three findings.
        TConnectionCheckDlg dlg(nullptr, [&root] {
            CheckSystem system;
            system.sysRoot = root + QStringLiteral("/sys");
            system.procRoot = root + QStringLiteral("/proc");
            system.brlttyPaths = {};
            system.extraPorts = {QStringLiteral("/dev/no-such-cradle")};
            system.handshake = [](const std::vector<QString>&) {
                return std::vector<HandshakeTry>{};
            };
            return CheckConnection(system);
        });
        dlg.show();
        dlg.Check();
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dlg.AgainBtn->text(), QString::fromUtf8(c.again));
        EXPECT_EQ(dlg.CloseBtn->text(), QString::fromUtf8(c.close));
        EXPECT_EQ(dlg.SummaryLabel->text(), QString::fromUtf8(c.summary));
        const QString text = dlg.ReportEdit->toPlainText();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.finding))) << text.toStdString();
        // Three findings (no cradle, the port, no handshake), none with an unfilled place.
        EXPECT_EQ(text.count(u'\n') - text.count(QStringLiteral("\n  -> ")), 3)
            << text.toStdString();
        // A placeholder left unfilled in a translated text would still show its brace.
        EXPECT_FALSE(text.contains(u'{')) << text.toStdString();
        Keep(dlg, c.shot);
    }
}

} // namespace
