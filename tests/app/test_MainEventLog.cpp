// Save Event Log through the main window against the virtual detector: the download
// replaces the configuration shown, the save box proposes the report's name in the
// remembered folder, and the file written is the report of what the detector holds. The
// report's content itself is checked byte for byte by the report's own tests; here the
// flow: an empty log, a cancelled box, the folder remembered, a file that cannot be
// written, a download that fails.

#include "DeviceWindowFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <cstring>

namespace {

QString Folder(const QString& settingsPath) {
    return TIniFile(settingsPath)
        .ReadString(QStringLiteral("FOLDER"), QStringLiteral("EVENTLOG"),
                    QStringLiteral("<missing>"));
}

class MainEventLog : public DeviceWindowFixture {
  protected:
    void SetUp() override {
        DeviceWindowFixture::SetUp();
        sim::Identity id = Det.identity();
        id.life = 5000000;
        id.serial = "EV00000042";
        Det.setIdentity(id);
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        std::memcpy(cfg.mUnit.mSerialAscii, "EV00000042", 10);
        cfg.mUnit.mAlarmCount = 3;
        SetBlocks(cfg);
        // Three events on two pages, out of order.
        Log.assign(1024, 0);
        PutEvent(0, 5086400, 60, 125, 0x08, 0);
        PutEvent(1, 5500000, 750, 32767, 0x0C, 1);
        PutEvent(12, 5200000, 5, -5, 0x04, 0);
        Det.setEventLog(Log);
        Reports = FRoot + QStringLiteral("/reports");
        QDir().mkpath(Reports);
    }

    // Entry `n` (0..29) of the event memory, in the detector's byte order.
    void PutEvent(int n, uint32_t start, uint32_t duration, int16_t reading, uint8_t alarm,
                  uint8_t option) {
        uint8_t* p = Log.data() + (n / 10) * 128 + (n % 10) * 12;
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(start >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i)
            p[4 + i] = static_cast<uint8_t>(duration >> (24 - 8 * i));
        p[8] = static_cast<uint8_t>(static_cast<uint16_t>(reading) >> 8);
        p[9] = static_cast<uint8_t>(reading);
        p[10] = alarm;
        p[11] = option;
    }

    // The report for the detector's memory as of any second between `before` and `after`.
    std::vector<QByteArray> ExpectedReports(const TMainForm& form, const QDateTime& before,
                                            const QDateTime& after) const {
        RCommBuf memory{};
        std::memcpy(memory.mBuf, Log.data(), 384);
        memory.mData = 384;
        RSGDIdenty identity{};
        identity.mPID = 1;
        identity.mLife = 5000000;
        std::memcpy(identity.mSerial, "EV00000042", 10);
        const auto events = DecodeEventLog(memory, LifeLimit(form.FSGDCFG.mUnit));
        std::vector<QByteArray> out;
        for (QDateTime t = before; t <= after.addSecs(1); t = t.addSecs(1))
            out.push_back(EventReportBytes(events, form.FSGDCFG, identity, t));
        return out;
    }

    std::vector<uint8_t> Log;
    QString Reports;
};

TEST_F(MainEventLog, ReportIsWrittenAndItsFolderRemembered) {
    TMainForm& form = Shown();
    const QString file = Reports + QStringLiteral("/first.csv");
    Dialogs.files.push_back(file);
    const QDateTime before = QDateTime::currentDateTime();
    form.UserOptLogSaveBtn->click();
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T410... T35"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
    // The download replaced the configuration and the window shows it.
    EXPECT_EQ(0, std::memcmp(form.FSGDCFG.mUnit.mSerialAscii, "EV00000042", 10));
    EXPECT_EQ(form.UserOptSerialLabel->text(), QStringLiteral("EV00000042"));
    EXPECT_EQ(form.UserOptIDLabel->text(), QStringLiteral("nolva SG"));
    EXPECT_EQ(form.FCurLife, 5000000u);

    ASSERT_EQ(Dialogs.calls.size(), 1u);
    const TFakeDialogs::Call& save = Dialogs.calls[0];
    EXPECT_EQ(save.kind, QStringLiteral("save"));
    EXPECT_EQ(save.caption, T(413));
    EXPECT_EQ(save.extra, QString()); // no folder remembered yet
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^EV00000042_EVENT_\\d{12}\\.CSV$"))
                    .match(save.text)
                    .hasMatch())
        << save.text.toStdString();

