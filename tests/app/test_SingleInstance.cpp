// Only one instance of the tool runs per user; a lock left behind by a process that died
// never keeps the user out.

#include "SingleInstance.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <gtest/gtest.h>

namespace {

// The program next to the test programs in the build tree; empty when not built.
QString KestraProgram() {
    const QString path =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/kestra");
    return QFileInfo(path).isExecutable() ? QFileInfo(path).canonicalFilePath() : QString();
}

// A process environment of its own: settings, runtime folder (the lock), no box.
QProcessEnvironment Environment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(root + QStringLiteral("/run"));
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTRA_NO_BOX"), QStringLiteral("1"));
    return env;
}

TEST(SingleInstance, SecondGuardIsRefusedUntilTheFirstEnds) {
    const QString folder = testsupport::freshTempDir();
    auto first = std::make_unique<TSingleInstance>(folder);
    ASSERT_TRUE(first->Acquire());
    EXPECT_TRUE(first->Acquire()); // asking again keeps it
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/NOLVA1KESTRA.lock")));
    TSingleInstance second(folder);
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.Held());
    first.reset();
    EXPECT_TRUE(second.Acquire());
}

TEST(SingleInstance, LockOfAProcessThatDiedIsTakenOver) {
    const QString folder = testsupport::freshTempDir();
    // A process that has ended: its number names no running process now.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(gone.waitForFinished(5000));
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;
    QFile lock(folder + QStringLiteral("/NOLVA1KESTRA.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(deadPid) + "\nkestra\n" + QSysInfo::machineHostName().toUtf8() +
               "\n" + QSysInfo::machineUniqueId() + "\n" + QSysInfo::bootUniqueId() + "\n");
    lock.close();
    TSingleInstance guard(folder);
    EXPECT_TRUE(guard.Acquire());
}

TEST(SingleInstance, SecondProgramEndsWithItsMessageAndAKilledOneDoesNotBlock) {
    const QString program = KestraProgram();
    if (program.isEmpty()) GTEST_SKIP() << "kestra is not built";
    const QString root = testsupport::freshTempDir();
    const QProcessEnvironment env = Environment(root);

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The first instance holds the lock once its window exists.
    const QString lockFile = root + QStringLiteral("/run/NOLVA1KESTRA.lock");
    for (int i = 0; i < 400 && !QFile::exists(lockFile); ++i)
        first.waitForFinished(50);
    ASSERT_TRUE(QFile::exists(lockFile));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError())
                    .contains(QStringLiteral("nolva KESTRA (nolva SG)  program now running...")));
    // The running instance is not disturbed.
    EXPECT_EQ(first.state(), QProcess::Running);

    // A killed instance leaves its lock file behind; the next start takes it over.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    EXPECT_TRUE(QFile::exists(lockFile));
    QProcessEnvironment benchEnv = env;
    benchEnv.insert(QStringLiteral("KESTRA_BENCH"), QStringLiteral("1")); // paints, then ends
    QProcess third;
    third.setProcessEnvironment(benchEnv);
    third.start(program, {});
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
    EXPECT_TRUE(third.readAllStandardOutput().contains("first-paint-ms"));
}

} // namespace
