// Validation of the board configurations against the boards found, and the renumbering of the
// board keys that remain.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ConfigurationTrees.h"
#include "RegistryAccess.h"
#include "Trace.h"

namespace mtsrv {

namespace {

constexpr DWORD kAbsent = 0xFFFF;

// A board key's number: its name is the decimal text "%d" would give (no sign, no leading zero,
// no other character). Other subkeys belong to the host and are left alone.
bool BoardKeyNumber(const std::string& name, int& number) {
    if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == '0')) return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    number = std::atoi(name.c_str());
    return true;
}

struct BoardKey {
    int number = 0;
    std::string name;
};

// The board keys under the root in ascending numeric order; false when the enumeration failed
// (the keys read so far are returned).
bool BoardKeys(HKEY root, std::vector<BoardKey>& keys) {
    std::vector<std::string> names;
    const bool complete = SubkeyNames(root, names);
    for (const std::string& name : names) {
        BoardKey key{0, name};
        if (BoardKeyNumber(name, key.number)) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(),
              [](const BoardKey& a, const BoardKey& b) { return a.number < b.number; });
    return complete;
}

// Renames root\from to root\to by copying the whole key; false when the renumbering is to stop.
// A rename onto an existing key would merge two boards' configurations: it fails like a failed
// copy. When key `to` cannot be created the old key stays where it is and the walk goes on.
bool RenameBoardKey(HKEY root, const char* from, const char* to) {
    TraceMessage("Renaming to <%s>", to);
    if (KeyExists(root, to)) {
        TraceMessage("Configuration <%s> exists already; <%s> is not merged into it", to, from);
        return false;
    }
    Key target;
    bool createdNew = false;
    if (!target.create(root, to, KEY_READ | KEY_WRITE, &createdNew)) return true;
    if (!createdNew) return false;  // appeared meanwhile: never merge
    if (RegCopyTreeA(root, from, target.get()) != ERROR_SUCCESS) return false;
    DeleteKeyTree(kConfigurationRoot, from);
    return true;
}

// Why a configuration is not kept; null when it matches its board.
const char* Mismatch(HKEY key, DWORD rid, const HwInfoMap& boards) {
    const auto board = rid <= 0x7FFFFFFF ? boards.find(static_cast<int32_t>(rid)) : boards.end();
    if (board == boards.end() || static_cast<DWORD>(board->second.logicalID) != rid) {
        return "no such board";
    }
    const MT_SrvHwInfoElem& found = board->second;
    if (ReadText(key, "SerialNumber") != found.serialNo) return "serial number differs";
    if (ReadDwordOr(key, "NetworkInterfaceNumber", kAbsent) != found.noOfSpans) {
        return "span count differs";
    }
    Key span;
    if (span.open(key, "1", KEY_READ)) {
        const DWORD ports = ReadDwordOr(span.get(), "NumberOfPorts", kAbsent);
        TraceMessage("NumberOfPorts %d", static_cast<int>(ports));
        // A board without spans has no first span to compare with: a span key there is stale.
        if (found.portsPerSpan.empty() || ports != found.portsPerSpan.front()) {
            return "first span differs";
        }
    }
    return nullptr;
}

}  // namespace

void RemoveModifiedBoardFromRegistry(const HwInfoMap& boards) {
    TraceMessage("Entering: RemoveModifiedBoardFromRegistry");
    Key root;
    if (!root.open(HKEY_LOCAL_MACHINE, kConfigurationRoot, kConfigurationAccess)) {
        TraceMessage("Exiting: RemoveModifiedBoardFromRegistry");
        return;
    }
    const DWORD oldCount = ReadDwordOr(root.get(), "NumberOfBoards", 0);
    SetDword(root.get(), "NumberOfBoards", static_cast<DWORD>(boards.size()));
    TraceMessage("NumberOfBoards %d", static_cast<int>(oldCount));

    // The keys actually there are validated and counted, whatever "NumberOfBoards" said.
    std::vector<BoardKey> keys;
    BoardKeys(root.get(), keys);
    int seen = 0;
    int removed = 0;
    bool inOrder = true;
    std::set<DWORD> keptIds;
    for (const BoardKey& boardKey : keys) {
        DWORD rid = kAbsent;
        const char* mismatch = nullptr;
        {
            Key key;
            if (!key.open(root.get(), boardKey.name.c_str(), KEY_READ)) break;
            rid = ReadDwordOr(key.get(), "BoardLogicalID", kAbsent);
            TraceMessage("Validating Configuration <%d,%d> <%s\\%s>", boardKey.number,
                         static_cast<int>(rid), kConfigurationRoot, boardKey.name.c_str());
            mismatch = Mismatch(key.get(), rid, boards);
        }
        inOrder = inOrder && boardKey.number == seen;
        ++seen;
        // Board keys must follow the boards' order with one key per board; a key for a board
        // that an earlier key already holds, or that comes out of order, is removed.
        const bool duplicate = mismatch == nullptr && keptIds.count(rid) != 0;
        if (mismatch == nullptr && !duplicate && !keptIds.empty() && rid < *keptIds.rbegin()) {
            mismatch = "out of order";
        }
        if (mismatch == nullptr && !duplicate) {
            keptIds.insert(rid);
            continue;
        }

        PathBuffer path;
        if (!FormatPath(path, "%s\\%s", kConfigurationRoot, boardKey.name.c_str())) continue;
        TraceMessage("Removing Configuration <%s>", path.data());
        DeleteKeyTree(kConfigurationRoot, boardKey.name.c_str());
        ++removed;
        // The telephony keys of a logical id that another configuration keeps stay.
        if (duplicate || keptIds.count(rid) != 0) {
            TraceMessage("Configuration <%s> repeats logical id %d", path.data(),
                         static_cast<int>(rid));
            continue;
        }
        PathBuffer name;
        if (!FormatPath(name, "%02d", static_cast<int>(rid))) continue;
        TraceMessage("Removing Active <%s>", name.data());
        DeleteKeyTree(kActiveBoardsRoot, name.data());
        TraceMessage("Removing Ready <%s>", name.data());
        DeleteKeyTree(kReadyBoardsRoot, name.data());
    }

    if (removed > 0 || !inOrder) RebaseRegistryBoards(root.get());
    const int kept = seen - removed;
    if (kept > 0 && static_cast<int>(boards.size()) > kept) {
        MakeRoomForMapBoardsInRegistry(root.get(), kept, boards);
    }
    TraceMessage("Exiting: RemoveModifiedBoardFromRegistry");
}

