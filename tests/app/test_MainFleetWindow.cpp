// Etc > Fleet: the fleet window opens on the store the window records to, or on the fleet the
// settings name; a fleet URL that cannot be understood is said in a box and no window opens.
#include "FleetDlg.h"
#include "FleetEntry.h"
#include "FleetStore.h"
#include "MainFixture.h"
#include "Mnemonics.h"

#include <QApplication>
#include <QTimer>
#include <cstring>

namespace {

class MainFleetWindow : public MainFixture {
  protected:
    void TearDown() override {
        SetFleetRecorder(nullptr);
        MainFixture::TearDown();
    }

    static FleetRecord seen(const char* serial, int minutesAgo) {
        FleetRecord r;
        r.action = FleetAction::Identity;
        r.time = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        r.identity.mPID = 1;
        r.identity.mSW = 23;
        r.identity.mSensor = 1;
        std::memcpy(r.identity.mSerial, serial, std::min<size_t>(std::strlen(serial), 10));
        return r;
    }

    // Clicks Etc > Fleet; the serial numbers the window showed (it is closed at once), or
    // nothing when no window opened.
    std::optional<QStringList> OpenFleetWindow(TMainForm& form) {
        std::optional<QStringList> shown;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = dynamic_cast<TFleetDlg*>(w);
                if (!dlg || !dlg->isVisible()) continue;
                QStringList serials;
                for (int r = 0; r < dlg->Filter->rowCount(); ++r)
                    serials << dlg->Filter->index(r, TFleetModel::Serial).data().toString();
                shown = serials;
                EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Fleet"));
                dlg->accept();
            }
        });
        timer.start(10);
        form.Fleet().MenuItem()->trigger();
        return shown;
    }
};

} // namespace

TEST_F(MainFleetWindow, OpensOnTheRecordersStore) {
    QString error;
    auto store =
        FleetStore::Open(QStringLiteral("sqlite:") + FRoot + QStringLiteral("/fleet.sqlite"), error,
                         FRoot + QStringLiteral("/spool.sqlite"));
    ASSERT_TRUE(store) << error.toStdString();
    ASSERT_TRUE(store->Import({seen("KS00000001", 5), seen("KS00000002", 3)}));
    TMainForm& form = Create();
    SetFleetRecorder(store.get());
    EXPECT_EQ(WithoutMnemonic(form.Fleet().MenuItem()->text()), QStringLiteral("Fleet"));
    const std::optional<QStringList> shown = OpenFleetWindow(form);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size(), 2);
    EXPECT_TRUE(shown->contains(QStringLiteral("KS00000001")));
    EXPECT_TRUE(shown->contains(QStringLiteral("KS00000002")));
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("message")).empty());
}

TEST_F(MainFleetWindow, OpensTheFleetOfTheSettingsWhenNothingRecords) {
    const QString file = FRoot + QStringLiteral("/settings-fleet.sqlite");
    {
        QString error;
        auto store = FleetStore::Open(QStringLiteral("sqlite:") + file, error,
                                      FRoot + QStringLiteral("/spool.sqlite"));
        ASSERT_TRUE(store) << error.toStdString();
        ASSERT_TRUE(store->Import({seen("KS00000042", 1)}));
    }
    WriteSettings("[FLEET]\r\nURL=sqlite:" + file.toUtf8() + "\r\n");
    TMainForm& form = Create();
    const std::optional<QStringList> shown = OpenFleetWindow(form);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, QStringList{"KS00000042"});
}

TEST_F(MainFleetWindow, AFleetUrlThatCannotBeUnderstoodIsSaid) {
    WriteSettings("[FLEET]\r\nURL=postgresql://user:secret@host/fleet\r\n");
    TMainForm& form = Create();
    EXPECT_FALSE(OpenFleetWindow(form));
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Fleet"));
    // What happened in the window's language, then the store's reason.
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The fleet history cannot be opened.\r")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("a password does not belong in the URL")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].icon, IDialogs::Icon::Error);
}
