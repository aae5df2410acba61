// Every window beside the main window opens within the screen (1280 x 800, as CTest sets up
// the offscreen screen for this program, once at scale 1 and once at scale 2 on a 2560 x 1600
// screen), shows every button whole in each language, closes with Esc when it may, comes back
// at the size and place it was left at when that fits the screen, and gives its room to its
// data views when enlarged. With KESTRA_SHOTS naming a folder each window is kept there as a
// PNG file, for a person to look at.

#include "AlarmTestDlg.h"
#include "BenchModeDlg.h"
#include "BumpTestDlg.h"
#include "ChangeGass.h"
#include "ConnectionCheckDlg.h"
#include "DataLogChart.h"
#include "DataLogViewer.h"
#include "FakeDialogs.h"
#include "FleetDlg.h"
#include "GasLogs.h"
#include "Language.h"
#include "SGDComms.h"
#include "SensorCals.h"
#include "Settings.h"
#include "ShippedLanguage.h"
#include "StUtils.h"
#include "StartTextDlg.h"
#include "TestSupport.h"
#include "TrafficLog.h"
#include "TrafficMonitor.h"
#include "WindowPlace.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The screen the program's CTest entries give it, in the window system's logical pixels.
const QSize kScreen(1280, 800);

struct WindowCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>(TComSGD&, IDialogs&)> open;
};

QList<FleetDetector> SomeDetectors() {
    QList<FleetDetector> out;
    for (int i = 0; i < 40; ++i) {
        FleetDetector d;
        d.serial = QStringLiteral("KS2401%1").arg(i, 4, 10, QLatin1Char('0'));
        d.sensor = 1 + i % 4;
        d.firmware = QStringLiteral("2.%1").arg(i % 5);
        d.lifeRemaining = 1000000u * uint32_t(i + 1);
        d.lastSeen = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
        d.calibrationDue = QDate(2026, 11, 1).addDays(i * 9);
        d.bumpDue = QDate(2026, 12, 1).addDays(i * 3);
        d.alarmCount = i % 7;
        out << d;
    }
    return out;
}

const WindowCase kWindows[] = {
    {"GasReading",
     [](TComSGD& link, IDialogs& dialogs) {
         auto w = std::make_unique<TGasLogDlg>(link, dialogs);
         w->Prepare(3);
         return std::unique_ptr<QWidget>(std::move(w));
     }},
    {"SensorCalibration",
     [](TComSGD& link, IDialogs& dialogs) {
         auto w = std::make_unique<TSensorCalDlg>(link, dialogs);
         RSGDCFG cfg{};
         DefaultSGDCFG(cfg);
         w->Prepare(cfg, 0);
         return std::unique_ptr<QWidget>(std::move(w));
     }},
    {"SpanGas",
     [](TComSGD& link, IDialogs&) {
         auto w = std::make_unique<TChangeGasDlg>(link);
         w->Prepare();
         return std::unique_ptr<QWidget>(std::move(w));
     }},
    {"DataLog",
     [](TComSGD& link, IDialogs& dialogs) {
         return std::unique_ptr<QWidget>(std::make_unique<TDataLogViewer>(link, dialogs));
     }},
    {"Fleet",
     [](TComSGD&, IDialogs& dialogs) {
         FleetSource source;
         source.detectors = [] { return SomeDetectors(); };
         source.history = [](const QString&) { return QList<FleetEvent>(); };
         return std::unique_ptr<QWidget>(std::make_unique<TFleetDlg>(
             nullptr, dialogs, source, QDateTime(QDate(2026, 12, 12), QTime(9, 0), Qt::UTC)));
     }},
    {"TrafficMonitor",
     [](TComSGD&, IDialogs& dialogs) {
         return std::unique_ptr<QWidget>(
             std::make_unique<TTrafficMonitor>(std::make_shared<TrafficLog>(), dialogs));
     }},
    {"ConnectionCheck",
     [](TComSGD&, IDialogs&) {
         auto w = std::make_unique<TConnectionCheckDlg>(nullptr, [] { return ConnectionReport{}; });
         w->Check();
         return std::unique_ptr<QWidget>(std::move(w));
     }},
    {"BenchMode",
     [](TComSGD& link, IDialogs& dialogs) {
         return std::unique_ptr<QWidget>(std::make_unique<TBenchModeDlg>(link, dialogs));
     }},
    {"BumpTest",
     [](TComSGD& link, IDialogs& dialogs) {
         auto w = std::make_unique<TBumpTestDlg>(link, dialogs);
         RSGDCFG cfg{};
         DefaultSGDCFG(cfg);
         w->Prepare(cfg);
         return std::unique_ptr<QWidget>(std::move(w));
     }},
    {"AlarmTest",
     [](TComSGD& link, IDialogs& dialogs) {
         return std::unique_ptr<QWidget>(std::make_unique<TAlarmTestDlg>(link, dialogs));
     }},
    {"StartText",
     [](TComSGD& link, IDialogs& dialogs) {
         auto w = std::make_unique<TStartTextDlg>(link, dialogs);
         w->Prepare(QStringLiteral("KESTRA"));
         return std::unique_ptr<QWidget>(std::move(w));
     }},
};

