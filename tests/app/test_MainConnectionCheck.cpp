// A failure the connection check can explain offers it in its message box; Etc > Connection
// Check opens the check's window.
#include "ConnectionCheckDlg.h"
#include "ConnectionCheckEntry.h"
#include "ConnectionHelp.h"
#include "DeviceWindowFixture.h"
#include "Mnemonics.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

class MainConnectionCheck : public DeviceWindowFixture {
  protected:
    // No bridge and no extra port: every action ends with 255.
    void NoPorts() {
        ResetUSBPorts();
        const QString sys = testsupport::freshTempDir();
        QDir().mkpath(sys + QStringLiteral("/class/tty"));
        SetSysfsRoot(sys);
    }
    void TearDown() override {
        SetSysfsRoot(QStringLiteral("/sys"));
        DeviceWindowFixture::TearDown();
    }

    // Closes the connection check window once it is shown modally; its report text.
    QString CloseCheckWindowWhenShown(QTimer& timer) {
        auto text = std::make_shared<QString>();
        QObject::connect(&timer, &QTimer::timeout, [&timer, text] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = dynamic_cast<TConnectionCheckDlg*>(w);
                if (!dlg || !dlg->isVisible() || !dlg->CloseBtn->isEnabled()) continue;
                *text = dlg->ReportEdit->toPlainText();
                timer.stop();
                dlg->accept();
            }
        });
        timer.start(10);
        FShown = text;
        return {};
    }
    std::shared_ptr<QString> FShown;
};

TEST_F(MainConnectionCheck, OffersTheCheckOnlyForConnectionFailures) {
    for (uint8_t code = 1; code != 0; ++code)
        EXPECT_EQ(OffersConnectionCheck(code), code == 255 || code == 161 || code == 160)
            << int(code);
}

TEST_F(MainConnectionCheck, NoPortAsksAndRunsTheCheckOnYes) {
    TMainForm& form = Shown();
    NoPorts();

    // "No": the question was the only box, and no check window opened.
    form.UserOptReadDeviceBtn->click();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("question"));
    EXPECT_TRUE(Dialogs.calls[0].text.endsWith(QStringLiteral("\n\n") + T(345)))
        << Dialogs.calls[0].text.toStdString();

    // "Yes": the check's window shows why: a problem (347), no cradle connected (348).
    Dialogs.calls.clear();
    Dialogs.questions.push_back(true);
    QTimer timer;
    CloseCheckWindowWhenShown(timer);
    form.UserOptReadDeviceBtn->click();
    EXPECT_FALSE(timer.isActive()) << "the check window was not shown";
    EXPECT_TRUE(FShown->startsWith(T(347) + QStringLiteral(": ") + T(348) + QLatin1Char('\n')))
        << FShown->toStdString();
    EXPECT_FALSE(form.ActionRunning());
}

TEST_F(MainConnectionCheck, EtcMenuOpensTheCheck) {
    TMainForm& form = Shown();
    QTimer timer;
    CloseCheckWindowWhenShown(timer);
    form.ConnectionCheck().MenuItem()->trigger();
    // The window's port is the virtual detector, which answers: in order (346), the detector
    // answered the handshake (376).
    EXPECT_TRUE(FShown->contains(T(346) + QStringLiteral(": ") + T(376) + QLatin1Char('\n')))
        << FShown->toStdString();
}

// The menu item and the check's window follow the language chosen in the Language menu.
TEST_F(MainConnectionCheck, MenuItemAndWindowFollowTheLanguage) {
    TMainForm& form = Create();
    form.show();
    EXPECT_EQ(WithoutMnemonic(form.ConnectionCheck().MenuItem()->text()),
              QStringLiteral("Connection Check"));
    form.MainMenuLangMenuItems[4]->trigger();
    ASSERT_EQ(LangIndex, 4);
    EXPECT_EQ(WithoutMnemonic(form.ConnectionCheck().MenuItem()->text()),
              QString::fromUtf8("Verbindungspr\xC3\xBC"
                                "fung"));
    QTimer timer;
    CloseCheckWindowWhenShown(timer);
    form.ConnectionCheck().MenuItem()->trigger();
    EXPECT_TRUE(FShown->contains(QStringLiteral("OK: Das Ger\u00E4t hat den Handshake an ")))
        << FShown->toStdString();
}

} // namespace
