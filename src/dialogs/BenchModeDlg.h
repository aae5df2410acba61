#pragma once
// Etc > Bench Mode: the technician picks a profile and the steps, presses Start, and then
// only places detectors and takes them away. A large panel shows each detector's result:
// its serial number, what was done, and done (green, a tick and the success word) or failed
// (red, a cross, the failure word and the reason). Counters of done and failed, and the
// session summary file. The run is BenchRun's (core/BenchMode): the window drives it
// from a single-shot timer at the moments it asks for and waits in the event loop between.
// Stop ends after the current detector; the window refuses to close while a detector's
// steps run.

#include "BenchMode.h"
#include "Dialogs.h"
#include "SGDComms.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TBenchSymbol;

class TBenchModeDlg : public QDialog {
    Q_OBJECT
  public:
    TBenchModeDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent = nullptr);
    ~TBenchModeDlg() override;

    // The fleet history record of each detector (set by whoever keeps the history); unset:
    // the fleet check box stays hidden.
    void SetRecord(std::function<BenchStepResult(const BenchResult&)> record);
    // The folder box (a real one by default; tests answer it): the folder or nothing.
    std::function<std::optional<QString>(const QString& title, const QString& folder)> ChooseFolder;

    // Loads a profile file (its values shown under its name); false with a box when it
    // cannot be used.
    bool LoadProfileFile(const QString& path);
    void StartBtnClick();
    void StopBtnClick();
    void ProfileBtnClick();
    void FolderBtnClick();
    void SummaryBtnClick();

    // The run's waits; tests shorten them before Start.
    BenchTimings Timings;
    // The timings of the bump test step (tests shorten them).
    ::BumpTimings BumpTimings;
    // The wall clock of the run's time stamps (tests fix it).
    std::function<QDateTime()> WallClock;
    const BenchRun* Run() const { return FRun.get(); }
    bool Running() const { return FRun && FRun->Running(); }

    // ------------------------------------------------------------------ controls
    QLabel* ProfileLabel = nullptr;
    QLineEdit* ProfileEdit = nullptr;
    QPushButton* ProfileBtn = nullptr;
    QLabel* ProfileValuesLabel = nullptr;
    QCheckBox* ApplyProfileCheck = nullptr;
    QCheckBox* EventLogCheck = nullptr;
    QLineEdit* FolderEdit = nullptr;
    QPushButton* FolderBtn = nullptr;
    QCheckBox* RecordCheck = nullptr;
    QCheckBox* BumpCheck = nullptr; // a bump test as the last step of each detector
    QLabel* SummaryLabel = nullptr;
    QLineEdit* SummaryEdit = nullptr;
    QPushButton* SummaryBtn = nullptr;
    QPushButton* StartBtn = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QFrame* ResultPanel = nullptr;
    TBenchSymbol* ResultSymbol = nullptr;
    QLabel* ResultSerialLabel = nullptr;
    QLabel* ResultWordLabel = nullptr;
    QLabel* ResultLinesLabel = nullptr;
    QLabel* ResultHintLabel = nullptr;
    QLabel* CountersLabel = nullptr;
    QLabel* SummaryErrorLabel = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void CreateControls();
    void Pump();
    void EndRun();
    void ShowState();
    void ShowResult(const BenchResult& r);
    void SetPanel(const QColor& background, const QColor& text);
    void EnableSettings(bool enabled);
    // Whether the window may close now; refuses (with its box) during a detector's steps.
    bool MayClose();

    TComSGD& FLink;
    IDialogs& FDialogs;
    std::function<BenchStepResult(const BenchResult&)> FRecord;
    Profile FProfile;
    bool FProfileLoaded = false;
    std::unique_ptr<BenchRun> FRun;
    QTimer* FTimer = nullptr;
    bool FCloseAfterStep = false;
};
