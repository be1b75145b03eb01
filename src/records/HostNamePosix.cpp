#include <unistd.h>

#include <climits>
#include <cstring>

#include "records/HostName.h"

namespace veltra::records {

std::string HostName() {
    // HOST_NAME_MAX is 64 on Linux; a name cut at the buffer's end is not
    // terminated, so the last byte is kept for the terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(name, strnlen(name, sizeof name));
}

}  // namespace veltra::records
