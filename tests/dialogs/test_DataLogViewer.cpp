// The data-log window against the virtual detector, with the shipped English texts: a read
// shown in the table and the chart while the window keeps painting; Cancel, a broken link
// and a close during the read keep what was read; Export CSV and Open CSV (without a
// detector) give the same records; a file that is no data log is refused and what was shown
// stays; zoom and pan; pictures of the window (saved as PNG files in the folder
// KESTRA_SHOTS names, when set).

#include "DataLogImage.h"
#include "DataLogViewer.h"
#include "DetectorPort.h"
#include "FakeDialogs.h"
#include "Language.h"
#include "PaintCounter.h"
#include "Settings.h"
#include "ShippedLanguage.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

class DataLogWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Port.started);
        LastComPort = 0;
        SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        SetDataFolder(testsupport::freshTempDir() + QStringLiteral("/config"));
        ASSERT_TRUE(UseShippedLanguage(QStringLiteral("ENGLISH")));
    }
    void TearDown() override { SetUserLocale(QLocale::c()); }

    // Clicks the button `after` page reads into the next read (0: never).
    void atPageRead(int after, const std::function<void()>& what) {
        int reads = 0;
        Link.OnRead = [=](const QDateTime&, const QString& line) mutable {
            if (line.startsWith(QStringLiteral("[SEND] 80")) && ++reads == after) what();
        };
    }
    QString cell(TDataLogViewer& w, int row, int column) {
        const auto* m = w.Table->model();
        return m->data(m->index(row, column), Qt::DisplayRole).toString();
    }
    void shot(QWidget& w, const char* name) {
        const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        EXPECT_TRUE(w.grab().save(folder + QLatin1Char('/') + QLatin1String(name)));
    }

    DetectorPort Port;
    sim::VirtualDetector& det = Port.det;
    TComSGD Link;
    TFakeDialogs Dialogs;
};

// The i-th stored record's raw reading (bytes 5 and 6, little-endian).
int16_t rawReading(const std::vector<uint8_t>& image, size_t i) {
    return int16_t(image[i * 11 + 5] | image[i * 11 + 6] << 8);
}

} // namespace

TEST_F(DataLogWindow, ReadShowsTableAndChartWhileThePaintingGoesOn) {
    const size_t count = 17000; // the first over-range event is at record 16,101
    const std::vector<uint8_t> image = sim::generatedDataLog(count);
    det.setDataFlash(image, 0);
    TDataLogViewer w(Link, Dialogs);
    // The PC's time of the read; the stamps are dated against the identity's life counter.
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0, 0));
    w.WallClock = [&] { return now; };
    int begun = 0, ended = 0;
    w.BeginDeviceAction = [&] { return ++begun > 0; };
    w.EndDeviceAction = [&] { ++ended; };
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    PaintCounter counter;
    w.ProgressBar->installEventFilter(&counter);
    bool cancelOn = false;
    atPageRead(40, [&] { cancelOn = w.CancelBtn->isEnabled() && !w.ReadBtn->isEnabled(); });
    int reads = 0;
    Link.OnRead = [&, inner = Link.OnRead](const QDateTime& t, const QString& line) {
        inner(t, line);
        if (line.startsWith(QStringLiteral("[SEND] 80")) && ++reads == 1200)
            shot(w, "datalog-reading.png");
    };
    // The event loop runs during the read: a timer due at once fires before it has ended.
    bool timerDuringRead = false;
    QTimer::singleShot(0, &w, [&] { timerDuringRead = w.Reading(); });
    w.ReadBtnClick();
    EXPECT_TRUE(timerDuringRead);
    EXPECT_GE(counter.paints, 2) << "the progress bar is painted during the read";
    EXPECT_TRUE(cancelOn);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(w.LastRead().outcome, DataLogRead::Complete);
    EXPECT_EQ(w.ProgressBar->value(), w.ProgressBar->maximum());
    EXPECT_EQ(w.Table->model()->rowCount(), int(count));
    EXPECT_EQ(w.SummaryLabel->text(), QStringLiteral("Records: %1").arg(count));
    EXPECT_TRUE(w.ReadBtn->isEnabled());
    EXPECT_TRUE(w.ExportBtn->isEnabled());
    EXPECT_FALSE(w.CancelBtn->isEnabled());
    // The chart spans the log's dates: the first stamp, 61,000,000, is 1,000,000 s above the
    // detector's counter of 60,000,000, and a record follows every 10 s.
    const double read = double(now.toSecsSinceEpoch());
    EXPECT_EQ(w.Chart->FullFrom(), read - 1000000);
    EXPECT_EQ(w.Chart->FullTo(), read - 1000000 + 10 * (count - 1) + 1);
    EXPECT_EQ(w.Chart->ViewFrom(), w.Chart->FullFrom());
    // Table texts: the date and time, the counter, and the first over-range record.
    const auto* model = w.Table->model();
    ASSERT_EQ(model->columnCount(), 8);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Date and Time"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Life counter"));
    EXPECT_EQ(cell(w, 0, 0), QStringLiteral("2024-05-20 22:13:20"));
    EXPECT_EQ(cell(w, 1, 0), QStringLiteral("2024-05-20 22:13:30"));
    EXPECT_EQ(cell(w, 0, 1), QStringLiteral("61000000"));
    EXPECT_EQ(cell(w, 0, 2), QStringLiteral("0.2"));
    EXPECT_EQ(cell(w, 0, 7), QStringLiteral("4.10"));
    size_t over = 0;
    while (over < count && rawReading(image, over) != 32767)
        ++over;
    ASSERT_LT(over, count);
    EXPECT_EQ(cell(w, int(over), 2), QStringLiteral("Over range"));
    EXPECT_TRUE(cell(w, int(over), 5).startsWith(QStringLiteral("HIGH, LOW")));
    // A click on a row centres the chart on its moment.
    w.Chart->SetView(w.Chart->FullFrom(), w.Chart->FullFrom() + 3600);
    QApplication::processEvents();
    w.Table->scrollTo(model->index(int(over), 0));
    QApplication::processEvents();
    QTest::mouseClick(w.Table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      w.Table->visualRect(model->index(int(over), 2)).center());
    EXPECT_NEAR((w.Chart->ViewFrom() + w.Chart->ViewTo()) / 2, read - 1000000 + 10.0 * double(over),
                1.0);
    w.Chart->ShowAll();
    QApplication::processEvents();
    shot(w, "datalog-dates.png");

    // Another device action runs: the read does not start.
    det.clearFrames();
    w.BeginDeviceAction = [] { return false; };
    w.ReadBtnClick();
    EXPECT_TRUE(det.frames().empty());
}

