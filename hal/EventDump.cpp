/*
 * Turns host event objects into one line of text, cut to a caller's buffer: the event name with
 * its result and detail codes, the handle text, then a payload text for the kinds that have one.
 * DumpEvent builds the whole line at once. CaptureDump instead copies the four header fields and
 * renders only the payload straight away, and RenderCapturedDump later rebuilds the header from
 * those fields and appends the stored payload, giving the same text. Header and handle texts pass
 * through per-thread caches keyed by their inputs, and only texts that fitted their scratch buffer
 * whole are cached. Which kinds print a payload is settled at compile time by the PayloadText
 * specialisations, and at run time by a dynamic_cast to the row's payload type.
 */
#include "EventDump.h"

#include <cstddef>
#include <utility>

#include "TraceObject.h"
#include "mtcore/Events.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"

namespace hal {

using MTCore::Core_TransInfo;
using MTCore::MT_HandleUtils;
namespace ids = MTCore::ids;

namespace {

// The text of one value, remembered by the thread that made it last: a thread that writes dumps
// (the logging library's writer) sees the same handles and event headers over and over.
template <class Key, size_t Size>
struct RememberedText {
    // False until a text is kept, and set false again when an over-long text is offered, so Use
    // reports a miss instead of replaying a stale or cut text.
    bool valid = false;
    Key key{};
    size_t size = 0;
    char text[Size];

    // On a hit, writes the stored text through out, which still cuts it to out's room, and returns
    // true. On a miss it writes nothing, so the caller can build the text and Keep it.
    bool Use(DumpWriter& out, const Key& k) const {
        if (!valid || !(key == k)) return false;
        out.Text(std::string_view(text, size));
        return true;
    }
    void Keep(const Key& k, std::string_view t) {
        // A text longer than Size drops the entry rather than storing a cut copy, which Use would
        // later replay as if it were whole. The previous key is forgotten too.
        valid = t.size() <= sizeof text;
        if (!valid) return;
        key = k;
        size = t.size();
        std::memcpy(text, t.data(), t.size());
    }
};

// The texts of the last few values, for a thread that sees a few of them over and over (the
// pump's requests and their completions alternate).
template <class Key, size_t Size, size_t N>
struct RememberedTexts {
    RememberedText<Key, Size> entries[N];
    // This is the slot the next Keep overwrites, cycling through 0..N-1. With N = 4 the fifth key
    // kept lands in entries[0] again, whether or not entries[0] was hit recently.
    size_t next = 0;

