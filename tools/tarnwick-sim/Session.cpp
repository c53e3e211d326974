/*
 * Runs one simulated session against a HAL plugin: Session::run calls hal_Init, drives the host
 * side through PAL requests (start, hardware info, handles per board, an optional alarm round
 * trip, an optional call with prompt, digits and drop, handle return, stop), then calls hal_Exit
 * and prints a summary. submit records each request as pending before handing it to the host;
 * onPosted, the host's post handler, matches what the HAL posts against the pending list for
 * latencies and queues it, and expect waits on a condition variable until a wanted object is
 * queued. postedMutex_ guards the pending and posted lists and the counters they feed. Observers
 * turn trace lines, board events and posts into timeline entries between hal_Init and hal_Exit.
 */
#include "Session.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "BoardNames.h"
#include "HardwareBoard.h"
#include "hardware/Description.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/EventCatalog.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "tal/BoardSide.h"

namespace sim {

namespace {

using MTCore::Core_TransInfo;
using MTCore::MT_HandleUtils;
namespace ids = MTCore::ids;

// The pump writes what it receives from the host at level 6 and what it sends to the host at
// level 5, in the HAL's dump format, under its own filter name.
constexpr const char* kPumpFilter = "ShimPALMgr";
// Log levels that, under kPumpFilter, mark an event sent to the host or received from it;
// installObservers sorts pump lines by them.
constexpr int kLevelEventSent = 5;
constexpr int kLevelEventReceived = 6;
// The pump's level-5 line for a board event that gives the host nothing to post (a stream's data
// request, or data and digits that went to the host's stream queue instead).
constexpr const char* kNothingToPost = "createPalEvent return NULL";
// A level-5 pump line starting with this is no event sent, so installObservers shows it as a plain
// HAL line. kNothingToPost starts with the same text and is tested first, so those lines are
// dropped instead.
constexpr const char* kTranslationFailed = "createPalEvent";

// Longest timeline line printed unless --wide is given (a handle list runs to kilobytes).
constexpr std::size_t kNarrowWidth = 160;

// The board's code for the alarm the session raises (a loss of signal on the span).
constexpr int32_t kSimAlarmCode = 100;

// 20 ms of G.711: the block the board asks for, and the block the host appends.
constexpr std::size_t kBlockBytes = 160;

// cpInfo of a make call completion when the far end answered.
constexpr int32_t kCpInfoAnswered = 11;
// The host's coder value that a transmit stream without parameters uses.
constexpr int32_t kDefaultCoder = 100;
// The one digit pattern of the detection: its id.
constexpr uint32_t kPatternId = 1;

// One factory for the whole process, built on first use; every object made here is handed back
// through release.
MTCore::MT_OEM& factory() {
    static MTCore::MT_OEM oem;
    return oem;
}

void release(Core_TransInfo* object) {
    factory().MToem_DeleteObj(object);
}

// Returns null when the factory's object is not a T, releasing that object first, so a caller only
// checks for null.
template <class T>
T* create(uint32_t id) {
    Core_TransInfo* object = factory().MToem_CreateObj(id);
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr) release(object);
    return typed;
}

// The kind at the start of a dump line: "req_PAL_MAKECALL(0, 0)(...)" -> "req_PAL_MAKECALL".
std::string kindOf(const std::string& dump) {
    // A dump without '(' gives find npos, and substr then returns the whole text.
    return dump.substr(0, dump.find('('));
}

// Marks the handle for one media part of a resource (transmit stream, receive stream, signal
// detector or generator) before it addresses a request.
uint32_t withMedia(uint32_t handle, uint32_t media) {
    MT_HandleUtils::MThutl_SetMediaResourceType(handle, media);
    return handle;
}

std::string handleText(uint32_t handle) {
    char text[64];
    std::snprintf(text, sizeof text, "B%u S%u L%u", MT_HandleUtils::MThutl_GetBoardID(handle),
                  MT_HandleUtils::MThutl_GetSpanID(handle),
                  MT_HandleUtils::MThutl_GetSpanLineID(handle));
    return text;
}

// Only codes 1 to 4 have names; run also expects exactly these codes back as B's disconnect
// reason.
const char* reasonText(int32_t reason) {
    switch (reason) {
        case 1:
            return "busy";
        case 2:
            return "rejected";
        case 3:
            return "no answer";
        case 4:
            return "unallocated number";
        default:
            return "other";
    }
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

std::string milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

}  // namespace

// On success `library` holds the open plugin and the caller must close it; on every failure it is
// null and `error` says why.
std::optional<HalExports> loadHal(const std::string& path, void*& library, std::string& error) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        // dlerror may return null, so a generic text stands in then.
        error = text != nullptr ? text : "cannot load " + path;
        return std::nullopt;
    }
    HalExports hal;
    hal.init = reinterpret_cast<int (*)()>(dlsym(library, "hal_Init"));
    hal.exit = reinterpret_cast<int (*)()>(dlsym(library, "hal_Exit"));
    hal.getLogLevel = reinterpret_cast<int (*)()>(dlsym(library, "hal_GetLogLevel"));
    hal.setLogLevel = reinterpret_cast<void (*)(int)>(dlsym(library, "hal_SetLogLevel"));
    // All four entry points are required; a library lacking any of them is closed again.
    if (hal.init == nullptr || hal.exit == nullptr || hal.getLogLevel == nullptr ||
        hal.setLogLevel == nullptr) {
        error = path + ": not a HAL plugin (hal_Init, hal_Exit, hal_GetLogLevel, hal_SetLogLevel)";
        dlclose(library);
        library = nullptr;
        return std::nullopt;
    }
    return hal;
}

