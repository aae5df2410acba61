// Files written whole or not at all: temporary file, checked writes, flush and rename
// (AtomicFile.h).

#include "AtomicFile.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TAtomicFile::~TAtomicFile() {
    Cancel();
}

void TAtomicFile::Fail(int err) {
    if (!FFailed) FError = QString::fromLocal8Bit(std::strerror(err));
    FFailed = true;
}

bool TAtomicFile::Open(const QString& path) {
    Cancel();
    FPath = QFileInfo(path).absoluteFilePath();
    FFailed = false;
    FError.clear();
    const QFileInfo info(FPath);
    const QByteArray target = QFile::encodeName(FPath);
    // A file that is replaced keeps its permissions (a report kept private stays private);
    // a new one gets the usual 0666 less the umask, which open() applies. The temporary file
    // is never more open than the file it replaces, and the umask is never touched: another
    // thread may be creating files at the same moment.
    struct stat st {};
    const bool replaces = ::stat(target.constData(), &st) == 0 && S_ISREG(st.st_mode);
    const mode_t keep = st.st_mode & 07777;
    const mode_t createMode = replaces ? (keep & 0666) : 0666;
    const QString prefix =
        info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.');
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && FFd < 0 && err == EEXIST; ++attempt) {
        QString name = prefix;
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
        FFd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     createMode);
        if (FFd >= 0)
            FTemp = name;
        else
            err = errno;
    }
    if (FFd < 0) {
        Fail(err);
        return false;
    }
    // The umask may have taken bits the replaced file had: give them back exactly.
    if (replaces && fchmod(FFd, keep) != 0) {}
    return true;
}

bool TAtomicFile::Write(const QByteArray& bytes) {
    if (FFd < 0 || FFailed) return false;
    const char* p = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(FFd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
            return false;
        }
        if (n == 0) {
            Fail(EIO);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool TAtomicFile::Commit() {
    if (FFd < 0) {
        if (!FFailed) Fail(EBADF);
        return false;
    }
    if (!FFailed && fsync(FFd) != 0) Fail(errno);
    if (::close(FFd) != 0 && !FFailed) Fail(errno);
    FFd = -1;
    if (!FFailed &&
        ::rename(QFile::encodeName(FTemp).constData(), QFile::encodeName(FPath).constData()) != 0)
        Fail(errno);
    if (FFailed) {
        ::unlink(QFile::encodeName(FTemp).constData());
        FTemp.clear();
        return false;
    }
    FTemp.clear();
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(QFileInfo(FPath).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

void TAtomicFile::Cancel() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTemp.isEmpty()) {
        ::unlink(QFile::encodeName(FTemp).constData());
        FTemp.clear();
    }
}

bool WriteFileAtomic(const QString& path, const QByteArray& bytes, QString* error) {
    TAtomicFile file;
    const bool ok = file.Open(path) && file.Write(bytes) && file.Commit();
    if (!ok && error) *error = file.ErrorString();
    return ok;
}

namespace {

// One write of the bytes at the end of the file; a short write is cut back to the length
// before, so they are whole or absent. 0 or the error number.
int appendWhole(int fd, const QByteArray& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    const off_t before = st.st_size;
    ssize_t n;
    do {
        n = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    } while (n < 0 && errno == EINTR);
    if (n == bytes.size()) return 0;
    int err = n < 0 ? errno : ENOSPC;
    if (n > 0) {
        // The rest once more tells why the write stopped short (a full disk or a size limit).
        if (::write(fd, bytes.constData() + n, static_cast<size_t>(bytes.size() - n)) < 0)
            err = errno;
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {}
    }
    return err;
}

// Takes the exclusive lock on the file, waiting while another program holds it for its own
// append (a moment), but not for ever: after kAppendLockWait the append fails. 0 or the
// error number.
int lockFile(int fd) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + kAppendLockWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (Clock::now() >= until) return EWOULDBLOCK;
        const timespec pause{0, 2'000'000}; // 2 ms
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
}

} // namespace

int AppendRow(const QString& path, const QByteArray& header, const QByteArray& row, bool sync,
              mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    // Another program may append to the same file: the lock makes the look at the size, the
    // header, the row and a cut-back after a short write one step, so neither writes the
    // header twice nor cuts off the other's row.
    int err = lockFile(fd);
    struct stat st {};
    if (err == 0 && ::fstat(fd, &st) != 0)
        err = errno;
    else if (err == 0 && st.st_size == 0)
        err = appendWhole(fd, header);
    if (err == 0) err = appendWhole(fd, row);
    if (err == 0 && sync && ::fdatasync(fd) != 0 && errno != EINVAL) err = errno;
    // Closing the descriptor releases the lock.
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}
