// The outbox's files on POSIX: a lock file opened (O_CREAT when asked) for
// LogFile's flock(); fstat for a length, pread at an offset;
// open(O_TRUNC) and fsync to empty a file; a small file read whole with
// read(). The reasons are the system's error texts (strerror).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records/OutboxFiles.h"
#include "serial/DescriptorPosix.h"

namespace veltra::records::platform {
namespace {

using veltra::posix::Descriptor;

// Takes the reason from errno and falls back to EIO when errno is 0, so a failure that set no code
// still has a text. It always returns false, so a caller can return its result directly.
bool Fail(std::string& reason) {
    reason = std::strerror(errno != 0 ? errno : EIO);
    return false;
}

}  // namespace

std::intptr_t OpenLockFile(const std::string& path, bool create, bool& missing, std::string& reason) {
    // errno is cleared before each system call, so Fail reads this call's code and not one left
    // over from earlier.
    errno = 0;
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0) return fd;
    // Only ENOENT counts as missing; every other code leads the caller to report Failed.
    missing = errno == ENOENT;
    Fail(reason);
    return -1;
}

bool FileLength(std::intptr_t native, std::uint64_t& length, std::string& reason) {
    struct stat file {};
    errno = 0;
    if (::fstat(static_cast<int>(native), &file) != 0) return Fail(reason);
    length = static_cast<std::uint64_t>(file.st_size);
    return true;
}

bool ReadAt(std::intptr_t native, std::uint64_t offset, char* into, std::size_t size, std::size_t& got,
            std::string& reason) {
    got = 0;
    while (got < size) {
        errno = 0;
        // pread reads at an absolute offset and leaves the descriptor's position alone, so after a
        // short read the loop goes on at offset + got. For example, when 10 bytes are asked and 6
        // arrive, the next call asks for 4 at offset + 6.
        const ssize_t n = ::pread(static_cast<int>(native), into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(reason);
        // A zero read is the end of the file: got stays below size and the call still succeeds.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool EmptyFile(const std::string& path, std::string& reason) {
    errno = 0;
    const Descriptor file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!file.Valid()) return Fail(reason);
    // The truncation is only reported as done once fsync has put it on the disk.
    return ::fsync(file.Get()) == 0 || Fail(reason);
}

Reading ReadWholeFile(const std::string& path, std::string& text, std::string& reason) {
    text.clear();
    errno = 0;
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.Valid()) {
        // errno is read before Fail, because Fail turns the same errno into the reason.
        const bool missing = errno == ENOENT;
        Fail(reason);
        return missing ? Reading::Missing : Reading::Failed;
    }
    char block[4096];
    for (;;) {
        errno = 0;
        const ssize_t n = ::read(file.Get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail(reason);
            return Reading::Failed;
        }
        if (n == 0) return Reading::Read;
        // The file is read in blocks of 4096 bytes until read returns 0, so its length needs no
        // size query first.
        text.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace veltra::records::platform