// E.g. "1001 (board 1, E1, A-law)": the number, the board from the handle, the trunk type and the
// law.
std::string Session::Line::describe() const {
    return number + " (board " + std::to_string(MT_HandleUtils::MThutl_GetBoardID(handle)) + ", " +
           trunkType + ", " + (aLaw ? "A-law" : "µ-law") + ")";
}

Session::Session(HalExports hal, Options options, std::FILE* out)
    : hal_(hal), options_(std::move(options)), out_(out) {}

// Pending entries own no objects; only what sits in posted_ has to go back to the factory.
Session::~Session() {
    // Whatever the host did not take (the session failed half-way).
    for (Posted& p : posted_) release(p.object);
}

// Installs three hooks: a log observer, the board monitor and the host's post handler. Pump lines
// at level 6 become host-to-HAL entries, pump lines at level 5 HAL-to-host entries, and every
// other trace line a "[filter Llevel] text" entry at the HAL.
void Session::installObservers() {
    // Trace lines reach us through the observer; the library's own output would repeat them.
    TnwkLogSetOutput("none");
    observerId_ = TnwkLogAddObserver(
        [](const TnwkLogRecord* record, void* context) {
            auto* self = static_cast<Session*>(context);
            const std::string text = record->text != nullptr ? record->text : "";
            const bool pump =
                record->filterName != nullptr && std::strcmp(record->filterName, kPumpFilter) == 0;
            if (pump && record->level == kLevelEventReceived) {
                self->timeline_.add(Boundary::HostToHal, kindOf(text), text);
                return;
            }
            if (pump && record->level == kLevelEventSent) {
                // A board event that gives the host nothing to post leaves no entry at all.
                if (text.rfind(kNothingToPost, 0) == 0) return;
                if (text.rfind(kTranslationFailed, 0) != 0) {
                    self->timeline_.add(Boundary::HalToHost, kindOf(text), text);
                    return;
                }
            }
            std::string line = "[";
            line += record->filterName != nullptr ? record->filterName : "?";
            line += " L" + std::to_string(record->level) + "] " + text;
            self->timeline_.add(Boundary::AtHal, line, line);
        },
        this);
    // Each event crossing the board side becomes one entry, its direction chosen by which way it
    // went.
    tal::BoardSide::instance().setMonitor(
        [this](tal::Direction direction, const tal::SentEvent& ev) {
            std::string name = boardEventName(ev.id);
            std::string detail = name + "  " + tal::describe(ev);
            timeline_.add(
                direction == tal::Direction::ToBoard ? Boundary::HalToBoard : Boundary::BoardToHal,
                std::move(name), std::move(detail));
        });
    // From here on every object the HAL posts reaches onPosted.
    MTCore::HostSide::instance().setPostHandler(
        [this](Core_TransInfo* object) { onPosted(object); });
}

// Undoes installObservers in reverse order; observerId_ is set to -1, so a second call removes no
// log observer.
void Session::removeObservers() {
    MTCore::HostSide::instance().setPostHandler(nullptr);
    tal::BoardSide::instance().setMonitor(nullptr);
    if (observerId_ >= 0) TnwkLogRemoveObserver(observerId_);
    observerId_ = -1;
}

// Takes the time before locking, so waiting for the mutex does not count as latency. The scan runs
// front to back, so of two pending requests with the same completion id and handle the older one
// is matched. Objects that answer no request (notifications) are queued without a latency, and
// every waiter in expect is woken.
void Session::onPosted(Core_TransInfo* object) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(postedMutex_);
    // The request this answers: the oldest pending one with this completion id and handle.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        const bool idMatches = std::find(it->completionIds.begin(), it->completionIds.end(),
                                         object->eventId) != it->completionIds.end();
        if (idMatches && it->handle == object->handle) {
            latenciesMs_.push_back(
                std::chrono::duration<double, std::milli>(now - it->submitted).count());
            pending_.erase(it);
            break;
        }
    }
    posted_.push_back(Posted{object, now});
    postedReady_.notify_all();
}

void Session::note(const std::string& text) {
    timeline_.add(Boundary::AtHost, text, text);
}

void Session::fail(const std::string& text) {
    ++failures_;
    timeline_.add(Boundary::AtHost, "! " + text, "! " + text);
    if (options_.quiet) std::fprintf(out_, "! %s\n", text.c_str());
}

// The pending entry is recorded before the host sees the request, so a completion posted while
// submit is still running already finds it.
void Session::submit(Core_TransInfo* request, std::vector<uint32_t> completionIds) {
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        pending_.push_back(
            Pending{std::move(completionIds), request->handle, std::chrono::steady_clock::now()});
        ++requests_;
    }
    MTCore::HostSide::instance().submit(request);
}

