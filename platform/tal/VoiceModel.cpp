/*
 * Simulates the voice functions of a board on top of the virtual board. install() registers one
 * handler per request id with VirtualBoard, and each handler finds the request's Resource by its
 * Key under State::mu, then starts, changes or ends an operation there and delivers completions
 * and notifications through BoardSide. Bytes and digits a resource sends travel along pathFrom:
 * over the hardware board's connections to its lines, across to the far line the peer resolver
 * names, and on to resources joined to that line, with G.711 conversion when the two lines' laws
 * differ. Plays and receive polls run later on a BoardTimer; each scheduled action carries a token
 * and does nothing once the operation's token has changed.
 */
#include "VoiceModel.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "BoardTimer.h"
#include "CallModel.h"
#include "HardwareBoard.h"
#include "hardware/Description.h"
#include "tal/BoardSide.h"
#include "tal/VirtualBoard.h"

namespace tal {

namespace {

using g711::Law;

// Requests.
constexpr uint32_t kPlayJump = 0x6000;
// Ids of the requests the handlers below answer; each must also be in kHandlerIds so that
// uninstall() removes its handler.
constexpr uint32_t kPlayPause = 0x6001;
constexpr uint32_t kPlay = 0x6002;
constexpr uint32_t kPlayResume = 0x6003;
constexpr uint32_t kPlayStop = 0x6005;
constexpr uint32_t kRxData = 0x6007;
constexpr uint32_t kRxPause = 0x6008;
constexpr uint32_t kRxResume = 0x6009;
constexpr uint32_t kRxStart = 0x600b;
constexpr uint32_t kRxStop = 0x600c;
constexpr uint32_t kRecordPause = 0x7000;
constexpr uint32_t kRecord = 0x7001;
constexpr uint32_t kRecordResume = 0x7002;
constexpr uint32_t kRecordStop = 0x7003;
constexpr uint32_t kTxGetParams = 0x7004;
constexpr uint32_t kTxSetParams = 0x7005;
constexpr uint32_t kTxStart = 0x7006;
constexpr uint32_t kTxStop = 0x7007;
constexpr uint32_t kDetect = 0x8000;
constexpr uint32_t kDigitFlush = 0x8001;
constexpr uint32_t kDigitGetBuffer = 0x8002;
constexpr uint32_t kDetectStop = 0x8003;
constexpr uint32_t kSignalSend = 0x9000;

// Completions and notifications the model delivers besides plain completions.
constexpr uint32_t kPlayDone = 0x106002;
// Ids the model delivers on its own: the final events of operations and the notifications raised
// while they run.
constexpr uint32_t kRxAsk = 0x106007;
constexpr uint32_t kRxDone = 0x10600b;
constexpr uint32_t kRecordDone = 0x107001;
constexpr uint32_t kDetectDone = 0x108000;
constexpr uint32_t kRxTrigger = 0x206002;
constexpr uint32_t kTxData = 0x207001;
constexpr uint32_t kTxDigit = 0x207002;
constexpr uint32_t kTxTrigger = 0x207003;

// Parameters.
constexpr uint32_t kPPollDelay = 0x500022;
// Parameter ids read from requests and written into the events the model delivers.
constexpr uint32_t kPBlockSize = 0x500025;
constexpr uint32_t kPPosition = 0x500026;
constexpr uint32_t kPName = 0x500027;
constexpr uint32_t kPCoder = 0x500028;
constexpr uint32_t kPBargeIn = 0x50002a;
constexpr uint32_t kPDigitFlush = 0x50002b;
constexpr uint32_t kPEndOfData = 0x50002e;
constexpr uint32_t kPData = 0x50002f;
constexpr uint32_t kPBytesPlayed = 0x500030;
constexpr uint32_t kPTime = 0x500031;
constexpr uint32_t kPDigit = 0x500032;
constexpr uint32_t kPVad = 0x50003a;
constexpr uint32_t kPStreamType = 0x50003b;
constexpr uint32_t kPTerm = 0x50003d;
constexpr uint32_t kPRecordedBytes = 0x50003e;
constexpr uint32_t kPSilence = 0x50003f;
constexpr uint32_t kPSignals = 0x500040;
constexpr uint32_t kPFirstPattern = 0x500042;  // id of pattern 1; 0x500043 its text, ... 0x50004b
constexpr uint32_t kPLastPattern = 0x50004b;
constexpr uint32_t kPMatchedPattern = 0x50004c;
constexpr uint32_t kPDigits = 0x50004d;

// kPTerm values in a kRecordDone: kTermStopped when kRecordStop or a new kRecord ends the
// recording, kTermLimit when settings.recordLimit is reached.
constexpr int32_t kTermStopped = 1;
constexpr int32_t kTermLimit = 2;

constexpr uint32_t kBytesPerMs = 8;  // 8000 one-byte samples per second
// Most digits kept in a resource's digit buffer while no detection runs; the oldest are dropped
// from the front, so 130 digits heard leave the last 128.
constexpr std::size_t kDigitBufferSize = 128;
// Most digits a running detection keeps. As with the buffer the oldest go first, which still lets
// a pattern match at the end.
constexpr std::size_t kCollectedDigits = 1024;
// Upper bound in ms for a receive poll delay and for settings.playInterval.
constexpr int32_t kMaxPollMs = 10000;

// Every request id install() registers. uninstall() walks this array to remove the handlers, so a
// new handler needs its id added here too.
constexpr uint32_t kHandlerIds[] = {
    kPlayJump,     kPlayPause,  kPlay,           kPlayResume,  kPlayStop,    kRxData,
    kRxPause,      kRxResume,   kRxStart,        kRxStop,      kRecordPause, kRecord,
    kRecordResume, kRecordStop, kTxGetParams,    kTxSetParams, kTxStart,     kTxStop,
    kDetect,       kDigitFlush, kDigitGetBuffer, kDetectStop,  kSignalSend};

// A resource or line as the path sees it: the handle without its resource mask.
struct Key {
    // Comparison is member-wise in declaration order, so the std::map of resources orders keys by
    // type, then board, span and id.
    uint32_t type = 0, board = 0, span = 0, id = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
};

// Keeps only type, board, span and resource id from the decoded handle; handles that differ in any
// other field reach the same Resource.
Key keyOf(TAL_HANDLE h) {
    const HandleFields f = decodeHandle(h);
    return Key{f.type, f.board, f.span, f.resourceId};
}

// Rebuilds a handle from a Key, with 0 in place of the field the Key drops; pathFrom uses it to
// ask the peer resolver about a line.
TAL_HANDLE handleOf(const Key& k) {
    return TAL_Handle_Create(k.type, k.board, k.span, 0, k.id);
}

// A NONE, BYTE or INT parameter gives its intValue. A missing one or one of another type gives
// nullopt, which the callers' value_or(0) treats as off.
std::optional<int32_t> scalarParam(const SentEvent& e, uint32_t id) {
    const Param* p = e.find(id);
    if (p == nullptr) return std::nullopt;
    if (p->type != TAL_TYPE_NONE && p->type != TAL_TYPE_BYTE && p->type != TAL_TYPE_INT) {
        return std::nullopt;
    }
    return p->intValue;
}

// Points into the request's own storage, so it is valid only while the SentEvent lives; null when
// the parameter is absent or is not a string.
const std::string* textParam(const SentEvent& e, uint32_t id) {
    const Param* p = e.find(id);
    return p != nullptr && p->type == TAL_TYPE_STRING ? &p->text : nullptr;
}

// Same rule as textParam, for a byte array.
const std::vector<uint8_t>* bytesParam(const SentEvent& e, uint32_t id) {
    const Param* p = e.find(id);
    return p != nullptr && p->type == TAL_TYPE_BYTE_ARRAY ? &p->bytes : nullptr;
}

// All deliveries of the model go through here, and the handlers call it with State::mu held. The
// bool that deliver returns is ignored.
void send(uint32_t id, TAL_HANDLE handle, void* act, std::vector<Param> params = {}) {
    BoardSide::instance().deliver(EventSpec{id, handle, act, std::move(params)});
}

// Answers a request with the id VirtualBoard::completionId gives, on the request's handle and ACT;
// for example a request 0x6005 gets 0x106005.
void complete(const SentEvent& req, std::vector<Param> params = {}) {
    send(VirtualBoard::completionId(req.id), req.handle, req.act, std::move(params));
}

// Saturates at INT32_MAX so that a large count still fits an INT parameter; for example 3000000000
// bytes is reported as 2147483647.
int32_t asInt(std::size_t n) {
    return static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX));
}