class WindowFit : public ::testing::Test {
  protected:
    void SetUp() override {
        SensorTypes = BuiltInSensorTypes();
        SetUserLocale(QLocale::c());
        DateFormatIndex = 0;
        SetDataFolder(testsupport::freshTempDir());
        ASSERT_TRUE(UseShippedLanguage(QStringLiteral("ENGLISH")));
    }
    void TearDown() override { ClearLangText(); }

    static QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static void Keep(QWidget& w, const QString& name) {
        const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        const QString scale =
            w.devicePixelRatioF() > 1.5 ? QStringLiteral("2x") : QStringLiteral("1x");
        EXPECT_TRUE(w.grab().save(folder + QStringLiteral("/fit-") + name + QLatin1Char('-') +
                                  scale + QStringLiteral(".png")));
    }

    static void ShowAndWait(QWidget& w) {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }

    TComSGD Link;
    TFakeDialogs Dialogs;
};

// A button whose text (without its mnemonic marker) does not fit its width, or that reaches
// past its window or its parent, is named in the result.
QStringList ClippedButtons(QWidget& window) {
    QStringList out;
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(&window)) continue;
        const QString text = b->text().remove(QLatin1Char('&'));
        const QRect inWindow(b->mapTo(&window, QPoint(0, 0)), b->size());
        const int need = qobject_cast<QCheckBox*>(b) ? b->sizeHint().width()
                                                     : b->fontMetrics().horizontalAdvance(text) + 4;
        if (!window.rect().contains(inWindow) ||
            !b->parentWidget()->rect().contains(b->geometry()) || b->width() < need)
            out << QStringLiteral("%1 \"%2\" at %3,%4 %5x%6 needs %7")
                       .arg(b->objectName(), text)
                       .arg(inWindow.x())
                       .arg(inWindow.y())
                       .arg(b->width())
                       .arg(b->height())
                       .arg(need);
    }
    return out;
}

TEST_F(WindowFit, TheScreenIsTheOneSetUpForTheProgram) {
    // The cases below hold for a 1280 x 800 screen; another one would test nothing.
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), kScreen);
}

TEST_F(WindowFit, EveryWindowOpensWithinTheScreenWithEveryButtonWhole) {
    for (const char* language : {"ENGLISH", "GERMAN", "FRENCH", "KOREAN"}) {
        ASSERT_TRUE(UseShippedLanguage(QLatin1String(language)));
        for (const WindowCase& c : kWindows) {
            SCOPED_TRACE(std::string(language) + " " + c.name);
            std::unique_ptr<QWidget> w = c.open(Link, Dialogs);
            ShowAndWait(*w);
            EXPECT_LE(w->width(), kScreen.width());
            EXPECT_LE(w->height(), kScreen.height());
            EXPECT_TRUE(Available().contains(w->frameGeometry()))
                << "frame " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
                << w->frameGeometry().width() << "x" << w->frameGeometry().height();
            const QStringList clipped = ClippedButtons(*w);
            EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QStringLiteral("; ")).toStdString();
            Keep(*w, QLatin1String(language) + QLatin1Char('-') + QLatin1String(c.name));
            w->close();
        }
    }
}

TEST_F(WindowFit, EscClosesEveryWindowThatMayClose) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> w = c.open(Link, Dialogs);
        ShowAndWait(*w);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible());
    }
}

