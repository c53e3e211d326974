/*
 * Simulates telephone lines on the virtual board. install builds one line per trunk channel of a
 * hardware description, indexed by board/span/channel and by line number, and registers request
 * handlers with VirtualBoard. Every handler and test-side action goes through apply, which changes
 * State under mutex_ while collecting completions and notifications in an Outbox. apply then
 * delivers them through BoardSide after releasing that lock, with order_ keeping the deliveries of
 * successive changes in sequence. A make call offers the call to an idle line and starts a
 * no-answer timer; answering connects both lines; drops, transfers, clears and the timer return
 * lines to idle.
 */
#include "CallModel.h"

#include <map>
#include <tuple>
#include <utility>

#include "hardware/Description.h"
#include "tal/BoardSide.h"
#include "tal/VirtualBoard.h"

namespace tal {

namespace {

// Requests.
constexpr uint32_t kAcceptCall = 0x5000;
constexpr uint32_t kAnswerCall = 0x5002;
constexpr uint32_t kDisableInbound = 0x5004;
constexpr uint32_t kDropCall = 0x5005;
constexpr uint32_t kEnableInbound = 0x5006;
constexpr uint32_t kGetCallInfo = 0x5007;
constexpr uint32_t kGetChannelState = 0x5008;
constexpr uint32_t kGetParams = 0x5009;
constexpr uint32_t kMakeCall = 0x500b;
constexpr uint32_t kSetChannelState = 0x500e;
constexpr uint32_t kSetParams = 0x500f;
constexpr uint32_t kTransferBlind = 0x5011;
// Exactly the twelve request ids install registers, so uninstall can remove every handler.
constexpr uint32_t kRequests[] = {kAcceptCall,      kAnswerCall,    kDisableInbound,
                                  kDropCall,        kEnableInbound, kGetCallInfo,
                                  kGetChannelState, kGetParams,     kMakeCall,
                                  kSetChannelState, kSetParams,     kTransferBlind};

// Notifications.
constexpr uint32_t kAlerting = 0x205000;
constexpr uint32_t kBlocked = 0x205001;
constexpr uint32_t kCallOffered = 0x205002;
constexpr uint32_t kDialing = 0x205003;
constexpr uint32_t kDisconnect = 0x205004;
constexpr uint32_t kMediaDetect = 0x205006;
constexpr uint32_t kProceeding = 0x205007;
constexpr uint32_t kUnblocked = 0x205008;

// Parameters.
constexpr uint32_t kPCallerIdIn = 0x500016;  // caller id the board reports
constexpr uint32_t kPDialledIn = 0x500017;   // dialled number the board reports
constexpr uint32_t kPCause = 0x500018;
constexpr uint32_t kPMediaCode = 0x500019;
constexpr uint32_t kPNetwork = 0x50001a;
constexpr uint32_t kPCallerIdOut = 0x50001b;  // caller id the host sends
constexpr uint32_t kPNumberOut = 0x50001c;    // number the host dials
constexpr uint32_t kPChannelState = 0x500021;
constexpr uint32_t kPCallProgress = 0x500024;

constexpr int32_t kConnected = 1;  // the call progress value of an answered call
// A sentinel for "no peer": the largest size_t, never a valid index into lines.
constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

// A request parameter of the given type, or null: one of another type is never read.
const Param* typed(const SentEvent& request, uint32_t id, uint32_t type) {
    for (const Param& p : request.params) {
        if (p.id == id && p.type == type) return &p;
    }
    return nullptr;
}

// A missing or non-string param gives an empty string, which placeCall then looks up as a number.
std::string textOf(const SentEvent& request, uint32_t id) {
    const Param* p = typed(request, id, TAL_TYPE_STRING);
    return p != nullptr ? p->text : std::string();
}

}  // namespace

const char* toString(CallState state) {
    switch (state) {
        case CallState::Idle:
            return "idle";
        case CallState::Dialling:
            return "dialling";
        case CallState::Offered:
            return "offered";
        case CallState::Alerting:
            return "alerting";
        case CallState::Connected:
            return "connected";
    }
    // Reached only for values outside the enumerators.
    return "?";
}

struct CallModel::State {
    struct OpenRequest {
        TAL_HANDLE handle = 0;
        void* act = nullptr;
    };
    struct Line {
        TAL_HANDLE handle = 0;
        std::string number;
        CallState state = CallState::Idle;
        std::size_t peer = kNoLine;
        std::string callerId;
        std::string dialled;
        uint8_t channelState = 0;
        int32_t network = 0;
        bool inbound = false;
        bool blocked = false;
        uint64_t call = 0;                    // the call the line is in; 0 when idle
        std::optional<OpenRequest> makeCall;  // the line's make call not yet completed
    };