    const QByteArray written = testsupport::readFile(file);
    const auto expected = ExpectedReports(form, before, after);
    EXPECT_NE(std::find(expected.begin(), expected.end(), written), expected.end())
        << written.toStdString();
    EXPECT_EQ(written.count("\r\n"), expected.front().count("\r\n"));
    EXPECT_EQ(Folder(SettingsPath()), Reports);

    // The next save box opens in that folder.
    Dialogs.calls.clear();
    Dialogs.files.push_back(Reports + QStringLiteral("/second.csv"));
    form.UserOptLogSaveBtn->click();
    ASSERT_EQ(Dialogs.Of(QStringLiteral("save")).size(), 1u);
    EXPECT_EQ(Dialogs.Of(QStringLiteral("save"))[0].extra, Reports);
    EXPECT_TRUE(QFileInfo::exists(Reports + QStringLiteral("/second.csv")));
}

TEST_F(MainEventLog, EmptyLogShowsItsBoxAndAsksNothing) {
    Det.setEventLog(std::vector<uint8_t>(1024, 0));
    TMainForm& form = Shown();
    form.UserOptLogSaveBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T410... T35"));
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs.calls[0].caption, T(221));
    EXPECT_EQ(Dialogs.calls[0].text, T(491));
    EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Information);
    EXPECT_TRUE(QDir(Reports).isEmpty());
    EXPECT_EQ(Folder(SettingsPath()), QStringLiteral("<missing>"));
}

TEST_F(MainEventLog, CancelledBoxWritesNothingAndKeepsTheFolder) {
    WriteSettings(("[FOLDER]\nEVENTLOG=" + Reports + "\n").toUtf8());
    TMainForm& form = Shown();
    Dialogs.files.push_back(std::nullopt);
    form.UserOptLogSaveBtn->click();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("save"));
    EXPECT_EQ(Dialogs.calls[0].extra, Reports);
    EXPECT_TRUE(QDir(Reports).isEmpty());
    EXPECT_EQ(Folder(SettingsPath()), Reports);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T410... T35"));
}

TEST_F(MainEventLog, FileThatCannotBeWrittenIsReported) {
    TMainForm& form = Shown();
    const QString file = FRoot + QStringLiteral("/no/such/folder/report.csv");
    Dialogs.files.push_back(file);
    form.UserOptLogSaveBtn->click();
    ASSERT_EQ(Dialogs.calls.size(), 2u);
    EXPECT_EQ(Dialogs.calls[1].kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs.calls[1].caption, T(410));
    EXPECT_TRUE(Dialogs.calls[1].text.startsWith(file + QLatin1Char('\r')))
        << Dialogs.calls[1].text.toStdString();
    EXPECT_EQ(Dialogs.calls[1].icon, IDialogs::Icon::Error);
    EXPECT_FALSE(QFileInfo::exists(file));
    // The download itself succeeded; the folder chosen is remembered all the same.
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T410... T35"));
    EXPECT_EQ(Folder(SettingsPath()), FRoot + QStringLiteral("/no/such/folder"));
    EXPECT_FALSE(form.ActionRunning());
}

TEST_F(MainEventLog, FailedDownloadAsksNothingAndKeepsTheConfiguration) {
    TMainForm& form = Shown();
    const RSGDCFG before = form.FSGDCFG;
    Det.setFault(0x61, {sim::FaultKind::Refuse, -1, 0, {}});
    int ticks = 0;
    QTimer probe;
    probe.setInterval(100);
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start();
    form.UserOptLogSaveBtn->click();
    probe.stop();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T410... T36"));
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs.calls[0].text, T(466));
    EXPECT_EQ(0, std::memcmp(&form.FSGDCFG, &before, sizeof before));
    // The second's pause after the refusal kept the window working.
    EXPECT_GE(ticks, 5);
}

} // namespace
