#pragma once
// The bump test window: the bump gas (the detector's span gas, or a value), the time limit
// and the tolerance; Start, Cancel, Certificate and Close; the prompt, the live reading with
// its alarm and a small chart; the large result with its reason, the last-bump stamp the
// detector keeps and any warning. The run is TBumpTest's (core); the window drives it from a
// single-shot timer that fires when the run next needs to pass (at once on a Cancel click),
// so the window stays responsive and Cancel takes its clicks during the run.

#include "BumpTest.h"
#include "Dialogs.h"
#include "GlobalUtils.h"
#include "SGDComms.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class TLabel3DBorder;
class TRxSpinEdit;
class TBumpChart;

class TBumpTestDlg : public QDialog {
    Q_OBJECT
  public:
    TBumpTestDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent = nullptr,
                 BumpTimings timings = {});
    ~TBumpTestDlg() override;

    // Fills the inputs from the configuration the main window holds (span gas and unit).
    void Prepare(const RSGDCFG& cfg);

    QCheckBox* SpanGasCheck = nullptr; // use the detector's span gas
    TRxSpinEdit* GasSpin = nullptr;
    QLabel* GasUnitLabel = nullptr;
    QSpinBox* LimitSpin = nullptr;
    QSpinBox* ToleranceSpin = nullptr;
    QPushButton* StartBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* CertificateBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    TLabel3DBorder* PromptLabel = nullptr;
    QLabel* ValueLabel = nullptr;
    QLabel* AlarmLabel = nullptr;
    TBumpChart* Chart = nullptr;
    TLabel3DBorder* ResultLabel = nullptr;
    QLabel* ReasonLabel = nullptr;
    QLabel* StampLabel = nullptr;
    QLabel* WarningLabel = nullptr;

    TBumpTest* Test() { return FTest.get(); }
    bool Running() const { return FTest && FTest->Active(); }

  public slots:
    void StartBtnClick();
    void CancelBtnClick();
    void CertificateBtnClick();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void Pass();
    void Schedule(BumpTime next);
    void ShowView();
    void EndOfRun();
    void SetInputsEnabled(bool on);

    TComSGD& FLink;
    IDialogs& FDialogs;
    BumpTimings FTimings;
    std::unique_ptr<TBumpTest> FTest;
    QTimer* FTimer = nullptr;
    bool FInPass = false;
    QString FUnit;
};
