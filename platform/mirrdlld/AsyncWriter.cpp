#include "AsyncWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include "Win32Compat.h"
#else
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace tnwklog {

namespace {

constexpr std::size_t kAlign = 8;
constexpr std::size_t kWriteSize = std::size_t{256} << 10;

std::size_t padded(std::size_t size) {
    return (size + kAlign - 1) & ~(kAlign - 1);
}

// The one writer of the process, for the exit, fork and crash handlers.
AsyncWriter* g_writer = nullptr;

// ---- what the library takes from POSIX -----------------------------------------------------

unsigned long systemThreadId() {
#ifdef _WIN32
    return win32::gettid();
#else
    return static_cast<unsigned long>(::gettid());
#endif
}

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

void nameWriterThread() {
#ifndef _WIN32
    pthread_setname_np(pthread_self(), "tnwklog-writer");
#endif
}

void sleepOneMillisecond() {
    // nanosleep is async-signal-safe (the crash handler waits with it).
    const timespec oneMs{0, 1000000};
    nanosleep(&oneMs, nullptr);
}

// A full memory barrier: what a thread stored before it is seen by any thread that passes its own
// barrier later, before what it loads after it. ThreadSanitizer does not follow fences: there a
// read-modify-write of one shared word stands in for it (as strong, slower).
#if defined(__SANITIZE_THREAD__)
#define TNWKLOG_FENCE_BY_RMW 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TNWKLOG_FENCE_BY_RMW 1
#endif
#endif
#ifdef TNWKLOG_FENCE_BY_RMW
std::atomic<int> g_fenceWord{0};
void fullFence() {
    g_fenceWord.fetch_add(1, std::memory_order_seq_cst);
}
#else
void fullFence() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
#endif

#ifndef _WIN32
// The end of the process, a fork and a crash (Windows: AsyncWriterWin32.cpp).
std::atomic<bool> g_crashing{false};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[std::size(kCrashSignals)];

void onCrash(int signal, siginfo_t* /*info*/, void* /*context*/) {
    if (!g_crashing.exchange(true) && g_writer != nullptr) {
        g_writer->drainForCrash(std::chrono::milliseconds(2000));
    }
    // Back to the handling that was there before ours, and the signal raised again: it is
    // blocked while we run, so it arrives as we return (a fault runs into it again anyway).
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
    }
    raise(signal);
}

void stopAtExit() {
    if (g_writer != nullptr) g_writer->stop();
}

void installProcessHooks(AsyncWriter& /*writer*/, void (*prepare)(), void (*parent)(),
                         void (*child)()) {
    std::atexit(&stopAtExit);
    pthread_atfork(prepare, parent, child);
    struct sigaction action {};
    action.sa_sigaction = &onCrash;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        sigaction(kCrashSignals[i], &action, &g_previous[i]);
    }
}
#else
void installProcessHooks(AsyncWriter& writer, void (*)(), void (*)(), void (*)()) {
    installWindowsHooks(writer);
}
#endif

}  // namespace

namespace {

// What the library keeps per thread, in one place (one look-up of the thread's storage per
// message). Plain values: a thread-local object with a destructor is not used, since some
// runtimes (mingw-w64's emulated thread-locals) free a thread's storage before such destructors
// run.
struct ThreadState {
    AsyncWriter::Ring* ring;
    unsigned long id;
    // Set while this thread formats and writes (the writer, or a logging thread once the writer
    // has stopped): a message logged from there (an error callback, a render) must not wait for
    // itself.
    bool writing;
};
thread_local ThreadState t_self{nullptr, 0, false};

unsigned long ownThreadId() {
    if (t_self.id == 0) t_self.id = systemThreadId();
    return t_self.id;
}

// A ring goes back to the writer when its thread ends: through the threads library's per-thread
// key, whose destructor runs as the thread ends and is handed the ring itself.
AsyncWriter* g_ringsWriter = nullptr;
pthread_key_t g_ringKey;
bool g_ringKeyMade = false;
std::once_flag g_ringKeyOnce;

void giveBackAtThreadEnd(AsyncWriter::Ring* ring, void (*giveBack)(void*)) {
    std::call_once(g_ringKeyOnce,
                   [giveBack] { g_ringKeyMade = pthread_key_create(&g_ringKey, giveBack) == 0; });
    // Without a key the ring stays with its thread's memory for good.
    if (g_ringKeyMade) pthread_setspecific(g_ringKey, ring);
}

}  // namespace

