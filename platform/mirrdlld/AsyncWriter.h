// The way from the threads that log to the one thread that writes.
//
// Each logging thread owns a ring of its own (one producer, one consumer: the writer), so logging
// takes no lock and never waits for another logging thread: a message is copied into the ring
// with its time, thread and filter names, and published with one store. The writer thread takes
// what the rings hold in passes, merges the rings by time stamp (each ring is already in its
// thread's order), formats the lines (the time stamp text is made once per second) and hands them
// to the output in few large writes.
//
// Waking: a writer that found work lets messages gather for kGatherTime before its next pass, so a
// steady stream costs a few wake-ups a second; an idle writer sleeps until a message comes (a
// wake-up missed in a race costs at most kIdleTime). A ring filling up, a flush or a panic line
// wake it at once.
//
// Nothing queued is lost: flush() waits for a pass that started after it was called; stop() (the
// end of the process) writes what is left and joins the thread, after which logging threads write
// their lines themselves; a crash handler lets the writer write what is queued before the process
// dies; a full ring makes its thread wait for room rather than drop. A message too big for a ring
// travels in a block of its own.
//
// Filter names: a message carries a pointer to its filter's Names as they were when it was logged
// (the caller's resolver looks them up). Names that the library replaces or removes are handed to
// retire(); they are freed once no ring can hold a message that refers to them: every thread that
// was inside push() when they were retired has left it, and a later pass has written what was
// queued by then.
//
// Rings are kept for the life of the process and reused by later threads; a fork leaves the child
// with empty rings and no writer (its first message starts one).
#ifndef TARNWICK_MIRRDLLD_ASYNCWRITER_H
#define TARNWICK_MIRRDLLD_ASYNCWRITER_H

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
#include <vector>

#include "LogOutput.h"
#include "mirrdlld/TnwkLog.h"

namespace tnwklog {

class AsyncWriter {
  public:
    static constexpr std::chrono::milliseconds kGatherTime{10};
    static constexpr std::chrono::milliseconds kIdleTime{50};
    static constexpr std::size_t kRingBytes = std::size_t{256} << 10;
    // A ring this full wakes a gathering writer.
    static constexpr std::size_t kWakeBytes = kRingBytes / 4;
    // Larger messages travel in a block of their own.
    static constexpr std::size_t kLargestInRing = kRingBytes / 8;

    // Reports a failed write (called on the writing thread, no lock held).
    using ErrorSink = void (*)(const std::string& message);
    // Whether the key's filter wants the level (false with null names for an unknown key), and
    // its current names. Called inside push(), lock-free.
    using Resolver = bool (*)(const void* key, int level, const Names** names);

    // `enabled`: whether the library writes anything at all.
    AsyncWriter(Output& output, const std::atomic<bool>& enabled, ErrorSink errors,
                Resolver resolve);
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
    // filter does not want the level, -1 for an unknown key or when no memory was left for a big
    // message. A level-0 message is written before it returns.
    int push(const Message& message);

    // Waits until everything queued before the call is written.
    void flush();
    // Names no longer reachable through the resolver: freed once no queued message can refer to
    // them (see the top). Takes ownership; null is ignored.
    void retire(const Names* names);
    // Writes what is queued and ends the writer thread; later messages are written by the
    // logging thread itself. For the end of the process.
    void stop();

    // Waits (up to the timeout, without taking any lock) until the writer has written what was
    // queued when it was called. For a crash handler: async-signal-safe.
    void drainForCrash(std::chrono::milliseconds timeout);

    // For the end of a process whose other threads are gone (Windows ends them before it
    // unloads the libraries, the writer among them): writes what is queued on the calling
    // thread, taking no lock that a vanished thread may hold (each is tried, and passed by when
    // a vanished thread holds it; the other writers' messages are skipped when their lock is
    // taken). A writer that vanished in the middle of a pass had not yet moved the tails of what
    // it was writing: those lines are written again, and none is lost. Later messages are written
    // by the thread that logs them, the same way.
    void writeAfterThreadsEnded();

    // One thread's ring (the library's threads keep a pointer to theirs). head: bytes published
    // by the owner; tail: bytes the writer is done with. activity: odd while the owner is inside
    // push() (for retire()).
    struct Ring {
        explicit Ring(std::size_t index);
        alignas(64) std::atomic<std::uint64_t> head{0};
        std::atomic<std::uint64_t> activity{0};
        std::uint64_t cachedTail = 0;  // the owner's last look at tail
        alignas(64) std::atomic<std::uint64_t> tail{0};
        std::unique_ptr<char[]> data;
        std::size_t index;
        std::atomic<Ring*> next{nullptr};  // every ring ever made, for the crash handler
        bool owned = false;                // registryMu_
    };

