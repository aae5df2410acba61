// The event report: decoding the event memory and the file, byte for byte, and the save
// step with its boxes.
#include "Ansi.h"
#include "DeviceWorkflows.h"
#include "FakeDialogs.h"
#include "Settings.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Every report stamp and file name in these tests is built from this fixed time. For example,
// 2024-01-31 23:59:59 gives "240131235959".
const QDateTime kNow(QDate(2024, 1, 31), QTime(23, 59, 59));
const QString kData = QStringLiteral(SGD_TEST_DATA "/eventlog/");

// Reads a memory image that is expected to be 384 bytes. At most 384 bytes are copied, so a short
// file leaves zeros and a long one is cut off. mData is always set to 384.
RCommBuf memoryFrom(const QString& name) {
    const QByteArray bytes = testsupport::readFile(kData + name);
    EXPECT_EQ(bytes.size(), 384);
    RCommBuf buf{};
    std::memcpy(buf.mBuf, bytes.constData(),
                static_cast<size_t>(std::min<qsizetype>(bytes.size(), 384)));
    buf.mData = 384;
    return buf;
}

// The configuration and identity the expected files were made for.
RSGDCFG reportConfig(bool onOff) {
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    std::memcpy(cfg.mUnit.mSerialAscii, "KS00000042", 10);
    std::memcpy(cfg.mUnit.mUserID, "AB-1\0\0", 6);
    cfg.mUnit.mFwVersion = 23;
    cfg.mUnit.mLifeRemaining = 40000000;
    cfg.mUnit.mAlarmCount = 3;
    cfg.mUnit.mAlarmTime = 3725;
    cfg.mUnit.mTotalAlarmCount = 12;
    cfg.mUnit.mTotalAlarmTime = 90000;
    cfg.mUnit.mTestCount = 7;
    // Bit 0x40 is the factory flag that the configuration view treats as the ON/OFF model.
    cfg.mUnit.mUnitFactoryFlags = onOff ? 0x40 : 0x00;
    return cfg;
}

// Uses the same serial as reportConfig, so the file name and the report header agree.
RSGDIdenty reportIdentity() {
    RSGDIdenty id{};
    id.mPID = 1;
    id.mLife = 1000000;
    std::memcpy(id.mSerial, "KS00000042", 10);
    return id;
}

class EventReportTest : public ::testing::Test {
  protected:
    // Every language text becomes "H<n>", so a dialog caption or text can be checked by its
    // number. Locale, code page, date format, factory mode and the settings folder are globals set
    // before each test.
    void SetUp() override {
        savedLocale = UserLocale();
        for (int n = 1; n <= kLangTextCount; ++n)
            SetLangText(n, QStringLiteral("H%1").arg(n));
        SetAnsiCodePage("UTF-8");
        DateFormatIndex = 0;
        FactoryMode = 0;
        folder = testsupport::freshTempDir();
        SetDataFolder(folder + QStringLiteral("/settings"));
        QDir().mkpath(folder + QStringLiteral("/settings"));
    }
    // Restores the globals SetUp changed so they do not carry into later tests.
    void TearDown() override {
        SetUserLocale(savedLocale);
        SetAnsiCodePage({});
        ClearLangText();
        FactoryMode = 0;
    }
    QLocale savedLocale;
    QString folder;
};

} // namespace