    bool Use(DumpWriter& out, const Key& k) const {
        for (const auto& e : entries) {
            if (e.Use(out, k)) return true;
        }
        return false;
    }
    void Keep(const Key& k, std::string_view t) {
        // Eviction ignores use, so a key that is hit often is still overwritten after N further
        // Keeps.
        entries[next].Keep(k, t);
        next = (next + 1) % N;
    }
};

void AppendHandleText(DumpWriter& out, uint32_t handle);

}  // namespace

void AppendHandle(DumpWriter& out, uint32_t handle) {
    // There is one entry per thread, so no locking is needed. A thread dumping handle A, then B,
    // then A again misses each time, because B replaced A.
    thread_local RememberedText<uint32_t, 128> remembered;
    if (remembered.Use(out, handle)) return;
    // The scratch writer marks itself full once 127 characters are written, so a text that may
    // have been cut can be recognised and left uncached.
    char text[128];  // the longest handle text fits
    DumpWriter local(text, sizeof text);
    AppendHandleText(local, handle);
    const std::string_view made(text, local.Written());
    out.Text(made);
    // Only a text that fitted whole is kept.
    if (!local.Full()) remembered.Keep(handle, made);
}

namespace {

void AppendHandleText(DumpWriter& out, uint32_t handle) {
    // The type picks a two-letter label. Resource handles are split further by media resource
    // type, and any resource type not listed is labelled VS. Types outside the four cases leave
    // text null, so the label becomes "Unknown Handle type" and the number.
    const uint32_t type = MT_HandleUtils::MThutl_GetHandleType(handle);
    const char* text = nullptr;
    switch (type) {
        case MTCore::eMT_HANDLE_BOARD:
            text = "BD";
            break;
        case MTCore::eMT_HANDLE_SPAN:
            text = "SP";
            break;
        case MTCore::eMT_HANDLE_LINE:
            text = "LN";
            break;
        case MTCore::eMT_HANDLE_RESOURCE:
            switch (MT_HandleUtils::MThutl_GetMediaResourceType(handle)) {
                case MTCore::eMT_MEDIA_RX_STREAM:
                    text = "RX";
                    break;
                case MTCore::eMT_MEDIA_TX_STREAM:
                    text = "TX";
                    break;
                case MTCore::eMT_MEDIA_PLAYER:
                    text = "PL";
                    break;
                case MTCore::eMT_MEDIA_RECORDER:
                    text = "RC";
                    break;
                case MTCore::eMT_MEDIA_SIGNAL_DETECTOR:
                    text = "SD";
                    break;
                case MTCore::eMT_MEDIA_SIGNAL_GENERATOR:
                    text = "SG";
                    break;
                default:
                    text = "VS";
                    break;
            }
            break;
        default:
            break;
    }
    // "(%09d:B[%02d], S[%02d], %s R[%03d])"
    out.Char('(');
    // The handle is printed as a signed 32-bit value zero-padded to 9 digits. Handle 5 gives
    // 000000005, and a handle above 2147483647 prints with a minus sign.
    out.Int(static_cast<int32_t>(handle), 9);
    out.Text(":B[");
    out.Int(static_cast<int32_t>(MT_HandleUtils::MThutl_GetBoardID(handle)), 2);
    out.Text("], S[");
    out.Int(static_cast<int32_t>(MT_HandleUtils::MThutl_GetSpanID(handle)), 2);
    out.Text("], ");
    if (text != nullptr) {
        out.Text(text);
    } else {
        out.Text("Unknown Handle type ");
        out.Int(static_cast<int32_t>(type));
    }
    out.Text(" R[");
    out.Int(static_cast<int32_t>(MT_HandleUtils::MThutl_GetSpanLineID(handle)), 3);
    out.Text("])");
}

}  // namespace

namespace {

// "%s" of a host string: up to its first NUL, as printf would print its c_str().
void AppendString(DumpWriter& out, const std::string& text) {
    // Going through c_str and the NUL-terminated Text overload stops at the first embedded NUL, as
    // printf's %s of the same string would.
    out.Text(text.c_str());
}

void AppendBoardInfo(DumpWriter& out, const MTCore::Pal_Ev_HwInfoElem& board) {
    // "logicalID(%d) boardDescription(%s) noOfSpans(%d)"
    out.Text("logicalID(");
    out.Int(board.logicalID);
    out.Text(") boardDescription(");
    AppendString(out, board.boardDescription);
    out.Text(") noOfSpans(");
    out.Int(board.noOfSpans);
    out.Char(')');
    // Span entries pair spanTypes with lines by index. When the two vectors differ in length, only
    // the shorter count is printed, and that need not equal noOfSpans.
    const size_t spans = std::min(board.spanTypes.size(), board.lines.size());
    for (size_t i = 0; i < spans && !out.Full(); ++i) {
        // " (%d, %d)lines(%d)"
        out.Text(" (");
        out.Int(board.spanTypes[i].first);
        out.Text(", ");
        out.Int(board.spanTypes[i].second);
        out.Text(")lines(");
        out.Int(board.lines[i]);
        out.Char(')');
    }
    // " noOfVoiceResources(%d) serialNo(%s) boardEnabled(%s) hostBusFormat(%s)
    // bdTechnologyName(%s)", then " tdmBusMediaType(%s) tdmBusTechnologyName(%s)
    // pcdFileName(%s) boardRevision(%s) boardNetType(%s)"
    auto field = [&out](const char* label, const std::string& text) {
        out.Text(label);
        AppendString(out, text);
        out.Char(')');
    };
    out.Text(" noOfVoiceResources(");
    out.Int(board.noOfVoiceResources);
    out.Char(')');
    field(" serialNo(", board.serialNo);
    out.Text(" boardEnabled(");
    out.Text(board.boardEnabled ? "TRUE" : "FALSE");
    out.Char(')');
    field(" hostBusFormat(", board.hostBusFormat);
    field(" bdTechnologyName(", board.bdTechnologyName);
    field(" tdmBusMediaType(", board.tdmBusMediaType);
    field(" tdmBusTechnologyName(", board.tdmBusTechnologyName);
    field(" pcdFileName(", board.pcdFileName);
    field(" boardRevision(", board.boardRevision);
    field(" boardNetType(", board.boardNetType);
}

void AppendMakeCall(DumpWriter& out, const MTCore::Ev_req_PAL_MAKECALL& request) {
    const char* phoneNumber = "";
    const char* ani = "";
    unsigned analysis = 0;
    unsigned makecallEvents = 0;
    if (request.callParams != nullptr) {
        // A later entry with the same key overwrites an earlier one. The phone number and dialed
        // number keys both feed phoneNumber, so the last of them in iteration order wins. The
        // pointers refer to strings inside callParams and are used before this function returns.
        for (const auto& [key, text] : request.callParams->textParams()) {
            if (key == MTCore::eCP_ANI) {
                ani = text.c_str();
            } else if (key == MTCore::eCP_PHONE_NUMBER || key == MTCore::eCP_DIALED_NUMBER) {
                phoneNumber = text.c_str();
            }
        }
        for (const auto& [key, value] : request.callParams->intParams()) {
            if (key == MTCore::eCP_ANALYSIS) {
                // Both flags are collapsed to 0 or 1, so any nonzero value prints as 0x1.
                analysis = value != 0 ? 1 : 0;
            } else if (key == MTCore::eCP_MAKECALL_EVENTS) {
                makecallEvents = value != 0 ? 1 : 0;
            }
        }
    }
    // "phoneNumber<%s>, ANI<%s>, Analysis<0x%x>, makecall_events<0x%x>, CR<0x%x>"
    out.Text("phoneNumber<");
    out.Text(phoneNumber);
    out.Text(">, ANI<");
    out.Text(ani);
    out.Text(">, Analysis<0x");
    out.Hex(analysis);
    out.Text(">, makecall_events<0x");
    out.Hex(makecallEvents);
    out.Text(">, CR<0x");
    out.Hex(request.CR);
    out.Char('>');
}

// Payload text of one kind: none unless specialised below. Append receives the object as the
// payload type of its row in the host's table.
template <uint32_t Kind>
struct PayloadText {
    // A false value here makes the if constexpr in AppendPayload discard both the dynamic_cast and
    // the call for this kind.
    static constexpr bool kHasText = false;
    template <class Payload>
    static void Append(DumpWriter&, const Payload&) {}
};

template <>
struct PayloadText<ids::req_PAL_GSEND> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_req_PAL_GSEND& e) {
        out.Char('[');
        AppendString(out, e.signalString);
        out.Char(']');
    }
};

