#pragma once
// Etc > Traffic Monitor: a window beside the main window that shows what goes over the wire,
// line by line, as the link reports it: the time stamp, the round-trip time of each reply
// and the line with the reply's label. Pause, Clear, Copy, Save, a text filter, and the
// handshake's lines folded into one summary line unless unfolded.
//
// The lines are collected by a TrafficLog whatever the window does; the window takes them in
// batches from a timer (kRefreshMs apart) and only while it is shown, so the link never waits
// for painting and a fast stream of lines costs at most a few repaints a second.

#include "Dialogs.h"
#include "TrafficLog.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeView;
class TrafficModel;

class TTrafficMonitor : public QWidget {
  public:
    static constexpr int kRefreshMs = 250;

    TTrafficMonitor(std::shared_ptr<TrafficLog> log, IDialogs& dialogs, QWidget* parent = nullptr);

    // Sets the texts of the current language.
    void ApplyLanguage();
    // Takes the lines that came since the last time (the timer calls this) and applies a
    // changed filter.
    void Refresh();

    void PauseBtnClick(bool paused);
    void ClearBtnClick();
    // Copies the selected rows, or every row when none is selected.
    void CopyBtnClick();
    // Saves the rows shown (filtered and folded as shown) to a text file.
    void SaveBtnClick();

    QPushButton* PauseBtn = nullptr;
    QPushButton* ClearBtn = nullptr;
    QPushButton* CopyBtn = nullptr;
    QPushButton* SaveBtn = nullptr;
    QCheckBox* UnfoldCheck = nullptr;
    QLabel* FilterLabel = nullptr;
    QLineEdit* FilterEdit = nullptr;
    QLabel* CountLabel = nullptr;
    QTreeView* View = nullptr;
    TrafficModel* Model = nullptr;
    QTimer* RefreshTimer = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void UpdateColumns();
    void UpdateCount();
    std::vector<int> SelectedRows() const;

    std::shared_ptr<TrafficLog> FLog;
    IDialogs& FDialogs;
    int FMessageChars = 0; // the width the message column was last given, in characters
};
