// The main window's layout in every language: no caption is empty, cut off or drawn over
// another control, in user and in factory mode. With KESTRA_SHOTS_DIR set the window is
// also saved there as PNG pictures (one per language and mode) for a look by eye.

#include "Label3DBorder.h"
#include "MainFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// The width the text of a widget needs beyond what it has, 0 when it fits.
int Overflow(QWidget* w) {
    const QFontMetrics fm = w->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) return 0;
        const QRect room =
            label->contentsRect().adjusted(label->indent() > 0 ? label->indent() : 0, 0, 0, 0);
        const QRect need = fm.boundingRect(room, label->alignment(), label->text());
        return std::max({0, need.width() - room.width(), need.height() - room.height()});
    }
    if (auto* check = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(check);
        const int indicator =
            check->style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, check) +
            check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, check);
        return std::max(0, fm.horizontalAdvance(check->text()) + indicator - check->width());
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QString text = button->text();
        text.remove(QLatin1Char('&'));
        return std::max(0, fm.horizontalAdvance(text) + 8 - button->width());
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            widest = std::max(widest, fm.horizontalAdvance(combo->itemText(i)));
        return std::max(0, widest + 30 - combo->width());
    }
    return 0;
}

struct LayoutCase {
    int language; // position in the language list
    bool factory;
};

class MainLayout : public MainFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MainLayout, EveryCaptionIsShownWhole) {
    const LayoutCase c = GetParam();
    WriteSettings(QByteArray("[SET]\nLANGUAGE=") + QByteArray::number(c.language) +
                  (c.factory ? QByteArray("\nCODE_VELMORA=") + kFactoryAccessCode : QByteArray()) +
                  "\n");
    TMainForm& form = Create();
    ASSERT_EQ(LangIndex, c.language);
    form.show();
    QApplication::processEvents();
    ASSERT_EQ(form.height(), RowsHeight(form, c.factory));

    // Controls that carry a caption from the language table must show it.
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_FALSE(b->text().trimmed().isEmpty());
        }
        EXPECT_EQ(Overflow(w), 0) << "text cut off";
        // Inside the window and not under the status bar or maker's panel.
        const QRect r(w->mapTo(&form, QPoint(0, 0)), w->size());
        EXPECT_TRUE(form.rect().contains(r));
        // No two visible controls of one panel overlap (a panel too small squeezes them).
        if (w->parentWidget() != nullptr && !w->isWindow()) {
            for (QObject* o : w->parentWidget()->children()) {
                auto* other = qobject_cast<QWidget*>(o);
                if (other == nullptr || other == w || !other->isVisible() || other->isWindow())
                    continue;
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << "overlaps " << other->objectName().toStdString();
            }
        }
    }
    // The rows meet: menu bar, work area, maker's panel and status bar, without a band.
    auto top = [&](QWidget* w) { return w->mapTo(&form, QPoint(0, 0)).y(); };
    auto bottom = [&](QWidget* w) { return top(w) + w->height(); };
    EXPECT_EQ(top(form.UserOptPanel), bottom(form.menuBar()));
    EXPECT_EQ(form.UserOptPanel->height(), c.factory ? 652 : 504);
    EXPECT_EQ(top(form.CustomerPanel), bottom(form.UserOptPanel));
    EXPECT_EQ(top(form.StatusPanel), bottom(form.CustomerPanel));
    EXPECT_EQ(bottom(form.StatusPanel), form.height());
    // The last control of the work area is inside the work area.
    QWidget* last = c.factory ? static_cast<QWidget*>(form.FactoryOptUnitPanel)
                              : static_cast<QWidget*>(form.UserOptFMPanel);
    EXPECT_LE(last->geometry().bottom(), form.UserOptPanel->height());

    const QString shots = qEnvironmentVariable("KESTRA_SHOTS_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        form.StatusLabel->setText(QStringLiteral("Read Device... OK"));
        form.TimeTimerTimer();
        const QString name =
            QStringLiteral("%1/%2-%3.png")
                .arg(shots, LangList[LangIndex].mFile.toLower(),
                     c.factory ? QStringLiteral("factory") : QStringLiteral("user"));
        EXPECT_TRUE(form.grab().save(name));
    }
}

std::string CaseName(const ::testing::TestParamInfo<LayoutCase>& info) {
    return "language" + std::to_string(info.param.language) +
           (info.param.factory ? "_factory" : "_user");
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, MainLayout,
                         ::testing::Values(LayoutCase{0, false}, LayoutCase{0, true},
                                           LayoutCase{1, false}, LayoutCase{2, false},
                                           LayoutCase{3, false}, LayoutCase{4, false},
                                           LayoutCase{5, false}, LayoutCase{5, true}),
                         CaseName);

} // namespace
