// The fleet window: the detectors' table, filter, history timeline, CSV export and PDF report
// (FleetDlg.h).

#include "FleetDlg.h"

#include "Language.h"
#include "Settings.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace {

// LangText numbers of the window.
enum : int {
    tSerial = 204,
    tSensor = 524,
    tFirmware = 523,
    tLife = 205,
    tCalDue = 266,
    tBumpDue = 267,
    tStatus = 262,
    tAlarmCount = 310,
    tDateTime = 532,
    tClose = 54,
    tFleet = 583,
    tLastSeen = 584,
    tHistory = 589,
    tExport = 590,
    tReport = 591,
    tComputer = 593,
    tDetail = 594,
    tAction = 595,
    tFilter = 599,
    tAttention = 600,
};

// Fills behind the marks: the words carry the meaning, the colour only helps the eye.
const QColor kOverdueFill(0xF8, 0xD0, 0xD0);
const QColor kSoonFill(0xFF, 0xEC, 0xB8);
const QColor kFailedFill(0xF8, 0xD0, 0xD0);

// Draws the history's time column as a timeline: a vertical line through every row and a
// dot per record, filled for a success, a ring with a cross for a failure.
class TTimelineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Width kept free at the left of each time cell for the line and the dot; sizeHint and
    // SizeColumns both add it, so the text is never drawn under the timeline.
    static constexpr int kLane = 18;

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The cell's own text and selection are drawn by the base delegate in the rectangle
        // shifted right by kLane, then the timeline is painted over the freed strip with the
        // painter state saved and restored around it.
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QRect r = o.rect;
        o.rect.setLeft(r.left() + kLane);
        QStyledItemDelegate::paint(p, o, index);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const int cx = r.left() + kLane / 2;
        const int cy = r.center().y();
        p->setPen(QPen(QColor(0x80, 0x80, 0x80), 2));
        // The first row's line starts at its dot, so nothing runs above the newest record; every
        // other row draws from its top to one pixel past its bottom, so the segments of
        // neighbouring rows join into one line.
        p->drawLine(cx, index.row() == 0 ? cy : r.top(), cx, r.bottom() + 1);
        // Qt::UserRole of the history model is the event's status as int; any nonzero status is
        // drawn as a failure.
        const bool failed = index.data(Qt::UserRole).toInt() != 0;
        const int rad = 5;
        if (failed) {
            p->setPen(QPen(QColor(0xC0, 0x00, 0x00), 2));
            p->setBrush(Qt::white);
            p->drawEllipse(QPoint(cx, cy), rad, rad);
            p->drawLine(cx - 3, cy - 3, cx + 3, cy + 3);
            p->drawLine(cx - 3, cy + 3, cx + 3, cy - 3);
        } else {
            p->setPen(QPen(QColor(0x20, 0x60, 0x20), 1));
            p->setBrush(QColor(0x30, 0x90, 0x30));
            p->drawEllipse(QPoint(cx, cy), rad, rad);
        }
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.rwidth() += kLane;
        return s;
    }
};

// The firmware's "2.3" as a number that sorts (23); unknown texts after every version.
int firmwareKey(const QString& text) {
    // Splits at dots and reads the first two parts; for example "2.3" gives 2*1000+3 = 2003,
    // "2.10" gives 2010 and so sorts after "2.9" (2009), "2" gives 2000 because the minor part
    // defaults to 0 with ok2 left true, and any part after the second is ignored. An empty or
    // non-numeric major or minor part yields INT_MAX, which puts it after every version in
    // ascending order.
    const QStringList parts = text.split(u'.');
    bool ok1 = false, ok2 = true;
    const int major = parts.value(0).toInt(&ok1);
    const int minor = parts.size() > 1 ? parts[1].toInt(&ok2) : 0;
    return ok1 && ok2 ? major * 1000 + minor : INT_MAX;
}

} // namespace

// LangText: 204 205 262 266 267 310 523 524 532 54 583 584 589-591 593-595 599 600

FleetSource FleetSourceOf(const FleetStore& store) {
    // Both functions capture the store by reference and call it each time the window reloads or
    // shows a history, which is why the store has to outlive the window.
    return {[&store] { return store.Detectors(); },
            [&store](const QString& serial) { return store.History(serial); }};
}

