// sgdtool doctor as a technician runs it: with the virtual detector it answers and exits 0;
// with a port that does not exist it says so and exits 1.
#include "SgdtoolRun.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

struct Result {
    int exitCode = -1;
    QString out;
};

// Each call runs the tool with a fresh temporary directory, so no settings or data carry over from
// one run to the next. Only the exit code and standard output are kept; everything doctor reports
// is checked on standard output.
Result sgdtool(const QStringList& args) {
    const testsupport::ToolResult r = testsupport::runSgdtool(args, testsupport::freshTempDir());
    return {r.exitCode, r.out};
}

TEST(Doctor, VirtualDetectorAnswers) {
    // Both orders are tried, so --demo must be accepted before the subcommand and after it.
    for (const QStringList& args :
         {QStringList{"--demo", "doctor"}, QStringList{"doctor", "--demo"}}) {
        const Result r = sgdtool(args);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        // With MultilineOption, ^ and $ match at every line, so each message must stand on a line
        // of its own. The pty number and the milliseconds vary between runs and are matched with
        // \d+.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^OK: Port /dev/pts/\\d+ opens\\.$"),
                                       QRegularExpression::MultilineOption)
                        .match(r.out)
                        .hasMatch())
            << r.out.toStdString();
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^OK: The detector answered the handshake on /dev/pts/\\d+ "
                                       "after \\d+ ms\\.$"),
                        QRegularExpression::MultilineOption)
                        .match(r.out)
                        .hasMatch())
            << r.out.toStdString();
    }
}

TEST(Doctor, MissingPortIsExplainedAndFails) {
    const Result r = sgdtool({"--port", "/dev/no-such-cradle", "doctor"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("PROBLEM: Port /dev/no-such-cradle does not exist (any more).\n"
                               "  -> Check the name given with --port, or replug the cradle.\n"))
        << r.out.toStdString();
    // Even with no port opened, the handshake step is still reported, not left out.
    EXPECT_TRUE(r.out.contains("PROBLEM: No handshake was tried: no port could be opened."));
    // An unknown option gives 2, apart from the 1 of a problem found.
    EXPECT_EQ(sgdtool({"doctor", "--now"}).exitCode, 2);
}

} // namespace
