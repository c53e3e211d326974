/*
 * Implements the library core behind the TAL calls: tables of events and lists whose parameters
 * live in per-set arenas, the caller's C API, the board face used by tests and the virtual board,
 * and the two queues between them. A caller creates an event, appends parameters and sends it;
 * sendEvent moves it to outbound_, where the virtual board (nextForVirtualBoard) or a test (take)
 * pops it as a SentEvent snapshot and frees it. Answers travel the other way: deliver or
 * deliverRaw put an event on delivery_, and waitEvent hands it back to the caller. All tables,
 * queues and flags are guarded by mu_. The monitor callback always runs with mu_ released, and the
 * stop flags are checked again once the lock is retaken.
 */
#include "Library.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace tal::detail {

namespace {

// Bounds on what one event or list tree may hold (see ParamSet).
constexpr uint32_t kMaxDepth = 32;
// Limits that count a whole tree, nested lists included: 65536 parameters and 64 MiB of values.
// One array or string may take at most 16 MiB.
constexpr std::size_t kMaxTreeParams = std::size_t{1} << 16;
constexpr std::size_t kMaxTreeBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxValueBytes = std::size_t{16} << 20;
// Freed lists kept for reuse, so that steady traffic allocates nothing but values.
constexpr std::size_t kPoolSize = 128;

// Types whose value is passed as an int in the variadic runs and stored by value, not read through
// a pointer.
bool isScalar(uint32_t type) {
    return type == TAL_TYPE_NONE || type == TAL_TYPE_BYTE || type == TAL_TYPE_INT;
}

bool isKnownType(uint32_t type) {
    return isScalar(type) || type == TAL_TYPE_BYTE_ARRAY || type == TAL_TYPE_INT_ARRAY ||
           type == TAL_TYPE_STRING || type == TAL_TYPE_LIST;
}

// The count a parameter is read back with: strings travel with count 0 (their NUL ends them); the
// record keeps a string's length for its own copies.
uint32_t countReadBack(const ParamRecord& record) {
    return record.type == TAL_TYPE_STRING ? 0 : record.count;
}

// The record of a list parameter stores the child's handle in its value bytes; memcpy reads it
// back without casting the pointer.
TAL_LIST listValueAt(const void* p) {
    TAL_LIST list;
    std::memcpy(&list, p, sizeof list);
    return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Arena

void* Arena::allocate(std::size_t size) {
    // Rounds up to a multiple of 8, and to at least 8, so each value starts 8-aligned: 5 bytes
    // take 8, 0 bytes take 8, 13 take 16.
    size = std::max<std::size_t>((size + 7) & ~std::size_t{7}, 8);
    // Bump allocation from the free tail of the last block only; space left in earlier blocks is
    // never reused until reset.
    if (!blocks_.empty()) {
        Block& last = blocks_.back();
        if (last.size - last.used >= size) {
            void* p = last.data.get() + last.used;
            last.used += size;
            return p;
        }
    }
    // Blocks grow with the set, so small lists stay small and big events need few blocks.
    const std::size_t grown =
        blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
    Block block;
    // A request larger than the next growth step gets a block of exactly its own size, and that
    // block is marked full at once through used = size.
    block.size = std::max(size, grown);
    block.data.reset(new unsigned char[block.size]);
    block.used = size;
    void* p = block.data.get();
    blocks_.push_back(std::move(block));
    return p;
}

// Any pointer handed out before reset is invalid afterwards, so the records that point into the
// arena must be dropped first, as clearParams does.
void Arena::reset() {
    if (blocks_.empty()) return;
    // Keep the last block (the largest of the usual ones) for the next user of the object.
    if (blocks_.back().size > kLargestBlock) {
        // A block larger than kLargestBlock can only come from one oversized request; it is
        // dropped rather than kept pinned for later users.
        blocks_.clear();
        return;
    }
    if (blocks_.size() > 1) {
        Block last = std::move(blocks_.back());
        blocks_.clear();
        blocks_.push_back(std::move(last));
    }
    blocks_.front().used = 0;
}

// ---------------------------------------------------------------------------------------------
// Object life (mu_ held)

Library& Library::get() {
    // Never destroyed: the HAL's own static destructors may still call TAL_Fini.
    static Library* library = new Library();
    return *library;
}

// Looks the handle up with Holder::Caller. An event whose holder sendEvent or queueForHost changed
// to Outbound or Delivery is not found by the caller's accessors.
Event* Library::ownEvent(TAL_EVENT ev) const {
    return events_.find(ev, Holder::Caller);
}

Event* Library::callerEvent(TAL_EVENT ev) {
    return events_.find(ev, Holder::Caller);
}

// Returns 0 when the event table cannot take another entry. The slot's parameter set is already
// empty, because releaseEvent clears it before erasing.
TAL_EVENT Library::newEvent(uint32_t id) {
    Event* event = nullptr;
    const TAL_EVENT value = events_.insert(&event);
    if (value == 0) return 0;
    // The slot's previous event left its parameters cleared (releaseEvent).
    event->id = id;
    event->handle = 0;
    event->act = nullptr;
    return value;
}

// Uses findLive, so it frees an event whatever its holder. Nested lists are released through
// clearParams before the slot is erased, so the next newEvent starts with empty parameters.
void Library::releaseEvent(TAL_EVENT ev) {
    Event* event = events_.findLive(ev);
    if (event == nullptr) return;
    clearParams(event->params);
    events_.erase(ev);
}

// Reuses a pooled List when one exists. owned marks a list that belongs to a parameter tree:
// destroyList and setListParameters refuse such lists, and the tree frees them.
TAL_LIST Library::newList(bool owned) {
    std::unique_ptr<List> list;
    if (!listPool_.empty()) {
        list = std::move(listPool_.back());
        listPool_.pop_back();
    } else {
        list = std::make_unique<List>();
    }
    list->owned = owned;
    const TAL_LIST value = lists_.insert(list);
    // If the table refuses the list, the object goes back to the pool while there is room;
    // otherwise it is destroyed with the unique_ptr.
    if (value == 0 && listPool_.size() < kPoolSize) listPool_.push_back(std::move(list));
    return value;
}

// erase hands back ownership, or null for an unknown handle. Releasing is recursive, because
// clearParams releases each child list.
void Library::releaseList(TAL_LIST value) {
    std::unique_ptr<List> list = lists_.erase(value);
    if (list == nullptr) return;
    clearParams(list->params);
    if (listPool_.size() < kPoolSize) listPool_.push_back(std::move(list));
}

// Child lists are released before the arena is reset, because their handles are read from arena
// memory. The counters are zeroed so the set can be reused as if new.
void Library::clearParams(ParamSet& set) {
    for (const ParamRecord& record : set.records) {
        if (record.type == TAL_TYPE_LIST) releaseList(listValueAt(record.value));
    }
    set.records.clear();
    set.arena.reset();
    set.depth = 0;
    set.treeParams = 0;
    set.treeBytes = 0;
}

// ---------------------------------------------------------------------------------------------
// Parameters (mu_ held)

int Library::appendParameter(ParamSet& set, uint32_t id, uint32_t type, uint32_t count,
                             intptr_t value) {
    // The list handle arrives widened to intptr_t, so only its low 32 bits are taken. The source
    // list is deep-copied, and the caller keeps its own list.
    if (type == TAL_TYPE_LIST) {
        return appendCopyOfList(set, id, static_cast<TAL_LIST>(static_cast<uint32_t>(value)));
    }
    if (!isKnownType(type)) return TAL_ERR_INVALID;
    // Each appended scalar, array or string counts as one parameter of the tree.
    if (set.treeParams + 1 > kMaxTreeParams) return TAL_ERR_NO_MEMORY;

    std::size_t size = 0;
    const void* source = nullptr;
    uint32_t storedCount = count;
    int32_t scalar = 0;
    uint8_t byte = 0;
    switch (type) {
        case TAL_TYPE_NONE:
        case TAL_TYPE_INT:
            scalar = static_cast<int32_t>(value);
            source = &scalar;
            size = sizeof scalar;
            break;
        case TAL_TYPE_BYTE:
            byte = static_cast<uint8_t>(value);
            source = &byte;
            size = sizeof byte;
            break;
        case TAL_TYPE_BYTE_ARRAY:
        case TAL_TYPE_INT_ARRAY: {
            const std::size_t element = type == TAL_TYPE_BYTE_ARRAY ? 1 : sizeof(int32_t);
            // Checks the count before multiplying, so count * element cannot overflow: an int
            // array may hold at most 16 MiB / 4 = 4194304 entries.
            if (count > kMaxValueBytes / element) return TAL_ERR_NO_MEMORY;
            size = count * element;
            source = reinterpret_cast<const void*>(value);
            // A null pointer is accepted with count 0. size is then 0: the arena still hands out 8
            // bytes and the memcpy is skipped.
            if (source == nullptr && count != 0) return TAL_ERR_INVALID;
            break;
        }
        case TAL_TYPE_STRING: {
            const char* text = reinterpret_cast<const char*>(value);
            if (text == nullptr) return TAL_ERR_INVALID;
            // Scans at most 16 MiB. A length equal to the bound means no NUL was found inside it,
            // and the string is refused rather than cut.
            const std::size_t length = ::strnlen(text, kMaxValueBytes);
            if (length == kMaxValueBytes) return TAL_ERR_NO_MEMORY;
            storedCount = static_cast<uint32_t>(length);
            source = text;
            size = length + 1;  // with its NUL
            break;
        }
        default:
            return TAL_ERR_INVALID;
    }
    // Byte budget of the whole tree. Arena rounding is not counted, only the value sizes.
    if (set.treeBytes + size > kMaxTreeBytes) return TAL_ERR_NO_MEMORY;

    // Reserve the record first so that nothing can fail after the arena handed out memory.
    set.records.reserve(set.records.size() + 1);
    void* stored = set.arena.allocate(size);
    if (size != 0) std::memcpy(stored, source, size);
    set.records.push_back(ParamRecord{id, type, storedCount, stored});
    set.treeParams += 1;
    set.treeBytes += size;
    return TAL_OK;
}

// Deep-copies a live list into a new owned list and appends its handle. Every limit is checked
// before anything is allocated.
int Library::appendCopyOfList(ParamSet& set, uint32_t id, TAL_LIST source) {
    const List* list = lists_.find(source);
    if (list == nullptr) return TAL_ERR_INVALID;
    const ParamSet& from = list->params;
    // Depth counts levels of nesting: a list holding only scalars has depth 0, so appending it
    // makes the set at least depth 1, and 32 is the deepest allowed.
    if (from.depth + 1 > kMaxDepth) return TAL_ERR_NO_MEMORY;
    // Example: a set with 100 parameters and a list whose tree holds 10 need 100 + 10 + 1 = 111,
    // against the limit of 65536.
    if (set.treeParams + from.treeParams + 1 > kMaxTreeParams) return TAL_ERR_NO_MEMORY;
    if (set.treeBytes + from.treeBytes + sizeof(TAL_LIST) > kMaxTreeBytes) {
        return TAL_ERR_NO_MEMORY;
    }
    // Copied before it is appended, so a list added to itself gets its former content.
    const uint32_t entries = static_cast<uint32_t>(from.records.size());
    const uint32_t childDepth = from.depth;
    const std::size_t childParams = from.treeParams;
    const std::size_t childBytes = from.treeBytes;
    set.records.reserve(set.records.size() + 1);
    // copyList returns 0 when any list in the tree cannot be allocated. The set is left unchanged
    // in that case.
    const TAL_LIST copy = copyList(*list);
    if (copy == 0) return TAL_ERR_NO_MEMORY;
    void* stored = set.arena.allocate(sizeof copy);
    std::memcpy(stored, &copy, sizeof copy);
    set.records.push_back(ParamRecord{id, TAL_TYPE_LIST, entries, stored});
    set.depth = std::max(set.depth, childDepth + 1);
    set.treeParams += childParams + 1;
    set.treeBytes += childBytes + sizeof copy;
    return TAL_OK;
}

// Recursive deep copy. Every new list is owned, and the tree's counters are copied unchanged
// because the content is identical. On failure the partial copy is released, which frees the child
// copies already made.
TAL_LIST Library::copyList(const List& source) {
    const TAL_LIST value = newList(true);
    if (value == 0) return 0;
    List* copy = lists_.find(value);
    ParamSet& to = copy->params;
    const ParamSet& from = source.params;
    // `source` may be the list being appended to; it does not change during the copy.
    const std::size_t n = from.records.size();
    to.records.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ParamRecord& record = from.records[i];
        if (record.type == TAL_TYPE_LIST) {
            const List* child = lists_.find(listValueAt(record.value));
            // A child handle missing from the table is treated as a failed copy.
            const TAL_LIST childCopy = child != nullptr ? copyList(*child) : 0;
            if (childCopy == 0) {
                releaseList(value);
                return 0;
            }
            void* stored = to.arena.allocate(sizeof childCopy);
            std::memcpy(stored, &childCopy, sizeof childCopy);
            to.records.push_back(ParamRecord{record.id, record.type, record.count, stored});
            continue;
        }
        std::size_t size = 0;
        switch (record.type) {
            case TAL_TYPE_BYTE:
                size = 1;
                break;
            case TAL_TYPE_BYTE_ARRAY:
                size = record.count;
                break;
            case TAL_TYPE_INT_ARRAY:
                size = std::size_t{record.count} * sizeof(int32_t);
                break;
            case TAL_TYPE_STRING:
                size = std::size_t{record.count} + 1;
                break;
            // TAL_TYPE_NONE and TAL_TYPE_INT are stored as 4-byte ints.
            default:
                size = sizeof(int32_t);
                break;
        }
        void* stored = to.arena.allocate(size);
        if (size != 0) std::memcpy(stored, record.value, size);
        to.records.push_back(ParamRecord{record.id, record.type, record.count, stored});
    }
    to.depth = from.depth;
    to.treeParams = from.treeParams;
    to.treeBytes = from.treeBytes;
    return value;
}

// Reads quadruples (id, type, count, value) until an id of 0. For example (0x500001, TAL_TYPE_INT,
// 0, 5, 0) appends one int 5. Scalars and lists are read as int because of variadic promotion, and
// arrays and strings as pointers.
int Library::appendRuns(ParamSet& set, va_list args) {
    for (;;) {
        const uint32_t id = va_arg(args, uint32_t);
        if (id == 0) return TAL_OK;
        const uint32_t type = va_arg(args, uint32_t);
        const uint32_t count = va_arg(args, uint32_t);
        intptr_t value;
        switch (type) {
            case TAL_TYPE_NONE:
            case TAL_TYPE_BYTE:
            case TAL_TYPE_INT:
                value = va_arg(args, int);
                break;
            case TAL_TYPE_LIST:
                // A TAL_LIST passed as int: keep its 32 bits, not its sign.
                value = static_cast<intptr_t>(static_cast<uint32_t>(va_arg(args, int)));
                break;
            case TAL_TYPE_BYTE_ARRAY:
            case TAL_TYPE_INT_ARRAY:
            case TAL_TYPE_STRING:
                value = reinterpret_cast<intptr_t>(va_arg(args, const void*));
                break;
            default:
                // The size of the value slot is unknown: nothing after it can be read.
                return TAL_ERR_INVALID;
        }
        // Stops at the first failure. Parameters appended before it stay in the set.
        const int result = appendParameter(set, id, type, count, value);
        if (result != TAL_OK) return result;
    }
}

// Builds parameters from Param values on the board side. It returns false at the first refusal and
// leaves earlier parameters appended; level is the nesting depth of set, checked against
// kMaxDepth.
bool Library::appendSpecParams(ParamSet& set, const std::vector<Param>& params, uint32_t level) {
    for (const Param& param : params) {
        int result = TAL_ERR_INVALID;
        switch (param.type) {
            case TAL_TYPE_NONE:
            case TAL_TYPE_INT:
            case TAL_TYPE_BYTE:
                result = appendParameter(set, param.id, param.type, param.count, param.intValue);
                break;
            case TAL_TYPE_BYTE_ARRAY:
                // Checked before the size is narrowed to uint32_t, so a vector of more than four
                // billion entries cannot wrap to a small count.
                if (param.bytes.size() > kMaxValueBytes) return false;
                result = appendParameter(set, param.id, param.type,
                                         static_cast<uint32_t>(param.bytes.size()),
                                         reinterpret_cast<intptr_t>(param.bytes.data()));
                break;
            case TAL_TYPE_INT_ARRAY:
                if (param.ints.size() > kMaxValueBytes) return false;
                result = appendParameter(set, param.id, param.type,
                                         static_cast<uint32_t>(param.ints.size()),
                                         reinterpret_cast<intptr_t>(param.ints.data()));
                break;
            case TAL_TYPE_STRING:
                // A string with a NUL inside would come out cut: refuse it rather than alter it.
                if (param.text.find('\0') != std::string::npos) return false;
                // Count 0: appendParameter measures the string itself and stores its length.
                result = appendParameter(set, param.id, param.type, 0,
                                         reinterpret_cast<intptr_t>(param.text.c_str()));
                break;
            case TAL_TYPE_LIST: {
                if (level + 1 > kMaxDepth) return false;
                // Reserved before the child list exists, so the later push_back cannot throw and
                // leave the child unreferenced.
                set.records.reserve(set.records.size() + 1);
                const TAL_LIST child = newList(true);
                if (child == 0) return false;
                if (!appendSpecParams(lists_.find(child)->params, param.list, level + 1)) {
                    releaseList(child);
                    return false;
                }
                // Built in place: hand over the list itself instead of a copy of it.
                const List* built = lists_.find(child);
                // The child was built without checking the parent's totals, so the combined tree
                // is checked here, and the child is released if it does not fit.
                if (set.treeParams + built->params.treeParams + 1 > kMaxTreeParams ||
                    set.treeBytes + built->params.treeBytes > kMaxTreeBytes) {
                    releaseList(child);
                    return false;
                }
                void* stored = set.arena.allocate(sizeof child);
                std::memcpy(stored, &child, sizeof child);
                set.records.push_back(
                    ParamRecord{param.id, TAL_TYPE_LIST,
                                static_cast<uint32_t>(built->params.records.size()), stored});
                set.depth = std::max(set.depth, built->params.depth + 1);
                set.treeParams += built->params.treeParams + 1;
                set.treeBytes += built->params.treeBytes + sizeof child;
                result = TAL_OK;
                break;
            }
            default:
                return false;
        }
        if (result != TAL_OK) return false;
    }
    return true;
}

// Appends one Param per record to out, recursing into child lists. Strings come back at their
// stored length, while count reads 0 as countReadBack does.
void Library::readParams(const ParamSet& set, std::vector<Param>& out) {
    out.reserve(set.records.size());
    for (const ParamRecord& record : set.records) {
        Param& param = out.emplace_back();
        param.id = record.id;
        param.type = record.type;
        param.count = countReadBack(record);
        switch (record.type) {
            case TAL_TYPE_BYTE:
                param.intValue = *static_cast<const uint8_t*>(record.value);
                break;
            case TAL_TYPE_NONE:
            case TAL_TYPE_INT:
                std::memcpy(&param.intValue, record.value, sizeof param.intValue);
                break;
            case TAL_TYPE_BYTE_ARRAY: {
                const auto* bytes = static_cast<const uint8_t*>(record.value);
                param.bytes.assign(bytes, bytes + record.count);
                break;
            }
            case TAL_TYPE_INT_ARRAY: {
                const auto* ints = static_cast<const int32_t*>(record.value);
                param.ints.assign(ints, ints + record.count);
                break;
            }
            case TAL_TYPE_STRING:
                param.text.assign(static_cast<const char*>(record.value), record.count);
                break;
            case TAL_TYPE_LIST:
                // A child handle that is no longer live leaves param.list empty.
                if (const List* list = lists_.find(listValueAt(record.value))) {
                    readParams(list->params, param.list);
                }
                break;
            default:
                break;
        }
    }
}

// Takes a complete copy, so the event can be released right after, as popOutbound does, or the
// lock dropped while the monitor reads the copy.
SentEvent Library::snapshot(const Event& event) {
    SentEvent sent;
    sent.id = event.id;
    sent.handle = event.handle;
    sent.handleFields = decodeHandle(event.handle);
    sent.act = event.act;
    readParams(event.params, sent.params);
    return sent;
}

// cursor indexes the records. Each call returns the value pointer of the next record and advances.
// At the end it returns null, zeroes id, type and count, and leaves cursor as it was. For a list
// the pointer addresses the stored handle that nextListParameter takes.
const void* Library::walk(const ParamSet& set, uint32_t* cursor, uint32_t* id, uint32_t* type,
                          uint32_t* count) {
    const bool more = *cursor < set.records.size();
    const ParamRecord* record = more ? &set.records[*cursor] : nullptr;
    if (id != nullptr) *id = more ? record->id : 0;
    if (type != nullptr) *type = more ? record->type : 0;
    if (count != nullptr) *count = more ? countReadBack(*record) : 0;
    if (!more) return nullptr;
    ++*cursor;
    return record->value;
}

// ---------------------------------------------------------------------------------------------
// C API

namespace {

// The library's lock is held for a short while at a time by the caller's thread and the board's
// thread in turn: a thread that finds it taken spins a little before it sleeps, so that handing
// it back and forth does not cost a sleep and a wake-up each time.
constexpr int kLockSpins = 100;

// Tries the lock up to 100 times, with a pause hint on x86, before it blocks in a plain lock.
// Either way the caller gets an owning unique_lock.
std::unique_lock<std::mutex> acquire(std::mutex& mu) {
    for (int i = 0; i < kLockSpins; ++i) {
        if (mu.try_lock()) return std::unique_lock<std::mutex>(mu, std::adopt_lock);
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<std::mutex>(mu);
}

// A caller of TAL_WaitEvent that finds nothing delivered watches the queue for a short while
// before it sleeps. The board answers a request at once, and a sleep and its wake-up cost far
// more than the work in between (tens of microseconds on a virtual machine, where a processor
// left idle is halted). The watch yields the processor on every turn, so a thread with work runs
// first; it ends early when a yield kept it off the processor for long (the machine is busy:
// sleeping is then cheaper for everyone), and after kWatchTime at most. The board's own thread
// does not watch: with many streams its watching took the processor from the threads that feed
// it (a tenth to a third fewer voice blocks received at 156 streams).
constexpr auto kWatchTime = std::chrono::microseconds(50);
constexpr auto kBusyYield = std::chrono::microseconds(5);

// Returns true as soon as arrived() holds. It polls for at most 50 microseconds and stops sooner
// when one yield took more than 5, then checks once more.
template <class Arrived>
bool watch(const Arrived& arrived) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto now = start;
    while (now - start < kWatchTime) {
        if (arrived()) return true;
        std::this_thread::yield();
        const auto after = Clock::now();
        if (after - now > kBusyYield) break;
        now = after;
    }
    return arrived();
}

}  // namespace

TAL_EVENT Library::createEvent(uint32_t id) {
    const auto lock = acquire(mu_);
    // A fault plan set up through faults(Create) can make this call return 0, as if the table were
    // full.
    if (createFaults_.nextCallFails()) return 0;
    return newEvent(id);
}

int Library::destroyEvent(TAL_EVENT ev) {
    const auto lock = acquire(mu_);
    if (callerEvent(ev) == nullptr) return TAL_ERR_INVALID;
    releaseEvent(ev);
    return TAL_OK;
}

Library::MonitorPtr Library::currentMonitor() {
    return hasMonitor_.load(std::memory_order_acquire) ? monitor_ : nullptr;
}

// Except for an unknown handle, the event is the library's after this call: on an injected fault
// or after finish it is released and an error is returned.
int Library::sendEvent(TAL_EVENT ev) {
    auto lock = acquire(mu_);
    Event* event = callerEvent(ev);
    if (event == nullptr) return TAL_ERR_INVALID;
    const bool fail = sendFaults_.nextCallFails();
    if (fail || finished_) {
        const int result = fail ? TAL_ERR_FAILED : TAL_ERR_STOPPED;
        releaseEvent(ev);
        return result;
    }
    // The holder changes before the monitor runs, so the caller's accessors no longer find the
    // event during the callback.
    events_.setHolder(ev, Holder::Outbound);
    if (MonitorPtr monitor = currentMonitor()) {
        // Reported before it is queued, so the line comes before any answer to it.
        const SentEvent copy = snapshot(*event);
        // The monitor runs without mu_. finished_ is checked again because finish may have run
        // meanwhile; the event is still outside every queue, so it is released here.
        lock.unlock();
        (*monitor)(Direction::ToBoard, copy);
        lock.lock();
        if (finished_) {
            releaseEvent(ev);
            return TAL_ERR_STOPPED;
        }
    }
    outbound_.push_back(ev);
    // The virtual board serves the queue unless a test has attached; a test's take() may wait
    // either way.
    const bool wakeBoard = !attached_ && boardSleepers_ > 0;
    const bool wakeTaker = takeSleepers_ > 0;
    // Notifying after unlock keeps a woken thread from blocking at once on mu_.
    lock.unlock();
    if (wakeBoard) boardCv_.notify_one();
    if (wakeTaker) takeCv_.notify_one();
    return TAL_OK;
}

// A timeout of 0 only polls, UINT32_MAX waits without limit, and any other value first watches the
// queue and then sleeps. TAL_ERR_STOPPED comes only once the queue is empty: events still queued
// after stopDelivery are handed out first.
int Library::waitEvent(uint32_t timeoutMs, TAL_EVENT* ev) {
    if (ev == nullptr) return TAL_ERR_INVALID;
    *ev = 0;
    auto lock = acquire(mu_);
    const auto ready = [this] { return !delivery_.empty() || deliveryStopped_; };
    if (!ready() && timeoutMs > 0) {
        lock.unlock();
        // Watching is done without mu_, through the atomic counter that queueForHost publishes.
        watch([this] { return deliveryQueued_.load(std::memory_order_acquire) > 0; });
        lock.lock();
    }
    if (!ready()) {
        ++deliverySleepers_;
        bool any = true;
        if (timeoutMs == std::numeric_limits<uint32_t>::max()) {
            deliveryCv_.wait(lock, ready);
        } else {
            any = deliveryCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        }
        --deliverySleepers_;
        if (!any) return TAL_ERR_TIMEOUT;
    }
    if (delivery_.empty()) return TAL_ERR_STOPPED;
    const TAL_EVENT value = delivery_.front();
    delivery_.pop_front();
    // Keeps the counter that watch reads in step with the queue, so a later watch does not see
    // events already taken.
    deliveryQueued_.store(delivery_.size(), std::memory_order_relaxed);
    // Handing the event back to Holder::Caller makes it reachable again through eventId, setAct,
    // handle and the parameter calls.
    if (events_.findLive(value) != nullptr) events_.setHolder(value, Holder::Caller);
    *ev = value;
    return TAL_OK;
}

// Returns 0 for any handle the caller does not hold.
uint32_t Library::eventId(TAL_EVENT ev) {
    const Event* event = ownEvent(ev);
    return event != nullptr ? event->id : 0;
}

int Library::setAct(TAL_EVENT ev, void* act) {
    Event* event = ownEvent(ev);
    if (event == nullptr) return TAL_ERR_INVALID;
    event->act = act;
    return TAL_OK;
}

void* Library::act(TAL_EVENT ev) {
    const Event* event = ownEvent(ev);
    return event != nullptr ? event->act : nullptr;
}

int Library::setHandle(TAL_EVENT ev, TAL_HANDLE h) {
    Event* event = ownEvent(ev);
    if (event == nullptr) return TAL_ERR_INVALID;
    event->handle = h;
    return TAL_OK;
}

TAL_HANDLE Library::handle(TAL_EVENT ev) {
    const Event* event = ownEvent(ev);
    return event != nullptr ? event->handle : 0;
}

// Scans a copy of the runs, so the caller's va_list stays unread. It stops at id 0, at the first
// list, or at an unknown type, the same place where appendRuns gives up.
bool Library::runsHoldAList(va_list args) {
    va_list runs;
    va_copy(runs, args);
    bool list = false;
    for (;;) {
        const uint32_t id = va_arg(runs, uint32_t);
        if (id == 0) break;
        const uint32_t type = va_arg(runs, uint32_t);
        (void)va_arg(runs, uint32_t);  // count
        if (type == TAL_TYPE_LIST) {
            list = true;
            break;
        }
        if (type == TAL_TYPE_NONE || type == TAL_TYPE_BYTE || type == TAL_TYPE_INT) {
            (void)va_arg(runs, int);
        } else if (type == TAL_TYPE_BYTE_ARRAY || type == TAL_TYPE_INT_ARRAY ||
                   type == TAL_TYPE_STRING) {
            (void)va_arg(runs, const void*);
        } else {
            break;  // appendRuns stops here too
        }
    }
    va_end(runs);
    return list;
}

// Without lists, appending touches only the event's own set, so no lock is taken.
int Library::setEventParameters(TAL_EVENT ev, va_list args) {
    if (runsHoldAList(args)) {
        // A list is copied out of the library's list table: under the lock.
        std::lock_guard lock(mu_);
        Event* event = callerEvent(ev);
        if (event == nullptr) return TAL_ERR_INVALID;
        return appendRuns(event->params, args);
    }
    Event* event = ownEvent(ev);
    if (event == nullptr) return TAL_ERR_INVALID;
    return appendRuns(event->params, args);
}

// cursor counts the parameters appended through this call and advances only on success. The lock
// is taken only for a list, whose source lives in the shared list table.
int Library::setEventParameter(TAL_EVENT ev, uint32_t* cursor, uint32_t id, uint32_t type,
                               uint32_t count, intptr_t value) {
    if (cursor == nullptr) return TAL_ERR_INVALID;
    std::unique_lock lock(mu_, std::defer_lock);
    if (type == TAL_TYPE_LIST) lock.lock();
    Event* event = ownEvent(ev);
    if (event == nullptr) return TAL_ERR_INVALID;
    const int result = appendParameter(event->params, id, type, count, value);
    if (result == TAL_OK) ++*cursor;
    return result;
}

const void* Library::nextEventParameter(TAL_EVENT ev, uint32_t* cursor, uint32_t* id,
                                        uint32_t* type, uint32_t* count) {
    if (cursor == nullptr) return nullptr;
    const Event* event = ownEvent(ev);
    if (event == nullptr) return nullptr;
    return walk(event->params, cursor, id, type, count);
}

// list is a value pointer that walk returned for a list record. The call returns null once that
// list is no longer live.
const void* Library::nextListParameter(const void* list, uint32_t* cursor, uint32_t* id,
                                       uint32_t* type, uint32_t* count) {
    if (list == nullptr || cursor == nullptr) return nullptr;
    std::lock_guard lock(mu_);
    const List* found = lists_.find(listValueAt(list));
    if (found == nullptr) return nullptr;
    return walk(found->params, cursor, id, type, count);
}

TAL_LIST Library::createList() {
    std::lock_guard lock(mu_);
    return newList(false);
}

// Only lists created here (owned false) can be destroyed. Lists inside parameters belong to their
// parent and are freed with it.
int Library::destroyList(TAL_LIST value) {
    std::lock_guard lock(mu_);
    const List* list = lists_.find(value);
    if (list == nullptr || list->owned) return TAL_ERR_INVALID;
    releaseList(value);
    return TAL_OK;
}

int Library::setListParameters(TAL_LIST value, va_list args) {
    std::lock_guard lock(mu_);
    List* list = lists_.find(value);
    if (list == nullptr || list->owned) return TAL_ERR_INVALID;
    return appendRuns(list->params, args);
}

// The counter is refreshed from delivery_, so it reads 0 after delivery_ itself is cleared.
void Library::releaseQueue(std::deque<TAL_EVENT>& queue) {
    for (const TAL_EVENT ev : queue) releaseEvent(ev);
    queue.clear();
    deliveryQueued_.store(delivery_.size(), std::memory_order_relaxed);
}

// Reopens after finish. The queues are not touched, because finish emptied them.
void Library::open() {
    std::lock_guard lock(mu_);
    finished_ = false;
    deliveryStopped_ = false;
}

// After this, sendEvent and waitEvent return TAL_ERR_STOPPED. Queued events are freed, and every
// sleeper wakes to see the flags.
void Library::finish() {
    {
        std::lock_guard lock(mu_);
        finished_ = true;
        deliveryStopped_ = true;
        releaseQueue(outbound_);
        releaseQueue(delivery_);
    }
    wakeAll();
}

void Library::wakeAll() {
    deliveryCv_.notify_all();
    boardCv_.notify_all();
    takeCv_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Board face

void Library::setAttached(bool attached) {
    {
        // While attached, the virtual board leaves outbound_ to take(). wakeAll lets a waiting
        // board or taker check the flag again.
        std::lock_guard lock(mu_);
        attached_ = attached;
    }
    wakeAll();
}

bool Library::attached() {
    std::lock_guard lock(mu_);
    return attached_;
}

// Requires mu_ held and outbound_ non-empty. The event itself is freed, and the board side gets
// only the snapshot.
SentEvent Library::popOutbound() {
    const TAL_EVENT ev = outbound_.front();
    outbound_.pop_front();
    // Queued events cannot be freed by anybody else: the table always has it.
    SentEvent sent = snapshot(*events_.findLive(ev));
    releaseEvent(ev);
    return sent;
}

// Returns nothing when the timeout passes with outbound_ empty. It takes from the same queue as
// the virtual board, so while not attached the two compete for events.
std::optional<SentEvent> Library::take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    const auto ready = [this] { return !outbound_.empty(); };
    if (!ready()) {
        ++takeSleepers_;
        const bool any = takeCv_.wait_for(lock, timeout, ready);
        --takeSleepers_;
        if (!any) return std::nullopt;
    }
    return popOutbound();
}

std::size_t Library::pendingSent() {
    std::lock_guard lock(mu_);
    return outbound_.size();
}

// Requires mu_ held through lock and ev live. On success the lock is released before notifying;
// when delivery stopped during the monitor call, the event is freed and false is returned with the
// lock still held.
bool Library::queueForHost(TAL_EVENT ev, std::unique_lock<std::mutex>& lock) {
    Event* event = events_.findLive(ev);
    events_.setHolder(ev, Holder::Delivery);
    if (MonitorPtr monitor = currentMonitor()) {
        // Reported before it is queued, so the line comes before what the host does with it.
        const SentEvent copy = snapshot(*event);
        lock.unlock();
        (*monitor)(Direction::ToHost, copy);
        lock.lock();
        if (deliveryStopped_) {
            releaseEvent(ev);
            return false;
        }
    }
    delivery_.push_back(ev);
    // The release store pairs with the acquire load in waitEvent's watch.
    deliveryQueued_.store(delivery_.size(), std::memory_order_release);
    const bool wake = deliverySleepers_ > 0;
    lock.unlock();
    if (wake) deliveryCv_.notify_one();
    return true;
}

// Builds a fresh event from the spec. If any parameter is refused, the whole event is released and
// nothing is queued.
bool Library::deliver(const EventSpec& spec) {
    std::unique_lock lock(mu_);
    if (deliveryStopped_) return false;
    const TAL_EVENT ev = newEvent(spec.id);
    if (ev == 0) return false;
    Event* event = events_.findLive(ev);
    event->handle = spec.handle;
    event->act = spec.act;
    if (!appendSpecParams(event->params, spec.params, 0)) {
        releaseEvent(ev);
        return false;
    }
    return queueForHost(ev, lock);
}

// Takes over an event the caller holds. Once delivery is stopped the event is released, so the
// caller loses it either way.
bool Library::deliverRaw(TAL_EVENT ev) {
    std::unique_lock lock(mu_);
    if (callerEvent(ev) == nullptr) return false;
    if (deliveryStopped_) {
        releaseEvent(ev);
        return false;
    }
    return queueForHost(ev, lock);
}

std::size_t Library::pendingDelivered() {
    std::lock_guard lock(mu_);
    return delivery_.size();
}

// Events already queued stay queued. Sleepers wake, and waitEvent returns TAL_ERR_STOPPED only
// once the queue is empty.
void Library::stopDelivery() {
    {
        std::lock_guard lock(mu_);
        deliveryStopped_ = true;
    }
    deliveryCv_.notify_all();
}

void Library::resumeDelivery() {
    std::lock_guard lock(mu_);
    deliveryStopped_ = false;
}

bool Library::deliveryStopped() {
    std::lock_guard lock(mu_);
    return deliveryStopped_;
}

tarnwick::FaultPlan& Library::faults(BoardSide::Fault kind) {
    // Any kind other than Create selects the send plan.
    return kind == BoardSide::Fault::Create ? createFaults_ : sendFaults_;
}

std::size_t Library::liveEvents() {
    std::lock_guard lock(mu_);
    return events_.size();
}

std::size_t Library::liveLists() {
    std::lock_guard lock(mu_);
    return lists_.size();
}

// Unlike finish, this clears the fault plans and leaves the library open, with both stop flags
// cleared.
void Library::reset() {
    {
        std::lock_guard lock(mu_);
        releaseQueue(outbound_);
        releaseQueue(delivery_);
        createFaults_.clear();
        sendFaults_.clear();
        deliveryStopped_ = false;
        finished_ = false;
    }
    wakeAll();
}

void Library::setMonitor(BoardSide::Monitor monitor) {
    // Held through a shared_ptr, so a callback running outside the lock keeps its own copy alive
    // when setMonitor replaces it.
    MonitorPtr next =
        monitor ? std::make_shared<const BoardSide::Monitor>(std::move(monitor)) : nullptr;
    std::lock_guard lock(mu_);
    // Set under mu_ together with monitor_. currentMonitor reads the flag first and returns null
    // without touching monitor_ when no monitor is set.
    hasMonitor_.store(next != nullptr, std::memory_order_release);
    monitor_ = std::move(next);
}

// ---------------------------------------------------------------------------------------------
// Virtual board

uint64_t Library::virtualBoardEpoch() {
    std::lock_guard lock(mu_);
    return virtualBoardEpoch_;
}

// Blocks without a timeout. It returns nothing once stopVirtualBoard moves the epoch past the one
// the board started with, and otherwise the next outbound event while no test is attached.
std::optional<SentEvent> Library::nextForVirtualBoard(uint64_t epoch) {
    auto lock = acquire(mu_);
    const auto ready = [&] {
        return epoch != virtualBoardEpoch_ || (!attached_ && !outbound_.empty());
    };
    if (!ready()) {
        ++boardSleepers_;
        boardCv_.wait(lock, ready);
        --boardSleepers_;
    }
    if (epoch != virtualBoardEpoch_) return std::nullopt;
    return popOutbound();
}

// Each board waiting with the old epoch returns nothing. A board started afterwards reads the new
// epoch from virtualBoardEpoch.
void Library::stopVirtualBoard() {
    {
        std::lock_guard lock(mu_);
        ++virtualBoardEpoch_;
    }
    boardCv_.notify_all();
}

}  // namespace tal::detail
