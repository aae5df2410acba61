// The connection check window: shows the report of the real check against the virtual
// detector, copies it whole, and runs again on request.
#include "ConnectionCheckDlg.h"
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

void Keep(QWidget& w, const char* name) {
    const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    EXPECT_TRUE(w.grab().save(folder + QLatin1Char('/') + QLatin1String(name)));
}

TEST(ConnectionCheckDlg, ShowsAndCopiesTheReportOfTheVirtualDetector) {
    sim::VirtualDetector det;
    ASSERT_TRUE(det.start());
    ResetUSBPorts();
    const QString pty = QString::fromStdString(det.slavePath());
    AddExtraPort(pty);

    TConnectionCheckDlg dlg;
    dlg.show();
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

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(dlg.CopyBtn, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text + QString());
    det.stop();
    ResetUSBPorts();
}

TEST(ConnectionCheckDlg, CheckAgainShowsTheNewReport) {
    int runs = 0;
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

} // namespace
