// The application object: its event dispatch catches an exception that leaves a handler and
// shows it in an error box.

#include "Application.h"

#include "CommInt.h"
#include "Settings.h"

#include <cstdio>
#include <stdexcept>

namespace {

QString ExceptionText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ECommError& e) {
        return e.Message();
    } catch (const ESettingsError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

void ReportException(IDialogs* dialogs, std::exception_ptr error) {
    const QString text = ExceptionText(error);
    if (dialogs != nullptr) {
        // A box that itself fails must not take the program down.
        try {
            dialogs->Message(QString::fromLatin1(kAppTitle), text, IDialogs::Icon::Error);
            return;
        } catch (...) {}
    }
    std::fprintf(stderr, "%s: %s\n", kAppTitle, text.toLocal8Bit().constData());
}

TKestraApplication::TKestraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TKestraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportException(FDialogs, std::current_exception());
        return false;
    }
}
