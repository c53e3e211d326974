/*
 * Records session events with timestamps and renders them in two ways: as text lines and as an SVG
 * sequence chart. Timeline::add stamps each event with the time since the start and appends it
 * under a mutex. stretchesOf then splits a snapshot of the events into stretches, folding runs of
 * repeated rounds. printTimeline and renderSvg both walk those stretches and draw only the first
 * round of each one, followed by a repeat note. Every piece of text that reaches the SVG first
 * passes through xmlText, which escapes markup and replaces bytes that are not UTF-8. percentile
 * is a separate helper that computes a nearest-rank percentile over latency values.
 */
#include "Timeline.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Only the boundary and name are compared, never the time or detail, so rounds whose payloads and
// timestamps differ still count as the same round and fold together.
bool sameKind(const TimelineEvent& a, const TimelineEvent& b) {
    return a.boundary == b.boundary && a.name == b.name;
}

// Whether the `length` events at `a` match those at `b`.
bool sameRound(const std::vector<TimelineEvent>& events, std::size_t a, std::size_t b,
               std::size_t length) {
    // The caller keeps b + length within the vector; stretchesOf checks i + (repeats + 1) * period
    // <= n before calling.
    for (std::size_t k = 0; k < length; ++k) {
        if (!sameKind(events[a + k], events[b + k])) return false;
    }
    return true;
}

double milliseconds(std::chrono::microseconds at) {
    return static_cast<double>(at.count()) / 1000.0;
}