AsyncWriter::Ring::Ring(std::size_t i) : data(new char[kRingBytes]), index(i) {}

AsyncWriter::AsyncWriter(Output& output, const std::atomic<bool>& enabled, ErrorSink errors,
                         Resolver resolve)
    : output_(output), enabled_(enabled), errors_(errors), resolve_(resolve) {
    g_ringsWriter = this;
}

void AsyncWriter::threadEnded(void* ring) {
    if (ring != nullptr && g_ringsWriter != nullptr) {
        g_ringsWriter->releaseRing(static_cast<Ring*>(ring));
    }
}

// ---- the logging side --------------------------------------------------------------------------

// Inline: the message path's first step (only this file calls it).
inline AsyncWriter::Ring* AsyncWriter::ownRing() {
    return t_self.ring != nullptr ? t_self.ring : takeRing();
}

AsyncWriter::Ring* AsyncWriter::takeRing() {
    ownThreadId();
    std::unique_lock<std::mutex> lock(registryMu_);
    Ring* ring = nullptr;
    if (!freeRings_.empty()) {
        ring = freeRings_.back();
        freeRings_.pop_back();
    } else {
        auto made = std::make_unique<Ring>(rings_.size());
        rings_.reserve(rings_.size() + 1);
        freeRings_.reserve(rings_.size() + 1);
        ring = made.release();
        rings_.push_back(ring);
        ring->next.store(firstRing_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        firstRing_.store(ring, std::memory_order_release);
    }
    ring->owned = true;
    ring->cachedTail = ring->tail.load(std::memory_order_acquire);
    lock.unlock();
    t_self.ring = ring;
    giveBackAtThreadEnd(ring, &AsyncWriter::threadEnded);
    return ring;
}

void AsyncWriter::releaseRing(Ring* ring) {
    // What it holds is still written by the writer; the next thread that takes it appends.
    std::lock_guard<std::mutex> lock(registryMu_);
    ring->owned = false;
    freeRings_.push_back(ring);  // room reserved when the ring was made
}

int AsyncWriter::push(const Message& m) {
    const timespec when = now();

    if (t_self.writing) {
        const unsigned long tid = ownThreadId();
        // This thread is the one that writes: the message waits for the next pass, off the rings.
        std::lock_guard<std::mutex> lock(registryMu_);
        const Names* names = nullptr;
        const bool wanted = resolve_(m.key, m.level, &names);
        if (names == nullptr) return -1;
        if (!wanted || !enabled_.load(std::memory_order_relaxed)) return 0;
        const std::size_t size = recordSize(m);
        std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
        if (!block) return -1;
        writeRecord(block.get(), size, m, names, when, tid);
        overflow_.push_back(block.get());  // may throw: the block is freed then
        block.release();
        return 1;
    }

    Ring& ring = *ownRing();
    const unsigned long tid = t_self.id;
    // Inside: names looked up from here on may be retired meanwhile, and are not freed before
    // this thread has left (see retire()).
    const std::uint64_t activity = ring.activity.load(std::memory_order_relaxed);
    ring.activity.store(activity + 1, std::memory_order_relaxed);
    fullFence();

    const Names* names = nullptr;
    const bool wanted = resolve_(m.key, m.level, &names);
    int result = 1;
    if (names == nullptr) {
        result = -1;
    } else if (!wanted || !enabled_.load(std::memory_order_relaxed)) {
        result = 0;
    } else if (!append(ring, m, names, when, tid)) {
        result = -1;
    }
    // Read inside: stop() waits for this thread to leave before its last pass, so a message
    // published before the writer was seen stopped is written by that pass, and one published
    // after it is written here (below).
    const State state = state_.load(std::memory_order_relaxed);
    ring.activity.store(activity + 2, std::memory_order_release);
    if (result != 1) return result;

    switch (state) {
        case State::Absent: {
            bool stopped = false;
            {
                std::lock_guard<std::mutex> lock(wakeMu_);
                if (state_.load(std::memory_order_relaxed) == State::Absent) startLocked();
                stopped = state_.load(std::memory_order_relaxed) == State::Stopped;
            }
            if (stopped) {
                writeQueuedHere();  // no thread could be started: this thread writes
                return 1;
            }
            break;
        }
        case State::Stopped:
            writeQueuedHere();
            return 1;
        default:
            break;
    }
    if (m.level == 0) {
        flush();
    } else if (idle_.load(std::memory_order_relaxed)) {
        wake();
    }
    return 1;
}

std::size_t AsyncWriter::recordSize(const Message& m) {
    const std::size_t payload = m.render != nullptr ? m.dataSize : m.text.size();
    return padded(sizeof(Record) + payload + m.file.size());
}

AsyncWriter::Record AsyncWriter::writeRecord(char* target, std::size_t size, const Message& m,
                                             const Names* names, const timespec& when,
                                             unsigned long threadId) {
    const std::size_t payload = m.render != nullptr ? m.dataSize : m.text.size();
    Record record{};
    record.size = static_cast<std::uint32_t>(size);
    record.kind = m.render != nullptr ? Kind::Render : Kind::Text;
    record.fileSize = static_cast<std::uint32_t>(m.file.size());
    record.payloadSize = static_cast<std::uint32_t>(payload);
    record.level = m.level;
    record.line = m.line;
    record.sec = when.tv_sec;
    record.nsec = when.tv_nsec;
    record.threadId = threadId;
    record.names = names;
    record.render = m.render;
    std::memcpy(target, &record, sizeof record);
    char* body = target + sizeof record;
    if (payload > 0) std::memcpy(body, m.render != nullptr ? m.data : m.text.data(), payload);
    if (!m.file.empty()) std::memcpy(body + payload, m.file.data(), m.file.size());
    return record;
}

bool AsyncWriter::append(Ring& ring, const Message& m, const Names* names, const timespec& when,
                         unsigned long threadId) {
    const std::size_t size = recordSize(m);
    std::unique_ptr<char[]> block;
    if (size > kLargestInRing) {
        // Too big for the ring: the record goes to a block of its own, the ring carries its
        // address (in the ring's order, so the thread's lines keep theirs).
        block.reset(new (std::nothrow) char[size]);
        if (!block) return false;
    }

    const std::size_t ringSize = block ? padded(sizeof(Record)) : size;
    char* at = reserve(ring, ringSize);
    const Record record = writeRecord(block ? block.get() : at, size, m, names, when, threadId);
    if (block) {
        Record big = record;
        big.size = static_cast<std::uint32_t>(ringSize);
        big.kind = Kind::Big;
        big.block = block.release();
        std::memcpy(at, &big, sizeof big);
    }

    const std::uint64_t head = ring.head.load(std::memory_order_relaxed) + ringSize;
    ring.head.store(head, std::memory_order_release);

    // A ring filling up wakes a writer that lets messages gather.
    if (head - ring.cachedTail >= kWakeBytes) {
        ring.cachedTail = ring.tail.load(std::memory_order_acquire);
        if (head - ring.cachedTail >= kWakeBytes) wake();
    }
    return true;
}

char* AsyncWriter::reserve(Ring& ring, std::size_t size) {
    std::uint64_t head = ring.head.load(std::memory_order_relaxed);
    const std::size_t offset = static_cast<std::size_t>(head & (kRingBytes - 1));
    const std::size_t contiguous = kRingBytes - offset;
    const std::size_t wrap = contiguous < size ? contiguous : 0;
    const std::size_t need = size + wrap;
    if (head + need - ring.cachedTail > kRingBytes) {
        ring.cachedTail = ring.tail.load(std::memory_order_acquire);
        if (head + need - ring.cachedTail > kRingBytes) waitForRoom(ring, need);
    }
    if (wrap > 0) {
        // The rest of the ring is skipped: a Wrap record says how much (sizes and the ring are
        // multiples of 8, so its size and kind always fit).
        const std::uint32_t skip[2] = {static_cast<std::uint32_t>(wrap),
                                       static_cast<std::uint32_t>(Kind::Wrap)};
        std::memcpy(ring.data.get() + offset, skip, sizeof skip);
        head += wrap;
        ring.head.store(head, std::memory_order_release);
    }
    return ring.data.get() + (head & (kRingBytes - 1));
}

void AsyncWriter::waitForRoom(Ring& ring, std::size_t need) {
    const std::uint64_t head = ring.head.load(std::memory_order_relaxed);
    auto room = [&] {
        ring.cachedTail = ring.tail.load(std::memory_order_acquire);
        return head + need - ring.cachedTail <= kRingBytes;
    };
    if (aloneAtProcessEnd()) {
        // Nobody else writes any more, and no lock is safe to take.
        while (!room()) writeAfterThreadsEnded();
        return;
    }
    std::unique_lock<std::mutex> lock(wakeMu_);
    while (!room()) {
        if (state_.load(std::memory_order_relaxed) == State::Stopped) {
            // Nobody else writes any more.
            lock.unlock();
            writeQueuedHere();
            lock.lock();
            continue;
        }
        wakeFlag_.store(true, std::memory_order_relaxed);
        wakeCv_.notify_one();
        doneCv_.wait_for(lock, kGatherTime);
    }
}

void AsyncWriter::wake() {
    // On its way already: the common case while a ring stays full until the writer comes.
    if (wakeFlag_.load(std::memory_order_relaxed)) return;
    if (wakeFlag_.exchange(true, std::memory_order_acq_rel)) return;
    { std::lock_guard<std::mutex> lock(wakeMu_); }
    wakeCv_.notify_one();
}

void AsyncWriter::flush() {
    if (t_self.writing) return;  // this thread is the one that writes: nothing to wait for
    switch (state_.load(std::memory_order_acquire)) {
        case State::Absent:
            return;  // nothing was ever queued (or a forked child has not logged yet)
        case State::Stopped:
            writeQueuedHere();
            return;
        default:
            break;
    }
    if (aloneAtProcessEnd()) {
        // A library going away at the end of the process asks for a flush: nobody would answer.
        writeAfterThreadsEnded();
        return;
    }
    std::unique_lock<std::mutex> lock(wakeMu_);
    // A pass numbered later than any begun so far starts after this call, and so sees what this
    // thread queued before it (the pass takes its number under this lock).
    const std::uint64_t target = passesStarted_.load(std::memory_order_relaxed) + 1;
    flushWanted_ = std::max(flushWanted_, target);
    wakeFlag_.store(true, std::memory_order_relaxed);
    wakeCv_.notify_one();
    doneCv_.wait(lock, [&] {
        return passesDone_.load(std::memory_order_acquire) >= target ||
               state_.load(std::memory_order_relaxed) == State::Stopped;
    });
    if (passesDone_.load(std::memory_order_acquire) < target) {
        lock.unlock();
        writeQueuedHere();
    }
}

void AsyncWriter::retire(const Names* names) {
    if (names == nullptr) return;
    // The resolver no longer hands these names out. A thread that looked them up before is
    // inside push() now (its count is odd) or has left it and published its message.
    fullFence();
    std::lock_guard<std::mutex> lock(registryMu_);
    try {
        Retired r{names, {}};
        r.activity.reserve(rings_.size());
        for (const Ring* ring : rings_) {
            r.activity.push_back(ring->activity.load(std::memory_order_acquire));
        }
        retired_.push_back(std::move(r));
    } catch (const std::bad_alloc&) {
        // Kept for ever rather than freed while a message may refer to them.
    }
}

// ---- the writing side --------------------------------------------------------------------------

void AsyncWriter::startLocked() {
    static bool hooksInstalled = false;
    if (!hooksInstalled) {
        hooksInstalled = true;
        g_writer = this;
        installProcessHooks(*this, &AsyncWriter::beforeFork, &AsyncWriter::afterForkInParent,
                            &AsyncWriter::afterForkInChild);
    }
    try {
        thread_ = std::thread([this] { run(); });
        state_.store(State::Running, std::memory_order_release);
    } catch (const std::system_error&) {
        state_.store(State::Stopped, std::memory_order_release);  // logging threads write
    }
}

void AsyncWriter::run() {
    t_self.writing = true;
    nameWriterThread();
    // From here on the writer allocates and frees only inside its passes (see beforeFork).
    writerReady_.store(true, std::memory_order_release);
    for (;;) {
        const bool any = pass();
        std::unique_lock<std::mutex> lock(wakeMu_);
        if (state_.load(std::memory_order_relaxed) == State::Stopping) {
            if (!any) break;  // everything is written
            continue;
        }
        if (wakeFlag_.exchange(false, std::memory_order_acq_rel) ||
            flushWanted_ > passesDone_.load(std::memory_order_relaxed)) {
            continue;
        }
        const auto woken = [&] {
            return wakeFlag_.load(std::memory_order_relaxed) ||
                   state_.load(std::memory_order_relaxed) == State::Stopping;
        };
        if (any) {
            // Let more messages gather, so that one write carries many.
            wakeCv_.wait_for(lock, kGatherTime, woken);
        } else {
            idle_.store(true, std::memory_order_relaxed);
            wakeCv_.wait_for(lock, kIdleTime, woken);
            idle_.store(false, std::memory_order_relaxed);
        }
        wakeFlag_.store(false, std::memory_order_relaxed);
    }
}

bool AsyncWriter::pass() {
    std::vector<std::string> errors;
    bool any = false;
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> drain(drainMu_);
        {
            std::lock_guard<std::mutex> lock(wakeMu_);
            number = passesStarted_.load(std::memory_order_relaxed) + 1;
            passesStarted_.store(number, std::memory_order_relaxed);
        }
        std::vector<char*> overflow;
        {
            std::lock_guard<std::mutex> lock(registryMu_);
            snapshot_ = rings_;
            overflow.swap(overflow_);
            // Names whose every ring has been left since they were retired: what refers to them
            // is published, and is written by this pass.
            std::erase_if(retired_, [&](const Retired& r) {
                for (std::size_t i = 0; i < r.activity.size(); ++i) {
                    const std::uint64_t then = r.activity[i];
                    if ((then & 1U) != 0 &&
                        rings_[i]->activity.load(std::memory_order_acquire) == then) {
                        return false;
                    }
                }
                freeable_.push_back(r.names);
                return true;
            });
        }
        any = writeRings(overflow, errors);
        for (const Names* n : freeable_) delete n;
        freeable_.clear();
    }
    // Failures are reported with no lock held, and before a flush waiting for this pass returns.
    for (const std::string& e : errors) {
        if (errors_ != nullptr) errors_(e);
    }
    {
        std::lock_guard<std::mutex> lock(wakeMu_);
        if (passesDone_.load(std::memory_order_relaxed) < number) {
            passesDone_.store(number, std::memory_order_release);
        }
    }
    doneCv_.notify_all();
    return any;
}