// Hands the caller the oldest posted object whose id is any of `wanted` and, when given, whose
// handle matches; the caller then owns it and must release it. The predicate runs under the lock
// on every wake-up until options_.timeout passes. On timeout it records a failure naming the first
// wanted id and returns null.
Core_TransInfo* Session::expect(std::vector<uint32_t> wanted, std::optional<uint32_t> handle) {
    std::unique_lock<std::mutex> lock(postedMutex_);
    Core_TransInfo* found = nullptr;
    const auto matches = [&] {
        for (auto it = posted_.begin(); it != posted_.end(); ++it) {
            const bool idMatches =
                std::find(wanted.begin(), wanted.end(), it->object->eventId) != wanted.end();
            if (idMatches && (!handle || *handle == it->object->handle)) {
                found = it->object;
                posted_.erase(it);
                return true;
            }
        }
        return false;
    };
    if (postedReady_.wait_for(lock, options_.timeout, matches)) {
        if (MTCore::eventClassOf(found->eventId) == MTCore::EventClass::Notification) {
            ++notifications_;
        }
        return found;
    }
    lock.unlock();
    std::string what = MTCore::oem_ReturnEvtIdString(wanted.front());
    if (handle) what += " on " + handleText(*handle);
    fail("no " + what + " within " + std::to_string(options_.timeout.count()) + " ms");
    return nullptr;
}

// The completion id is derived from the request's id; eventId and handle are read before submit
// hands the request over.
Core_TransInfo* Session::request(Core_TransInfo* req) {
    if (req == nullptr) {
        fail("the host factory made no request");
        return nullptr;
    }
    const uint32_t completionId = MTCore::MToem_CompletionId(req->eventId);
    const uint32_t handle = req->handle;
    submit(req, {completionId});
    return expect({completionId}, handle);
}

// Succeeds only when a completion came and both its result and detail codes are 0; the completion
// is released either way.
bool Session::simpleRequest(Core_TransInfo* req) {
    Core_TransInfo* completion = request(req);
    if (completion == nullptr) return false;
    const bool ok = completion->resultCode == 0 && completion->detailCode == 0;
    if (!ok) {
        fail(std::string(MTCore::oem_ReturnEvtIdString(completion->eventId)) + " answered " +
             MTCore::oem_ReturnErrorString(completion->resultCode) + " / " +
             MTCore::oem_ReturnErrorString(completion->detailCode));
    }
    release(completion);
    return ok;
}

// Appends one BoardSummary per element of a hardware-info completion; any other kind of completion
// adds nothing.
void Session::learnHardware(const Core_TransInfo* completion) {
    const auto* hw = dynamic_cast<const MTCore::Ev_cmp_PAL_GETHWINFO*>(completion);
    if (hw == nullptr) return;
    for (const auto& element : hw->hwInfoList) {
        BoardSummary board;
        board.logicalId = element.logicalID;
        board.description = element.boardDescription;
        board.netType = element.boardNetType;
        board.lines = element.lines;
        boards_.push_back(board);
    }
}

// The alarm goes to the first board learned, or board 1 when none was. A board without the span
// stops the round trip at once; a missing notification marks it failed but the clear still runs.
bool Session::alarmRoundTrip(uint32_t span) {
    // Raise, then clear, an alarm on a span of the first board; each change reaches the host as
    // ntf_PAL_ALARM.
    const int32_t board = boards_.empty() ? 1 : boards_.front().logicalId;
    bool ok = true;
    for (bool raised : {true, false}) {
        if (!tal::HardwareBoard::instance().setAlarm(static_cast<uint32_t>(board), span,
                                                     kSimAlarmCode, raised)) {
            fail("the virtual board has no span " + std::to_string(span) + " on board " +
                 std::to_string(board));
            return false;
        }
        Core_TransInfo* ntf = expect({ids::ntf_PAL_ALARM}, std::nullopt);
        if (ntf == nullptr) {
            ok = false;
            continue;
        }
        if (const auto* alarm = dynamic_cast<const MTCore::Ev_ntf_PAL_ALARM*>(ntf)) {
            note("alarm " + std::to_string(alarm->alarmCode) +
                 (alarm->alarmState ? " raised" : " cleared") + " on board " +
                 std::to_string(board) + " span " + std::to_string(span));
        }
        release(ntf);
    }
    return ok;
}

// ---- The call ----------------------------------------------------------------------------