// Each window keeps a place of its own: moved and resized, closed and opened again, it comes
// back where it was left.
TEST_F(WindowFit, EveryWindowComesBackWhereItWasLeft) {
    const QRect area = Available();
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(c.name);
        QRect place;
        {
            std::unique_ptr<QWidget> w = c.open(Link, Dialogs);
            ShowAndWait(*w);
            QSize size = w->size();
            if (w->minimumSize() != w->maximumSize())
                size = (size + QSize(24, 16)).boundedTo(area.size() - QSize(60, 60));
            place = QRect(area.topLeft() + QPoint(30, 20), size.expandedTo(w->minimumSize()));
            w->setGeometry(place);
            QTest::qWait(20);
            ASSERT_EQ(w->geometry(), place);
            w->close();
        }
        std::unique_ptr<QWidget> again = c.open(Link, Dialogs);
        ShowAndWait(*again);
        EXPECT_EQ(again->geometry(), place);
        again->close();
    }
}

// The controls a user works with: enabled, shown, taking the focus by Tab.
QList<QWidget*> TabControls(QWidget& window) {
    QList<QWidget*> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (w->focusProxy()) continue; // the focus goes to its proxy
        const bool control = qobject_cast<QAbstractButton*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w);
        if (control) out << w;
    }
    return out;
}

TEST_F(WindowFit, TabReachesEveryControlOfEveryWindow) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> w = c.open(Link, Dialogs);
        ShowAndWait(*w);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        const QList<QWidget*> controls = TabControls(*w);
        ASSERT_FALSE(controls.isEmpty());
        QSet<QWidget*> reached;
        for (int i = 0; i < 2 * controls.size() + 2; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (focus) reached.insert(focus);
            QTest::keyClick(focus ? focus : w.get(), Qt::Key_Tab);
        }
        for (QWidget* control : controls)
            EXPECT_TRUE(reached.contains(control))
                << control->metaObject()->className() << " " << control->objectName().toStdString()
                << " never reached";
    }
}

// Every input and data view a user works with carries an accessible name (its caption's
// text), so a screen reader says what it is.
TEST_F(WindowFit, EveryInputHasAnAccessibleName) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> w = c.open(Link, Dialogs);
        ShowAndWait(*w);
        for (QWidget* control : w->findChildren<QWidget*>()) {
            if (!control->isVisibleTo(w.get())) continue;
            QWidget* parent = control->parentWidget();
            if (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent))
                continue; // the edit inside a spin or combo box: the box is named
            if (qobject_cast<QHeaderView*>(control)) continue; // part of its named table
            const bool input =
                qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QComboBox*>(control) ||
                qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractItemView*>(control);
            if (input) {
                EXPECT_FALSE(control->accessibleName().isEmpty())
                    << control->metaObject()->className() << " "
                    << control->objectName().toStdString();
            }
        }
    }
}

// ---------------------------------------------------------------- size and place kept

// A small window with a minimum size and a layout, as the windows have.
std::unique_ptr<QDialog> Plain(const QString& key) {
    auto w = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(w.get());
    layout->addWidget(new QPushButton(QStringLiteral("Close")));
    w->setMinimumSize(400, 250);
    w->resize(500, 300);
    KeepWindowPlace(w.get(), key);
    return w;
}

TEST_F(WindowFit, StoredPlaceComesBackOnlyWhenItFitsTheScreen) {
    struct Case {
        const char* stored;
        bool restored;
    };
    const Case cases[] = {
        {"100,80,640,420", true},   // within the screen
        {"0,0,1280,800", false},    // the whole screen: its frame runs over
        {"2000,80,640,420", false}, // beyond the right edge (a screen that is gone)
        {"-700,80,640,420", false}, // beyond the left edge
        {"900,500,640,420", false}, // runs over the bottom right corner
        {"100,80,1400,420", false}, // wider than the screen
        {"100,80,200,120", false},  // below the window's minimum size
        {"100,80,640", false},      // not four numbers
        {"a,b,c,d", false},         // not numbers
        {"100,80,0,420", false},    // no width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SettingsIni().WriteString(QStringLiteral("WINDOWS"), QStringLiteral("Plain"),
                                  QLatin1String(c.stored));
        auto w = Plain(QStringLiteral("Plain"));
        ShowAndWait(*w);
        if (c.restored) {
            const QStringList f = QString::fromLatin1(c.stored).split(QLatin1Char(','));
            EXPECT_EQ(w->geometry(), QRect(f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt()));
        } else {
            EXPECT_EQ(w->size(), QSize(500, 300)); // the size it asked for
        }
        EXPECT_TRUE(Available().contains(w->frameGeometry()));
        // Hiding the window stores where it is now, whatever was stored before.
        w->hide();
    }
}

