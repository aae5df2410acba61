// Etc > Start-up Text... of the main window: the window opens with the text Read Device
// found, writes an edited one through the window's link, and the item is off while a device
// action runs.

#include "DeviceWindowFixture.h"
#include "StartTextDlg.h"
#include "StartTextEntry.h"

#include <QAction>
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
    EXPECT_EQ(item->text(), QStringLiteral("Start-up Text...")); // the shipped text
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
