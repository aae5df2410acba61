// The window records its actions in the fleet database named by the settings, and its
// status line says when records wait in the spool because the database cannot be reached.
#include "DeviceWindowFixture.h"
#include "FleetStore.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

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

// When the spool cannot be written either (a folder in its place), the record is held in
// memory only: the note names it as lost when the program ends, not as waiting.
TEST_F(MainFleet, TheStatusLineSaysWhenRecordsCannotBeKept) {
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (FRoot + QStringLiteral("/data")).toUtf8());
    ASSERT_TRUE(QDir().mkpath(FRoot + QStringLiteral("/data/TARVISK/fleet-spool.sqlite")));
    QFile blocker(FRoot + QStringLiteral("/blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WriteSettings("[FLEET]\r\nURL=sqlite:" + FRoot.toUtf8() + "/blocked/fleet.sqlite\r\n");
    TMainForm& form = Shown();
    QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35  (T582: 1)"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
    ASSERT_NE(FleetRecorder(), nullptr);
    EXPECT_EQ(FleetRecorder()->Waiting(), 0);

    // The spool back: the next action puts both records there, and the note says they wait.
    ASSERT_TRUE(
        QDir(FRoot + QStringLiteral("/data/TARVISK/fleet-spool.sqlite")).removeRecursively());
    QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35  (T579: 2)"));
    Form.reset();
    qputenv("XDG_DATA_HOME", oldData);
}

} // namespace