// Cancel, a link that breaks, and a close during the read: the records of the page pairs
// read are shown and the summary says the read stopped part-way.
TEST_F(DataLogWindow, StoppedReadKeepsWhatItRead) {
    det.setDataFlash(sim::generatedDataLog(3000), 0);
    TDataLogViewer w(Link, Dialogs);
    w.show();

    atPageRead(10, [&] { w.CancelBtn->click(); });
    w.ReadBtnClick();
    EXPECT_EQ(w.LastRead().outcome, DataLogRead::Cancelled);
    EXPECT_EQ(w.Table->model()->rowCount(), 5 * 24);
    EXPECT_TRUE(
        w.SummaryLabel->text().startsWith(QStringLiteral("Records: 120 - Cancelled by the user")))
        << w.SummaryLabel->text().toStdString();
    EXPECT_TRUE(
        w.SummaryLabel->text().contains(QStringLiteral("the records read before are kept")));
    EXPECT_TRUE(w.ExportBtn->isEnabled());
    // The proposed file name says that the file holds part of the flash.
    Dialogs.files.push_back(QString());
    w.ExportBtnClick();
    ASSERT_EQ(Dialogs.Of(QStringLiteral("save")).size(), 1u);
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("save"))[0].text.startsWith(
        QStringLiteral("KS12345678_DATALOG_PARTIAL_")))
        << Dialogs.Of(QStringLiteral("save"))[0].text.toStdString();

    // A click that waits in the event queue is taken during the read: it stops after the
    // first page pair.
    Link.OnRead = nullptr;
    QTimer::singleShot(0, w.CancelBtn, &QPushButton::click);
    w.ReadBtnClick();
    EXPECT_EQ(w.LastRead().outcome, DataLogRead::Cancelled);
    EXPECT_EQ(w.Table->model()->rowCount(), 24);

    // The link breaks at the 7th pair; the question is answered No.
    atPageRead(12, [&] { det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}}); });
    w.ReadBtnClick();
    det.clearFaults();
    ASSERT_EQ(Dialogs.Of(QStringLiteral("question")).size(), 1u);
    EXPECT_EQ(Dialogs.Of(QStringLiteral("question"))[0].text, LangText(104));
    EXPECT_EQ(w.LastRead().status, 162);
    EXPECT_EQ(w.Table->model()->rowCount(), 6 * 24);
    EXPECT_TRUE(w.SummaryLabel->text().startsWith(
        QStringLiteral("Records: 144 - The detector did not reply.")))
        << w.SummaryLabel->text().toStdString();

    // A read that brings nothing (the detector does not identify itself) leaves the table.
    det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
    w.ReadBtnClick();
    det.clearFaults();
    EXPECT_EQ(w.LastRead().status, 162);
    EXPECT_EQ(w.Table->model()->rowCount(), 6 * 24);

    // Closed during the read: it stops after the pair, keeps its records, then closes.
    atPageRead(4, [&] { w.close(); });
    w.ReadBtnClick();
    EXPECT_EQ(w.LastRead().outcome, DataLogRead::Cancelled);
    EXPECT_EQ(w.Table->model()->rowCount(), 2 * 24);
    QApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
}