TEST_F(WindowFit, ClosedWindowComesBackWhereItWasLeft) {
    {
        auto w = Plain(QStringLiteral("Kept"));
        ShowAndWait(*w);
        w->setGeometry(210, 130, 700, 460);
        QTest::qWait(20);
        w->close();
    }
    EXPECT_EQ(SettingsIni().ReadString(QStringLiteral("WINDOWS"), QStringLiteral("Kept"), {}),
              QStringLiteral("210,130,700,460"));
    auto again = Plain(QStringLiteral("Kept"));
    ShowAndWait(*again);
    EXPECT_EQ(again->geometry(), QRect(210, 130, 700, 460));
    // Another window keeps its own place.
    auto other = Plain(QStringLiteral("Other"));
    ShowAndWait(*other);
    EXPECT_EQ(other->size(), QSize(500, 300));
}

TEST_F(WindowFit, WindowLargerThanTheScreenIsCutToIt) {
    auto w = Plain(QStringLiteral("Large"));
    w->resize(1600, 1000);
    ShowAndWait(*w);
    EXPECT_TRUE(Available().contains(w->frameGeometry()));
    EXPECT_LE(w->width(), kScreen.width());
    EXPECT_LE(w->height(), kScreen.height());
}

TEST_F(WindowFit, SettingsThatCannotBeWrittenLoseOnlyThePlace) {
    const QString folder = testsupport::freshTempDir();
    SetDataFolder(folder);
    auto w = Plain(QStringLiteral("Lost"));
    ShowAndWait(*w);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(QDir::cleanPath(folder)); // a file where the folder was
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    w->close();
    EXPECT_FALSE(w->isVisible());
}

