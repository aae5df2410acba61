#pragma once
// The application object of the tool. Every event passes through its dispatch, which is
// the one place where an exception that leaves a handler (a port that cannot be opened,
// a settings write that is refused, any other failure) is caught and shown to the user in
// an error box; the program goes on running.

#include "Dialogs.h"

#include <QApplication>
#include <exception>

// Title of the program: caption of its general message boxes.
inline constexpr const char* kAppTitle = "nolva KESTRA";

// Shows the text of the exception `error` through `dialogs` (error icon, caption
// kAppTitle), or on the standard error output when there is no dialog interface.
void ReportException(IDialogs* dialogs, std::exception_ptr error);

class TKestraApplication : public QApplication {
    Q_OBJECT
  public:
    TKestraApplication(int& argc, char** argv);

    // The boxes exceptions are shown with; without one they go to standard error.
    void SetDialogs(IDialogs* dialogs) { FDialogs = dialogs; }

    bool notify(QObject* receiver, QEvent* event) override;

  private:
    IDialogs* FDialogs = nullptr;
};