// ---------------------------------------------------------------------------- the table

void TFleetModel::SetDetectors(QList<FleetDetector> detectors, const QDate& today) {
    // The reset brackets the swap so the filter proxy and both views drop every index they held;
    // today is kept with the rows because every due cell, fill and the attention filter measure
    // against it.
    beginResetModel();
    FRows = std::move(detectors);
    FToday = today;
    endResetModel();
}

int TFleetModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows, so a valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TFleetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count;
}

QVariant TFleetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FRows.size()) return {};
    const FleetDetector& d = FRows[index.row()];
    const int c = index.column();
    // Points at the date of the due column being asked for and stays null for all other columns;
    // the due cases below dereference it only under CalDue and BumpDue, where it is always set.
    const std::optional<QDate>* due = c == CalDue    ? &d.calibrationDue
                                      : c == BumpDue ? &d.bumpDue
                                                     : nullptr;
    switch (role) {
    case Qt::DisplayRole:
        switch (c) {
        case Serial:
            return d.serial;
        case Sensor:
            return FleetSensorText(d.sensor);
        case Firmware:
            return d.firmware;
        case Life:
            return FormatLife(d.lifeRemaining);
        case LastSeen:
            return FleetTimeText(d.lastSeen);
        case CalDue:
        case BumpDue:
            return DueText(*due, FToday);
        case Alarms:
            return QString::number(d.alarmCount);
        }
        break;
    // Typed keys, so the proxy compares numbers and dates rather than display text; a detector
    // never seen sorts as LLONG_MIN, before every real time in ascending order.
    case SortRole:
        switch (c) {
        case Serial:
            return d.serial;
        case Sensor:
            return FleetSensorText(d.sensor);
        case Firmware:
            return firmwareKey(d.firmware);
        case Life:
            return static_cast<qulonglong>(d.lifeRemaining);
        case LastSeen:
            return d.lastSeen.isValid() ? d.lastSeen.toMSecsSinceEpoch() : LLONG_MIN;
        case CalDue:
        case BumpDue:
            return DueSortKey(*due, FToday);
        case Alarms:
            return d.alarmCount;
        }
        break;
    // For a due column the class of that column's date; for any other column the detector's
    // overall class from DetectorDue.
    case DueRole:
        if (due) return static_cast<int>(ClassifyDue(*due, FToday));
        return static_cast<int>(DetectorDue(d, FToday));
    // Only overdue and soon cells get a fill; other due classes and all other columns keep the
    // view's alternating row colours.
    case Qt::BackgroundRole:
        if (due) {
            const FleetDue k = ClassifyDue(*due, FToday);
            if (k == FleetDue::Overdue) return kOverdueFill;
            if (k == FleetDue::Soon) return kSoonFill;
        }
        break;
    case Qt::ForegroundRole:
        // Black text in the due columns keeps the words readable on the light fills whatever the
        // palette's text colour is.
        if (due) return QColor(Qt::black);
        break;
    case Qt::FontRole:
        // Overdue cells are also bold, a second cue besides the fill.
        if (due && ClassifyDue(*due, FToday) == FleetDue::Overdue) {
            QFont f;
            f.setBold(true);
            return f;
        }
        break;
    case Qt::TextAlignmentRole:
        if (c == Firmware) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (c == Alarms) return QVariant::fromValue(Qt::AlignCenter);
        break;
    }
    return {};
}

QVariant TFleetModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Indexed by Column, so this order has to follow the enum; a section outside 0..Count-1 gets
    // an empty heading.
    static const int texts[Count] = {tSerial,   tSensor, tFirmware, tLife,
                                     tLastSeen, tCalDue, tBumpDue,  tAlarmCount};
    return section >= 0 && section < Count ? LangText(texts[section]) : QString();
}

// ---------------------------------------------------------------------------- the filter

