// The file of veltra-load --log on Windows: created in a folder with a
// Cyrillic name, appended to by a later run, a torn last line ended before
// the next line, a line that another appender is writing under the append
// lock waited for, and a folder that is not there refused with the system's
// reason. No device is needed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "Com1.h"
#include "records/LogFile.h"

namespace veltra::wine {
namespace {

TEST(LogFile, CreatesThenAppendsKeepingTheLinesThere) {
    TempFolder top(u8"журнал");
    const std::string path = Utf8(top.Path() / u8"устройства.jsonl");
    {
        records::LogFile log;
        std::string reason;
        ASSERT_TRUE(log.Open(path, reason)) << reason;
        ASSERT_TRUE(log.Append("{\"device\":1}\n", reason)) << reason;
    }
    records::LogFile log;
    std::string reason;
    ASSERT_TRUE(log.Open(path, reason)) << reason;
    ASSERT_TRUE(log.Append("{\"device\":2}\n", reason)) << reason;
    EXPECT_EQ(ReadAll(top.Path() / u8"устройства.jsonl"), "{\"device\":1}\n{\"device\":2}\n");
}

// A last line torn by a power cut, a full disk or another program: the next
// line starts a line of its own, the torn bytes stay.
TEST(LogFile, LineAfterATornOneStartsALineOfItsOwn) {
    TempFolder top;
    const std::string path = WriteAll(top.Path() / "devices.jsonl", "{\"device\":1}\n{\"dev");
    records::LogFile log;
    std::string reason;
    ASSERT_TRUE(log.Open(path, reason)) << reason;
    ASSERT_TRUE(log.Append("{\"device\":2}\n", reason)) << reason;
    ASSERT_TRUE(log.Append("{\"device\":3}\n", reason)) << reason;
    EXPECT_EQ(ReadAll(top.Path() / "devices.jsonl"), "{\"device\":1}\n{\"dev\n{\"device\":2}\n{\"device\":3}\n");
}

// Another program of ours appending to the file, as this test plays it with
// a handle of its own (the locks of two handles keep each other out): it
// holds the append lock, the byte at 2^62 that every appender locks, while
// its line is written in two pieces.
class OtherAppender {
public:
    explicit OtherAppender(const std::filesystem::path& path)
        : file_(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        OVERLAPPED at = LockByte();
        locked_ = file_ != INVALID_HANDLE_VALUE && ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    }
    ~OtherAppender() { Unlock(); }
    OtherAppender(const OtherAppender&) = delete;
    OtherAppender& operator=(const OtherAppender&) = delete;

    bool Locked() const { return locked_; }
    bool Write(const std::string& bytes) {
        DWORD written = 0;
        return ::WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
    void Unlock() {
        if (file_ == INVALID_HANDLE_VALUE) return;
        if (locked_) {
            OVERLAPPED at = LockByte();
            ::UnlockFileEx(file_, 0, 1, 0, &at);
        }
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

private:
    static OVERLAPPED LockByte() {
        OVERLAPPED at{};
        at.OffsetHigh = 0x40000000;
        return at;
    }

    HANDLE file_;
    bool locked_ = false;
};

// A line that another program is writing under the lock is no torn one: ours
// waits for the lock, then goes in after that line is whole, on a line of
// its own and with no empty line between. Windows shows no one waiting for a
// lock, so ours is given a while to come to it and must not have returned.
TEST(LogFile, LineWaitsForTheLockOfAnotherAppenderAndFollowsItsLine) {
    TempFolder top;
    const std::filesystem::path file = top.Path() / "devices.jsonl";
    const std::string path = WriteAll(file, "{\"x\":0}\n");
    records::LogFile log;
    std::string reason;
    ASSERT_TRUE(log.Open(path, reason)) << reason;

    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool appended = false;
    const auto hasReturned = [&] {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return returned; });
    };
    std::jthread ours;  // joined after the other appender has let go
    OtherAppender other(file);
    ASSERT_TRUE(other.Locked()) << ::GetLastError();
    ASSERT_TRUE(other.Write("{\"y\":"));
    ours = std::jthread([&] {
        const bool done = log.Append("{\"a\":1}\n", reason);
        {
            const std::lock_guard lock(mutex);
            appended = done;
            returned = true;
        }
        changed.notify_all();
    });
    ASSERT_FALSE(hasReturned()) << "our line did not wait for the lock";
    ASSERT_TRUE(other.Write("1}\n"));
    EXPECT_FALSE(hasReturned()) << "our line did not wait for the lock";
    other.Unlock();
    ours.join();

    EXPECT_TRUE(appended) << reason;
    EXPECT_EQ(ReadAll(file), "{\"x\":0}\n{\"y\":1}\n{\"a\":1}\n");
}

TEST(LogFile, FolderThatIsNotThereIsRefusedWithTheReason) {
    TempFolder top;
    records::LogFile log;
    std::string reason;
    EXPECT_FALSE(log.Open(Utf8(top.Path() / "missing" / "devices.jsonl"), reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(log.Append("{}\n", reason));
}

}  // namespace
}  // namespace veltra::wine
