// Etc > Fleet on a fleet held in memory: the table's order, sorting, filtering and marks, a
// detector's history newest first, the CSV of what is shown, and the PDF compliance report
// read back with the standard PDF tools (overdue first, every page numbered). With
// KESTRA_SHOTS set the window and the report's first page are kept as PNG files.
#include "Ansi.h"
#include "FakeDialogs.h"
#include "FleetDlg.h"
#include "Language.h"
#include "Settings.h"
#include "ShippedLanguage.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

// A fixed clock in UTC, so the due marks and day counts do not depend on the day or time zone the
// tests run in.
const QDateTime kNow(QDate(2026, 12, 12), QTime(9, 30, 0), Qt::UTC);

// Every detector built here has the same last-seen time, so only the passed fields vary. A nullopt
// calibration or bump date stands for one never done, which the cells show as T585 with no fill.
FleetDetector det(const char* serial, int sensor, const char* fw, uint32_t life,
                  std::optional<QDate> cal, std::optional<QDate> bump, int alarms) {
    FleetDetector d;
    d.serial = QString::fromLatin1(serial);
    d.sensor = sensor;
    d.firmware = QString::fromLatin1(fw);
    d.lifeRemaining = life;
    d.lastSeen = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 0), Qt::UTC);
    d.calibrationDue = cal;
    d.bumpDue = bump;
    d.alarmCount = alarms;
    return d;
}

// Five detectors: one fine, one due soon, one overdue, one never calibrated, one overdue bump.
QList<FleetDetector> smallFleet() {
    // The list is in neither urgency nor serial order, so the opening order and each sort are
    // really done by the window.
    return {
        det("KS24010001", 1, "2.3", 40000000, QDate(2027, 6, 1), QDate(2027, 3, 1), 0),
        det("KS24010002", 2, "10.0", 2000000, QDate(2026, 12, 24), QDate(2027, 3, 1), 7),
        det("KS24010003", 4, "9.1", 30000000, QDate(2026, 11, 2), QDate(2027, 3, 1), 12),
        det("KS23990004", 8, "1.9", 100000, std::nullopt, std::nullopt, 3),
        det("KS23990005", 1, "2.4", 5000000, QDate(2027, 5, 1), QDate(2026, 12, 5), 1),
    };
}

// Every serial gets the same four events, and only the read's detail contains the serial. The
// firmware event carries status 0x92 and the others 0, so exactly one event counts as a failure.
QList<FleetEvent> historyOf(const QString& serial) {
    // Deliberately not in time order.
    return {
        {QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC), FleetAction::ReadDevice, 0,
         QStringLiteral("bench-1"), serial + QStringLiteral(" read")},
        {QDateTime(QDate(2026, 11, 2), QTime(14, 12, 5), Qt::UTC), FleetAction::Firmware, 0x92,
         QStringLiteral("bench-2"), QStringLiteral("2.3 -> 2.4")},
        {QDateTime(QDate(2025, 1, 7), QTime(7, 0), Qt::UTC), FleetAction::Identity, 0,
         QStringLiteral("bench-1"), QString()},
        {QDateTime(QDate(2026, 6, 30), QTime(11, 45), Qt::UTC), FleetAction::Calibration, 0,
         QStringLiteral("bench-3"), QStringLiteral("span 25.0 ppm: OK")},
    };
}