template <>
struct PayloadText<ids::req_PAL_DDETECT> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_req_PAL_DDETECT& e) {
        // Each pattern prints with a trailing space. Id 3 with text 12 gives "Pattern3<12> ". The
        // loop stops once the writer is full.
        for (const auto& [id, text] : e.patterns) {
            if (out.Full()) break;
            out.Text("Pattern");
            out.Int(static_cast<int32_t>(id));
            out.Char('<');
            AppendString(out, text);
            out.Text("> ");
        }
    }
};

template <>
struct PayloadText<ids::cmp_PAL_DDETECT> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_DDETECT& e) {
        out.Text("Pattern");
        out.Int(static_cast<int32_t>(e.patternId));
        out.Char('<');
        AppendString(out, e.pattern);
        out.Text("> ");
    }
};

template <>
struct PayloadText<ids::cmp_PAL_GETHWINFO> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_GETHWINFO& e) {
        out.Text(": noOfBoards(");
        out.Int(e.noOfBoards);
        out.Text(") info:");
        for (const auto& board : e.hwInfoList) {
            if (out.Full()) break;
            AppendBoardInfo(out, board);
        }
    }
};

template <>
struct PayloadText<ids::cmp_PAL_REQHNDLS> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_REQHNDLS& e) {
        out.Text(": handles ");
        // Handles follow one another with no separator, each inside its own parentheses, and each
        // goes through AppendHandle's per-thread cache.
        for (const uint32_t handle : e.handles) {
            if (out.Full()) break;
            AppendHandle(out, handle);
        }
    }
};

