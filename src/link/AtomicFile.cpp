// Files written whole or not at all: temporary file, checked writes, flush and rename
// (AtomicFile.h).

#include "AtomicFile.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                        info.fileName() + QStringLiteral(".XXXXXX"));
    FFd = mkstemp(tmpl.data());
    if (FFd < 0) {
        Fail(errno);
        return false;
    }
    FTemp = QFile::decodeName(tmpl);
    // mkstemp creates the file for its owner only; a report gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(FFd, 0666 & ~mask);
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
    const int err = n < 0 ? errno : ENOSPC;
    if (n > 0) {
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {}
    }
    return err;
}

} // namespace

int AppendRow(const QString& path, const QByteArray& header, const QByteArray& row, bool sync) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int err = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (st.st_size == 0)
        err = appendWhole(fd, header);
    if (err == 0) err = appendWhole(fd, row);
    if (err == 0 && sync && ::fdatasync(fd) != 0 && errno != EINVAL) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}