// The width counts bytes, not characters. Because text.size() > width here, text[end] is in range.
// For example, with "aé" (bytes 61 C3 A9) and width 2, text[2] is a continuation byte, so end
// backs up to 1 and the result is "a ...".
std::string cut(const std::string& text, std::size_t width) {
    if (width == 0 || text.size() <= width) return text;
    // Never cut inside a UTF-8 sequence.
    std::size_t end = width;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    return text.substr(0, end) + " ...";
}

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t c) {
    // The value is not checked; callers pass only code points decoded from valid UTF-8, or U+FFFD.
    // For example, U+FFFD encodes as EF BF BD.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// XML 1.0's Char production.
bool xmlAllows(char32_t c) {
    // This rejects the C0 controls other than tab, LF and CR, and also rejects U+FFFE, U+FFFF and
    // anything above U+10FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Layout of the chart, in pixels.
constexpr int kWidth = 1200;
// The three lane x positions are the centres of the host, HAL and board columns. The repeat
// bracket sits to the right of the board lane.
constexpr int kTimeX = 100;  // right edge of the time column
constexpr int kHostX = 300;
constexpr int kHalX = 640;
constexpr int kBoardX = 980;
constexpr int kBracketX = 1070;
constexpr int kHeadTop = 44;
constexpr int kFirstRow = 104;
constexpr int kRowHeight = 24;
constexpr std::size_t kLabelChars = 44;     // an arrow's label
constexpr std::size_t kNoteChars = 44;      // a note's text on the HAL's or the board's lane
constexpr std::size_t kHostNoteChars = 68;  // a note's text on the host's lane
constexpr int kNoteHalfWidth = 170;

// For notes the `from` flag is ignored. The return after the switch covers enum values outside the
// named ones.
int laneX(Boundary boundary, bool from) {
    switch (boundary) {
        case Boundary::HostToHal:
            return from ? kHostX : kHalX;
        case Boundary::HalToHost:
            return from ? kHalX : kHostX;
        case Boundary::HalToBoard:
            return from ? kHalX : kBoardX;
        case Boundary::BoardToHal:
            return from ? kBoardX : kHalX;
        case Boundary::AtHost:
            return kHostX;
        case Boundary::AtHal:
            return kHalX;
        case Boundary::AtBoard:
            return kBoardX;
    }
    return kHalX;
}

// Crossing events are drawn as arrows between two lanes; all other events are drawn as notes on a
// single lane.
bool isCrossing(Boundary boundary) {
    return boundary == Boundary::HostToHal || boundary == Boundary::HalToHost ||
           boundary == Boundary::HalToBoard || boundary == Boundary::BoardToHal;
}

constexpr const char* kHostColour = "#1f5fa8";   // host <-> HAL
constexpr const char* kBoardColour = "#2a7a3a";  // HAL <-> board
constexpr const char* kNoteColour = "#7a5a00";   // on one side

// The default branch covers AtHost, AtHal and AtBoard.
const char* colourOf(Boundary boundary) {
    switch (boundary) {
        case Boundary::HostToHal:
        case Boundary::HalToHost:
            return kHostColour;
        case Boundary::HalToBoard:
        case Boundary::BoardToHal:
            return kBoardColour;
        default:
            return kNoteColour;
    }
}

// This compares the pointer, not the text, so it works only with the constants themselves.
// drawEvent calls it only for crossing events, whose colour is always one of the two arrow
// colours.
const char* markerOf(const char* colour) {
    return colour == kHostColour ? "arrow-host" : "arrow-board";
}

// Fixed at three decimals: 1234 µs becomes 1.234 and prints as "1.234".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Every event is a group whose title holds the full detail, so viewers show it as a tooltip. The
// name is put in front of the detail unless the detail already starts with it. The arrow and the
// time are drawn 4 px below y, and the arrow's label is drawn at y, just above its arrow.
void drawEvent(std::string& svg, const TimelineEvent& event, int y) {
    svg += "<g class=\"event\"><title>";
    std::string tooltip = event.detail;
    if (tooltip.rfind(event.name, 0) != 0) tooltip = event.name + "\n" + tooltip;
    svg += xmlText(toString(event.boundary));
    svg += ": ";
    svg += xmlText(tooltip);
    svg += "</title>\n";
    svg += "<text x=\"" + std::to_string(kTimeX) + "\" y=\"" + std::to_string(y + 4) +
           "\" text-anchor=\"end\" fill=\"#666\">" + number(milliseconds(event.at)) +
           " ms</text>\n";
    const char* colour = colourOf(event.boundary);
    if (isCrossing(event.boundary)) {
        const int from = laneX(event.boundary, true);
        const int to = laneX(event.boundary, false);
        svg += "<line x1=\"" + std::to_string(from) + "\" y1=\"" + std::to_string(y + 4) +
               "\" x2=\"" + std::to_string(to) + "\" y2=\"" + std::to_string(y + 4) +
               "\" stroke=\"" + colour + "\" stroke-width=\"1.5\" marker-end=\"url(#" +
               markerOf(colour) + ")\"/>\n";
        svg += "<text x=\"" + std::to_string((from + to) / 2) + "\" y=\"" + std::to_string(y) +
               "\" text-anchor=\"middle\" fill=\"" + colour + "\">" +
               xmlText(cut(event.name, kLabelChars)) + "</text>\n";
    } else {
        // A note sits on its lane; the host's notes (what the host did and saw, the longest) run
        // from the time column to the HAL's lane.
        const bool host = event.boundary == Boundary::AtHost;
        // A host note runs from x 112 to 628, just short of the HAL lane. A note on the HAL or
        // board lane is 340 px wide and centred on that lane; for the board that spans 810 to
        // 1150, inside the 1200 px width.
        const int left = host ? kTimeX + 12 : laneX(event.boundary, true) - kNoteHalfWidth;
        const int width = host ? kHalX - 12 - left : 2 * kNoteHalfWidth;
        const std::size_t chars = host ? kHostNoteChars : kNoteChars;
        svg += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(y - 10) +
               "\" width=\"" + std::to_string(width) +
               "\" height=\"18\" rx=\"3\" fill=\"#fff8dc\" stroke=\"#d8c690\"/>\n";
        svg += "<text x=\"" + std::to_string(left + width / 2) + "\" y=\"" + std::to_string(y + 3) +
               "\" text-anchor=\"middle\" fill=\"" + colour + "\">" +
               xmlText(cut(event.name, chars)) + "</text>\n";
    }
    svg += "</g>\n";
}

}  // namespace

// The names are padded to the same width so that the text timeline's columns line up.
const char* toString(Boundary boundary) {
    switch (boundary) {
        case Boundary::HostToHal:
            return "host  -> HAL";
        case Boundary::HalToHost:
            return "HAL   -> host";
        case Boundary::HalToBoard:
            return "HAL   -> board";
        case Boundary::BoardToHal:
            return "board -> HAL";
        case Boundary::AtHost:
            return "host";
        case Boundary::AtHal:
            return "HAL";
        case Boundary::AtBoard:
            return "board";
    }
    return "?";
}

void Timeline::add(Boundary boundary, std::string name, std::string detail) {
    // The time is read before the lock is taken. When two threads add events at once, the stored
    // order follows who took the lock first, so their timestamps can be slightly out of order.
    const auto at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(TimelineEvent{at, boundary, std::move(name), std::move(detail)});
}

std::vector<TimelineEvent> Timeline::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// This needs no lock because start_ is set only in the constructor.
std::chrono::microseconds Timeline::elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
}

