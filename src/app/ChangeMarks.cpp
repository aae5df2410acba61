// The change marks of the settings edits: the markers, their place on the captions, and
// the comparison of the edits (as typed so far) with what the detector holds.

#include "ChangeMarks.h"

#include "MainWindowHost.h"
#include "RxSpinEdit.h"
#include "StUtils.h"
#include "WriteVerify.h"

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

TChangeMarks::TChangeMarks(IMainWindowHost& host, SettingsEdits edits)
    : FHost(host), FEdits(std::move(edits)) {
    for (const auto& [field, caption] : FEdits.captions) {
        auto* marker = new QLabel(QString::fromUtf8(kChangeMarker), caption);
        marker->setObjectName(field + QStringLiteral("ChangeMark"));
        marker->setAttribute(Qt::WA_TransparentForMouseEvents);
        marker->hide();
        auto* placer = new TMarkerPlacer(caption, marker);
        placer->Place();
        FMarkers.push_back(marker);
    }
    QWidget* window = FHost.HostWindow();
    auto update = [this] { Update(); };
    // The spin edits take a typed number only when it is finished: the marks follow the
    // text as it is typed.
    for (TRxSpinEdit* spin :
         {FEdits.highAlarm, FEdits.lowAlarm, FEdits.calDays, FEdits.bumpDays, FEdits.testHours}) {
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, window, update);
        if (auto* text = spin->findChild<QLineEdit*>())
            QObject::connect(text, &QLineEdit::textChanged, window, update);
    }
    QObject::connect(FEdits.userId, &QLineEdit::textChanged, window, update);
    QObject::connect(FEdits.display, &QComboBox::currentIndexChanged, window, update);
    QObject::connect(FEdits.hideBumpLed, &QCheckBox::toggled, window, update);
    QObject::connect(FEdits.manualSelfTest, &QCheckBox::toggled, window, update);
    FHost.OnDetectorConfig(
        [this](const RSGDCFG& cfg, DetectorConfigSource) { SetDetectorConfig(cfg); });
}

void TChangeMarks::SetDetectorConfig(const RSGDCFG& cfg) {
    FDetectorCFG = cfg;
    Update();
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

std::vector<QString> TChangeMarks::MarkedFields() const {
    std::vector<QString> fields;
    if (!FDetectorCFG) return fields;
    UserSettings s = FHost.EditedSettings();
    s.highAlarm = typedValue(FEdits.highAlarm);
    s.lowAlarm = typedValue(FEdits.lowAlarm);
    s.calDays = typedValue(FEdits.calDays);
    s.bumpDays = typedValue(FEdits.bumpDays);
    s.testHours = typedValue(FEdits.testHours);
    for (const WriteMismatch& m : CompareWrittenFields(BuildConfigFrom(s), *FDetectorCFG))
        fields.push_back(m.field);
    return fields;
}

void TChangeMarks::Update() {
    if (FMarkers.empty()) return;
    const std::vector<QString> marked = MarkedFields();
    const auto& targets = FEdits.captions;
    for (size_t i = 0; i < targets.size() && i < FMarkers.size(); ++i) {
        const bool on = std::find(marked.begin(), marked.end(), targets[i].first) != marked.end();
        QWidget* caption = targets[i].second;
        // Only the weight is set, so the window's font still reaches the caption.
        QFont font;
        if (on) font.setBold(true);
        caption->setFont(font);
        QLabel* marker = FMarkers[i];
        marker->setVisible(on);
    }
}

bool TChangeMarks::ChangeMarkShown(const QWidget* caption) const {
    for (size_t i = 0; i < FEdits.captions.size() && i < FMarkers.size(); ++i)
        if (FEdits.captions[i].second == caption)
            return !FMarkers[i]->isHidden() && caption->font().bold();
    return false;
}
