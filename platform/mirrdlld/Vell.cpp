// Module queries of the driver library stand-in, answered from the hardware description, and
// their test face (DriverSide.h).
#include "mirrdlld/Vell.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hardware/Description.h"
#include "mirrdlld/DriverSide.h"

// The blocks' byte layout is what callers on every build rely on.
static_assert(sizeof(VellSessionRecord) == 64);
// The line-reset block's size is checked against the pointer width because it carries a pointer:
// 181 bytes plus 8 on a 64-bit build gives 189, plus 4 on a 32-bit build gives 185.
static_assert(offsetof(VellSessionRecord, moduleNumber) == 42);
static_assert(sizeof(VellAttachBlock) == 185);
static_assert(offsetof(VellAttachBlock, attachMode) == 13);
static_assert(offsetof(VellAttachBlock, moduleNumber) == 14);
static_assert(offsetof(VellAttachBlock, sessionFlags) == 20);
static_assert(offsetof(VellLineResetBlock, configText) == 44);
static_assert(sizeof(VellLineResetBlock) == 181 + sizeof(const char*));
static_assert(sizeof(VellModuleInfoBlock) == 376);
static_assert(offsetof(VellModuleInfoBlock, moduleNumber) == 8);
static_assert(offsetof(VellModuleInfoBlock, present) == 12);
static_assert(offsetof(VellModuleInfoBlock, statusWordA) == 16);
static_assert(offsetof(VellModuleInfoBlock, statusWordB) == 20);
static_assert(sizeof(VellFeatureBlock) == 169);
static_assert(offsetof(VellFeatureBlock, key) == 20);
static_assert(offsetof(VellFeatureBlock, type) == 29);
static_assert(offsetof(VellFeatureBlock, value) == 33);
static_assert(offsetof(VellFeatureBlock, text) == 37);
static_assert(sizeof(VellTrunkEntry) == 20);
static_assert(sizeof(VellTrunkInfoBlock) == 236);
static_assert(offsetof(VellTrunkInfoBlock, entryCount) == 8);
static_assert(offsetof(VellTrunkInfoBlock, entries) == 12);
static_assert(offsetof(VellTrunkInfoBlock, status) == 228);
static_assert(sizeof(VellDetachBlock) == 185);
static_assert(sizeof(VellErrorText) == 160);
static_assert(offsetof(VellErrorText, text) == 31);

namespace {

// The text stored as the session's or the attach error when a query is failed on purpose through
// failQueries.
constexpr const char* kSimulatedFailure = "Simulated driver failure";
// Status word A reported by VellModuleInfo when no test has set the module's status words; word B
// then reads 0.
constexpr uint32_t kDefaultWordA = 2;
// Attach accepts module numbers 2 to 127 only; 127 still fits the one-byte moduleNumber of the
// session record.
constexpr uint32_t kMinModule = 2;
constexpr uint32_t kMaxModule = 127;

// What a test changed for one module.
struct ModuleOverride {
    // When set, attaching this module fails with this text, but only after the module has passed
    // the range and description checks.
    std::optional<std::string> attachError;
    // Makes VellModuleInfo report the module as not present even when the description has it.
    bool absent = false;
    // First and second replace status words A and B together.
    std::optional<std::pair<uint32_t, uint32_t>> statusWords;
    // Counted per session from 1; the feature query with this number fails once with featureError.
    // 0 never fails.
    unsigned featureFailStep = 0;
    std::string featureError;
    // When set, replaces the described features entirely, even with an empty list.
    std::optional<std::vector<vell::RawFeature>> features;
    // The feature walk starts over at the first feature instead of reporting its end.
    bool endlessFeatures = false;
    std::optional<std::string> trunkError;
    // First is the entry count reported as is; second are the entries copied, so the two may
    // disagree.
    std::optional<std::pair<uint32_t, std::vector<vell::RawTrunk>>> trunks;
};

// One attached module; the record's address is the handle callers hold, and the unique_ptr owning
// the Session keeps that address fixed until detach.
struct Session {
    VellSessionRecord record{};
    uint32_t module = 0;
    // Index of the feature the next query returns; only a successful query that returns a feature
    // advances it.
    std::size_t nextFeature = 0;
    // Counts feature queries that got past the simulated fault check; featureFailStep is compared
    // against it.
    unsigned featureQueries = 0;
    std::string lastError = "No error";
};

// The single driver state behind every entry point and the DriverSide test calls; each takes
// `mutex` for its whole run.
class Driver {
  public:
    static Driver& instance() {
        static Driver driver;
        return driver;
    }