    std::vector<Line> lines;
    // Keyed by board, span and channel; find decodes a handle back into the same triple, using its
    // resourceId as the channel.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::size_t> byHandle;  // board, span, ch
    // The transparent comparator lets lineForNumber look up a string_view without building a
    // string.
    std::map<std::string, std::size_t, std::less<>> byNumber;

    Line* find(TAL_HANDLE handle) {
        const HandleFields f = decodeHandle(handle);
        // Only line handles can match; any other handle type, or an unknown line, gives null.
        if (f.type != TAL_HT_LINE) return nullptr;
        const auto it = byHandle.find({f.board, f.span, f.resourceId});
        return it != byHandle.end() ? &lines[it->second] : nullptr;
    }
    // Reuses the non-const lookup, which changes nothing.
    const Line* find(TAL_HANDLE handle) const { return const_cast<State*>(this)->find(handle); }
    std::size_t indexOf(const Line& line) const {
        // Pointer arithmetic: the line must be an element of lines, otherwise the index is
        // meaningless.
        return static_cast<std::size_t>(&line - lines.data());
    }

    // Back to idle, without a call.
    void release(Line& line);
    // Ends the line's call from the network's side: its open make call completes without call
    // progress, then the disconnect with the cause; the line is idle afterwards.
    void disconnect(Line& line, int32_t cause, Outbox& out);

    LineStatus status(const Line& line) const {
        LineStatus s;
        s.handle = line.handle;
        s.number = line.number;
        s.state = line.state;
        // The peer is filled in only while the line has one; otherwise it keeps LineStatus's
        // default.
        if (line.peer != kNoLine) s.peer = lines[line.peer].handle;
        s.callerId = line.callerId;
        s.dialledNumber = line.dialled;
        s.channelState = line.channelState;
        s.networkParameter = line.network;
        s.inboundEnabled = line.inbound;
        s.blocked = line.blocked;
        return s;
    }
};

// What one change delivers, in order, once the state lock is released.
struct CallModel::Outbox {
    std::vector<EventSpec> events;

    void complete(const SentEvent& request, std::vector<Param> params = {}) {
        // Reuses the request's handle and act and takes the id from VirtualBoard::completionId, so
        // the host can match the answer to its request.
        events.push_back({VirtualBoard::completionId(request.id), request.handle, request.act,
                          std::move(params)});
    }
    void notify(uint32_t id, const State::Line& line, std::vector<Param> params = {}) {
        // A notification is unsolicited, so it carries no act.
        events.push_back({id, line.handle, nullptr, std::move(params)});
    }
    // Completes the line's open make call, answered or not.
    void finishMakeCall(State::Line& line, bool answered) {
        // Does nothing when no make call is open, so calling it again, as drop then disconnect
        // may, sends at most one completion.
        if (!line.makeCall) return;
        std::vector<Param> params;
        // An unanswered make call completes with no params at all.
        if (answered) params.push_back(Param::integer(kPCallProgress, kConnected));
        events.push_back({VirtualBoard::completionId(kMakeCall), line.makeCall->handle,
                          line.makeCall->act, std::move(params)});
        line.makeCall.reset();
    }
};

CallModel::CallModel() : state_(std::make_unique<State>()) {}
CallModel::~CallModel() = default;

CallModel& CallModel::instance() {
    static CallModel* model = new CallModel();  // lives as long as the process
    return *model;
}

// order_ is held across delivery so that the events of two changes never interleave. mutex_ covers
// only the change, so queries need not wait for delivery.
template <class Change>
bool CallModel::apply(Change&& change) {
    std::lock_guard order(order_);
    Outbox out;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        done = change(*state_, out);
    }
    bool delivered = true;
    auto& board = BoardSide::instance();
    // Every event is delivered even after a failure, because deliver is evaluated before the &&.
    // The result is true only if the change succeeded and every delivery did.
    for (const EventSpec& event : out.events) delivered = board.deliver(event) && delivered;
    return done && delivered;
}

// Keeps the number and the settings: inbound, blocked, channel state and network. It also leaves
// makeCall alone, so callers finish any open make call first.
void CallModel::State::release(Line& line) {
    line.state = CallState::Idle;
    line.peer = kNoLine;
    line.call = 0;
    line.callerId.clear();
    line.dialled.clear();
}

void CallModel::State::disconnect(Line& line, int32_t cause, Outbox& out) {
    // The make call completion goes out before the disconnect notification, in that order.
    out.finishMakeCall(line, false);
    out.notify(kDisconnect, line, {Param::integer(kPCause, cause)});
    release(line);
}