bool Session::chooseLines(const CallOptions& call, Line& a, Line& b) {
    // Only lines whose board and span appear in the hardware description become candidates; a line
    // with no such trunk is left out silently.
    const hw::LoadResult& loaded = hw::loadCurrent();
    if (!loaded) {
        fail("no hardware description: " + std::string(loaded.error()->what()));
        return false;
    }
    const hw::Description& description = loaded.value();
    // Every line the host was granted, with its number and law.
    std::vector<Line> lines;
    for (uint32_t handle : lineHandles_) {
        const uint32_t boardId = MT_HandleUtils::MThutl_GetBoardID(handle);
        const hw::Module* module = description.findByLogicalId(boardId);
        const hw::Trunk* trunk = module != nullptr
                                     ? module->findTrunk(MT_HandleUtils::MThutl_GetSpanID(handle))
                                     : nullptr;
        if (trunk == nullptr) continue;
        Line line;
        line.handle = handle;
        line.number = hw::lineNumber(*module, *trunk, MT_HandleUtils::MThutl_GetSpanLineID(handle));
        line.trunkType = trunk->type;
        // Only an "E1" trunk is A-law; every other trunk type is taken as µ-law.
        line.aLaw = trunk->type == "E1";
        lines.push_back(line);
    }
    // With an empty number it takes the first candidate of the trunk type; with a number, the line
    // with that number, whatever its trunk. The line of `other` is never chosen.
    const auto pick = [&](const std::string& number, const char* type, const Line* other,
                          Line& out) {
        for (const Line& line : lines) {
            if (other != nullptr && line.handle == other->handle) continue;
            if (number.empty() ? line.trunkType == type : line.number == number) {
                out = line;
                return true;
            }
        }
        fail(number.empty() ? std::string("the host was granted no ") + type + " line"
                            : "no line has the number " + number);
        return false;
    };
    // A defaults to the first E1 line and B to the first T1 line other than A.
    if (!pick(call.from, "E1", nullptr, a) || !pick(call.to, "T1", &a, b)) return false;
    if (a.handle == b.handle) {
        fail("line A and line B are the same line " + a.number);
        return false;
    }
    // A voice resource for each: the first of A's board, the first other one of B's board.
    const auto resourceOf = [&](const Line& line, uint32_t other) -> uint32_t {
        for (uint32_t r : resourcesPerBoard_[MT_HandleUtils::MThutl_GetBoardID(line.handle)]) {
            if (r != other) return r;
        }
        return 0;
    };
    a.resource = resourceOf(a, 0);
    b.resource = resourceOf(b, a.resource);
    if (a.resource == 0 || b.resource == 0) {
        fail("no voice resource for line " + (a.resource == 0 ? a.number : b.number));
        return false;
    }
    return true;
}

// The order is B's inbound calls enabled, each resource attached to its line, the make call
// submitted, the offer awaited on B and checked, B's answer, and only then the make call's
// completion.
bool Session::placeCall() {
    Line& a = call_.a;
    Line& b = call_.b;
    note("call from " + a.describe() + " to " + b.describe());

    auto* enable = factory().MToem_CreateObj(ids::req_PAL_ENINBOUND);
    enable->handle = b.handle;
    if (!simpleRequest(enable)) return false;

    // Each line's voice resource joins its line.
    for (const Line* line : {&a, &b}) {
        auto* attach = create<MTCore::Ev_req_PAL_ATTACH>(ids::req_PAL_ATTACH);
        if (attach == nullptr) return false;
        attach->handle = line->resource;
        attach->peerHandle = line->handle;
        if (!simpleRequest(attach)) return false;
    }

    auto* make = create<MTCore::Ev_req_PAL_MAKECALL>(ids::req_PAL_MAKECALL);
    if (make == nullptr) return false;
    callParams_.setText(MTCore::eCP_ANI, a.number);
    callParams_.setText(MTCore::eCP_PHONE_NUMBER, b.number);
    make->handle = a.handle;
    make->callParams = &callParams_;
    make->CR = callReference_;
    // Submitted without waiting: the make call completes only after B has answered, so its
    // completion is collected further down.
    submit(make, {ids::cmp_PAL_MAKECALL});
    // Set as soon as the request is out, so run knows a call may need dropping.
    call_.placed = true;

    auto* offered =
        dynamic_cast<MTCore::Ev_ntf_PAL_CALLOFFERED*>(expect({ids::ntf_PAL_CALLOFFERED}, b.handle));
    if (offered == nullptr) {
        // The make call still completes (without a call).
        release(expect({ids::cmp_PAL_MAKECALL}, a.handle));
        return false;
    }
    note("B is offered a call from " + inQuotes(offered->callerId) + " to " +
         inQuotes(offered->phoneNumber) + ", CR " + std::to_string(offered->CR));
    // A wrong caller or number is a failure, but the call still goes on to be answered.
    if (offered->callerId != a.number || offered->phoneNumber != b.number) {
        fail("the offered call should come from " + inQuotes(a.number) + " to " +
             inQuotes(b.number));
    }
    release(offered);

    auto* answer = factory().MToem_CreateObj(ids::req_PAL_ANSWERCALL);
    answer->handle = b.handle;
    const bool answeredOk = simpleRequest(answer);

    auto* made =
        dynamic_cast<MTCore::Ev_cmp_PAL_MAKECALL*>(expect({ids::cmp_PAL_MAKECALL}, a.handle));
    if (made == nullptr) return false;
    note("A's call answered: cpInfo " + std::to_string(made->cpInfo) + ", CR " +
         std::to_string(made->CR));
    // Answered needs B's answer to succeed and the completion to carry cpInfo kCpInfoAnswered with
    // result 0.
    call_.answered = answeredOk && made->cpInfo == kCpInfoAnswered && made->resultCode == 0;
    if (!call_.answered)
        fail("the call was not answered (cpInfo " + std::to_string(made->cpInfo) + ")");
    if (made->CR != callReference_) fail("the make call completion carries another CR");
    release(made);
    return call_.answered;
}

