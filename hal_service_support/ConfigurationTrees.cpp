// The writers of the configuration, Ready and Active trees.
#include "ConfigurationTrees.h"

#include <string>

#include "RegistryAccess.h"
#include "Trace.h"

namespace mtsrv {

namespace {

// Channel count of span `span` (0-based); 0 when the board reports none.
DWORD Channels(const MT_SrvHwInfoElem& board, int span) {
    // The span is checked against portsPerSpan rather than noOfSpans; a negative span becomes a
    // huge index and also yields 0.
    const auto index = static_cast<std::size_t>(span);
    return index < board.portsPerSpan.size() ? board.portsPerSpan[index] : 0;
}

int Spans(const MT_SrvHwInfoElem& board) {
    return static_cast<int>(board.noOfSpans);
}

DWORD LogicalId(const MT_SrvHwInfoElem& board) {
    return static_cast<DWORD>(board.logicalID);
}

// Traces the exit with the result as 0 or 1 and passes the result through, so each writer can end
// with return Exit(...).
bool Exit(const char* operation, bool result) {
    TraceMessage("Exiting: %s(%d)", operation, result ? 1 : 0);
    return result;
}

}  // namespace

void UpdateRegistry(const HwInfoMap& boards) {
    TraceMessage("Entering: UpdateRegistry");
    // The telephony trees are written only after the whole configuration tree succeeded; the
    // caller gets no result either way.
    if (UpdateConfigurationRegistry(boards)) UpdateTelephonyRegistry(boards);
    TraceMessage("Exiting: UpdateRegistry");
}

bool UpdateConfigurationRegistry(const HwInfoMap& boards) {
    TraceMessage("Entering: UpdateConfigurationRegistry");
    Key root;
    bool result = false;
    // An empty map or a root that cannot be opened leaves result false, so the telephony trees are
    // then skipped.
    if (root.open(HKEY_LOCAL_MACHINE, kConfigurationRoot, kConfigurationAccess)) {
        int index = 0;
        for (const auto& entry : boards) {
            // The key number is the board's position in the map, not its logical id.
            result = UpdateConfigurationBoardRegistry(root.get(), index++, entry.second);
            if (!result) break;
        }
    }
    return Exit("UpdateConfigurationRegistry", result);
}

bool UpdateConfigurationBoardRegistry(HKEY root, int index, const MT_SrvHwInfoElem& board) {
    const char* const operation = "UpdateConfigurationBoardRegistry";
    TraceMessage("Entering: %s", operation);
    PathBuffer name;
    PathBuffer path;
    // For index 2 the key name is "2"; the full path serves only for the trace lines.
    if (!FormatPath(name, "%d", index) ||
        !FormatPath(path, "%s\\%s", kConfigurationRoot, name.data())) {
        return Exit(operation, false);
    }
    if (KeyExists(root, name.data())) {
        // An existing configuration is the host's: it stays as it is.
        TraceMessage("Found <%s>", path.data());
        return Exit(operation, true);
    }
    TraceMessage("Creating <%s>", path.data());
    Key key;
    if (!key.create(root, name.data(), KEY_READ | KEY_WRITE)) return Exit(operation, false);
    // The writes stop at the first failure, and the key created above stays behind with the values
    // written so far.
    bool result = SetDword(key.get(), "BoardLogicalID", LogicalId(board)) &&
                  SetDword(key.get(), "BoardState", 1) &&
                  SetDword(key.get(), "NetworkInterfaceNumber", board.noOfSpans) &&
                  SetText(key.get(), "SerialNumber", board.serialNo);
    if (result) {
        // The result is that of the last span: a board without spans yields false.
        result = false;
        for (int span = 0; span < Spans(board); ++span) {
            result = UpdateConfigurationSpanRegistry(key.get(), span, board);
            if (!result) break;
        }
    }
    return Exit(operation, result);
}

bool UpdateConfigurationSpanRegistry(HKEY boardKey, int span, const MT_SrvHwInfoElem& board) {
    const char* const operation = "UpdateConfigurationSpanRegistry";
    TraceMessage("Entering: %s", operation);
    PathBuffer name;
    Key key;
    // Span 0 gets key "1"; a span missing from portsPerSpan is written with NumberOfPorts 0.
    const bool result = FormatPath(name, "%d", span + 1) &&
                        key.create(boardKey, name.data(), KEY_READ | KEY_WRITE) &&
                        SetDword(key.get(), "Active", 1) &&
                        SetDword(key.get(), "NumberOfPorts", Channels(board, span));
    return Exit(operation, result);
}

bool UpdateTelephonyRegistry(const HwInfoMap& boards) {
    TraceMessage("Entering: UpdateTelephonyRegistry");
    bool result = UpdateTelephonyReadyRegistry(boards);
    // Active is refreshed only from a Ready tree that was fully written.
    if (result) result = UpdateTelephonyActiveRegistry();
    return Exit("UpdateTelephonyRegistry", result);
}

bool UpdateTelephonyReadyRegistry(const HwInfoMap& boards) {
    TraceMessage("Entering: UpdateTelephonyReadyRegistry");
    Key root;
    bool result = false;
    // The Ready keys are rewritten for every board on each update, unlike the configuration keys,
    // which are kept once they exist.
    if (root.open(HKEY_LOCAL_MACHINE, kReadyBoardsRoot, KEY_READ | KEY_WRITE)) {
        int index = 0;
        for (const auto& entry : boards) {
            result = UpdateTelephonyBoardRegistry(root.get(), index++, entry.second);
            if (!result) break;
        }
    }
    return Exit("UpdateTelephonyReadyRegistry", result);
}

bool UpdateTelephonyBoardRegistry(HKEY root, int index, const MT_SrvHwInfoElem& board) {
    const char* const operation = "UpdateTelephonyBoardRegistry";
    TraceMessage("Entering: %s", operation);
    PathBuffer name;
    PathBuffer configuration;
    // The Ready key is named by logical id (logicalID 3 gives "03"), while MTCRegKey points to the
    // configuration key named by map index (index 0 gives the configuration root plus "\0").
    if (!FormatPath(name, "%02d", static_cast<int>(board.logicalID)) ||
        !FormatPath(configuration, "%s\\%d", kConfigurationRoot, index)) {
        return Exit(operation, false);
    }
    TraceMessage("Updating <%d,%s>", index, name.data());
    Key key;
    // The span subtree is written last, so a board's own values are in place even when a span
    // fails.
    const bool result = key.create(root, name.data(), KEY_READ | KEY_WRITE) &&
                        SetDword(key.get(), "ForUse", 1) &&
                        SetText(key.get(), "MTCRegKey", configuration.data()) &&
                        SetDword(key.get(), "NetworkInterfaceNumber", board.noOfSpans) &&
                        SetText(key.get(), "SerialNumber", board.serialNo) &&
                        UpdateTelephonySpansRegistry(key.get(), index, board);
    return Exit(operation, result);
}

bool UpdateTelephonySpansRegistry(HKEY boardKey, int index, const MT_SrvHwInfoElem& board) {
    const char* const operation = "UpdateTelephonySpansRegistry";
    TraceMessage("Entering: %s", operation);
    Key spans;
    bool result = false;
    // result starts false, so a board without spans, or a Spans key that cannot be created, fails
    // the board.
    if (spans.create(boardKey, "Spans", KEY_READ | KEY_WRITE)) {
        for (int span = 0; span < Spans(board); ++span) {
            result = UpdateTelephonySpanRegistry(spans.get(), index, span, board);
            if (!result) break;
        }
    }
    return Exit(operation, result);
}

bool UpdateTelephonySpanRegistry(HKEY spansKey, int index, int span,
                                 const MT_SrvHwInfoElem& board) {
    TraceMessage("Entering: UpdateTelephonySpanRegistry <b%d, s%d>", index, span);
    PathBuffer name;
    PathBuffer configuration;
    Key key;
    // "Alias" is emptied on every update, whatever the host set there before.
    const bool result =
        FormatPath(name, "%02d%02d", static_cast<int>(board.logicalID), span + 1) &&
        FormatPath(configuration, "%s\\%d\\%d", kConfigurationRoot, index, span + 1) &&
        key.create(spansKey, name.data(), KEY_READ | KEY_WRITE) &&
        SetText(key.get(), "Alias", "") && SetDword(key.get(), "ForUse", 1) &&
        SetText(key.get(), "MTCRegKey", configuration.data()) &&
        SetDword(key.get(), "NumberOfPorts", Channels(board, span)) &&
        UpdateTelephonyPortsRegistry(key.get(), span, board);
    return Exit("UpdateTelephonySpanRegistry", result);
}

bool UpdateTelephonyPortsRegistry(HKEY spanKey, int span, const MT_SrvHwInfoElem& board) {
    const char* const operation = "UpdateTelephonyPortsRegistry";
    TraceMessage("Entering: %s", operation);
    Key ports;
    bool result = false;
    if (ports.create(spanKey, "Ports", KEY_READ | KEY_WRITE)) {
        // The result is that of the last port: a span without channels yields false.
        const int channels = static_cast<int>(Channels(board, span));
        // Ports are numbered from 1 in their key names, so port 0 becomes key number 1.
        for (int port = 0; port < channels; ++port) {
            result = UpdateTelephonyPortRegistry(ports.get(), span, port, board);
            if (!result) break;
        }
    }
    return Exit(operation, result);
}

bool UpdateTelephonyPortRegistry(HKEY portsKey, int span, int port, const MT_SrvHwInfoElem& board) {
    TraceMessage("Entering: UpdateTelephonyPortRegistry <s%d, p%d>", span, port);
    PathBuffer name;
    Key key;
    // Port numbers are four hex digits: logicalID 3, span 0, port 9 give "0301000A".
    bool result = FormatPath(name, "%02d%02d%04X", static_cast<int>(board.logicalID), span + 1,
                             static_cast<unsigned>(port + 1)) &&
                  key.create(portsKey, name.data(), KEY_READ | KEY_WRITE) &&
                  SetDword(key.get(), "ForUse", 1);
    if (result) {
        // The host's own port type stays; a port without one gets type 1.
        DWORD type = 0;
        // Any failed query, not only a missing value, writes type 1; a type that is read is left
        // as it is.
        if (!QueryDword(key.get(), "Type", type)) result = SetDword(key.get(), "Type", 1);
    }
    return Exit("UpdateTelephonyPortRegistry", result);
}

bool UpdateTelephonyActiveRegistry() {
    TraceMessage("Entering: UpdateTelephonyActiveRegistry");
    PathBuffer readyPath;
    Key ready;
    Key active;
    // The Boards subtree under kTelephonyRoot\Ready is copied into the Active root; a failed open
    // or copy gives false.
    const bool result = FormatPath(readyPath, "%s\\Ready", kTelephonyRoot) &&
                        ready.open(HKEY_LOCAL_MACHINE, readyPath.data(), KEY_READ | KEY_WRITE) &&
                        active.open(HKEY_LOCAL_MACHINE, kActiveBoardsRoot, KEY_READ | KEY_WRITE) &&
                        RegCopyTreeA(ready.get(), "Boards", active.get()) == ERROR_SUCCESS;
    return Exit("UpdateTelephonyActiveRegistry", result);
}

}  // namespace mtsrv
