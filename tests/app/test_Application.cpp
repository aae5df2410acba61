// Failures that reach the application's event dispatch are shown, not fatal.

#include "Application.h"
#include "CommInt.h"
#include "FakeDialogs.h"
#include "Settings.h"

#include <gtest/gtest.h>

namespace {

// Each exception kind goes through ReportException with a fresh fake dialog, which must record
// exactly one error message box under the application's caption, carrying the exception's text.
TEST(Application, ExceptionsAreShownInAnErrorBox) {
    struct Case {
        std::exception_ptr error;
        QString text;
    };
    // A communication error adds its code as "(Error: 16) " with a trailing space; the settings
    // error and the standard error show their message unchanged.
    const Case cases[] = {
        {std::make_exception_ptr(
             ECommError(QStringLiteral("Error accessing specified device"), 16)),
         QStringLiteral("Error accessing specified device (Error: 16) ")},
        {std::make_exception_ptr(ESettingsError("Unable to write to /x/KESTRA.INI")),
         QStringLiteral("Unable to write to /x/KESTRA.INI")},
        {std::make_exception_ptr(std::runtime_error("something else")),
         QStringLiteral("something else")},
    };
    for (const Case& c : cases) {
        TFakeDialogs dialogs;
        ReportException(&dialogs, c.error);
        // ASSERT stops the test before calls[0] is read when no box, or more than one, was
        // recorded.
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("message"));
        EXPECT_EQ(dialogs.calls[0].caption, QStringLiteral("nolva KESTRA"));
        EXPECT_EQ(dialogs.calls[0].text, c.text);
        EXPECT_EQ(dialogs.calls[0].icon, IDialogs::Icon::Error);
    }
    // Without a dialog interface the text goes to standard error; nothing throws.
    EXPECT_NO_THROW(ReportException(nullptr, cases[0].error));
}

} // namespace
