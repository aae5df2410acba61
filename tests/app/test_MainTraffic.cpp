// Etc > Traffic Monitor against the virtual detector, in the shipped language texts: one
// window of its own beside the main window; the lines of a whole Read Device in order with
// their labels and round trips (collected also before the window was opened); pause,
// clear, the filter, unfolding the handshake, copy and save; and the window painted while a
// Read Device runs (with KESTRA_SHOTS naming a folder the picture is saved there).

#include "DeviceWindowFixture.h"
#include "Mnemonics.h"
#include "TrafficLog.h"
#include "TrafficModel.h"
#include "TrafficMonitor.h"
#include "TrafficMonitorEntry.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeView>

namespace {

class MainTraffic : public DeviceWindowFixture {
  protected:
    // The window in English, the language files' own texts.
    TMainForm& English() {
        TMainForm& form = Create();
        form.show();
        return form;
    }

    static TTrafficMonitor& Open(TMainForm& form) {
        form.Traffic().MenuItem()->trigger();
        EXPECT_TRUE(form.Traffic().Monitor());
        return *form.Traffic().Monitor();
    }

    static QString Cell(const TTrafficMonitor& mon, int row, int column) {
        return mon.Model->data(mon.Model->index(row, column)).toString();
    }
    static std::vector<QString> Messages(const TTrafficMonitor& mon) {
        std::vector<QString> out;
        for (int r = 0; r < mon.Model->rowCount(); ++r)
            out.push_back(Cell(mon, r, TrafficModel::MessageColumn));
        return out;
    }
    static std::string Joined(const std::vector<QString>& rows) {
        QString all;
        for (const QString& row : rows)
            all += row.left(80) + QLatin1Char('\n');
        return all.toStdString();
    }

    // "[READ] DATA:81 00 " and the block's 128 bytes: the start of a page reply's line.
    static QString PageReply(const std::array<uint8_t, 128>& block) {
        return QStringLiteral("[READ] DATA:81 00 ") +
               QString::fromStdString(
                   testsupport::toHex(testsupport::Bytes(block.begin(), block.end()))) +
               QLatin1Char(' ');
    }
};

const QRegularExpression
    kAnswered(QStringLiteral("^handshake: (\\d+) attempts, answered after (\\d+) ms$"));

TEST_F(MainTraffic, EtcMenuOpensOneWindowBesideTheMainWindow) {
    TMainForm& form = English();
    ASSERT_TRUE(form.MainMenuEtcMenu->actions().contains(form.Traffic().MenuItem()));
    EXPECT_EQ(WithoutMnemonic(form.Traffic().MenuItem()->text()),
              QStringLiteral("Traffic Monitor"));
    TTrafficMonitor& mon = Open(form);
    EXPECT_TRUE(mon.isVisible());
    EXPECT_TRUE(mon.isWindow());
    EXPECT_FALSE(mon.isModal());
    EXPECT_FALSE(mon.testAttribute(Qt::WA_QuitOnClose)) << "it must not keep the program alive";
    EXPECT_EQ(mon.windowTitle(), QStringLiteral("Traffic Monitor"));
    EXPECT_EQ(mon.PauseBtn->text(), QStringLiteral("Pause"));
    EXPECT_EQ(mon.ClearBtn->text(), QStringLiteral("Clear"));
    EXPECT_EQ(mon.CopyBtn->text(), QStringLiteral("Copy"));
    EXPECT_EQ(mon.SaveBtn->text(), QStringLiteral("Save"));
    EXPECT_EQ(mon.UnfoldCheck->text(), QStringLiteral("Unfold Handshake"));
    EXPECT_EQ(mon.FilterLabel->text(), QStringLiteral("Filter"));
    // The main window still takes clicks: Read Device works with the monitor open.
    form.UserOptReadDeviceBtn->click();
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);

    // Again: the same window, brought to the front.
    mon.close();
    form.Traffic().MenuItem()->trigger();
    EXPECT_EQ(form.Traffic().Monitor(), &mon);
    EXPECT_TRUE(mon.isVisible());

