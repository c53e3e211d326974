// One simulated-failure plan of a stand-in: "the Nth call from now, and the M-1 calls after it,
// fail". A stand-in keeps one plan per kind of call that can fail (event creation, send, host
// object creation, ...) and asks it once per call of that kind.
//
// A loop test runs a flow once per failure point: for n = 1, 2, ...: arm(n, 1); run the flow;
// stop when failed() == 0 (the flow made fewer than n such calls); otherwise check that the flow
// failed cleanly. Arming resets the counters. Thread-safe; costs one atomic load when disarmed.
#ifndef TARNWICK_PLATFORM_FAULTS_FAULTPLAN_H
#define TARNWICK_PLATFORM_FAULTS_FAULTPLAN_H

#include <atomic>
#include <mutex>

namespace tarnwick {

class FaultPlan {
  public:
    // The nth call from now (1 = the next one) and the count-1 after it fail. nth or count 0
    // arms nothing (and clears the counters).
    void arm(unsigned long nth, unsigned long count) {
        std::lock_guard<std::mutex> lock(mutex_);
        first_ = nth;
        count_ = count;
        calls_ = 0;
        failed_ = 0;
        armed_.store(nth != 0 && count != 0, std::memory_order_release);
    }

    // Disarms; the counters keep what they counted.
    void clear() { armed_.store(false, std::memory_order_release); }

    // Counts one call of this kind; true when it must fail.
    bool nextCallFails() {
        if (!armed_.load(std::memory_order_acquire)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!armed_.load(std::memory_order_relaxed)) return false;
        const unsigned long call = ++calls_;
        if (call < first_ || call - first_ >= count_) return false;
        ++failed_;
        return true;
    }

    // Calls that failed, and calls counted, since the last arm().
    unsigned long failed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }
    unsigned long calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::atomic<bool> armed_{false};
    unsigned long first_ = 0;
    unsigned long count_ = 0;
    unsigned long calls_ = 0;
    unsigned long failed_ = 0;
};

}  // namespace tarnwick

#endif
