// Etc > Start-up Text... of the main window: the window opens with the text Read Device
// found, writes an edited one through the window's link, and the item is off while a device
// action runs. A loaded profile's logo goes with the next Write Device.

#include "DeviceWindowFixture.h"
#include "Mnemonics.h"
#include "ProfileEntry.h"
#include "StartTextDlg.h"
#include "StartTextEntry.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using MainStartText = DeviceWindowFixture;

} // namespace

TEST_F(MainStartText, OpensWithTheTextReadAndWritesAnEditedOne) {
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    std::memcpy(cfg.mUnit.mLogo, "KESTRA 24", 9);
    SetBlocks(cfg);
    TMainForm& form = Shown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QAction* item = form.StartText().MenuItem();
    // The shipped text, with the underlined letter the Etc menu gives it.
    EXPECT_EQ(WithoutMnemonic(item->text()), QStringLiteral("Start-up Text..."));
    EXPECT_TRUE(form.MainMenuEtcMenu->actions().contains(item));

    QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
    ASSERT_EQ(form.StartText().Known(), QStringLiteral("KESTRA 24"));

    QString shown;
    bool offDuring = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = dynamic_cast<TStartTextDlg*>(w);
            if (!dlg || !dlg->isVisible()) continue;
            timer.stop();
            shown = dlg->TextEdit->text();
            offDuring = !item->isEnabled();
            dlg->TextEdit->setFocus();
            QTest::keyClick(dlg->TextEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(dlg->TextEdit, QStringLiteral("ACME"));
            QTest::mouseClick(dlg->WriteBtn, Qt::LeftButton);
            QTest::mouseClick(dlg->CloseBtn, Qt::LeftButton);
        }
    });
    timer.start(10);
    item->trigger();
    EXPECT_EQ(shown, QStringLiteral("KESTRA 24"));
    EXPECT_TRUE(offDuring) << "a device action runs while the window is open";
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(form.StartText().Known(), QStringLiteral("ACME"));
    const auto unit = Det.unitBlock();
    EXPECT_EQ(testsupport::toHex({unit.begin() + 67, unit.begin() + 83}),
              "41 43 4D 45 00 00 00 00 00 00 00 00 00 00 00 00");
    const auto f = Frames();
    EXPECT_NE(std::find(f.begin(), f.end(), Checked("72 00")), f.end());
}

// A profile's start-up text goes with the next Write Device, after its verified write; a
// Read Device drops one that was not written yet.
TEST_F(MainStartText, AProfilesLogoIsWrittenAfterTheSettings) {
    TMainForm& form = Shown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
    const QString path = testsupport::freshTempDir() + QStringLiteral("/logo.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[PROFILE]\nlogo=KESTRA\n");
    file.close();
    ASSERT_TRUE(form.Profiles().LoadProfileFile(path));
    ASSERT_EQ(form.Profiles().PendingLogo(), QStringLiteral("KESTRA"));

    Det.clearFrames();
    QTest::mouseClick(form.UserOptWriteDeviceBtn, Qt::LeftButton);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T72... T35"));
    const auto unit = Det.unitBlock();
    EXPECT_EQ(testsupport::toHex({unit.begin() + 67, unit.begin() + 83}),
              "4B 45 53 54 52 41 00 00 00 00 00 00 00 00 00 00");
    EXPECT_FALSE(form.Profiles().PendingLogo().has_value());
    const auto f = Frames();
    const auto logo = std::find(f.begin(), f.end(), Checked("72 00"));
    ASSERT_NE(logo, f.end());
    EXPECT_NE(std::find_if(f.begin(), logo, [](const std::string& s) { return s[0] == '9'; }), logo)
        << "the settings are written first";

    ASSERT_TRUE(form.Profiles().LoadProfileFile(path));
    QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
    EXPECT_FALSE(form.Profiles().PendingLogo().has_value());
}