  private:
    // A queued message: this header, then the data or text, then the file name; padded to 8.
    // A Wrap record fills the rest of the ring (only its size and kind are there); a Big record
    // holds only the address of a heap block that holds the real record.
    enum class Kind : std::uint32_t { Text, Render, Wrap, Big };
    struct Record {
        std::uint32_t size;  // bytes of the whole record in the ring
        Kind kind;
        std::uint32_t fileSize;
        std::uint32_t payloadSize;
        std::int32_t level;
        std::int32_t line;
        std::int64_t sec;
        std::int64_t nsec;
        unsigned long threadId;
        const Names* names;
        TnwkLogRender render;
        char* block;  // Big: the heap copy (header included)
    };

    // The key destructor of a thread that had a ring: gives the ring back.
    static void threadEnded(void* ring);

    struct Retired {
        const Names* names;
        std::vector<std::uint64_t> activity;  // of each ring when retired
    };

    enum class State { Absent, Running, Stopping, Stopped };

    // This thread's ring; takeRing() gives the thread one on its first message.
    Ring* ownRing();
    Ring* takeRing();
    void releaseRing(Ring* ring);
    // The bytes of the message's record: header, payload, file name, padded to 8.
    static std::size_t recordSize(const Message& m);
    // Lays the message out at `target` as a record of `size` bytes; returns its header.
    static Record writeRecord(char* target, std::size_t size, const Message& m, const Names* names,
                              const timespec& when, unsigned long threadId);
    // Copies the message into the ring (waiting for room when it is full). False when a big
    // message found no memory.
    bool append(Ring& ring, const Message& m, const Names* names, const timespec& now,
                unsigned long threadId);
    char* reserve(Ring& ring, std::size_t size);
    void waitForRoom(Ring& ring, std::size_t size);
    void wake();
    void startLocked();
    void run();
    // Writes everything queued so far: true when anything was there.
    bool pass();
    // Formats the records of the rings up to their heads, merged by time stamp.
    bool writeRings(const std::vector<char*>& overflow, std::vector<std::string>& errors);
    void formatRecord(const Record& record, const char* body);
    // Once the writer is gone: writes what is queued on the calling thread.
    void writeQueuedHere();
    // Waits until no thread is inside push() as it was when called (the stop path).
    void waitForProducersToLeave();
    // Whether the writer thread ended without being stopped: the process is ending, and nobody
    // else would write what is queued (Windows, AsyncWriterWin32.cpp; never elsewhere).
    bool writerVanished() const;
    // Whether this thread is the only one left to write: the process's end was seen already,
    // or the writer vanished.
    bool aloneAtProcessEnd() const {
        return processEnding_.load(std::memory_order_acquire) || writerVanished();
    }
    // A child process starts without the writer thread and with empty rings.
    static void beforeFork();
    static void afterForkInParent();
    static void afterForkInChild();

    Output& output_;
    const std::atomic<bool>& enabled_;
    ErrorSink errors_;
    Resolver resolve_;

    // Lock order: drainMu_, registryMu_, wakeMu_.
    std::mutex drainMu_;  // one consumer of the rings at a time (a pass)
    std::mutex registryMu_;
    std::vector<Ring*> rings_;      // every ring, by index
    std::vector<Ring*> freeRings_;  // not owned by a thread
    std::atomic<Ring*> firstRing_{nullptr};
    std::vector<Retired> retired_;
    // Messages logged on a thread that is writing (a render, an error callback): they cannot wait
    // for that thread's own pass, so they wait here, in blocks, for the next pass.
    std::vector<char*> overflow_;

    std::mutex wakeMu_;
    std::condition_variable wakeCv_;     // the writer
    std::condition_variable doneCv_;     // flushers and threads waiting for room
    std::atomic<bool> wakeFlag_{false};  // the writer is wanted (set before it is notified)
    std::uint64_t flushWanted_ = 0;      // the pass number a flusher waits for
    std::atomic<bool> idle_{false};      // the writer sleeps with nothing queued
    std::atomic<State> state_{State::Absent};
    std::atomic<bool> processEnding_{false};  // writeAfterThreadsEnded ran: no lock is safe
    std::atomic<bool> writerReady_{false};    // the writer thread has reached its loop
    std::thread thread_;

    std::atomic<std::uint64_t> passesStarted_{0};
    std::atomic<std::uint64_t> passesDone_{0};

    // The writer's own formatting state (drainMu_).
    LineWriter lines_;
    LineBuffer text_;
    std::vector<Output::LineSpan> spans_;
    std::unique_ptr<char[]> render_;
    struct Next {
        Record record;
        const char* body;
        bool valid;
    };
    std::vector<Ring*> snapshot_;
    std::vector<std::uint64_t> heads_;
    std::vector<std::uint64_t> positions_;
    std::vector<Next> next_;
    std::vector<const Names*> freeable_;
};

#ifdef _WIN32
// Once, with the process's writer (AsyncWriterWin32.cpp): the library stays loaded while the
// writer runs, what is queued is written when the process ends, and a crash waits for the writer.
void installWindowsHooks(AsyncWriter& writer);
#endif

}  // namespace tnwklog

#endif
