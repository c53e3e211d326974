#include "EventDump.h"

#include "TraceObject.h"
#include "mtcore/Events.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"

namespace hal {

using MTCore::Core_TransInfo;
using MTCore::MT_HandleUtils;
namespace ids = MTCore::ids;

void AppendHandle(DumpWriter& out, uint32_t handle) {
    char typeText[48];
    const uint32_t type = MT_HandleUtils::MThutl_GetHandleType(handle);
    const char* text = typeText;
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
            std::snprintf(typeText, sizeof typeText, "Unknown Handle type %d",
                          static_cast<int>(type));
            break;
    }
    out.Append("(%09d:B[%02d], S[%02d], %s R[%03d])", static_cast<int>(handle),
               static_cast<int>(MT_HandleUtils::MThutl_GetBoardID(handle)),
               static_cast<int>(MT_HandleUtils::MThutl_GetSpanID(handle)), text,
               static_cast<int>(MT_HandleUtils::MThutl_GetSpanLineID(handle)));
}

namespace {

void AppendBoardInfo(DumpWriter& out, const MTCore::Pal_Ev_HwInfoElem& board) {
    out.Append("logicalID(%d) boardDescription(%s) noOfSpans(%d)", board.logicalID,
               board.boardDescription.c_str(), board.noOfSpans);
    const size_t spans = std::min(board.spanTypes.size(), board.lines.size());
    for (size_t i = 0; i < spans && !out.Full(); ++i) {
        out.Append(" (%d, %d)lines(%d)", board.spanTypes[i].first, board.spanTypes[i].second,
                   board.lines[i]);
    }
    out.Append(
        " noOfVoiceResources(%d) serialNo(%s) boardEnabled(%s) hostBusFormat(%s) "
        "bdTechnologyName(%s)",
        board.noOfVoiceResources, board.serialNo.c_str(), board.boardEnabled ? "TRUE" : "FALSE",
        board.hostBusFormat.c_str(), board.bdTechnologyName.c_str());
    out.Append(
        " tdmBusMediaType(%s) tdmBusTechnologyName(%s) pcdFileName(%s) boardRevision(%s) "
        "boardNetType(%s)",
        board.tdmBusMediaType.c_str(), board.tdmBusTechnologyName.c_str(),
        board.pcdFileName.c_str(), board.boardRevision.c_str(), board.boardNetType.c_str());
}

void AppendMakeCall(DumpWriter& out, const MTCore::Ev_req_PAL_MAKECALL& request) {
    const char* phoneNumber = "";
    const char* ani = "";
    unsigned analysis = 0;
    unsigned makecallEvents = 0;
    if (request.callParams != nullptr) {
        for (const auto& [key, text] : request.callParams->textParams()) {
            if (key == MTCore::eCP_ANI) {
                ani = text.c_str();
            } else if (key == MTCore::eCP_PHONE_NUMBER || key == MTCore::eCP_DIALED_NUMBER) {
                phoneNumber = text.c_str();
            }
        }
        for (const auto& [key, value] : request.callParams->intParams()) {
            if (key == MTCore::eCP_ANALYSIS) {
                analysis = value != 0 ? 1 : 0;
            } else if (key == MTCore::eCP_MAKECALL_EVENTS) {
                makecallEvents = value != 0 ? 1 : 0;
            }
        }
    }
    out.Append("phoneNumber<%s>, ANI<%s>, Analysis<0x%x>, makecall_events<0x%x>, CR<0x%x>",
               phoneNumber, ani, analysis, makecallEvents, request.CR);
}

// Payload text of one kind: none unless specialised below. Append receives the object as the
// payload type of its row in the host's table.
template <uint32_t Kind>
struct PayloadText {
    static constexpr bool kHasText = false;
    template <class Payload>
    static void Append(DumpWriter&, const Payload&) {}
};

template <>
struct PayloadText<ids::req_PAL_GSEND> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_req_PAL_GSEND& e) {
        out.Append("[%s]", e.signalString.c_str());
    }
};