using Laws = std::map<std::pair<uint32_t, uint32_t>, Law>;  // (logical board id, span) -> law

// Where what a resource sends arrives: a resource (or line) and the laws of the two lines.
struct Target {
    // key is the resource or line that hears. from is the law of the sending side's line and to is
    // the law of the far line.
    Key key;
    std::optional<Law> from;
    std::optional<Law> to;
    // Bytes are converted only when both laws are known and differ; if either law is unknown they
    // pass unchanged.
    bool converts() const { return from && to && *from != *to; }
};

}  // namespace

// One optional slot per kind of operation in each Resource, so a resource runs at most one
// operation of each kind at a time.
struct VoiceModel::State {
    struct Operation {
        void* act = nullptr;
        TAL_HANDLE handle = 0;
        uint64_t timerToken = 0;  // the one timer action of this operation still wanted
    };
    struct Outgoing : Operation {  // a receive stream or a play
        // Bytes carried so far; finishOutgoing reports them and derives the playing time from
        // them.
        uint32_t bytes = 0;
        bool paused = false;
        bool bargeIn = false;
    };
    struct ReceiveStream : Outgoing {
        bool askPending = false;  // asked for while paused: ask on resume
    };
    struct Play : Outgoing {
        // Shared with contents, so replacing or removing a named content leaves a play that is
        // already running unchanged.
        std::shared_ptr<const std::vector<uint8_t>> content;
        // Offset of the next byte to send; kept within 0..content->size(), which playTick's
        // subtraction relies on.
        std::size_t position = 0;
    };
    struct TransmitStream : Operation {
        bool vad = false;
        bool triggered = false;
    };
    struct Recording : Operation {
        std::string name;
        // Collected here and written into contents under name only when the recording is
        // committed.
        std::vector<uint8_t> bytes;
        bool paused = false;
    };
    struct Detection : Operation {
        std::vector<std::pair<int32_t, std::string>> patterns;  // in the order sent
        // Digits heard since the detection started, including the digit buffer it took over.
        std::string collected;
    };
    struct TransmitSettings {
        int32_t coder = 0;
        int32_t digitFlush = 0;
        int32_t vad = 0;
        // Stored per resource by kTxStart and kTxSetParams and reported by kTxGetParams. The
        // stream itself reads vad from the kTxStart request, not from here.
        int32_t streamType = 2;
    };
    struct Resource {
        std::optional<ReceiveStream> receive;
        std::optional<Play> play;
        std::optional<TransmitStream> transmit;
        std::optional<Recording> recording;
        std::optional<Detection> detection;
        // Digits heard while no detection runs; the next kDetect starts with them.
        std::string digitBuffer;
        TransmitSettings transmitSettings;
    };

