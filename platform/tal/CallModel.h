// The virtual board's telephone network: it places calls between the lines of the hardware
// description (hardware/Description.h), so that a host can call one line from another.
//
// Number plan: every line has a number, hw::lineNumber(): the trunk's own number for the channel
// when the description lists one, else the module number, the span number in two digits and the
// channel in three ("201005": module 2, span 1, channel 5; the default machine's E1 lines are
// 201001..202030, its T1 lines 501001..504024). Lines are known by their handle (type line, the
// board's logical id, the span number, resource id = channel; the mask is not looked at).
//
// Per line the model keeps the call state (idle, dialling, offered, alerting, connected), the peer
// line, the caller id and dialled number of the line's call, the channel state byte, the network
// parameter, and whether inbound calls are enabled (off after install) and whether the line is
// blocked.
//
// Requests it answers (every answer carries the request's own handle and ACT; notifications carry
// the line's handle and no ACT; nothing carrying a request's ACT is sent after its final
// completion):
//
//   0x500b make call (0x50001c number, 0x50001b caller id) on line A:
//          0x205003 dialing on A; then, when the number reaches an idle line B that is not blocked
//          and takes inbound calls, 0x205002 call offered on B (0x500016 caller id: the one sent,
//          or A's number when none was; 0x500017 the dialled number), then 0x205007 proceeding
//          and 0x205000 alerting on A. When B answers, B's answer completes, then A's make call
//          completes 0x10500b with 0x500024 (integer 1). A call that cannot be placed completes
//          the make call without 0x500024, then disconnects A (0x205004, 0x500018 cause):
//            1 unallocated number, 17 user busy (B in a call, or B is A), 21 call rejected (B does
//            not take inbound calls), 27 destination out of order (A or B blocked),
//            18 no user responding (B not answered within noAnswerTimeout(); B is then
//               disconnected with 16, normal clearing).
//          A make call on a line already in a call, or on no line, only completes (no 0x500024).
//   0x5000 accept call: an offered line becomes alerting; 0x105000.
//   0x5002 answer call: see make call; on a line with nothing to answer only 0x105002.
//   0x5005 drop call (0x500018 cause; 16 when absent): the line's own make call, if still open,
//          completes without 0x500024; 0x105005; then the peer (if any) has its open make call
//          completed without 0x500024 and is disconnected with the same cause. Dropping an offered
//          call is how the called side rejects it.
//   0x5011 blind transfer (0x50001c number, 0x50001b caller id) on a connected line X with peer
//          P: 0x105010; X is disconnected with 16; P's call goes to the number exactly as a make
//          call from P would (offer, progress on P, the same causes on P), with the caller id
//          sent, or P's number. On a line that is not connected only 0x105010.
//   0x5006 / 0x5004 enable / disable inbound calls: 0x105006 / 0x105004.
//   0x5007 call information: 0x105007 with 0x500016 caller id and 0x500017 dialled number of the
//          line's call; without parameters when the line has no call.
//   0x500e set channel state (0x500021 byte) / 0x5008 get channel state: 0x10500e / 0x105008
//          with 0x500021 byte.
//   0x500f set network parameter (0x50001a integer) / 0x5009 get: 0x10500f / 0x105009 with
//          0x50001a integer.
// A request parameter of another type than the one above is not read (as if absent).
//
// The board face (tests, tools) can inject what the network would report: blocking and unblocking
// a line, media detected on it, the network ending its call.
//
// Threads: the handlers run on the virtual board's thread, the no-answer timer on a timer thread
// of its own (started with the first offered call, stopped and joined by stop(), which TAL_Fini
// calls), injections on the caller's thread. State changes and what they deliver happen in one
// order across all of them. Queries may be called from any thread, also from the board face's
// monitor; injections must not be called from the monitor.
#ifndef TARNWICK_PLATFORM_TAL_CALLMODEL_H
#define TARNWICK_PLATFORM_TAL_CALLMODEL_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BoardTimer.h"
#include "tal/tal.h"

namespace hw {
struct Description;
}

