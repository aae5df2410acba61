#pragma once
// Running sgdtool as the command-line tests do: started from the source tree (so it finds the
// English texts), in the C.UTF-8 locale, with settings (and, when given, data) folders of the
// test's own, and its exit status and output collected. Only for the cli tests, which know
// where sgdtool was built (SGDTOOL_PATH).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace testsupport {

struct ToolResult {
    int exitCode = -1;
    QString out, err;
};

// Sets p up to run sgdtool with XDG_CONFIG_HOME = configHome and, when dataHome is not
// empty, XDG_DATA_HOME = dataHome.
inline void prepareSgdtool(QProcess& p, const QString& configHome,
                           const QString& dataHome = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    if (!dataHome.isEmpty()) env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
}

// Starts sgdtool in p (prepared with prepareSgdtool) with the arguments.
inline void startSgdtool(QProcess& p, const QStringList& args) {
    p.start(QStringLiteral(SGDTOOL_PATH), args);
}

// The exit status and everything written by a run that has ended.
inline ToolResult toolResult(QProcess& p) {
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Runs sgdtool to its end (expected within timeoutMs) and returns what it did.
inline ToolResult runSgdtool(const QStringList& args, const QString& configHome,
                             const QString& dataHome = QString(), int timeoutMs = 60000) {
    QProcess p;
    prepareSgdtool(p, configHome, dataHome);
    startSgdtool(p, args);
    EXPECT_TRUE(p.waitForFinished(timeoutMs));
    return toolResult(p);
}

} // namespace testsupport
