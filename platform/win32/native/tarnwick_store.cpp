#include "tarnwick_store.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick_system.h"

namespace {

constexpr const char* kScratchRoot = "Software\\TarnwickTests";

std::mutex g_mutex;
char g_scratch[128] = "";  // the key standing in for HKLM, under HKCU; empty when none

void EndRedirection() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (g_scratch[0] != '\0') {
        RegDeleteTreeA(HKEY_CURRENT_USER, g_scratch);
        g_scratch[0] = '\0';
    }
}

// The debugger output of the process (OutputDebugStringA raises DBG_PRINTEXCEPTION_C, which a
// debugger would take), appended to the file that TARNWICK_DEBUG_OUTPUT names ("file:PATH"), as
// the Linux build's debugger output does; without it the output goes on to Windows.
LONG WINAPI CaptureDebugOutput(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const char* sink = std::getenv("TARNWICK_DEBUG_OUTPUT");
    if (sink == nullptr || std::strncmp(sink, "file:", 5) != 0 || sink[5] == '\0') {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);  // with NUL
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::FILE* file = std::fopen(sink + 5, "ab")) {
        if (text != nullptr && length > 1) std::fwrite(text, 1, length - 1, file);
        std::fclose(file);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

[[maybe_unused]] const PVOID g_debugOutputHandler =
    AddVectoredExceptionHandler(1, &CaptureDebugOutput);

// --- the event log ------------------------------------------------------------------------------
// What the modules of this build report through the event-log API, recorded on its way to
// Windows (see tarnwick_store.h): their import tables are pointed at the Record* functions below,
// which call Windows' own functions and keep a copy of each event Windows accepted.

using RegisterEventSourceAFunction = HANDLE(WINAPI*)(LPCSTR, LPCSTR);
using ReportEventAFunction = BOOL(WINAPI*)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCSTR*,
                                           LPVOID);
using DeregisterEventSourceFunction = BOOL(WINAPI*)(HANDLE);

struct RecordedEvent {
    TarnwickEvent event{};
    std::string source;
    std::vector<std::string> strings;
    std::vector<BYTE> data;
};

struct EventCapture {
    RegisterEventSourceAFunction registerSource = nullptr;
    ReportEventAFunction report = nullptr;
    DeregisterEventSourceFunction deregisterSource = nullptr;
    std::mutex mutex;
    // Registered sources, the latest last: Windows may give every source the same handle, so
    // a handle names the source registered last with it and still registered.
    std::vector<std::pair<HANDLE, std::string>> sources;
    std::vector<RecordedEvent> events;
    unsigned long long lastRecord = 0;
};

// Never destroyed: a DLL may still report while the program's static objects go.
EventCapture& Capture() {
    static EventCapture* capture = [] {
        auto* created = new EventCapture;
        if (HMODULE advapi = LoadLibraryA("advapi32.dll")) {
            created->registerSource = reinterpret_cast<RegisterEventSourceAFunction>(
                reinterpret_cast<void*>(GetProcAddress(advapi, "RegisterEventSourceA")));
            created->report = reinterpret_cast<ReportEventAFunction>(
                reinterpret_cast<void*>(GetProcAddress(advapi, "ReportEventA")));
            created->deregisterSource = reinterpret_cast<DeregisterEventSourceFunction>(
                reinterpret_cast<void*>(GetProcAddress(advapi, "DeregisterEventSource")));
        }
        return created;
    }();
    return *capture;
}

HANDLE WINAPI RecordRegisterEventSourceA(LPCSTR server, LPCSTR sourceName) {
    EventCapture& capture = Capture();
    HANDLE handle = capture.registerSource(server, sourceName);
    if (handle != nullptr) {
        const DWORD error = GetLastError();
        try {
            std::lock_guard<std::mutex> lock(capture.mutex);
            capture.sources.emplace_back(handle, sourceName != nullptr ? sourceName : "");
        } catch (...) {  // the call goes on unrecorded; nothing may leave into the caller
        }
        SetLastError(error);
    }
    return handle;
}