TFleetFilter::TFleetFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    // Sorting goes through the model's SortRole keys; case-insensitivity only matters for the
    // string keys (serial and sensor).
    setSortRole(TFleetModel::SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void TFleetFilter::SetText(const QString& text) {
    // Spaces around the typed text are ignored; invalidateFilter re-runs filterAcceptsRow for
    // every source row.
    FText = text.trimmed();
    invalidateFilter();
}

void TFleetFilter::SetAttentionOnly(bool only) {
    FAttentionOnly = only;
    invalidateFilter();
}

bool TFleetFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // The source is always the TFleetModel set in the dialog's constructor, so sourceRow indexes
    // its detector list directly.
    const auto* model = static_cast<const TFleetModel*>(sourceModel());
    const FleetDetector& d = model->Detectors()[sourceRow];
    // The attention test comes first: with the box on, a detector whose overall class is Fine is
    // hidden whatever the text.
    if (FAttentionOnly && DetectorDue(d, model->Today()) == FleetDue::Fine) return false;
    if (FText.isEmpty()) return true;
    return d.serial.contains(FText, Qt::CaseInsensitive) ||
           FleetSensorText(d.sensor).contains(FText, Qt::CaseInsensitive) ||
           d.firmware.contains(FText, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------- the history

void TFleetHistoryModel::SetEvents(QList<FleetEvent> events) {
    beginResetModel();
    FRows = std::move(events);
    // Newest first, whatever order the source gave; records of the same moment keep theirs.
    std::stable_sort(FRows.begin(), FRows.end(),
                     [](const FleetEvent& a, const FleetEvent& b) { return a.time > b.time; });
    endResetModel();
}

int TFleetHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TFleetHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count;
}

QVariant TFleetHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FRows.size()) return {};
    const FleetEvent& e = FRows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Time:
            return FleetTimeText(e.time);
        case Action:
            return FleetActionText(e.action);
        case Status:
            return FleetStatusText(e.status);
        case Host:
            return e.host;
        case Detail:
            return e.detail;
        }
        break;
    // The raw status for the timeline delegate, which draws nonzero as a failure.
    case Qt::UserRole:
        return static_cast<int>(e.status);
    case Qt::ToolTipRole:
        // A tool tip reads text with tags as rich text: the detail is shown as it stands.
        if (index.column() == Detail) return Qt::convertFromPlainText(e.detail);
        break;
    case Qt::BackgroundRole:
        // Only the Status cell of a failed event is filled, so the rest of the row stays readable.
        if (e.status != 0 && index.column() == Status) return kFailedFill;
        break;
    }
    return {};
}

QVariant TFleetHistoryModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Indexed by Column, so this order follows the history enum.
    static const int texts[Count] = {tDateTime, tAction, tStatus, tComputer, tDetail};
    return section >= 0 && section < Count ? LangText(texts[section]) : QString();
}

// ---------------------------------------------------------------------------- the window

