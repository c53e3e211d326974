/*
 * Stands in for the host end of the core: objects given to submit wait on one hand-off queue until
 * a thread takes them with nextRequest, and objects given to post go either to an installed
 * handler or to a second queue read by waitPosted and drainPosted. The fault controls only forward
 * to the two fault plans that the event factory consults. mutex_ guards the handler and the
 * endpoint count, while hasHandler_ lets post skip that lock. reset empties both queues, drops the
 * handler, the pending throw and every armed fault, and frees what was queued.
 */
#include "mtcore/HostSide.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "HandOffQueue.h"
#include "OemHooks.h"
#include "mtcore/MT_OEM.h"

namespace MTCore {

HostSide& HostSide::instance() {
    // Never destroyed: endpoints and queued objects may outlive every other static of the process.
    static HostSide* const side = new HostSide();
    return *side;
}

// Both queues are made once here and live as long as the instance, which is never destroyed.
HostSide::HostSide() : requests_(std::make_unique<Queue>()), posted_(std::make_unique<Queue>()) {}

// Anything still queued is owned here and deleted directly.
HostSide::~HostSide() {
    for (Core_TransInfo* request : requests_->drain()) delete request;
    for (Core_TransInfo* object : posted_->drain()) delete object;
}

void HostSide::submit(Core_TransInfo* request) {
    // A null request is dropped, so the queue never holds null and a taken request is never null.
    if (request == nullptr) return;
    requests_->push(request);
}

// The flag is set before the wake-up, so a thread blocked in nextRequest wakes, sees it through
// take's interrupt check and throws.
void HostSide::throwOnNextGet() {
    throwNext_.store(true, std::memory_order_release);
    requests_->interrupted();
}

std::size_t HostSide::pendingRequests() const {
    return requests_->size();
}

// Returns null when nothing was posted before the deadline; a negative timeout is clamped to zero
// and makes a single check.
Core_TransInfo* HostSide::waitPosted(std::chrono::milliseconds timeout) {
    // Waits are held within [0, one year], so that the deadline cannot overflow the clock.
    const std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
    const auto deadline =
        Queue::Clock::now() + std::clamp(timeout, std::chrono::milliseconds(0), kLongest);
    Core_TransInfo* object = nullptr;
    return posted_->take(object, deadline) == Queue::Taken::Item ? object : nullptr;
}

std::vector<Core_TransInfo*> HostSide::drainPosted() {
    return posted_->drain();
}

std::size_t HostSide::postedCount() const {
    return posted_->size();
}

// An empty handler clears the current one; the flag and the pointer change together under mutex_,
// so post never sees a set flag with no handler to copy.
void HostSide::setPostHandler(PostHandler handler) {
    std::shared_ptr<const PostHandler> next;
    if (handler) next = std::make_shared<const PostHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(mutex_);
    hasHandler_.store(next != nullptr, std::memory_order_release);
    handler_ = std::move(next);
}

std::size_t HostSide::liveObjects() const {
    return MT_OEM::MToem_LiveObjects();
}

void HostSide::release(Core_TransInfo* object) {
    // Objects are freed through MToem_DeleteObj, the same path the factory pairs with its
    // creations.
    MT_OEM().MToem_DeleteObj(object);
}

std::size_t HostSide::liveEndpoints() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endpoints_;
}

// nth and count pass unchanged to the chosen plan; any kind other than CreateObject selects the
// voice-buffer plan.
void HostSide::failCalls(Fault kind, unsigned long nth, unsigned long count) {
    oemhooks::faults(kind).arm(nth, count);
}

unsigned long HostSide::failedCalls(Fault kind) const {
    return oemhooks::faults(kind).failed();
}

unsigned long HostSide::countedCalls(Fault kind) const {
    return oemhooks::faults(kind).calls();
}

void HostSide::clearFaults() {
    oemhooks::clearFaults();
}

void HostSide::failNextVsDataBuffer() {
    // Arms the voice-buffer plan for one failure at its first counted call, which only a factory
    // call for a voice-data notification makes.
    failCalls(Fault::VoiceBuffer, 1, 1);
}

// The old handler is moved into a local and released when reset returns, after mutex_ is free.
void HostSide::reset() {
    std::shared_ptr<const PostHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hasHandler_.store(false, std::memory_order_release);
        handler.swap(handler_);
    }
    throwNext_.store(false, std::memory_order_release);
    const std::vector<Core_TransInfo*> requests = requests_->drain();
    const std::vector<Core_TransInfo*> posted = posted_->drain();
    oemhooks::clearFaults();
    // Freed outside the lock: a destructor may run arbitrary host code.
    for (Core_TransInfo* request : requests) delete request;
    for (Core_TransInfo* object : posted) delete object;
}

// While throwNext_ is set, take returns Interrupted before looking at the queue, so the throw
// comes ahead of any pending request. A thread that loses the exchange loops and waits again.
Core_TransInfo* HostSide::nextRequest() {
    for (;;) {
        Core_TransInfo* request = nullptr;
        if (requests_->take(request, std::nullopt, &throwNext_) == Queue::Taken::Item) {
            return request;
        }
        // One throw for one throwOnNextGet, even when several gets saw it.
        if (throwNext_.exchange(false, std::memory_order_acq_rel)) {
            throw std::runtime_error("host endpoint: request queue failure");
        }
    }
}

// A null event is ignored. The handler is copied under the lock and called without it, so a copy
// already being run stays valid while setPostHandler replaces it, and an event given to a handler
// never reaches the queue.
void HostSide::post(Core_TransInfo* event) {
    if (event == nullptr) return;
    std::shared_ptr<const PostHandler> handler;
    // Without a handler (the usual case) a post costs the queue's lock only.
    if (hasHandler_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
    }
    if (handler) {
        (*handler)(event);
    } else {
        posted_->push(event);
    }
}

void HostSide::endpointCreated() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++endpoints_;
}

// The count stops at zero, so an extra destroyed call leaves it at zero instead of wrapping.
void HostSide::endpointDestroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (endpoints_ > 0) --endpoints_;
}

void HostSide::unwait(Core_TransInfo* object) {
    // The object goes to the head, so the next waitPosted returns it before anything posted
    // earlier.
    posted_->pushFront(object);
}

}  // namespace MTCore
