// Language texts with places for values: each "{n}" is filled once, from the n-th value.
#include "TextFill.h"

#include <gtest/gtest.h>

namespace {

TEST(FillText, PutsEachValueInItsPlace) {
    const struct {
        const char* text;
        QStringList values;
        const char* expected;
    } cases[] = {
        {"Port {1} opens.", {"/dev/ttyUSB0"}, "Port /dev/ttyUSB0 opens."},
        // A language may name the values in another order, or one twice.
        {"{2} ms: {1}", {"/dev/a", "37"}, "37 ms: /dev/a"},
        {"{1} and {1}", {"x"}, "x and x"},
        // A value that looks like a place stays as it is.
        {"{1} then {2}", {"{2}", "b"}, "{2} then b"},
        // Places without a value, and what only resembles a place, are kept.
        {"{1} {3}", {"a"}, "a {3}"},
        {"{0} {10} {a} {1", {"v"}, "{0} {10} {a} {1"},
        {"no places", {"v"}, "no places"},
        {"", {}, ""},
        {"\uD55C{1}\uAE00", {"-"}, "\uD55C-\uAE00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillText(QString::fromUtf8(c.text), c.values), QString::fromUtf8(c.expected))
            << c.text;
}

} // namespace
