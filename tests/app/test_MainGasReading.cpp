// The Functions menu's gas reading item: it opens the gas reading window modally, in the
// narrow layout, with the current language's texts and font, and the window is gone after
// it was closed.

#include "GasLogs.h"
#include "MainFixture.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QTimer>

using MainGasReading = MainFixture;

TEST_F(MainGasReading, MenuOpensTheWindowInTheLanguageFont) {
    TMainForm& form = Create();
    form.show();
    ASSERT_FALSE(LangList.empty());
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<TGasLogDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        seen = true;
        EXPECT_EQ(dlg->font().family(), QFont(LangList[LangIndex].mFont).family());
        EXPECT_EQ(dlg->windowTitle(), LangText(270));
        EXPECT_EQ(dlg->CalGB->x(), dlg->SensorViewGB->x() + 324 + 4); // narrow layout
        EXPECT_TRUE(dlg->FormCloseQuery());
        dlg->close();
    });
    form.MainMenuFuncGasReadingMenu->trigger();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(form.findChildren<TGasLogDlg*>().isEmpty());
}
