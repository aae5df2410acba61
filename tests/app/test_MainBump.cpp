// Etc > Bump Test: the item opens the bump test window modally with the current language's
// texts and font, filled from the configuration the window shows; the main window's device
// actions are off while it is open, and the item is off while another action runs.

#include "BenchEntry.h"
#include "BumpEntry.h"
#include "BumpTestDlg.h"
#include "MainFixture.h"
#include "Mnemonics.h"
#include "RxSpinEdit.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

using MainBump = MainFixture;

TEST_F(MainBump, MenuOpensTheWindowInsideTheActionBracket) {
    TMainForm& form = Create();
    form.show();
    ASSERT_FALSE(LangList.empty());
    EXPECT_EQ(WithoutMnemonic(form.Bump().MenuItem()->text()), QStringLiteral("Bump Test..."));
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<TBumpTestDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        seen = true;
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Bump Test"));
        EXPECT_EQ(dlg->font().family(), QFont(LangList[LangIndex].mFont).family());
        EXPECT_DOUBLE_EQ(dlg->GasSpin->Value(), form.CurrentConfig().mGas.mSpanGas / 10.0);
        EXPECT_TRUE(form.ActionRunning()) << "no other device action while it is open";
        EXPECT_FALSE(form.Bench().MenuItem()->isEnabled());
        dlg->close();
    });
    form.Bump().MenuItem()->trigger();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(form.ActionRunning());
    EXPECT_TRUE(form.Bump().MenuItem()->isEnabled());
    EXPECT_TRUE(form.findChildren<TBumpTestDlg*>().isEmpty());
}

TEST_F(MainBump, OffWhileAnActionRuns) {
    TMainForm& form = Create();
    ASSERT_TRUE(form.BeginAction());
    EXPECT_FALSE(form.Bump().MenuItem()->isEnabled());
    form.Bump().Open(); // does nothing
    EXPECT_TRUE(form.findChildren<TBumpTestDlg*>().isEmpty());
    form.EndAction();
    EXPECT_TRUE(form.Bump().MenuItem()->isEnabled());
}
