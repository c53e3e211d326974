// What the virtual board does with voice: plays, receive streams, recordings, transmit streams,
// signals and digit detection, carried between the two lines of a call.
//
// The path. A resource takes part in a line's voice when a TDM request joined the two (attach,
// listen or route between a resource handle and a line handle, either way round, as
// HardwareBoard::connections() records them), or when the operation runs on the line handle
// itself. What a resource sends (receive-stream data, a play, signals) leaves on each line it is
// joined to, crosses to the far line of that line's call (the peer resolver) and reaches every
// resource joined to the far line, and the far line itself. Resources match by board, span and
// resource id; the resource mask of a handle does not matter, since the host names one resource
// with a different mask per use. Without a peer resolver, or with a line that has no connected
// call, what is sent goes nowhere (it is still counted as played).
//
// Companding. Each line carries the law of its span: A-law on E1 spans, µ-law on T1 and analog
// spans (G711.h). Bytes that cross between lines of different laws are converted with the G.711
// tables; between lines of one law they pass untouched. A line the description does not know
// passes bytes untouched. The coder byte of a request (0x500028) is kept for the transmit
// parameters but changes nothing on the path.
//
// Requests answered (each completion carries the request's own handle and ACT; "then" is the
// order in which the board delivers):
//
//   0x600b receive stream: 0x206002 (start ACT, 0x500025 block size) asks for the first block.
//          Each data event 0x6007 with that ACT: the bytes of 0x50002f go on the path; then, unless
//          0x50002e is 1, 0x106007 asks for the next block (0x500025). A data event with
//          0x500022 = n (no data yet) is answered by 0x106007 after n milliseconds (1..10000) on
//          the timer thread. The end mark (0x50002e = 1) ends the stream with 0x10600b:
//          0x50002a barge-in byte, 0x500030 bytes played, 0x500031 milliseconds (8 bytes per ms).
//          Nothing with the start ACT follows 0x10600b. A data event for a stream that has ended
//          (or never ran) is ignored. 0x6008/0x6009 pause/resume the asking (a block asked for
//          before the pause is still taken), 0x600c stops.
//   0x6002 play the content named by 0x500027 (from byte offset 0x500026) in blocks on the timer
//          thread, then 0x106002 with 0x50002a, 0x500030, 0x500031 as above. A name the content
//          store lacks plays nothing and completes at once. 0x6000 jumps to byte 0x500026,
//          0x6001/0x6003 pause/resume, 0x6005 stops.
//   0x7001 record what reaches the resource into the content named by 0x500027 (replacing it when
//          the recording ends); ended by 0x7003 or the size limit, then 0x107001: 0x50003d term
//          (1 stopped or replaced, 2 size limit), 0x50003e bytes, 0x50003f silence (always 0).
//          0x7000/0x7002 pause/resume (nothing is kept while paused).
//   0x7006 transmit stream: 0x107006 at once (the stream runs); then for each block that reaches
//          the resource 0x207001 (start ACT, 0x50002f bytes, as they came) and for each digit
//          0x207002 (0x500032 byte); with VAD on (0x50003a non-zero) one 0x207003 before the first
//          block. 0x7007 stops it: 0x107007 with the stop's ACT, and nothing with the start ACT
//          after it (blocks are handed on as they come, so nothing remains to deliver).
//   0x7004/0x7005 transmit parameters: 0x7005 keeps 0x500028, 0x50002b, 0x50003a, 0x50003b (any
//          scalar type) for the resource, as 0x7006 does; 0x107004 reports them as bytes.
//   0x9000 signals 0x500040: each DTMF character (0-9 * # A-D, a-d as A-D; others are skipped)
//          becomes a digit on the far side, then 0x109000. 0x9001 completes 0x109001.
//   0x8000 digit detection with up to five patterns (id 0x500040 + 2n, text the next id, n = 1..5;
//          a text without its id takes n). Digits that reached the resource while no detection
//          ran (the digit buffer) count first. When the collected digits end with a pattern's
//          text (patterns tried in the order they were sent), 0x108000: 0x50004c the pattern id,
//          0x50004d the digits collected. 0x8003 stops it. 0x8001 empties the digit buffer,
//          0x8002 reports it in 0x50004d (108002); the buffer keeps the last 128 digits.
//
// A digit that reaches a resource also ends a play or receive stream running there whose request
// enabled barge-in (0x50002a), with 0x50002a = 1 in its completion.
//
// Stops and replacements, in this order: first the running operation's own completion (with what
// it did so far), then the stop's completion. A stop with nothing running completes alone. A new
// operation of a kind that already runs on the resource replaces it: the old one completes
// first. Every timer action of an operation that has ended is dropped, so nothing with its ACT is
// delivered after its final completion.
//
// Threads: handlers run on the virtual board's thread; polls and play blocks on the model's timer
// thread (BoardTimer.h), which starts with the first of them and is stopped and joined by stop()
// (TAL_Fini). Deliveries are made
// under the model's lock, so the two threads never reorder one operation's events. The peer
// resolver and HardwareBoard are asked without that lock held.
#ifndef TARNWICK_PLATFORM_TAL_VOICEMODEL_H
#define TARNWICK_PLATFORM_TAL_VOICEMODEL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "G711.h"
#include "tal/tal.h"

namespace hw {
struct Description;
}

namespace tal {

class VoiceModel {
  public:
    // The far line of the connected call on `line` (a line handle, mask 0), or nothing when the
    // line has no connected call. Called on the board's and the timer's thread; it must not call
    // back into the voice model.
    using PeerResolver = std::function<std::optional<TAL_HANDLE>(TAL_HANDLE line)>;

    struct Settings {
        uint32_t receiveBlockSize = 160;            // 0x500025 of every data request, 1..1048576
        uint32_t playBlockSize = 1024;              // bytes a play sends per timer tick, 1..1048576
        std::chrono::milliseconds playInterval{1};  // time between two play blocks, 0..10000 ms
        std::size_t recordLimit = std::size_t{64} << 20;  // bytes one recording may hold
    };

    static VoiceModel& instance();

    VoiceModel(const VoiceModel&) = delete;
    VoiceModel& operator=(const VoiceModel&) = delete;

    // Registers the handlers on the virtual board, learns each span's law from the description,
    // and drops every running operation (without delivering). The content store, the settings and
    // the peer resolver stay.
    void install(const hw::Description& description);
    // Stops and joins the timer thread and drops every running operation without delivering
    // anything; recordings keep what they recorded so far. The handlers stay. Called by TAL_Fini
    // after the virtual board has stopped, so no handler starts the timer again.
    void stop();
    // stop(), then removes the handlers; the virtual board answers plainly again.
    void uninstall();

    // Replaces how the far line of a call is found (tests join lines without placing a call);
    // nullptr goes back to the default, the calls the call model (CallModel.h) has connected.
    void setPeerResolver(PeerResolver resolver);

    // Values outside the documented ranges are clamped into them.
    void setSettings(const Settings& settings);
    Settings settings() const;

    // The content store: named byte strings that plays read and recordings write. A name is any
    // text; the store lives as long as the process (install and stop keep it).
    void putContent(const std::string& name, std::vector<uint8_t> bytes);
    std::optional<std::vector<uint8_t>> content(const std::string& name) const;
    bool removeContent(const std::string& name);
    void clearContent();

    // The law of a line (or of any handle on that board and span), or nothing when the
    // description has no such span.
    std::optional<g711::Law> lawOf(TAL_HANDLE handle) const;

    // Operations running now (plays, streams, recordings, detections), for tests.
    std::size_t runningOperations() const;

  private:
    VoiceModel();
    ~VoiceModel();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tal

#endif