bool AsyncWriter::writeRings(const std::vector<char*>& overflow, std::vector<std::string>& errors) {
    if (!render_) render_ = std::make_unique<char[]>(TNWKLOG_RENDER_BUFFER);
    const bool discard = output_.discards();  // "none": the lines go nowhere
    text_.clear();
    spans_.clear();
    bool any = !overflow.empty();
    for (char* block : overflow) {
        Record record;
        std::memcpy(&record, block, sizeof record);
        if (!discard) formatRecord(record, block + sizeof record);
        delete[] block;
    }

    const std::size_t n = snapshot_.size();
    heads_.resize(n);
    positions_.resize(n);
    next_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        heads_[i] = snapshot_[i]->head.load(std::memory_order_acquire);
        positions_[i] = snapshot_[i]->tail.load(std::memory_order_relaxed);
        next_[i].valid = false;
    }
    auto publishTails = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            snapshot_[i]->tail.store(positions_[i], std::memory_order_release);
        }
    };
    auto flushText = [&] {
        if (text_.empty()) return;
        std::string error;
        if (!output_.writeBatch(text_.view(), spans_, error)) errors.push_back(error);
        text_.clear();
        spans_.clear();
    };
    // The next record of ring i, skipping wraps: false when the ring holds no more.
    auto peek = [&](std::size_t i) {
        if (next_[i].valid) return true;
        while (positions_[i] < heads_[i]) {
            const char* at = snapshot_[i]->data.get() + (positions_[i] & (kRingBytes - 1));
            std::uint32_t start[2];
            std::memcpy(start, at, sizeof start);
            if (static_cast<Kind>(start[1]) == Kind::Wrap) {
                positions_[i] += start[0];
                continue;
            }
            std::memcpy(&next_[i].record, at, sizeof(Record));
            next_[i].body = at + sizeof(Record);
            next_[i].valid = true;
            return true;
        }
        return false;
    };

    for (;;) {
        // The oldest of the rings' next records: each ring is in its thread's order, and the
        // threads' lines interleave by time.
        std::size_t best = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (!peek(i)) continue;
            if (best == n) {
                best = i;
                continue;
            }
            const Record& a = next_[i].record;
            const Record& b = next_[best].record;
            if (a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec)) best = i;
        }
        if (best == n) break;
        Next& next = next_[best];
        next.valid = false;
        positions_[best] += next.record.size;
        any = true;
        if (next.record.kind == Kind::Big) {
            char* block = next.record.block;
            Record record;
            std::memcpy(&record, block, sizeof record);
            if (!discard) formatRecord(record, block + sizeof record);
            delete[] block;
        } else if (!discard) {
            formatRecord(next.record, next.body);
        }
        if (text_.size() >= kWriteSize) {
            flushText();
            publishTails();
        }
    }
    flushText();
    publishTails();
    return any;
}