// Returns 0 on success or a cause, and changes no state on failure. The checks run in order:
// caller blocked, unknown number, self or non-idle target, target blocked, inbound disabled.
// Dialling one's own number therefore gives kCauseUserBusy.
int32_t CallModel::placeCall(State& s, std::size_t callerIndex, const std::string& number,
                             const std::string& callerId, Outbox& out) {
    State::Line& caller = s.lines[callerIndex];
    if (caller.blocked) return kCauseOutOfOrder;
    const auto found = s.byNumber.find(number);
    if (found == s.byNumber.end()) return kCauseUnallocatedNumber;
    State::Line& called = s.lines[found->second];
    if (&called == &caller || called.state != CallState::Idle) return kCauseUserBusy;
    if (called.blocked) return kCauseOutOfOrder;
    if (!called.inbound) return kCauseCallRejected;

    called.state = CallState::Offered;
    called.peer = callerIndex;
    called.call = caller.call;
    // An empty caller id falls back to the caller's own line number.
    called.callerId = callerId.empty() ? caller.number : callerId;
    called.dialled = number;
    caller.peer = found->second;
    // The caller goes straight to Alerting. The host sees the offer on the called line, then
    // Proceeding and Alerting on the caller's line.
    caller.state = CallState::Alerting;
    out.notify(kCallOffered, called,
               {Param::string(kPCallerIdIn, called.callerId), Param::string(kPDialledIn, number)});
    out.notify(kProceeding, caller);
    out.notify(kAlerting, caller);

    const std::size_t calledIndex = found->second;
    // The call id is captured so that a timer firing after the lines have moved on finds a
    // different id and does nothing. noAnswer_ is read here under mutex_, because placeCall runs
    // inside apply.
    const uint64_t call = caller.call;
    // Not scheduled: the call then simply rings until somebody ends it.
    (void)timer_.schedule(noAnswer_, [this, callerIndex, calledIndex, call] {
        onNoAnswer(callerIndex, calledIndex, call);
    });
    return 0;
}

// Runs on the timer thread. The index checks matter because install may since have replaced the
// state with fewer lines, whose calls are all 0 and so never match a captured id of 1 or more.
void CallModel::onNoAnswer(std::size_t callerIndex, std::size_t calledIndex, uint64_t call) {
    apply([&](State& s, Outbox& out) {
        if (callerIndex >= s.lines.size() || calledIndex >= s.lines.size()) return false;
        State::Line& caller = s.lines[callerIndex];
        State::Line& called = s.lines[calledIndex];
        if (caller.call != call || called.call != call || called.state == CallState::Connected) {
            return false;  // answered or ended meanwhile
        }
        // The caller's open make call completes unanswered before its Disconnect with
        // no-user-responding; the called line gets normal clearing.
        s.disconnect(caller, kCauseNoUserResponding, out);
        s.disconnect(called, kCauseNormalClearing, out);
        return true;
    });
}