// This is a greedy pass. At each position it tries periods from 1 to kMaxFoldPeriod and counts how
// many consecutive copies of the first round follow. The period loop ends at the first period for
// which five rounds can no longer fit. Only strictly greater coverage replaces the current best,
// so on a tie the shorter period wins. For example, ABABABABABAB followed by C gives {0,2,6} and
// then {12,1,1}. A trailing partial round is left to the next stretches.
std::vector<Stretch> stretchesOf(const std::vector<TimelineEvent>& events, bool fold) {
    std::vector<Stretch> stretches;
    const std::size_t n = events.size();
    std::size_t i = 0;
    while (i < n) {
        Stretch best{i, 1, 1};
        std::size_t covered = 1;
        if (fold) {
            for (std::size_t period = 1;
                 period <= kMaxFoldPeriod && i + period * kMinFoldRepeats <= n; ++period) {
                std::size_t repeats = 1;
                while (i + (repeats + 1) * period <= n &&
                       sameRound(events, i, i + repeats * period, period)) {
                    ++repeats;
                }
                if (repeats >= kMinFoldRepeats && repeats * period > covered) {
                    best = Stretch{i, period, repeats};
                    covered = repeats * period;
                }
            }
        }
        stretches.push_back(best);
        i += covered;
    }
    return stretches;
}

void printTimeline(std::FILE* out, const std::vector<TimelineEvent>& events, bool fold,
                   std::size_t width) {
    // The text form prints each event's detail, not its name.
    for (const Stretch& stretch : stretchesOf(events, fold)) {
        for (std::size_t k = 0; k < stretch.length; ++k) {
            const TimelineEvent& event = events[stretch.first + k];
            std::fprintf(out, "%10.3f ms  %-14s %s\n", milliseconds(event.at),
                         toString(event.boundary), cut(event.detail, width).c_str());
        }
        // For example, a stretch with length 2 and repeats 6 prints "the 2 events above repeat 5
        // more times" with the time of the last event of the last round.
        if (stretch.repeats > 1) {
            const TimelineEvent& last =
                events[stretch.first + stretch.length * stretch.repeats - 1];
            std::fprintf(out,
                         "%10s     ...          the %zu event%s above repeat%s %zu more times, "
                         "until %.3f ms\n",
                         "", stretch.length, stretch.length == 1 ? "" : "s",
                         stretch.length == 1 ? "s" : "", stretch.repeats - 1,
                         milliseconds(last.at));
        }
    }
}

