// Where the outbox lives on POSIX, and its folders made: the XDG state
// folder, $XDG_STATE_HOME when it is an absolute path (a relative one is to
// be ignored), else $HOME/.local/state; each folder of the path made with
// mkdir() in turn, mode 0777 less the umask, like the user's other folders.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "records/Outbox.h"
#include "records/OutboxFiles.h"

namespace veltra::records {

std::string DefaultOutboxDir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/veltra/outbox";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/veltra/outbox";
    return {};
}

namespace platform {

bool MakeFolders(const std::string& dir, std::string& reason) {
    // Every prefix that ends before a '/', then the whole path: a name that
    // is there already must be a folder.
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string folder = dir.substr(0, end);
        if (!folder.empty() && folder.back() != '/') {
            errno = 0;
            if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
                reason = std::strerror(errno);
                return false;
            }
            struct stat made {};
            if (::stat(folder.c_str(), &made) != 0) {
                reason = std::strerror(errno);
                return false;
            }
            if (!S_ISDIR(made.st_mode)) {
                reason = std::strerror(ENOTDIR);
                return false;
            }
        }
        if (end == std::string::npos) return true;
    }
}

}  // namespace platform

}  // namespace veltra::records
