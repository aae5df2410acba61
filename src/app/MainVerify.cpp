// The change marks of the settings edits and the box of a Write Device whose read-back
// differed. A caption is marked (bold, with a dot at its right end) while its edit holds a
// value that Write Device would write differently from what the detector holds; the
// comparison is the read-back's own (CompareWrittenFields), so a mark means exactly "this
// field will change".

#include "Label3DBorder.h"
#include "Mains.h"
#include "RxSpinEdit.h"
#include "StUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

namespace {

// Keeps a marker at the right end of its caption, or right after a check box's text.
class TMarkerPlacer : public QObject {
  public:
    TMarkerPlacer(QWidget* caption, QLabel* marker)
        : QObject(marker), FCaption(caption), FMarker(marker) {
        caption->installEventFilter(this);
    }
    void Place() {
        FMarker->adjustSize();
        int x = FCaption->width() - FMarker->width() - 4;
        if (auto* check = qobject_cast<QCheckBox*>(FCaption)) {
            // Just after the text: the indicator, its spacing and the (bold) text.
            const int text = check->fontMetrics().horizontalAdvance(check->text());
            x = std::min(x, check->iconSize().width() + 8 + text + 6);
        }
        FMarker->move(std::max(0, x), (FCaption->height() - FMarker->height()) / 2);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type t = event->type();
        // A check box's new text (another language) only shows as a paint: the marker
        // follows the text's end then; moving it to where it is does nothing.
        if (t == QEvent::Resize || t == QEvent::FontChange || t == QEvent::Show ||
            (t == QEvent::Paint && qobject_cast<QCheckBox*>(FCaption) != nullptr))
            Place();
        return false;
    }

  private:
    QWidget* FCaption;
    QLabel* FMarker;
};

} // namespace

std::vector<std::pair<QString, QWidget*>> TMainForm::MarkTargets() const {
    return {{QStringLiteral("highAlarm"), UserOptLabel6},
            {QStringLiteral("lowAlarm"), UserOptLabel7},
            {QStringLiteral("calDays"), UserOptLabel8},
            {QStringLiteral("bumpDays"), UserOptLabel9},
            {QStringLiteral("testHours"), UserOptLabel10},
            {QStringLiteral("userId"), UserOptLabel11},
            {QStringLiteral("display"), UserOptLabel12},
            {QStringLiteral("hideBumpLed"), UserOptHideBumpLEDCheck},
            {QStringLiteral("manualSelfTest"), UserOptManulSelfTestCheck}};
}

void TMainForm::SetUpChangeMarks() {
    for (const auto& [field, caption] : MarkTargets()) {
        auto* marker = new QLabel(QString::fromUtf8(kChangeMarker), caption);
        marker->setObjectName(field + QStringLiteral("ChangeMark"));
        marker->setAttribute(Qt::WA_TransparentForMouseEvents);
        marker->hide();
        auto* placer = new TMarkerPlacer(caption, marker);
        placer->Place();
        FChangeMarkers.emplace_back(caption, marker);
    }
    auto update = [this] { UpdateChangeMarks(); };
    // The spin edits take a typed number only when it is finished: the marks follow the
    // text as it is typed.
    for (TRxSpinEdit* spin : {UserOptHighAlarmSpin, UserOptLowAlarmSpin, UserOptCalIntervalSpin,
                              UserOptBumpIntervalSpin, UserOptTestIntervalSpin}) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, update);
        if (auto* text = spin->findChild<QLineEdit*>())
            connect(text, &QLineEdit::textChanged, this, update);
    }
    connect(UserOptIDEdit, &QLineEdit::textChanged, this, update);
    connect(UserOptDispCombo, &QComboBox::currentIndexChanged, this, update);
    connect(UserOptHideBumpLEDCheck, &QCheckBox::toggled, this, update);
    connect(UserOptManulSelfTestCheck, &QCheckBox::toggled, this, update);
}

void TMainForm::SetDetectorConfig(const RSGDCFG& cfg) {
    FDetectorCFG = cfg;
    UpdateChangeMarks();
}

namespace {

// The number a spin edit shows as typed so far, when it is one the edit would take; its
// value otherwise.
double typedValue(const TRxSpinEdit* spin) {
    QString text = spin->text();
    int pos = 0;
    if (spin->validate(text, pos) != QValidator::Acceptable) return spin->value();
    return std::clamp(spin->valueFromText(spin->cleanText()), spin->minimum(), spin->maximum());
}

} // namespace

std::vector<QString> TMainForm::MarkedFields() const {
    std::vector<QString> fields;
    if (!FDetectorCFG) return fields;
    UserSettings s = ReadUserSettings();
    s.highAlarm = typedValue(UserOptHighAlarmSpin);
    s.lowAlarm = typedValue(UserOptLowAlarmSpin);
    s.calDays = typedValue(UserOptCalIntervalSpin);
    s.bumpDays = typedValue(UserOptBumpIntervalSpin);
    s.testHours = typedValue(UserOptTestIntervalSpin);
    for (const WriteMismatch& m : CompareWrittenFields(BuildConfigFrom(s), *FDetectorCFG))
        fields.push_back(m.field);
    return fields;
}

void TMainForm::UpdateChangeMarks() {
    if (UserOptDispCombo == nullptr || FChangeMarkers.empty()) return;
    const std::vector<QString> marked = MarkedFields();
    const auto targets = MarkTargets();
    for (size_t i = 0; i < targets.size() && i < FChangeMarkers.size(); ++i) {
        const bool on = std::find(marked.begin(), marked.end(), targets[i].first) != marked.end();
        QWidget* caption = targets[i].second;
        // Only the weight is set, so the window's font still reaches the caption.
        QFont font;
        if (on) font.setBold(true);
        caption->setFont(font);
        QLabel* marker = FChangeMarkers[i].second;
        marker->setVisible(on);
    }
}

bool TMainForm::ChangeMarkShown(const QWidget* caption) const {
    for (const auto& [c, marker] : FChangeMarkers)
        if (c == caption) return !marker->isHidden() && caption->font().bold();
    return false;
}

void TMainForm::ShowWriteMismatches(const QString& title) {
    if (FWriteMismatches.empty()) return;
    FDialogs.Message(title, LangText(555) + QLatin1Char('\r') + MismatchLines(FWriteMismatches),
                     IDialogs::Icon::Error);
}