std::string renderSvg(const std::vector<TimelineEvent>& events, std::string_view title, bool fold) {
    // rows counts only the first round of each stretch, so folded rounds take no height. The
    // height is then 104 + rows × 24 + 40.
    const std::vector<Stretch> stretches = stretchesOf(events, fold);
    std::size_t rows = 0;
    for (const Stretch& s : stretches) rows += s.length;
    const int height = kFirstRow + static_cast<int>(rows) * kRowHeight + 40;

    std::string svg;
    svg.reserve(512 + rows * 600);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) +
           " " + std::to_string(height) +
           "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"12\">\n";
    svg += "<title>" + xmlText(title) + "</title>\n";
    // One arrowhead per colour: a marker cannot take the colour of the line that uses it in
    // every viewer.
    svg += "<defs>";
    for (const char* colour : {kHostColour, kBoardColour}) {
        svg += std::string("<marker id=\"") + markerOf(colour) +
               "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" "
               "markerHeight=\"7\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"" +
               colour + "\"/></marker>";
    }
    svg += "</defs>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"16\" y=\"24\" font-size=\"15\" font-weight=\"bold\">" + xmlText(title) +
           "</text>\n";
    struct Lane {
        const char* name;
        int x;
    };
    // Each lane is a dashed vertical line that runs from below its heading box to 16 px above the
    // bottom of the chart.
    for (const Lane lane : {Lane{"host", kHostX}, Lane{"HAL", kHalX}, Lane{"board", kBoardX}}) {
        svg += "<line x1=\"" + std::to_string(lane.x) + "\" y1=\"" + std::to_string(kHeadTop + 30) +
               "\" x2=\"" + std::to_string(lane.x) + "\" y2=\"" + std::to_string(height - 16) +
               "\" stroke=\"#aaa\" stroke-dasharray=\"4 4\"/>\n";
        svg += "<rect x=\"" + std::to_string(lane.x - 70) + "\" y=\"" + std::to_string(kHeadTop) +
               "\" width=\"140\" height=\"30\" rx=\"5\" fill=\"#e8eef8\" stroke=\"#8aa0c8\"/>\n";
        svg += "<text x=\"" + std::to_string(lane.x) + "\" y=\"" + std::to_string(kHeadTop + 20) +
               "\" text-anchor=\"middle\" font-size=\"14\" font-weight=\"bold\">" + lane.name +
               "</text>\n";
    }
    svg += "<text x=\"" + std::to_string(kTimeX) + "\" y=\"" + std::to_string(kHeadTop + 20) +
           "\" text-anchor=\"end\" fill=\"#666\">since start</text>\n";

    int row = 0;
    for (const Stretch& stretch : stretches) {
        // top is the first row of the stretch, kept so the bracket can start there once the
        // round's rows have been drawn.
        const int top = kFirstRow + row * kRowHeight;
        for (std::size_t k = 0; k < stretch.length; ++k) {
            drawEvent(svg, events[stretch.first + k], kFirstRow + row * kRowHeight);
            ++row;
        }
        if (stretch.repeats > 1) {
            // For example, a stretch of length 2 starting at row 3 gives top 176 and bottom 208.
            // The bracket runs from 164 to 208, and "× 6" is written at y 192.
            const int bottom = kFirstRow + (row - 1) * kRowHeight + 8;
            const TimelineEvent& last =
                events[stretch.first + stretch.length * stretch.repeats - 1];
            svg += "<g class=\"repeat\"><path d=\"M" + std::to_string(kBracketX) + "," +
                   std::to_string(top - 12) + " h8 V" + std::to_string(bottom) + " h-8\" " +
                   "fill=\"none\" stroke=\"#555\"/>\n";
            svg += "<text x=\"" + std::to_string(kBracketX + 14) + "\" y=\"" +
                   std::to_string((top + bottom) / 2) + "\" fill=\"#555\">× " +
                   std::to_string(stretch.repeats) + "</text>\n";
            svg += "<text x=\"" + std::to_string(kBracketX + 14) + "\" y=\"" +
                   std::to_string((top + bottom) / 2 + 14) + "\" fill=\"#888\" font-size=\"10\">" +
                   "until " + number(milliseconds(last.at)) + " ms</text></g>\n";
        }
    }
    svg += "</svg>\n";
    return svg;
}

// This decodes UTF-8 by hand. Lead bytes 0x80 to 0xBF and 0xF8 to 0xFF leave length at 0 and are
// replaced.
std::string xmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t length = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            c = lead;
            length = 1;
        } else if ((lead & 0xE0u) == 0xC0u) {
            c = lead & 0x1Fu;
            length = 2;
            least = 0x80;
        } else if ((lead & 0xF0u) == 0xE0u) {
            c = lead & 0x0Fu;
            length = 3;
            least = 0x800;
        } else if ((lead & 0xF8u) == 0xF0u) {
            c = lead & 0x07u;
            length = 4;
            least = 0x10000;
        }
        // A sequence cut short by the end of the text is invalid.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3Fu);
        }
        // Overlong forms and surrogates are not UTF-8.
        if (valid && (c < least || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
        if (!valid) {
            appendUtf8(out, 0xFFFD);
            // Only one byte is skipped, so each remaining byte of a broken sequence is judged
            // again. For example, a lone E2 82 at the end becomes two U+FFFD.
            ++i;  // resynchronise on the next byte
            continue;
        }
        i += length;
        // Both quote characters are escaped, so the result can go into text content or into an
        // attribute value delimited by either quote.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // A code point above U+10FFFF, which a lead byte of F5 to F7 can produce, fails
                // xmlAllows and is replaced.
                appendUtf8(out, xmlAllows(c) ? c : char32_t{0xFFFD});
                break;
        }
    }
    return out;
}

// The values are taken by copy, so the caller's order is left untouched.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank: p 95 over 10 values gives rank ceil(9.5) = 10, which is the largest value. p
    // 50 over 4 values gives rank 2. The clamp maps p ≤ 0 to the smallest value and p > 100 to the
    // largest.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const auto index = static_cast<std::size_t>(std::clamp(rank, 1.0, double(values.size())));
    return values[index - 1];
}

}  // namespace sim
