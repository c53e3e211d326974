#include "AsyncWriter.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>
#include <utility>

namespace tnwklog {

namespace {

constexpr std::size_t kAlign = 8;

std::size_t padded(std::size_t size) {
    return (size + kAlign - 1) & ~(kAlign - 1);
}

unsigned long currentThreadId() {
#ifdef _WIN32
    static thread_local const auto tid = static_cast<unsigned long>(GetCurrentThreadId());
#else
    static thread_local const auto tid = static_cast<unsigned long>(::gettid());
#endif
    return tid;
}

// Set while this thread formats and writes (the writer, or a logging thread once the writer has
// stopped): a message logged from there (an error callback, a render) must not wait for itself.
thread_local bool t_writing = false;

// The one writer of the process, for the exit, fork and crash handlers.
AsyncWriter* g_writer = nullptr;

#ifndef _WIN32
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[std::size(kCrashSignals)];
std::atomic<bool> g_crashing{false};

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

void installCrashHandlers() {
    struct sigaction action {};
    action.sa_sigaction = &onCrash;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        sigaction(kCrashSignals[i], &action, &g_previous[i]);
    }
}

void stopAtExit() {
    if (g_writer != nullptr) g_writer->stop();
}

#endif

}  // namespace

#ifndef _WIN32  // Windows: AsyncWriterWin32.cpp
QueueMutex::QueueMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

QueueMutex::~QueueMutex() {
    pthread_mutex_destroy(&mutex_);
}

void QueueMutex::lock() {
    pthread_mutex_lock(&mutex_);
}

void QueueMutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}

bool QueueMutex::try_lock() {
    return pthread_mutex_trylock(&mutex_) == 0;
}

#endif

char* AsyncWriter::Bytes::grow(std::size_t more) {
    if (size + more > capacity) {
        std::size_t next = std::max<std::size_t>(capacity * 2, std::size_t{64} << 10);
        while (next < size + more) next *= 2;
        auto bigger = std::make_unique<char[]>(next);
        if (size > 0) std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = next;
    }
    char* at = data.get() + size;
    size += more;
    return at;
}

AsyncWriter::AsyncWriter(Output& output, const std::atomic<bool>& enabled, ErrorSink errors)
    : output_(output), enabled_(enabled), errors_(errors) {}

bool AsyncWriter::urgentLocked() const {
    return flushTarget_ > written_.load(std::memory_order_relaxed) || queued_.size >= kWakeBytes ||
           state_ == WriterState::Stopping;
}

void AsyncWriter::startLocked() {
    static bool hooksInstalled = false;
    if (!hooksInstalled) {
        hooksInstalled = true;
        g_writer = this;
#ifdef _WIN32
        installWindowsHooks(*this);
#else
        std::atexit(&stopAtExit);
        pthread_atfork(&AsyncWriter::beforeFork, &AsyncWriter::afterForkInParent,
                       &AsyncWriter::afterForkInChild);
        installCrashHandlers();
#endif
    }
    try {
        thread_ = std::thread([this] { run(); });
        state_ = WriterState::Writing;
    } catch (const std::system_error&) {
        state_ = WriterState::Stopped;  // the logging threads write themselves
    }
}

