#pragma once
// The change marks of the main window's settings edits: a caption is marked (bold, with a
// dot at its right end) while its edit holds a value that Write Device would write
// differently from what the detector holds. The comparison is the write read-back's own
// (CompareWrittenFields), so a mark means exactly "this field will change".

#include "GlobalUtils.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

class IMainWindowHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;
class TRxSpinEdit;

// The settings edits the marks follow, and the caption that carries each field's mark
// (named as WriteVerify names the fields).
struct SettingsEdits {
    TRxSpinEdit* highAlarm = nullptr;
    TRxSpinEdit* lowAlarm = nullptr;
    TRxSpinEdit* calDays = nullptr;
    TRxSpinEdit* bumpDays = nullptr;
    TRxSpinEdit* testHours = nullptr;
    QLineEdit* userId = nullptr;
    QComboBox* display = nullptr;
    QCheckBox* hideBumpLed = nullptr;
    QCheckBox* manualSelfTest = nullptr;
    std::vector<std::pair<QString, QWidget*>> captions;
};

class TChangeMarks {
  public:
    // Creates the markers, follows the edits as they are typed and what the host's detector
    // is found to hold.
    TChangeMarks(IMainWindowHost& host, SettingsEdits edits);
    TChangeMarks(const TChangeMarks&) = delete;
    TChangeMarks& operator=(const TChangeMarks&) = delete;

    // The marker shown beside a changed edit's caption.
    static constexpr const char* kChangeMarker = "\u25CF";

    // Takes `cfg` as what the detector holds and renews the marks.
    void SetDetectorConfig(const RSGDCFG& cfg);
    // Marks the edits whose value differs from what the detector holds (none before the
    // first read).
    void Update();
    // The field names that are marked now.
    std::vector<QString> MarkedFields() const;
    // Whether a caption or check box shows the change mark.
    bool ChangeMarkShown(const QWidget* caption) const;

  private:
    IMainWindowHost& FHost;
    SettingsEdits FEdits;
    std::optional<RSGDCFG> FDetectorCFG;
    std::vector<QLabel*> FMarkers; // one a caption, in FEdits.captions' order
};
