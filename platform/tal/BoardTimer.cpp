#include "BoardTimer.h"

namespace tal {

BoardTimer::~BoardTimer() {
    stop();
}

bool BoardTimer::schedule(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_ > 0) return false;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this, generation = generation_] { run(generation); });
        } catch (...) {
            return false;
        }
    }
    tasks_.emplace(Clock::now() + delay, std::move(task));
    wake_.notify_one();
    return true;
}

void BoardTimer::stop() {
    std::thread ending;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        tasks_.clear();
        ending = std::move(thread_);
        if (ending.joinable() && ending.get_id() != std::this_thread::get_id()) ++stopping_;
    }
    wake_.notify_all();
    if (!ending.joinable()) return;
    if (ending.get_id() == std::this_thread::get_id()) {
        // Stopped from one of its own tasks: the thread ends when that task returns.
        ending.detach();
        return;
    }
    ending.join();
    std::lock_guard lock(mutex_);
    --stopping_;
}

std::size_t BoardTimer::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void BoardTimer::run(uint64_t generation) {
    std::unique_lock lock(mutex_);
    while (generation == generation_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = tasks_.begin()->first;
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing task is dropped; the timer goes on with the next one.
        }
        task = nullptr;  // whatever the task holds goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace tal