int AsyncWriter::push(const Message& m) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long tid = currentThreadId();
    const std::size_t payload = m.render != nullptr ? m.dataSize : m.text.size();
    const std::size_t recordSize = padded(sizeof(Record) + payload + m.file.size());

    bool writeHere = false;
    {
        std::unique_lock<QueueMutex> lock(mu_);
        if (state_ == WriterState::Absent) startLocked();
        // Room first, unless this thread is the one that makes room, or the message would not
        // fit even in an empty queue (it then waits for the queue to empty).
        if (!t_writing && state_ != WriterState::Stopped) {
            done_.wait(lock, [&] {
                if (queued_.size == 0 || queued_.size + recordSize <= kMaxQueuedBytes ||
                    state_ == WriterState::Stopped) {
                    return true;
                }
                if (!notified_) {
                    notified_ = true;
                    wake_.notify_one();
                }
                return false;
            });
        }
        const auto found = known_.find(m.key);
        if (found == known_.end()) return -1;
        const Names* names = found->second.names;
        const bool wanted = ((found->second.wanted >> static_cast<unsigned>(m.level)) & 1U) != 0 &&
                            enabled_.load(std::memory_order_relaxed);
        if (!wanted) return 0;

        char* at = queued_.grow(recordSize);
        Record record{};
        record.size = static_cast<std::uint32_t>(recordSize);
        record.fileSize = static_cast<std::uint32_t>(m.file.size());
        record.payloadSize = static_cast<std::uint32_t>(payload);
        record.level = m.level;
        record.line = m.line;
        record.nsec = static_cast<std::int32_t>(now.tv_nsec);
        record.sec = now.tv_sec;
        record.threadId = tid;
        record.names = names;
        record.render = m.render;
        std::memcpy(at, &record, sizeof record);
        char* body = at + sizeof record;
        if (payload > 0) std::memcpy(body, m.render != nullptr ? m.data : m.text.data(), payload);
        if (!m.file.empty()) std::memcpy(body + payload, m.file.data(), m.file.size());
        ++enqueuedCount_;
        enqueued_.store(enqueuedCount_, std::memory_order_release);

        if (state_ == WriterState::Stopped) {
            writeHere = true;
        } else if (!notified_ && (state_ == WriterState::Idle ||
                                  (state_ == WriterState::Gathering && urgentLocked()))) {
            // Only a sleeping writer is woken, and once.
            notified_ = true;
            wake_.notify_one();
        }
    }
    if (writeHere) {
        // On a thread that is writing already, the message waits for that write's next round.
        if (!t_writing) writeQueuedHere();
        return 1;
    }
    if (m.level == 0) flush();
    return 1;
}

void AsyncWriter::writeQueuedHere() {
    std::lock_guard<std::mutex> sync(syncMu_);
    for (;;) {
        Bytes local;
        std::uint64_t count = 0;
        {
            std::lock_guard<QueueMutex> lock(mu_);
            if (queued_.size == 0) return;
            std::swap(local, queued_);
            count = enqueuedCount_;
        }
        t_writing = true;
        writeBatch(local);
        t_writing = false;
        finishWrite(count);
    }
}

void AsyncWriter::finishWrite(std::uint64_t count) {
    std::vector<const Names*> freed;
    {
        std::lock_guard<QueueMutex> lock(mu_);
        if (count > written_.load(std::memory_order_relaxed)) {
            written_.store(count, std::memory_order_release);
        }
        const std::uint64_t written = written_.load(std::memory_order_relaxed);
        std::erase_if(retired_, [&](const std::pair<const Names*, std::uint64_t>& r) {
            if (r.second > written) return false;
            freed.push_back(r.first);
            return true;
        });
    }
    for (const Names* n : freed) delete n;
    done_.notify_all();
}

void AsyncWriter::flush() {
    if (t_writing) return;  // this thread is the one that writes: nothing to wait for
    std::unique_lock<QueueMutex> lock(mu_);
    const std::uint64_t target = enqueuedCount_;
    if (written_.load(std::memory_order_relaxed) >= target) return;
    if (state_ == WriterState::Stopped) {
        lock.unlock();
        writeQueuedHere();
        return;
    }
#ifdef _WIN32
    if (writerVanishedLocked()) {
        lock.unlock();
        writeAfterThreadsEnded();
        return;
    }
#endif
    flushTarget_ = std::max(flushTarget_, target);
    if (!notified_ && (state_ == WriterState::Idle || state_ == WriterState::Gathering)) {
        notified_ = true;
        wake_.notify_one();
    }
    done_.wait(lock, [&] {
        return written_.load(std::memory_order_relaxed) >= target || state_ == WriterState::Stopped;
    });
    if (written_.load(std::memory_order_relaxed) < target) {
        lock.unlock();
        writeQueuedHere();
    }
}

