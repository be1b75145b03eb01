#pragma once
// A full disk as a test can have one: the process's file size limit
// (RLIMIT_FSIZE) lowered for a while.
#include <sys/resource.h>

#include <csignal>

namespace veltra::testing {

// Holds the file size limit at `bytes` (none for 0) for its lifetime, with
// SIGXFSZ ignored so that a write past it fails with EFBIG instead of ending
// the tests.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : set_(bytes > 0) {
        if (!set_) return;
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        if (!set_) return;
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    bool set_;
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace veltra::testing
