// The engine's completion calls as the LAN tests await them: a test's completion routine turns
// each call into a Call (with whatever it reads of the key at that moment) and adds it to the
// log that `current` names.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace enginetest {

template <class Call>
class CompletionLog {
  public:
    static inline CompletionLog* current = nullptr;

    void Add(Call call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }
    bool WaitFor(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
    }
    std::vector<Call> Calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

}  // namespace enginetest
