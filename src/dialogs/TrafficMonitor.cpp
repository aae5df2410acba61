// The traffic monitor window: rows, Pause, Clear, Copy, Save and the filter over a
// TrafficLog (TrafficMonitor.h).

#include "TrafficMonitor.h"

#include "Settings.h"
#include "StUtils.h"
#include "TrafficModel.h"
#include "WindowPlace.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// A language text, or its English form when no language is loaded. // LangText: 508-514
QString fallback(int number, const char* english) {
    // An empty language text means no language is loaded, and the English literal is used instead.
    const QString& text = LangText(number);
    return text.isEmpty() ? QString::fromLatin1(english) : text;
}

} // namespace

TTrafficMonitor::TTrafficMonitor(std::shared_ptr<TrafficLog> log, IDialogs& dialogs,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), FLog(std::move(log)), FDialogs(dialogs) {
    setObjectName(QStringLiteral("TrafficMonitor"));
    KeepWindowPlace(this, QStringLiteral("TrafficMonitor"));
    // The main window's end ends the program even while this window is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    PauseBtn = new QPushButton(this);
    PauseBtn->setObjectName(QStringLiteral("TrafficPauseBtn"));
    // Checkable, so Pause stays down while paused; its toggled signal drives PauseBtnClick.
    PauseBtn->setCheckable(true);
    ClearBtn = new QPushButton(this);
    ClearBtn->setObjectName(QStringLiteral("TrafficClearBtn"));
    CopyBtn = new QPushButton(this);
    CopyBtn->setObjectName(QStringLiteral("TrafficCopyBtn"));
    SaveBtn = new QPushButton(this);
    SaveBtn->setObjectName(QStringLiteral("TrafficSaveBtn"));
    UnfoldCheck = new QCheckBox(this);
    UnfoldCheck->setObjectName(QStringLiteral("TrafficUnfoldCheck"));
    FilterLabel = new QLabel(this);
    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName(QStringLiteral("TrafficFilterEdit"));
    FilterEdit->setClearButtonEnabled(true);
    FilterEdit->setMinimumWidth(160);
    FilterLabel->setBuddy(FilterEdit);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("TrafficCountLabel"));
    CountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The model and the window share the log through the shared_ptr, so each keeps it alive.
    Model = new TrafficModel(FLog, this);
    View = new QTreeView(this);
    View->setObjectName(QStringLiteral("TrafficView"));
    View->setModel(Model);
    View->setRootIsDecorated(false);
    View->setItemsExpandable(false);
    View->setUniformRowHeights(true); // rows are laid out without asking each one
    View->setHeaderHidden(true);
    View->setAllColumnsShowFocus(true);
    View->setSelectionMode(QAbstractItemView::ExtendedSelection);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setTextElideMode(Qt::ElideNone);
    View->setWordWrap(false);
    View->header()->setStretchLastSection(false);
    // The sections are fixed: their widths are set in UpdateColumns from the monospace font, not
    // by the header.
    View->header()->setSectionResizeMode(QHeaderView::Fixed);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    View->setFont(mono);
    auto* copy = new QAction(View);
    copy->setShortcut(QKeySequence::Copy);
    // Bound to the view alone, so Ctrl+C in the filter edit still copies the edit's own text.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TTrafficMonitor::CopyBtnClick);
    View->addAction(copy);

    // Esc closes the monitor as it closes the other windows; collecting goes on.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    RefreshTimer = new QTimer(this);
    // The timer polls the log every kRefreshMs; it runs only while the window is shown.
    RefreshTimer->setInterval(kRefreshMs);
    connect(RefreshTimer, &QTimer::timeout, this, &TTrafficMonitor::Refresh);

    connect(PauseBtn, &QPushButton::toggled, this, &TTrafficMonitor::PauseBtnClick);
    connect(ClearBtn, &QPushButton::clicked, this, &TTrafficMonitor::ClearBtnClick);
    connect(CopyBtn, &QPushButton::clicked, this, &TTrafficMonitor::CopyBtnClick);
    connect(SaveBtn, &QPushButton::clicked, this, &TTrafficMonitor::SaveBtnClick);
    // Unfolding changes the rows, so columns and count are worked out at once rather than at the
    // next tick.
    connect(UnfoldCheck, &QCheckBox::toggled, this, [this](bool unfold) {
        Model->SetFolded(!unfold);
        UpdateColumns();
        UpdateCount();
    });

    auto* bar = new QHBoxLayout;
    bar->addWidget(PauseBtn);
    bar->addWidget(ClearBtn);
    bar->addWidget(CopyBtn);
    bar->addWidget(SaveBtn);
    bar->addSpacing(12);
    bar->addWidget(UnfoldCheck);
    bar->addStretch(1);
    bar->addWidget(FilterLabel);
    bar->addWidget(FilterEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(View, 1);
    layout->addWidget(CountLabel);

    // Texts, columns and count are set before the first show, so the window is complete before its
    // first Refresh.
    ApplyLanguage();
    UpdateColumns();
    UpdateCount();
    resize(900, 480);
}

void TTrafficMonitor::ApplyLanguage() {
    setWindowTitle(fallback(508, "Traffic Monitor"));
    PauseBtn->setText(fallback(509, "Pause"));
    ClearBtn->setText(fallback(510, "Clear"));
    FilterLabel->setText(fallback(511, "Filter"));
    CopyBtn->setText(fallback(512, "Copy"));
    SaveBtn->setText(fallback(513, "Save"));
    UnfoldCheck->setText(fallback(514, "Unfold Handshake"));
    View->setAccessibleName(windowTitle());
    FilterEdit->setAccessibleName(FilterLabel->text());
    // The summary rows are in the language too.
    if (Model->Folded()) View->viewport()->update();
}

