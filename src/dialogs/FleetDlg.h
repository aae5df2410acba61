#pragma once
// Etc > Fleet: every detector of the fleet history in one table (sortable, filterable, due
// dates marked with words, not by colour alone), the selected detector's history as a
// timeline, newest first, and the CSV export and PDF compliance report of FleetReport.
//
// The window takes its data through a small source, so it runs on the fleet store, on a
// list held in memory, or on whatever a test gives it. Each model holds its list once and
// formats only the cells that are shown: no item per cell.

#include "Dialogs.h"
#include "FleetReport.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// Where the window's data comes from.
struct FleetSource {
    std::function<QList<FleetDetector>()> detectors;
    std::function<QList<FleetEvent>(const QString& serial)> history;
};
// The source on an open store (which must outlive the window).
FleetSource FleetSourceOf(const FleetStore& store);

// The fleet table.
class TFleetModel : public QAbstractTableModel {
  public:
    enum Column { Serial, Sensor, Firmware, Life, LastSeen, CalDue, BumpDue, Alarms, Count };
    // The key a column sorts by (numbers, dates in order of urgency); the due class of the due
    // columns (FleetDue as int).
    enum Role { SortRole = Qt::UserRole, DueRole };

    explicit TFleetModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void SetDetectors(QList<FleetDetector> detectors, const QDate& today);
    const QList<FleetDetector>& Detectors() const { return FRows; }
    const QDate& Today() const { return FToday; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

  private:
    QList<FleetDetector> FRows;
    QDate FToday;
};

// The table's filter: a text found in the serial number, sensor or firmware (any case), and
// optionally only the detectors that need attention (overdue, due within 30 days, never).
class TFleetFilter : public QSortFilterProxyModel {
  public:
    explicit TFleetFilter(QObject* parent = nullptr);
    void SetText(const QString& text);
    void SetAttentionOnly(bool only);

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    QString FText;
    bool FAttentionOnly = false;
};

// One detector's history, newest first.
class TFleetHistoryModel : public QAbstractTableModel {
  public:
    enum Column { Time, Action, Status, Host, Detail, Count };
    explicit TFleetHistoryModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void SetEvents(QList<FleetEvent> events);
    const QList<FleetEvent>& Events() const { return FRows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

  private:
    QList<FleetEvent> FRows;
};

class TFleetDlg : public QDialog {
  public:
    // `now` is the moment the due dates are measured against (the current time when invalid).
    TFleetDlg(QWidget* parent, IDialogs& dialogs, FleetSource source, QDateTime now = {});

    // Reads the detectors from the source again.
    void Reload();
    // Shows the history of a serial number (empty: none).
    void ShowHistory(const QString& serial);
    // The buttons' actions.
    void ExportCsv();
    void ReportPdf();
    // The detectors as the table shows them (filtered, in its order).
    QList<FleetDetector> ShownDetectors() const;

    TFleetModel* Model = nullptr;
    TFleetFilter* Filter = nullptr;
    TFleetHistoryModel* HistoryModel = nullptr;
    QLineEdit* FilterEdit = nullptr;
    QCheckBox* AttentionBox = nullptr;
    QLabel* SummaryLabel = nullptr;
    QTableView* Table = nullptr;
    QLabel* HistoryLabel = nullptr;
    QTableView* HistoryTable = nullptr;
    QPushButton* ExportBtn = nullptr;
    QPushButton* ReportBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void SizeColumns();
    void UpdateSummary();
    void SelectionChanged();
    void Refilter(const std::function<void()>& change);
    IDialogs& FDialogs;
    FleetSource FSource;
    QDateTime FNow;
    QString FHistorySerial; // whose history is shown
    bool FRefiltering = false;
};
