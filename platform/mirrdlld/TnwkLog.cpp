// The leveled trace facility: filters, settings and their rules, output and observers.
//
// Two layers: the interest table (InterestTable.h) answers TnwkLogIsInterested without a lock;
// everything else about a filter (names, settings, callback) lives in a map under `State::mu`,
// and every change of a filter's values is published to the table (and to the caller's bound
// interest cell) while that mutex is held. User callbacks (setting callbacks, observers, the error
// callback) are always called with no lock of the library held, so they may call back into it.
//
// Writing: a message is copied into its thread's ring (AsyncWriter.h) with a pointer to its
// filter's Names, found in the interest table without a lock; a filter's Names are replaced,
// never changed, and a replaced one is handed to the writer, which frees it once no queued message
// can refer to it. Observers are called on the logging thread, from a copy of the
// names taken under `State::mu`. When nothing would be written (output "none", no observer), a
// message costs its validation only.
#include "mirrdlld/TnwkLog.h"

#include <sys/types.h>
#include <unistd.h>
#ifdef _WIN32
#include "Win32Compat.h"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AsyncWriter.h"
#include "InterestTable.h"
#include "LogOutput.h"
#include "LogSettings.h"
#include "mirrdlld/TnwkLogControl.h"

// The template built by TnwkLogFilterNew and copied by TnwkLogAddFilter.
struct TnwkLogFilter {
    std::string name;
    std::string group;
    bool enabled = true;
    TnwkLogSettingCallback callback = nullptr;
    void* context = nullptr;
};

namespace {

using tnwklog::Rule;

using tnwklog::kLevels;
static_assert(TNWKLOG_MAX_FILTERS == tnwklog::InterestTable<2 * TNWKLOG_MAX_FILTERS>::kMaxEntries);

struct Setting {
    bool defined = false;
    std::string name;
};

// Something user code is called for (a filter's setting callback, an observer). `busy` counts the
// calls in flight and `removed` stops new ones; removal waits until the calls in flight on other
// threads are over, so that a removed filter's context is never used after its removal returns.
struct Callee {
    int busy = 0;
    bool removed = false;
};

struct Filter : Callee {
    const void* key = nullptr;
    std::string name;
    std::string group;
    bool enabled = true;
    TnwkLogSettingCallback callback = nullptr;
    void* context = nullptr;
    std::array<Setting, kLevels> settings{};
    std::uint32_t values = 0;
    const tnwklog::Names* names = nullptr;  // current; replaced on rename and new settings
    unsigned int* cell = nullptr;           // TnwkLogBindInterest
};

struct Observer : Callee {
    int id = 0;
    TnwkLogObserver fn = nullptr;
    void* context = nullptr;
};

// A setting callback to make once the lock is released.
struct PendingCallback {
    std::shared_ptr<Filter> filter;
    int level;
    int value;
};

struct State {
    std::mutex initMu;  // TnwkLogInit only

    std::mutex mu;  // filters, rules, every Filter field, the interest table's writers
    std::condition_variable calleeIdle;
    std::unordered_map<const void*, std::shared_ptr<Filter>> filters;
    std::vector<Rule> rules;

    std::mutex obsMu;  // observers and their Callee fields
    std::condition_variable observerIdle;
    std::vector<std::shared_ptr<Observer>> observers;
    int nextObserverId = 1;

    tnwklog::Output output;
    tnwklog::AsyncWriter writer;