void RebaseRegistryBoards(HKEY root) {
    TraceMessage("Entering: RebaseRegistryBoards");
    std::vector<BoardKey> keys;
    BoardKeys(root, keys);
    int position = 0;
    for (const BoardKey& key : keys) {
        TraceMessage("Found Configuration <%s>", key.name.c_str());
        const int target = position++;
        if (key.number == target) continue;
        PathBuffer name;
        if (!FormatPath(name, "%d", target)) break;
        if (!RenameBoardKey(root, key.name.c_str(), name.data())) break;
    }
    TraceMessage("Exiting: RebaseRegistryBoards");
}

void MoveBoardsInRegistry(HKEY root, int moveStart, int moveCount) {
    TraceMessage("Entering: MoveBoardsInRegistry");
    const int moveEnd = moveStart + moveCount - 1;
    TraceMessage("move_start %d, move_end %d", moveStart, moveEnd);
    for (int board = moveEnd; board >= moveStart; --board) {
        PathBuffer from;
        PathBuffer to;
        if (!FormatPath(from, "%d", board) || !FormatPath(to, "%d", board + 1)) break;
        if (!KeyExists(root, from.data())) continue;
        TraceMessage("Opened <%s>", from.data());
        if (!RenameBoardKey(root, from.data(), to.data())) break;
    }
    TraceMessage("Exiting: MoveBoardsInRegistry");
}

void MakeRoomForMapBoardsInRegistry(HKEY root, int kept, const HwInfoMap& boards) {
    TraceMessage("Entering: MakeRoomForMapBoardsInRegistry <cnt %d>",
                 static_cast<int>(boards.size()) - kept);
    auto finish = [] { TraceMessage("Exiting: MakeRoomForMapBoardsInRegistry"); };
    if (boards.empty() || kept <= 0) return finish();

    int n = kept - 1;
    PathBuffer name;
    DWORD rid = kAbsent;
    {
        Key key;
        if (!FormatPath(name, "%d", n) || !key.open(root, name.data(), KEY_READ)) return finish();
        rid = ReadDwordOr(key.get(), "BoardLogicalID", kAbsent);
    }
    // Walk the map from its largest logical id down, like a merge with the keys from the
    // highest down; ids compare as unsigned numbers.
    auto position = std::prev(boards.end());
    const auto first = boards.begin();
    auto mid = [&] { return static_cast<DWORD>(position->second.logicalID); };
    TraceMessage("key <%s>, rid %d, mid %d", name.data(), static_cast<int>(rid),
                 static_cast<int>(mid()));
    // New boards above every kept key need no room.
    while (mid() > rid && position != first) {
        --position;
        if (position != first) {
            TraceMessage("key <%s>, rid %d, mid %d", name.data(), static_cast<int>(rid),
                         static_cast<int>(mid()));
        }
    }
    int moveCount = 0;
    for (;;) {
        TraceMessage("key <%s>, rid %d, mid %d, move_board_cnt %d", name.data(),
                     static_cast<int>(rid), static_cast<int>(mid()), moveCount);
        if (mid() != rid) MoveBoardsInRegistry(root, mid() > rid ? n + 1 : n, moveCount);
        if (mid() == rid && n > 0) {
            --n;
            Key key;
            if (!FormatPath(name, "%d", n) || !key.open(root, name.data(), KEY_READ)) break;
            DWORD value = 0;
            if (QueryDword(key.get(), "BoardLogicalID", value)) rid = value;
        }
        ++moveCount;
        if (position == first) break;
        --position;
    }
    finish();
}

}  // namespace mtsrv
