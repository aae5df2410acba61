// Etc > Data Log: one window, not modal, over the main window's link; a read in it is a
// device action of the main window (its device controls are off meanwhile), and it does not
// start while another action runs.
#include "DataLogEntry.h"
#include "DataLogImage.h"
#include "DataLogViewer.h"
#include "DeviceWindowFixture.h"

#include <QAction>
#include <QPushButton>
#include <QTableView>

namespace {

class MainDataLog : public DeviceWindowFixture {
  protected:
    TDataLogViewer* Viewer() {
        TDataLogViewer* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = dynamic_cast<TDataLogViewer*>(w)) found = v;
        return found;
    }
};

} // namespace

TEST_F(MainDataLog, OneWindowWhoseReadIsAnActionOfTheMainWindow) {
    TMainForm& form = Shown();
    NumberTexts();
    Det.setDataFlash(sim::generatedDataLog(1500), 0);

    form.DataLog().MenuItem()->trigger();
    TDataLogViewer* viewer = Viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_FALSE(viewer->isModal());
    EXPECT_EQ(viewer->windowTitle(), T(517));
    form.DataLog().MenuItem()->trigger();
    EXPECT_EQ(Viewer(), viewer) << "the same window again";

    // During the read the main window's device controls are off.
    bool readOff = false, langOff = false;
    int reads = 0;
    form.Link().OnRead = [&](const QDateTime&, const QString& line) {
        if (line.startsWith(QStringLiteral("[SEND] 80")) && ++reads == 3) {
            readOff = !form.UserOptReadDeviceBtn->isEnabled();
            langOff = !form.MainMenuLangMenu->menuAction()->isEnabled();
        }
    };
    viewer->ReadBtn->click();
    form.Link().OnRead = nullptr;
    EXPECT_TRUE(readOff);
    EXPECT_TRUE(langOff);
    EXPECT_TRUE(form.UserOptReadDeviceBtn->isEnabled());
    EXPECT_FALSE(form.ActionRunning());
    EXPECT_EQ(viewer->Table->model()->rowCount(), 1500);

    // Another action runs: the read does not start.
    ASSERT_TRUE(form.BeginAction());
    Det.clearFrames();
    viewer->ReadBtnClick();
    EXPECT_TRUE(Det.frames().empty());
    form.EndAction();
}