    std::mutex mutex;
    std::optional<hw::Description> description;  // set by useDescription
    std::map<uint32_t, ModuleOverride> overrides;
    // Keyed by the record address handed out as the handle, so a lookup also checks that a handle
    // is live.
    std::map<const VellSessionRecord*, std::unique_ptr<Session>> sessions;
    // The last configuration text per module from VellLineReset; a null text is stored as empty.
    std::map<uint32_t, std::string> resetTexts;
    // Read by VellErrorMessage when it gets a null handle, since a failed attach has no session to
    // keep its error.
    std::string lastAttachError = "No error";
    // Counts successful attaches; detach does not lower it.
    std::size_t attaches = 0;

    // 1-based number of the first counted query to fail; 0 leaves fault injection off.
    unsigned long faultNth = 0;
    unsigned long faultCount = 0;
    unsigned long faultCalls = 0;
    unsigned long faultsFailed = 0;

    // The module as the current machine describes it, or null. *error receives why there is
    // no machine at all.
    const hw::Module* described(uint32_t module, std::string* error) {
        // A description set by a test wins; only without one is the current machine loaded, and
        // only that load can fail with a message.
        if (description) return description->findByNumber(module);
        const hw::LoadResult& loaded = hw::loadCurrent();
        if (!loaded.ok()) {
            // *error is overwritten only when loading fails; for a module simply not found the
            // caller's text stays.
            if (error != nullptr) *error = loaded.error()->what();
            return nullptr;
        }
        return loaded.value().findByNumber(module);
    }

    const ModuleOverride* overrideOf(uint32_t module) const {
        auto it = overrides.find(module);
        return it == overrides.end() ? nullptr : &it->second;
    }

    // Counts one query; true when it is to fail.
    bool nextQueryFails() {
        // While disarmed, nothing is counted, so faultCalls keeps its last value.
        if (faultNth == 0) return false;
        ++faultCalls;
        // Example: nth 3 and count 2 fail the third and fourth counted queries; the fifth and
        // later pass.
        if (faultCalls >= faultNth && faultCalls < faultNth + faultCount) {
            ++faultsFailed;
            return true;
        }
        return false;
    }

    Session* find(VELL_SESSION handle) {
        auto it = sessions.find(handle);
        return it == sessions.end() ? nullptr : it->second.get();
    }

    std::vector<vell::RawFeature> featuresOf(const hw::Module& module) const {
        std::vector<vell::RawFeature> out;
        for (const hw::Feature& feature : module.featureSet()) {
            out.push_back(vell::RawFeature{feature.key, static_cast<uint32_t>(feature.type),
                                           feature.value, feature.text});
        }
        return out;
    }
};

// Copies text into a field of `size` bytes: NUL-terminated when it fits, cut (without NUL) when
// it fills or exceeds the field.
void copyField(char* field, std::size_t size, const std::string& text) {
    // Zeroing the whole field first leaves no bytes of an earlier fill behind the new text.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

extern "C" {

VELL_SESSION VellSessionAttach(VellAttachBlock* block) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (block == nullptr) {
        d.lastAttachError = "Null attach block";
        return nullptr;
    }
    // A null block is rejected before this, so it is never counted as a query.
    if (d.nextQueryFails()) {
        d.lastAttachError = kSimulatedFailure;
        return nullptr;
    }
    const uint32_t module = block->moduleNumber;
    std::string error = "Module " + std::to_string(module) + " is not fitted";
    // The range check comes first, so out-of-range numbers never reach the description; the
    // default text stands unless loading the machine fails.
    if (module < kMinModule || module > kMaxModule || d.described(module, &error) == nullptr) {
        d.lastAttachError = error;
        return nullptr;
    }
    if (const ModuleOverride* o = d.overrideOf(module); o != nullptr && o->attachError) {
        d.lastAttachError = *o->attachError;
        return nullptr;
    }
    auto session = std::make_unique<Session>();
    session->module = module;
    session->record.moduleNumber = static_cast<uint8_t>(module);
    // The handle is the record inside the heap Session, taken before the unique_ptr moves into the
    // map.
    VELL_SESSION handle = &session->record;
    d.sessions.emplace(handle, std::move(session));
    ++d.attaches;
    return handle;
}

int VellLineReset(VELL_SESSION handle, VellLineResetBlock* block) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    Session* session = d.find(handle);
    // A bad session is reported before a bad block, and the fault counter advances only once both
    // pass.
    if (session == nullptr) return VELL_ERR_BAD_SESSION;
    if (block == nullptr) return VELL_ERR_BAD_BLOCK;
    if (d.nextQueryFails()) {
        session->lastError = kSimulatedFailure;
        return VELL_ERR_FAILED;
    }
    d.resetTexts[session->module] = block->configText != nullptr ? block->configText : "";
    return VELL_SUCCESS;
}

int VellModuleInfo(VELL_SESSION handle, VellModuleInfoBlock* block) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    Session* session = d.find(handle);
    if (session == nullptr) return VELL_ERR_BAD_SESSION;
    if (block == nullptr) return VELL_ERR_BAD_BLOCK;
    if (d.nextQueryFails()) {
        session->lastError = kSimulatedFailure;
        return VELL_ERR_FAILED;
    }
    // The module comes from the block, not the session, so any module can be queried through any
    // live session.
    const uint32_t module = block->moduleNumber;
    const ModuleOverride* o = d.overrideOf(module);
    // Present requires both a described module and no absent override.
    block->present = d.described(module, nullptr) != nullptr && !(o != nullptr && o->absent);
    block->statusWordA = kDefaultWordA;
    block->statusWordB = 0;
    if (o != nullptr && o->statusWords) {
        block->statusWordA = o->statusWords->first;
        block->statusWordB = o->statusWords->second;
    }
    return VELL_SUCCESS;
}

