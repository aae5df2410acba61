#pragma once
// Etc > Connection Check: the connection check's report in a window, with a button that
// copies it for a support request and one that runs the check again.

#include "ConnectionCheck.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TConnectionCheckDlg : public QDialog {
  public:
    // `run` makes the report (the real check by default; tests give their own).
    explicit TConnectionCheckDlg(QWidget* parent = nullptr,
                                 std::function<ConnectionReport()> run = {});

    // Runs the check and shows its report; the window stays painted meanwhile.
    void Check();
    const ConnectionReport& Report() const { return FReport; }

    QLabel* SummaryLabel = nullptr;
    QPlainTextEdit* ReportEdit = nullptr;
    QPushButton* CopyBtn = nullptr;
    QPushButton* AgainBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

  private:
    std::function<ConnectionReport()> FRun;
    ConnectionReport FReport;
};