// The prompt is converted to A's law and put whole into the voice buffer before A's receive stream
// starts, so the stream's completion means every byte went out. B's transmit stream, started
// first, sends what arrives into streamQueue_ under streamTag_.
bool Session::playPrompt(const CallOptions& call) {
    const Line& a = call_.a;
    const Line& b = call_.b;
    call_.sent = audio::toLine(call.prompt, a.aLaw ? tal::g711::Law::ALaw : tal::g711::Law::MuLaw);

    // B's voice, as it arrives, into the host's stream queue.
    auto* tx = create<MTCore::Ev_req_PAL_VSSTARTTX>(ids::req_PAL_VSSTARTTX);
    if (tx == nullptr) return false;
    tx->handle = withMedia(b.resource, MTCore::eMT_MEDIA_TX_STREAM);
    tx->streamQueue = &streamQueue_;
    tx->streamTag = streamTag_;
    if (!simpleRequest(tx)) return false;

    // The prompt, block by block, into the voice-data buffer; the last block ends the data.
    for (std::size_t at = 0; at < call_.sent.size(); at += kBlockBytes) {
        // The last block may be shorter: 1000 bytes make six blocks of 160 and one of 40.
        const std::size_t n = std::min(kBlockBytes, call_.sent.size() - at);
        // Only the final block is flagged as the end of the data, which is what lets the receive
        // stream complete.
        voiceBuffer_.MThvdr_AppendVoiceData(call_.sent.data() + at, static_cast<uint32_t>(n),
                                            at + n == call_.sent.size());
        ++call_.blocks;
    }
    note("prompt " + call.promptName + ": " + std::to_string(call_.sent.size()) + " bytes of " +
         audio::toString(a.aLaw ? tal::g711::Law::ALaw : tal::g711::Law::MuLaw) + " in " +
         std::to_string(call_.blocks) + " blocks");

    auto* rx = create<MTCore::Ev_req_PAL_VSSTARTRX>(ids::req_PAL_VSSTARTRX);
    if (rx == nullptr) return false;
    rx->handle = withMedia(a.resource, MTCore::eMT_MEDIA_RX_STREAM);
    rx->voiceDataBuffer = &voiceBuffer_;
    // The coder a transmit stream gets when the host names none; the board carries the bytes as
    // they are whatever the coder says.
    rx->coder = kDefaultCoder;
    Core_TransInfo* played = request(rx);
    if (played == nullptr) return false;
    if (const auto* done = dynamic_cast<const MTCore::Ev_cmp_PAL_VSSTARTRX*>(played)) {
        call_.bytesPlayed = done->bytes;
        note("the receive stream ended: " + std::to_string(done->bytes) + " bytes played in " +
             std::to_string(done->time) + " ms");
    }
    release(played);
    // Each block crossed the call before the stream's completion came; the queue holds them all.
    return takeStream(call_.sent.size(), 0);
}

// The detection is submitted first without waiting, so it is already listening when A's generator
// plays the digits; its single pattern is the last key, so it completes once that key is heard.
// B's stream must then carry one digit event per key.
bool Session::sendDigits(const CallOptions& call) {
    const Line& a = call_.a;
    const Line& b = call_.b;
    // The detection ends with the last key.
    auto* detect = create<MTCore::Ev_req_PAL_DDETECT>(ids::req_PAL_DDETECT);
    if (detect == nullptr) return false;
    detect->handle = withMedia(b.resource, MTCore::eMT_MEDIA_SIGNAL_DETECTOR);
    detect->patterns.emplace_back(kPatternId, call.digits.substr(call.digits.size() - 1));
    const uint32_t detectHandle = detect->handle;
    submit(detect, {ids::cmp_PAL_DDETECT});

    auto* send = create<MTCore::Ev_req_PAL_GSEND>(ids::req_PAL_GSEND);
    if (send == nullptr) return false;
    send->handle = withMedia(a.resource, MTCore::eMT_MEDIA_SIGNAL_GENERATOR);
    send->signalString = call.digits;
    const bool sent = simpleRequest(send);

    auto* detected =
        dynamic_cast<MTCore::Ev_cmp_PAL_DDETECT*>(expect({ids::cmp_PAL_DDETECT}, detectHandle));
    if (detected != nullptr) {
        call_.detected = detected->pattern;
        call_.patternId = detected->patternId;
        note("B detected the digits " + inQuotes(detected->pattern) + " (pattern " +
             std::to_string(detected->patternId) + ")");
        release(detected);
    }
    // Runs even after an earlier step failed, so the digits still queued are taken and counted.
    const bool streamed = takeStream(0, call.digits.size());
    return sent && detected != nullptr && streamed;
}

// One deadline covers the whole loop rather than each pop, and the time left is clamped at zero.
// Returns true once at least `bytes` bytes and `digits` digits have come, so a block that
// overshoots still counts whole; returns false at the first empty pop. Events of other kinds are
// counted and logged only.
bool Session::takeStream(std::size_t bytes, std::size_t digits) {
    std::size_t gotBytes = 0;
    std::size_t gotDigits = 0;
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    while (gotBytes < bytes || gotDigits < digits) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        Core_TransInfo* event = streamQueue_.pop(std::max(left, std::chrono::milliseconds(0)));
        if (event == nullptr) {
            fail("B's stream queue: " + std::to_string(gotBytes) + " of " + std::to_string(bytes) +
                 " bytes and " + std::to_string(gotDigits) + " of " + std::to_string(digits) +
                 " digits within " + std::to_string(options_.timeout.count()) + " ms");
            return false;
        }
        ++streamEvents_;
        const std::string kind = MTCore::oem_ReturnEvtIdString(event->eventId);
        std::string detail =
            kind + " from the stream queue, tag " + std::to_string(event->headerTag);
        if (event->headerTag != streamTag_)
            fail(kind + " carries tag " + std::to_string(event->headerTag));
        if (const auto* data = dynamic_cast<const MTCore::Ev_ntf_PAL_VSDATA*>(event)) {
            // The smaller of the two sizes, so the copy never reads past the event's buffer.
            const uint32_t size = std::min(data->dataSize, data->dataBufferSize);
            if (data->dataBuffer != nullptr) {
                call_.received.insert(call_.received.end(), data->dataBuffer,
                                      data->dataBuffer + size);
            }
            gotBytes += size;
            detail += ": " + std::to_string(size) + " bytes";
        } else if (const auto* digit = dynamic_cast<const MTCore::Ev_ntf_PAL_VSDTMF*>(event)) {
            call_.streamDigits += static_cast<char>(digit->digit);
            ++gotDigits;
            detail += std::string(": digit ") + static_cast<char>(digit->digit);
        }
        timeline_.add(Boundary::HalToHost, kind, detail);
        release(event);
    }
    return true;
}