template <>
struct PayloadText<ids::cmp_PAL_RRECORD> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_RRECORD& e) {
        out.Text("term ");
        out.Int(e.term);
        out.Text(" bytes ");
        out.Int(e.bytes);
        out.Text(" silLen ");
        out.Int(e.silLen);
    }
};

template <>
struct PayloadText<ids::cmp_PAL_PPLAY> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_PPLAY& e) {
        out.Text("bargeIn ");
        out.Int(static_cast<int32_t>(e.bargeIn));
        out.Text(" bytes ");
        out.Int(e.bytes);
        out.Text(" time ");
        out.Int(e.time);
    }
};

template <>
struct PayloadText<ids::req_PAL_MAKECALL> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_req_PAL_MAKECALL& e) {
        AppendMakeCall(out, e);
    }
};

template <>
struct PayloadText<ids::cmp_PAL_MAKECALL> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_MAKECALL& e) {
        out.Text("cpInfo<");
        out.Int(e.cpInfo);
        out.Text(">, reason<");
        out.Int(e.reason);
        out.Text(">, CR<0x");
        out.Hex(e.CR);
        out.Char('>');
    }
};

template <>
struct PayloadText<ids::req_PAL_DROPCALL> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_req_PAL_DROPCALL& e) {
        out.Text("terminationCode<0x");
        // The code is printed unsigned, so a negative code shows as its 32-bit two's complement;
        // -1 prints as ffffffff.
        out.Hex(static_cast<uint32_t>(e.terminationCode));
        out.Text(">, CR<0x");
        out.Hex(e.CR);
        out.Char('>');
    }
};

template <>
struct PayloadText<ids::cmp_PAL_DROPCALL> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_DROPCALL& e) {
        out.Text("CR<0x");
        out.Hex(e.CR);
        out.Char('>');
    }
};

template <>
struct PayloadText<ids::ntf_PAL_DISCONNECT> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_ntf_PAL_DISCONNECT& e) {
        out.Text("reason<0x");
        out.Hex(static_cast<uint32_t>(e.reason));
        out.Text(">, CR<0x");
        out.Hex(e.CR);
        out.Char('>');
    }
};

template <>
struct PayloadText<ids::ntf_PAL_CALLOFFERED> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_ntf_PAL_CALLOFFERED& e) {
        out.Text("CR<0x");
        out.Hex(e.CR);
        out.Char('>');
    }
};

template <>
struct PayloadText<ids::ntf_PAL_MEDIADETECT> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_ntf_PAL_MEDIADETECT& e) {
        out.Text("mediaType<");
        out.Text(MediaTypeName(e.mediaType));
        out.Char('>');
    }
};

// One case per row of the host's table. The object's dynamic type is checked, so an object that
// carries a known id without its payload prints no payload rather than garbage.
void AppendPayload(DumpWriter& out, const Core_TransInfo& event) {
    // The macro expands one case per row of the host's table. Ids not listed there reach default
    // and print no payload, and a kind without a specialisation compiles to a bare break.
    switch (event.eventId) {
#define MT_EVENT_KIND(name, id, payload)                                      \
    case ids::name:                                                           \
        if constexpr (PayloadText<ids::name>::kHasText) {                     \
            if (auto* typed = dynamic_cast<const MTCore::payload*>(&event)) { \
                PayloadText<ids::name>::Append(out, *typed);                  \
            }                                                                 \
        }                                                                     \
        break;
#include "mtcore/EventKinds.def"
#undef MT_EVENT_KIND
        default:
            break;
    }
}

}  // namespace

