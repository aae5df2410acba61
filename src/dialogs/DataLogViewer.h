#pragma once
// Etc > Data Log: reads the detector's data log (the whole data flash) with a progress bar,
// the time left and Cancel, and shows the records as a chart and as a table beside it; the
// records go to a CSV file and come back from one without a detector. The read itself is
// ReadDataLog's (core/DataLog); the window only shows. It is not modal: during a read
// the main window's device actions are off (BeginDeviceAction), and the window stays painted
// and takes Cancel while the link works.

#include "DataLog.h"
#include "DataLogChart.h"
#include "Dialogs.h"
#include "SGDComms.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QSplitter;
class QTableView;

// The records as table rows, one row a record, formatted when asked (never a cell item).
class TDataLogModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;
    // The records and how their stamps are dated: a dated log has a date-and-time column
    // before the stamps (then shown as the life counter).
    void SetRecords(TDataLogChart::Records records, const DataLogClock& clock = {});
    void Retranslate();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    // The column of the full (dated) set that a section shows.
    int Kind(int section) const;
    TDataLogChart::Records FRecords;
    DataLogClock FClock;
};

class TDataLogViewer : public QDialog {
    Q_OBJECT
  public:
    TDataLogViewer(TComSGD& link, IDialogs& dialogs, QWidget* parent = nullptr);
    ~TDataLogViewer() override;

    // Bracket a read with the main window's action bracket: false when another device
    // action runs (the read does not start). Unset: always allowed.
    std::function<bool()> BeginDeviceAction;
    std::function<void()> EndDeviceAction;
    // The PC's time taken with the detector's identity, which dates the records (unset: the
    // current time; tests fix it).
    std::function<QDateTime()> WallClock;

    // Sets every text in the current language.
    void ApplyTexts();

    // The buttons' work.
    void ReadBtnClick();
    void CancelBtnClick() { FCancel = true; }
    void ExportBtnClick();
    void OpenBtnClick();
    // Shows records as the window's content (`source`: the file they came from, or empty),
    // dated by `clock` (undated: with their time stamps only).
    void ShowRecords(std::vector<RSGDDataLog> records, const QString& source,
                     const DataLogClock& clock = {});

    bool Reading() const { return FReading; }
    const std::vector<RSGDDataLog>& Records() const { return *FRecords; }
    const DataLogRead& LastRead() const { return FLastRead; }

    QPushButton* ReadBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* ProgressLabel = nullptr;
    QPushButton* OpenBtn = nullptr;
    QPushButton* ExportBtn = nullptr;
    QPushButton* ZoomInBtn = nullptr;
    QPushButton* ZoomOutBtn = nullptr;
    QPushButton* ZoomAllBtn = nullptr;
    TDataLogChart* Chart = nullptr;
    QScrollBar* ChartScroll = nullptr;
    QTableView* Table = nullptr;
    QLabel* SummaryLabel = nullptr;
    QPushButton* CloseBtn = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    class Host;
    void SetReading(bool reading);
    // Sets the table's column widths for the current texts; the width the table needs.
    int FitColumns();
    void ShowProgress(const DataLogProgress& progress);
    void SyncScroll();
    void ShowSummary(const QString& text, bool warning);

    TComSGD& FLink;
    IDialogs& FDialogs;
    TDataLogChart::Records FRecords;
    TDataLogModel* FModel = nullptr;
    DataLogRead FLastRead;
    RSGDIdenty FIdentity{};      // of the detector the records came from; zero for a file
    DataLogClock FClock;         // how the records shown are dated
    QSplitter* FSplit = nullptr; // the chart and the table
    QString FSource;             // the file the records came from
    bool FReading = false;
    bool FCancel = false;
    bool FCloseAfterRead = false;
    bool FShownPartial = false; // the records shown are from a read that stopped part-way
    bool FSyncing = false;
};