    mutable std::mutex mu;  // everything below but the timer; deliveries are made under it
    Settings settings;
    std::shared_ptr<const PeerResolver> resolver;
    // Replaced as a whole by install(), so pathFrom can keep a copy of the pointer and read the
    // table without mu.
    std::shared_ptr<const Laws> laws = std::make_shared<Laws>();
    // Entries are created on first use through operator[] and are removed only all at once, by
    // dropAll().
    std::map<Key, Resource> resources;
    // Named contents from putContent and from committed recordings; kPlay looks names up here.
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> contents;
    // Starts at 1, so the 0 that a fresh Operation holds never matches a scheduled action.
    uint64_t nextToken = 1;
    BoardTimer timer;  // polls and play blocks

    // The path from a resource (or line) to the resources and lines that hear it. Asks the TDM
    // table and the peer resolver, so it is called without mu held.
    std::vector<Target> pathFrom(const Key& source) {
        std::shared_ptr<const PeerResolver> peerOf;
        std::shared_ptr<const Laws> lawTable;
        {
            // Copies the shared pointers under mu and works on the copies afterwards; a change
            // made meanwhile applies from the next call.
            std::lock_guard lock(mu);
            peerOf = resolver;
            lawTable = laws;
        }
        std::vector<Target> targets;
        // A null pointer and an empty std::function both count as no resolver.
        if (!peerOf || !*peerOf) {
            // No resolver of a test's own: the calls the call model has connected.
            peerOf = std::make_shared<const PeerResolver>(
                [](TAL_HANDLE line) { return CallModel::instance().farLine(line); });
        }
        // A snapshot of the hardware board's connections, as pairs of handles.
        const auto connections = HardwareBoard::instance().connections();
        // Collects each Key at the other end of a connection with k that has the wanted type, once
        // each; a pair matches from either end. For example with (A,L) and (L,R) connected,
        // joined(L, TAL_HT_RESOURCE) gives A and R.
        auto joined = [&connections](const Key& k, uint32_t wantedType) {
            std::vector<Key> found;
            for (const auto& c : connections) {
                const Key a = keyOf(c.first), b = keyOf(c.second);
                const Key* other = a == k ? &b : b == k ? &a : nullptr;
                if (other != nullptr && other->type == wantedType &&
                    std::find(found.begin(), found.end(), *other) == found.end()) {
                    found.push_back(*other);
                }
            }
            return found;
        };
        // The law install() recorded for the key's (board, span); nullopt for a span it did not
        // see.
        auto lawOf = [&lawTable](const Key& k) -> std::optional<Law> {
            const auto found = lawTable->find({k.board, k.span});
            if (found == lawTable->end()) return std::nullopt;
            return found->second;
        };
        // The lines the source is joined to. A line source puts itself first, so what a line
        // itself sends reaches its far side too.
        std::vector<Key> lines = joined(source, TAL_HT_LINE);
        if (source.type == TAL_HT_LINE) lines.insert(lines.begin(), source);
        for (const Key& line : lines) {
            // The resolver names the line at the other end of the call. No answer, an answer that
            // is not a line, or the same line means nothing hears across this line.
            const std::optional<TAL_HANDLE> far = (*peerOf)(handleOf(line));
            if (!far) continue;
            const Key farLine = keyOf(*far);
            if (farLine.type != TAL_HT_LINE || farLine == line) continue;
            const std::optional<Law> from = lawOf(line), to = lawOf(farLine);
            // The far line and each resource joined to it hear, all with this crossing's pair of
            // laws. Example: R1 joined to L1, L1 in a call with L2, R2 joined to L2 gives targets
            // L2 and R2, converted when L1 is E1 and L2 is not.
            targets.push_back({farLine, from, to});
            for (const Key& r : joined(farLine, TAL_HT_RESOURCE)) targets.push_back({r, from, to});
        }
        return targets;
    }

    // One block of the play on a resource, on the timer thread; schedules the next.
    void playTick(const Key& key, uint64_t token) {
        // The path is computed before taking mu, because pathFrom takes mu itself and asks other
        // models.
        const std::vector<Target> targets = pathFrom(key);
        std::lock_guard lock(mu);
        const auto found = resources.find(key);
        if (found == resources.end()) return;
        Resource& r = found->second;
        // A token that no longer matches means this tick belongs to an earlier schedule (the play
        // ended, restarted or was resumed), so it does nothing. A paused play waits for
        // kPlayResume to schedule it again.
        if (!r.play || r.play->timerToken != token || r.play->paused) return;
        Play& play = *r.play;
        const std::shared_ptr<const std::vector<uint8_t>> content = play.content;
        // At most playBlockSize bytes per tick. Example: 1000 bytes of content, block size 160,
        // position 960 gives n = 40; position becomes 1000 and the play finishes after carrying
        // them.
        const std::size_t n =
            std::min<std::size_t>(settings.playBlockSize, content->size() - play.position);
        play.position += n;
        play.bytes += static_cast<uint32_t>(n);
        // The block just passed begins at the old position, which is position - n.
        carryBytes(targets, std::span<const uint8_t>(content->data() + play.position - n, n));
        // The last block ends the play with kPlayDone in the same tick; otherwise the next block
        // is scheduled playInterval later.
        if (play.position >= content->size()) {
            finishPlay(r, false);
        } else {
            schedulePlay(key, r);
        }
    }