BOOL WINAPI RecordDeregisterEventSource(HANDLE handle) {
    EventCapture& capture = Capture();
    {
        std::lock_guard<std::mutex> lock(capture.mutex);
        for (auto it = capture.sources.rbegin(); it != capture.sources.rend(); ++it) {
            if (it->first == handle) {
                capture.sources.erase(std::next(it).base());
                break;
            }
        }
    }
    return capture.deregisterSource(handle);
}

BOOL WINAPI RecordReportEventA(HANDLE handle, WORD type, WORD category, DWORD id, PSID user,
                               WORD numStrings, DWORD dataSize, LPCSTR* strings, LPVOID data) {
    EventCapture& capture = Capture();
    const BOOL accepted =
        capture.report(handle, type, category, id, user, numStrings, dataSize, strings, data);
    if (!accepted) return accepted;
    const DWORD error = GetLastError();
    try {
        RecordedEvent recorded;
        recorded.event.timeWritten = static_cast<long long>(std::time(nullptr));
        recorded.event.eventType = type;
        recorded.event.category = category;
        recorded.event.eventId = id;
        recorded.event.processId = GetCurrentProcessId();
        if (strings != nullptr) {
            for (WORD i = 0; i < numStrings; ++i) {
                recorded.strings.emplace_back(strings[i] != nullptr ? strings[i] : "");
            }
        }
        if (data != nullptr && dataSize > 0) {
            const auto* bytes = static_cast<const BYTE*>(data);
            recorded.data.assign(bytes, bytes + dataSize);
        }
        std::lock_guard<std::mutex> lock(capture.mutex);
        for (auto it = capture.sources.rbegin(); it != capture.sources.rend(); ++it) {
            if (it->first == handle) {
                recorded.source = it->second;
                break;
            }
        }
        recorded.event.recordNumber = ++capture.lastRecord;
        capture.events.push_back(std::move(recorded));
    } catch (...) {  // the event went to Windows; only the copy is lost
    }
    SetLastError(error);
    return accepted;
}

// Points every entry of module's import address table that holds real at replacement.
void PatchImports(HMODULE module, const void* real, const void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return;
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size == 0) return;
    using Slot = decltype(IMAGE_THUNK_DATA{}.u1.Function);
    const auto wanted = reinterpret_cast<Slot>(real);
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0 && d->FirstThunk != 0; ++d) {
        for (auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
             thunk->u1.Function != 0; ++thunk) {
            if (thunk->u1.Function != wanted) continue;
            DWORD protection = 0;
            if (!VirtualProtect(&thunk->u1.Function, sizeof(Slot), PAGE_READWRITE, &protection)) {
                continue;
            }
            thunk->u1.Function = reinterpret_cast<Slot>(replacement);
            VirtualProtect(&thunk->u1.Function, sizeof(Slot), protection, &protection);
        }
    }
}

// The folder of a module's path, with its final separator ("" when it has none).
std::string FolderOf(const char* path) {
    const char* last = std::strrchr(path, '\\');
    return last != nullptr ? std::string(path, static_cast<std::size_t>(last - path + 1))
                           : std::string();
}