void AsyncWriter::retireLocked(const Names* names) {
    if (names == nullptr) return;
    if (enqueuedCount_ > written_.load(std::memory_order_relaxed)) {
        retired_.emplace_back(names, enqueuedCount_);
    } else {
        delete names;  // nothing queued can refer to it
    }
}

void AsyncWriter::setFilter(const void* key, const Names* names, std::uint32_t wanted) {
    std::lock_guard<QueueMutex> lock(mu_);
    Known& known = known_[key];  // may throw: the caller keeps the names then
    if (known.names != names) retireLocked(known.names);
    known.names = names;
    known.wanted = wanted;
}

void AsyncWriter::setWanted(const void* key, std::uint32_t wanted) {
    std::lock_guard<QueueMutex> lock(mu_);
    const auto found = known_.find(key);
    if (found != known_.end()) found->second.wanted = wanted;
}

void AsyncWriter::removeFilter(const void* key) {
    std::lock_guard<QueueMutex> lock(mu_);
    const auto found = known_.find(key);
    if (found == known_.end()) return;
    retireLocked(found->second.names);
    known_.erase(found);
}

void AsyncWriter::stop() {
    std::thread writer;
    {
        std::lock_guard<QueueMutex> lock(mu_);
        if (state_ == WriterState::Absent || state_ == WriterState::Stopped ||
            state_ == WriterState::Stopping) {
            if (state_ == WriterState::Absent) state_ = WriterState::Stopped;
            return;
        }
        if (t_writing) {
            // The process ends from inside a write (an error callback called exit): the writer
            // cannot join itself. It ends when it comes back to its loop.
            state_ = WriterState::Stopping;
            return;
        }
        state_ = WriterState::Stopping;
        writer = std::move(thread_);
    }
    wake_.notify_one();
    if (writer.joinable()) writer.join();
    {
        std::lock_guard<QueueMutex> lock(mu_);
        state_ = WriterState::Stopped;
    }
    done_.notify_all();
    // Messages queued between the writer's last look and now.
    writeQueuedHere();
}

void AsyncWriter::drainForCrash(std::chrono::milliseconds timeout) {
    if (t_writing) return;  // the writing thread itself crashed: nobody is left to write
    const std::uint64_t target = enqueued_.load(std::memory_order_acquire);
    // A writer holding messages looks at the queue at least every kGatherTime.
    for (long i = 0; i < static_cast<long>(timeout.count()) &&
                     written_.load(std::memory_order_acquire) < target;
         ++i) {
        const timespec oneMs{0, 1000000};
        nanosleep(&oneMs, nullptr);
    }
}

void AsyncWriter::writeAfterThreadsEnded() {
    if (!mu_.try_lock()) return;  // a thread vanished while queuing: its record is half made
    std::unique_lock<QueueMutex> lock(mu_, std::adopt_lock);
    // The writer vanished holding no batch (asleep, gathering, or between two batches): the
    // queue is whole and the output free. Holding one, it was writing it: the output's lock may
    // be held and part of the batch written, so nothing more is written. Stopped: the logging
    // threads write, under syncMu_.
    if (batch_.size != 0) return;
    std::unique_lock<std::mutex> sync(syncMu_, std::try_to_lock);
    if (!sync.owns_lock()) return;
    state_ = WriterState::Stopped;  // later messages are written by the thread that logs them
    Bytes local;
    std::swap(local, queued_);
    const std::uint64_t count = enqueuedCount_;
    lock.unlock();
    t_writing = true;
    writeBatch(local);
    t_writing = false;
    // Nobody is left to wake (and a condition's own lock may be held by a vanished thread).
    written_.store(count, std::memory_order_release);
}

