// Event log of the Win32 subset: records in the system store and copies in syslog.
#include <syslog.h>
#include <tarnwick_store.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime.h"

using namespace tarnwick::win32;

namespace {

// The six event types ReportEventA accepts; any other value, including a combination of these, is
// rejected as a bad parameter.
bool knownType(WORD type) {
    switch (type) {
        case EVENTLOG_SUCCESS:
        case EVENTLOG_ERROR_TYPE:
        case EVENTLOG_WARNING_TYPE:
        case EVENTLOG_INFORMATION_TYPE:
        case EVENTLOG_AUDIT_SUCCESS:
        case EVENTLOG_AUDIT_FAILURE:
            return true;
        default:
            return false;
    }
}

// Both audit kinds share LOG_NOTICE; success, information and anything else fall through to
// LOG_INFO.
int syslogPriority(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
            return LOG_ERR;
        case EVENTLOG_WARNING_TYPE:
            return LOG_WARNING;
        case EVENTLOG_AUDIT_SUCCESS:
        case EVENTLOG_AUDIT_FAILURE:
            return LOG_NOTICE;
        default:
            return LOG_INFO;
    }
}

// Sets the last error and returns FALSE, so BOOL functions can fail in one statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Owns the text and bytes of one stored event, so the pointers placed in event stay valid while
// the callback runs.
struct EventRow {
    TarnwickEvent event{};
    std::string source;
    std::vector<std::string> strings;
    // Filled only after all rows are collected, because moving rows while the vector grows can
    // move short strings' characters and leave earlier c_str pointers dangling.
    std::vector<const char*> pointers;
    std::vector<BYTE> data;
};

}  // namespace

extern "C" {

HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    // Only the local machine is served; any non-empty server name fails.
    if (lpUNCServerName != nullptr && *lpUNCServerName != '\0') {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    if (lpSourceName == nullptr || *lpSourceName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Argument checks come before nextCallFault, so bad arguments are reported even when a fault
    // code is pending.
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(Runtime::instance().mutex());
    return Runtime::instance().addEventSource(lpSourceName);
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
    std::lock_guard<std::recursive_mutex> lock(Runtime::instance().mutex());
    return Runtime::instance().removeEventSource(hEventLog) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
    (void)lpUserSid;
    // The source name is copied out under the runtime lock, which is released before the store
    // write and syslog.
    std::optional<std::string> source;
    {
        std::lock_guard<std::recursive_mutex> lock(Runtime::instance().mutex());
        source = Runtime::instance().eventSource(hEventLog);
    }
    if (!source) return fail(ERROR_INVALID_HANDLE);
    // Also rejects strings or data announced by a count but not supplied.
    if (!knownType(wType) || (wNumStrings > 0 && lpStrings == nullptr) ||
        (dwDataSize > 0 && lpRawData == nullptr)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    std::string packed;  // each string followed by its NUL
    std::string message;
    // For strings "a" and "bc", packed becomes "a\0bc\0" and message "a bc"; a null element fails
    // before anything is stored.
    for (WORD i = 0; i < wNumStrings; ++i) {
        if (lpStrings[i] == nullptr) return fail(ERROR_INVALID_PARAMETER);
        packed.append(lpStrings[i]);
        packed.push_back('\0');
        if (i > 0) message.push_back(' ');
        message.append(lpStrings[i]);
    }

    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.write([&]() -> LONG {
            // Seconds since the Unix epoch from the system clock.
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
            Statement s = store.prepare(
                "INSERT INTO events(time, source, fold, type, category, event_id, pid, "
                "num_strings, strings, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // fold holds foldName of the source, the same form TarnwickStore_ReadEvents compares
            // against when filtering by source.
            s.bind(1, static_cast<std::int64_t>(seconds))
                .bind(2, *source)
                .bind(3, foldName(*source))
                .bind(4, wType)
                .bind(5, wCategory)
                .bind(6, dwEventID)
                .bind(7, static_cast<std::int64_t>(::getpid()))
                .bind(8, wNumStrings)
                .bindBlob(9, packed.data(), packed.size())
                .bindBlob(10, lpRawData, dwDataSize)
                .run();
            return ERROR_SUCCESS;
        });
    });
    // The text is passed as an argument, never as the format.
    syslog(LOG_USER | syslogPriority(wType), "%s[%u]: %s", source->c_str(), dwEventID,
           message.c_str());
    // The syslog copy is sent whether or not the store write succeeded; a store failure code is
    // then reported as the last error.
    if (rc != ERROR_SUCCESS) return fail(static_cast<DWORD>(rc));
    return TRUE;
}

// Returns a Win32 code directly instead of through the last error.
DWORD TarnwickStore_ReadEvents(const char* source, TarnwickEventCallback callback, void* context) {
    if (callback == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<EventRow> rows;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            Statement all = store.prepare(
                "SELECT id, time, type, category, event_id, pid, source, num_strings, strings, "
                "data FROM events ORDER BY id");
            Statement bySource = store.prepare(
                "SELECT id, time, type, category, event_id, pid, source, num_strings, strings, "
                "data FROM events WHERE fold = ? ORDER BY id");
            // Both statements are prepared; a null source selects every event, otherwise the
            // folded name selects one source's events.
            Statement& s = source != nullptr ? bySource : all;
            if (source != nullptr) s.bind(1, foldName(source));
            while (s.step()) {
                EventRow row;
                row.event.recordNumber = static_cast<unsigned long long>(s.integer(0));
                row.event.timeWritten = s.integer(1);
                row.event.eventType = static_cast<WORD>(s.integer(2));
                row.event.category = static_cast<WORD>(s.integer(3));
                row.event.eventId = static_cast<DWORD>(s.integer(4));
                row.event.processId = static_cast<DWORD>(s.integer(5));
                row.source = s.text(6);
                // Splits the blob at each NUL until count strings are found, then pads to count:
                // with count 3 and packed "a\0", the strings are "a", "" and "".
                auto count = static_cast<std::size_t>(s.integer(7));
                std::vector<BYTE> packed = s.blob(8);
                std::size_t start = 0;
                for (std::size_t i = 0; i < packed.size() && row.strings.size() < count; ++i) {
                    if (packed[i] == 0) {
                        row.strings.emplace_back(
                            reinterpret_cast<const char*>(packed.data()) + start, i - start);
                        start = i + 1;
                    }
                }
                row.strings.resize(count);
                row.data = s.blob(9);
                rows.push_back(std::move(row));
            }
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // Callbacks run only after the store read has returned, in record-number order.
    for (auto& row : rows) {
        for (const auto& text : row.strings) row.pointers.push_back(text.c_str());
        row.event.source = row.source.c_str();
        row.event.numStrings = static_cast<WORD>(row.strings.size());
        row.event.strings = row.pointers.data();
        // An empty data blob is presented as a null pointer with size 0.
        row.event.data = row.data.empty() ? nullptr : row.data.data();
        row.event.dataSize = static_cast<DWORD>(row.data.size());
        // A callback returning false stops delivery; the function still returns success.
        if (!callback(&row.event, context)) break;
    }
    return ERROR_SUCCESS;
}

}  // extern "C"
