#include "production/StopPause.h"

#include <condition_variable>
#include <mutex>

namespace veltra::production {

bool PauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds pause) {
    // Nothing else notifies it: the wait ends at its time or with the stop
    // request, whose callback wakes it.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, pause, [] { return false; });
    return stop.stop_requested();
}

}  // namespace veltra::production