    // Another language: the menu item and the open window follow.
    form.MainMenuLangMenuItems[4]->trigger();
    ASSERT_EQ(LangIndex, 4);
    EXPECT_EQ(WithoutMnemonic(form.Traffic().MenuItem()->text()),
              QStringLiteral("Datenverkehr-Monitor"));
    EXPECT_EQ(mon.windowTitle(), QStringLiteral("Datenverkehr-Monitor"));
    EXPECT_EQ(mon.UnfoldCheck->text(), QStringLiteral("Handshake aufklappen"));
    mon.Refresh();
    ASSERT_FALSE(Messages(mon).empty());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Handshake: \\d+ Versuche, Antwort nach \\d+ ms$"))
            .match(Messages(mon).front())
            .hasMatch())
        << Messages(mon).front().toStdString();
}

TEST_F(MainTraffic, ReadDeviceLinesInOrderWithLabelsAndRoundTrips) {
    TMainForm& form = English();
    // Read before the window is opened: the lines are collected all the same.
    form.UserOptReadDeviceBtn->click();
    ASSERT_EQ(Background(form.StatusLabel), kStatusGreen);
    TTrafficMonitor& mon = Open(form);

    const std::vector<QString> rows = Messages(mon);
    ASSERT_EQ(rows.size(), 13u) << Joined(rows);
    EXPECT_TRUE(kAnswered.match(rows[0]).hasMatch()) << rows[0].toStdString();
    const std::vector<QString> exact = {
        "[SEND] A0 00 62 ",
        "[READ] DATA:A0 01 05 17 01 00 87 93 03 4B 53 31 32 33 34 35 36 37 38 DF ",
        "[SEND] 5F 00 2D ",
        "[READ] ACK:EA B5 ",
        "[SEND] 80 00 82 ",
        "", // the unit block's page, below
        "[SEND] 50 00 32 ",
        "[READ] ACK:EA B5 ",
        "[SEND] 80 00 82 ",
        "", // the gas block's page
        "[SEND] E3 00 A1 ",
        "[READ] ACK:EA B5 ",
    };
    for (size_t k = 0; k < exact.size(); ++k) {
        if (!exact[k].isEmpty()) {
            EXPECT_EQ(rows[k + 1], exact[k]) << k + 1;
        }
    }
    // A page reply: 81, the page number, the block's 128 bytes and the checksum.
    for (const auto& [row, block] :
         {std::pair{6, Det.unitBlock()}, std::pair{10, Det.gasBlock()}}) {
        EXPECT_TRUE(rows[row].startsWith(PageReply(block))) << rows[row].toStdString();
        EXPECT_EQ(rows[row].size(), 7 + 5 + 131 * 3) << row;
    }
    using Label = TrafficLine::Label;
    const std::vector<Label> labels = {Label::Data, Label::Ack,  Label::Data,
                                       Label::Ack,  Label::Data, Label::Ack};
    double last = -1;
    for (int r = 0; r < 13; ++r) {
        const TrafficLine& line = mon.Model->Line(r);
        const QString time = Cell(mon, r, TrafficModel::TimeColumn);
        const QString trip = Cell(mon, r, TrafficModel::RoundTripColumn);
        // Seconds with milliseconds, in the order the lines came.
        ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$")).match(time).hasMatch())
            << time.toStdString();
        EXPECT_GE(time.toDouble(), last) << r;
        last = time.toDouble();
        if (r >= 1 && r % 2 == 0) {
            EXPECT_EQ(line.label, labels[static_cast<size_t>(r / 2 - 1)]) << r;
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^\\d+\\.\\d ms$")).match(trip).hasMatch())
                << r << " " << trip.toStdString();
        } else {
            EXPECT_TRUE(trip.isEmpty()) << r;
        }
    }

    // Unfolded: the handshake's answer and the link's closing line instead of the summary.
    mon.UnfoldCheck->click();
    const std::vector<QString> unfolded = Messages(mon);
    ASSERT_EQ(unfolded.size(), 14u);
    // One read may hold the answers to several attempts when the detector was slow to answer.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(EA B5 )+$")).match(unfolded[0]).hasMatch())
        << unfolded[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[CHECK TIME\\] \\d+\\.\\d{3} \\(\\d+\\)$"))
                    .match(unfolded[1])
                    .hasMatch())
        << unfolded[1].toStdString();
    EXPECT_EQ(std::vector<QString>(unfolded.begin() + 2, unfolded.end()),
              std::vector<QString>(rows.begin() + 1, rows.end()));
}

