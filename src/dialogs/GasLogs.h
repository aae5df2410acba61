#pragma once
// The gas reading window: live gas, battery and temperature readings with the detector's
// status and alarm flags, a scrolling chart of the gas value, the CSV log, and the
// calibration buttons. The run itself is GasRun's (core/GasReading): the window starts
// it, drives it from a single-shot timer at the moments it asks for (and at once after a
// click), and shows what it reports. Between passes the window waits in the event loop.

#include "Dialogs.h"
#include "GasReading.h"
#include "SGDComms.h"

#include <QDialog>
#include <QRect>
#include <QSize>
#include <memory>

class QCheckBox;
class QChart;
class QChartView;
class QGroupBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;
class QValueAxis;
class QWidget;
class TGauge;

class TGasLogDlg : public QDialog {
    Q_OBJECT
  public:
    TGasLogDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent = nullptr);
    ~TGasLogDlg() override;

    // Prepares the window for the product variant and shows it modally; returns when it
    // was closed.
    int ShowDlg(uint8_t nIRProd);
    // The preparation alone (texts, layout, state), for a caller that shows it itself.
    void Prepare(uint8_t nIRProd);

    // Whether the window may close: not while a run is starting or running.
    bool FormCloseQuery() const { return FCloseEnable; }
    void StartBtnClick();
    void StopBtnClick();
    void CalCalBtnClick(int nTag);
    // Clear Peak: the detector's peak is cleared at the run's next pass, then read again.
    void ClearPeakBtnClick();
    void CalLabel1DblClick() {}

    // The run's timings; tests and benchmarks shorten them before Start.
    GasRunTimings Timings;
    bool Running() const { return FRun && FRun->Running(); }
    const GasRun* Run() const { return FRun.get(); }
    const TGasLogFile& Log() const { return FLog; }

    // ------------------------------------------------------------------ controls
    QWidget* MainPanel = nullptr;
    QPushButton* StartBtn = nullptr;
    QPushButton* StopBtn = nullptr;
    QGroupBox* SensorViewGB = nullptr;
    QLabel* SensorPanel[3] = {};
    QCheckBox* SensorCheck2 = nullptr;
    QCheckBox* SensorCheck3 = nullptr;
    QLabel* SensorValueLabel[3] = {};
    QLabel* SensorPeakLabel[3] = {};
    QGroupBox* SensorHistoryGB = nullptr;
    QCheckBox* SensorHistoryCheck[6] = {};
    QGroupBox* SensorAlarmGB = nullptr;
    QCheckBox* SensorAlarmCheck[5] = {};
    QChartView* SensorChart = nullptr;
    QLineSeries* SensorSeries = nullptr;
    QValueAxis* SensorAxisX = nullptr;
    QValueAxis* SensorAxisY = nullptr;
    QGroupBox* CalGB = nullptr;
    QPushButton* CalCalBtn = nullptr;
    QPushButton* CalZeroBtn = nullptr;
    QPushButton* CalSpanBtn = nullptr;
    QPushButton* CalAbortBtn = nullptr;
    TGauge* CalGuage = nullptr;
    QLabel* CalLabel = nullptr;
    QLabel* CalProgLabel = nullptr;
    QLabel* CalLabel1 = nullptr;
    QLabel* CalGasLabel = nullptr;
    QLabel* CalLabel2 = nullptr;
    QLabel* CalZeroLabel = nullptr;
    QLabel* CalLabel3 = nullptr;
    QLabel* CalSpanLabel = nullptr;
    // The sensor information of the run: peak reading, self test timer and failure count,
    // and the Clear Peak button (live during a run, as Stop and the calibration buttons).
    QGroupBox* PeakGB = nullptr;
    QLabel* PeakCaptionLabel = nullptr;
    QLabel* PeakValueLabel = nullptr;
    QLabel* SelfTestTimerCaptionLabel = nullptr;
    QLabel* SelfTestTimerLabel = nullptr;
    QLabel* SelfTestFailsCaptionLabel = nullptr;
    QLabel* SelfTestFailsLabel = nullptr;
    QPushButton* ClearPeakBtn = nullptr;
    QLabel* PeakMessageLabel = nullptr;
    // The log's state when it is not being written (file, error, rows lost); hidden while
    // all is well.
    QLabel* LogWarningLabel = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void FitPanel();
    void CreateControls();
    void ConnectRun();
    void Pump();
    void Wake();
    void EndRun();
    void ShowSample(const SampleView& view);
    void ShowChart(const ChartUpdate& update);
    void ShowCalValues(const RSGDGasCFG& gas);
    void ShowSensorInfo(const RSGDSensorInform& info);
    void ShowLogFailure(const TGasLogFile& log);
    void SetCalButtons(bool enabled);

    TComSGD& FLink;
    IDialogs& FDialogs;
    bool FCloseEnable = true;
    bool FLogStart = false;
    uint8_t FBtnSel = 0;
    RLogCfg FLogCfg;
    uint8_t FIRProd = 0;
    QString FSep;

    std::unique_ptr<GasRun> FRun;
    TGasLogFile FLog;
    QTimer* FTimer = nullptr;
    double FYMin = 0, FYMax = 0;       // the values shown
    double FYSetMin = 0, FYSetMax = 0; // the value axis range last asked for
    bool FYValid = false;
    bool FYPanned = false; // the user moved the value axis: it no longer follows the values
    bool FPanning = false;
    double FPanY = 0;
    // The designed size and the places the window's growth moves from.
    QSize FDesignSize;
    QRect FDesignChart, FDesignCal, FDesignWarning;
};
