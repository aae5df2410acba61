#pragma once
// A file written whole or not at all: the bytes go to a temporary file in the same folder,
// which is flushed to the disk and renamed over the target only when every byte was
// written. A failure (a full disk, a size limit, a folder that cannot be written) leaves
// the old file, or none, and no temporary file behind. Every short write is checked, so a
// device that fails after N bytes is reported, never taken for success. A file replaced
// keeps its permissions; a new one gets 0666 less the umask, which is never changed.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <sys/types.h>

class TAtomicFile {
  public:
    TAtomicFile() = default;
    ~TAtomicFile(); // removes the temporary file unless committed
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Creates the temporary file beside path; false with the system's error text.
    bool Open(const QString& path);
    // Appends bytes; false once anything failed.
    bool Write(const QByteArray& bytes);
    // Flushes and renames into place; false with the error of the first failure.
    bool Commit();
    // Drops the temporary file.
    void Cancel();
    const QString& ErrorString() const { return FError; }

  private:
    void Fail(int err);
    QString FPath, FTemp, FError;
    int FFd = -1;
    bool FFailed = false;
};

// Writes bytes to path as one whole; false with the system's error text in *error.
bool WriteFileAtomic(const QString& path, const QByteArray& bytes, QString* error);

// Appends row to the file at path, created with `mode` less the umask when missing; an
// empty file gets header first. Each is one write at the end of the file, and a short write
// is cut back to the length before, so the file never ends in part of a row. The append
// holds an exclusive lock on the file (flock), so several programs appending to one file
// each write whole rows and only one writes the header; a lock held longer than
// kAppendLockWait fails the append. With sync the bytes are on the disk before it returns.
// 0, or the system's error number.
inline constexpr std::chrono::seconds kAppendLockWait{10};
int AppendRow(const QString& path, const QByteArray& header, const QByteArray& row, bool sync,
              mode_t mode = 0644);