    State();
};

constinit tnwklog::InterestTable<2 * TNWKLOG_MAX_FILTERS> g_table;
constinit std::atomic<bool> g_initialized{false};
constinit std::atomic<bool> g_enabled{true};
constinit std::atomic<TnwkLogErrorCallback> g_errorCallback{nullptr};
// Whether anything would be written at all: enabled, and an output or an observer. Changed under
// State::mu only (with every bound cell).
constinit std::atomic<bool> g_listening{true};
constinit std::atomic<int> g_observers{0};

void reportError(const std::string& message, int line);

void reportWriteError(const std::string& message) {
    reportError(message, __LINE__);
}

// The writer's view of a filter, lock-free: whether it wants the level, and its current names.
bool resolveForWriter(const void* key, int level, const tnwklog::Names** names) {
    const void* info = nullptr;
    const bool wanted = g_table.lookup(key, static_cast<unsigned>(level), &info);
    *names = static_cast<const tnwklog::Names*>(info);
    return wanted;
}

State::State() : writer(output, g_enabled, &reportWriteError, &resolveForWriter) {}

// Never destroyed: filters may be removed by objects destroyed after this library's statics.
State& state() {
    static State* s = new State;
    return *s;
}

// Callees this thread is inside of, so that a callback removing its own filter or observer does
// not wait for itself.
// A fixed array, not a vector: on Windows (emulated thread-locals) a thread-local's storage is
// freed when its thread ends before the destructors of thread-local objects run, so a
// thread-local with a destructor would free memory that is no longer its own.
// Callbacks nested deeper than it holds (a callback that logs and is called again, without end)
// are not made.
struct InsideStack {
    static constexpr int kDepth = 64;
    const Callee* items[kDepth];
    int size;

    bool push(const Callee* callee) {
        if (size == kDepth) return false;
        items[size++] = callee;
        return true;
    }
    void pop() { --size; }
    long count(const Callee* callee) const { return std::count(items, items + size, callee); }
};
static_assert(std::is_trivially_destructible_v<InsideStack>);
constinit thread_local InsideStack t_inside{};

void waitUntilIdle(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   const Callee& callee) {
    cv.wait(lock, [&] {
        const auto own = t_inside.count(&callee);
        return callee.busy == own;
    });
}

bool isKnown(const void* key) {
    const void* info = nullptr;
    g_table.lookup(key, 0, &info);
    return info != nullptr;
}

unsigned long threadId() {
#ifdef _WIN32
    static thread_local const auto tid = tnwklog::win32::gettid();
#else
    static thread_local const auto tid = static_cast<unsigned long>(::gettid());
#endif
    return tid;
}

void reportError(const std::string& message, int line) {
    if (TnwkLogErrorCallback cb = g_errorCallback.load(std::memory_order_acquire)) {
        cb(0, 0, message.c_str(), __FILE__, line);
    }
}

bool validLevel(int level) {
    return level >= 0 && level < kLevels;
}

bool matches(const Rule& rule, const Filter& f) {
    return rule.pattern == "*" || rule.pattern == f.name || rule.pattern == f.group;
}

void setBit(std::uint32_t& values, int level, bool on) {
    const std::uint32_t bit = 1U << static_cast<unsigned>(level);
    values = on ? (values | bit) : (values & ~bit);
}

// What an unbound cell is left with: nothing wanted (what the library says of an unknown key).
constexpr unsigned int kUnbound = 0U;

std::uint32_t wantedMask(const Filter& f) {
    return f.enabled ? f.values : 0U;
}

void storeCell(unsigned int* cell, unsigned int value) {
    if (cell != nullptr)
        std::atomic_ref<unsigned int>(*cell).store(value, std::memory_order_relaxed);
}

void publishCell(const Filter& f) {
    storeCell(f.cell, g_listening.load(std::memory_order_relaxed) ? wantedMask(f) : 0U);
}

void publish(const Filter& f) {
    g_table.setMask(f.key, wantedMask(f));
    publishCell(f);
}

std::unique_ptr<tnwklog::Names> makeNames(const Filter& f) {
    auto names = std::make_unique<tnwklog::Names>();
    names->name = f.name;
    names->group = f.group;
    for (int level = 0; level < kLevels; ++level) {
        names->settings[static_cast<std::size_t>(level)] =
            f.settings[static_cast<std::size_t>(level)].name;
    }
    names->prepare();
    return names;
}

// Gives f Names made from its current name, group and setting names; the old ones go to the
// writer, which frees them once nothing queued refers to them. s.mu held.
void renewNames(State& s, Filter& f) {
    const tnwklog::Names* old = f.names;
    f.names = makeNames(f).release();
    g_table.setInfo(f.key, f.names);
    s.writer.retire(old);
}

// Recomputes whether anything would be written and, when that changed, every bound cell. s.mu
// held.
void refreshListening(State& s) {
    const bool listening =
        g_enabled.load(std::memory_order_relaxed) &&
        (!s.output.discards() || g_observers.load(std::memory_order_relaxed) > 0);
    if (g_listening.exchange(listening) == listening) return;
    for (const auto& [key, f] : s.filters) publishCell(*f);
}

void refreshListening() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    refreshListening(s);
}

