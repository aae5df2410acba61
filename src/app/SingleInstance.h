#pragma once
// The guard that lets the tool run only once per user: a lock file "NOLVA1KESTRA.lock" in
// the user's runtime folder (the system's temporary folder when there is none). The lock
// is held for the life of the process; a lock left behind by a process that no longer runs
// (killed, crashed) is recognised as stale and taken over, so it never locks the user out.
// Works before the application object exists.

#include <QString>
#include <memory>

class QLockFile;

// Text shown when the tool already runs (two blanks before "program").
inline constexpr const char* kAlreadyRunningText =
    "nolva KESTRA (nolva SG)  program now running...";

class TSingleInstance {
  public:
    // Guards with the lock file in `folder`; empty: the user's runtime folder.
    explicit TSingleInstance(const QString& folder = QString());
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // True when this process is now the one instance (also when it already was); false
    // when another running process holds the lock. A folder that cannot hold the lock
    // file at all does not keep the tool from running.
    bool Acquire();
    bool Held() const;
    QString LockFileName() const { return FFileName; }

    // The folder used when none is given.
    static QString DefaultFolder();

  private:
    QString FFileName;
    std::unique_ptr<QLockFile> FLock;
};
