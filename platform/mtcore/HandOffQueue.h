// A queue that hands items from producer threads to consumer threads with as few locks and
// wake-ups as the hand-off allows:
//   - a producer wakes a consumer only when one sleeps, and only one;
//   - a consumer that finds its batch empty takes everything queued in one go into the batch and
//     hands the batch out under a lock of its own, so that a stream of items costs the producers'
//     lock once per batch, not once per item;
//   - a consumer that leaves items in the batch wakes another sleeping consumer for them;
//   - the queue and the batch are two vectors that trade places, so a steady stream allocates
//     nothing once they have grown to its size.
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
            if (batchHead_ > 0) {
                batch_[--batchHead_] = item;
            } else {
                batch_.insert(batch_.begin(), item);
            }
            publishBatchSize();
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
            bool got = false;
            bool refilled = false;
            {
                std::lock_guard<std::mutex> batch(batchMu_);
                if (batchHead_ == batch_.size()) {
                    // The batch is used up: what was queued meanwhile becomes the next one.
                    batch_.clear();
                    batchHead_ = 0;
                    std::lock_guard<std::mutex> lock(mu_);
                    batch_.swap(items_);
                    refilled = !batch_.empty();
                }
                if (batchHead_ < batch_.size()) {
                    out = batch_[batchHead_++];
                    got = true;
                }
                publishBatchSize();
            }
            if (got) {
                // A fresh batch with more in it: a consumer asleep on the queue may come for it.
                if (refilled && batchSize_.load(std::memory_order_relaxed) > 0) wakeForBatch();
                return Taken::Item;
            }
            // Nothing: wait for a push (or a batch left by another consumer).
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
        return (batch_.size() - batchHead_) + items_.size();
    }

    // Everything queued, oldest first; the queue is then empty.
    std::vector<T> drain() {
        std::lock_guard<std::mutex> batch(batchMu_);
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<T> all(batch_.begin() + static_cast<std::ptrdiff_t>(batchHead_), batch_.end());
        all.insert(all.end(), items_.begin(), items_.end());
        batch_.clear();
        batchHead_ = 0;
        items_.clear();
        batchSize_.store(0, std::memory_order_release);
        return all;
    }

  private:
    void publishBatchSize() {
        batchSize_.store(batch_.size() - batchHead_, std::memory_order_release);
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
    std::vector<T> batch_;  // taken from items_ by a consumer, older than what is there
    std::size_t batchHead_ = 0;
    std::atomic<std::size_t> batchSize_{0};

    mutable std::mutex mu_;
    std::condition_variable ready_;
    std::vector<T> items_;
    int sleepers_ = 0;
};

}  // namespace MTCore::detail

#endif