TFleetDlg::TFleetDlg(QWidget* parent, IDialogs& dialogs, FleetSource source, QDateTime now)
    : QDialog(parent), FDialogs(dialogs), FSource(std::move(source)), FNow(std::move(now)) {
    setObjectName(QStringLiteral("FleetDlg"));
    KeepWindowPlace(this, QStringLiteral("Fleet"));
    setWindowTitle(LangText(tFleet));
    setSizeGripEnabled(true);

    // The filter proxy sits between the model and the table, so table rows are proxy rows and must
    // be mapped through mapToSource to reach a detector.
    Model = new TFleetModel(this);
    Filter = new TFleetFilter(this);
    Filter->setSourceModel(Model);
    HistoryModel = new TFleetHistoryModel(this);

    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName(QStringLiteral("FleetFilterEdit"));
    FilterEdit->setClearButtonEnabled(true);
    auto* filterLabel = new QLabel(LangText(tFilter) + u':', this);
    filterLabel->setBuddy(FilterEdit);
    AttentionBox = new QCheckBox(LangText(tAttention), this);
    SummaryLabel = new QLabel(this);
    // Both filter controls go through Refilter, so the shown history survives a change of filter
    // whenever its detector stays visible.
    connect(FilterEdit, &QLineEdit::textChanged, this,
            [this](const QString& t) { Refilter([&] { Filter->SetText(t); }); });
    connect(AttentionBox, &QCheckBox::toggled, this,
            [this](bool on) { Refilter([&] { Filter->SetAttentionOnly(on); }); });

    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("FleetTable"));
    Table->setModel(Filter);
    Table->setSortingEnabled(true);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setAlternatingRowColors(true);
    Table->setWordWrap(false);
    Table->verticalHeader()->hide();
    // Rows of one height and columns sized by the header and a fixed width, never by
    // measuring every cell: the table opens as fast with ten thousand rows as with ten.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->horizontalHeader()->setStretchLastSection(true);
    // Opens sorted by calibration due date, ascending; Reload re-applies whatever column and order
    // the header shows.
    Table->horizontalHeader()->setSortIndicator(TFleetModel::CalDue, Qt::AscendingOrder);
    // The selection model exists only once setModel has run, so this connection has to follow it.
    connect(Table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFleetDlg::SelectionChanged);

    Table->setAccessibleName(LangText(tFleet));
    // Tab leaves the tables for the next control; the arrow keys move within them.
    Table->setTabKeyNavigation(false);
    FilterEdit->setAccessibleName(LangText(tFilter));

    HistoryLabel = new QLabel(LangText(tHistory), this);
    HistoryLabel->setTextFormat(Qt::PlainText); // it shows a serial number as recorded
    HistoryTable = new QTableView(this);
    HistoryTable->setObjectName(QStringLiteral("FleetHistory"));
    HistoryTable->setAccessibleName(LangText(tHistory));
    HistoryTable->setTabKeyNavigation(false);
    HistoryTable->setModel(HistoryModel);
    HistoryTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    HistoryTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HistoryTable->setShowGrid(false);
    HistoryTable->setWordWrap(false);
    HistoryTable->verticalHeader()->hide();
    HistoryTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    HistoryTable->horizontalHeader()->setStretchLastSection(true);
    // Only the time column gets the timeline; the delegate is owned by the history table.
    HistoryTable->setItemDelegateForColumn(TFleetHistoryModel::Time,
                                           new TTimelineDelegate(HistoryTable));
    ExportBtn = new QPushButton(LangText(tExport), this);
    ReportBtn = new QPushButton(LangText(tReport), this);
    CloseBtn = new QPushButton(LangText(tClose), this);
    connect(ExportBtn, &QPushButton::clicked, this, &TFleetDlg::ExportCsv);
    connect(ReportBtn, &QPushButton::clicked, this, &TFleetDlg::ReportPdf);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(FilterEdit, 1);
    top->addWidget(AttentionBox);
    auto* lower = new QWidget(this);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addWidget(HistoryLabel);
    lowerLayout->addWidget(HistoryTable, 1);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(Table);
    split->addWidget(lower);
    // The detector table takes three parts of the height to the history's two, and neither pane
    // can be dragged shut.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ExportBtn);
    buttons->addWidget(ReportBtn);
    buttons->addStretch();
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(SummaryLabel);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    resize(1060, 680);

    // Columns are sized once the tables exist, then the data is read, sorted and summarised.
    SizeColumns();
    Reload();
}

void TFleetDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Column widths are measured in the window's font, so a new font needs new widths; the null
    // check skips font changes that arrive before the table is built.
    if (event->type() == QEvent::FontChange && Table) SizeColumns();
}

