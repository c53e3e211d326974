// Time on the virtual board: what the board does "later" (a call nobody answers, a poll that comes
// round again) runs as a task on one timer thread, never as a sleep in the board's own thread, so
// the board keeps answering requests meanwhile.
//
// The thread starts with the first task and runs until stop(); a model that owns a timer stops it
// on TAL_Fini, so no thread outlives the library's life. Tasks run one at a time, in the order of
// their due time (tasks due at the same time in the order they were scheduled), without any lock
// of the timer held: a task may schedule further tasks. A task that throws is dropped.
//
// Thread-safe; stop() may also be called from inside a task (the thread then ends when the task
// returns).
#ifndef TARNWICK_PLATFORM_TAL_BOARDTIMER_H
#define TARNWICK_PLATFORM_TAL_BOARDTIMER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tal {

class BoardTimer {
  public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    BoardTimer() = default;
    ~BoardTimer();
    BoardTimer(const BoardTimer&) = delete;
    BoardTimer& operator=(const BoardTimer&) = delete;

    // Runs `task` once, `delay` from now (at once for 0 or less). False, with nothing scheduled,
    // when the timer thread cannot be started, or while stop() waits for a running task: that
    // task cannot start the timer again behind the stop's back.
    bool schedule(std::chrono::milliseconds delay, Task task);

    // Drops every task not yet started, waits for a running one to end and joins the thread; no
    // thread of the timer runs once it returns. A later schedule() starts a new thread.
    void stop();

    // Tasks scheduled and not yet started.
    std::size_t pending() const;

  private:
    // The thread's loop; it ends once stop() has moved on to another generation.
    void run(uint64_t generation);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Task> tasks_;  // equal keys keep their insertion order
    uint64_t generation_ = 0;
    int stopping_ = 0;  // stop() calls waiting for a thread to end
    std::thread thread_;
};

}  // namespace tal

#endif