// Runs an external tool and returns its standard output. It returns an empty string when the tool
// cannot start, runs past 60 s or exits non-zero, so a missing PDF tool shows up as a failed match
// later rather than a hang.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class FleetDlgTest : public ::testing::Test {
  protected:
    // Built-in sensor types, the C locale and date format 0 give plain ISO-like dates in the
    // cells. Each language text n is set to "Tn", so a cell shows which text it used, such as T586
    // after an overdue date.
    void SetUp() override {
        SensorTypes = BuiltInSensorTypes();
        SetUserLocale(QLocale::c());
        DateFormatIndex = 0;
        SetDataFolder(testsupport::freshTempDir());
        for (int n = 1; n <= kLangTextCount; ++n)
            SetLangText(n, QStringLiteral("T%1").arg(n));
    }
    // Clears the T-number texts so they do not leak into later tests.
    void TearDown() override { ClearLangText(); }

    static void Keep(const QImage& image, const QString& name) {
        const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name));
    }
    // Wraps the fleet in a FleetSource whose detector list returns a copy of the fleet. The
    // history callback records each serial it is asked for in `asked`, so tests can check when
    // history is fetched. kNow is given to the window as its clock.
    std::unique_ptr<TFleetDlg> Open(QList<FleetDetector> fleet) {
        FleetSource source;
        source.detectors = [fleet] { return fleet; };
        source.history = [this](const QString& serial) {
            asked << serial;
            return historyOf(serial);
        };
        return std::make_unique<TFleetDlg>(nullptr, dialogs, source, kNow);
    }
    // The serial numbers in the table's order.
    static QStringList Shown(const TFleetDlg& dlg) {
        // Reads the serial through the Filter proxy, so the list reflects the current sort and
        // filter rather than the source order.
        QStringList out;
        for (int r = 0; r < dlg.Filter->rowCount(); ++r)
            out << dlg.Filter->index(r, TFleetModel::Serial).data().toString();
        return out;
    }
    static QString Cell(const TFleetDlg& dlg, int row, int column) {
        return dlg.Filter->index(row, column).data().toString();
    }

    // Files pushed into dialogs.files answer the window's save prompts one by one. Each message,
    // question and prompt the window raises is recorded and can be read back with Of.
    TFakeDialogs dialogs;
    QStringList asked;
};

} // namespace