// Applies every stored rule for `level` (all levels when -1) to f, in the order they were set.
void applyStoredRules(State& s, Filter& f, int level) {
    for (const Rule& r : s.rules) {
        if ((level < 0 || r.level == level) && matches(r, f)) {
            setBit(f.values, r.level, r.value);
        }
    }
}

// Stores the rules (a later rule for the same name and level replaces an earlier one), applies
// them to the existing filters and returns the callbacks owed for values that changed, and the
// number of filters changed.
int addRules(State& s, const std::vector<Rule>& rules, std::vector<PendingCallback>& pending) {
    for (const Rule& r : rules) {
        std::erase_if(s.rules, [&](const Rule& old) {
            return old.level == r.level && old.pattern == r.pattern;
        });
        s.rules.push_back(r);
    }
    int changed = 0;
    for (auto& [key, f] : s.filters) {
        const std::uint32_t before = f->values;
        for (const Rule& r : rules) {
            if (matches(r, *f)) {
                setBit(f->values, r.level, r.value);
            }
        }
        const std::uint32_t diff = before ^ f->values;
        if (diff == 0) {
            continue;
        }
        ++changed;
        publish(*f);
        if (f->callback != nullptr) {
            for (int level = 0; level < kLevels; ++level) {
                if ((diff >> level) & 1U) {
                    pending.push_back({f, level, static_cast<int>((f->values >> level) & 1U)});
                }
            }
        }
    }
    return changed;
}

void runCallbacks(State& s, const std::vector<PendingCallback>& pending) {
    for (const PendingCallback& p : pending) {
        Filter& f = *p.filter;
        {
            std::lock_guard<std::mutex> lock(s.mu);
            if (f.removed) {
                continue;
            }
            ++f.busy;
        }
        if (t_inside.push(&f)) {
            f.callback(p.level, p.value, f.context);
            t_inside.pop();
        }
        {
            std::lock_guard<std::mutex> lock(s.mu);
            --f.busy;
        }
        s.calleeIdle.notify_all();
    }
}

// Stops callbacks of f and waits for those in flight; f is already out of the map. s.mu held.
void retire(State& s, std::unique_lock<std::mutex>& lock, Filter& f) {
    f.removed = true;
    waitUntilIdle(lock, s.calleeIdle, f);
}

void notifyObservers(State& s, const TnwkLogRecord& record) {
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        std::lock_guard<std::mutex> lock(s.obsMu);
        if (s.observers.empty()) {
            return;
        }
        snapshot = s.observers;
    }
    for (const auto& o : snapshot) {
        {
            std::lock_guard<std::mutex> lock(s.obsMu);
            if (o->removed) {
                continue;
            }
            ++o->busy;
        }
        if (t_inside.push(o.get())) {
            o->fn(&record, o->context);
            t_inside.pop();
        }
        {
            std::lock_guard<std::mutex> lock(s.obsMu);
            --o->busy;
        }
        s.observerIdle.notify_all();
    }
}

int applySettingsText(State& s, const char* text, std::string& error,
                      std::vector<PendingCallback>& pending) {
    std::vector<Rule> rules;
    if (!tnwklog::parseSettings(text, rules, error)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(s.mu);
    addRules(s, rules, pending);
    return 0;
}

}  // namespace