TEST(FitIntoArea, CutsToTheAreaAndMovesOntoIt) {
    const QRect area(0, 0, 1280, 760); // a panel takes the bottom 40 pixels
    const QMargins frame(4, 30, 4, 4);
    struct Case {
        QRect wanted;
        QSize minimum;
        QRect fitted;
    };
    const Case cases[] = {
        // Fits: stays as it is.
        {QRect(100, 100, 600, 400), QSize(), QRect(100, 100, 600, 400)},
        // 1320 wide: cut to 1280 - 8, moved right of the left frame.
        {QRect(-20, 50, 1320, 700), QSize(), QRect(4, 50, 1272, 700)},
        // Too low: moved up so that the bottom frame ends at 760.
        {QRect(100, 500, 600, 400), QSize(), QRect(100, 356, 600, 400)},
        // Too high for the area: cut to 760 - 34, under the title bar.
        {QRect(100, 0, 600, 900), QSize(), QRect(100, 30, 600, 726)},
        // A minimum larger than the area wins; the top left stays on the area.
        {QRect(300, 300, 600, 400), QSize(600, 800), QRect(300, 30, 600, 800)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitIntoArea(c.wanted, area, frame, c.minimum), c.fitted)
            << c.wanted.x() << "," << c.wanted.y() << " " << c.wanted.width() << "x"
            << c.wanted.height();
}

// ---------------------------------------------------------------- data views grow

TEST_F(WindowFit, GasReadingChartTakesTheRoomOfAnEnlargedWindow) {
    TGasLogDlg w(Link, Dialogs);
    w.Prepare(3);
    ShowAndWait(w);
    const QSize designed = w.size();
    const QRect chart = w.SensorChart->geometry();
    const QRect cal = w.CalGB->geometry();
    const QRect values = w.SensorViewGB->geometry();
    EXPECT_EQ(w.minimumSize(), designed);
    // The designed layout: the chart 420 x 168 right of the readings, the calibration group
    // under it.
    EXPECT_EQ(chart.size(), QSize(420, 168));
    EXPECT_EQ(cal.top(), chart.bottom() + 5);

    w.resize(designed + QSize(300, 200));
    QTest::qWait(20);
    EXPECT_EQ(w.SensorChart->geometry(), chart.adjusted(0, 0, 300, 200));
    EXPECT_EQ(w.CalGB->geometry(), cal.translated(0, 200));
    EXPECT_EQ(w.SensorViewGB->geometry(), values);
    EXPECT_TRUE(w.rect().contains(w.CalGB->geometry()));
    EXPECT_TRUE(ClippedButtons(w).isEmpty());

    // Back to the designed size: the designed layout again.
    w.resize(designed);
    QTest::qWait(20);
    EXPECT_EQ(w.SensorChart->geometry(), chart);
    EXPECT_EQ(w.CalGB->geometry(), cal);
}

// The data views of each window, and whether they take the added width, height or both.
struct GrowCase {
    const char* window;
    std::function<QList<QWidget*>(QWidget&)> views;
    bool wider, higher;
};

TEST_F(WindowFit, DataViewsTakeTheRoomOfAnEnlargedWindow) {
    const GrowCase cases[] = {
        {"DataLog",
         [](QWidget& w) {
             auto& d = static_cast<TDataLogViewer&>(w);
             return QList<QWidget*>{d.Chart, d.Table};
         },
         false, true},
        {"DataLog",
         [](QWidget& w) { return QList<QWidget*>{static_cast<TDataLogViewer&>(w).Chart}; }, true,
         true},
        {"Fleet",
         [](QWidget& w) {
             auto& d = static_cast<TFleetDlg&>(w);
             return QList<QWidget*>{d.Table, d.HistoryTable};
         },
         true, true},
        {"TrafficMonitor",
         [](QWidget& w) { return QList<QWidget*>{static_cast<TTrafficMonitor&>(w).View}; }, true,
         true},
        {"ConnectionCheck",
         [](QWidget& w) {
             return QList<QWidget*>{static_cast<TConnectionCheckDlg&>(w).ReportEdit};
         },
         true, true},
        {"BenchMode",
         [](QWidget& w) { return QList<QWidget*>{static_cast<TBenchModeDlg&>(w).ResultPanel}; },
         true, true},
        {"GasReading",
         [](QWidget& w) { return QList<QWidget*>{static_cast<TGasLogDlg&>(w).SensorChart}; }, true,
         true},
        {"BumpTest",
         // The chart's class is the window's own: found by its name.
         [](QWidget& w) { return QList<QWidget*>{w.findChild<QWidget*>(QStringLiteral("Chart"))}; },
         true, true},
        {"AlarmTest",
         [](QWidget& w) {
             auto& d = static_cast<TAlarmTestDlg&>(w);
             return QList<QWidget*>{d.ValueSpin, d.ReadingLabel};
         },
         true, false},
        {"StartText",
         [](QWidget& w) {
             auto& d = static_cast<TStartTextDlg&>(w);
             return QList<QWidget*>{d.TextEdit};
         },
         true, false},
        {"StartText",
         [](QWidget& w) {
             auto& d = static_cast<TStartTextDlg&>(w);
             return QList<QWidget*>{d.ResultLabel};
         },
         true, true},
    };
    for (const GrowCase& c : cases) {
        SCOPED_TRACE(c.window);
        const WindowCase* open = nullptr;
        for (const WindowCase& wc : kWindows)
            if (QLatin1String(wc.name) == QLatin1String(c.window)) open = &wc;
        ASSERT_NE(open, nullptr);
        std::unique_ptr<QWidget> w = open->open(Link, Dialogs);
        w->resize(w->minimumSize().expandedTo(QSize(700, 450)));
        ShowAndWait(*w);
        const QList<QWidget*> views = c.views(*w);
        QList<QSize> before;
        for (QWidget* v : views)
            before << v->size();
        w->resize(w->size() + QSize(240, 160));
        QTest::qWait(20);
        for (int i = 0; i < views.size(); ++i) {
            SCOPED_TRACE(views[i]->metaObject()->className());
            if (c.wider) {
                EXPECT_GT(views[i]->width(), before[i].width());
            }
            if (c.higher) {
                EXPECT_GT(views[i]->height(), before[i].height());
            }
        }
        w->close();
    }
}

// The gas reading window's peak row keeps its fixed layout: each caption shows its text whole
// in every language, left of its value, and the row stays within its group.
TEST_F(WindowFit, PeakRowCaptionsAreWholeInEveryLanguage) {
    for (const char* language : {"ENGLISH", "GERMAN", "FRENCH", "KOREAN"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(UseShippedLanguage(QLatin1String(language)));
        TGasLogDlg w(Link, Dialogs);
        w.Prepare(3);
        ShowAndWait(w);
        const std::pair<QLabel*, QLabel*> row[] = {
            {w.PeakCaptionLabel, w.PeakValueLabel},
            {w.SelfTestTimerCaptionLabel, w.SelfTestTimerLabel},
            {w.SelfTestFailsCaptionLabel, w.SelfTestFailsLabel}};
        int left = 0;
        for (const auto& [caption, value] : row) {
            SCOPED_TRACE(caption->text().toStdString());
            EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text()));
            EXPECT_GE(caption->x(), left);
            EXPECT_GT(value->x(), caption->geometry().right());
            left = value->geometry().right();
        }
        EXPECT_GT(w.ClearPeakBtn->x(), left);
        EXPECT_TRUE(w.PeakGB->rect().contains(w.ClearPeakBtn->geometry()));
        EXPECT_TRUE(w.PeakGB->rect().contains(w.PeakMessageLabel->geometry()));
    }
}

