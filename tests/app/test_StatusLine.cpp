// The status line's three looks and the outcome of every status byte: the text of the
// line, the lines of the error box and when that box appears.

#include "Label3DBorder.h"
#include "MainFixture.h"
#include "ResultMessages.h"

#include <QTimer>
#include <map>

namespace {

struct Row {
    int status;
    std::vector<int> box;
    char shown; // 'N' never, 'A' always, 'S' only when the caller asks for boxes
};

// The outcome table as the user sees it.
Row Expected(int code) {
    static const std::map<int, Row> rows = {
        {0, {35, {}, 'N'}},
        {1, {457, {458, 459}, 'A'}},
        {128, {36, {476, 477}, 'A'}},
        {129, {36, {478, 477}, 'A'}},
        {130, {36, {479, 477}, 'A'}},
        {131, {36, {480, 477}, 'A'}},
        {132, {36, {482, 477}, 'A'}},
        {133, {36, {481, 477}, 'A'}},
        {134, {483, {483}, 'A'}},
        {135, {36, {484, 485}, 'A'}},
        {136, {36, {484, 470}, 'A'}}, // the detector kept its old firmware
        {137, {36, {470}, 'A'}},      // its new version could not be confirmed
        {146, {36, {474}, 'S'}},
        {147, {36, {501}, 'S'}},
        {160, {462, {462, 463}, 'S'}},
        {161, {460, {460, 464}, 'S'}},
        {162, {36, {465}, 'S'}},
        {176, {36, {466}, 'S'}},
        {177, {36, {467}, 'S'}},
        {178, {36, {468}, 'S'}},
        {192, {36, {467, 469, 470}, 'S'}},
        {193, {36, {471}, 'S'}},
        {194, {36, {472}, 'S'}},
        {195, {36, {473}, 'S'}},
        {196, {554, {555}, 'N'}}, // a write stored otherwise: the window shows its own box
        {252, {455, {455, 454}, 'A'}},
        {253, {456, {456}, 'A'}},
        {254, {451, {451, 452}, 'A'}},
        {255, {453, {453, 454}, 'A'}},
    };
    for (int bridge : {2, 3, 4, 5, 6, 8, 9})
        if (code == bridge) return {460, {460, 461, 454}, 'A'};
    const auto it = rows.find(code);
    return it != rows.end() ? it->second : Row{36, {486}, 'S'};
}

QString T(int n) {
    return QStringLiteral("T%1").arg(n);
}

QColor Background(const TLabel3DBorder* label) {
    return label->palette().color(QPalette::Window);
}
QColor TextColour(const TLabel3DBorder* label) {
    return label->palette().color(QPalette::WindowText);
}

class StatusLine : public MainFixture {
  protected:
    void SetUp() override {
        MainFixture::SetUp();
        Create().show();
        for (int n = 1; n <= kLangTextCount; ++n)
            SetLangText(n, T(n));
    }
};

TEST_F(StatusLine, EveryStatusByteHasItsTextAndBox) {
    TMainForm& form = *Form;
    for (int code = 0; code <= 255; ++code) {
        const Row row = Expected(code);
        for (bool showBox : {false, true}) {
            SCOPED_TRACE(testing::Message() << "code " << code << " showBox " << showBox);
            Dialogs.calls.clear();
            form.ShowResult(static_cast<uint8_t>(code), QStringLiteral("Title"), showBox);
            EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("Title... ") + T(row.status));
            EXPECT_EQ(Background(form.StatusLabel), code == 0 ? kStatusGreen : kStatusRed);
            EXPECT_EQ(TextColour(form.StatusLabel), code == 0 ? kStatusBlack : kStatusWhite);
            const bool shown = row.shown == 'A' || (row.shown == 'S' && showBox);
            if (!shown) {
                EXPECT_TRUE(Dialogs.calls.empty());
                continue;
            }
            QStringList lines;
            for (int n : row.box)
                lines << T(n);
            // No port, a port error and no handshake answer offer the connection check.
            const bool offers = code == 255 || code == 161 || code == 160;
            ASSERT_EQ(Dialogs.calls.size(), 1u);
            EXPECT_EQ(Dialogs.calls[0].kind,
                      offers ? QStringLiteral("question") : QStringLiteral("message"));
            EXPECT_EQ(Dialogs.calls[0].caption, QStringLiteral("Title"));
            EXPECT_EQ(Dialogs.calls[0].text,
                      lines.join(QLatin1Char('\r')) +
                          (offers ? QStringLiteral("\n\n") + T(345) : QString()));
            if (!offers) {
                EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Error);
            }
        }
    }
}

TEST_F(StatusLine, ThreeLooks) {
    TMainForm& form = *Form;
    form.SetStatusLine(kStatusWhite, kStatusBlack, BusyStatusText(QStringLiteral("Read Device")));
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("Read Device..."));
    EXPECT_EQ(Background(form.StatusLabel), QColor(255, 255, 255));
    EXPECT_EQ(TextColour(form.StatusLabel), QColor(0, 0, 0));
    EXPECT_FALSE(form.StatusLabel->Transparent());

    form.ShowResult(0, QStringLiteral("Read Device"), true);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("Read Device... T35"));
    EXPECT_EQ(Background(form.StatusLabel), QColor(0, 255, 0));
    EXPECT_EQ(TextColour(form.StatusLabel), QColor(0, 0, 0));

    form.ShowResult(162, QStringLiteral("Read Device"), true);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("Read Device... T36"));
    EXPECT_EQ(Background(form.StatusLabel), QColor(255, 0, 0));
    EXPECT_EQ(TextColour(form.StatusLabel), QColor(255, 255, 255));
    // The clock beside it is not touched.
    EXPECT_NE(Background(form.StatusTimeLabel), QColor(255, 0, 0));
}

TEST_F(StatusLine, PendingEventsRunWhenTheLineIsSet) {
    TMainForm& form = *Form;
    // Posted work (paints among it) is done before SetStatusLine returns.
    bool ticked = false;
    QTimer::singleShot(0, &form, [&] { ticked = true; });
    form.SetStatusLine(kStatusWhite, kStatusBlack, QStringLiteral("busy..."));
    EXPECT_TRUE(ticked);
}

} // namespace
