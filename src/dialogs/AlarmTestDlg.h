#pragma once
// Function > Alarm Test (factory mode): the simulated gas value (automatic: 10 % above the
// detector's high alarm), Start, the readings while the detector is simulating, its high
// alarm, the technician's question, the result, and Cancel and Close. The test itself is
// TAlarmTest's (core): the window drives it from a single-shot timer at the moments it
// asks for and waits in the event loop in between, so Cancel takes real clicks during the
// run.
//
// Every way out of a run switches the simulation off: Cancel, Close, the close box and
// Escape (the window closes once off was sent), a link failure (reconnect and off, retried
// for up to 30 s while the window stays painted), and the window destroyed part-way (the
// program quits). When off cannot be confirmed, a red line says the detector may still show
// simulated gas and must be switched off and on; a close asked for during that run leaves
// the window open with the line, so it is not missed.

#include "AlarmTest.h"
#include "Dialogs.h"
#include "SGDComms.h"

#include <QDialog>
#include <memory>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTimer;

class TAlarmTestDlg : public QDialog {
    Q_OBJECT
  public:
    TAlarmTestDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent = nullptr,
                  AlarmTestTimings timings = {});
    ~TAlarmTestDlg() override;

    QLabel* ValueLabel = nullptr;
    QDoubleSpinBox* ValueSpin = nullptr; // 0 shows the automatic value's text
    QLabel* ReadingCaption = nullptr;
    QLabel* ReadingLabel = nullptr;   // the last gas reading
    QLabel* HighAlarmLabel = nullptr; // red while the detector reports its high alarm
    QLabel* StateLabel = nullptr;     // what the run does, or how it ended
    QLabel* ResultLabel = nullptr;    // PASSED or FAILED
    QPushButton* StartBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

    TAlarmTest& Test() { return *FTest; }

  public slots:
    void StartBtnClick();
    void CancelBtnClick();
    void CloseBtnClick();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void Pass();
    void Schedule(AlarmTime next);
    void ShowState();
    void ShowReading(const RSensorLog& reading, double seconds);
    void EndOfRun(const AlarmOutcome& outcome);
    void RequestClose();

    std::unique_ptr<TAlarmTest> FTest;
    QTimer* FTimer = nullptr;
    bool FInPass = false;
    bool FClosePending = false;
};