void AsyncWriter::formatRecord(const Record& record, const char* body) {
    const timespec when{static_cast<time_t>(record.sec), static_cast<long>(record.nsec)};
    const std::size_t offset = text_.size();
    const std::size_t bodyStart =
        lines_.begin(text_, when, record.threadId, *record.names, record.level,
                     std::string_view(body + record.payloadSize, record.fileSize), record.line);
    if (record.kind == Kind::Render) {
        lines_.rendered(text_, TNWKLOG_RENDER_BUFFER, render_.get(),
                        [&](char* buffer, std::size_t size) -> std::size_t {
                            return record.render(body, buffer, size);
                        });
    } else {
        lines_.text(text_, std::string_view(body, record.payloadSize));
    }
    spans_.push_back({offset, text_.size() - offset, bodyStart, record.level});
}

void AsyncWriter::writeQueuedHere() {
    if (t_self.writing) return;  // a pass is running on this thread: the message waits for the next
    if (processEnding_.load(std::memory_order_acquire)) {
        writeAfterThreadsEnded();
        return;
    }
    t_self.writing = true;
    pass();
    t_self.writing = false;
}

void AsyncWriter::writeAfterThreadsEnded() {
    if (t_self.writing) return;
    std::unique_lock<std::mutex> drain(drainMu_, std::try_to_lock);
    if (aloneAtProcessEnd()) {
        // Ended by the process's end, maybe in the middle of a pass, holding its locks. What it
        // had not written is still in the rings (their tails move only after a write), and this
        // thread is the only one left: the rings are written from there, without the locks that
        // are not free. A line the writer wrote but had not yet marked as taken comes twice;
        // none is lost. Nor is the C library's local time asked again: a thread ended inside it
        // may hold its lock.
        output_.processEnding();
        lines_.keepTimeOffset();
    } else if (!drain.owns_lock()) {
        return;  // a pass is running: it writes what is queued
    }
    processEnding_.store(true, std::memory_order_release);
    state_.store(State::Stopped, std::memory_order_release);
    // The rings from the list the crash handler walks (the registry's lock may be held by a
    // vanished thread); the messages of the writing threads when their lock is free.
    snapshot_.clear();
    for (Ring* r = firstRing_.load(std::memory_order_acquire); r != nullptr;
         r = r->next.load(std::memory_order_acquire)) {
        snapshot_.push_back(r);
    }
    std::vector<char*> overflow;
    {
        std::unique_lock<std::mutex> registry(registryMu_, std::try_to_lock);
        if (registry.owns_lock()) overflow.swap(overflow_);
    }
    std::vector<std::string> errors;
    t_self.writing = true;
    writeRings(overflow, errors);
    t_self.writing = false;
    // Failures are not reported: the error callback's library may be gone already.
}

