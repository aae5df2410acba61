// Etc > Bench Mode: the item opens the bench mode window modally with the current language's
// texts and font, offers the fleet record only when the history is kept, and is off while
// another action of the window runs.

#include "BenchEntry.h"
#include "BenchModeDlg.h"
#include "FleetStore.h"
#include "MainFixture.h"

#include "FleetStore.h"
#include "Mnemonics.h"
#include <QAction>
#include <QApplication>

#include <QCheckBox>
#include <QTimer>

using MainBench = MainFixture;

TEST_F(MainBench, MenuOpensTheWindow) {
    TMainForm& form = Create();
    form.show();
    ASSERT_FALSE(LangList.empty());
    EXPECT_EQ(WithoutMnemonic(form.Bench().MenuItem()->text()), QStringLiteral("Bench Mode..."));
    // The window records to the fleet history of the test's own data folder; without one
    // the bench window offers no fleet step.
    FleetStore* const kept = FleetRecorder();
    for (bool history : {false, true}) {
        SCOPED_TRACE(history ? "with the fleet history" : "without");
        SetFleetRecorder(history ? kept : nullptr);
        if (history)
            form.Bench().Record = [](const BenchResult&) {
                return BenchStepResult{BenchOutcome::Done, QString()};
            };
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<TBenchModeDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            seen = true;
            EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Bench Mode"));
            EXPECT_EQ(dlg->font().family(), QFont(LangList[LangIndex].mFont).family());
            EXPECT_EQ(dlg->RecordCheck->isVisibleTo(dlg), history);
            dlg->close();
        });
        form.Bench().MenuItem()->trigger();
        EXPECT_TRUE(seen);
        EXPECT_TRUE(form.findChildren<TBenchModeDlg*>().isEmpty());
    }
    SetFleetRecorder(kept);
}

TEST_F(MainBench, OffWhileAnActionRuns) {
    TMainForm& form = Create();
    ASSERT_TRUE(form.BeginAction());
    EXPECT_FALSE(form.Bench().MenuItem()->isEnabled());
    form.EndAction();
    EXPECT_TRUE(form.Bench().MenuItem()->isEnabled());
}
