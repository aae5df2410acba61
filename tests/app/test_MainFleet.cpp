// The window records its actions in the fleet database named by the settings, and its
// status line says when records wait in the spool because the database cannot be reached.
#include "DeviceWindowFixture.h"
#include "FleetStore.h"

#include <QFile>
#include <QPushButton>

namespace {

using MainFleet = DeviceWindowFixture;

TEST_F(MainFleet, AReadIsRecordedInTheDatabaseOfTheSettings) {
    const QString file = FRoot + QStringLiteral("/shared/fleet.sqlite");
    WriteSettings("[FLEET]\r\nURL=sqlite:" + file.toUtf8() + "\r\n");
    TMainForm& form = Shown();
    form.UserOptReadDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));

    QString error;
    auto store = FleetStore::Open(QStringLiteral("sqlite:") + file, error,
                                  FRoot + QStringLiteral("/spool.sqlite"));
    ASSERT_TRUE(store && store->Connected()) << error.toStdString();
    const QList<FleetEvent> history = store->History(QStringLiteral("KS12345678"));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].action, FleetAction::ReadDevice);
    EXPECT_EQ(history[0].status, 0);
}

TEST_F(MainFleet, TheStatusLineSaysWhenRecordsWaitInTheSpool) {
    // A plain file where the database's folder should be: it cannot be opened.
    QFile blocker(FRoot + QStringLiteral("/blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WriteSettings("[FLEET]\r\nURL=sqlite:" + FRoot.toUtf8() + "/blocked/fleet.sqlite\r\n");
    TMainForm& form = Shown();
    form.UserOptReadDeviceBtn->click();
    // The action succeeds as before; the line adds how many records wait.
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35  (T579: 1)"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
    form.UserOptReadDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35  (T579: 2)"));
    ASSERT_NE(FleetRecorder(), nullptr);
    EXPECT_EQ(FleetRecorder()->Waiting(), 2);

    // Once the database can be reached, the next action sends what waited and the note goes.
    ASSERT_TRUE(QFile::remove(FRoot + QStringLiteral("/blocked")));
    ASSERT_EQ(FleetRecorder()->FlushSpool(), 2);
    form.UserOptReadDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));
}

} // namespace