void AsyncWriter::waitForProducersToLeave() {
    std::vector<std::pair<const Ring*, std::uint64_t>> inside;
    {
        std::lock_guard<std::mutex> lock(registryMu_);
        for (const Ring* ring : rings_) {
            const std::uint64_t a = ring->activity.load(std::memory_order_acquire);
            if ((a & 1U) != 0) inside.emplace_back(ring, a);
        }
    }
    for (const auto& [ring, a] : inside) {
        while (ring->activity.load(std::memory_order_acquire) == a) std::this_thread::yield();
    }
}

void AsyncWriter::stop() {
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(wakeMu_);
        const State state = state_.load(std::memory_order_relaxed);
        if (state == State::Absent) {
            state_.store(State::Stopped, std::memory_order_seq_cst);
            return;
        }
        if (state != State::Running) return;
        state_.store(State::Stopping, std::memory_order_relaxed);
        if (t_self.writing) {
            // The process ends from inside a write (an error callback called exit): the writer
            // cannot join itself. It ends when it comes back to its loop.
            return;
        }
        writer = std::move(thread_);
    }
    wakeCv_.notify_one();
    if (writer.joinable()) writer.join();
    {
        std::lock_guard<std::mutex> lock(wakeMu_);
        state_.store(State::Stopped, std::memory_order_seq_cst);
    }
    doneCv_.notify_all();
    // Messages published between the writer's last look and now: their threads have left push()
    // (those that come later see the writer stopped and write themselves).
    fullFence();
    waitForProducersToLeave();
    writeQueuedHere();
}