TEST_F(MainTraffic, PauseFilterClearCopyAndSave) {
    TMainForm& form = English();
    TTrafficMonitor& mon = Open(form);
    form.UserOptReadDeviceBtn->click();
    mon.Refresh();
    ASSERT_EQ(mon.Model->rowCount(), 13);
    EXPECT_EQ(mon.CountLabel->text(), QStringLiteral("13 / 14"));

    // Paused, a second read is collected but not shown until the pause ends.
    mon.PauseBtn->click();
    EXPECT_TRUE(mon.PauseBtn->isChecked());
    form.UserOptReadDeviceBtn->click();
    mon.Refresh();
    EXPECT_EQ(mon.Model->rowCount(), 13);
    EXPECT_EQ(mon.CountLabel->text(), QStringLiteral("13 / 28   (+14)"));
    mon.PauseBtn->click();
    EXPECT_EQ(mon.Model->rowCount(), 26);
    EXPECT_EQ(mon.CountLabel->text(), QStringLiteral("26 / 28"));

    // The filter, applied at the next refresh.
    mon.FilterEdit->setText(QStringLiteral("ack:"));
    mon.Refresh();
    EXPECT_EQ(Messages(mon), std::vector<QString>(6, QStringLiteral("[READ] ACK:EA B5 ")));
    mon.FilterEdit->clear();
    mon.Refresh();
    ASSERT_EQ(mon.Model->rowCount(), 26);

    // Copy: the selected rows, or all of them when none is selected.
    mon.CopyBtn->click();
    QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(copied.size(), 27); // and the last line's end
    EXPECT_TRUE(copied.back().isEmpty());
    EXPECT_TRUE(copied[1].endsWith(QStringLiteral("  [SEND] A0 00 62 ")))
        << copied[1].toStdString();
    mon.View->selectionModel()->select(
        QItemSelection(mon.Model->index(4, 0), mon.Model->index(3, TrafficModel::MessageColumn)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    mon.CopyBtn->click();
    copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(copied.size(), 3);
    EXPECT_TRUE(copied[0].endsWith(QStringLiteral("  [SEND] 5F 00 2D ")))
        << copied[0].toStdString();
    EXPECT_TRUE(copied[1].contains(QStringLiteral(" ms  [READ] ACK:EA B5 ")))
        << copied[1].toStdString();

    // Save: the rows as shown, one line each after the title line.
    const QString path = testsupport::freshTempDir() + QStringLiteral("/trace.txt");
    Dialogs.files.push_back(path);
    mon.SaveBtn->click();
    ASSERT_EQ(Dialogs.Of(QStringLiteral("save")).size(), 1u);
    EXPECT_EQ(Dialogs.Of(QStringLiteral("save"))[0].caption, QStringLiteral("Save"));
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("save"))[0].text.endsWith(QStringLiteral(".txt")));
    const QStringList saved =
        QString::fromUtf8(testsupport::readFile(path)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(saved.size(), 28); // the title, 26 rows, the last line's end
    EXPECT_TRUE(saved[0].startsWith(QStringLiteral("Traffic Monitor  "))) << saved[0].toStdString();
    EXPECT_TRUE(saved[2].endsWith(QStringLiteral("  [SEND] A0 00 62 ")));
    EXPECT_TRUE(saved[26].endsWith(QStringLiteral(" ms  [READ] ACK:EA B5 ")));
    // A file that cannot be written: the reason in a box, nothing written.
    const QString bad = testsupport::freshTempDir() + QStringLiteral("/gone/trace.txt");
    Dialogs.files.push_back(bad);
    mon.SaveBtn->click();
    ASSERT_EQ(Dialogs.Of(QStringLiteral("message")).size(), 1u);
    EXPECT_EQ(Dialogs.Of(QStringLiteral("message"))[0].caption, QStringLiteral("Traffic Monitor"));
    EXPECT_TRUE(
        Dialogs.Of(QStringLiteral("message"))[0].text.startsWith(bad + QStringLiteral(": ")));
    EXPECT_EQ(Dialogs.Of(QStringLiteral("message"))[0].icon, IDialogs::Icon::Error);
    EXPECT_FALSE(QFileInfo::exists(bad));

    mon.ClearBtn->click();
    EXPECT_EQ(mon.Model->rowCount(), 0);
    EXPECT_EQ(mon.CountLabel->text(), QStringLiteral("0 / 0"));
}

TEST_F(MainTraffic, PaintedWhileReadDeviceRuns) {
    TMainForm& form = English();
    TTrafficMonitor& mon = Open(form);
    mon.resize(980, 330);
    // The gas block's select goes unanswered twice (0.1 s each, then the read goes on): the
    // link lets the windows paint while it waits.
    sim::Fault silence;
    silence.kind = sim::FaultKind::Silence;
    silence.times = 2;
    Det.setFault(0x50, silence);
    QImage shot;
    int rowsThen = 0;
    const auto idle = form.Link().OnIdle;
    form.Link().OnIdle = [&] {
        idle();
        // A wait for the select (either one, should the machine hold this thread through
        // the other): the monitor's timer may not have come round yet in a test this short,
        // so its refresh is called here as the timer would.
        if (shot.isNull() && form.Traffic().Log()->Size() >= 8) {
            mon.Refresh();
            rowsThen = mon.Model->rowCount();
            shot = mon.grab().toImage();
        }
    };
    form.UserOptReadDeviceBtn->click();
    form.Link().OnIdle = idle;
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
    ASSERT_FALSE(shot.isNull()) << "no wait during the read";
    EXPECT_GE(rowsThen, 7) << "the rows up to the unanswered select, shown during the read";
    mon.Refresh();
    EXPECT_EQ(mon.Model->rowCount(), 17) << "two unanswered selects and their retries";
    EXPECT_EQ(Cell(mon, 8, TrafficModel::MessageColumn), QStringLiteral("[READ] "));
    // The unanswered select waited its 0.1 s limit (longer if the machine held the thread).
    const QString trip = Cell(mon, 8, TrafficModel::RoundTripColumn);
    EXPECT_TRUE(trip.endsWith(QStringLiteral(" ms"))) << trip.toStdString();
    EXPECT_GE(trip.chopped(3).toDouble(), 100.0) << trip.toStdString();

    const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        EXPECT_TRUE(shot.save(folder + QStringLiteral("/traffic-during-read.png")));
        EXPECT_TRUE(mon.grab().save(folder + QStringLiteral("/traffic-after-read.png")));
        mon.UnfoldCheck->click();
        mon.FilterEdit->setText(QStringLiteral("5F"));
        mon.Refresh();
        EXPECT_TRUE(mon.grab().save(folder + QStringLiteral("/traffic-filtered.png")));
        // In Korean, folded again.
        form.MainMenuLangMenuItems[5]->trigger();
        mon.UnfoldCheck->click();
        mon.FilterEdit->clear();
        mon.Refresh();
        QApplication::processEvents(); // the scroll bars follow the new rows
        EXPECT_TRUE(mon.grab().save(folder + QStringLiteral("/traffic-korean.png")));
    }
}

} // namespace