    // Schedules the next block of the play on a resource; mu held. Without a timer the play
    // ends where it is.
    void schedulePlay(const Key& key, Resource& r) {
        // A new token turns any tick scheduled earlier for this play into a no-op.
        const uint64_t token = nextToken++;
        r.play->timerToken = token;
        // When the timer does not take the action, the play completes at once with the bytes
        // carried so far.
        if (!timer.schedule(settings.playInterval, [this, key, token] { playTick(key, token); })) {
            finishPlay(r, false);
        }
    }

    // --- all below: called with mu held ---

    std::optional<Law> lawOfLocked(const Key& k) const {
        const auto found = laws->find({k.board, k.span});
        if (found == laws->end()) return std::nullopt;
        return found->second;
    }

    // The final event of a receive stream or a play carries the barge-in flag, the bytes carried
    // and their time at 8 bytes per ms; for example 16000 bytes report 2000.
    void finishOutgoing(uint32_t id, Outgoing& op, bool bargedIn) {
        send(id, op.handle, op.act,
             {Param::byte(kPBargeIn, bargedIn ? 1 : 0),
              Param::integer(kPBytesPlayed, asInt(op.bytes)),
              Param::integer(kPTime, asInt(op.bytes / kBytesPerMs))});
    }
    // The slot is cleared after delivering, so the ACT check in kRxData then finds no stream.
    void finishReceive(Resource& r, bool bargedIn) {
        finishOutgoing(kRxDone, *r.receive, bargedIn);
        r.receive.reset();
    }
    void finishPlay(Resource& r, bool bargedIn) {
        finishOutgoing(kPlayDone, *r.play, bargedIn);
        r.play.reset();
    }
    // Replaces any content of the same name; a play that still shares the old vector keeps it.
    // rec.bytes is moved from, so its size must be read before this call.
    void commitRecording(Recording& rec) {
        contents[rec.name] = std::make_shared<const std::vector<uint8_t>>(std::move(rec.bytes));
    }
    void finishRecording(Resource& r, int32_t term) {
        Recording& rec = *r.recording;
        const std::size_t recorded = rec.bytes.size();
        commitRecording(rec);
        send(kRecordDone, rec.handle, rec.act,
             {Param::integer(kPTerm, term), Param::integer(kPRecordedBytes, asInt(recorded)),
              Param::integer(kPSilence, 0)});
        r.recording.reset();
    }
    // kPMatchedPattern is present only when a pattern matched; a stop or a replaced detection
    // sends only the digits.
    void finishDetection(Resource& r, std::optional<int32_t> pattern) {
        Detection& det = *r.detection;
        std::vector<Param> params;
        if (pattern) params.push_back(Param::integer(kPMatchedPattern, *pattern));
        params.push_back(Param::string(kPDigits, det.collected));
        send(kDetectDone, det.handle, det.act, std::move(params));
        r.detection.reset();
    }
    // Completes the detection when its digits end with one of its patterns.
    void checkDetection(Resource& r) {
        // Patterns are tried in the order they were sent, so when collected is "12#" and both "#"
        // and "2#" match, the one sent first wins. An empty text never matches.
        const std::string_view collected = r.detection->collected;
        for (const auto& [id, text] : r.detection->patterns) {
            if (!text.empty() && collected.ends_with(text)) {
                finishDetection(r, id);
                return;
            }
        }
    }

    // A paused stream only notes the ask, and kRxResume sends it later. Each ask names
    // receiveBlockSize as the block wanted.
    void askForData(ReceiveStream& rx) {
        if (rx.paused) {
            rx.askPending = true;
            return;
        }
        rx.askPending = false;
        send(kRxAsk, rx.handle, rx.act,
             {Param::integer(kPBlockSize, static_cast<int32_t>(settings.receiveBlockSize))});
    }

    // Hands bytes sent by a resource to what runs at each target.
    void carryBytes(const std::vector<Target>& targets, std::span<const uint8_t> bytes) {
        // Only targets with a transmit stream or an unpaused recording take the bytes; lines and
        // idle resources are skipped. Each of them gets its own converted copy.
        if (bytes.empty()) return;
        for (const Target& t : targets) {
            const auto found = resources.find(t.key);
            if (found == resources.end()) continue;
            Resource& r = found->second;
            const bool recording = r.recording && !r.recording->paused;
            if (!r.transmit && !recording) continue;
            std::vector<uint8_t> data = t.converts()
                                            ? g711::converted(*t.from, *t.to, bytes)
                                            : std::vector<uint8_t>(bytes.begin(), bytes.end());
            if (recording) {
                Recording& rec = *r.recording;
                // room is what is left below recordLimit, and bytes past it are dropped. Example:
                // limit 1000, 900 held and 160 arriving keeps 100, and reaching the limit commits
                // the recording with kTermLimit.
                const std::size_t room = settings.recordLimit - rec.bytes.size();
                const std::size_t take = std::min(room, data.size());
                rec.bytes.insert(rec.bytes.end(), data.begin(),
                                 data.begin() + static_cast<std::ptrdiff_t>(take));
                if (rec.bytes.size() >= settings.recordLimit) finishRecording(r, kTermLimit);
            }
            if (r.transmit) {
                TransmitStream& tx = *r.transmit;
                // With VAD on, the first bytes the stream receives raise kTxTrigger once, before
                // any kTxData.
                if (tx.vad && !tx.triggered) {
                    tx.triggered = true;
                    send(kTxTrigger, tx.handle, tx.act);
                }
                send(kTxData, tx.handle, tx.act, {Param::byteArray(kPData, std::move(data))});
            }
        }
    }