// Non-blocking: takes only what is already queued. Voice data arriving after the prompt ended is a
// failure; any other event is only logged.
void Session::takeLateStreamEvents() {
    while (Core_TransInfo* event = streamQueue_.pop(std::chrono::milliseconds(0))) {
        ++streamEvents_;
        const std::string kind = MTCore::oem_ReturnEvtIdString(event->eventId);
        if (const auto* data = dynamic_cast<const MTCore::Ev_ntf_PAL_VSDATA*>(event)) {
            fail(kind + " with " + std::to_string(data->dataSize) +
                 " bytes after the prompt ended");
        } else {
            timeline_.add(Boundary::HalToHost, kind, kind + " from the stream queue");
        }
        release(event);
    }
}

// The expected bytes are A's bytes converted from A's law to B's. Otherwise the first differing
// byte is reported or, when one is a prefix of the other, both lengths: 16640 bytes received
// against 16800 sent, all equal, gives "16640 bytes arrived, 16800 expected".
void Session::checkAudio() {
    if (call_.sent.empty()) return;
    const auto lawA = call_.a.aLaw ? tal::g711::Law::ALaw : tal::g711::Law::MuLaw;
    const auto lawB = call_.b.aLaw ? tal::g711::Law::ALaw : tal::g711::Law::MuLaw;
    const std::vector<uint8_t> expected = tal::g711::converted(lawA, lawB, call_.sent);
    call_.compared = true;
    if (call_.received == expected) {
        call_.byteExact = true;
        return;
    }
    const std::size_t common = std::min(expected.size(), call_.received.size());
    std::size_t at = 0;
    while (at < common && expected[at] == call_.received[at]) ++at;
    char text[160];
    if (at < common) {
        std::snprintf(text, sizeof text, "byte %zu differs: expected 0x%02x, arrived 0x%02x", at,
                      expected[at], call_.received[at]);
    } else {
        std::snprintf(text, sizeof text, "%zu bytes arrived, %zu expected", call_.received.size(),
                      expected.size());
    }
    call_.mismatch = text;
    fail("the audio on B is not what A sent: " + call_.mismatch);
}

// Nothing to write counts as success; an AudioError becomes a recorded failure rather than an
// exception.
bool Session::writeReceived(const CallOptions& call) {
    if (call.receivedPath.empty() || call_.received.empty()) return true;
    try {
        audio::writeLineWav(call.receivedPath,
                            call_.b.aLaw ? tal::g711::Law::ALaw : tal::g711::Law::MuLaw,
                            call_.received, call.receivedStorage);
        call_.receivedWritten = call.receivedPath;
        note("B's audio written to " + call.receivedPath);
        return true;
    } catch (const audio::AudioError& error) {
        fail(error.what());
        return false;
    }
}

// ---- The session -------------------------------------------------------------------------