#ifndef _WIN32
bool AsyncWriter::writerVanished() const {
    return false;  // the writer is stopped at the process's end (stopAtExit) before it goes
}
#endif

void AsyncWriter::drainForCrash(std::chrono::milliseconds timeout) {
    if (t_self.writing) return;  // the writing thread itself crashed: nobody is left to write
    if (state_.load(std::memory_order_acquire) != State::Running) return;
    // A writer holding messages looks at the rings at least every kGatherTime (kIdleTime when a
    // wake-up was missed). No lock: the list of rings only grows, and no ring is ever freed.
    std::uint64_t targets[64];
    const Ring* rings[64];
    std::size_t n = 0;
    for (const Ring* r = firstRing_.load(std::memory_order_acquire); r != nullptr && n < 64;
         r = r->next.load(std::memory_order_acquire)) {
        rings[n] = r;
        targets[n] = r->head.load(std::memory_order_acquire);
        ++n;
    }
    for (long waited = 0; waited < static_cast<long>(timeout.count()); ++waited) {
        bool done = true;
        for (std::size_t i = 0; i < n && done; ++i) {
            done = rings[i]->tail.load(std::memory_order_acquire) >= targets[i];
        }
        if (done) return;
        sleepOneMillisecond();
    }
}

void AsyncWriter::beforeFork() {
    AsyncWriter* w = g_writer;
    if (w == nullptr) return;
    // The child gets a copy of whatever lock another thread holds at the fork. The writer takes
    // the C library's (the allocator's) only inside a pass, which drainMu_ waits for, and while it
    // starts: a writer that is starting is let reach its loop first.
    if (w->state_.load(std::memory_order_acquire) == State::Running) {
        for (int i = 0; i < 1000 && !w->writerReady_.load(std::memory_order_acquire); ++i) {
            sleepOneMillisecond();
        }
    }
    w->drainMu_.lock();
    w->registryMu_.lock();
    w->wakeMu_.lock();
}