void CallModel::install(const hw::Description& description) {
    // The new state is built without any lock and swapped in under both locks, so a change in
    // progress finishes against the old state.
    auto state = std::make_unique<State>();
    for (const hw::Module& module : description.modules) {
        const uint32_t board = description.logicalIdOf(module.number);
        for (const hw::Trunk& trunk : module.trunks) {
            // Channels are numbered from 1 to the trunk's channel count.
            for (uint32_t ch = 1; ch <= trunk.channels; ++ch) {
                State::Line line;
                line.handle = TAL_Handle_Create(TAL_HT_LINE, board, trunk.number, 0, ch);
                line.number = hw::lineNumber(module, trunk, ch);
                const std::size_t index = state->lines.size();
                state->byHandle.emplace(std::make_tuple(board, trunk.number, ch), index);
                // emplace keeps the first index for a number already present, so a duplicate
                // number reaches only the earlier line.
                state->byNumber.emplace(line.number, index);
                state->lines.push_back(std::move(line));
            }
        }
    }
    {
        std::lock_guard order(order_);
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }

    auto& vb = VirtualBoard::instance();
    // Handlers whose answer is the plain completion after a change of the line's settings.
    auto setting = [this](auto&& change) {
        return [this, change](const SentEvent& req, BoardSide&) {
            apply([&](State& s, Outbox& out) {
                if (State::Line* line = s.find(req.handle)) change(*line, req);
                out.complete(req);
                return true;
            });
        };
    };
    vb.setHandler(kEnableInbound,
                  setting([](State::Line& l, const SentEvent&) { l.inbound = true; }));
    vb.setHandler(kDisableInbound,
                  setting([](State::Line& l, const SentEvent&) { l.inbound = false; }));
    vb.setHandler(kSetChannelState, setting([](State::Line& l, const SentEvent& req) {
                      // Only a byte-typed param is read; an absent or differently typed one leaves
                      // the channel state unchanged.
                      if (const Param* p = typed(req, kPChannelState, TAL_TYPE_BYTE)) {
                          l.channelState = static_cast<uint8_t>(p->intValue);
                      }
                  }));
    vb.setHandler(kSetParams, setting([](State::Line& l, const SentEvent& req) {
                      if (const Param* p = typed(req, kPNetwork, TAL_TYPE_INT)) {
                          l.network = p->intValue;
                      }
                  }));
    vb.setHandler(kAcceptCall, setting([](State::Line& l, const SentEvent&) {
                      // Only an offered line moves to Alerting; in any other state the request
                      // completes with no change.
                      if (l.state == CallState::Offered) l.state = CallState::Alerting;
                  }));

    // Handlers that answer with what the line holds.
    auto reading = [this](auto&& read) {
        return [this, read](const SentEvent& req, BoardSide&) {
            apply([&](State& s, Outbox& out) {
                const State::Line* line = s.find(req.handle);
                // An unknown line completes with no params.
                out.complete(req, line != nullptr ? read(*line) : std::vector<Param>{});
                return true;
            });
        };
    };
    vb.setHandler(kGetChannelState, reading([](const State::Line& l) {
                      return std::vector<Param>{Param::byte(kPChannelState, l.channelState)};
                  }));
    vb.setHandler(kGetParams, reading([](const State::Line& l) {
                      return std::vector<Param>{Param::integer(kPNetwork, l.network)};
                  }));
    vb.setHandler(kGetCallInfo, reading([](const State::Line& l) {
                      // An idle line reports no call info.
                      if (l.state == CallState::Idle) return std::vector<Param>{};
                      return std::vector<Param>{Param::string(kPCallerIdIn, l.callerId),
                                                Param::string(kPDialledIn, l.dialled)};
                  }));

    vb.setHandler(kMakeCall, [this](const SentEvent& req, BoardSide&) {
        apply([&](State& s, Outbox& out) {
            State::Line* line = s.find(req.handle);
            // An unknown or busy line gets an immediate completion without call progress.
            // Otherwise the completion is held in makeCall until answer or disconnect.
            if (line == nullptr || line->state != CallState::Idle) {
                out.complete(req);
                return true;
            }
            line->state = CallState::Dialling;
            // Call ids start at 1, leaving 0 to mean idle.
            line->call = ++nextCall_;
            line->makeCall = State::OpenRequest{req.handle, req.act};
            line->callerId = textOf(req, kPCallerIdOut);
            line->dialled = textOf(req, kPNumberOut);
            out.notify(kDialing, *line);
            const int32_t cause =
                placeCall(s, s.indexOf(*line), line->dialled, line->callerId, out);
            // On failure the host sees Dialing, then the make call completing without progress,
            // then Disconnect with the cause. For example, an unknown number gives
            // kCauseUnallocatedNumber.
            if (cause != 0) s.disconnect(*line, cause, out);
            return true;
        });
    });

    vb.setHandler(kAnswerCall, [this](const SentEvent& req, BoardSide&) {
        apply([&](State& s, Outbox& out) {
            State::Line* line = s.find(req.handle);
            // A line counts as ringing when it has a peer and is Offered or Alerting.
            const bool ringing =
                line != nullptr && line->peer != kNoLine &&
                (line->state == CallState::Offered || line->state == CallState::Alerting);
            out.complete(req);
            if (!ringing) return true;
            State::Line& caller = s.lines[line->peer];
            line->state = CallState::Connected;
            caller.state = CallState::Connected;
            // Completes the caller's held make call with call progress connected.
            out.finishMakeCall(caller, true);
            return true;
        });
    });

    vb.setHandler(kDropCall, [this](const SentEvent& req, BoardSide&) {
        apply([&](State& s, Outbox& out) {
            State::Line* line = s.find(req.handle);
            const Param* given = typed(req, kPCause, TAL_TYPE_INT);
            // The cause comes from an int param and defaults to normal clearing.
            const int32_t cause = given != nullptr ? given->intValue : kCauseNormalClearing;
            if (line != nullptr) out.finishMakeCall(*line, false);
            out.complete(req);
            if (line == nullptr) return true;
            // The peer gets a Disconnect, which completes its own open make call unanswered; the
            // dropping line itself gets only its completion.
            if (line->peer != kNoLine) s.disconnect(s.lines[line->peer], cause, out);
            s.release(*line);
            return true;
        });
    });

    vb.setHandler(kTransferBlind, [this](const SentEvent& req, BoardSide&) {
        apply([&](State& s, Outbox& out) {
            State::Line* line = s.find(req.handle);
            out.complete(req);
            // Only a connected line can transfer; any other request just completes.
            if (line == nullptr || line->state != CallState::Connected) return true;
            const std::size_t partyIndex = line->peer;
            State::Line& party = s.lines[partyIndex];
            // The transferring line gets a Disconnect with normal clearing, as if the network had
            // ended its call.
            s.disconnect(*line, kCauseNormalClearing, out);
            // The party that stays calls the target, as if it had dialled it.
            party.peer = kNoLine;
            party.state = CallState::Dialling;
            // A fresh call id makes any no-answer timer of the old call find a mismatch.
            party.call = ++nextCall_;
            const std::string number = textOf(req, kPNumberOut);
            // No make call is opened for the party, so a later answer sends no make call
            // completion for it.
            const int32_t cause = placeCall(s, partyIndex, number, textOf(req, kPCallerIdOut), out);
            if (cause != 0) s.disconnect(party, cause, out);
            return true;
        });
    });
}

