#pragma once
// Etc > Bench Mode: the technician picks a profile and the steps, presses Start, and then
// only places detectors and takes them away. A large panel shows each detector's result:
// its serial number, what was done, and done (green, a tick and the success word) or failed
// (red, a cross, the failure word and the reason). Counters of done and failed, and the
// session summary file. The run is BenchRun's (core/BenchMode): the window drives it
// from a single-shot timer at the moments it asks for and waits in the event loop between.
// Stop ends after the current detector; the window refuses to close while a detector's
// steps run.
//
// Several cradles: the list shows every cradle found (each cp210x bridge and each --port),
// all ticked by default. With one ticked, the window drives its run itself as above, on a
// link of its own bound to that cradle. With several, each gets a worker on a thread of its
// own (core/BenchCradles) and the window shows a panel per cradle (its name, the serial,
// the step, and the large green or red result with its words); the counters and the summary
// file are shared. The main window's link and remembered port are never used for bench
// work.

#include "BenchCradles.h"
#include "BenchMode.h"
#include "Dialogs.h"
#include "SGDComms.h"

#include <QDialog>
#include <QFrame>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QGridLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTimer;
class TBenchSymbol;

// One cradle's panel while several run: its name, the serial number, the step, and the
// result in colour, symbol and words.
class TBenchCradlePanel : public QFrame {
  public:
    explicit TBenchCradlePanel(const QString& name, QWidget* parent);
    void Show(const BenchCradleView& v, bool stopping);
    QLabel* NameLabel = nullptr;
    TBenchSymbol* Symbol = nullptr;
    QLabel* SerialLabel = nullptr;
    QLabel* WordLabel = nullptr;
    QLabel* LinesLabel = nullptr;
    QColor Colour() const;

  private:
    void SetColours(const QColor& background, const QColor& text);
};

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

    // Opens a fleet connection for a cradle's worker (on its thread); with several cradles
    // their detectors are recorded only when it is set (and the record box ticked).
    void SetFleetOpener(BenchCradles::FleetOpener opener) { FFleetOpener = std::move(opener); }
    // The cradles offered (all ticked); by default every cradle found when the window opens.
    void SetCradles(std::vector<CradlePort> cradles);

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
    // The run over several cradles (null otherwise).
    const BenchCradles* Cradles() const { return FCradles.get(); }
    bool Running() const { return (FRun && FRun->Running()) || FCradlesRunning; }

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
    QLabel* CradlesLabel = nullptr;
    QListWidget* CradleList = nullptr;
    QWidget* PanelsArea = nullptr;       // the cradles' panels while several run
    QScrollArea* PanelsScroll = nullptr; // holds PanelsArea: more panels than fit scroll
    std::vector<TBenchCradlePanel*> Panels;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void CreateControls();
    void Pump();
    void EndRun();
    // Several cradles: start their workers; show one cradle; all have ended.
    bool StartCradles(const BenchOptions& o, const std::vector<CradlePort>& cradles);
    void ShowCradle(int index);
    void CradlesEnded();
    // Grows the window so that every cradle's panel shows whole, as far as the screen allows.
    void FitPanels();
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
    BenchCradles::FleetOpener FFleetOpener;
    std::vector<CradlePort> FCradleChoice;
    std::unique_ptr<TComSGD> FOwnLink; // one cradle's link, bound to it
    std::unique_ptr<BenchCradles> FCradles;
    bool FCradlesRunning = false;
    bool FCloseWhenEnded = false;
};