int VellFeatureSetQuery(VELL_SESSION handle, VellFeatureBlock* block) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    Session* session = d.find(handle);
    if (session == nullptr) return VELL_ERR_BAD_SESSION;
    if (block == nullptr) return VELL_ERR_BAD_BLOCK;
    auto fail = [&](const std::string& text) {
        session->lastError = text;
        block->status = VELL_ERR_FAILED;
        return VELL_ERR_FAILED;
    };
    if (d.nextQueryFails()) return fail(kSimulatedFailure);
    ++session->featureQueries;
    const ModuleOverride* o = d.overrideOf(session->module);
    // Example: step 3 fails the third counted query without advancing nextFeature, so the fourth
    // query returns the feature the third would have.
    if (o != nullptr && o->featureFailStep != 0 && session->featureQueries == o->featureFailStep) {
        return fail(o->featureError);
    }

    // The list is rebuilt on each call, so overrides or a description set mid-walk take effect at
    // the current index.
    std::vector<vell::RawFeature> features;
    if (o != nullptr && o->features) {
        features = *o->features;
    } else if (const hw::Module* module = d.described(session->module, nullptr)) {
        features = d.featuresOf(*module);
    }
    // With an empty list the walk still ends here, since index 0 is already past the end.
    if (session->nextFeature >= features.size() && o != nullptr && o->endlessFeatures) {
        session->nextFeature = 0;
    }
    block->status = VELL_SUCCESS;
    if (session->nextFeature >= features.size()) {
        // Only the first key byte is cleared; type, value and text keep whatever the block held.
        block->key[0] = '\0';  // the end of the walk
        return VELL_SUCCESS;
    }
    const vell::RawFeature& feature = features[session->nextFeature++];
    copyField(block->key, sizeof block->key, feature.key);
    block->type = feature.type;
    block->value = feature.value;
    copyField(block->text, sizeof block->text, feature.text);
    return VELL_SUCCESS;
}

int VellTrunkInfoGet(VELL_SESSION handle, VellTrunkInfoBlock* block) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    Session* session = d.find(handle);
    if (session == nullptr) return VELL_ERR_BAD_SESSION;
    if (block == nullptr) return VELL_ERR_BAD_BLOCK;
    auto fail = [&](const std::string& text) {
        session->lastError = text;
        block->status = VELL_ERR_FAILED;
        return VELL_ERR_FAILED;
    };
    if (d.nextQueryFails()) return fail(kSimulatedFailure);
    const ModuleOverride* o = d.overrideOf(session->module);
    if (o != nullptr && o->trunkError) return fail(*o->trunkError);

    std::vector<vell::RawTrunk> entries;
    uint32_t count = 0;
    if (o != nullptr && o->trunks) {
        count = o->trunks->first;
        entries = o->trunks->second;
    } else if (const hw::Module* module = d.described(session->module, nullptr)) {
        for (const hw::Trunk& trunk : module->trunks) {
            entries.push_back(vell::RawTrunk{trunk.number, trunk.channels});
        }
        // Without an override the reported count is the number of described trunks; a module with
        // no description reports 0.
        count = static_cast<uint32_t>(entries.size());
    }
    block->entryCount = count;
    // At most VELL_TRUNK_ENTRIES entries are copied even when entryCount says more; slots past the
    // copied ones keep what the caller left there.
    for (std::size_t i = 0; i < entries.size() && i < VELL_TRUNK_ENTRIES; ++i) {
        block->entries[i].trunkNumber = entries[i].trunkNumber;
        block->entries[i].channels = entries[i].channels;
    }
    block->status = VELL_SUCCESS;
    return VELL_SUCCESS;
}