// Columns sized by the header and a sample of their widest text in the window's font, never
// by measuring every cell: the table opens as fast with ten thousand rows as with ten.
void TFleetDlg::SizeColumns() {
    // The window's font (the tables take it over after this is called for a new one); the
    // headings measured in bold, as some styles draw them.
    const QFontMetrics fm(font());
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics bm(bold);
    // Fixed row height from the font plus 8 pixels of padding, used by both tables.
    Table->verticalHeader()->setDefaultSectionSize(fm.height() + 8);
    HistoryTable->verticalHeader()->setDefaultSectionSize(fm.height() + 8);
    // Sample texts as wide as each column's widest value; the due columns use a date plus the mark
    // DueMark gives for a date 19 days ahead. BumpDue takes CalDue's width below and Alarms, at 0,
    // is sized by its heading alone.
    const int widths[TFleetModel::Count] = {
        fm.horizontalAdvance(QStringLiteral("KS00000000000")),
        fm.horizontalAdvance(QStringLiteral("H2S  (000)")),
        fm.horizontalAdvance(QStringLiteral("00.00 ")),
        fm.horizontalAdvance(QStringLiteral("24 ") + LangText(1) + QStringLiteral(" 30 ") +
                             LangText(2) + QStringLiteral("  ")),
        fm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00  ")),
        fm.horizontalAdvance(QStringLiteral("0000-00-00  ") +
                             DueMark(QDate(2000, 1, 20), QDate(2000, 1, 1)) +
                             QStringLiteral("   ")),
        0,
        0};
    for (int c = 0; c < TFleetModel::Count; ++c) {
        // The heading in bold plus 28 pixels; the column takes the larger of that and sample plus
        // 16, so with a 60-pixel heading (88) and a 100-pixel sample (116) it is 116 wide.
        const int header =
            bm.horizontalAdvance(Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) +
            28;
        const int w = c == TFleetModel::BumpDue ? widths[TFleetModel::CalDue] : widths[c];
        Table->setColumnWidth(c, std::max(w + 16, header));
    }

    const QFontMetrics& hm = fm;
    int action = 0;
    // Walks the action values from 0 up to AlarmTest and keeps the widest translated text.
    for (int a = 0; a <= static_cast<int>(FleetAction::AlarmTest); ++a)
        action =
            std::max(action, hm.horizontalAdvance(FleetActionText(static_cast<FleetAction>(a))));
    const int history[TFleetHistoryModel::Count] = {
        hm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + TTimelineDelegate::kLane,
        action,
        std::max(hm.horizontalAdvance(FleetStatusText(0)),
                 hm.horizontalAdvance(FleetStatusText(0x92))),
        hm.horizontalAdvance(QStringLiteral("workshop-bench-00")), 0};
    // Stops before Detail, the last column, which stretches to fill the rest; each width is the
    // larger of sample and bold heading, plus 20.
    for (int c = 0; c < TFleetHistoryModel::Detail; ++c) {
        const int header = bm.horizontalAdvance(
            HistoryModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        HistoryTable->setColumnWidth(c, std::max(history[c], header) + 20);
    }
}

void TFleetDlg::Reload() {
    // An invalid FNow means the real current time; today is its local date.
    const QDateTime now = FNow.isValid() ? FNow : QDateTime::currentDateTime();
    Model->SetDetectors(FSource.detectors ? FSource.detectors() : QList<FleetDetector>{},
                        now.toLocalTime().date());
    // A model reset does not re-sort by itself, so the header's current column and order are
    // applied again.
    Filter->sort(Table->horizontalHeader()->sortIndicatorSection(),
                 Table->horizontalHeader()->sortIndicatorOrder());
    UpdateSummary();
    // The reset dropped the selection, so the history is emptied to match.
    ShowHistory(QString());
}

void TFleetDlg::UpdateSummary() {
    SummaryLabel->setText(FleetSummaryText(Model->Detectors(), Model->Today()));
}

void TFleetDlg::Refilter(const std::function<void()>& change) {
    // The selection is kept by serial number: the detector whose history is shown stays
    // selected while the filter shows it, and the history is emptied when it does not.
    FRefiltering = true;
    Table->clearSelection();
    change();
    int row = -1;
    if (!FHistorySerial.isEmpty())
        for (int r = 0; r < Filter->rowCount() && row < 0; ++r)
            if (Model->Detectors()[Filter->mapToSource(Filter->index(r, 0)).row()].serial ==
                FHistorySerial)
                row = r;
    if (row >= 0) Table->selectRow(row);
    FRefiltering = false;
    // Runs after the flag is cleared; the history is emptied only when the filter now hides its
    // detector.
    if (row < 0) ShowHistory(QString());
}

void TFleetDlg::SelectionChanged() {
    if (FRefiltering) return;
    // The history is read again only when another detector is selected.
    const QModelIndexList rows = Table->selectionModel()->selectedRows();
    // The selected proxy row is mapped to the source row to get its serial; no selection gives an
    // empty serial.
    const QString serial = rows.isEmpty()
                               ? QString()
                               : Model->Detectors()[Filter->mapToSource(rows.first()).row()].serial;
    if (serial != FHistorySerial) ShowHistory(serial);
}

void TFleetDlg::ShowHistory(const QString& serial) {
    FHistorySerial = serial;
    HistoryLabel->setText(serial.isEmpty() ? LangText(tHistory)
                                           : LangText(tHistory) + QStringLiteral(": ") + serial);
    // An empty serial or a source without a history function shows an empty history.
    HistoryModel->SetEvents(serial.isEmpty() || !FSource.history ? QList<FleetEvent>{}
                                                                 : FSource.history(serial));
}

QList<FleetDetector> TFleetDlg::ShownDetectors() const {
    QList<FleetDetector> shown;
    // Rows in the proxy's order, so the list follows the current filter and sort.
    shown.reserve(Filter->rowCount());
    for (int r = 0; r < Filter->rowCount(); ++r)
        shown << Model->Detectors()[Filter->mapToSource(Filter->index(r, 0)).row()];
    return shown;
}

namespace {

QString fleetFileName(const QDateTime& now, const char* suffix) {
    // "FLEET_" plus a twelve-digit timestamp (two-digit year, then month, day, hour, minute and
    // second) and the suffix.
    return QStringLiteral("FLEET_") + now.toString(QStringLiteral("yyMMddHHmmss")) +
           QLatin1String(suffix);
}

QString languageFont() {
    // The current language's font name when LangIndex is in range, otherwise an empty string.
    return LangIndex >= 0 && LangIndex < static_cast<int>(LangList.size())
               ? LangList[static_cast<size_t>(LangIndex)].mFont
               : QString();
}

} // namespace

void TFleetDlg::ExportCsv() {
    // The file name uses the real current time; the CSV holds only the detectors the table shows,
    // filtered and in its order, with due dates measured from the model's today.
    const QDateTime now = QDateTime::currentDateTime();
    const std::optional<QString> chosen = FDialogs.SaveFile(
        LangText(tExport), ReadFolderSetting(QStringLiteral("FLEET")), fleetFileName(now, ".CSV"),
        QStringLiteral("Data file (*.csv)"), QStringLiteral("csv"));
    // No file chosen, or an empty name, ends the export with nothing written.
    if (!chosen || chosen->isEmpty()) return;
    const QString error = ExportFleetCsv(*chosen, ShownDetectors(), Model->Today());
    if (!error.isEmpty()) FDialogs.Message(LangText(tExport), error, IDialogs::Icon::Error);
    // The chosen file's folder becomes the start folder for the next export or report.
    WriteFolderSetting(QStringLiteral("FLEET"), QFileInfo(*chosen).absolutePath());
}

void TFleetDlg::ReportPdf() {
    // Unlike the CSV, the report covers every detector in the model, not only the filtered ones,
    // and is dated by FNow when one was given.
    const QDateTime now = FNow.isValid() ? FNow : QDateTime::currentDateTime();
    // LangText: 539
    const std::optional<QString> chosen = FDialogs.SaveFile(
        LangText(tReport), ReadFolderSetting(QStringLiteral("FLEET")), fleetFileName(now, ".PDF"),
        LangText(539) + QStringLiteral(" (*.pdf)"), QStringLiteral("pdf"));
    if (!chosen || chosen->isEmpty()) return;
    // The wait cursor is set only on this window and is unset once the report returns.
    setCursor(Qt::WaitCursor);
    // A large fleet takes a while: the window stays painted between pages, without input.
    const QString error = WriteFleetReport(*chosen, Model->Detectors(), now, languageFont(), [] {
        // Called by the report writer as it works; repaint and timer events are handled, but
        // clicks and keys stay queued until it returns.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    unsetCursor();
    if (!error.isEmpty()) FDialogs.Message(LangText(tReport), error, IDialogs::Icon::Error);
    WriteFolderSetting(QStringLiteral("FLEET"), QFileInfo(*chosen).absolutePath());
}