namespace {

// What a header is made of.
struct HeaderKey {
    // All four fields together decide the header text, so a cached header is reused only when
    // every one of them matches.
    uint32_t eventId;
    int32_t resultCode;
    int32_t detailCode;
    uint32_t handle;
    bool operator==(const HeaderKey&) const = default;
};

// "%s(%s, %s)" of the name and the two codes ("0" for a code of 0), then the handle text.
void AppendHeaderText(DumpWriter& out, const HeaderKey& key) {
    out.Text(TraceText(MTCore::oem_ReturnEvtIdString(key.eventId)));
    out.Char('(');
    // A zero code is written as the digit 0 without an error-string lookup. Any other code is
    // looked up and passed through TraceText.
    out.Text(key.resultCode == 0 ? "0" : TraceText(MTCore::oem_ReturnErrorString(key.resultCode)));
    out.Text(", ");
    out.Text(key.detailCode == 0 ? "0" : TraceText(MTCore::oem_ReturnErrorString(key.detailCode)));
    out.Char(')');
    AppendHandle(out, key.handle);
}

// The header, remembered whole for the last few objects' values: a request and its completion
// differ only in the name, and a pump carries the same few over and over.
void AppendHeader(DumpWriter& out, uint32_t eventId, int32_t resultCode, int32_t detailCode,
                  uint32_t handle) {
    // The scratch buffer has one extra byte for the terminator. A header that reaches 320
    // characters marks the writer full and is not kept, so every kept header is at most 319
    // characters and fits an entry.
    constexpr size_t kLongest = 320;
    // Each thread holds four headers, evicted round-robin. A request and its completion differ in
    // id, so they take two entries.
    thread_local RememberedTexts<HeaderKey, kLongest, 4> headers;
    const HeaderKey key{eventId, resultCode, detailCode, handle};
    if (headers.Use(out, key)) return;
    char text[kLongest + 1];
    DumpWriter local(text, sizeof text);
    AppendHeaderText(local, key);
    const std::string_view made(text, local.Written());
    out.Text(made);
    // Only a text that fitted whole is kept.
    if (!local.Full()) headers.Keep(key, made);
}

constexpr const char kNoObject[] = "No Core_TransInfo event";

}  // namespace

// Returns the characters written, not counting the terminator. With size 0 nothing is written and
// 0 is returned.
size_t DumpEvent(char* buffer, size_t size, const Core_TransInfo* event) {
    DumpWriter out(buffer, size);
    if (event == nullptr) {
        out.Text(kNoObject);
        return out.Written();
    }
    AppendHeader(out, event->eventId, event->resultCode, event->detailCode, event->handle);
    AppendPayload(out, *event);
    return out.Written();
}

size_t CaptureDump(CapturedDump& captured, const Core_TransInfo* event) {
    captured.hasObject = event != nullptr;
    captured.payloadSize = 0;
    // For a null object, only the bytes before payload matter. The header fields keep whatever
    // they held, and RenderCapturedDump does not read them because hasObject is false.
    if (event == nullptr) return offsetof(CapturedDump, payload);
    captured.eventId = event->eventId;
    captured.resultCode = event->resultCode;
    captured.detailCode = event->detailCode;
    captured.handle = event->handle;
    DumpWriter out(captured.payload, sizeof captured.payload);
    AppendPayload(out, *event);
    captured.payloadSize = static_cast<uint32_t>(out.Written());
    // The returned size leaves out the payload's terminator, so a copied prefix has no NUL after
    // the payload. RenderCapturedDump reads payloadSize characters and needs none.
    return offsetof(CapturedDump, payload) + captured.payloadSize;
}

// data must point to at least the prefix that CaptureDump reported. Name lookups, number
// formatting and the header cache all run here, so the cache used belongs to the rendering thread.
size_t RenderCapturedDump(const void* data, char* buffer, size_t size) {
    DumpWriter out(buffer, size);
    const auto* captured = static_cast<const CapturedDump*>(data);
    if (!captured->hasObject) {
        out.Text(kNoObject);
        return out.Written();
    }
    AppendHeader(out, captured->eventId, captured->resultCode, captured->detailCode,
                 captured->handle);
    out.Text(std::string_view(captured->payload, captured->payloadSize));
    return out.Written();
}

const char* MediaTypeName(int mediaType) {
    static constexpr const char* kNames[] = {
        "eNI_UNKNOWN", "eNI_DISCARDED",   "eNI_CADENCE", "eNI_FAX",      "eNI_FAX_CNG",
        "eNI_FAX_CED", "eNI_IN_PROGRESS", "eNI_PVD",     "eNI_MEDIA_NA", "eNI_PAMD",
    };
    // The table starts at media type 1, hence the index mediaType - 1. Type 0, negative values and
    // values past the table's end all fall through. The bound follows the array's length, so
    // adding a name widens the range.
    if (mediaType >= 1 && mediaType <= static_cast<int>(std::size(kNames))) {
        return kNames[mediaType - 1];
    }
    return "Undefined";
}

}  // namespace hal
