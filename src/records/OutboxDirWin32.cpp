// Where the outbox lives on Windows, and its folders made: the user's local
// application data (%LOCALAPPDATA%), which stays on this machine and does
// not roam with the user; each missing folder of the path made with
// CreateDirectoryW, from the deepest one that is there already (a drive or
// a network share cannot be made, only found). Paths are turned from UTF-8
// into UTF-16 at the call; the reasons are the system's error texts.
#include <windows.h>

#include <optional>
#include <vector>

#include "records/Outbox.h"
#include "records/OutboxFiles.h"
#include "win32/SystemText.h"

namespace veltra::records {

std::string DefaultOutboxDir() {
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (length == 0) return {};
    std::wstring folder(length, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), length);
    if (written == 0 || written >= length) return {};
    folder.resize(written);
    const std::string text = win32::Utf8FromWide(folder);
    if (text.empty()) return {};
    return text + "\\Boot Loader Veltra\\outbox";
}

namespace platform {
namespace {

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool MakeFolders(const std::string& dir, std::string& reason) {
    const std::optional<std::wstring> wide = win32::WideFromUtf8(dir);
    if (!wide) {
        reason = win32::ErrorText(::GetLastError());
        return false;
    }
    // The folders of the path, the shortest first.
    std::vector<std::wstring> folders;
    for (std::size_t i = 1; i <= wide->size(); ++i) {
        const bool end = i == wide->size() || (*wide)[i] == L'\\' || (*wide)[i] == L'/';
        const wchar_t before = (*wide)[i - 1];
        if (end && before != L'\\' && before != L'/') folders.push_back(wide->substr(0, i));
    }
    std::size_t first = folders.size();
    while (first > 0 && !IsFolder(folders[first - 1])) --first;
    for (std::size_t i = first; i < folders.size(); ++i) {
        if (::CreateDirectoryW(folders[i].c_str(), nullptr)) continue;
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            reason = win32::ErrorText(error);
            return false;
        }
        if (!IsFolder(folders[i])) {
            reason = win32::ErrorText(ERROR_DIRECTORY);
            return false;
        }
    }
    return true;
}

}  // namespace platform

}  // namespace veltra::records
