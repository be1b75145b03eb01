/*
 * Joins file names to the outbox folder, replaces a file whole and puts the result on the disk,
 * and wraps the platform's lock-file handle in FileLock. FileLock keeps two pieces of state: the
 * native handle, which is -1 while closed, and whether its lock is held. Open drops any earlier
 * handle first, and Close releases the lock before closing. Lock, TryLock and Unlock return early
 * when the state already matches, so a repeated call changes nothing.
 */
#include "records/OutboxFiles.h"

#include "firmware/FileSystem.h"
#include "firmware/StagedOutput.h"
#include "records/LogFile.h"

namespace veltra::records {

std::string PathIn(const std::string& dir, const std::string& name) {
    // No separator is added to an empty dir or to one that already ends in a separator, so "out/"
    // with "a.txt" gives "out/a.txt", as "out" does.
    if (dir.empty() || veltra::platform::IsPathSeparator(dir.back())) return dir + name;
    return dir + '/' + name;
}

bool ReplaceWhole(const std::string& path, const std::string& text, std::string& reason) {
    StagedOutput output(path);
    // The three steps short-circuit: the first one that fails stops the rest, and the reason is
    // the output object's text for that step.
    if (!output.Create() || !output.Write(text.data(), text.size()) || !output.Commit()) {
        reason = output.ErrorText();
        return false;
    }
    // The rename is in the folder's entries, which have a disk of their own.
    return veltra::platform::SyncFolder(path.substr(0, veltra::platform::FileNameStart(path)), reason);
}

FileLock::~FileLock() { Close(); }

FileLock::Opening FileLock::Open(const std::string& path, bool create, std::string& reason) {
    // Reopening releases the earlier handle and its lock first, so one object never holds two
    // handles.
    Close();
    bool missing = false;
    native_ = platform::OpenLockFile(path, create, missing, reason);
    if (native_ != -1) return Opening::Opened;
    return missing ? Opening::Missing : Opening::Failed;
}

void FileLock::Close() {
    if (native_ == -1) return;
    // The lock goes before the handle, and locked_ is cleared with it, so a later Open starts
    // unlocked.
    if (locked_) Unlock();
    platform::CloseLog(native_);
    native_ = -1;
}

bool FileLock::Lock() {
    // Never asked twice of one handle: a Windows lock waits even for itself.
    if (locked_) return true;
    // With no handle the call fails and locked_ stays false; -1 is never passed on to the lock.
    locked_ = native_ != -1 && platform::LockAppends(native_);
    return locked_;
}

bool FileLock::TryLock() {
    if (locked_) return true;
    locked_ = native_ != -1 && platform::TryLockAppends(native_);
    return locked_;
}

void FileLock::Unlock() {
    if (!locked_) return;
    platform::UnlockAppends(native_);
    locked_ = false;
}

}  // namespace veltra::records
