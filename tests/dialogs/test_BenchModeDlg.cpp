// The bench mode window against the virtual detector: waiting, a detector done (green, a
// tick and the success word), one refused (red, a cross, the failure word and the reason),
// the close refused while a detector's steps run, and Stop after the current detector.
// With KESTRA_SHOTS set, the three looks are saved as pictures.
#include "BenchModeDlg.h"
#include "CalDialogFixture.h"
#include "DetectorOptions.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

class BenchModeDlgTest : public CalDialogFixture {
  protected:
    void SetUp() override {
        CalDialogFixture::SetUp();
        folder = testsupport::freshTempDir();
        profile = folder + QStringLiteral("/bench.ini");
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[PROFILE]\nhighAlarm=25.0\nlowAlarm=12.5\nuserId=BENCH1\n");
    }
    void Prepare(TBenchModeDlg& dlg) {
        BenchTimings t;
        t.attemptSeconds = 0.2f;
        t.pause = 10ms;
        t.removalPause = 10ms;
        dlg.Timings = t;
        dlg.WallClock = [] { return QDateTime(QDate(2026, 12, 12), QTime(10, 20, 30)); };
        ASSERT_TRUE(dlg.LoadProfileFile(profile));
        dlg.SummaryEdit->setText(folder + QStringLiteral("/summary.csv"));
        dlg.show();
    }
    static BenchRun::State State(const TBenchModeDlg& dlg) {
        return dlg.Run() ? dlg.Run()->CurrentState() : BenchRun::State::Idle;
    }
    // The window as painted once the wrapped texts have taken their height.
    static QImage Shot(TBenchModeDlg& dlg) {
        QTest::qWait(100);
        return dlg.grab().toImage();
    }
    static QColor PanelColour(const TBenchModeDlg& dlg) {
        return dlg.ResultPanel->palette().color(QPalette::Window);
    }

    QString folder, profile;
};

} // namespace

TEST_F(BenchModeDlgTest, WaitingDoneAndFailedLooks) {
    UseLanguage(QStringLiteral("ENGLISH"));
    Det.takeAway();
    TBenchModeDlg dlg(Link, Dialogs);
    Prepare(dlg);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Bench Mode"));
    EXPECT_EQ(dlg.ProfileValuesLabel->text(),
              QStringLiteral("highAlarm 25.0, lowAlarm 12.5, userId \"BENCH1\""));

    QDir(folder).mkpath(QStringLiteral("events"));
    dlg.FolderEdit->setText(folder + QStringLiteral("/events"));
    dlg.EventLogCheck->setChecked(true);

    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return State(dlg) == BenchRun::State::Waiting; }));
    EXPECT_FALSE(dlg.StartBtn->isEnabled());
    EXPECT_TRUE(dlg.StopBtn->isEnabled());
    EXPECT_EQ(dlg.ResultSerialLabel->text(), QStringLiteral("Place a detector on the cradle"));
    Keep(Shot(dlg), "bench-waiting.png");

    Det.place(detectorOptions("KS00000001"));
    ASSERT_TRUE(WaitFor([&] { return dlg.Run()->DoneCount() == 1; }));
    EXPECT_EQ(dlg.ResultSerialLabel->text(), QStringLiteral("KS00000001"));
    EXPECT_EQ(dlg.ResultWordLabel->text(), QStringLiteral("Completed"));
    EXPECT_EQ(dlg.ResultLinesLabel->text(),
              QStringLiteral("Profile: Completed\nSave Event Log: Completed "
                             "(KS00000001_EVENT_261212102030.CSV)"));
    EXPECT_EQ(dlg.ResultHintLabel->text(), QStringLiteral("Take the detector away"));
    EXPECT_EQ(PanelColour(dlg), QColor(0x00, 0xFF, 0x00));
    EXPECT_EQ(dlg.CountersLabel->text(), QStringLiteral("Done: 1    Failed: 0"));
    Keep(Shot(dlg), "bench-done.png");

    Det.takeAway();
    ASSERT_TRUE(WaitFor([&] { return State(dlg) == BenchRun::State::Waiting; }));
    Det.place(detectorOptions("KS00000002", 2));
    ASSERT_TRUE(WaitFor([&] { return dlg.Run()->FailedCount() == 1; }));
    EXPECT_EQ(dlg.ResultSerialLabel->text(), QStringLiteral("KS00000002"));
    EXPECT_EQ(dlg.ResultWordLabel->text(), QStringLiteral("Failed"));
    EXPECT_EQ(dlg.ResultLinesLabel->text(),
              QStringLiteral("Profile: ---\nSave Event Log: ---\nThis device is not a nolva SG "
                             "detector. (146)"));
    EXPECT_EQ(PanelColour(dlg), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(dlg.CountersLabel->text(), QStringLiteral("Done: 1    Failed: 1"));
    Keep(Shot(dlg), "bench-foreign.png");

    // A detector that keeps another high alarm than it acknowledged.
    Det.takeAway();
    ASSERT_TRUE(WaitFor([&] { return State(dlg) == BenchRun::State::Waiting; }));
    Det.place(detectorOptions("KS00000003"));
    Det.setWrongStoreFault(sim::WrongStoreFault{true, 1, 0x01, -1});
    ASSERT_TRUE(WaitFor([&] { return dlg.Run()->FailedCount() == 2; }));
    EXPECT_EQ(dlg.ResultSerialLabel->text(), QStringLiteral("KS00000003"));
    EXPECT_EQ(dlg.ResultLinesLabel->text(),
              QStringLiteral("Profile: Failed\nSave Event Log: ---\nHigh Alarm: written 25.0, "
                             "read 25.1"));
    EXPECT_EQ(dlg.CountersLabel->text(), QStringLiteral("Done: 1    Failed: 2"));
    Keep(Shot(dlg), "bench-failed.png");

    // Stop while waiting for it to be taken away ends at once; the settings are free again.
    QTest::mouseClick(dlg.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dlg.Running(); }));
    EXPECT_TRUE(dlg.StartBtn->isEnabled());
    EXPECT_FALSE(dlg.StopBtn->isEnabled());
    EXPECT_TRUE(Dialogs.calls.empty());
}

