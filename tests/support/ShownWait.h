#pragma once
// Waits, bounded, until what a port's line view shows passes a test: woken
// by the view's own news, never by polling.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "production/LineView.h"

namespace veltra::testing {

inline bool WaitShown(production::LineView& view, const std::function<bool(const production::LineShown&)>& test,
                      std::chrono::seconds patience = std::chrono::seconds(60)) {
    std::mutex mutex;
    std::condition_variable changed;
    view.OnChange([&] {
        const std::lock_guard lock(mutex);
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    const bool passed = changed.wait_for(lock, patience, [&] { return test(view.Shown()); });
    lock.unlock();
    view.OnChange({});
    return passed;
}

}  // namespace veltra::testing
