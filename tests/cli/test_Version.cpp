// Every program prints its name and the project's one version, and does nothing else.
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Pairs the name a program must print with the path of the executable to run.
struct Program {
    const char* name;
    const char* path;
};

class VersionTest : public ::testing::TestWithParam<Program> {};

TEST_P(VersionTest, PrintsNameAndProjectVersion) {
    const Program prog = GetParam();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // kestra must answer before it takes the single-instance guard or opens a window.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTRA_NO_BOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), testsupport::freshTempDir());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(testsupport::freshTempDir());
    p.start(QString::fromUtf8(prog.path), {QStringLiteral("--version")});
    // ASSERT ends the test when the program is still running after 30 seconds, so nothing of a
    // hung process is checked.
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Standard output must be exactly one line: the name, one blank, the version, a newline.
    EXPECT_EQ(out, QStringLiteral("%1 %2\n").arg(QLatin1String(prog.name),
                                                 QLatin1String(SGD_PROJECT_VERSION)));
    // The version needs at least one dot: "2" fails, "2.10.1" passes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)+$"))
                    .match(QLatin1String(SGD_PROJECT_VERSION))
                    .hasMatch());
    // Anything on standard error fails the test, warnings included.
    EXPECT_TRUE(p.readAllStandardError().isEmpty());
}

// The name generator ends each test name with the program's name, so a failure says which program.
INSTANTIATE_TEST_SUITE_P(Programs, VersionTest,
                         ::testing::Values(Program{"kestra", KESTRA_PATH},
                                           Program{"sgdtool", SGDTOOL_PATH},
                                           Program{"sgdsim", SGDSIM_PATH}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
