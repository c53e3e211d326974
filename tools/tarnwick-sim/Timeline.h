// The session's timeline: every event that crossed a boundary (host -> HAL, HAL -> board,
// board -> HAL, HAL -> host) or happened on one side, with the time since the session started.
// It prints as text, one line per event, and draws as an SVG sequence chart with the lanes host,
// HAL and board.
//
// A stream carries its audio in many small blocks, each the same few events; printed one by one
// they would bury the rest of the session. Both renderings therefore fold a sequence of events that
// repeats in a row (same boundary and name, up to kMaxFoldPeriod events long, at least
// kMinFoldRepeats times) into its first round plus a count.
#ifndef TARNWICK_SIM_TIMELINE_H
#define TARNWICK_SIM_TIMELINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Boundary : uint8_t {
    HostToHal,   // a request the host submitted, as the HAL took it
    HalToHost,   // a completion or notification the HAL posted, or a stream event it queued
    HalToBoard,  // a board event the HAL sent
    BoardToHal,  // a board event the board delivered
    AtHost,      // something the host did or saw
    AtHal,       // a trace line of the HAL
    AtBoard,     // something the board did
};

// "host  -> HAL", "HAL   -> host", "HAL   -> board", "board -> HAL", "host", "HAL", "board".
const char* toString(Boundary boundary);

struct TimelineEvent {
    std::chrono::microseconds at{0};  // since the session started
    Boundary boundary = Boundary::AtHost;
    std::string name;    // what happened, short: the event kind or a few words
    std::string detail;  // the whole text (the HAL's dump, the board event and its parameters)
};

class Timeline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Timeline(Clock::time_point start = Clock::now()) : start_(start) {}

    // Thread-safe; events keep the order in which they were added.
    void add(Boundary boundary, std::string name, std::string detail);
    std::vector<TimelineEvent> events() const;
    std::chrono::microseconds elapsed() const;

  private:
    Clock::time_point start_;
    mutable std::mutex mutex_;
    std::vector<TimelineEvent> events_;
};

inline constexpr std::size_t kMaxFoldPeriod = 8;
inline constexpr std::size_t kMinFoldRepeats = 5;

// `length` events from `first` that occur `repeats` times in a row (1 when not folded).
struct Stretch {
    std::size_t first = 0;
    std::size_t length = 1;
    std::size_t repeats = 1;
    friend bool operator==(const Stretch&, const Stretch&) = default;
};

// Splits the events into stretches that cover them in order. At each place the repetition that
// covers the most events wins (the shorter one on a tie); without one the event is a stretch of
// its own. `fold` false gives one stretch per event.
std::vector<Stretch> stretchesOf(const std::vector<TimelineEvent>& events, bool fold);

// One line per event: the time in milliseconds, the boundary, the detail (cut to `width`
// characters with " ..." unless width is 0). A folded stretch prints its first round and one line
// telling how often it repeats.
void printTimeline(std::FILE* out, const std::vector<TimelineEvent>& events, bool fold,
                   std::size_t width);

// The sequence chart as a complete SVG document (UTF-8). Every event's name is drawn, its detail
// is the tooltip; folded stretches are drawn once with a bracket and their count.
std::string renderSvg(const std::vector<TimelineEvent>& events, std::string_view title, bool fold);

// Text made safe for XML character data and attribute values: markup characters escaped, bytes
// that are not UTF-8 and characters XML forbids replaced by U+FFFD.
std::string xmlText(std::string_view text);

// The nearest-rank percentile (0 < p <= 100) of the values; 0 for none.
double percentile(std::vector<double> values, double p);

}  // namespace sim

#endif
