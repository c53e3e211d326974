// A queue that hands items from producer threads to consumer threads with as few locks and
// wake-ups as the hand-off allows:
//   - a producer wakes a consumer only when one sleeps, and only one;
//   - a consumer that finds items takes everything queued in one go into its batch and hands the
//     batch out under a lock of its own, so that a stream of items costs the producers' lock once
//     per batch, not once per item;
//   - a consumer that leaves items in the batch wakes another sleeping consumer for them.
// Items come out in the order they were pushed (pushFront puts one back at the head).
//
// Thread-safe. Lock order: batchMu_, then mu_; no lock is held while waiting but mu_ (inside the
// condition variable).
#ifndef TARNWICK_MTCORE_HANDOFFQUEUE_H
#define TARNWICK_MTCORE_HANDOFFQUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace MTCore::detail {

template <class T>
class HandOffQueue {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Taken { Item, TimedOut, Interrupted };

    void push(T item) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            items_.push_back(item);
            wake = sleepers_ > 0;
        }
        if (wake) ready_.notify_one();
    }

    // Puts an item back at the head (the next take returns it).
    void pushFront(T item) {
        {
            std::lock_guard<std::mutex> batch(batchMu_);
            batch_.push_front(item);
            batchSize_.store(batch_.size(), std::memory_order_release);
        }
        wakeForBatch();
    }

    // Takes the oldest item, waiting until `deadline` (none: for ever). `interrupt`, when given
    // and set (by a thread that then calls interrupted()), ends the wait and is checked before
    // every take.
    Taken take(T& out, std::optional<Clock::time_point> deadline,
               const std::atomic<bool>* interrupt = nullptr) {
        auto interrupted = [interrupt] {
            return interrupt != nullptr && interrupt->load(std::memory_order_acquire);
        };
        for (;;) {
            if (interrupted()) return Taken::Interrupted;
            if (popBatch(out)) return Taken::Item;
            std::deque<T> taken;
            {
                std::unique_lock<std::mutex> lock(mu_);
                const auto ready = [&] {
                    return !items_.empty() || batchSize_.load(std::memory_order_acquire) > 0 ||
                           interrupted();
                };
                ++sleepers_;
                bool any = true;
                if (deadline) {
                    any = ready_.wait_until(lock, *deadline, ready);
                } else {
                    ready_.wait(lock, ready);
                }
                --sleepers_;
                if (!any) return Taken::TimedOut;
                if (interrupted()) return Taken::Interrupted;
                taken.swap(items_);
            }
            if (taken.empty()) continue;  // woken for a batch: take from it
            bool leftover = false;
            {
                std::lock_guard<std::mutex> batch(batchMu_);
                // Normally empty here; whatever it holds is older than what was just taken.
                batch_.insert(batch_.end(), taken.begin(), taken.end());
                out = batch_.front();
                batch_.pop_front();
                batchSize_.store(batch_.size(), std::memory_order_release);
                leftover = !batch_.empty();
            }
            if (leftover) wakeForBatch();
            return Taken::Item;
        }
    }

    // Wakes every consumer, for them to look at their interrupt flag.
    void interrupted() {
        { std::lock_guard<std::mutex> lock(mu_); }
        ready_.notify_all();
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> batch(batchMu_);
        std::lock_guard<std::mutex> lock(mu_);
        return batch_.size() + items_.size();
    }

    // Everything queued, oldest first; the queue is then empty.
    std::vector<T> drain() {
        std::lock_guard<std::mutex> batch(batchMu_);
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<T> all(batch_.begin(), batch_.end());
        all.insert(all.end(), items_.begin(), items_.end());
        batch_.clear();
        items_.clear();
        batchSize_.store(0, std::memory_order_release);
        return all;
    }

  private:
    bool popBatch(T& out) {
        std::lock_guard<std::mutex> batch(batchMu_);
        if (batch_.empty()) return false;
        out = batch_.front();
        batch_.pop_front();
        batchSize_.store(batch_.size(), std::memory_order_release);
        return true;
    }

    // Items wait in the batch: a consumer asleep on the shared queue should come for them.
    void wakeForBatch() {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            wake = sleepers_ > 0;
        }
        if (wake) ready_.notify_one();
    }

    mutable std::mutex batchMu_;
    std::deque<T> batch_;  // taken from items_ by a consumer, older than what is there
    std::atomic<std::size_t> batchSize_{0};

    mutable std::mutex mu_;
    std::condition_variable ready_;
    std::deque<T> items_;
    int sleepers_ = 0;
};

}  // namespace MTCore::detail

#endif