TEST_F(EventReportTest, ReportsMatchTheExpectedFilesByteForByte) {
    struct Case {
        const char* memory;
        QLocale::Language locale;
        uint8_t mode;
        bool onOff;
        const char* expected;
    };
    // The cases vary the locale (the file names mark point or comma decimals), the factory mode
    // and the ON/OFF flag over the same memory images.
    const Case cases[] = {
        {"full.bin", QLocale::English, 0, false, "full_point_user.csv"},
        {"mixed.bin", QLocale::English, 0, false, "mixed_point_user.csv"},
        {"mixed.bin", QLocale::German, 0, false, "mixed_comma_user.csv"},
        {"mixed.bin", QLocale::English, 2, false, "mixed_point_factory.csv"},
        {"mixed.bin", QLocale::German, 2, true, "mixed_comma_onoff_factory.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        SetUserLocale(QLocale(c.locale));
        FactoryMode = c.mode;
        const RSGDCFG cfg = reportConfig(c.onOff);
        const auto events =
            DecodeEventLog(memoryFrom(QString::fromLatin1(c.memory)), LifeLimit(cfg.mUnit));
        const QByteArray got = EventReportBytes(events, cfg, reportIdentity(), kNow);
        const QByteArray want = testsupport::readFile(kData + QString::fromLatin1(c.expected));
        // Comparing std::string values gives a readable diff when the bytes differ.
        EXPECT_EQ(got.toStdString(), want.toStdString());
    }
}

TEST_F(EventReportTest, ThirtyEntriesAndNoPageTail) {
    const auto events = DecodeEventLog(memoryFrom(QStringLiteral("full.bin")), kLifeLimit);
    // full.bin decodes to 30 entries with start times strictly falling from the first to the last.
    ASSERT_EQ(events.size(), 30u);
    for (const RSGDEventLog& e : events)
        EXPECT_NE(e.mStartTime, 3000000u); // the page tails
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_GT(events[i - 1].mStartTime, events[i].mStartTime);
}

TEST_F(EventReportTest, FileNameFromSerialAndTime) {
    RSGDIdenty id = reportIdentity();
    std::memcpy(id.mSerial, "0123456789", 10);
    // The serial and then "_EVENT_" come first, then the time as yyMMddHHmmss. The second check
    // shows that NUL padding in the serial is dropped.
    EXPECT_EQ(EventReportFileName(id, kNow), QStringLiteral("0123456789_EVENT_240131235959.CSV"));
    std::memcpy(id.mSerial, "AB\0\0\0\0\0\0\0\0", 10);
    EXPECT_EQ(EventReportFileName(id, kNow), QStringLiteral("AB_EVENT_240131235959.CSV"));

    // A garbled serial number must not lead the save box into another folder or give a
    // name the file system refuses: only ASCII letters, digits, "-" and "_" are kept.
    struct Case {
        // Eleven chars hold ten bytes plus a terminator. Only ten are copied into the serial.
        const char serial[11];
        const char* name;
    };
    const Case cases[] = {
        {"../../etc/", "______etc__EVENT_240131235959.CSV"},
        {"A\\B:C*D?E\"", "A_B_C_D_E__EVENT_240131235959.CSV"},
        {"KS 12\t<>|\x01", "KS_12______EVENT_240131235959.CSV"},
        {"\xC4\xD6\x7F-9_.x", "___-9__x_EVENT_240131235959.CSV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(id.mSerial, c.serial, 10);
        EXPECT_EQ(EventReportFileName(id, kNow), QString::fromLatin1(c.name));
    }
}

TEST_F(EventReportTest, EmptyLogShowsItsBoxAndAsksNothing) {
    // A zero-filled buffer with mData 0 counts as an empty log.
    RCommBuf empty{};
    TFakeDialogs dialogs;
    EXPECT_TRUE(
        SaveEventReport(empty, reportIdentity(), reportConfig(false), dialogs, kNow).isEmpty());
    // An empty log gets exactly one message box and no save dialog. Because of that, no EVENTLOG
    // folder is stored.
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(dialogs.calls[0].caption, QStringLiteral("H221"));
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("H491"));
    EXPECT_TRUE(ReadFolderSetting(QStringLiteral("EVENTLOG")).isEmpty());
}

TEST_F(EventReportTest, SaveUsesTheRememberedFolderAndRemembersTheNewOne) {
    const QString first = folder + QStringLiteral("/first"),
                  second = folder + QStringLiteral("/second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    WriteFolderSetting(QStringLiteral("EVENTLOG"), first);
    const RCommBuf memory = memoryFrom(QStringLiteral("mixed.bin"));

    // cancelled: nothing written, the folder kept
    TFakeDialogs cancel;
    EXPECT_TRUE(
        SaveEventReport(memory, reportIdentity(), reportConfig(false), cancel, kNow).isEmpty());
    // With no file queued, the fake's save dialog ends without a path, which is the cancel path.
    ASSERT_EQ(cancel.Of(QStringLiteral("save")).size(), 1u);
    // The dialog opens in the remembered folder and offers the serial-and-time name.
    EXPECT_EQ(cancel.calls[0].extra, first);
    EXPECT_EQ(cancel.calls[0].text, QStringLiteral("KS00000042_EVENT_240131235959.CSV"));
    EXPECT_EQ(cancel.calls[0].caption, QStringLiteral("H413"));
    EXPECT_EQ(ReadFolderSetting(QStringLiteral("EVENTLOG")), first);
    EXPECT_TRUE(QDir(first).entryList(QDir::Files).isEmpty());

    // saved
    TFakeDialogs save;
    const QString path = second + QStringLiteral("/report.csv");
    // The queued path is what the fake save dialog returns.
    save.files.push_back(path);
    EXPECT_EQ(SaveEventReport(memory, reportIdentity(), reportConfig(false), save, kNow), path);
    EXPECT_EQ(save.Of(QStringLiteral("message")).size(), 0u);
    // The saved file is byte for byte the expected report for mixed.bin with English settings and
    // the user mode.
    EXPECT_EQ(testsupport::readFile(path),
              testsupport::readFile(kData + QStringLiteral("mixed_point_user.csv")));
    // The folder of the chosen path replaces the remembered one.
    EXPECT_EQ(ReadFolderSetting(QStringLiteral("EVENTLOG")), second);
}

TEST_F(EventReportTest, FailedWriteLeavesNoHalfReportAndSaysSo) {
    const RCommBuf memory = memoryFrom(QStringLiteral("full.bin"));
    const QString path = folder + QStringLiteral("/old.csv");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous report\r\n");
    }

    // a file system that takes only 100 bytes
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // 100 bytes is less than the full report, so the save fails partway through.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    TFakeDialogs dialogs;
    dialogs.files.push_back(path);
    const QString written =
        SaveEventReport(memory, reportIdentity(), reportConfig(false), dialogs, kNow);
    // The limit is restored right after the save so the file reads and writes that follow are not
    // cut short.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_TRUE(written.isEmpty());
    // The old file keeps its contents and no other file is left in the folder, so a failed save
    // leaves no partial file.
    EXPECT_EQ(testsupport::readFile(path), QByteArray("previous report\r\n"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("old.csv")});
    ASSERT_EQ(dialogs.Of(QStringLiteral("message")).size(), 1u);
    const auto& box = dialogs.calls.back();
    EXPECT_EQ(box.icon, IDialogs::Icon::Error);
    // The error box starts with the path and a carriage return, and further text follows it.
    EXPECT_TRUE(box.text.startsWith(path + QLatin1Char('\r'))) << box.text.toStdString();
    EXPECT_GT(box.text.size(), path.size() + 1);

    // a folder that does not exist
    TFakeDialogs missing;
    // A path in a folder that does not exist also ends with one message box and no file.
    missing.files.push_back(folder + QStringLiteral("/no/such/folder/r.csv"));
    EXPECT_TRUE(
        SaveEventReport(memory, reportIdentity(), reportConfig(false), missing, kNow).isEmpty());
    EXPECT_EQ(missing.Of(QStringLiteral("message")).size(), 1u);
}
