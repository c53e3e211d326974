#include "Discovery.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "RegistryAccess.h"
#include "Trace.h"

namespace mtsrv {

namespace {

std::atomic<HostReportCallback> g_callback{nullptr};

// A driver text read within its field, also when the field holds no NUL.
std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// An attached session, detached when the object goes.
class AttachedModule {
  public:
    explicit AttachedModule(uint32_t module) {
        VellAttachBlock block{};
        block.attachMode = 1;
        block.moduleNumber = static_cast<uint8_t>(module);
        block.sessionFlags = 1;
        m_session = VellSessionAttach(&block);
    }
    ~AttachedModule() {
        if (m_session != nullptr) {
            VellDetachBlock block{};
            VellSessionDetach(m_session, &block);
        }
    }
    AttachedModule(const AttachedModule&) = delete;
    AttachedModule& operator=(const AttachedModule&) = delete;

    VELL_SESSION session() const { return m_session; }

  private:
    VELL_SESSION m_session = nullptr;
};

// The module number the driver keeps in the session record, for messages that name the module.
int SessionModule(VELL_SESSION session) {
    return session != nullptr ? session->moduleNumber : 0;
}

// The switch features that rule a module out: "AdvSph" 0 (no full duplex) and "V34Enab"
// non-zero (V.34 enabled). Other switches, and these with the other value, are ignored.
bool SwitchAllowsModule(VELL_SESSION session, const std::string& key, int32_t value) {
    char text[128];
    if (key == "AdvSph" && value == 0) {
        std::snprintf(text, sizeof text, "Module %d does not support full duplex; module not used.",
                      SessionModule(session));
    } else if (key == "V34Enab" && value != 0) {
        std::snprintf(text, sizeof text, "Module %d has V.34 enabled; module not used.",
                      SessionModule(session));
    } else {
        return true;
    }
    TraceMessage("%s", text);
    ReportModuleWarning(text);
    return false;
}

// Presence test of the module-information words: word A 1, or word A 0 with word B set, mean
// the module is not in a usable state.
bool ModuleUsable(const VellModuleInfoBlock& info) {
    return info.statusWordA != 1 && !(info.statusWordB != 0 && info.statusWordA == 0);
}

// Probes one attached module; inserts it when usable. `counter` counts the modules that passed
// the presence test.
void ProbeModule(VELL_SESSION session, uint32_t module, int32_t& counter,
                 MTCore::HwInfoMap& boards) {
    VellModuleInfoBlock info{};
    info.moduleNumber = module;
    if (VellModuleInfo(session, &info) != VELL_SUCCESS || info.present == 0) return;

    MTCore::MT_SrvHwInfoElem element;
    if (!ModuleUsable(info)) return;
    // The id is consumed here, before the feature and span checks: a module rejected below
    // still takes its logical id, so the ids of the modules after it do not shift.
    ++counter;
    element.logicalID = static_cast<int32_t>(module);
    element.boardDescription.clear();
    element.noOfSpans = 0;
    std::vector<uint32_t>().swap(element.portsPerSpan);
    element.serialNo.clear();
    element.boardEnabled = true;

    if (GetFeatureInfo(session, element) && GetSpanInfo(session, element)) {
        TraceMessage("Adding logicalID %d, physicalID %d", counter, static_cast<int>(module));
        element.logicalID = counter;
        boards.emplace(counter, element);
    }
}

}  // namespace

void SetHostCallback(HostReportCallback callback) {
    g_callback.store(callback);
}

std::string ReadTwcallSetting() {
    Key key;
    if (!key.open(HKEY_LOCAL_MACHINE, kServiceParameters, KEY_READ)) return {};
    char buffer[kPathSize] = {};
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key.get(), "twcall", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                         &size) != ERROR_SUCCESS) {
        return {};
    }
    return FieldText(buffer, std::min<std::size_t>(size, sizeof buffer));
}

std::size_t DiscoverModules(MTCore::HwInfoMap& boards) {
    const std::string twcall = ReadTwcallSetting();
    int32_t counter = 0;
    for (uint32_t module = kFirstModule; module <= kLastModule; ++module) {
        AttachedModule attached(module);
        if (attached.session() == nullptr) continue;
        VellLineResetBlock reset{};
        reset.configText = twcall.c_str();
        VellLineReset(attached.session(), &reset);  // the driver's result is not needed
        ProbeModule(attached.session(), module, counter, boards);
    }
    return boards.size();
}