int Session::run() {
    auto& host = MTCore::HostSide::instance();
    auto& board = tal::BoardSide::instance();
    // Detached so that the virtual board answers the HAL's board events.
    board.detach();  // the virtual board answers
    installObservers();

    const int init = hal_.init();
    note("hal_Init() = " + std::to_string(init));
    // A failed init still calls hal_Exit and prints the summary, with -1 standing for the exit
    // result that was not reached.
    if (init != 0) {
        fail("hal_Init failed");
        note("hal_Exit() = " + std::to_string(hal_.exit()));
        removeObservers();
        summary(-1, host.liveObjects(), board.liveEvents());
        return 1;
    }

    // Start the PAL.
    if (auto* start = create<MTCore::Ev_req_PAL_STARTPAL>(ids::req_PAL_STARTPAL)) {
        start->startContext = 2026;
        start->startString = "tarnwick-sim";
        release(request(start));
    }

    // Learn the hardware.
    if (auto* completion = request(factory().MToem_CreateObj(ids::req_PAL_GETHWINFO))) {
        learnHardware(completion);
        release(completion);
    }

    // Handles for every board (board 1 when the hardware told us of none, which still opens the
    // delivery of all traffic).
    std::vector<int32_t> boardIds;
    for (const auto& b : boards_) boardIds.push_back(b.logicalId);
    if (boardIds.empty()) boardIds.push_back(1);
    for (int32_t id : boardIds) {
        auto* req = create<MTCore::Ev_req_PAL_REQHNDLS>(ids::req_PAL_REQHNDLS);
        if (req == nullptr) continue;
        req->boardLogicalId = static_cast<uint8_t>(id);
        if (auto* completion = request(req)) {
            if (const auto* handles =
                    dynamic_cast<const MTCore::Ev_cmp_PAL_REQHNDLS*>(completion)) {
                // Resource handles are grouped by the board in their handle, for chooseLines.
                handlesPerBoard_[id] = handles->handles.size();
                for (uint32_t h : handles->handles) {
                    const uint32_t type = MT_HandleUtils::MThutl_GetHandleType(h);
                    if (type == MTCore::eMT_HANDLE_LINE) lineHandles_.push_back(h);
                    if (type == MTCore::eMT_HANDLE_RESOURCE) {
                        resourcesPerBoard_[MT_HandleUtils::MThutl_GetBoardID(h)].push_back(h);
                    }
                }
            }
            release(completion);
        }
    }

    if (options_.alarmSpan) alarmRoundTrip(*options_.alarmSpan);

    if (options_.call) {
        const CallOptions& call = *options_.call;
        // placeCall runs only when both lines and their resources were found.
        const bool connected = chooseLines(call, call_.a, call_.b) && placeCall();
        if (connected && call.media) {
            // Digits are sent only when the prompt went through.
            if (playPrompt(call)) sendDigits(call);
            // Whatever went wrong above, the stream stops and the call ends.
            auto* stop = factory().MToem_CreateObj(ids::req_PAL_VSSTOPTX);
            stop->handle = withMedia(call_.b.resource, MTCore::eMT_MEDIA_TX_STREAM);
            const uint32_t stopHandle = stop->handle;
            // The board's stop completion reaches the host as the transmit stop's own completion;
            // a HAL that posts the receive stop's id for it is still understood.
            submit(stop, {ids::cmp_PAL_VSSTOPTX, ids::cmp_PAL_VSSTOPRX});
            release(expect({ids::cmp_PAL_VSSTOPTX, ids::cmp_PAL_VSSTOPRX}, stopHandle));
            // Anything B's stream queued after the stop is taken now.
            takeLateStreamEvents();
        }
        // A call is dropped only when it was both placed and answered.
        if (call_.placed && call_.answered) {
            auto* drop = create<MTCore::Ev_req_PAL_DROPCALL>(ids::req_PAL_DROPCALL);
            if (drop != nullptr) {
                drop->handle = call_.a.handle;
                drop->CR = callReference_;
                drop->terminationCode = call.terminationCode;
                note("A drops the call, termination code " + std::to_string(call.terminationCode) +
                     " (" + reasonText(call.terminationCode) + ")");
                submit(drop, {ids::cmp_PAL_DROPCALL});
                if (auto* dropped = dynamic_cast<MTCore::Ev_cmp_PAL_DROPCALL*>(
                        expect({ids::cmp_PAL_DROPCALL}, call_.a.handle))) {
                    if (dropped->CR != callReference_)
                        fail("the drop completion carries another CR");
                    release(dropped);
                }
                if (auto* gone = dynamic_cast<MTCore::Ev_ntf_PAL_DISCONNECT*>(
                        expect({ids::ntf_PAL_DISCONNECT}, call_.b.handle))) {
                    call_.disconnectReason = gone->reason;
                    note("B disconnected: reason " + std::to_string(gone->reason) + " (" +
                         reasonText(gone->reason) + "), CR " + std::to_string(gone->CR));
                    release(gone);
                }
                // Codes 1 to 4 should come back unchanged as B's reason; any other code should
                // come back as 0: 7 expects 0, 2 expects 2.
                const int32_t wanted = call.terminationCode >= 1 && call.terminationCode <= 4
                                           ? call.terminationCode
                                           : 0;
                if (call_.disconnectReason != wanted) {
                    fail("B's disconnect reason should be " + std::to_string(wanted));
                }
            }
        }
        // Checked after the drop, from what the call recorded.
        if (call_.answered && call.media) {
            checkAudio();
            if (call_.detected != call.digits) {
                fail("B should have detected " + inQuotes(call.digits));
            }
            if (call_.streamDigits != call.digits) {
                fail("B's stream should have carried the digits " + inQuotes(call.digits));
            }
            writeReceived(call);
        }
    }

    // Return the handles and stop.
    for (int32_t id : boardIds) {
        auto* req = create<MTCore::Ev_req_PAL_RETHNDLS>(ids::req_PAL_RETHNDLS);
        if (req == nullptr) continue;
        req->boardLogicalId = static_cast<uint32_t>(id);
        release(request(req));
    }
    release(request(factory().MToem_CreateObj(ids::req_PAL_STOPPAL)));

    // The observers stay until hal_Exit has returned, so its trace lines still reach the timeline.
    const int exitResult = hal_.exit();
    note("hal_Exit() = " + std::to_string(exitResult));
    removeObservers();

    // What nobody asked for: notifications on the way (progress of the call, stream triggers).
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        // Objects nobody waited for are notifications on the way, counted and released here.
        for (Posted& p : posted_) {
            if (MTCore::eventClassOf(p.object->eventId) == MTCore::EventClass::Notification) {
                ++notifications_;
            }
            release(p.object);
        }
        posted_.clear();
    }
    // Objects the host still holds are drained and released; the live counts read below then show
    // only what leaked.
    for (Core_TransInfo* late : host.drainPosted()) release(late);
    takeLateStreamEvents();
    const std::size_t liveHost = host.liveObjects();
    const std::size_t liveTal = board.liveEvents();
    if (exitResult != 0) fail("hal_Exit() = " + std::to_string(exitResult));

    summary(exitResult, liveHost, liveTal);
    // 0 only with no failure, a zero exit result and no live host objects or TAL events; summary
    // runs first, so a timeline chart that cannot be written also makes this 1.
    return (failures_ == 0 && exitResult == 0 && liveHost == 0 && liveTal == 0) ? 0 : 1;
}