    // Hands one digit sent by a resource to what runs at each target.
    void carryDigit(const std::vector<Target>& targets, char digit) {
        // operator[] creates a Resource for a target that has none, lines included, so the digit
        // is kept in its buffer for a detection started later.
        for (const Target& t : targets) {
            Resource& r = resources[t.key];
            if (r.transmit) {
                send(kTxDigit, r.transmit->handle, r.transmit->act,
                     {Param::byte(kPDigit, static_cast<uint8_t>(digit))});
            }
            // A digit ends a play or receive stream that allows barge-in, and the final event
            // reports bargedIn as set.
            if (r.play && r.play->bargeIn) finishPlay(r, true);
            if (r.receive && r.receive->bargeIn) finishReceive(r, true);
            // A running detection takes the digit; the digit goes to the buffer only when no
            // detection runs.
            if (r.detection) {
                std::string& collected = r.detection->collected;
                collected += digit;
                if (collected.size() > kCollectedDigits) {
                    collected.erase(0, collected.size() - kCollectedDigits);
                }
                checkDetection(r);
            } else {
                r.digitBuffer += digit;
                if (r.digitBuffer.size() > kDigitBufferSize) {
                    r.digitBuffer.erase(0, r.digitBuffer.size() - kDigitBufferSize);
                }
            }
        }
    }

    // Counts the operation slots in use over all resources; for example one resource that plays
    // and detects counts 2.
    std::size_t running() const {
        std::size_t n = 0;
        for (const auto& [key, r] : resources) {
            n += r.receive.has_value() + r.play.has_value() + r.transmit.has_value() +
                 r.recording.has_value() + r.detection.has_value();
        }
        return n;
    }

    // Drops every operation without delivering; recordings keep what they have.
    void dropAll() {
        // Clearing the map also drops digit buffers and transmit settings. Timer actions still
        // pending then find no resource and do nothing.
        for (auto& [key, r] : resources) {
            if (r.recording) commitRecording(*r.recording);
        }
        resources.clear();
    }
};

VoiceModel::VoiceModel() : state_(std::make_unique<State>()) {}
VoiceModel::~VoiceModel() = default;

VoiceModel& VoiceModel::instance() {
    static VoiceModel* model = new VoiceModel();  // lives as long as the process
    return *model;
}

namespace {

// Stops the timer thread at process exit when TAL_Fini was never called.
struct StopAtExit {
    ~StopAtExit() { VoiceModel::instance().stop(); }
} stopAtExit;

// Pattern slots of a detection request, in the order their texts were sent.
std::vector<std::pair<int32_t, std::string>> patternsOf(const SentEvent& req) {
    // Pattern ids come in pairs between kPFirstPattern and kPLastPattern. kPFirstPattern gives
    // offset 2, slot 1, even, so it is the id of pattern 1; the next id gives offset 3, slot 1,
    // its text; kPLastPattern gives offset 11, slot 5, the text of pattern 5.
    std::map<uint32_t, int32_t> ids;                      // slot -> id sent
    std::vector<std::pair<uint32_t, std::string>> texts;  // slot, text, in order of first sending
    for (const Param& p : req.params) {
        if (p.id < kPFirstPattern || p.id > kPLastPattern) continue;
        const uint32_t offset = p.id - (kPFirstPattern - 2);
        const uint32_t slot = offset / 2;
        if (offset % 2 == 0) {
            if (p.type == TAL_TYPE_INT || p.type == TAL_TYPE_BYTE || p.type == TAL_TYPE_NONE) {
                ids[slot] = p.intValue;
            }
        } else if (p.type == TAL_TYPE_STRING) {
            auto same = std::find_if(texts.begin(), texts.end(),
                                     [slot](const auto& entry) { return entry.first == slot; });
            if (same != texts.end()) {
                same->second = p.text;  // a slot set twice keeps the later text
            } else {
                texts.emplace_back(slot, p.text);
            }
        }
    }
    std::vector<std::pair<int32_t, std::string>> patterns;
    for (auto& [slot, text] : texts) {
        const auto id = ids.find(slot);
        // A text without an id of its own uses its slot number as the id, so a text in slot 3
        // reports 3. An id without a text adds no pattern.
        patterns.emplace_back(id != ids.end() ? id->second : static_cast<int32_t>(slot),
                              std::move(text));
    }
    return patterns;
}

// Accepts 0-9, *, #, A-D, and a-d folded to upper case. kSignalSend skips every other character.
std::optional<char> dtmfDigit(char c) {
    if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) return c;
    if (c >= 'a' && c <= 'd') return static_cast<char>(c - 'a' + 'A');
    return std::nullopt;
}

}  // namespace