TEST_F(BenchModeDlgTest, CloseIsRefusedWhileADetectorsStepsRun) {
    // Slow replies keep the detector's steps running long enough to try.
    Det.setFault(0x5F, {sim::FaultKind::Delay, -1, 60, {}});
    Det.setFault(0x50, {sim::FaultKind::Delay, -1, 60, {}});
    TBenchModeDlg dlg(Link, Dialogs);
    Prepare(dlg);
    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return dlg.Run() && dlg.Run()->Busy(); }));

    EXPECT_FALSE(dlg.CloseBtn->isEnabled());
    EXPECT_FALSE(dlg.close());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(Dialogs.Of(QStringLiteral("message")).size(), 2u);
    EXPECT_EQ(Dialogs.calls[0].caption, T(567));
    EXPECT_EQ(Dialogs.calls[0].text, T(576));

    // Stop meanwhile: the detector is finished, then the run ends without waiting for it
    // to be taken away.
    QTest::mouseClick(dlg.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dlg.Running(); }));
    EXPECT_EQ(dlg.Run()->DoneCount(), 1);
    EXPECT_EQ(Count("E3 00 A1"), 1);

    // Between detectors the window closes (and the run with it).
    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return State(dlg) == BenchRun::State::Removal; }));
    EXPECT_TRUE(dlg.close());
    EXPECT_FALSE(dlg.Running());
    EXPECT_FALSE(Link.RSCom.Enabled());
}

TEST_F(BenchModeDlgTest, StartNeedsAProfileForTheProfileStep) {
    TBenchModeDlg dlg(Link, Dialogs);
    dlg.show();
    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg.Running());
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].text, T(563));

    // A folder that does not exist: said at Start, nothing sent.
    Dialogs.calls.clear();
    dlg.ApplyProfileCheck->setChecked(false);
    dlg.EventLogCheck->setChecked(true);
    dlg.FolderEdit->setText(folder + QStringLiteral("/missing"));
    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg.Running());
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].text,
              folder + QStringLiteral("/missing: No such file or directory"));
    EXPECT_TRUE(Det.frames().empty());
}

TEST_F(BenchModeDlgTest, TheSerialNumberIsShownAsItStands) {
    // Tags in a serial number: read as rich text, the label would show only "WW", in bold.
    const QString serial = QStringLiteral("<b>WW</b>");
    UseLanguage(QStringLiteral("ENGLISH"));
    Det.takeAway();
    TBenchModeDlg dlg(Link, Dialogs);
    Prepare(dlg);
    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return State(dlg) == BenchRun::State::Waiting; }));
    Det.place(detectorOptions(serial.toStdString()));
    ASSERT_TRUE(WaitFor([&] { return dlg.Run()->DoneCount() == 1; }));
    EXPECT_EQ(dlg.ResultSerialLabel->text(), serial);
    // Laid out as plain text, the label is as wide as all nine characters.
    const QFontMetrics metrics(dlg.ResultSerialLabel->font());
    EXPECT_GE(dlg.ResultSerialLabel->sizeHint().width(), metrics.horizontalAdvance(serial) - 2);
    QTest::mouseClick(dlg.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dlg.Running(); }));
}

