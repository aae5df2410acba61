// The data log window: read with progress and Cancel, chart and table, CSV export and open
// (DataLogViewer.h).

#include "DataLogViewer.h"

#include "Language.h"
#include "ResultMessages.h"
#include "Settings.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

// LangText: 4 10 11 37 38 54 105 104 247 262 313 314 517 518 519 532 547 548 553

// ---------------------------------------------------------------- table

namespace {

// The columns of a dated log; an undated one has no colDate.
enum Column {
    colDate,
    colTime,
    colReading,
    colAdc,
    colStatus,
    colAlarm,
    colTemperature,
    colBattery,
    colCount
};

const QColor kAlarmText(0xB7, 0x1C, 0x1C);

} // namespace

// Resetting the model around the swap makes every attached view drop its rows and columns and ask
// again, which is needed because a change of the dated flag also changes the column count.
void TDataLogModel::SetRecords(TDataLogChart::Records records, const DataLogClock& clock) {
    beginResetModel();
    FRecords = std::move(records);
    FClock = clock;
    endResetModel();
}

// Maps a visible column to its Column value: an undated log has no date column, so every section
// moves up by one. For example, undated section 1 is colReading (1 + 1 = 2), while dated section 1
// is colTime.
int TDataLogModel::Kind(int section) const {
    return FClock.dated ? section : section + 1;
}

// Header texts and cell texts both come from the current language, so both are reported as changed
// over the whole table. The data range is only sent when there are rows, since index(-1, …) would
// be invalid.
void TDataLogModel::Retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int TDataLogModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children, and a model without a record vector has no
    // rows.
    return parent.isValid() || !FRecords ? 0 : int(FRecords->size());
}

int TDataLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FClock.dated ? colCount : colCount - 1;
}

