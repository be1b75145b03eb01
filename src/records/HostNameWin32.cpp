/*
 * Asks Windows for the DNS host name, up to 256 UTF-16 characters, and returns it as UTF-8; empty
 * on failure.
 */
#include <windows.h>

#include "records/HostName.h"
#include "win32/SystemText.h"

namespace veltra::records {

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(sizeof name / sizeof name[0]);
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return win32::Utf8FromWide(std::wstring_view(name, size));
}

}  // namespace veltra::records