// Export CSV writes what is shown; Open CSV in a window without a detector shows the same
// records again. A file that is no data log is refused with its line and changes nothing.
TEST_F(DataLogWindow, ExportedFileOpensAgainWithoutADetector) {
    det.setDataFlash(sim::generatedDataLog(1000), 0);
    std::vector<RSGDDataLog> shown;
    QStringList shownDates;
    const QString dir = testsupport::freshTempDir();
    const QString file = dir + QStringLiteral("/log.csv");
    {
        TDataLogViewer w(Link, Dialogs);
        w.ReadBtnClick();
        ASSERT_EQ(w.Records().size(), 1000u);
        shown = w.Records();
        shownDates = {cell(w, 0, 0), cell(w, 999, 0)};
        Dialogs.files.push_back(file);
        w.ExportBtnClick();
        const auto saves = Dialogs.Of(QStringLiteral("save"));
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_TRUE(saves[0].text.startsWith(QStringLiteral("KS12345678_DATALOG_")));
        EXPECT_TRUE(saves[0].text.endsWith(QStringLiteral(".CSV")));
        EXPECT_EQ(testsupport::readFile(file).count("\r\n"), 1002);
    }
    det.stop();

    TComSGD idle;
    TDataLogViewer w(idle, Dialogs);
    Dialogs.files.push_back(file);
    w.OpenBtnClick();
    ASSERT_EQ(w.Records().size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
        ASSERT_EQ(std::memcmp(&w.Records()[i], &shown[i], sizeof(RSGDDataLog)), 0) << i;
    EXPECT_EQ(Dialogs.Of(QStringLiteral("open"))[0].extra, dir)
        << "the export's folder is remembered";
    EXPECT_TRUE(w.windowTitle().endsWith(QStringLiteral("log.csv")));
    EXPECT_EQ(w.Table->model()->rowCount(), 1000);
    // The file kept the dates: the same texts as after the read.
    ASSERT_EQ(w.Table->model()->columnCount(), 8);
    EXPECT_EQ((QStringList{cell(w, 0, 0), cell(w, 999, 0)}), shownDates);
    EXPECT_TRUE(
        testsupport::readFile(file).contains(("\r\n61000000," + shownDates[0] + ",").toLatin1()));

    QFile bad(dir + QStringLiteral("/bad.csv"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("SEP=,\r\nTime,Reading,ADC,Status,Alarm,Temperature,Battery\r\n1,0.5,800,1,0,20\r\n");
    bad.close();
    Dialogs.files.push_back(bad.fileName());
    w.OpenBtnClick();
    const auto messages = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              QStringLiteral("The file is not a data log.\rLine 3: \"1,0.5,800,1,0,20\""));
    EXPECT_EQ(w.Table->model()->rowCount(), 1000);
    EXPECT_TRUE(w.windowTitle().endsWith(QStringLiteral("log.csv")));
}

// A file name with tags in it: the summary shows it as it stands, never as rich text.
TEST_F(DataLogWindow, TheSummaryShowsTheFileNameAsItStands) {
    const QString file = testsupport::freshTempDir() + QStringLiteral("/<i>WW<i>.csv");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("SEP=,\r\nTime,Reading,ADC,Status,Alarm,Temperature,Battery\r\n"
            "1,0.5,800,1,0,20,3.00\r\n");
    f.close();
    TComSGD idle;
    TDataLogViewer w(idle, Dialogs);
    w.show();
    Dialogs.files.push_back(file);
    QTest::mouseClick(w.OpenBtn, Qt::LeftButton);
    ASSERT_EQ(w.Records().size(), 1u);
    const QString summary = w.SummaryLabel->text();
    ASSERT_TRUE(summary.endsWith(QStringLiteral(" - <i>WW<i>.csv"))) << summary.toStdString();
    // Laid out as plain text, the narrowest the wrapped summary can be is the file name
    // with every character of it; as rich text it would be "WW.csv" in italics.
    const QFontMetrics metrics(w.SummaryLabel->font());
    EXPECT_GE(w.SummaryLabel->minimumSizeHint().width(),
              metrics.horizontalAdvance(QStringLiteral("<i>WW<i>.csv")) - 2);
}

// The wheel zooms about the pointer, the buttons about the middle, a drag pans, the scroll
// bar follows, and a click picks the record nearest in time. Pictures: the whole flash and
// a zoomed stretch around an over-range event.
TEST_F(DataLogWindow, ZoomPanAndPictures) {
    // The whole generated flash, decoded as the protocol says, straight into the window.
    const std::vector<uint8_t> image = sim::generatedDataLog();
    std::vector<RSGDDataLog> records(sim::kDataLogRecordsFull);
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t* r = image.data() + i * 11;
        RSGDDataLog& d = records[i];
        const uint32_t word = r[0] | r[1] << 8 | r[2] << 16 | uint32_t(r[3]) << 24;
        d.mTime = word & 0x0FFFFFFF;
        d.mADC = uint16_t((word >> 28) * 256 + r[4]);
        const int16_t raw = int16_t(r[5] | r[6] << 8);
        d.mStatus = r[7];
        d.mAlarm = r[8];
        static const float div[4] = {1, 10, 100, 1000};
        d.mReading = raw == 32767 ? 100000.0f : float(raw) / div[d.mStatus & 3];
        d.mTemperature = float(int8_t(r[9]));
        d.mBattery = float(r[10]) / 100.0f + 2.0f;
    }
    TComSGD idle;
    TDataLogViewer w(idle, Dialogs);
    w.resize(1320, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ShowRecords(records, QString());
    QApplication::processEvents();
    shot(w, "datalog-whole.png");

    TDataLogChart& c = *w.Chart;
    const double full = c.FullTo() - c.FullFrom();
    EXPECT_EQ(full, 10.0 * (98304 - 1) + 1);
    w.ZoomInBtn->click();
    EXPECT_DOUBLE_EQ(c.ViewTo() - c.ViewFrom(), full / 2);
    EXPECT_DOUBLE_EQ(c.ViewFrom(), c.FullFrom() + full / 4);
    EXPECT_EQ(w.ChartScroll->value(), int(full / 4));
    w.ZoomAllBtn->click();
    EXPECT_EQ(c.ViewFrom(), c.FullFrom());
    EXPECT_EQ(c.ViewTo(), c.FullTo());

    // One wheel notch in at a quarter of the plot: the time under the pointer stays put.
    const QRect p = c.PlotRect();
    const QPointF at(p.left() + p.width() / 4.0, p.center().y());
    const double timeAt = c.ViewFrom() + (at.x() - p.left()) * full / p.width();
    QWheelEvent wheel(at, c.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&c, &wheel);
    const double span = c.ViewTo() - c.ViewFrom();
    EXPECT_NEAR(span, full / 1.25, 1e-6);
    EXPECT_NEAR(c.ViewFrom() + (at.x() - p.left()) * span / p.width(), timeAt, 1e-6);

    // A drag of 100 pixels to the left shows what lay 100 pixels' worth later.
    const double before = c.ViewFrom();
    QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, p.center());
    QTest::mouseMove(&c, p.center() - QPoint(50, 0));
    QTest::mouseMove(&c, p.center() - QPoint(100, 0));
    QTest::mouseRelease(&c, Qt::LeftButton, Qt::NoModifier, p.center() - QPoint(100, 0));
    EXPECT_NEAR(c.ViewFrom(), before + 100 * span / p.width(), 1e-6);
    EXPECT_EQ(w.ChartScroll->value(), int(c.ViewFrom() - c.FullFrom()));

    // Zoomed to the first over-range event (the sixth gas event, around record 16,000) and
    // a click on its middle picks a record of it.
    size_t over = 0;
    while (records[over].mReading != 100000.0f)
        ++over;
    const double t = records[over].mTime;
    c.SetView(t - 2500, t + 5500);
    QApplication::processEvents();
    const QPoint mid(p.left() +
                         int((t + 100 - c.ViewFrom()) * p.width() / (c.ViewTo() - c.ViewFrom())),
                     p.center().y());
    QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, mid);
    const int row = w.Table->currentIndex().row();
    ASSERT_GE(row, 0);
    EXPECT_NEAR(double(records[size_t(row)].mTime), t + 100, 10);
    EXPECT_EQ(w.Table->selectionModel()->selectedRows().size(), 1);
    QApplication::processEvents();
    shot(w, "datalog-zoomed.png");
    // One record, and none: drawn without a span to speak of, the zoom does nothing.
    for (const std::vector<RSGDDataLog>& few :
         {std::vector<RSGDDataLog>{records[7]}, std::vector<RSGDDataLog>{}}) {
        w.ShowRecords(few, QString());
        w.Chart->ZoomIn();
        w.Chart->ZoomOut();
        EXPECT_FALSE(w.Chart->grab().isNull());
        EXPECT_EQ(w.Chart->ViewTo() - w.Chart->ViewFrom(), few.empty() ? 0.0 : 1.0);
        EXPECT_EQ(w.ExportBtn->isEnabled(), !few.empty());
    }
}