// Guards against rows beyond the current vector, which a view can still ask for while it is being
// reset.
QVariant TDataLogModel::data(const QModelIndex& index, int role) const {
    if (!FRecords || !index.isValid() || index.row() >= int(FRecords->size())) return {};
    const RSGDDataLog& r = (*FRecords)[size_t(index.row())];
    QLocale numbers = UserLocale();
    // Numbers are shown without group separators, so a value such as 1234 never appears as
    // "1,234".
    numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
    const int kind = Kind(index.column());
    if (role == Qt::DisplayRole) {
        switch (kind) {
        case colDate:
            return DataLogDateText(FClock.DateOf(r.mTime));
        case colTime:
            return QString::number(r.mTime);
        case colReading:
            return DataLogReadingText(r);
        case colAdc:
            return QString::number(r.mADC);
        case colStatus:
            return DataLogStatusText(r.mStatus);
        case colAlarm:
            return DataLogAlarmText(r.mAlarm);
        case colTemperature:
            return numbers.toString(double(r.mTemperature), 'f', 0);
        case colBattery:
            return numbers.toString(double(r.mBattery), 'f', 2);
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole) {
        // Only the status and alarm columns hold words and are left-aligned; the number columns
        // are right-aligned so their digits line up.
        const bool text = kind == colStatus || kind == colAlarm;
        return int((text ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    }
    if (role == Qt::ForegroundRole) {
        // Over-range readings and every alarm cell are drawn in the alarm red.
        if ((kind == colReading && DataLogOverRange(r)) || kind == colAlarm) return kAlarmText;
    }
    if (role == Qt::ToolTipRole && kind == colStatus)
        return QStringLiteral("0x%1").arg(r.mStatus, 2, 16, QLatin1Char('0'));
    return {};
}

QVariant TDataLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row numbers start at 1, though the constructor hides this header.
    if (orientation == Qt::Vertical) return section + 1;
    // A dated log's stamp column is the life counter beside the date.
    static const int texts[colCount] = {532, 10, 313, 314, 262, 11, 38, 37};
    // The texts array is indexed by Column value, so the section is first mapped through Kind.
    const int kind = Kind(section);
    if (kind == colTime && FClock.dated) return LangText(247);
    // The section check keeps a negative section from indexing the array.
    return section >= 0 && kind < colCount ? LangText(texts[kind]) : QString();
}

// ---------------------------------------------------------------- the read's front end

class TDataLogViewer::Host : public IDataLogHost {
  public:
    // The timer starts at once so that the first throttling interval is measured from the start of
    // the read.
    explicit Host(TDataLogViewer& viewer) : V(viewer) { FShown.start(); }
    // The window repaints and takes clicks (Cancel) after every page pair; the bar and the
    // texts change a few times a second at most.
    void Progress(const DataLogProgress& p) override {
        // The bar and texts are updated on the first report, on the last one (all bytes done) and
        // otherwise at most every 100 ms, so a fast read does not spend its time repainting.
        if (FFirst || p.bytesDone >= p.bytesTotal || FShown.elapsed() >= 100) {
            FFirst = false;
            FShown.restart();
            V.ShowProgress(p);
        }
        // Events are processed on every report, throttled or not, so a click on Cancel or a close
        // request is seen between pages and sets FCancel.
        QCoreApplication::processEvents();
    }
    // Polled by the read; FCancel is set by a cancel request or by closeEvent or reject during a
    // read.
    bool CancelRequested() override { return V.FCancel; }
    // Asks the user whether a failed block should be tried again; the answer goes back to the
    // read.
    bool RetryBlock() override { return V.FDialogs.Question(LangText(105), LangText(104)); }

  private:
    TDataLogViewer& V;
    QElapsedTimer FShown;
    bool FFirst = true;
};

// ---------------------------------------------------------------- window

TDataLogViewer::TDataLogViewer(TComSGD& link, IDialogs& dialogs, QWidget* parent)
    : QDialog(parent), FLink(link), FDialogs(dialogs),
      FRecords(std::make_shared<const std::vector<RSGDDataLog>>()) {
    setObjectName(QStringLiteral("DataLogViewer"));
    KeepWindowPlace(this, QStringLiteral("DataLog"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    resize(1200, 700);

    ReadBtn = new QPushButton(this);
    CancelBtn = new QPushButton(this);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setRange(0, 1000);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(true);
    // An empty format hides the percentage until the first read sets "%p %".
    ProgressBar->setFormat(QString()); // "%p %" once a read has begun
    ProgressLabel = new QLabel(this);
    ProgressLabel->setMinimumWidth(220);
    OpenBtn = new QPushButton(this);
    ExportBtn = new QPushButton(this);
    ZoomInBtn = new QPushButton(QStringLiteral("+"), this);
    ZoomOutBtn = new QPushButton(QStringLiteral("\u2212"), this);
    ZoomAllBtn = new QPushButton(QStringLiteral("\u2194"), this);
    // Each zoom button is made square-ish: its width follows its height plus a small margin.
    for (QPushButton* b : {ZoomInBtn, ZoomOutBtn, ZoomAllBtn})
        b->setFixedWidth(b->sizeHint().height() + 8);

    Chart = new TDataLogChart(this);
    ChartScroll = new QScrollBar(Qt::Horizontal, this);
    Table = new QTableView(this);
    FModel = new TDataLogModel(this);
    Table->setModel(FModel);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setAlternatingRowColors(true);
    Table->setTabKeyNavigation(false); // Tab goes on to Close; the arrow keys move in the table
    Table->setWordWrap(false);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->verticalHeader()->hide(); // the time stamp leads each row
    Table->horizontalHeader()->setStretchLastSection(true);
    SummaryLabel = new QLabel(this);
    SummaryLabel->setWordWrap(true);
    SummaryLabel->setTextFormat(Qt::PlainText); // it shows the name of the file opened
    CloseBtn = new QPushButton(this);

    auto* top = new QHBoxLayout;
    top->addWidget(ReadBtn);
    top->addWidget(CancelBtn);
    top->addWidget(ProgressBar, 1);
    top->addWidget(ProgressLabel);
    top->addSpacing(12);
    top->addWidget(OpenBtn);
    top->addWidget(ExportBtn);

    auto* chartBox = new QWidget(this);
    auto* chartLayout = new QVBoxLayout(chartBox);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->setSpacing(2);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addStretch(1);
    zoomRow->addWidget(ZoomInBtn);
    zoomRow->addWidget(ZoomOutBtn);
    zoomRow->addWidget(ZoomAllBtn);
    chartLayout->addLayout(zoomRow);
    chartLayout->addWidget(Chart, 1);
    chartLayout->addWidget(ChartScroll);

    auto* split = FSplit = new QSplitter(Qt::Horizontal, this);
    split->addWidget(chartBox);
    split->addWidget(Table);
    split->setStretchFactor(0, 1); // a wider window widens the chart
    split->setStretchFactor(1, 0);
    split->setChildrenCollapsible(false);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(SummaryLabel, 1);
    bottom->addWidget(CloseBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);

    connect(ReadBtn, &QPushButton::clicked, this, &TDataLogViewer::ReadBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TDataLogViewer::CancelBtnClick);
    connect(OpenBtn, &QPushButton::clicked, this, &TDataLogViewer::OpenBtnClick);
    connect(ExportBtn, &QPushButton::clicked, this, &TDataLogViewer::ExportBtnClick);
    connect(ZoomInBtn, &QPushButton::clicked, Chart, &TDataLogChart::ZoomIn);
    connect(ZoomOutBtn, &QPushButton::clicked, Chart, &TDataLogChart::ZoomOut);
    connect(ZoomAllBtn, &QPushButton::clicked, Chart, &TDataLogChart::ShowAll);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
    // Any view change in the chart, whether by wheel, drag, buttons or code, moves the scroll bar
    // to match.
    connect(Chart, &TDataLogChart::viewChanged, this, [this] { SyncScroll(); });
    // The scroll bar's value is the view's start in seconds after the log's first time, with the
    // view's width kept. FSyncing stops the bar's own updates in SyncScroll from being sent back
    // to the chart.
    connect(ChartScroll, &QScrollBar::valueChanged, this, [this](int v) {
        if (FSyncing) return;
        const double span = Chart->ViewTo() - Chart->ViewFrom();
        Chart->SetView(Chart->FullFrom() + v, Chart->FullFrom() + v + span);
    });
    // A record picked in the chart is selected in the table and scrolled to the middle of the
    // table.
    connect(Chart, &TDataLogChart::recordPicked, this, [this](int row) {
        Table->selectRow(row);
        Table->scrollTo(FModel->index(row, 0), QAbstractItemView::PositionAtCenter);
    });
    connect(Table, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // A click in the table centres the chart on that record's time on the chart's axis. The
        // row check keeps the click inside the current vector.
        if (index.row() < int(FRecords->size()))
            Chart->CenterOn(FClock.AxisOf((*FRecords)[size_t(index.row())].mTime));
    });

    SetReading(false);
    ApplyTexts();
    // The table as wide as its columns, but never more than half the window (it scrolls);
    // the chart takes the rest.
    const int inside = width() - 2 * layout->contentsMargins().left();
    const int table = std::min(FitColumns(), inside / 2);
    split->setSizes({inside - table, table});
    // Starts in the empty state: zoom buttons, scroll bar and export are disabled, and the title
    // has no file name.
    ShowRecords({}, QString());
}

TDataLogViewer::~TDataLogViewer() = default;

void TDataLogViewer::ApplyTexts() {
    setWindowTitle(LangText(517));
    ReadBtn->setText(LangText(553));
    CancelBtn->setText(LangText(4));
    OpenBtn->setText(LangText(519));
    ExportBtn->setText(LangText(518));
    CloseBtn->setText(LangText(54));
    Chart->setAccessibleName(LangText(517));
    Table->setAccessibleName(LangText(517));
    ZoomInBtn->setAccessibleName(LangText(85));
    ZoomOutBtn->setAccessibleName(LangText(86));
    ZoomAllBtn->setAccessibleName(LangText(87));
    for (QPushButton* b : {ZoomInBtn, ZoomOutBtn, ZoomAllBtn})
        b->setToolTip(b->accessibleName());
    // The chart's time-axis title depends on whether the log is dated, so it must follow FClock.
    Chart->SetTexts(LangText(FClock.dated ? 532 : 10), LangText(313), LangText(11), LangText(262));
    FModel->Retranslate();
    // New texts can be wider or narrower, so the columns are sized again.
    FitColumns();
}

// Returns the width the whole table needs: all columns, plus the vertical scroll bar and the frame
// on both sides.
int TDataLogViewer::FitColumns() {
    // Each column as wide as its title or its widest likely text.
    const QFontMetrics fm = Table->fontMetrics();
    // One sample per Column value, in enum order; an undated log skips the date sample via c + 1,
    // just as Kind does.
    const QString samples[colCount] = {
        DataLogDateText(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58))),
        QStringLiteral("000000000"),
        LangText(552),
        QStringLiteral("00000"),
        LangText(266),
        QStringList{LangText(42), LangText(41), LangText(40), LangText(39)}.join(
            QStringLiteral(", ")),
        QStringLiteral("-000"),
        QStringLiteral("0.00")};
    const int columns = FModel->columnCount();
    for (int c = 0; c < columns; ++c)
        Table->setColumnWidth(
            c, std::max(Table->horizontalHeader()->sectionSizeHint(c),
                        fm.horizontalAdvance(samples[FClock.dated ? c : c + 1]) + 20));
    int total = 0;
    for (int c = 0; c < columns; ++c)
        total += Table->columnWidth(c);
    return total + Table->verticalScrollBar()->sizeHint().width() + 2 * Table->frameWidth();
}

void TDataLogViewer::SetReading(bool reading) {
    FReading = reading;
    ReadBtn->setEnabled(!reading);
    CancelBtn->setEnabled(reading);
    OpenBtn->setEnabled(!reading);
    // Export needs records to write and no read running.
    ExportBtn->setEnabled(!reading && !FRecords->empty());
}

void TDataLogViewer::ShowProgress(const DataLogProgress& p) {
    // The bar runs from 0 to 1000, so it has tenths of a percent. The 64-bit multiply avoids
    // overflow: 3 of 8 bytes gives 375. A total of zero shows 0.
    ProgressBar->setValue(p.bytesTotal > 0 ? int(p.bytesDone * 1000LL / p.bytesTotal) : 0);
    QString text = QStringLiteral("%1 / %2").arg(p.blocksDone).arg(p.blocksTotal);
    // A negative secondsLeft means there is no estimate yet, so no remaining time is shown.
    if (p.secondsLeft >= 0)
        text += QStringLiteral("   ") + LangText(547) + QStringLiteral(": ") +
                DataLogTimeText(p.secondsLeft);
    ProgressLabel->setText(text);
}

void TDataLogViewer::ShowSummary(const QString& text, bool warning) {
    SummaryLabel->setText(text);
    SummaryLabel->setStyleSheet(warning ? QStringLiteral("color: #B71C1C; font-weight: bold;")
                                        : QString());
}

void TDataLogViewer::ShowRecords(std::vector<RSGDDataLog> records, const QString& source,
                                 const DataLogClock& clock) {
    // The new vector is shared by model and chart; the previous one is freed once both have
    // dropped it.
    FRecords = std::make_shared<const std::vector<RSGDDataLog>>(std::move(records));
    FSource = source;
    // Computed before FClock is overwritten. Only a change of the dated flag adds or removes the
    // date column.
    const bool columnsChange = clock.dated != FClock.dated;
    FClock = clock;
    FModel->SetRecords(FRecords, FClock);
    Chart->SetRecords(FRecords, FClock);
    Chart->SetTexts(LangText(FClock.dated ? 532 : 10), LangText(313), LangText(11), LangText(262));
    // The date column widens the table; the chart gives up what it needs.
    if (columnsChange) {
        const int table = FitColumns();
        const int total = FSplit->sizes().value(0) + FSplit->sizes().value(1);
        // The table takes the width it needs from the chart. The sizes stay as they were if the
        // splitter is not wider than the table needs, so the chart never goes to zero or below.
        if (total > table) FSplit->setSizes({total - table, table});
    }
    ExportBtn->setEnabled(!FReading && !FRecords->empty());
    for (QPushButton* b : {ZoomInBtn, ZoomOutBtn, ZoomAllBtn})
        b->setEnabled(!FRecords->empty());
    ChartScroll->setEnabled(!FRecords->empty());
    QString title = LangText(517);
    if (!source.isEmpty()) title += QStringLiteral(" - ") + QFileInfo(source).fileName();
    setWindowTitle(title);
    // The chart's view was just reset to the whole log, so the scroll bar is set to match.
    SyncScroll();
}

void TDataLogViewer::SyncScroll() {
    FSyncing = true;
    const double full = Chart->FullTo() - Chart->FullFrom();
    const double span = Chart->ViewTo() - Chart->ViewFrom();
    // Everything is in whole seconds after the log's start. For a 3600 s log showing 600 s, the
    // range is 0..3000, the page step 600 and the single step 60.
    ChartScroll->setRange(0, int(std::max(0.0, full - span)));
    ChartScroll->setPageStep(int(std::max(1.0, span)));
    ChartScroll->setSingleStep(int(std::max(1.0, span / 10)));
    ChartScroll->setValue(int(Chart->ViewFrom() - Chart->FullFrom()));
    FSyncing = false;
}

void TDataLogViewer::ReadBtnClick() {
    // processEvents during a read can deliver a second click, so a read already running is not
    // started again.
    if (FReading) return;
    // An optional hook can refuse the read, for example while the device is busy elsewhere;
    // nothing is changed in that case.
    if (BeginDeviceAction && !BeginDeviceAction()) return;
    FCancel = false;
    SetReading(true);
    ProgressBar->setFormat(QStringLiteral("%p %"));
    ProgressBar->setValue(0);
    ProgressLabel->setText(QString());
    ShowSummary(BusyStatusText(LangText(553)), false);
    // The destructor runs on every way out, including the early return in the catch. It re-enables
    // the buttons and ends the device action.
    struct TEnd {
        TDataLogViewer& V;
        ~TEnd() {
            V.SetReading(false);
            if (V.EndDeviceAction) V.EndDeviceAction();
        }
    } end{*this};

    DeviceSession session(FLink);
    Host host(*this);
    try {
        FLastRead = ReadDataLog(session, host, {}, WallClock);
    } catch (const std::exception& e) {
        // A port that cannot be opened: nothing was read.
        ShowSummary(ResultStatusText(ResultFor(stPortError), LangText(553)), true);
        FDialogs.Message(LangText(517), QString::fromLocal8Bit(e.what()), IDialogs::Icon::Error);
        // Queued so that the close runs after this function has returned and TEnd has cleared
        // FReading; otherwise closeEvent would see a read still running and ignore the close.
        if (FCloseAfterRead) QMetaObject::invokeMethod(this, &QDialog::close, Qt::QueuedConnection);
        return;
    }
    FIdentity = FLastRead.identity;
    // A log that ends before the flash does is read whole all the same.
    if (FLastRead.outcome == DataLogRead::Complete) {
        ProgressBar->setValue(ProgressBar->maximum());
        ProgressLabel->setText(QString());
    }
    // What a read brought is shown, also when it stopped part-way; a read that brought
    // nothing because it failed leaves what was shown before.
    const bool kept = !FLastRead.records.empty() || FLastRead.outcome == DataLogRead::Complete;
    if (kept) {
        ShowRecords(FLastRead.records, QString(), DataLogClockOf(FLastRead));
        // Only updated when the display changes, so it always describes what is shown. Export uses
        // it in the default file name.
        FShownPartial = FLastRead.Partial();
    }
    ShowSummary(kept ? DataLogReadSummary(FLastRead)
                     : ResultStatusText(ResultFor(FLastRead.status), LangText(553)),
                FLastRead.Partial());
    // The error box appears only when the read failed and left the old display in place, and only
    // for results that ask for a box.
    if (FLastRead.outcome == DataLogRead::Failed && !kept) {
        const ResultRow row = ResultFor(FLastRead.status);
        if (ResultBoxShown(row, true))
            FDialogs.Message(LangText(517), ResultBoxText(row), IDialogs::Icon::Error);
    }
    if (FCloseAfterRead) QMetaObject::invokeMethod(this, &QDialog::close, Qt::QueuedConnection);
}

void TDataLogViewer::ExportBtnClick() {
    if (FReading || FRecords->empty()) return;
    // A log read from the device gets a name built from its identity, the current time and whether
    // it is partial. A log opened from a file offers that file's name again.
    const QString name =
        FSource.isEmpty() ? DataLogFileName(FIdentity, QDateTime::currentDateTime(), FShownPartial)
                          : QFileInfo(FSource).fileName();
    const std::optional<QString> chosen =
        FDialogs.SaveFile(LangText(518), ReadFolderSetting(QStringLiteral("DATALOG")), name,
                          QStringLiteral("Data file (*.csv)"), QStringLiteral("csv"));
    // Cancelling the dialog or choosing no name writes nothing.
    if (!chosen || chosen->isEmpty()) return;
    QString error;
    if (!WriteDataLogCsv(*chosen, *FRecords, &error, FClock)) {
        // The file name and the error text are shown on separate lines.
        FDialogs.Message(LangText(518), *chosen + QLatin1Char('\r') + error, IDialogs::Icon::Error);
        return;
    }
    try {
        WriteFolderSetting(QStringLiteral("DATALOG"), QFileInfo(*chosen).absolutePath());
    } catch (const std::exception&) {
        // The file is written; only the folder is not remembered for next time.
    }
}

void TDataLogViewer::OpenBtnClick() {
    if (FReading) return;
    const std::optional<QString> chosen =
        FDialogs.OpenFile(LangText(519), ReadFolderSetting(QStringLiteral("DATALOG")), QString(),
                          QStringLiteral("Data file (*.csv)"), QStringLiteral("csv"));
    if (!chosen || chosen->isEmpty()) return;
    std::vector<RSGDDataLog> records;
    QString message;
    DataLogClock clock;
    if (!LoadDataLogCsv(*chosen, records, &message, &clock)) {
        // What is shown stays as it was.
        FDialogs.Message(LangText(519), message, IDialogs::Icon::Warning);
        return;
    }
    // The count is taken before the records are moved into ShowRecords.
    const size_t count = records.size();
    // A log from a file has no device identity, and it is not a partial read.
    FIdentity = {};
    FShownPartial = false;
    ShowRecords(std::move(records), *chosen, clock);
    ShowSummary(LangText(548) + QStringLiteral(": ") + QString::number(count) +
                    QStringLiteral(" - ") + QFileInfo(*chosen).fileName(),
                false);
    try {
        WriteFolderSetting(QStringLiteral("DATALOG"), QFileInfo(*chosen).absolutePath());
    } catch (const std::exception&) {}
}

// A read in progress is cancelled first; the window closes when it has ended.
void TDataLogViewer::closeEvent(QCloseEvent* event) {
    // While a read runs, the close is turned into a cancel request and remembered. ReadBtnClick
    // closes the window once the read has ended.
    if (FReading) {
        FCancel = true;
        FCloseAfterRead = true;
        event->ignore();
        return;
    }
    // Clears any deferred close so that a later read does not close the window on its own.
    FCloseAfterRead = false;
    QDialog::closeEvent(event);
}

// Escape reaches reject rather than closeEvent, so it needs the same deferral during a read.
void TDataLogViewer::reject() {
    if (FReading) {
        FCancel = true;
        FCloseAfterRead = true;
        return;
    }
    FCloseAfterRead = false;
    QDialog::reject();
}