// Each trunk of each module gets a law keyed by (logical board, trunk number): E1 trunks get A-law
// and all other types get μ-law.
void VoiceModel::install(const hw::Description& description) {
    auto laws = std::make_shared<Laws>();
    for (const auto& module : description.modules) {
        const uint32_t board = description.logicalIdOf(module.number);
        for (const auto& trunk : module.trunks) {
            (*laws)[{board, trunk.number}] = trunk.type == "E1" ? Law::ALaw : Law::MuLaw;
        }
    }
    // Drops the running operations before the new law table and handlers take effect; calling
    // install again replaces each handler by its id.
    stop();
    {
        std::lock_guard lock(state_->mu);
        state_->laws = std::move(laws);
    }

    // The handlers capture s by reference; the State lives as long as the model, which instance()
    // never frees.
    State& s = *state_;
    auto& vb = VirtualBoard::instance();

    // ---- receive stream ----
    vb.setHandler(kRxStart, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        State::Resource& r = s.resources[keyOf(req.handle)];
        // A stream already running on the resource ends first with its own kRxDone. The new stream
        // is answered with kRxTrigger, which names the block size, rather than with a plain
        // completion.
        if (r.receive) s.finishReceive(r, false);
        State::ReceiveStream rx;
        rx.act = req.act;
        rx.handle = req.handle;
        rx.bargeIn = scalarParam(req, kPBargeIn).value_or(0) != 0;
        r.receive = rx;
        send(kRxTrigger, req.handle, req.act,
             {Param::integer(kPBlockSize, static_cast<int32_t>(s.settings.receiveBlockSize))});
    });

    vb.setHandler(kRxData, [&s](const SentEvent& req, BoardSide&) {
        const Key key = keyOf(req.handle);
        const std::vector<uint8_t>* bytes = bytesParam(req, kPData);
        // The path is needed only when there are bytes to carry, and it is computed before mu is
        // taken.
        const std::vector<Target> targets =
            bytes != nullptr && !bytes->empty() ? s.pathFrom(key) : std::vector<Target>{};
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(key);
        if (found == s.resources.end()) return;
        State::Resource& r = found->second;
        // Data for a stream that has ended: the board takes nothing more with that ACT.
        if (!r.receive || r.receive->act != req.act) return;
        if (bytes != nullptr) {
            r.receive->bytes += static_cast<uint32_t>(bytes->size());
            s.carryBytes(targets, *bytes);
        }
        // End of data finishes the stream with kRxDone, after carrying any bytes this request
        // held.
        if (scalarParam(req, kPEndOfData).value_or(0) != 0) {
            s.finishReceive(r, false);
            return;
        }
        const std::optional<int32_t> poll = scalarParam(req, kPPollDelay);
        // With data, or without a poll delay, the next block is asked for at once. Only an empty
        // request with a delay waits, and the delay is clamped to 1..kMaxPollMs, so 0 becomes 1
        // and 20000 becomes 10000.
        if (!poll || bytes != nullptr) {
            s.askForData(*r.receive);
            return;
        }
        const uint64_t token = s.nextToken++;
        r.receive->timerToken = token;
        const auto delay = std::chrono::milliseconds(std::clamp(*poll, 1, kMaxPollMs));
        // The timer action checks again under mu that the stream exists and still holds this
        // token; a later data request or a new stream replaces the token.
        const bool scheduled = s.timer.schedule(delay, [&s, key, token] {
            std::lock_guard inner(s.mu);
            const auto again = s.resources.find(key);
            if (again == s.resources.end()) return;
            auto& rx = again->second.receive;
            if (rx && rx->timerToken == token) s.askForData(*rx);
        });
        // If the timer does not take the action, the ask goes out now.
        if (!scheduled) s.askForData(*r.receive);
    });

    vb.setHandler(kRxPause, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        // The request is completed whether or not a stream runs.
        if (found != s.resources.end() && found->second.receive) {
            found->second.receive->paused = true;
        }
        complete(req);
    });

    vb.setHandler(kRxResume, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        // The completion goes out before any pending ask, so the host sees the resume answered
        // first.
        complete(req);
        const auto found = s.resources.find(keyOf(req.handle));
        if (found == s.resources.end() || !found->second.receive) return;
        State::ReceiveStream& rx = *found->second.receive;
        rx.paused = false;
        if (rx.askPending) s.askForData(rx);
    });

    vb.setHandler(kRxStop, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        if (found != s.resources.end() && found->second.receive) {
            s.finishReceive(found->second, false);
        }
        complete(req);
    });

    // ---- play ----
    vb.setHandler(kPlay, [&s](const SentEvent& req, BoardSide&) {
        const Key key = keyOf(req.handle);
        std::lock_guard lock(s.mu);
        State::Resource& r = s.resources[key];
        // A running play ends first with its own kPlayDone, not barged in.
        if (r.play) s.finishPlay(r, false);
        // A non-zero kPDigitFlush empties the digit buffer before the play starts.
        if (scalarParam(req, kPDigitFlush).value_or(0) != 0) r.digitBuffer.clear();
        State::Play play;
        play.act = req.act;
        play.handle = req.handle;
        play.bargeIn = scalarParam(req, kPBargeIn).value_or(0) != 0;
        const std::string* name = textParam(req, kPName);
        // A missing or unknown name plays empty content, which finishes at once with 0 bytes.
        const auto content = name != nullptr ? s.contents.find(*name) : s.contents.end();
        play.content = content != s.contents.end() ? content->second
                                                   : std::make_shared<const std::vector<uint8_t>>();
        // The start position is clamped to 0..size; for example -5 starts at 0, and 5000 on 1000
        // bytes finishes at once.
        const int32_t position = scalarParam(req, kPPosition).value_or(0);
        play.position = std::min<std::size_t>(static_cast<std::size_t>(std::max(position, 0)),
                                              play.content->size());
        r.play = std::move(play);
        if (r.play->position >= r.play->content->size()) {
            s.finishPlay(r, false);
            return;
        }
        // kPlay gets no plain completion; its answer is the kPlayDone that finishPlay sends.
        s.schedulePlay(key, r);
    });

    vb.setHandler(kPlayJump, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        if (found != s.resources.end() && found->second.play) {
            State::Play& play = *found->second.play;
            // Only the position moves. The next tick goes on from there, and a jump to the end
            // makes that tick carry nothing and finish the play.
            const int32_t position = scalarParam(req, kPPosition).value_or(0);
            play.position = std::min<std::size_t>(static_cast<std::size_t>(std::max(position, 0)),
                                                  play.content->size());
        }
        complete(req);
    });

    vb.setHandler(kPlayPause, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        if (found != s.resources.end() && found->second.play) found->second.play->paused = true;
        complete(req);
    });

    vb.setHandler(kPlayResume, [&s](const SentEvent& req, BoardSide&) {
        const Key key = keyOf(req.handle);
        std::lock_guard lock(s.mu);
        complete(req);
        const auto found = s.resources.find(key);
        // Only a paused play is scheduled again; its new token leaves any tick scheduled before
        // the pause without effect.
        if (found == s.resources.end() || !found->second.play || !found->second.play->paused) {
            return;
        }
        found->second.play->paused = false;
        s.schedulePlay(key, found->second);
    });

    vb.setHandler(kPlayStop, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        if (found != s.resources.end() && found->second.play) s.finishPlay(found->second, false);
        complete(req);
    });

    // ---- record ----
    vb.setHandler(kRecord, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        State::Resource& r = s.resources[keyOf(req.handle)];
        // A recording already running is committed and ends with kTermStopped. The new recording
        // gets no plain completion, only kRecordDone when it ends.
        if (r.recording) s.finishRecording(r, kTermStopped);
        if (scalarParam(req, kPDigitFlush).value_or(0) != 0) r.digitBuffer.clear();
        State::Recording rec;
        rec.act = req.act;
        rec.handle = req.handle;
        const std::string* name = textParam(req, kPName);
        rec.name = name != nullptr ? *name : std::string();
        r.recording = std::move(rec);
    });

    // Builds the pause and resume handlers, which differ only in the flag; carryBytes gives a
    // paused recording no bytes.
    auto setRecordingPaused = [&s](bool paused) {
        return [&s, paused](const SentEvent& req, BoardSide&) {
            std::lock_guard lock(s.mu);
            const auto found = s.resources.find(keyOf(req.handle));
            if (found != s.resources.end() && found->second.recording) {
                found->second.recording->paused = paused;
            }
            complete(req);
        };
    };
    vb.setHandler(kRecordPause, setRecordingPaused(true));
    vb.setHandler(kRecordResume, setRecordingPaused(false));

    vb.setHandler(kRecordStop, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        if (found != s.resources.end() && found->second.recording) {
            s.finishRecording(found->second, kTermStopped);
        }
        complete(req);
    });

    // ---- transmit stream ----
    auto keepTransmitSettings = [](State::TransmitSettings& t, const SentEvent& req) {
        if (auto v = scalarParam(req, kPCoder)) t.coder = *v;
        if (auto v = scalarParam(req, kPDigitFlush)) t.digitFlush = *v;
        if (auto v = scalarParam(req, kPVad)) t.vad = *v;
        if (auto v = scalarParam(req, kPStreamType)) t.streamType = *v;
    };

    vb.setHandler(kTxStart, [&s, keepTransmitSettings](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        State::Resource& r = s.resources[keyOf(req.handle)];
        keepTransmitSettings(r.transmitSettings, req);
        if (scalarParam(req, kPDigitFlush).value_or(0) != 0) r.digitBuffer.clear();
        State::TransmitStream tx;
        tx.act = req.act;
        tx.handle = req.handle;
        tx.vad = scalarParam(req, kPVad).value_or(0) != 0;
        r.transmit = tx;  // a stream running before ends here: its ACT is not used again
        complete(req);
    });

    vb.setHandler(kTxStop, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        // The stream is dropped without a notification of its own; kTxStop's completion is the
        // only answer.
        if (found != s.resources.end()) found->second.transmit.reset();
        complete(req);
    });

    vb.setHandler(kTxSetParams, [&s, keepTransmitSettings](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        // operator[] creates the resource, so settings can be stored before any stream starts.
        keepTransmitSettings(s.resources[keyOf(req.handle)].transmitSettings, req);
        complete(req);
    });

    vb.setHandler(kTxGetParams, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const State::TransmitSettings t = s.resources[keyOf(req.handle)].transmitSettings;
        // Each value is reported as a BYTE that keeps only its low 8 bits; for example 300 is
        // reported as 44.
        auto byte = [](int32_t v) { return static_cast<uint8_t>(v); };
        complete(
            req,
            {Param::byte(kPCoder, byte(t.coder)), Param::byte(kPDigitFlush, byte(t.digitFlush)),
             Param::byte(kPVad, byte(t.vad)), Param::byte(kPStreamType, byte(t.streamType))});
    });

    // ---- signals and digits ----
    vb.setHandler(kSignalSend, [&s](const SentEvent& req, BoardSide&) {
        // Each accepted character of kPSignals is carried in order as one digit to every target.
        // The request completes after all of them, even when it held no signals.
        const std::vector<Target> targets = s.pathFrom(keyOf(req.handle));
        std::lock_guard lock(s.mu);
        if (const std::string* signals = textParam(req, kPSignals)) {
            for (const char c : *signals) {
                if (const auto digit = dtmfDigit(c)) s.carryDigit(targets, *digit);
            }
        }
        complete(req);
    });

    vb.setHandler(kDetect, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        State::Resource& r = s.resources[keyOf(req.handle)];
        // A running detection ends without a matched pattern before the new one starts. kDetect
        // gets no plain completion, only kDetectDone.
        if (r.detection) s.finishDetection(r, std::nullopt);
        State::Detection det;
        det.act = req.act;
        det.handle = req.handle;
        det.patterns = patternsOf(req);
        det.collected = std::move(r.digitBuffer);  // digits typed ahead count first
        r.digitBuffer.clear();
        r.detection = std::move(det);
        // The digits typed ahead are checked at once, so a detection can complete inside this
        // handler.
        s.checkDetection(r);
    });

    vb.setHandler(kDetectStop, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        if (found != s.resources.end() && found->second.detection) {
            s.finishDetection(found->second, std::nullopt);
        }
        complete(req);
    });

    vb.setHandler(kDigitFlush, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        if (found != s.resources.end()) found->second.digitBuffer.clear();
        complete(req);
    });

    vb.setHandler(kDigitGetBuffer, [&s](const SentEvent& req, BoardSide&) {
        std::lock_guard lock(s.mu);
        const auto found = s.resources.find(keyOf(req.handle));
        // Reports the digits without clearing them; a resource never seen reports an empty string.
        complete(req,
                 {Param::string(kPDigits, found != s.resources.end() ? found->second.digitBuffer
                                                                     : std::string())});
    });
}