void Session::summary(int exitResult, std::size_t liveHost, std::size_t liveTal) {
    const std::vector<TimelineEvent> events = timeline_.events();
    if (!options_.quiet) {
        // Events are folded unless every event was asked for, and lines are cut at kNarrowWidth
        // unless --wide.
        printTimeline(out_, events, !options_.everyEvent, options_.wide ? 0 : kNarrowWidth);
    }
    if (!options_.timelineSvg.empty()) {
        const std::string svg = renderSvg(events, "tarnwick-sim session", !options_.everyEvent);
        std::ofstream file(options_.timelineSvg, std::ios::binary | std::ios::trunc);
        file << svg;
        file.close();
        // A chart that cannot be written counts as a failure.
        if (!file) {
            ++failures_;
            std::fprintf(out_, "! cannot write the timeline to %s\n", options_.timelineSvg.c_str());
        }
    }

    std::fprintf(out_, "\nThe host learned %zu board(s):\n", boards_.size());
    for (const auto& board : boards_) {
        std::size_t lines = 0;
        // A negative line count adds nothing to the board's total.
        for (int32_t n : board.lines) lines += static_cast<std::size_t>(n > 0 ? n : 0);
        std::fprintf(out_, "  board %d  %-28s %-7s spans %zu  lines %zu  handles granted %zu\n",
                     board.logicalId, board.description.c_str(), board.netType.c_str(),
                     board.lines.size(), lines, handlesPerBoard_[board.logicalId]);
    }

    if (options_.call) {
        const CallOptions& call = *options_.call;
        std::fprintf(out_, "Calls placed: %d, answered: %d", call_.placed ? 1 : 0,
                     call_.answered ? 1 : 0);
        if (call_.placed) {
            std::fprintf(out_, " (from %s to %s)", call_.a.describe().c_str(),
                         call_.b.describe().c_str());
        }
        std::fprintf(out_, "\n");
        if (call.media) {
            std::fprintf(out_, "Prompt: %s, %s, %.2f s\n", call.promptName.c_str(),
                         audio::toString(call.prompt.encoding), call.prompt.seconds());
            std::fprintf(out_, "Bytes carried: %zu sent from A in %zu blocks, %zu arrived on B\n",
                         call_.sent.size(), call_.blocks, call_.received.size());
            if (call_.compared && call_.byteExact) {
                if (call_.a.aLaw == call_.b.aLaw) {
                    std::fprintf(out_,
                                 "Audio: byte-exact: B received byte for byte what A sent (%s at "
                                 "both ends)\n",
                                 call_.a.aLaw ? "A-law" : "µ-law");
                } else {
                    std::fprintf(out_,
                                 "Audio: byte-exact: B received the G.711 %s to %s conversion of "
                                 "what A sent\n",
                                 call_.a.aLaw ? "A-law" : "µ-law",
                                 call_.b.aLaw ? "A-law" : "µ-law");
                }
            } else {
                std::fprintf(out_, "Audio: NOT byte-exact: %s\n",
                             call_.compared ? call_.mismatch.c_str() : "nothing was compared");
            }
            if (!call_.receivedWritten.empty()) {
                std::fprintf(out_, "Received audio: %s (%s WAV, 8000 Hz mono, %.2f s)\n",
                             call_.receivedWritten.c_str(),
                             call.receivedStorage == audio::Storage::Pcm16
                                 ? "16-bit PCM"
                                 : (call_.b.aLaw ? "A-law" : "µ-law"),
                             static_cast<double>(call_.received.size()) / audio::kSampleRate);
            }
            std::fprintf(out_,
                         "Digits: sent \"%s\" from A; detected on B \"%s\" (pattern %u); on B's "
                         "stream \"%s\"\n",
                         call.digits.c_str(), call_.detected.c_str(), call_.patternId,
                         call_.streamDigits.c_str());
            std::fprintf(out_, "Digits detected: %zu\n", call_.detected.size());
        }
        std::fprintf(out_, "Drop: termination code %d (%s); B's disconnect reason %d (%s)\n",
                     call.terminationCode, reasonText(call.terminationCode), call_.disconnectReason,
                     reasonText(call_.disconnectReason));
    }

    // Copied under the lock, since the counters are shared with onPosted.
    std::vector<double> latencies;
    std::size_t requests = 0;
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        latencies = latenciesMs_;
        requests = requests_;
    }
    std::fprintf(out_, "Requests: %zu, completed: %zu; request to completion p50 %s, p99 %s\n",
                 requests, latencies.size(), milliseconds(percentile(latencies, 50)).c_str(),
                 milliseconds(percentile(latencies, 99)).c_str());
    std::fprintf(out_, "Notifications received: %zu, stream events: %zu\n", notifications_,
                 streamEvents_);
    if (!options_.timelineSvg.empty()) {
        std::fprintf(out_, "Timeline chart: %s\n", options_.timelineSvg.c_str());
    }
    (void)exitResult;
    std::fprintf(out_, "Host objects alive: %zu, TAL events alive: %zu, failures: %zu\n", liveHost,
                 liveTal, failures_);
}

}  // namespace sim
