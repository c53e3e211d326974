// The queue between the threads that log and the one thread that writes.
//
// A logging thread copies its message into the queue (one short lock, no formatting) and goes on;
// the writer thread takes everything queued in one go, formats the lines (the time stamp text is
// made once per second) and hands them to the output in one write. Messages are written in the
// order they were queued.
//
// Waking: the writer sleeps while the queue is empty and is woken by the message that ends the
// sleep; it then lets messages gather for a short while (kGatherTime) before writing them, unless
// much is queued or somebody waits for the writes (flush). So a steady stream of messages costs a
// few wake-ups a second, not one per message.
//
// Nothing queued is lost: flush() waits for the writes; stop() (the end of the process) writes
// what is left and joins the thread; a crash handler writes what is queued before the process
// dies. When the queue holds kMaxQueuedBytes, a logging thread waits for room rather than drop.
//
// Filters: the writer keeps, under its own lock, what it needs of each filter (its current Names
// and the levels it wants), so that a message finds them with the same lock that queues it. Each
// message refers to the Names of its filter as they were when it was logged; a replaced Names is
// freed once every message queued before the replacement is written.
#ifndef TARNWICK_MIRRDLLD_ASYNCWRITER_H
#define TARNWICK_MIRRDLLD_ASYNCWRITER_H

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "LogOutput.h"
#include "mirrdlld/TnwkLog.h"

namespace tnwklog {

// The queue's lock. It is held for the copy of one message, far shorter than a sleep and a
// wake-up, and the threads that log contend for it: it spins a little before it sleeps (glibc's
// adaptive mutex), so that a collision rarely costs two context switches.
class QueueMutex {
  public:
    QueueMutex();
    ~QueueMutex();
    QueueMutex(const QueueMutex&) = delete;
    QueueMutex& operator=(const QueueMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();

  private:
#ifdef _WIN32
    CRITICAL_SECTION section_;  // AsyncWriterWin32.cpp
#else
    pthread_mutex_t mutex_;
#endif
};

class AsyncWriter {
  public:
    static constexpr std::chrono::milliseconds kGatherTime{10};
    static constexpr std::size_t kWakeBytes = std::size_t{128} << 10;
    static constexpr std::size_t kMaxQueuedBytes = std::size_t{1} << 20;

    // Reports a failed write (called on the writing thread, no lock held).
    using ErrorSink = void (*)(const std::string& message);

    // `enabled`: whether the library writes anything at all.
    AsyncWriter(Output& output, const std::atomic<bool>& enabled, ErrorSink errors);
    AsyncWriter(const AsyncWriter&) = delete;
    AsyncWriter& operator=(const AsyncWriter&) = delete;

    // What one message brings: either its text, or render with the data it renders from.
    struct Message {
        const void* key;
        int level;
        std::string_view file;
        int line;
        std::string_view text;
        TnwkLogRender render = nullptr;
        const void* data = nullptr;
        std::size_t dataSize = 0;
    };
    // Queues a copy of the message (time and thread taken now). Returns 1 when queued, 0 when the
    // filter does not want the level, -1 for an unknown key. A level-0 message is written before
    // it returns.
    int push(const Message& message);

    // Waits until everything queued before the call is written.
    void flush();
    // A filter's current Names (taken over by the writer) and the levels it wants. Replacing the
    // Names retires the old ones.
    void setFilter(const void* key, const Names* names, std::uint32_t wanted);
    void setWanted(const void* key, std::uint32_t wanted);
    // Forgets a filter; its Names are retired.
    void removeFilter(const void* key);
    // Writes what is queued and ends the writer thread; later messages are written by the
    // logging thread itself. For the end of the process.
    void stop();

    // Waits (up to the timeout, without taking any lock) until the writer has written what was
    // queued when it was called. For a crash handler: async-signal-safe.
    void drainForCrash(std::chrono::milliseconds timeout);

    // For the end of a process whose other threads are gone (Windows ends them before it
    // unloads the libraries, the writer among them): writes what is queued on the calling
    // thread, taking no lock that a vanished thread may hold. Writes nothing when a thread
    // vanished while queuing or writing (what it left may be half made): what the writer had
    // taken and not written when it vanished is lost.
    void writeAfterThreadsEnded();

  private:
    // A queued message: this header, then the data or text, then the file name; padded to 8.
    struct Record {
        std::uint32_t size;  // bytes of the whole record
        std::uint32_t fileSize;
        std::uint32_t payloadSize;
        std::int32_t level;
        std::int32_t line;
        std::int32_t nsec;
        std::int64_t sec;
        unsigned long threadId;
        const Names* names;
        TnwkLogRender render;  // null: the payload is the text
    };

    // A byte buffer that keeps its capacity (so steady traffic allocates nothing).
    struct Bytes {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
        char* grow(std::size_t more);
    };

    struct Known {
        const Names* names;
        std::uint32_t wanted;
    };
    // Frees the Names when no queued message can refer to them, else keeps them until then.
    void retireLocked(const Names* names);
    void startLocked();
    void run();
    // Formats and writes one batch of records (no lock held).
    void writeBatch(const Bytes& batch);
    // Once the writer is gone: writes what is queued on the calling thread.
    void writeQueuedHere();
    // After written_ moved: frees what no queued message refers to any more, wakes who waits.
    void finishWrite(std::uint64_t count);
    bool urgentLocked() const;
#ifdef _WIN32
    // Whether the writer thread ended without being stopped: the process is ending, and nobody
    // else would write what is queued (AsyncWriterWin32.cpp).
    bool writerVanishedLocked();
#endif
    // A child process starts without the writer thread and without its parent's queue.
    static void beforeFork();
    static void afterForkInParent();
    static void afterForkInChild();

    Output& output_;
    const std::atomic<bool>& enabled_;
    ErrorSink errors_;

    QueueMutex mu_;
    std::condition_variable_any wake_;  // the writer
    std::condition_variable_any done_;  // flushers and producers waiting for room
    Bytes queued_;
    Bytes batch_;  // the writer's; swapped with queued_
    std::uint64_t enqueuedCount_ = 0;
    std::uint64_t flushTarget_ = 0;
    // Absent: not started yet. Stopping: writes what is left, then ends. Stopped: joined; the
    // logging threads write themselves.
    enum class WriterState { Absent, Idle, Gathering, Writing, Stopping, Stopped };
    WriterState state_ = WriterState::Absent;
    bool notified_ = false;  // the writer was woken and has not looked at the queue yet
    std::thread thread_;
    std::vector<std::pair<const Names*, std::uint64_t>> retired_;
    std::unordered_map<const void*, Known> known_;
    std::mutex syncMu_;  // serialises writing on logging threads once the writer has stopped

    // Mirrors for the crash handler, which may take no lock.
    std::atomic<std::uint64_t> enqueued_{0};
    std::atomic<std::uint64_t> written_{0};

    // The writer's own formatting state.
    LineWriter lines_;
    std::string text_;
    std::vector<Output::LineSpan> spans_;
    std::unique_ptr<char[]> render_;
};

#ifdef _WIN32
// Once, with the process's writer (AsyncWriterWin32.cpp): the library stays loaded while the
// writer runs, what is queued is written when the process ends, and a crash waits for the writer.
void installWindowsHooks(AsyncWriter& writer);
#endif

}  // namespace tnwklog

#endif
