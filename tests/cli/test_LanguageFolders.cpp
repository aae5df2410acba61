// sgdtool finds its language files wherever it is started from: the event report written
// from an empty folder has the same captions as one written from the repository root, and
// none of them is empty.
#include "ShippedTexts.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct Report {
    int exitCode = -1;
    QString err;
    QStringList lines;
};

// `sgdtool --demo event-log --csv F` started in `folder` with settings of its own.
Report eventReportFrom(const QString& folder) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), testsupport::freshTempDir());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    const QString file = testsupport::freshTempDir() + QStringLiteral("/events.csv");
    p.start(QStringLiteral(SGDTOOL_PATH),
            {QStringLiteral("--demo"), QStringLiteral("event-log"), QStringLiteral("--csv"), file});
    EXPECT_TRUE(p.waitForFinished(60000));
    Report r{p.exitCode(), QString::fromUtf8(p.readAllStandardError()), {}};
    r.lines = QString::fromUtf8(testsupport::readFile(file)).split(QStringLiteral("\r\n"));
    return r;
}

// The report without what changes from one run to the next: the date and time of each
// event row (the rows after the second line of asterisks and the column heads).
QStringList withoutTimes(QStringList lines) {
    int stars = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral("*****"))) {
            ++stars;
            continue;
        }
        if (stars == 2 && !lines[i - 1].startsWith(QStringLiteral("*****")))
            lines[i] = lines[i].section(QLatin1Char(','), 2);
    }
    return lines;
}

} // namespace

TEST(SgdtoolLanguageFolders, EmptyFolderWritesTheCaptionsOfTheRepositoryRoot) {
    const Report root = eventReportFrom(QStringLiteral(SGD_SOURCE_DIR));
    const QString empty = testsupport::freshTempDir();
    ASSERT_TRUE(QDir(empty).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    const Report away = eventReportFrom(empty);
    ASSERT_EQ(root.exitCode, 0) << root.err.toStdString();
    ASSERT_EQ(away.exitCode, 0) << away.err.toStdString();
    // The files were found: no notice of built-in texts.
    const QMap<int, QString> english = ShippedTexts(QStringLiteral("ENGLISH"));
    EXPECT_FALSE(away.err.contains(english.value(245))) << away.err.toStdString();
    EXPECT_FALSE(root.err.contains(english.value(245))) << root.err.toStdString();

    ASSERT_GT(root.lines.size(), 15);
    EXPECT_EQ(withoutTimes(away.lines), withoutTimes(root.lines));
    // Line 3 onwards to the column heads: a caption before each separator, none empty; the
    // serial number's caption is the shipped text 204.
    int stars = 0;
    for (const QString& line : away.lines) {
        if (line.startsWith(QStringLiteral("*****"))) {
            if (++stars == 2) break;
            continue;
        }
        if (stars == 1) {
            EXPECT_FALSE(line.section(QLatin1Char(','), 0, 0).isEmpty()) << line.toStdString();
        }
    }
    EXPECT_TRUE(away.lines.contains(english.value(204) + QStringLiteral(",KS12345678")));
}