template <>
struct PayloadText<ids::req_PAL_DDETECT> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_req_PAL_DDETECT& e) {
        for (const auto& [id, text] : e.patterns) {
            if (out.Full()) break;
            out.Append("Pattern%d<%s> ", static_cast<int>(id), text.c_str());
        }
    }
};

template <>
struct PayloadText<ids::cmp_PAL_DDETECT> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_DDETECT& e) {
        out.Append("Pattern%d<%s> ", static_cast<int>(e.patternId), e.pattern.c_str());
    }
};

template <>
struct PayloadText<ids::cmp_PAL_GETHWINFO> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_GETHWINFO& e) {
        out.Append(": noOfBoards(%d) info:", e.noOfBoards);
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
        out.Append(": handles ");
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
        out.Append("term %d bytes %d silLen %d", e.term, e.bytes, e.silLen);
    }
};

template <>
struct PayloadText<ids::cmp_PAL_PPLAY> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_PPLAY& e) {
        out.Append("bargeIn %d bytes %d time %d", static_cast<int>(e.bargeIn), e.bytes, e.time);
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
        out.Append("cpInfo<%d>, reason<%d>, CR<0x%x>", e.cpInfo, e.reason, e.CR);
    }
};

template <>
struct PayloadText<ids::req_PAL_DROPCALL> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_req_PAL_DROPCALL& e) {
        out.Append("terminationCode<0x%x>, CR<0x%x>", static_cast<unsigned>(e.terminationCode),
                   e.CR);
    }
};

template <>
struct PayloadText<ids::cmp_PAL_DROPCALL> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_cmp_PAL_DROPCALL& e) {
        out.Append("CR<0x%x>", e.CR);
    }
};

template <>
struct PayloadText<ids::ntf_PAL_DISCONNECT> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_ntf_PAL_DISCONNECT& e) {
        out.Append("reason<0x%x>, CR<0x%x>", static_cast<unsigned>(e.reason), e.CR);
    }
};

template <>
struct PayloadText<ids::ntf_PAL_CALLOFFERED> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_ntf_PAL_CALLOFFERED& e) {
        out.Append("CR<0x%x>", e.CR);
    }
};

template <>
struct PayloadText<ids::ntf_PAL_MEDIADETECT> {
    static constexpr bool kHasText = true;
    static void Append(DumpWriter& out, const MTCore::Ev_ntf_PAL_MEDIADETECT& e) {
        out.Append("mediaType<%s>", MediaTypeName(e.mediaType));
    }
};

// One case per row of the host's table. The object's dynamic type is checked, so an object that
// carries a known id without its payload prints no payload rather than garbage.
void AppendPayload(DumpWriter& out, const Core_TransInfo& event) {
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

size_t DumpEvent(char* buffer, size_t size, const Core_TransInfo* event) {
    DumpWriter out(buffer, size);
    if (event == nullptr) {
        out.Append("No Core_TransInfo event");
        return out.Written();
    }
    out.Append(
        "%s(%s, %s)", TraceText(MTCore::oem_ReturnEvtIdString(event->eventId)),
        event->resultCode == 0 ? "0" : TraceText(MTCore::oem_ReturnErrorString(event->resultCode)),
        event->detailCode == 0 ? "0" : TraceText(MTCore::oem_ReturnErrorString(event->detailCode)));
    AppendHandle(out, event->handle);
    AppendPayload(out, *event);
    return out.Written();
}

const char* MediaTypeName(int mediaType) {
    static constexpr const char* kNames[] = {
        "eNI_UNKNOWN", "eNI_DISCARDED",   "eNI_CADENCE", "eNI_FAX",      "eNI_FAX_CNG",
        "eNI_FAX_CED", "eNI_IN_PROGRESS", "eNI_PVD",     "eNI_MEDIA_NA", "eNI_PAMD",
    };
    if (mediaType >= 1 && mediaType <= static_cast<int>(std::size(kNames))) {
        return kNames[mediaType - 1];
    }
    return "Undefined";
}

}  // namespace hal
