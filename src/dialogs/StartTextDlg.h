#pragma once
// The start-up text window (Etc > Start-up Text...): the 16 characters the detector shows
// when it is switched on. It shows the text the detector held at the last read, reads it
// again, and writes an edited one with WriteLogoData, reading the unit block back to see
// that the detector holds exactly what was written. A text longer than 16 characters or
// with characters the detector cannot show is refused before anything is sent.

#include "Dialogs.h"
#include "SGDComms.h"
#include "StartText.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TStartTextDlg : public QDialog {
    Q_OBJECT
  public:
    TStartTextDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent = nullptr);

    // Texts of the current language; the text shown to start with.
    void Prepare(const QString& text);
    void ReadBtnClick();
    void WriteBtnClick();

    // The status of the last read or write (0 before any).
    uint8_t LastStatus() const { return FLastStatus; }

    QLabel* TextLabel = nullptr;
    QLineEdit* TextEdit = nullptr;
    QPushButton* ReadBtn = nullptr;
    QPushButton* WriteBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QLabel* ResultLabel = nullptr;

  signals:
    // The text the detector was found to hold: read, or written and read back.
    void Known(const QString& text);

  private:
    uint8_t Open();
    void ShowResult(const QString& text, bool good);
    void SetBusy(bool busy);

    TComSGD& FLink;
    IDialogs& FDialogs;
    uint8_t FLastStatus = 0;
};
