#pragma once
// The files of the outbox folder (Outbox, LeaseBook): a lock file that our
// programs sharing the folder take in turn, a file read at an offset, a file
// read whole, a file emptied, a file replaced whole, and the folder made.
// Paths are UTF-8; reasons are the system's, in one line.
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltra::records {

// The outbox folder's lock file: the Outbox and the LeaseBook of every
// program that shares the folder take it in turn.
inline constexpr char kOutboxLock[] = "outbox.lock";

// The path of `name` in `dir`.
std::string PathIn(const std::string& dir, const std::string& name);

// Replaces the file at `path` whole through StagedOutput (written under a
// temporary name, on the disk, renamed over it), then puts the folder's
// entry on the disk too: after a crash the name holds the old text or the
// whole new one, and a call that returned true keeps the new one.
bool ReplaceWhole(const std::string& path, const std::string& text, std::string& reason);

// A lock file of the folder, held open while the object lives. Its lock is
// the one LogFile takes for appends (LogFile.h): one holder at a time among
// all the open handles of the file, also two of one program, so two objects
// in one program keep each other out as two programs do. The system lets
// go of it when the program ends, however it ends.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Opening { Opened, Missing, Failed };
    // Opens the file, created when missing (Missing is then never told).
    Opening Open(const std::string& path, bool create, std::string& reason);
    bool IsOpen() const { return native_ != -1; }
    void Close();  // lets go of the lock too

    bool Lock();     // waits for it; false when it cannot be had at all
    bool TryLock();  // takes it only when nobody holds it
    void Unlock();
    bool Locked() const { return locked_; }

private:
    std::intptr_t native_ = -1;
    bool locked_ = false;
};

// The lock of a FileLock for one scope.
class LockHeld {
public:
    explicit LockHeld(FileLock& lock) : lock_(lock), held_(lock.Lock()) {}
    ~LockHeld() {
        if (held_) lock_.Unlock();
    }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;
    bool Held() const { return held_; }

private:
    FileLock& lock_;
    bool held_;
};

namespace platform {

// Each platform's side. A lock file opened for its lock (-1 when it cannot
// be, `missing` when it is not there and was not to be created); the lock,
// its release and the close are LogFile's (LockAppends, TryLockAppends,
// UnlockAppends, CloseLog).
std::intptr_t OpenLockFile(const std::string& path, bool create, bool& missing, std::string& reason);

// The length of an open file, and up to `size` of its bytes from `offset`
// (`got` fewer only at its end).
bool FileLength(std::intptr_t native, std::uint64_t& length, std::string& reason);
bool ReadAt(std::intptr_t native, std::uint64_t offset, char* into, std::size_t size, std::size_t& got,
            std::string& reason);

// The file at `path` cut to nothing, on the disk before it returns; other
// handles of it, opened for appending, append from its new end.
bool EmptyFile(const std::string& path, std::string& reason);

// A small file read whole; Missing when there is none.
enum class Reading { Read, Missing, Failed };
Reading ReadWholeFile(const std::string& path, std::string& text, std::string& reason);

// The folder and every missing folder above it; false when one cannot be
// made or a name on the way is no folder.
bool MakeFolders(const std::string& dir, std::string& reason);

}  // namespace platform

}  // namespace veltra::records