// Four cradles at once: every cradle found is offered and ticked, Start gives each a panel
// (its name, the detector's serial, the large result in colour and words), the counters are
// shared, a cradle unplugged part-way says so while the others go on, an unticked cradle is
// left alone, and Stop ends every worker.
TEST_F(BenchModeDlgTest, FourCradlesEachWithItsPanel) {
    UseLanguage(QStringLiteral("ENGLISH"));
    Det.takeAway();
    std::vector<std::unique_ptr<sim::VirtualDetector>> more;
    QStringList links;
    for (int i = 2; i <= 5; ++i) {
        more.push_back(std::make_unique<sim::VirtualDetector>(
            detectorOptions("KS0000000" + std::to_string(i))));
        ASSERT_TRUE(more.back()->start());
        more.back()->takeAway();
        // Reached through a link of its own, so that pulling the cable (removing the link)
        // frees no terminal number another program beside the test could take.
        links.push_back(folder + QStringLiteral("/cradle%1").arg(i));
        ASSERT_TRUE(QFile::link(QString::fromStdString(more.back()->slavePath()), links.back()));
        AddExtraPort(links.back());
    }
    TBenchModeDlg dlg(Link, Dialogs);
    Prepare(dlg);
    // The fixture's cradle and the four more, all ticked; the last one is left out.
    ASSERT_EQ(dlg.CradleList->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dlg.CradleList->item(i)->checkState(), Qt::Checked);
    QListWidgetItem* last = dlg.CradleList->item(4);
    const QRect box = dlg.CradleList->visualItemRect(last);
    // A click on the item's check box (at its left end) unticks it.
    QTest::mouseClick(dlg.CradleList->viewport(), Qt::LeftButton, {},
                      QPoint(box.left() + box.height() / 2, box.center().y()));
    if (last->checkState() == Qt::Checked) { // a style that ticks on the whole row's press
        dlg.CradleList->setCurrentItem(last);
        QTest::keyClick(dlg.CradleList, Qt::Key_Space);
    }
    ASSERT_EQ(last->checkState(), Qt::Unchecked);

    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    ASSERT_TRUE(dlg.Running());
    ASSERT_NE(dlg.Cradles(), nullptr);
    ASSERT_EQ(dlg.Panels.size(), 4u);
    EXPECT_FALSE(dlg.ResultPanel->isVisible());
    EXPECT_EQ(dlg.Panels[1]->NameLabel->text(), links[0]);
    ASSERT_TRUE(WaitFor([&] {
        return dlg.Panels[3]->SerialLabel->text() ==
               QStringLiteral("Place a detector on the cradle");
    }));

    Det.place(detectorOptions("KS00000001"));
    for (int i = 0; i < 3; ++i)
        more[size_t(i)]->place(detectorOptions("KS0000001" + std::to_string(i)));
    more[4 - 1]->place(detectorOptions("KS00000099")); // on the cradle not chosen
    ASSERT_TRUE(WaitFor([&] { return dlg.Cradles()->DoneCount() == 4; }, 30000));
    const QStringList serials{QStringLiteral("KS00000001"), QStringLiteral("KS00000010"),
                              QStringLiteral("KS00000011"), QStringLiteral("KS00000012")};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(WaitFor([&] {
            return dlg.Panels[size_t(i)]->WordLabel->text() == QStringLiteral("Completed");
        }));
        EXPECT_EQ(dlg.Panels[size_t(i)]->SerialLabel->text(), serials[i]);
        EXPECT_EQ(dlg.Panels[size_t(i)]->Colour(), QColor(0x00, 0xFF, 0x00));
    }
    ASSERT_TRUE(WaitFor(
        [&] { return dlg.CountersLabel->text() == QStringLiteral("Done: 4    Failed: 0"); }));
    EXPECT_TRUE(more[3]->frames().empty()) << "the cradle left out was used";
    Keep(Shot(dlg), "bench-four-cradles.png");

    // The third cradle's cable is pulled; a foreign detector goes on the second.
    ASSERT_TRUE(QFile::remove(links[1]));
    more[0]->takeAway();
    ASSERT_TRUE(WaitFor(
        [&] {
            return dlg.Panels[2]->SerialLabel->text() ==
                   QStringLiteral("The cradle is not plugged in");
        },
        30000));
    more[0]->place(detectorOptions("KS00000020", 2));
    ASSERT_TRUE(WaitFor([&] { return dlg.Cradles()->FailedCount() == 1; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return dlg.Panels[1]->Colour() == QColor(0xFF, 0x00, 0x00); }));
    EXPECT_EQ(dlg.Panels[1]->WordLabel->text(), QStringLiteral("Failed"));
    EXPECT_TRUE(dlg.Panels[1]->LinesLabel->text().contains(QStringLiteral("(146)")));
    EXPECT_EQ(dlg.Panels[0]->Colour(), QColor(0x00, 0xFF, 0x00)); // the others go on
    Keep(Shot(dlg), "bench-four-cradles-unplugged.png");

    QTest::mouseClick(dlg.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dlg.Running(); }, 30000));
    EXPECT_TRUE(dlg.StartBtn->isEnabled());
    EXPECT_TRUE(Dialogs.calls.empty());
    const QStringList rows =
        QString::fromUtf8(testsupport::readFile(folder + QStringLiteral("/summary.csv")))
            .split(QLatin1Char('\n'));
    EXPECT_EQ(rows.size(), 1 + 5 + 1); // header, five detectors, the end of the last line
    for (auto& d : more)
        d->stop();
}