void VoiceModel::stop() {
    // The timer is stopped before mu is taken, because its actions (playTick and the receive poll)
    // take mu themselves.
    state_->timer.stop();
    std::lock_guard lock(state_->mu);
    state_->dropAll();
}

void VoiceModel::uninstall() {
    stop();
    auto& vb = VirtualBoard::instance();
    // A null handler makes setHandler erase the id, so these requests go back to the virtual
    // board's plain completion.
    for (uint32_t id : kHandlerIds) vb.setHandler(id, nullptr);
}

void VoiceModel::setPeerResolver(PeerResolver resolver) {
    // An empty function is stored as null, which pathFrom treats as no resolver and replaces with
    // the call model's farLine.
    auto shared = resolver ? std::make_shared<const PeerResolver>(std::move(resolver)) : nullptr;
    std::lock_guard lock(state_->mu);
    state_->resolver = std::move(shared);
}

void VoiceModel::setSettings(const Settings& settings) {
    Settings s = settings;
    constexpr uint32_t kMaxBlock = 1u << 20;
    // Clamps each value into range: block sizes to 1..2^20 bytes, the play interval to
    // 0..kMaxPollMs ms, the record limit to 1..2^30 bytes. For example a block size of 0 becomes
    // 1.
    s.receiveBlockSize = std::clamp<uint32_t>(s.receiveBlockSize, 1, kMaxBlock);
    s.playBlockSize = std::clamp<uint32_t>(s.playBlockSize, 1, kMaxBlock);
    s.playInterval = std::clamp(s.playInterval, std::chrono::milliseconds(0),
                                std::chrono::milliseconds(kMaxPollMs));
    s.recordLimit = std::clamp<std::size_t>(s.recordLimit, 1, std::size_t{1} << 30);
    std::lock_guard lock(state_->mu);
    state_->settings = s;
}