TEST_F(FleetDlgTest, OpensWithTheMostUrgentCalibrationFirstAndMarksInWords) {
    auto dlg = Open(smallFleet());
    // Opening order: the overdue calibration first, then the never-calibrated detector, then the
    // one due soon, then later dates.
    EXPECT_EQ(Shown(*dlg),
              (QStringList{"KS24010003", "KS23990004", "KS24010002", "KS23990005", "KS24010001"}));
    struct Case {
        int row, column;
        const char* text;
        bool filled;
    };
    // Each case gives a cell's text and whether it has a background fill; fine values and plain
    // columns have none. KS24010002 is due 12 days after kNow, which shows as "T587 12 T588". Its
    // life of 2,000,000 shows as "2 T2".
    const Case cases[] = {
        {0, TFleetModel::CalDue, "2026-11-02  T586", true},
        {1, TFleetModel::CalDue, "T585", false},
        {1, TFleetModel::BumpDue, "T585", false},
        {2, TFleetModel::CalDue, "2026-12-24  T587 12 T588", true},
        {3, TFleetModel::BumpDue, "2026-12-05  T586", true},
        {4, TFleetModel::CalDue, "2027-06-01", false},
        {0, TFleetModel::Sensor, "O2", false},
        {0, TFleetModel::Alarms, "12", false},
        {0, TFleetModel::LastSeen, "2026-12-01 10:00:00", false},
        {1, TFleetModel::Life, "2 T2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QModelIndex i = dlg->Filter->index(c.row, c.column);
        EXPECT_EQ(i.data().toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(i.data(Qt::BackgroundRole).isValid(), c.filled);
    }
    // Of the five detectors, two are overdue (KS24010003's calibration and KS23990005's bump), one
    // has never been done, and one is due within 30 days.
    EXPECT_EQ(dlg->SummaryLabel->text(),
              QStringLiteral("T581: 5    T586: 2    T585: 1    T587 \u2264 30 T588: 1"));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("T583"));
}

TEST_F(FleetDlgTest, SortsByEachColumnsValueNotItsText) {
    auto dlg = Open(smallFleet());
    QHeaderView* header = dlg->Table->horizontalHeader();
    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList expected;
    };
    const Case cases[] = {
        {TFleetModel::Serial,
         Qt::AscendingOrder,
         {"KS23990004", "KS23990005", "KS24010001", "KS24010002", "KS24010003"}},
        {TFleetModel::Serial,
         Qt::DescendingOrder,
         {"KS24010003", "KS24010002", "KS24010001", "KS23990005", "KS23990004"}},
        // 10.0 is newer than 9.1 (as text it would sort between 2.3 and 1.9).
        {TFleetModel::Firmware,
         Qt::DescendingOrder,
         {"KS24010002", "KS24010003", "KS23990005", "KS24010001", "KS23990004"}},
        {TFleetModel::Life,
         Qt::AscendingOrder,
         {"KS23990004", "KS24010002", "KS23990005", "KS24010003", "KS24010001"}},
        {TFleetModel::Alarms,
         Qt::DescendingOrder,
         {"KS24010003", "KS24010002", "KS23990004", "KS23990005", "KS24010001"}},
        // Overdue (oldest first), never, due soon, fine.
        {TFleetModel::BumpDue,
         Qt::AscendingOrder,
         {"KS23990005", "KS23990004", "KS24010001", "KS24010002", "KS24010003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // Resetting to serial order first gives every case a known start. Ties then keep serial
        // order, which is why the three equal bump dates appear as 0001, 0002, 0003.
        header->setSortIndicator(TFleetModel::Serial, Qt::AscendingOrder); // a known start
        header->setSortIndicator(c.column, c.order);
        EXPECT_EQ(Shown(*dlg), c.expected);
    }
}

TEST_F(FleetDlgTest, FiltersByTextAndByWhatNeedsAttention) {
    auto dlg = Open(smallFleet());
    // Sorted by serial, so each expected list below is in serial order.
    dlg->Table->horizontalHeader()->setSortIndicator(TFleetModel::Serial, Qt::AscendingOrder);
    struct Case {
        const char* text;
        bool attention;
        QStringList expected;
    };
    const Case cases[] = {
        {"", false, {"KS23990004", "KS23990005", "KS24010001", "KS24010002", "KS24010003"}},
        {"ks2401", false, {"KS24010001", "KS24010002", "KS24010003"}},
        {"  co ", false, {"KS24010002"}}, // the sensor's name, blanks around ignored
        {"10.0", false, {"KS24010002"}},  // firmware
        {"", true, {"KS23990004", "KS23990005", "KS24010002", "KS24010003"}},
        {"0001", true, {}},
        {"nothing", false, {}},
    };
    // The text filter matches serial, sensor name or firmware without regard to case, after
    // trimming blanks. The attention box keeps only rows that are overdue, never done or due soon.
    // Both filters apply together, so "0001" with attention shows nothing, because KS24010001
    // needs no attention.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dlg->FilterEdit->setText(QString::fromLatin1(c.text));
        dlg->AttentionBox->setChecked(c.attention);
        EXPECT_EQ(Shown(*dlg), c.expected);
    }
}

TEST_F(FleetDlgTest, TheSelectedDetectorsHistoryNewestFirst) {
    auto dlg = Open(smallFleet());
    EXPECT_EQ(dlg->HistoryModel->rowCount(), 0);
    // Under the opening order row 2 is KS24010002, and selecting it fetches the history for that
    // serial only, once.
    dlg->Table->selectRow(2); // KS24010002
    EXPECT_EQ(asked, QStringList{"KS24010002"});
    EXPECT_EQ(dlg->HistoryLabel->text(), QStringLiteral("T589: KS24010002"));
    const TFleetHistoryModel& h = *dlg->HistoryModel;
    ASSERT_EQ(h.rowCount(), 4);
    // Expected cells in newest-first order. A status of 0 shows as T35, the action column shows a
    // text number per event kind, and the firmware row's empty status here is checked separately
    // below.
    const char* expected[4][5] = {
        {"2026-11-02 14:12:05", "T223", "", "bench-2", "2.3 -> 2.4"},
        {"2026-06-30 11:45:00", "T222", "T35", "bench-3", "span 25.0 ppm: OK"},
        {"2026-03-01 08:00:00", "T218", "T35", "bench-1", "KS24010002 read"},
        {"2025-01-07 07:00:00", "T596", "T35", "bench-1", ""},
    };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < TFleetHistoryModel::Count; ++c) {
            const QString text = h.index(r, c).data().toString();
            if (r == 0 && c == TFleetHistoryModel::Status) {
                // A failure shows the code in words, not only in colour.
                EXPECT_TRUE(text.endsWith(QStringLiteral(" (0x92)"))) << text.toStdString();
                EXPECT_NE(text, QStringLiteral("T35"));
            } else {
                EXPECT_EQ(text, QString::fromLatin1(expected[r][c])) << r << "," << c;
            }
        }
    // A filter that still shows the selected detector keeps it and its history; one that
    // hides it empties the history.
    asked.clear();
    // "KS24" still shows the selected detector, so the selection stays and no history is fetched
    // again.
    dlg->FilterEdit->setText(QStringLiteral("KS24"));
    ASSERT_EQ(dlg->Table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(dlg->Table->selectionModel()->selectedRows()[0].data().toString(),
              QStringLiteral("KS24010002"));
    EXPECT_EQ(h.rowCount(), 4);
    EXPECT_TRUE(asked.isEmpty());
    // "KS2399" hides it: the selection is cleared, the history empties, and the title falls back
    // to T589 alone.
    dlg->FilterEdit->setText(QStringLiteral("KS2399"));
    EXPECT_TRUE(dlg->Table->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(dlg->HistoryModel->rowCount(), 0);
    EXPECT_EQ(dlg->HistoryLabel->text(), QStringLiteral("T589"));
}

TEST_F(FleetDlgTest, ExportWritesTheRowsShownInTheirOrder) {
    // The CSV is written in the chosen code page; UTF-8 is set here and reset at the end.
    SetAnsiCodePage("UTF-8");
    auto dlg = Open(smallFleet());
    // Attention plus "KS2401" leaves KS24010003 and KS24010002, in the opening urgency order.
    dlg->AttentionBox->setChecked(true);
    dlg->FilterEdit->setText(QStringLiteral("KS2401"));
    const QString dir = testsupport::freshTempDir();
    dialogs.files.push_back(dir + QStringLiteral("/out.csv"));
    dlg->ExportCsv();
    // Splitting on '\n' gives the SEP line, the header, two rows and an empty tail after the last
    // CR LF, which makes 5.
    const QList<QByteArray> lines = testsupport::readFile(dir + "/out.csv").split('\n');
    ASSERT_EQ(lines.size(), 5); // SEP, header, two rows, and the end after the last CR LF
    EXPECT_TRUE(lines[2].startsWith("KS24010003,O2,9.1,")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("KS24010002,CO,10.0,")) << lines[3].toStdString();
    EXPECT_TRUE(dialogs.Of(QStringLiteral("message")).empty());
    EXPECT_EQ(ReadFolderSetting(QStringLiteral("FLEET")), dir);

    // A file that cannot be written is reported with its name.
    const QString bad = dir + QStringLiteral("/gone/out.csv");
    // A path inside a folder that does not exist cannot be written, and the message names the path
    // first.
    dialogs.files.push_back(bad);
    dlg->ExportCsv();
    ASSERT_EQ(dialogs.Of(QStringLiteral("message")).size(), 1u);
    EXPECT_TRUE(dialogs.Of(QStringLiteral("message"))[0].text.startsWith(bad));
    // Cancelled: nothing happens.
    dlg->ExportCsv();
    EXPECT_EQ(dialogs.Of(QStringLiteral("message")).size(), 1u);
    // Restores the code page so that later tests do not write in UTF-8.
    SetAnsiCodePage({});
}

TEST_F(FleetDlgTest, ReportPdfListsOverdueFirstOnNumberedPages) {
    struct Case {
        const char* language;
        const char* title;   // the report's title in that language
        const char* overdue; // the overdue mark
    };
    const Case cases[] = {
        {"ENGLISH", "Fleet Compliance Report", "OVERDUE"},
        {"KOREAN", "장비 규정 준수 보고서", "기한 초과"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // The shipped language's texts replace the T-numbers, so the title and overdue mark are
        // the translated ones.
        UseShippedLanguage(QString::fromLatin1(c.language));
        // 150 fine detectors around the five, so the report runs over several pages and the
        // urgent ones must be moved to its start.
        QList<FleetDetector> fleet;
        // Serials are "KS1" plus the index padded to 7 digits, so i = 149 gives KS10000149. The
        // five urgent detectors are inserted after the 70th, so the report must move them to the
        // top.
        for (int i = 0; i < 150; ++i)
            fleet << det(QStringLiteral("KS1%1").arg(i, 7, 10, QLatin1Char('0')).toLatin1(), 1,
                         "2.3", 40000000, QDate(2027, 6, 1), QDate(2027, 6, 1), 0);
        fleet = fleet.mid(0, 70) + smallFleet() + fleet.mid(70);
        auto dlg = Open(fleet);
        const QString dir = testsupport::freshTempDir();
        const QString pdf = dir + QStringLiteral("/report.pdf");
        dialogs.files.push_back(pdf);
        dlg->ReportPdf();
        ASSERT_TRUE(dialogs.Of(QStringLiteral("message")).empty());

        // pdfinfo reports the page count. At least 3 pages means the 155 rows really spread over
        // several pages.
        const QString info = run(QStringLiteral("pdfinfo"), {pdf});
        const QRegularExpressionMatch pages =
            QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)\\n")).match(info);
        ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
        const int count = pages.captured(1).toInt();
        EXPECT_GE(count, 3);

        const QString text =
            run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QString flat = text;
        // Dropping every character from 0x00 to 0x20 removes whatever spacing pdftotext puts
        // between runs, so the title (also without blanks) and the "n/count" numbers match.
        flat.remove(QRegularExpression(QStringLiteral("[\\x00-\\x20]")));
        EXPECT_TRUE(flat.contains(QString::fromUtf8(c.title).remove(u' ')));
        // Overdue (longest first), never, due soon, then the fine ones.
        const QStringList order{"KS24010003", "KS23990005", "KS23990004", "KS24010002",
                                "KS24010001", "KS10000000", "KS10000149"};
        qsizetype last = -1;
        // indexOf finds each serial's first appearance, which must come after the one before,
        // starting from -1.
        for (const QString& serial : order) {
            const qsizetype at = text.indexOf(serial);
            EXPECT_GT(at, last) << serial.toStdString();
            last = at;
        }
        // The overdue mark stands in the line of an overdue detector.
        const QString firstLine =
            text.mid(text.indexOf(QStringLiteral("KS24010003")), 200).section(u'\n', 0, 0);
        static const QRegularExpression blanks(QStringLiteral("[\\x00-\\x20]"));
        EXPECT_TRUE(
            QString(firstLine).remove(blanks).contains(QString::fromUtf8(c.overdue).remove(blanks)))
            << firstLine.toStdString();
        // Every page is numbered "n / count" (blanks in Korean runs come out as controls).
        for (int n = 1; n <= count; ++n)
            EXPECT_TRUE(flat.contains(QStringLiteral("%1/%2").arg(n).arg(count))) << n;

        const QString png = dir + QStringLiteral("/page");
        // pdftoppm renders the first page only, at 80 dpi, into page.png. Its exit status is
        // ignored; only whether the image loads is checked.
        run(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-png"),
             QStringLiteral("-singlefile"), pdf, png});
        const QImage page(png + QStringLiteral(".png"));
        ASSERT_FALSE(page.isNull());
        Keep(page, QStringLiteral("fleet-report-") + QString::fromLatin1(c.language).toLower() +
                       QStringLiteral(".png"));
    }
}

// Writing into a folder that does not exist must give a message beginning "path: " and leave no
// file behind.
TEST_F(FleetDlgTest, ReportThatCannotBeWrittenIsReported) {
    auto dlg = Open(smallFleet());
    const QString bad = testsupport::freshTempDir() + QStringLiteral("/gone/report.pdf");
    dialogs.files.push_back(bad);
    dlg->ReportPdf();
    ASSERT_EQ(dialogs.Of(QStringLiteral("message")).size(), 1u);
    EXPECT_TRUE(dialogs.Of(QStringLiteral("message"))[0].text.startsWith(bad + ": "));
    EXPECT_FALSE(QFileInfo::exists(bad));
}

TEST_F(FleetDlgTest, WindowWithOverdueDetectorsAndAHistory) {
    QList<FleetDetector> fleet = smallFleet();
    // Thirty more detectors, with calibration dates spaced 9 days and bump dates 5 days from the
    // same day, so some are overdue and some due soon. Every third has sensor 2.
    for (int i = 0; i < 30; ++i)
        fleet << det(QStringLiteral("KS2502%1").arg(i, 4, 10, QLatin1Char('0')).toLatin1(),
                     i % 3 == 0 ? 2 : 1, "2.4", 20000000 + i * 100000,
                     QDate(2026, 12, 1).addDays(i * 9), QDate(2026, 12, 1).addDays(i * 5), i % 4);
    const std::pair<const char*, const char*> cases[] = {{"ENGLISH", "OVERDUE"},
                                                         {"KOREAN", "기한 초과"}};
    for (const auto& [language, overdue] : cases) {
        SCOPED_TRACE(language);
        UseShippedLanguage(QString::fromLatin1(language));
        auto dlg = Open(fleet);
        QFont f = dlg->font();
        // Uses the font of the current language's entry, so the Korean texts have glyphs in the
        // picture.
        f.setFamily(LangList[static_cast<size_t>(LangIndex)].mFont);
        dlg->setFont(f);
        dlg->show();
        dlg->Table->selectRow(0);
        // Gives the window time to load the selected row's history and repaint before the grab.
        QTest::qWait(50);
        const QImage shot = dlg->grab().toImage();
        // The first row is the longest overdue, marked in words.
        EXPECT_TRUE(Cell(*dlg, 0, TFleetModel::CalDue).endsWith(QString::fromUtf8(overdue)));
        EXPECT_GT(dlg->HistoryModel->rowCount(), 0);
        Keep(shot, QStringLiteral("fleet-window-") + QString::fromLatin1(language).toLower() +
                       QStringLiteral(".png"));
    }
}

TEST_F(FleetDlgTest, TheHistoryTitleShowsTheSerialNumberAsItStands) {
    // Tags in a recorded serial number: read as rich text, the title would show "WW" in bold.
    const char* serial = "<b>WW</b>";
    // A serial that looks like HTML checks that the history title is shown as plain text.
    auto dlg = Open({det(serial, 1, "2.3", 40000000, QDate(2027, 6, 1), QDate(2027, 3, 1), 0)});
    dlg->show();
    const QModelIndex cell = dlg->Filter->index(0, TFleetModel::Serial);
    QTest::mouseClick(dlg->Table->viewport(), Qt::LeftButton, {},
                      dlg->Table->visualRect(cell).center());
    const QString title = QStringLiteral("T589: ") + QString::fromLatin1(serial);
    ASSERT_EQ(dlg->HistoryLabel->text(), title);
    // Laid out as plain text, the title is as wide as all its characters.
    const QFontMetrics metrics(dlg->HistoryLabel->font());
    // As plain text the label is at least as wide as every character of the title, less 2 pixels
    // of slack. As rich text it would only be as wide as "WW".
    EXPECT_GE(dlg->HistoryLabel->sizeHint().width(), metrics.horizontalAdvance(title) - 2);

    // The detail's tool tip, shown as a tool tip shows text (rich text when it looks like
    // it), reads as the detail stands.
    const QModelIndex detail = dlg->HistoryModel->index(2, TFleetHistoryModel::Detail);
    ASSERT_EQ(detail.data().toString(), QStringLiteral("<b>WW</b> read"));
    const QString tip = detail.data(Qt::ToolTipRole).toString();
    QTextDocument shown;
    // Interprets the tip the way a tool tip does, as HTML only when Qt::mightBeRichText says so.
    // The tip therefore passes if it is escaped or plain, as long as it reads as the detail.
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("<b>WW</b> read"));
}