// Points the event-log imports of the program and of the DLLs in its folder at the recorder;
// Windows' own DLLs are left alone. Entries already pointed there no longer hold Windows'
// functions, so calling it again only reaches modules loaded since.
void CaptureEventLog() {
    EventCapture& capture = Capture();
    if (capture.registerSource == nullptr || capture.report == nullptr ||
        capture.deregisterSource == nullptr) {
        return;
    }
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    if (length == 0 || length >= sizeof program) return;
    const std::string folder = FolderOf(program);
    if (folder.empty()) return;
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 10 && snapshot == INVALID_HANDLE_VALUE; ++attempt) {
        snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    }
    if (snapshot == INVALID_HANDLE_VALUE) return;
    MODULEENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry)) {
        if (_stricmp(FolderOf(entry.szExePath).c_str(), folder.c_str()) != 0) continue;
        PatchImports(entry.hModule, reinterpret_cast<const void*>(capture.registerSource),
                     reinterpret_cast<const void*>(&RecordRegisterEventSourceA));
        PatchImports(entry.hModule, reinterpret_cast<const void*>(capture.report),
                     reinterpret_cast<const void*>(&RecordReportEventA));
        PatchImports(entry.hModule, reinterpret_cast<const void*>(capture.deregisterSource),
                     reinterpret_cast<const void*>(&RecordDeregisterEventSource));
    }
    CloseHandle(snapshot);
}

[[maybe_unused]] const bool g_eventLogCaptured = (CaptureEventLog(), true);

}  // namespace

extern "C" DWORD TarnwickStore_Open(const char* /*path*/) {
    static std::atomic<unsigned> counter{0};
    CaptureEventLog();
    {
        EventCapture& capture = Capture();
        std::lock_guard<std::mutex> lock(capture.mutex);
        capture.events.clear();
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    EndRedirection();
    std::snprintf(g_scratch, sizeof g_scratch, "%s\\%lu-%u", kScratchRoot, GetCurrentProcessId(),
                  counter.fetch_add(1));
    RegDeleteTreeA(HKEY_CURRENT_USER, g_scratch);  // left over by a process that died
    HKEY scratch = nullptr;
    LSTATUS status =
        RegCreateKeyExA(HKEY_CURRENT_USER, g_scratch, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &scratch, nullptr);
    if (status != ERROR_SUCCESS) {
        g_scratch[0] = '\0';
        return static_cast<DWORD>(status);
    }
    status = RegOverridePredefKey(HKEY_LOCAL_MACHINE, scratch);
    RegCloseKey(scratch);
    if (status != ERROR_SUCCESS) EndRedirection();
    return static_cast<DWORD>(status);
}

extern "C" void TarnwickStore_Close(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    EndRedirection();
}

extern "C" void TarnwickFault_Arm(unsigned long, unsigned long, DWORD) {}
extern "C" void TarnwickFault_Clear(void) {}
extern "C" unsigned long TarnwickFault_Failed(void) {
    return 0;
}
extern "C" unsigned long TarnwickFault_Calls(void) {
    return 0;
}

extern "C" DWORD TarnwickStore_ReadEvents(const char* source, TarnwickEventCallback callback,
                                          void* context) {
    if (callback == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<RecordedEvent> events;
    try {
        EventCapture& capture = Capture();
        std::lock_guard<std::mutex> lock(capture.mutex);
        for (const RecordedEvent& recorded : capture.events) {
            if (source == nullptr || _stricmp(recorded.source.c_str(), source) == 0) {
                events.push_back(recorded);
            }
        }
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (RecordedEvent& recorded : events) {  // the copies: the callback may report events
        std::vector<const char*> pointers;
        for (const std::string& text : recorded.strings) pointers.push_back(text.c_str());
        TarnwickEvent event = recorded.event;
        event.source = recorded.source.c_str();
        event.numStrings = static_cast<WORD>(pointers.size());
        event.strings = pointers.data();
        event.data = recorded.data.empty() ? nullptr : recorded.data.data();
        event.dataSize = static_cast<DWORD>(recorded.data.size());
        if (!callback(&event, context)) break;
    }
    return ERROR_SUCCESS;
}

extern "C" DWORD TarnwickStore_SetServiceState(const char*, DWORD) {
    return ERROR_CALL_NOT_IMPLEMENTED;
}

extern "C" void TarnwickSleep_SetVirtual(BOOL) {}
extern "C" unsigned long long TarnwickSleep_Total(void) {
    return 0;
}