namespace tal {

enum class CallState : uint8_t { Idle, Dialling, Offered, Alerting, Connected };

// "idle", "dialling", "offered", "alerting", "connected".
const char* toString(CallState state);

// A copy of what the model knows of one line.
struct LineStatus {
    TAL_HANDLE handle = 0;
    std::string number;
    CallState state = CallState::Idle;
    std::optional<TAL_HANDLE> peer;  // the other line of the call, while there is one
    std::string callerId;            // of the line's call
    std::string dialledNumber;       // of the line's call
    uint8_t channelState = 0;
    int32_t networkParameter = 0;
    bool inboundEnabled = false;
    bool blocked = false;
};

class CallModel {
  public:
    // Board cause values (Q.850) the model uses.
    static constexpr int32_t kCauseUnallocatedNumber = 1;
    static constexpr int32_t kCauseNormalClearing = 16;
    static constexpr int32_t kCauseUserBusy = 17;
    static constexpr int32_t kCauseNoUserResponding = 18;
    static constexpr int32_t kCauseCallRejected = 21;
    static constexpr int32_t kCauseOutOfOrder = 27;

    static constexpr std::chrono::milliseconds kDefaultNoAnswerTimeout{30000};

    static CallModel& instance();

    CallModel(const CallModel&) = delete;
    CallModel& operator=(const CallModel&) = delete;

    // Takes the lines of the description, every one idle, and registers the handlers on the
    // virtual board. Calls of an earlier install are forgotten (their timeouts do nothing).
    void install(const hw::Description& description);
    // Removes the handlers (the virtual board answers those requests plainly again) and stops.
    void uninstall();
    // Stops and joins the timer thread; timeouts not yet due are dropped. TAL_Fini calls it.
    void stop();

    // How long an offered call rings before the caller gives up. Applies to calls offered
    // afterwards; 0 or less ends them at once.
    void setNoAnswerTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds noAnswerTimeout() const;

    // --- queries (any thread) ---
    std::optional<TAL_HANDLE> lineForNumber(std::string_view number) const;
    std::optional<LineStatus> line(TAL_HANDLE line) const;
    // The far line of a connected call; nothing when the line is not connected (or no line).
    std::optional<TAL_HANDLE> farLine(TAL_HANDLE line) const;
    // Every line that is not idle.
    std::vector<LineStatus> busyLines() const;

    // --- injections (any thread but the monitor's); false for no line or a failed delivery ---
    // Marks the line blocked (calls to and from it fail with 27) or unblocked and delivers
    // 0x205001 blocked / 0x205008 unblocked on it.
    bool setBlocked(TAL_HANDLE line, bool blocked);
    // Delivers 0x205006 media detect on the line with 0x500019 = code (byte).
    bool detectMedia(TAL_HANDLE line, uint8_t code);
    // The network ends the line's call: the line, then its peer, each has its open make call
    // completed without 0x500024 and is disconnected with `cause`. False also when the line has
    // no call.
    bool clearCall(TAL_HANDLE line, int32_t cause);

  private:
    CallModel();
    ~CallModel();

    struct State;
    struct Outbox;
    // Runs one change of state: `change` runs under the state lock and collects what to deliver,
    // which is then delivered in order before any other change may start.
    template <class Change>
    bool apply(Change&& change);
    // Offers a call from the line at `caller` to `number` with the caller id given (the caller's
    // number when empty) and starts its no-answer timeout: 0, or the cause why it cannot be.
    int32_t placeCall(State& state, std::size_t caller, const std::string& number,
                      const std::string& callerId, Outbox& out);
    void onNoAnswer(std::size_t caller, std::size_t called, uint64_t call);

    std::mutex order_;          // one change (and its deliveries) at a time
    mutable std::mutex mutex_;  // the state
    std::unique_ptr<State> state_;
    uint64_t nextCall_ = 0;  // never reset, so a stale timeout never matches a later call
    std::chrono::milliseconds noAnswer_ = kDefaultNoAnswerTimeout;
    BoardTimer timer_;
};

}  // namespace tal

#endif
