// The traffic monitor's rows: filtered lines and the folded handshake, refreshed in batches
// (TrafficModel.h).

#include "TrafficModel.h"

#include <QColor>
#include <QFont>
#include <algorithm>

namespace {

using Kind = TrafficLine::Kind;
using Label = TrafficLine::Label;

const QColor kSendColor(0x1F, 0x4E, 0xA0);    // frames the host sent
const QColor kGoodColor(0x0B, 0x6B, 0x2B);    // acknowledged, data, answered handshake
const QColor kBadColor(0xB0, 0x10, 0x20);     // refused, errors, no handshake answer
const QColor kMissingColor(0x9A, 0x52, 0x00); // nothing or too little came back
const QColor kQuietColor(0x60, 0x60, 0x60);   // the handshake's own lines, unfolded

// WrongAck is coloured as good, together with Ack and Data. None and NoResponse are shown as
// missing, and every other label as bad. Other gets an invalid colour, which data() turns into an
// empty value, so the view's default is used.
QColor colorOf(const TrafficLine& line) {
    switch (line.kind) {
    case Kind::Send:
        return kSendColor;
    case Kind::Read:
        switch (line.label) {
        case Label::Ack:
        case Label::Data:
        case Label::WrongAck:
            return kGoodColor;
        case Label::None:
        case Label::NoResponse:
            return kMissingColor;
        default:
            return kBadColor;
        }
    case Kind::HandshakeEnd:
        return line.answered ? kGoodColor : kBadColor;
    case Kind::HandshakeReply:
        return kQuietColor;
    case Kind::Other:
        break;
    }
    return {};
}

} // namespace

TrafficModel::TrafficModel(std::shared_ptr<TrafficLog> log, QObject* parent)
    : QAbstractTableModel(parent), FLog(std::move(log)) {
    // Starting from the oldest line held makes a new monitor show everything the log already has.
    FTaken = FLog->FirstHeld();
    Refresh();
}

// The fold and the filter decide first. FLongest then records the longest message seen, in bytes
// of the stored line or characters of the summary. It only grows until Rebuild or Clear resets it.
bool TrafficModel::Accept(const TrafficLine& line) {
    if (!TrafficShown(line, FFolded) || !FFilter.Matches(line, FFolded)) return false;
    const int chars = line.kind == Kind::HandshakeEnd && FFolded
                          ? static_cast<int>(HandshakeSummary(line).size())
                          : static_cast<int>(line.text.size());
    FLongest = std::max(FLongest, chars);
    return true;
}

// Lines are filtered before any signal, and one insertion covers only the accepted ones. With 5
// rows and 3 accepted, rows 5 to 7 are inserted. Nothing is signalled when none pass.
void TrafficModel::Append(std::vector<TrafficLine>& lines) {
    std::vector<TrafficLine> keep;
    keep.reserve(lines.size());
    for (TrafficLine& line : lines)
        if (Accept(line)) keep.push_back(std::move(line));
    if (keep.empty()) return;
    const int first = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(keep.size()) - 1);
    for (TrafficLine& line : keep)
        FRows.push_back(std::move(line));
    endInsertRows();
}

bool TrafficModel::Refresh() {
    // While paused, nothing is taken. The log keeps collecting, and Waiting counts what has piled
    // up.
    if (FPaused) return false;
    bool changed = false;
    // Rows whose lines the log has given up for room go too, so the rows never outgrow it.
    const uint64_t first = FLog->FirstHeld();
    size_t gone = 0;
    // Rows are in sequence order, so the rows older than the log's oldest line form a leading run.
    while (gone < FRows.size() && FRows[gone].seq < first)
        ++gone;
    if (gone > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(gone) - 1);
        FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(gone));
        endRemoveRows();
        changed = true;
    }
    std::vector<TrafficLine> fresh;
    // FTaken advances even when every fresh line fails the filter, so a line is never taken twice.
    FTaken = FLog->Since(FTaken, fresh);
    if (!fresh.empty()) {
        const size_t before = FRows.size();
        Append(fresh);
        changed = changed || FRows.size() != before;
    }
    return changed;
}

void TrafficModel::Rebuild() {
    beginResetModel();
    FRows.clear();
    FLongest = 0;
    std::vector<TrafficLine> lines;
    // Re-reads only up to FTaken. Lines that arrived while paused stay waiting rather than
    // appearing through a fold or filter change.
    FLog->Since(FLog->FirstHeld(), lines, FTaken);
    for (TrafficLine& line : lines)
        if (Accept(line)) FRows.push_back(std::move(line));
    endResetModel();
}

void TrafficModel::SetPaused(bool paused) {
    // Resuming fetches nothing by itself; the next Refresh catches up on everything waiting.
    FPaused = paused;
}

void TrafficModel::SetFolded(bool folded) {
    if (folded == FFolded) return;
    FFolded = folded;
    Rebuild();
}

void TrafficModel::SetFilter(const QString& text) {
    if (text == FFilter.Text()) return;
    FFilter = TrafficFilter(text);
    Rebuild();
}

void TrafficModel::Clear() {
    // The log is cleared first, so FTaken = Next() afterwards skips nothing that the log still
    // holds.
    FLog->Clear();
    beginResetModel();
    FRows.clear();
    FLongest = 0;
    FTaken = FLog->Next();
    endResetModel();
}

uint64_t TrafficModel::Waiting() const {
    // Counts lines numbered but not taken, including those the filter will reject and those the
    // log has already dropped.
    const uint64_t next = FLog->Next();
    return next > FTaken ? next - FTaken : 0;
}

QString TrafficModel::RowText(int row) const {
    return TrafficRowText(Line(row), FFolded);
}

std::vector<TrafficLine> TrafficModel::Lines(std::vector<int> rows) const {
    std::vector<TrafficLine> out;
    if (rows.empty()) {
        out.assign(FRows.begin(), FRows.end());
        return out;
    }
    // Rows are sorted and deduplicated, and out-of-range rows are skipped. For example, {4, 1, 4,
    // 99} with 10 rows gives rows 1 and 4. An empty list gives every row.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    out.reserve(rows.size());
    for (const int r : rows)
        if (r >= 0 && r < rowCount()) out.push_back(Line(r));
    return out;
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TrafficLine& line = Line(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return TrafficTime(line);
        case RoundTripColumn:
            return TrafficRoundTrip(line);
        case MessageColumn:
            return TrafficMessage(line, FFolded);
        default:
            return {};
        }
    case Qt::TextAlignmentRole:
        // The message column is left-aligned and the numeric columns right-aligned.
        return index.column() == MessageColumn ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                               : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ForegroundRole: {
        // The time column is never coloured, and the other columns take the line's colour.
        if (index.column() == TimeColumn) return {};
        const QColor c = colorOf(line);
        return c.isValid() ? QVariant(c) : QVariant();
    }
    default:
        return {};
    }
}