void CallModel::uninstall() {
    auto& vb = VirtualBoard::instance();
    // Handlers are removed before the timer stops; the line state stays, so queries keep working.
    for (uint32_t id : kRequests) vb.setHandler(id, nullptr);
    stop();
}

void CallModel::stop() {
    // Drops pending no-answer tasks and waits for a running one to end.
    timer_.stop();
}

// Takes mutex_ only; the new timeout applies to calls placed afterwards.
void CallModel::setNoAnswerTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    noAnswer_ = timeout;
}

std::chrono::milliseconds CallModel::noAnswerTimeout() const {
    std::lock_guard lock(mutex_);
    return noAnswer_;
}

std::optional<TAL_HANDLE> CallModel::lineForNumber(std::string_view number) const {
    std::lock_guard lock(mutex_);
    const auto it = state_->byNumber.find(number);
    if (it == state_->byNumber.end()) return std::nullopt;
    return state_->lines[it->second].handle;
}

std::optional<LineStatus> CallModel::line(TAL_HANDLE handle) const {
    std::lock_guard lock(mutex_);
    const State::Line* line = state_->find(handle);
    if (line == nullptr) return std::nullopt;
    return state_->status(*line);
}

// Ringing lines have a peer but give nullopt; only a connected call reports its far line.
std::optional<TAL_HANDLE> CallModel::farLine(TAL_HANDLE handle) const {
    std::lock_guard lock(mutex_);
    const State::Line* line = state_->find(handle);
    if (line == nullptr || line->state != CallState::Connected || line->peer == kNoLine) {
        return std::nullopt;
    }
    return state_->lines[line->peer].handle;
}

// Non-idle lines, in the order install created them.
std::vector<LineStatus> CallModel::busyLines() const {
    std::lock_guard lock(mutex_);
    std::vector<LineStatus> busy;
    for (const State::Line& line : state_->lines) {
        if (line.state != CallState::Idle) busy.push_back(state_->status(line));
    }
    return busy;
}

// Notifies even when the flag does not change. Blocking leaves an existing call alone and affects
// only calls placed later.
bool CallModel::setBlocked(TAL_HANDLE handle, bool blocked) {
    return apply([&](State& s, Outbox& out) {
        State::Line* line = s.find(handle);
        if (line == nullptr) return false;
        line->blocked = blocked;
        out.notify(blocked ? kBlocked : kUnblocked, *line);
        return true;
    });
}

// Changes no state; the host just receives the code as a notification.
bool CallModel::detectMedia(TAL_HANDLE handle, uint8_t code) {
    return apply([&](State& s, Outbox& out) {
        State::Line* line = s.find(handle);
        if (line == nullptr) return false;
        out.notify(kMediaDetect, *line, {Param::byte(kPMediaCode, code)});
        return true;
    });
}

// An idle or unknown line gives false with no events sent.
bool CallModel::clearCall(TAL_HANDLE handle, int32_t cause) {
    return apply([&](State& s, Outbox& out) {
        State::Line* line = s.find(handle);
        if (line == nullptr || line->state == CallState::Idle) return false;
        // The peer index is read before disconnect, because release resets peer to kNoLine.
        const std::size_t peer = line->peer;
        s.disconnect(*line, cause, out);
        if (peer != kNoLine) s.disconnect(s.lines[peer], cause, out);
        return true;
    });
}

}  // namespace tal