void TTrafficMonitor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // An immediate Refresh brings in the lines gathered while hidden, without waiting a whole
    // interval.
    Refresh();
    RefreshTimer->start();
}

void TTrafficMonitor::hideEvent(QHideEvent* event) {
    // Hidden, the window takes nothing; the log goes on collecting.
    RefreshTimer->stop();
    QWidget::hideEvent(event);
}

void TTrafficMonitor::Refresh() {
    QScrollBar* bar = View->verticalScrollBar();
    // Whether the view is at its end is taken before the refresh, because new rows raise the
    // maximum.
    const bool atEnd = bar->value() >= bar->maximum();
    Model->SetFilter(FilterEdit->text()); // nothing happens while it stays the same
    // Refresh reports whether the rows changed; only then may the view scroll.
    const bool changed = Model->Refresh();
    UpdateColumns();
    // Following the newest line unless the user has scrolled back to read.
    if (changed && atEnd) View->scrollToBottom();
    UpdateCount();
}

void TTrafficMonitor::UpdateColumns() {
    const QFontMetrics fm(View->font());
    // Widths are counted in advances of '0', with two of them as padding per column. Example: a
    // digit of 8 px and a longest message of 100 characters give 8 × 102 + 16 = 832 px.
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    const int pad = 2 * digit;
    View->setColumnWidth(TrafficModel::TimeColumn,
                         fm.horizontalAdvance(QStringLiteral("00000.000")) + pad);
    View->setColumnWidth(TrafficModel::RoundTripColumn,
                         fm.horizontalAdvance(QStringLiteral("000.0 ms")) + pad);
    // The message column is as wide as the longest line, so a long data reply can be
    // scrolled to its end.
    const int chars = std::max(Model->LongestMessage(), 40);
    // The message width is set only when its character count changed, so steady refreshes leave
    // the column alone.
    if (chars != FMessageChars) {
        FMessageChars = chars;
        View->setColumnWidth(TrafficModel::MessageColumn, digit * (chars + 2) + pad);
    }
}

void TTrafficMonitor::UpdateCount() {
    // Rows in the view over lines in the log, grouped by the user's locale.
    QString text = UserLocale().toString(Model->rowCount()) + QStringLiteral(" / ") +
                   UserLocale().toString(static_cast<qulonglong>(FLog->Size()));
    const uint64_t waiting = Model->Waiting();
    // While paused, the lines waiting behind the pause are shown as "(+n)".
    if (Model->Paused() && waiting > 0)
        text += QStringLiteral("   (+") + UserLocale().toString(static_cast<qulonglong>(waiting)) +
                QLatin1Char(')');
    CountLabel->setText(text);
}

void TTrafficMonitor::PauseBtnClick(bool paused) {
    // Keeps the button in step when called directly; setChecked emits toggled, which calls this
    // again with the same state, and that call passes this test.
    if (PauseBtn->isChecked() != paused) PauseBtn->setChecked(paused);
    Model->SetPaused(paused);
    // Resuming shows the lines gathered during the pause at once.
    if (!paused) Refresh();
    UpdateCount();
}

void TTrafficMonitor::ClearBtnClick() {
    Model->Clear();
    // Resetting FMessageChars makes UpdateColumns set the message width anew for the cleared rows.
    FMessageChars = 0;
    UpdateColumns();
    UpdateCount();
}

std::vector<int> TTrafficMonitor::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : View->selectionModel()->selectedRows())
        rows.push_back(index.row());
    return rows;
}

void TTrafficMonitor::CopyBtnClick() {
    // With nothing selected, every row is copied.
    std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        rows.resize(static_cast<size_t>(Model->rowCount()));
        for (int r = 0; r < Model->rowCount(); ++r)
            rows[static_cast<size_t>(r)] = r;
    }
    // selectedRows gives rows in selection order; sorting copies them in view order.
    std::sort(rows.begin(), rows.end());
    QString text;
    for (const int r : rows) {
        text += Model->RowText(r);
        text += QLatin1Char('\n');
    }
    // Each row is one line ending in a newline, the last one included.
    QApplication::clipboard()->setText(text);
}

void TTrafficMonitor::SaveBtnClick() {
    // What is saved is what the rows held at the click; lines that come while the box is
    // open are not in it.
    const std::vector<TrafficLine> lines = Model->Lines();
    // Rows and origin are taken before the save box opens, since that box runs its own event loop
    // while the log keeps filling.
    const QDateTime origin = FLog->Origin();
    // The default name carries the current local time.
    const QString name = QStringLiteral("traffic_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                         QStringLiteral(".txt");
    const auto file = FDialogs.SaveFile(
        fallback(513, "Save"), ReadFolderSetting(QStringLiteral("Traffic")), name,
        fallback(508, "Traffic Monitor") + QStringLiteral(" (*.txt)"), QStringLiteral("txt"));
    if (!file) return;
    QString error;
    // Saved folded or unfolded, as the view shows it at the click.
    if (!SaveTrafficFile(*file, lines, Model->Folded(), origin, &error)) {
        FDialogs.Message(fallback(508, "Traffic Monitor"), *file + QStringLiteral(": ") + error,
                         IDialogs::Icon::Error);
        return;
    }
    try {
        WriteFolderSetting(QStringLiteral("Traffic"), QFileInfo(*file).absolutePath());
    } catch (const std::exception&) {
        // The file is written; only the remembered folder is lost.
    }
}