VoiceModel::Settings VoiceModel::settings() const {
    std::lock_guard lock(state_->mu);
    return state_->settings;
}

void VoiceModel::putContent(const std::string& name, std::vector<uint8_t> bytes) {
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::lock_guard lock(state_->mu);
    state_->contents[name] = std::move(shared);
}

std::optional<std::vector<uint8_t>> VoiceModel::content(const std::string& name) const {
    std::lock_guard lock(state_->mu);
    const auto found = state_->contents.find(name);
    if (found == state_->contents.end()) return std::nullopt;
    // Returns a copy, kept apart from the shared vector a play may still hold.
    return *found->second;
}

bool VoiceModel::removeContent(const std::string& name) {
    std::lock_guard lock(state_->mu);
    // True only when a content of that name existed; a play already running keeps its own
    // reference to the bytes.
    return state_->contents.erase(name) != 0;
}

void VoiceModel::clearContent() {
    std::lock_guard lock(state_->mu);
    state_->contents.clear();
}

std::optional<g711::Law> VoiceModel::lawOf(TAL_HANDLE handle) const {
    std::lock_guard lock(state_->mu);
    // nullopt for a span install() did not describe.
    return state_->lawOfLocked(keyOf(handle));
}

std::size_t VoiceModel::runningOperations() const {
    std::lock_guard lock(state_->mu);
    // Counts over all resources, as State::running does.
    return state_->running();
}

}  // namespace tal
