// The single-instance guard: the lock file in the user's runtime folder, taken over when stale.

#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

QString TSingleInstance::DefaultFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::tempPath();
    return folder;
}

TSingleInstance::TSingleInstance(const QString& folder)
    : FFileName(QDir(folder.isEmpty() ? DefaultFolder() : folder)
                    .filePath(QStringLiteral("NOLVA1KESTRA.lock"))),
      FLock(std::make_unique<QLockFile>(FFileName)) {
    // Only a dead owner makes a lock stale, never its age: the tool may run for days.
    FLock->setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Acquire() {
    if (FLock->isLocked()) return true;
    // tryLock removes a lock file whose process no longer runs and takes it over.
    if (FLock->tryLock(0)) return true;
    return FLock->error() != QLockFile::LockFailedError;
}

bool TSingleInstance::Held() const {
    return FLock->isLocked();
}