void AsyncWriter::afterForkInParent() {
    AsyncWriter* w = g_writer;
    if (w == nullptr) return;
    w->wakeMu_.unlock();
    w->registryMu_.unlock();
    w->drainMu_.unlock();
}

void AsyncWriter::afterForkInChild() {
    AsyncWriter* w = g_writer;
    if (w == nullptr) return;
    // The writer thread did not come along, and the parent writes what was queued: the child
    // starts with empty rings (its own writer comes with its first message). Only this thread's
    // ring stays owned: the other threads do not exist here.
    new (&w->thread_) std::thread();  // the parent's handle is meaningless here
    new (&w->wakeCv_) std::condition_variable();
    new (&w->doneCv_) std::condition_variable();
    w->freeRings_.clear();
    for (Ring* ring : w->rings_) {
        std::uint64_t at = ring->tail.load(std::memory_order_relaxed);
        const std::uint64_t head = ring->head.load(std::memory_order_relaxed);
        while (at < head) {
            // The child's copies of big messages are its own to free.
            Record record;
            std::memcpy(&record, ring->data.get() + (at & (kRingBytes - 1)), 8);
            if (record.kind == Kind::Big) {
                std::memcpy(&record, ring->data.get() + (at & (kRingBytes - 1)), sizeof record);
                delete[] record.block;
            }
            at += record.size;
        }
        ring->tail.store(head, std::memory_order_relaxed);
        ring->cachedTail = head;
        ring->activity.store(0, std::memory_order_relaxed);
        ring->owned = ring == t_self.ring;
        if (!ring->owned) w->freeRings_.push_back(ring);
    }
    for (char* block : w->overflow_) delete[] block;
    w->overflow_.clear();
    for (const Retired& r : w->retired_) delete r.names;
    w->retired_.clear();
    w->wakeFlag_.store(false, std::memory_order_relaxed);
    w->idle_.store(false, std::memory_order_relaxed);
    w->flushWanted_ = 0;
    w->passesStarted_.store(0, std::memory_order_relaxed);
    w->passesDone_.store(0, std::memory_order_relaxed);
    w->state_.store(State::Absent, std::memory_order_relaxed);
    w->writerReady_.store(false, std::memory_order_relaxed);
    t_self.writing = false;
    t_self.id = 0;  // the child's thread has an id of its own
    w->wakeMu_.unlock();
    w->registryMu_.unlock();
    w->drainMu_.unlock();
}

}  // namespace tnwklog