bool GetFeatureInfo(VELL_SESSION session, MTCore::MT_SrvHwInfoElem& element) {
    TraceMessage("Entering: GetFeatureInfo");
    bool result = true;
    bool ended = false;
    for (int query = 0; query < kMaxFeatureQueries; ++query) {
        VellFeatureBlock feature{};
        const int rc = VellFeatureSetQuery(session, &feature);
        if (feature.status != VELL_SUCCESS || rc != VELL_SUCCESS) {
            ReportVellError("KvaFeatureSetQuery", session, &feature);
            result = false;
            ended = true;
            break;
        }
        const std::string key = FieldText(feature.key, sizeof feature.key);
        if (key.empty()) {
            ended = true;
            break;
        }
        switch (feature.type) {
            case VELL_FEATURE_SWITCH:
                if (!SwitchAllowsModule(session, key, feature.value)) result = false;
                break;
            case VELL_FEATURE_TEXT:
                if (key == "Product") {
                    element.boardDescription = FieldText(feature.text, sizeof feature.text);
                    TraceMessage("Feature: %s = %s", key.c_str(), element.boardDescription.c_str());
                }
                break;
            case VELL_FEATURE_INTEGER:
                if (key == "SerialN") {
                    char serial[16];
                    std::snprintf(serial, sizeof serial, "%d", static_cast<int>(feature.value));
                    element.serialNo = serial;
                    TraceMessage("Feature: %s = %d", key.c_str(), static_cast<int>(feature.value));
                }
                break;
            default:
                TraceMessage("Feature error, key %s unknown type %d\n", key.c_str(),
                             static_cast<int>(feature.type));
                break;
        }
    }
    if (!ended) {
        TraceMessage("Feature walk of module %d cut off after %d features; module not used.",
                     SessionModule(session), kMaxFeatureQueries);
        result = false;
    }
    TraceMessage("Exiting: GetFeatureInfo(%d)", result ? 1 : 0);
    return result;
}

bool GetSpanInfo(VELL_SESSION session, MTCore::MT_SrvHwInfoElem& element) {
    TraceMessage("Entering: GetSpanInfo");
    auto fail = [&] {
        // logicalID still holds the physical module number here.
        TraceMessage("Unable to request module %d info", static_cast<int>(element.logicalID));
        TraceMessage("Exiting: GetSpanInfo(%d)", 0);
        return false;
    };
    VellTrunkInfoBlock trunks{};
    const int rc = VellTrunkInfoGet(session, &trunks);
    if (trunks.status != VELL_SUCCESS || rc != VELL_SUCCESS) return fail();

    uint32_t entries = trunks.entryCount;
    if (entries > VELL_TRUNK_ENTRIES) {
        TraceMessage("Module %d reports %u trunk entries; reading the %d that fit",
                     static_cast<int>(element.logicalID), static_cast<unsigned>(entries),
                     VELL_TRUNK_ENTRIES);
        entries = VELL_TRUNK_ENTRIES;
    }
    uint32_t next = 1;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t trunk = trunks.entries[i].trunkNumber;
        const uint32_t channels = trunks.entries[i].channels;
        // A span number or a channel count that a host handle or a span cannot carry means the
        // answer is not to be trusted: the module is not used.
        if (trunk > kMaxSpanNumber || channels > kMaxSpanChannels) return fail();
        while (next < trunk) {
            TraceMessage("Adding port(%d) with %d channels", static_cast<int>(next), 0);
            element.portsPerSpan.push_back(0);
            ++element.noOfSpans;
            ++next;
        }
        // An entry out of order is taken as the next span; it must still fit a handle.
        if (next > kMaxSpanNumber) return fail();
        TraceMessage("Adding port(%d) with %d channels", static_cast<int>(trunk),
                     static_cast<int>(channels));
        element.portsPerSpan.push_back(channels);
        ++element.noOfSpans;
        ++next;
    }
    TraceMessage("Exiting: GetSpanInfo(%d)", 1);
    return true;
}

void ReportVellError(const char* function, VELL_SESSION session, const void* failedBlock) {
    VellErrorText error{};
    VellErrorMessage(session, failedBlock, &error);
    const std::string text = FieldText(error.text, sizeof error.text);
    TraceMessage("%s: %s", function, text.c_str());
    if (HostReportCallback callback = g_callback.load()) {
        char report[1024];
        std::snprintf(report, sizeof report, "%s: %s", function, text.c_str());
        callback(kVellErrorCode, report);
    }
}

void ReportModuleWarning(const char* text) {
    HANDLE source = RegisterEventSourceA(nullptr, kEventSource);
    if (source == nullptr) return;
    LPCSTR strings[] = {text};
    ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

}  // namespace mtsrv