void AsyncWriter::run() {
    t_writing = true;
    pthread_setname_np(pthread_self(), "tnwklog-writer");
    std::unique_lock<QueueMutex> lock(mu_);
    for (;;) {
        if (queued_.size == 0) {
            if (state_ == WriterState::Stopping) break;
            state_ = WriterState::Idle;
            notified_ = false;
            wake_.wait(lock, [&] { return queued_.size > 0 || state_ == WriterState::Stopping; });
            continue;
        }
        if (!urgentLocked()) {
            // Let more messages gather, so that one write carries many.
            state_ = WriterState::Gathering;
            notified_ = false;
            wake_.wait_for(lock, kGatherTime, [&] { return urgentLocked(); });
        }
        if (state_ != WriterState::Stopping) state_ = WriterState::Writing;
        notified_ = true;  // awake: nobody needs to wake it
        std::swap(batch_, queued_);
        queued_.size = 0;
        const std::uint64_t count = enqueuedCount_;
        lock.unlock();
        done_.notify_all();  // room again for whoever waits for it

        writeBatch(batch_);
        batch_.size = 0;
        finishWrite(count);
        lock.lock();
    }
}

void AsyncWriter::writeBatch(const Bytes& batch) {
    if (!render_) render_ = std::make_unique<char[]>(TNWKLOG_RENDER_BUFFER);
    constexpr std::size_t kWriteSize = std::size_t{256} << 10;
    if (output_.discards()) return;  // switched to "none" since: the lines go nowhere
    text_.clear();
    spans_.clear();
    std::string error;
    auto writeOut = [&] {
        if (text_.empty()) return;
        if (!output_.writeBatch(text_, spans_, error) && errors_ != nullptr) errors_(error);
        text_.clear();
        spans_.clear();
    };
    for (std::size_t at = 0; at < batch.size;) {
        Record record;
        std::memcpy(&record, batch.data.get() + at, sizeof record);
        const char* body = batch.data.get() + at + sizeof record;
        at += record.size;

        std::string_view text;
        if (record.render != nullptr) {
            const unsigned long n = record.render(body, render_.get(), TNWKLOG_RENDER_BUFFER);
            text = std::string_view(render_.get(),
                                    std::min<std::size_t>(n, TNWKLOG_RENDER_BUFFER - 1));
        } else {
            text = std::string_view(body, record.payloadSize);
        }
        const timespec when{static_cast<time_t>(record.sec), record.nsec};
        const std::size_t offset = text_.size();
        const std::size_t bodyStart = lines_.append(
            text_, when, record.threadId, *record.names, record.level,
            std::string_view(body + record.payloadSize, record.fileSize), record.line, text);
        spans_.push_back({offset, text_.size() - offset, bodyStart, record.level});
        if (text_.size() >= kWriteSize) writeOut();
    }
    writeOut();
}

void AsyncWriter::beforeFork() {
    if (g_writer != nullptr) g_writer->mu_.lock();
}

void AsyncWriter::afterForkInParent() {
    if (g_writer != nullptr) g_writer->mu_.unlock();
}

void AsyncWriter::afterForkInChild() {
    AsyncWriter* w = g_writer;
    if (w == nullptr) return;
    // The writer thread did not come along, and the parent writes what was queued: the child
    // starts afresh (its own writer comes with its first message).
    new (&w->thread_) std::thread();  // the parent's handle is meaningless here
    new (&w->wake_) std::condition_variable_any();
    new (&w->done_) std::condition_variable_any();
    w->queued_.size = 0;
    w->batch_.size = 0;
    w->enqueuedCount_ = w->written_.load(std::memory_order_relaxed);
    w->enqueued_.store(w->enqueuedCount_, std::memory_order_relaxed);
    w->flushTarget_ = 0;
    w->notified_ = false;
    w->state_ = WriterState::Absent;
    t_writing = false;
    w->mu_.unlock();
}

}  // namespace tnwklog