// ---------------------------------------------------------------- bench mode, several cradles

// Bench mode over several cradles shows a panel per cradle, two a row, below its settings:
// with the cradles' paths missing (cradles not plugged in) every panel says so, and the
// window with all of them stays within the screen, every panel whole and every button
// readable.
TEST_F(WindowFit, BenchModeWithSeveralCradlePanelsFits) {
    const QString folder = testsupport::freshTempDir();
    for (const char* language : {"ENGLISH", "GERMAN", "FRENCH", "KOREAN"}) {
        ASSERT_TRUE(UseShippedLanguage(QLatin1String(language)));
        for (int count : {2, 4, 6}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(count) + " cradles");
            TBenchModeDlg w(Link, Dialogs);
            std::vector<CradlePort> cradles;
            for (int i = 0; i < count; ++i) {
                const QString path = folder + QStringLiteral("/cradle%1").arg(i + 1);
                cradles.push_back(CradlePort{path, path, QString()});
            }
            w.SetCradles(cradles);
            ShowAndWait(w);
            // No profile: the cradles only wait for their detectors.
            QTest::mouseClick(
                w.ApplyProfileCheck, Qt::LeftButton, {},
                QPoint(w.ApplyProfileCheck->height() / 2, w.ApplyProfileCheck->height() / 2));
            ASSERT_FALSE(w.ApplyProfileCheck->isChecked());
            QTest::mouseClick(w.StartBtn, Qt::LeftButton);
            ASSERT_TRUE(w.Running());
            ASSERT_EQ(w.Panels.size(), size_t(count));
            const QString unplugged = LangText(177);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    for (TBenchCradlePanel* p : w.Panels)
                        if (p->SerialLabel->text() != unplugged) return false;
                    return true;
                },
                20000));
            QTest::qWait(50); // the wrapped texts take their height

            EXPECT_LE(w.width(), kScreen.width());
            EXPECT_LE(w.height(), kScreen.height());
            EXPECT_TRUE(Available().contains(w.frameGeometry()))
                << "frame " << w.frameGeometry().x() << "," << w.frameGeometry().y() << " "
                << w.frameGeometry().width() << "x" << w.frameGeometry().height();
            // The window grew to show the panels side by side; more than the screen holds
            // scroll, each panel whole.
            EXPECT_LE(w.PanelsArea->width(), w.PanelsScroll->viewport()->width());
            for (size_t i = 0; i < w.Panels.size(); ++i) {
                TBenchCradlePanel* p = w.Panels[i];
                SCOPED_TRACE(i);
                EXPECT_TRUE(w.PanelsArea->rect().contains(p->geometry()));
                if (count <= 4) {
                    const QRect inWindow(p->mapTo(&w, QPoint(0, 0)), p->size());
                    EXPECT_TRUE(w.rect().contains(inWindow));
                }
                EXPECT_GE(p->width(), p->minimumSizeHint().width());
                EXPECT_GE(p->height(), p->minimumSizeHint().height());
                const QRect text(p->SerialLabel->mapTo(p, QPoint(0, 0)), p->SerialLabel->size());
                EXPECT_TRUE(p->rect().contains(text));
                EXPECT_GE(p->SerialLabel->height(),
                          p->SerialLabel->heightForWidth(p->SerialLabel->width()));
            }
            const QStringList clipped = ClippedButtons(w);
            EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QStringLiteral("; ")).toStdString();
            Keep(w, QLatin1String(language) + QStringLiteral("-BenchCradles%1").arg(count));

            QTest::mouseClick(w.StopBtn, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 20000));
            QTest::keyClick(&w, Qt::Key_Escape);
            EXPECT_FALSE(w.isVisible());
        }
    }
}

} // namespace