int VellSessionDetach(VELL_SESSION handle, VellDetachBlock* block) {
    (void)block;
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Detach never consults fault injection; erasing frees the Session, so the handle's record is
    // gone once this returns.
    return d.sessions.erase(handle) == 1 ? VELL_SUCCESS : VELL_ERR_BAD_SESSION;
}

int VellErrorMessage(VELL_SESSION handle, const void* failedBlock, VellErrorText* out) {
    (void)failedBlock;
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (out == nullptr) return VELL_ERR_BAD_BLOCK;
    // The output is zeroed before any check below, so a failed call still leaves an empty text.
    std::memset(out, 0, sizeof *out);
    Session* session = nullptr;
    if (handle != nullptr) {
        session = d.find(handle);
        if (session == nullptr) return VELL_ERR_BAD_SESSION;
    }
    if (d.nextQueryFails()) return VELL_ERR_FAILED;
    // With a null handle the last attach error is given, which stays until the next failed attach
    // or reset.
    copyField(out->text, sizeof out->text,
              session != nullptr ? session->lastError : d.lastAttachError);
    return VELL_SUCCESS;
}

}  // extern "C"

namespace vell {

DriverSide& DriverSide::instance() {
    static DriverSide side;
    return side;
}

// The copied description replaces loading the current machine for every later query, until reset.
void DriverSide::useDescription(const hw::Description& description) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.description = description;
}

void DriverSide::failAttach(uint32_t module, const std::string& errorText) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Indexing the map creates a default override for the module when none exists; the other
    // setters below do the same.
    d.overrides[module].attachError = errorText;
}

void DriverSide::reportAbsent(uint32_t module) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.overrides[module].absent = true;
}

void DriverSide::setStatusWords(uint32_t module, uint32_t wordA, uint32_t wordB) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.overrides[module].statusWords = std::make_pair(wordA, wordB);
}

void DriverSide::failFeatureWalk(uint32_t module, unsigned step, const std::string& errorText) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.overrides[module].featureFailStep = step;
    d.overrides[module].featureError = errorText;
}

void DriverSide::setRawFeatures(uint32_t module, std::vector<RawFeature> features, bool endless) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.overrides[module].features = std::move(features);
    d.overrides[module].endlessFeatures = endless;
}

void DriverSide::failTrunkQuery(uint32_t module, const std::string& errorText) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.overrides[module].trunkError = errorText;
}

void DriverSide::setRawTrunks(uint32_t module, uint32_t entryCount, std::vector<RawTrunk> entries) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.overrides[module].trunks = std::make_pair(entryCount, std::move(entries));
}

void DriverSide::failQueries(unsigned long nth, unsigned long count) {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    // A count of 0 disarms whatever nth is, so no query can fail.
    d.faultNth = count == 0 ? 0 : nth;
    d.faultCount = count;
    // Arming starts counting afresh; disarming keeps the counts for the loop to read.
    if (d.faultNth != 0) {  // disarming keeps the counts for the loop to read
        d.faultCalls = 0;
        d.faultsFailed = 0;
    }
}

unsigned long DriverSide::failedQueries() const {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.faultsFailed;
}

unsigned long DriverSide::queryCalls() const {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.faultCalls;
}

std::size_t DriverSide::openSessions() const {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.sessions.size();
}

std::size_t DriverSide::attachCount() const {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.attaches;
}

std::optional<std::string> DriverSide::lineResetText(uint32_t module) const {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.resetTexts.find(module);
    if (it == d.resetTexts.end()) return std::nullopt;
    return it->second;
}

// Open sessions and their feature positions and errors are not touched; only the test settings and
// counters go back to their starting values.
void DriverSide::reset() {
    Driver& d = Driver::instance();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.description.reset();
    d.overrides.clear();
    d.resetTexts.clear();
    d.lastAttachError = "No error";
    d.attaches = 0;
    d.faultNth = d.faultCount = d.faultCalls = d.faultsFailed = 0;
}

}  // namespace vell
