// A scripted host session against a loaded HAL plugin and the virtual board.
//
// The session: start the PAL, learn the hardware, take the handles of every board; then, unless
// the call is left out, a call from line A (an E1 line by default) to line B (a T1 line): inbound
// calls enabled on B, a voice resource attached to each line, make call on A, B offered the call
// and answering it, a transmit stream on B's resource (the host's stream queue), the prompt played
// from A's resource through a receive stream (the host's voice-data buffer), the keys sent from A
// and detected on B, the transmit stream stopped, A dropping the call with a termination code and
// B told the reason; finally the handles returned and the PAL stopped.
//
// What arrived on B is checked against what A sent: it must be the G.711 conversion of A's bytes
// when the two lines use different laws, the bytes themselves when they use the same law.
#ifndef TARNWICK_SIM_SESSION_H
#define TARNWICK_SIM_SESSION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Audio.h"
#include "Timeline.h"
#include "mtcore/ParameterSets.h"
#include "mtcore/StreamQueue.h"
#include "mtcore/TransInfo.h"
#include "mtcore/VoiceData.h"

namespace sim {

// The four exports of the HAL, bound by name.
struct HalExports {
    int (*init)() = nullptr;
    int (*exit)() = nullptr;
    int (*getLogLevel)() = nullptr;
    void (*setLogLevel)(int) = nullptr;
};

// Loads the plugin with dlopen and binds its exports; on failure returns an empty optional and
// sets `error` to the loader's text.
std::optional<HalExports> loadHal(const std::string& path, void*& library, std::string& error);

struct CallOptions {
    std::string from;             // number of line A; empty: the first line of the first E1 board
    std::string to;               // number of line B; empty: the first line of the first T1 board
    std::string digits = "123#";  // sent from A, detected on B (the last one ends the detection)
    int32_t terminationCode = 1;  // of A's drop: 1 busy, 2 rejected, 3 no answer, 4 unallocated
    bool media = true;            // the prompt and the keys; false: the call alone
    audio::Clip prompt;           // played from A
    std::string promptName;       // for the summary
    std::string receivedPath;     // where B's audio is written; empty: nowhere
    audio::Storage receivedStorage = audio::Storage::LineCodes;
};

struct Options {
    std::chrono::milliseconds timeout{10000};  // for each awaited event
    std::optional<uint32_t> alarmSpan;         // raise and clear an alarm on this span of board 1
    std::optional<CallOptions> call;           // the call; none: the administrative part only
    std::string timelineSvg;                   // where the sequence chart goes; empty: nowhere
    bool quiet = false;                        // only the summary
    bool wide = false;                         // timeline lines printed whole
    bool everyEvent = false;                   // repeated stream events not folded
};

// What the host learned about one board.
struct BoardSummary {
    int32_t logicalId = 0;
    std::string description;
    std::string netType;
    std::vector<int32_t> lines;  // per span
    std::size_t handles = 0;
};

class Session {
  public:
    Session(HalExports hal, Options options, std::FILE* out);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the whole session; returns the process exit code: 0 when every awaited event came,
    // the call's checks held and nothing was left alive, else 1.
    int run();

  private:
    struct Line {
        uint32_t handle = 0;    // PAL line handle
        uint32_t resource = 0;  // PAL handle of the voice resource attached to it
        std::string number;
        std::string trunkType;  // "E1", "T1", "ANALOG"
        bool aLaw = false;      // the law of its span: A-law on E1, µ-law elsewhere
        std::string describe() const;
    };
    // What the call part found out, for the summary.
    struct CallReport {
        bool placed = false;
        bool answered = false;
        Line a, b;
        std::size_t blocks = 0;
        std::vector<uint8_t> sent;      // A's bytes
        std::vector<uint8_t> received;  // what B's transmit stream delivered
        int32_t bytesPlayed = -1;       // from the receive stream's completion
        bool compared = false;
        bool byteExact = false;
        std::string mismatch;      // why not
        std::string detected;      // the digit detection's digits
        uint32_t patternId = 0;    // its pattern
        std::string streamDigits;  // digits on B's transmit stream
        int32_t disconnectReason = -1;
        std::string receivedWritten;  // the file, once written
    };
    struct Posted {
        MTCore::Core_TransInfo* object;
        std::chrono::steady_clock::time_point at;
    };
    struct Pending {
        std::vector<uint32_t> completionIds;
        uint32_t handle;
        std::chrono::steady_clock::time_point submitted;
    };

    void installObservers();
    void removeObservers();
    void onPosted(MTCore::Core_TransInfo* object);
    void note(const std::string& text);
    void fail(const std::string& text);

    // Submits a request; its completion (any of `completionIds`, with the request's handle) is
    // timed from now.
    void submit(MTCore::Core_TransInfo* request, std::vector<uint32_t> completionIds);
    // Waits for a posted object with that id (and that handle, unless nullopt); objects that do
    // not match wait for a later expect. Null on timeout, which counts as a failure. The caller
    // frees the object with release().
    MTCore::Core_TransInfo* expect(std::vector<uint32_t> ids, std::optional<uint32_t> handle);
    // submit, then expect the request's completion.
    MTCore::Core_TransInfo* request(MTCore::Core_TransInfo* req);
    // request, checks the result codes, frees the completion.
    bool simpleRequest(MTCore::Core_TransInfo* req);

    void learnHardware(const MTCore::Core_TransInfo* completion);
    bool alarmRoundTrip(uint32_t span);

    bool chooseLines(const CallOptions& call, Line& a, Line& b);
    bool placeCall();
    bool playPrompt(const CallOptions& call);
    bool sendDigits(const CallOptions& call);
    // Takes stream events from the queue until `bytes` bytes and `digits` digits have come.
    bool takeStream(std::size_t bytes, std::size_t digits);
    void takeLateStreamEvents();
    void checkAudio();
    bool writeReceived(const CallOptions& call);

    void summary(int exitResult, std::size_t liveHost, std::size_t liveTal);

    HalExports hal_;
    Options options_;
    std::FILE* out_;
    Timeline timeline_;
    int observerId_ = -1;

    std::mutex postedMutex_;
    std::condition_variable postedReady_;
    std::deque<Posted> posted_;
    std::vector<Pending> pending_;
    std::vector<double> latenciesMs_;
    std::size_t requests_ = 0;

    std::vector<BoardSummary> boards_;
    std::map<int32_t, std::size_t> handlesPerBoard_;
    std::vector<uint32_t> lineHandles_;
    std::map<uint32_t, std::vector<uint32_t>> resourcesPerBoard_;
    std::size_t failures_ = 0;
    std::size_t notifications_ = 0;
    std::size_t streamEvents_ = 0;

    // The call's host-side objects. They outlive hal_Exit: the HAL refers to them until the
    // streams have ended.
    CallReport call_;
    MTCore::CallParameterSet callParams_;  // of the make call
    MTCore::MThvdr_VoiceDataBuffer voiceBuffer_;
    MTCore::StreamQueue streamQueue_;
    uint32_t streamTag_ = 0x5a17;
    uint32_t callReference_ = 1001;
};

}  // namespace sim

#endif
