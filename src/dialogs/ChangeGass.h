#pragma once
// The span gas change window: the new concentration and the Change button; the result line
// shows "[sensor] old => new" from the value read back, or the failure text in red. The
// change itself is ChangeSpanGas (core).

#include "Dialogs.h"
#include "SGDComms.h"

#include <QDialog>

class QPushButton;
class TLabel3DBorder;
class TRxSpinEdit;

class TChangeGasDlg : public QDialog {
    Q_OBJECT
  public:
    explicit TChangeGasDlg(TComSGD& link, QWidget* parent = nullptr);

    QPushButton* ChangeBtn = nullptr;
    TLabel3DBorder* SpanGasLabel = nullptr;
    TRxSpinEdit* SpanGasSpin = nullptr;
    TLabel3DBorder* ResLabel = nullptr;

    // Captions and fonts; ShowDlg then shows the window modally.
    void Prepare();
    void ShowDlg();

  public slots:
    void ChangeBtnClick();

  private:
    TComSGD& FLink;
};