extern "C" {

int TnwkLogInitialized(void) {
    return g_initialized.load(std::memory_order_acquire) ? 1 : 0;
}

int TnwkLogInit(const char* applicationName, TnwkLogErrorCallback errorCallback, int /*reserved*/,
                int enable) {
    State& s = state();
    std::vector<std::string> errors;
    std::vector<PendingCallback> pending;
    try {
        std::lock_guard<std::mutex> initLock(s.initMu);
        if (g_initialized.load(std::memory_order_acquire)) {
            return 0;
        }
        g_errorCallback.store(errorCallback, std::memory_order_release);
        g_enabled.store(enable != 0, std::memory_order_release);
        s.output.setIdent(applicationName != nullptr && *applicationName != '\0' ? applicationName
                                                                                 : "tnwklog");
        if (const char* out = std::getenv("TNWKLOG_OUTPUT"); out != nullptr && *out != '\0') {
            std::string error;
            if (!s.output.set(out, error)) {
                errors.push_back("TNWKLOG_OUTPUT: " + error + "; output stays unchanged");
            }
        }
        if (const char* text = std::getenv("TNWKLOG_SETTINGS"); text != nullptr) {
            std::string error;
            if (applySettingsText(s, text, error, pending) != 0) {
                errors.push_back("TNWKLOG_SETTINGS: " + error + "; no setting applied");
            }
        }
        g_initialized.store(true, std::memory_order_release);
    } catch (...) {
        return -1;
    }
    refreshListening();
    runCallbacks(s, pending);
    for (const std::string& e : errors) {
        reportError(e, __LINE__);
    }
    return 0;
}

TNWKLOG_FILTER TnwkLogFilterNew(const char* name, const char* group, int enable, int /*reserved*/,
                                TnwkLogSettingCallback callback, void* context) {
    if (name == nullptr) {
        return nullptr;
    }
    try {
        auto* f = new TnwkLogFilter;
        f->name = name;
        f->group = group != nullptr ? group : "";
        f->enabled = enable != 0;
        f->callback = callback;
        f->context = context;
        return f;
    } catch (...) {
        return nullptr;
    }
}

void TnwkLogFilterDelete(TNWKLOG_FILTER filter) {
    delete filter;
}

int TnwkLogAddFilter(const void* key, TNWKLOG_FILTER filter) {
    if (key == nullptr || filter == nullptr) {
        return -1;
    }
    State& s = state();
    try {
        auto f = std::make_shared<Filter>();
        f->key = key;
        f->name = filter->name;
        f->group = filter->group;
        f->enabled = filter->enabled;
        f->callback = filter->callback;
        f->context = filter->context;

        std::unique_lock<std::mutex> lock(s.mu);
        applyStoredRules(s, *f, -1);
        auto it = s.filters.find(key);
        if (it == s.filters.end() && g_table.size() >= TNWKLOG_MAX_FILTERS) {
            lock.unlock();
            reportError("filter table full: at most " + std::to_string(TNWKLOG_MAX_FILTERS) +
                            " filters; filter \"" + filter->name + "\" not added",
                        __LINE__);
            return -1;
        }
        const std::uint32_t mask = wantedMask(*f);
        if (it != s.filters.end()) {
            // The key is reused: the old filter is replaced and its callbacks stop; its cell is
            // no longer kept up to date.
            f->names = makeNames(*f).release();
            std::shared_ptr<Filter> old = std::exchange(it->second, std::move(f));
            g_table.insert(key, mask, it->second->names);
            s.writer.retire(std::exchange(old->names, nullptr));
            storeCell(std::exchange(old->cell, nullptr), kUnbound);
            retire(s, lock, *old);
        } else {
            auto names = makeNames(*f);
            const tnwklog::Names* added = names.get();
            f->names = added;
            // May throw: before the table knows the key (the names are then freed here).
            s.filters.emplace(key, std::move(f));
            names.release();
            g_table.insert(key, mask, added);
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

int TnwkLogRemoveFilter(const void* key) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mu);
    auto it = s.filters.find(key);
    if (it == s.filters.end()) {
        return -1;
    }
    std::shared_ptr<Filter> f = std::move(it->second);
    s.filters.erase(it);
    g_table.erase(key);
    s.writer.retire(std::exchange(f->names, nullptr));
    storeCell(std::exchange(f->cell, nullptr), kUnbound);
    retire(s, lock, *f);
    return 0;
}

int TnwkLogSetFilterName(const void* key, const char* name) {
    if (name == nullptr) {
        return -1;
    }
    State& s = state();
    try {
        std::lock_guard<std::mutex> lock(s.mu);
        auto it = s.filters.find(key);
        if (it == s.filters.end()) {
            return -1;
        }
        Filter& f = *it->second;
        f.name = name;
        applyStoredRules(s, f, -1);
        publish(f);
        renewNames(s, f);
        return 0;
    } catch (...) {
        return -1;
    }
}

int TnwkLogFilterAppendSetting(const void* key, int level, const char* name, int defaultValue) {
    if (!validLevel(level) || name == nullptr) {
        return -1;
    }
    State& s = state();
    try {
        std::lock_guard<std::mutex> lock(s.mu);
        auto it = s.filters.find(key);
        if (it == s.filters.end()) {
            return -1;
        }
        Filter& f = *it->second;
        Setting& setting = f.settings[static_cast<std::size_t>(level)];
        setting.defined = true;
        setting.name = name;
        setBit(f.values, level, defaultValue != 0);
        applyStoredRules(s, f, level);
        publish(f);
        renewNames(s, f);
        return 0;
    } catch (...) {
        return -1;
    }
}

int TnwkLogIsInterested(const void* key, int level) {
    if (!g_enabled.load(std::memory_order_relaxed)) {
        return 0;
    }
    return g_table.interested(key, static_cast<unsigned>(level)) ? 1 : 0;
}

int TnwkLogBindInterest(const void* key, unsigned int* cell) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.filters.find(key);
    if (it == s.filters.end()) {
        return -1;
    }
    Filter& f = *it->second;
    if (f.cell != cell) {
        storeCell(f.cell, kUnbound);
    }
    f.cell = cell;
    publishCell(f);
    return 0;
}

int TnwkLogLogMsg(const void* key, int level, const char* text, const char* file, int line) {
    if (key == nullptr || text == nullptr || !validLevel(level)) {
        return -1;
    }
    State& s = state();
    try {
        const std::string_view fileText = file != nullptr ? file : "";
        if (g_observers.load(std::memory_order_acquire) == 0) {
            if (!g_listening.load(std::memory_order_relaxed)) {
                return isKnown(key) ? 0 : -1;  // nothing would be written anywhere
            }
            tnwklog::AsyncWriter::Message message{key, level, fileText, line, text};
            return s.writer.push(message) < 0 ? -1 : 0;
        }

        // Observed: the observers get the filter's names as they are now.
        std::string name;
        std::string group;
        {
            std::lock_guard<std::mutex> lock(s.mu);
            auto it = s.filters.find(key);
            if (it == s.filters.end()) {
                return -1;
            }
            const Filter& f = *it->second;
            const bool interested = g_enabled.load(std::memory_order_relaxed) && f.enabled &&
                                    ((f.values >> level) & 1U) != 0;
            if (!interested) {
                return 0;  // filtered out: nothing to write, and nothing wrong
            }
            name = f.name;
            group = f.group;
        }
        if (!s.output.discards()) {
            tnwklog::AsyncWriter::Message message{key, level, fileText, line, text};
            s.writer.push(message);
        }
        const TnwkLogRecord record{name.c_str(),    group.c_str(), level,     text,
                                   fileText.data(), line,          threadId()};
        notifyObservers(s, record);
        return 0;
    } catch (...) {
        return -1;
    }
}

int TnwkLogLogDeferred(const void* key, int level, TnwkLogRender render, const void* data,
                       unsigned long size, const char* file, int line) {
    if (key == nullptr || render == nullptr || !validLevel(level) ||
        size > TNWKLOG_MAX_RENDER_DATA || (data == nullptr && size != 0)) {
        return -1;
    }
    if (g_observers.load(std::memory_order_acquire) > 0) {
        // The observers want the text now.
        if (TnwkLogIsInterested(key, level) == 0) {
            return isKnown(key) ? 0 : -1;
        }
        std::unique_ptr<char[]> text(new (std::nothrow) char[TNWKLOG_RENDER_BUFFER]);
        if (!text) {
            return -1;
        }
        const unsigned long n = render(data, text.get(), TNWKLOG_RENDER_BUFFER);
        text[std::min<unsigned long>(n, TNWKLOG_RENDER_BUFFER - 1)] = '\0';
        return TnwkLogLogMsg(key, level, text.get(), file, line);
    }
    if (!g_listening.load(std::memory_order_relaxed)) {
        return isKnown(key) ? 0 : -1;
    }
    try {
        tnwklog::AsyncWriter::Message message{key, level, file != nullptr ? file : "", line, {}};
        message.render = render;
        message.data = data;
        message.dataSize = size;
        return state().writer.push(message) < 0 ? -1 : 0;
    } catch (...) {
        return -1;
    }
}

void TnwkLogFlush(void) {
    state().writer.flush();
}

int TnwkLogSetSetting(const char* nameOrGroup, int level, int value) {
    if (nameOrGroup == nullptr || *nameOrGroup == '\0' || !validLevel(level)) {
        return -1;
    }
    State& s = state();
    std::vector<PendingCallback> pending;
    int changed = 0;
    try {
        std::lock_guard<std::mutex> lock(s.mu);
        changed = addRules(s, {Rule{nameOrGroup, level, value != 0}}, pending);
    } catch (...) {
        return -1;
    }
    runCallbacks(s, pending);
    return changed;
}

int TnwkLogApplySettings(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    State& s = state();
    std::vector<PendingCallback> pending;
    try {
        std::string error;
        if (applySettingsText(s, text, error, pending) != 0) {
            return -1;
        }
    } catch (...) {
        return -1;
    }
    runCallbacks(s, pending);
    return 0;
}

void TnwkLogClearRules(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.rules.clear();
}

int TnwkLogSetOutput(const char* output) {
    if (output == nullptr) {
        return -1;
    }
    try {
        State& s = state();
        // What was logged before goes to the output it was logged for.
        s.writer.flush();
        std::string error;
        if (!s.output.set(output, error)) {
            return -1;
        }
        refreshListening();
        return 0;
    } catch (...) {
        return -1;
    }
}

int TnwkLogAddObserver(TnwkLogObserver observer, void* context) {
    if (observer == nullptr) {
        return -1;
    }
    State& s = state();
    try {
        auto o = std::make_shared<Observer>();
        o->fn = observer;
        o->context = context;
        int id = 0;
        {
            std::lock_guard<std::mutex> lock(s.obsMu);
            o->id = s.nextObserverId;
            s.nextObserverId = s.nextObserverId == INT_MAX ? 1 : s.nextObserverId + 1;
            s.observers.push_back(o);
            g_observers.store(static_cast<int>(s.observers.size()), std::memory_order_release);
            id = o->id;
        }
        refreshListening();
        return id;
    } catch (...) {
        return -1;
    }
}

void TnwkLogRemoveObserver(int id) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.obsMu);
    auto it = std::find_if(s.observers.begin(), s.observers.end(),
                           [id](const auto& o) { return o->id == id; });
    if (it == s.observers.end()) {
        return;
    }
    std::shared_ptr<Observer> o = std::move(*it);
    s.observers.erase(it);
    g_observers.store(static_cast<int>(s.observers.size()), std::memory_order_release);
    o->removed = true;
    waitUntilIdle(lock, s.observerIdle, *o);
    lock.unlock();
    refreshListening();
}

}  // extern "C"
