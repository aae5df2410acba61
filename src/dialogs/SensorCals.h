#pragma once
// The sensor calibration window: the span gas value, the Calibration, Cancel and Close
// buttons, the gauge with the elapsed seconds, the three message lines and the result.
// The sequence itself is TSensorCalibration's (core); the window drives it from a
// single-shot timer that fires when the sequence next needs to run (earlier on a click),
// so the window stays responsive and nothing spins between exchanges.
//
// After a sequence has ended its record is appended to the calibration record, and the
// Certificate button writes a one-page PDF of it.

#include "Dialogs.h"
#include "GlobalUtils.h"
#include "SGDComms.h"
#include "SensorCalibration.h"

#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class TGauge;
class TLabel3DBorder;
class TRxSpinEdit;

class TSensorCalDlg : public QDialog {
    Q_OBJECT
  public:
    TSensorCalDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent = nullptr,
                  CalTimings timings = {});
    ~TSensorCalDlg() override;

    QPushButton* CalBtn = nullptr;
    QPushButton* CalAbortBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QPushButton* CertificateBtn = nullptr;
    TLabel3DBorder* SpanGasLabel = nullptr;
    TRxSpinEdit* SpanGasSpin = nullptr;
    QLabel* CalUnitLabel = nullptr;
    TGauge* CalGuage = nullptr;
    QLabel* ProgLabel = nullptr;
    QLabel* CalLabel = nullptr;
    QLabel* CalLabel1 = nullptr;
    QLabel* CalLabel2 = nullptr;
    TLabel3DBorder* CalResLabel = nullptr;
    TLabel3DBorder* InformLabel = nullptr;

    // Sets the window up for the configuration and the sensor's row (reads, and when missing
    // writes, the stored span gas value; throws ESettingsError when that write fails), then
    // ShowDlg shows it modally.
    void Prepare(const RSGDCFG& mCFG, int nIdx);
    void ShowDlg(const RSGDCFG& mCFG, int nIdx);

    TSensorCalibration* Sequence() { return FCal.get(); }

  public slots:
    void CalBtnClick();
    void CalAbortBtnClick();
    void CloseBtnClick();
    void CertificateBtnClick();
    void CalUnitLabelDblClick() {}

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Pass();
    void Schedule(CalTime next);
    void ShowView();
    void EndOfSequence();
    void PlaceProgLabel();

    TComSGD& FLink;
    IDialogs& FDialogs;
    CalTimings FTimings;
    std::unique_ptr<TSensorCalibration> FCal;
    QTimer* FTimer = nullptr;
    bool FInPass = false;
};
