// The outbox's files on Windows: a lock file opened with CreateFileW
// (OPEN_ALWAYS when it may be created, else OPEN_EXISTING) for LogFile's
// LockFileEx; GetFileSizeEx for a length; ReadFile with an OVERLAPPED at an
// offset; a file emptied through a handle of its own (SetEndOfFile at 0,
// FlushFileBuffers); a small file read whole with ReadFile. Every open
// shares reading, writing and deletion, so that our other handles of the
// file, and a file renamed over it, go on meanwhile. Paths are turned from
// UTF-8 into UTF-16 at the call; the reasons are the system's error texts.
#include <windows.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "records/OutboxFiles.h"
#include "win32/SystemText.h"

namespace veltra::records::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Native(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool Fail(DWORD code, std::string& reason) {
    reason = win32::ErrorText(code);
    return false;
}

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The file at `path` opened with `access`; INVALID_HANDLE_VALUE with the
// system's code in `error` when it cannot be.
HANDLE OpenShared(const std::string& path, DWORD access, DWORD disposition, DWORD& error) {
    const std::optional<std::wstring> wide = win32::WideFromUtf8(path);
    if (!wide) {
        error = ::GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE file =
        ::CreateFileW(wide->c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    return file;
}

// A handle closed when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

std::intptr_t OpenLockFile(const std::string& path, bool create, bool& missing, std::string& reason) {
    DWORD error = ERROR_SUCCESS;
    // LockFileEx wants read or write access.
    const HANDLE file = OpenShared(path, GENERIC_READ | GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING, error);
    if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
    missing = IsMissing(error);
    Fail(error, reason);
    return -1;
}

bool FileLength(std::intptr_t native, std::uint64_t& length, std::string& reason) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Native(native), &size)) return Fail(::GetLastError(), reason);
    length = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool ReadAt(std::intptr_t native, std::uint64_t offset, char* into, std::size_t size, std::size_t& got,
            std::string& reason) {
    got = 0;
    while (got < size) {
        const std::uint64_t at = offset + got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - got, std::numeric_limits<DWORD>::max()));
        DWORD read = 0;
        if (!::ReadFile(Native(native), into + got, wanted, &read, &where)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            return Fail(error, reason);
        }
        if (read == 0) break;
        got += read;
    }
    return true;
}

bool EmptyFile(const std::string& path, std::string& reason) {
    DWORD error = ERROR_SUCCESS;
    const Handle file(OpenShared(path, GENERIC_WRITE, OPEN_EXISTING, error));
    if (!file.Valid()) return Fail(error, reason);
    // A new handle stands at offset 0: the end of the file goes there.
    if (!::SetEndOfFile(file.Get()) || !::FlushFileBuffers(file.Get())) return Fail(::GetLastError(), reason);
    return true;
}

Reading ReadWholeFile(const std::string& path, std::string& text, std::string& reason) {
    text.clear();
    DWORD error = ERROR_SUCCESS;
    const Handle file(OpenShared(path, GENERIC_READ, OPEN_EXISTING, error));
    if (!file.Valid()) {
        Fail(error, reason);
        return IsMissing(error) ? Reading::Missing : Reading::Failed;
    }
    char block[4096];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.Get(), block, sizeof block, &read, nullptr)) {
            Fail(::GetLastError(), reason);
            return Reading::Failed;
        }
        if (read == 0) return Reading::Read;
        text.append(block, read);
    }
}

}  // namespace veltra::records::platform
