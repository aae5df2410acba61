#pragma once
// The traffic monitor's rows over a TrafficLog: the lines that pass the text filter, the
// handshake's lines folded into one summary row unless unfolded. The rows change only when
// Refresh takes the lines that came since the last call, so a view built on this model
// paints as often as its owner refreshes and no more often, however fast the link reports.
// Paused, Refresh takes nothing; the log goes on collecting.
//
// Columns: the time stamp, the round-trip time of a reply, the line as the link wrote it.

#include "TrafficLog.h"

#include <QAbstractTableModel>
#include <deque>
#include <memory>
#include <vector>

class TrafficModel : public QAbstractTableModel {
  public:
    enum Column { TimeColumn, RoundTripColumn, MessageColumn, ColumnCount };

    explicit TrafficModel(std::shared_ptr<TrafficLog> log, QObject* parent = nullptr);

    // Drops the rows whose lines the log has dropped for room and adds the lines that came
    // since the last call; false when the rows stayed as they were. Nothing while paused.
    bool Refresh();

    void SetPaused(bool paused);
    bool Paused() const { return FPaused; }
    // Folded (the default): the handshake's lines make one summary row.
    void SetFolded(bool folded);
    bool Folded() const { return FFolded; }
    void SetFilter(const QString& text);
    const QString& Filter() const { return FFilter.Text(); }
    // Clears the log and the rows.
    void Clear();

    // Lines the log took that the rows do not show yet (while paused).
    uint64_t Waiting() const;
    const TrafficLine& Line(int row) const { return FRows[static_cast<size_t>(row)]; }
    // The row in the text form of a saved file and of the clipboard.
    QString RowText(int row) const;
    // The lines of some rows (all when `rows` is empty), in row order.
    std::vector<TrafficLine> Lines(std::vector<int> rows = {}) const;
    // The longest message of the rows in characters (for the column's width).
    int LongestMessage() const { return FLongest; }
    TrafficLog& Log() const { return *FLog; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    // Rows again from the lines the log holds, up to the last line taken.
    void Rebuild();
    // Whether a line gets a row (fold and filter); notes its length.
    bool Accept(const TrafficLine& line);
    void Append(std::vector<TrafficLine>& lines);

    std::shared_ptr<TrafficLog> FLog;
    std::deque<TrafficLine> FRows;
    uint64_t FTaken = 0; // sequence number of the next line to take
    bool FPaused = false;
    bool FFolded = true;
    TrafficFilter FFilter;
    int FLongest = 0;
};
