// Files written whole and rows appended whole: the permissions a written file ends with,
// and an append that waits for another program's append to the same file.
#include "AtomicFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

void writePlain(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The process's umask for the length of a test.
class Umask {
  public:
    explicit Umask(mode_t mask) : FOld(::umask(mask)) {}
    ~Umask() { ::umask(FOld); }

  private:
    mode_t FOld;
};

mode_t currentUmask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

} // namespace

TEST(AtomicFile, ReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    struct Case {
        const char* name;
        int existing; // the mode of the file replaced, -1 for none
        mode_t mask;
        mode_t want;
    };
    const Case cases[] = {
        {"private file stays private", 0600, 022, 0600},
        {"group-readable file stays so", 0640, 022, 0640},
        {"a wider mode than the umask allows is kept", 0644, 077, 0644},
        {"read-only for others is kept", 0604, 022, 0604},
        {"new file, usual umask", -1, 022, 0644},
        {"new file, private umask", -1, 077, 0600},
        {"new file, group-writable umask", -1, 002, 0664},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = testsupport::freshTempDir();
        const QString path = dir + QStringLiteral("/report.csv");
        if (c.existing >= 0) writePlain(path, "old\n", static_cast<mode_t>(c.existing));
        {
            Umask mask(c.mask);
            QString error;
            ASSERT_TRUE(WriteFileAtomic(path, "new\n", &error)) << error.toStdString();
            // The writer leaves the umask as it found it.
            EXPECT_EQ(currentUmask(), c.mask);
        }
        EXPECT_EQ(modeOf(path), c.want);
        EXPECT_EQ(testsupport::readFile(path), QByteArray("new\n"));
        // Nothing but the file itself is left in the folder.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("report.csv")});
    }
}

// Another program holds the lock while it appends its own header and row: the append
// waits, then adds only its row after the other's, with no second header.
TEST(AtomicFile, AppendWaitsForAnotherProgramsAppend) {
    const QString path = testsupport::freshTempDir() + QStringLiteral("/summary.csv");
    const int other = ::open(QFile::encodeName(path).constData(),
                             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    std::atomic<bool> finished{false};
    int result = -1;
    std::thread appender([&] {
        result = AppendRow(path, "time,serial\n", "2,B\n", false);
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(finished.load()) << "the append did not wait for the lock";
    EXPECT_EQ(testsupport::readFile(path), QByteArray());

    const QByteArray mine = "time,serial\n1,A\n";
    ASSERT_EQ(::write(other, mine.constData(), static_cast<size_t>(mine.size())), mine.size());
    ASSERT_EQ(::flock(other, LOCK_UN), 0);
    ::close(other);
    appender.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(testsupport::readFile(path), QByteArray("time,serial\n1,A\n2,B\n"));
}
