// Reading and writing the description file. Reading happens in two passes: an event pass over the
// raw text finds syntax errors (with their line and column), keys given twice in one object (which
// the document form would silently collapse) and runaway nesting; the document pass then checks
// every key and value against the format documented in Description.h.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "hardware/Description.h"
#include "mtcore/MT_HandleUtils.h"

namespace hw {
namespace {

using nlohmann::json;

// Files above this size (1 MiB) are refused in readFile before any parsing.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
// StructureCheck refuses a container opened when this many are already open, so the 33rd nested
// level fails.
constexpr std::size_t kMaxDepth = 32;
// Every text value is limited to this many bytes; bytes are counted, not characters.
constexpr std::size_t kMaxText = 131;
// The host's handles carry a board id of 6 bits and a span id of 4 bits (mtcore/MT_HandleUtils.h).
// Boards are numbered by logical id from 1 in ascending module number, spans by trunk number: a
// description beyond these limits would give handles that name another board or span.
constexpr std::size_t kMaxModules = MTCore::kMT_MaxBoardId;
// At most 10 trunks per module. Their numbers are limited separately by kMaxTrunkNumber.
constexpr std::size_t kMaxTrunks = 10;
constexpr std::size_t kMaxFeatures = 64;
constexpr std::size_t kMaxFeatureKey = 8;
// Module numbers must lie from kMinModule to kMaxModule.
constexpr int64_t kMinModule = 2;
constexpr int64_t kMaxModule = 127;
constexpr int64_t kMaxTrunkNumber = MTCore::kMT_MaxSpanId;
constexpr int64_t kMaxVoiceResources = 2047;
constexpr std::size_t kMaxLineNumber = 20;
constexpr const char* kDefaultHostBus = "PCI";

// Trunk types and the span type bytes the hardware information may carry for each.
struct TypeRule {
    std::string_view name;
    std::string_view article;
    uint32_t maxChannels;
    std::array<uint8_t, 3> spanTypes;  // first is the default; 0 ends the list early
    unsigned bit;
};

// E1 (bit 1) allows up to 31 channels with span type 5 or 6; T1 (bit 2) allows 24 with 3, 4 or 7;
// ANALOG (bit 4) allows 255 with only 1. The first span type is the default.
constexpr std::array<TypeRule, 3> kTypes{{
    {"E1", "an", 31, {5, 6, 0}, 1u},
    {"T1", "a", 24, {3, 4, 7}, 2u},
    {"ANALOG", "an", 255, {1, 0, 0}, 4u},
}};

struct SubtypeRule {
    std::string_view name;
    uint8_t spanSubtype;
    unsigned types;  // bits of the TypeRule entries it applies to
};

// The types masks read as follows: 7 is every type, PRI (3) is E1 or T1, CAS and R2 are E1 only,
// RBS is T1 only, and the two start modes are ANALOG only. spanSubtype is the default
// talSpanSubtype.
constexpr std::array<SubtypeRule, 7> kSubtypes{{
    {"", 0, 7u},
    {"CAS", 1, 1u},
    {"PRI", 2, 3u},
    {"R2", 3, 1u},
    {"RBS", 4, 2u},
    {"LOOP-START", 5, 4u},
    {"GROUND-START", 6, 4u},
}};

// Compares exactly and is case-sensitive, so "e1" is not found.
const TypeRule* findType(std::string_view name) {
    for (const TypeRule& rule : kTypes) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

const SubtypeRule* findSubtype(std::string_view name) {
    for (const SubtypeRule& rule : kSubtypes) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

// A JSON pointer segment: "~" and "/" escaped as the pointer syntax wants, control characters
// shown as "?" so that a key cannot break the error line, long keys shortened.
std::string segment(std::string_view key) {
    std::string out;
    for (char c : key.substr(0, 64)) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += '?';
        } else {
            out += c;
        }
    }
    if (key.size() > 64) {
        out += "...";
    }
    return out;
}

std::string child(const std::string& place, std::string_view key) {
    return place + "/" + segment(key);
}

std::string child(const std::string& place, std::size_t index) {
    return place + "/" + std::to_string(index);
}

// The empty pointer is the document root, which messages show as "top level".
std::string shown(const std::string& place) {
    return place.empty() ? "top level" : place;
}

// What a value is, for "found ..." in an error.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "a list";
        case json::value_t::null:
            return "null";
        case json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (text.empty()) {
                return "an empty text";
            }
            // Strings are shown JSON-quoted and escaped; the replace handler substitutes invalid
            // UTF-8 instead of throwing.
            std::string dumped = value.dump(-1, ' ', false, json::error_handler_t::replace);
            if (dumped.size() > 48) {
                // Cut at a character boundary so the message stays valid UTF-8.
                std::size_t cut = 44;
                // Backs up while the byte at cut is a UTF-8 continuation byte, so the cut lands
                // before a lead byte.
                while (cut > 1 && (static_cast<unsigned char>(dumped[cut]) & 0xC0u) == 0x80u) {
                    --cut;
                }
                dumped = dumped.substr(0, cut) + "...\"";
            }
            return dumped;
        }
        default:
            return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

std::string lineAndColumn(std::string_view text, std::size_t position) {
    // The parser counts the bytes it has read; the one that failed is the last of them. Columns
    // count characters, so UTF-8 continuation bytes do not advance them.
    const std::size_t end = std::min(position == 0 ? std::size_t{0} : position - 1, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0u) != 0x80u) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser's own explanation without its exception-id prefix and its (byte-based) position.
std::string syntaxDetail(const char* what) {
    std::string message = what;
    const auto at = message.find("parse error");
    if (at != std::string::npos) {
        const auto colon = message.find(": ", at);
        if (colon != std::string::npos) {
            return message.substr(colon + 2);
        }
    }
    const auto bracket = message.find("] ");
    return bracket == std::string::npos ? message : message.substr(bracket + 2);
}

// First pass: structure only.
class StructureCheck final : public nlohmann::json_sax<json> {
  public:
    StructureCheck(std::string_view text, const std::string& source)
        : m_text(text), m_source(source) {}

    const std::optional<DescriptionError>& error() const { return m_error; }

    // Every scalar takes its slot through nextPath, so the indices of later list items stay
    // correct.
    bool null() override { return element(); }
    bool boolean(bool) override { return element(); }
    bool number_integer(number_integer_t) override { return element(); }
    bool number_unsigned(number_unsigned_t) override { return element(); }
    bool number_float(number_float_t, const string_t&) override { return element(); }
    bool string(string_t&) override { return element(); }
    bool binary(binary_t&) override { return element(); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    // Each object keeps its own key set, so the same key in sibling objects is allowed. The key is
    // remembered so that nextPath can name the value that follows it.
    bool key(string_t& name) override {
        Frame& frame = m_frames.back();
        if (!frame.keys.insert(name).second) {
            m_error.emplace(m_source, child(frame.path, name),
                            "expected each key once in an object, found this key twice");
            return false;
        }
        frame.key = name;
        return true;
    }

    // The parser's byte position is turned into a character-based line and column for the error
    // place.
    bool parse_error(std::size_t position, const std::string&, const json::exception& ex) override {
        m_error.emplace(m_source, lineAndColumn(m_text, position), syntaxDetail(ex.what()));
        return false;
    }

  private:
    // object tells whether children are named by key or by index; index counts the items seen so
    // far in a list.
    struct Frame {
        bool object = false;
        std::set<std::string> keys;
        std::string key;
        std::size_t index = 0;
        std::string path;
    };

    // The pointer of the value that starts now; counts it in its list.
    std::string nextPath() {
        if (m_frames.empty()) {
            return {};
        }
        Frame& parent = m_frames.back();
        if (parent.object) {
            return child(parent.path, parent.key);
        }
        return child(parent.path, parent.index++);
    }

    bool element() {
        nextPath();
        return true;
    }

    bool open(bool object) {
        std::string path = nextPath();
        // The depth is checked before the new frame is pushed. The failing container's own path is
        // reported, and a top-level container shows as "top level".
        if (m_frames.size() >= kMaxDepth) {
            m_error.emplace(m_source, shown(path),
                            "expected at most " + std::to_string(kMaxDepth) +
                                " levels of nesting, found deeper nesting");
            return false;
        }
        Frame frame;
        frame.object = object;
        frame.path = std::move(path);
        m_frames.push_back(std::move(frame));
        return true;
    }

    // The parser pairs every end event with a start event, so the stack is not empty here.
    bool close() {
        m_frames.pop_back();
        return true;
    }

    std::string_view m_text;
    // A reference: the caller's string must outlive this check, which parse() ensures.
    const std::string& m_source;
    std::vector<Frame> m_frames;
    std::optional<DescriptionError> m_error;
};

// Second pass: the document against the format.
class Reader {
  public:
    explicit Reader(const std::string& source) : m_source(source) {}

    // The order of work is: the root is an object, "modules" is its only key, the list fits
    // kMaxModules, each module is checked against the earlier ones, then line numbers are checked
    // across all modules. Sorting comes last, so every reported place uses the file's order.
    Description read(const json& document) {
        const std::string top;
        object(document, top);
        allowKeys(document, top, {"modules"});
        const json& list = require(document, top, "modules", "a list of modules");
        checkList(
            list, "/modules", kMaxModules,
            "modules (a host handle carries board ids up to " + std::to_string(kMaxModules) + ")");

        Description description;
        for (std::size_t i = 0; i < list.size(); ++i) {
            description.modules.push_back(module(list[i], child("/modules", i)));
            checkUnique(description.modules, child("/modules", i));
        }
        checkLineNumbers(description.modules);
        // A stable sort; module numbers are already unique, so the order is fully set by number.
        std::stable_sort(description.modules.begin(), description.modules.end(),
                         [](const Module& a, const Module& b) { return a.number < b.number; });
        return description;
    }

  private:
    // Every message reads "expected <what>, found <what>", placed at the given JSON pointer.
    [[noreturn]] void fail(const std::string& place, const std::string& expected,
                           const std::string& found) const {
        throw DescriptionError(m_source, shown(place), "expected " + expected + ", found " + found);
    }

    void object(const json& value, const std::string& place) const {
        if (!value.is_object()) {
            fail(place, "an object", describe(value));
        }
    }

    void checkList(const json& value, const std::string& place, std::size_t max,
                   const std::string& what) const {
        // A list that is too long is reported by its length, for example "a list of 70"; a
        // non-list is reported through describe().
        if (!value.is_array() || value.size() > max) {
            fail(place, "a list of at most " + std::to_string(max) + " " + what,
                 value.is_array() ? "a list of " + std::to_string(value.size()) : describe(value));
        }
    }

    void allowKeys(const json& value, const std::string& place,
                   std::initializer_list<std::string_view> allowed) const {
        // nlohmann::json keeps object keys sorted, so the first unknown key reported is the
        // alphabetically first one.
        for (const auto& item : value.items()) {
            if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
                std::string names;
                for (std::string_view name : allowed) {
                    names += names.empty() ? "" : ", ";
                    names += name;
                }
                fail(child(place, item.key()),
                     allowed.size() == 1 ? "only the key " + names : "one of the keys " + names,
                     "an unknown key");
            }
        }
    }

    // Returns a reference into the document, which stays alive for the whole of read().
    const json& require(const json& value, const std::string& place, const char* key,
                        const std::string& what) const {
        const auto it = value.find(key);
        if (it == value.end()) {
            fail(place, "the key \"" + std::string(key) + "\" (" + what + ")", "no such key");
        }
        return *it;
    }

    const json* optional(const json& value, const char* key) const {
        const auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    }

    int64_t integer(const json& value, const std::string& place, int64_t min, int64_t max,
                    const std::string& suffix = {}) const {
        const std::string expected =
            "an integer from " + std::to_string(min) + " to " + std::to_string(max) + suffix;
        // Unsigned values are compared as uint64_t before the cast, so a number above INT64_MAX
        // cannot wrap into range. Floats such as 3.0, booleans and texts all reach the final
        // fail().
        if (value.is_number_unsigned()) {
            const auto number = value.get<uint64_t>();
            if (number > static_cast<uint64_t>(max)) {
                fail(place, expected, describe(value));
            }
            const auto result = static_cast<int64_t>(number);
            if (result < min) {
                fail(place, expected, describe(value));
            }
            return result;
        }
        if (value.is_number_integer()) {
            const auto number = value.get<int64_t>();
            if (number < min || number > max) {
                fail(place, expected, describe(value));
            }
            return number;
        }
        fail(place, expected, describe(value));
    }

    // minBytes is 0 for optional texts and 1 for required ones. Non-ASCII bytes are allowed, but
    // control bytes and DEL are refused.
    std::string text(const json& value, const std::string& place, std::size_t minBytes) const {
        const std::string expected =
            minBytes == 0 ? "a text of at most " + std::to_string(kMaxText) + " bytes"
                          : "a text of 1 to " + std::to_string(kMaxText) + " bytes";
        if (!value.is_string()) {
            fail(place, expected, describe(value));
        }
        const auto& result = value.get_ref<const std::string&>();
        if (result.size() < minBytes) {
            fail(place, expected, describe(value));
        }
        if (result.size() > kMaxText) {
            fail(place, expected, "a text of " + std::to_string(result.size()) + " bytes");
        }
        for (char c : result) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                fail(place, "a text without control characters", describe(value));
            }
        }
        return result;
    }

    std::string optionalText(const json& value, const std::string& place, const char* key,
                             const char* fallback) const {
        const json* found = optional(value, key);
        return found == nullptr ? std::string(fallback) : text(*found, child(place, key), 0);
    }

    std::string serial(const json& value, const std::string& place) const {
        static const std::string expected =
            "a text of decimal digits from 0 to 2147483647 without leading zeros";
        if (!value.is_string()) {
            fail(place, expected, describe(value));
        }
        const auto& digits = value.get_ref<const std::string&>();
        // "0" is accepted, while "0042" and "" are refused. Ten digits at most keeps stoull in
        // range, and "2147483648" then fails the limit. This matches what featureSet() parses into
        // an int32_t.
        const bool shapeOk = !digits.empty() && digits.size() <= 10 &&
                             std::all_of(digits.begin(), digits.end(),
                                         [](char c) { return c >= '0' && c <= '9'; }) &&
                             (digits.size() == 1 || digits[0] != '0');
        if (!shapeOk || std::stoull(digits) >
                            static_cast<unsigned long long>(std::numeric_limits<int32_t>::max())) {
            fail(place, expected, describe(value));
        }
        return digits;
    }

    Module module(const json& value, const std::string& place) const {
        object(value, place);
        allowKeys(
            value, place,
            {"number", "serialNumber", "product", "revision", "voiceResources", "hostBusFormat",
             "technologyName", "tdmBusMediaType", "tdmBusTechnologyName", "features", "trunks"});
        Module result;
        result.number =
            static_cast<uint32_t>(integer(require(value, place, "number", "the module number"),
                                          child(place, "number"), kMinModule, kMaxModule));
        result.serialNumber =
            serial(require(value, place, "serialNumber", "the serial number as a text"),
                   child(place, "serialNumber"));
        result.product =
            text(require(value, place, "product", "the product text"), child(place, "product"), 1);
        // A missing optional text becomes "", except hostBusFormat, which becomes "PCI".
        result.revision = optionalText(value, place, "revision", "");
        result.hostBusFormat = optionalText(value, place, "hostBusFormat", kDefaultHostBus);
        result.technologyName = optionalText(value, place, "technologyName", "");
        result.tdmBusMediaType = optionalText(value, place, "tdmBusMediaType", "");
        result.tdmBusTechnologyName = optionalText(value, place, "tdmBusTechnologyName", "");

        if (const json* features = optional(value, "features")) {
            const std::string listPlace = child(place, "features");
            checkList(*features, listPlace, kMaxFeatures, "features");
            for (std::size_t i = 0; i < features->size(); ++i) {
                result.features.push_back(feature((*features)[i], child(listPlace, i)));
                const Feature& added = result.features.back();
                // Each new feature is compared with all earlier ones; a clash is reported at the
                // later key and names the earlier one's place.
                for (std::size_t j = 0; j + 1 < result.features.size(); ++j) {
                    if (result.features[j].key == added.key) {
                        fail(child(child(listPlace, i), "key"),
                             "a key not used by " + child(listPlace, j), describe(added.key));
                    }
                }
            }
        }

        const json& trunks = require(value, place, "trunks", "a list of trunks");
        const std::string trunksPlace = child(place, "trunks");
        checkList(trunks, trunksPlace, kMaxTrunks, "trunks");
        // Starts at 0, so a first trunk without "number" gets 1 and the next one gets 2.
        uint32_t previous = 0;
        for (std::size_t i = 0; i < trunks.size(); ++i) {
            result.trunks.push_back(trunk(trunks[i], child(trunksPlace, i), previous));
            previous = result.trunks.back().number;
        }

        // Read after the trunks because the default needs lines(). For example, two 30-channel E1
        // trunks give 60, and the default is capped at 2047.
        if (const json* resources = optional(value, "voiceResources")) {
            result.voiceResources = static_cast<uint32_t>(
                integer(*resources, child(place, "voiceResources"), 0, kMaxVoiceResources));
        } else {
            result.voiceResources =
                std::min(result.lines(), static_cast<uint32_t>(kMaxVoiceResources));
        }
        return result;
    }

    Feature feature(const json& value, const std::string& place) const {
        object(value, place);
        allowKeys(value, place, {"key", "type", "value"});
        Feature result;

        const std::string keyPlace = child(place, "key");
        const json& key = require(value, place, "key", "the feature's name");
        const std::string keyExpected = "a key of 1 to " + std::to_string(kMaxFeatureKey) +
                                        " printable ASCII characters without spaces";
        if (!key.is_string()) {
            fail(keyPlace, keyExpected, describe(key));
        }
        result.key = key.get<std::string>();
        // 1 to 8 bytes, each from 0x21 to 0x7E, so spaces and non-ASCII bytes are refused.
        const bool keyOk = !result.key.empty() && result.key.size() <= kMaxFeatureKey &&
                           std::all_of(result.key.begin(), result.key.end(),
                                       [](char c) { return c > 0x20 && c < 0x7f; });
        if (!keyOk) {
            fail(keyPlace, keyExpected, describe(key));
        }
        // Reserved because featureSet() adds these two itself.
        if (result.key == "Product" || result.key == "SerialN") {
            fail(keyPlace,
                 "a key other than Product and SerialN (they come from the module's \"product\" "
                 "and \"serialNumber\")",
                 describe(key));
        }

        const json& type = require(value, place, "type", "switch, integer or text");
        // A non-string type gives an empty name, which matches none of the three and fails.
        const std::string typeName = type.is_string() ? type.get<std::string>() : std::string();
        if (typeName == "switch") {
            result.type = FeatureType::Switch;
        } else if (typeName == "integer") {
            result.type = FeatureType::Integer;
        } else if (typeName == "text") {
            result.type = FeatureType::Text;
        } else {
            fail(child(place, "type"), "one of switch, integer, text", describe(type));
        }

        const json& content = require(value, place, "value", "the feature's setting");
        const std::string valuePlace = child(place, "value");
        constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
        constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
        if (result.type == FeatureType::Text) {
            result.text = text(content, valuePlace, 0);
        } else {
            // A switch feature takes any 32-bit integer, not only 0 and 1; just the message
            // wording differs from an integer feature.
            result.value = static_cast<int32_t>(integer(content, valuePlace, kMin32, kMax32,
                                                        result.type == FeatureType::Switch
                                                            ? " for a switch feature"
                                                            : " for an integer feature"));
        }
        return result;
    }

    Trunk trunk(const json& value, const std::string& place, uint32_t previous) const {
        object(value, place);
        allowKeys(
            value, place,
            {"number", "type", "subtype", "channels", "talSpanType", "talSpanSubtype", "numbers"});
        Trunk result;

        // The type is read first because the subtype, the channel limit and the span types all
        // depend on its rule.
        const json& type = require(value, place, "type", "one of E1, T1, ANALOG");
        const TypeRule* rule = type.is_string() ? findType(type.get<std::string>()) : nullptr;
        if (rule == nullptr) {
            fail(child(place, "type"), "one of E1, T1, ANALOG", describe(type));
        }
        result.type = std::string(rule->name);
        const std::string forType =
            " for " + std::string(rule->article) + " " + std::string(rule->name) + " trunk";

        // Without "subtype" the trunk gets the empty subtype, whose span subtype byte is 0.
        const SubtypeRule* subtype = &kSubtypes[0];
        if (const json* given = optional(value, "subtype")) {
            subtype = given->is_string() ? findSubtype(given->get<std::string>()) : nullptr;
            if (subtype == nullptr || (subtype->types & rule->bit) == 0) {
                std::string names;
                for (const SubtypeRule& candidate : kSubtypes) {
                    if (!candidate.name.empty() && (candidate.types & rule->bit) != 0) {
                        names += std::string(candidate.name) + ", ";
                    }
                }
                // For example, "CAS" on a T1 trunk gives "one of PRI, RBS, or \"\" for a T1
                // trunk".
                fail(child(place, "subtype"), "one of " + names + "or \"\"" + forType,
                     describe(*given));
            }
        }
        result.subtype = std::string(subtype->name);

        result.channels = static_cast<uint32_t>(
            integer(require(value, place, "channels", "the number of channels"),
                    child(place, "channels"), 1, rule->maxChannels, forType));

        if (const json* number = optional(value, "number")) {
            // Checked first because after the last allowed number the range from previous + 1 to
            // the maximum would be empty.
            if (previous >= kMaxTrunkNumber) {
                fail(child(place, "number"),
                     "no further trunk after number " + std::to_string(previous),
                     describe(*number));
            }
            // Must be above the previous trunk's number. For example, after 3 the allowed range is
            // 4 to kMaxTrunkNumber; gaps are allowed.
            result.number = static_cast<uint32_t>(
                integer(*number, child(place, "number"), previous + 1, kMaxTrunkNumber,
                        " (trunk numbers ascend; a host handle carries "
                        "span ids up to " +
                            std::to_string(kMaxTrunkNumber) + ")"));
        } else {
            if (previous >= kMaxTrunkNumber) {
                fail(place,
                     "no further trunk after number " + std::to_string(previous) +
                         " (trunk numbers go up to " + std::to_string(kMaxTrunkNumber) + ")",
                     "another trunk");
            }
            result.number = previous + 1;
        }

        result.talSpanType = rule->spanTypes[0];
        if (const json* given = optional(value, "talSpanType")) {
            std::string names;
            bool allowed = false;
            // A non-integer becomes -1, which matches no candidate, so texts and floats are
            // refused like out-of-list numbers.
            const int64_t byte = given->is_number_integer() ? given->get<int64_t>() : -1;
            for (uint8_t candidate : rule->spanTypes) {
                if (candidate == 0) {
                    break;
                }
                names += (names.empty() ? "" : ", ") + std::to_string(candidate);
                allowed = allowed || byte == candidate;
            }
            if (!allowed) {
                fail(child(place, "talSpanType"), "one of " + names + forType, describe(*given));
            }
            // The cast cannot truncate because byte equals one of the listed candidates.
            result.talSpanType = static_cast<uint8_t>(byte);
        }

        result.talSpanSubtype = subtype->spanSubtype;
        // Any byte from 0 to 255 is accepted, whatever the subtype.
        if (const json* given = optional(value, "talSpanSubtype")) {
            result.talSpanSubtype =
                static_cast<uint8_t>(integer(*given, child(place, "talSpanSubtype"), 0, 255));
        }

        if (const json* numbers = optional(value, "numbers")) {
            const std::string listPlace = child(place, "numbers");
            // At most one number per channel; fewer are allowed, and the remaining channels keep
            // their default numbers.
            checkList(*numbers, listPlace, result.channels, "line numbers (one per channel)");
            for (std::size_t i = 0; i < numbers->size(); ++i) {
                const json& number = (*numbers)[i];
                const std::string* digits =
                    number.is_string() ? &number.get_ref<const std::string&>() : nullptr;
                // Only digits are accepted, 1 to 20 of them; leading zeros are allowed here,
                // unlike serial numbers.
                if (digits == nullptr || digits->empty() || digits->size() > kMaxLineNumber ||
                    !std::all_of(digits->begin(), digits->end(),
                                 [](char c) { return c >= '0' && c <= '9'; })) {
                    fail(child(listPlace, i),
                         "a text of 1 to " + std::to_string(kMaxLineNumber) + " decimal digits",
                         describe(number));
                }
                result.numbers.push_back(number.get<std::string>());
            }
        }
        return result;
    }

    // Every line's number, explicit or default, belongs to that line alone. Places are those of
    // the file (before modules are sorted); a clash is reported at the explicit number.
    void checkLineNumbers(const std::vector<Module>& modules) const {
        // Default numbers never collide with each other: only explicit ones need the check.
        const bool anyExplicit = std::any_of(modules.begin(), modules.end(), [](const Module& m) {
            return std::any_of(m.trunks.begin(), m.trunks.end(),
                               [](const Trunk& t) { return !t.numbers.empty(); });
        });
        if (!anyExplicit) {
            return;
        }
        // Maps each line number to the place of the line that claimed it first.
        std::map<std::string, std::string> owners;  // number -> place of its line
        // Visits either only the explicit channels (ch <= numbers.size()) or only the default
        // ones, in file order.
        auto lines = [&](bool explicitOnes, auto&& visit) {
            for (std::size_t m = 0; m < modules.size(); ++m) {
                for (std::size_t t = 0; t < modules[m].trunks.size(); ++t) {
                    const Trunk& trunk = modules[m].trunks[t];
                    const std::string trunkPlace = child(child(child("/modules", m), "trunks"), t);
                    for (uint32_t ch = 1; ch <= trunk.channels; ++ch) {
                        if ((ch <= trunk.numbers.size()) != explicitOnes) continue;
                        // A place reads like "/modules/0/trunks/1/numbers/3" for an explicit
                        // number or "/modules/0/trunks/1 channel 12" for a default one.
                        visit(lineNumber(modules[m], trunk, ch),
                              explicitOnes ? child(child(trunkPlace, "numbers"), ch - 1)
                                           : trunkPlace + " channel " + std::to_string(ch));
                    }
                }
            }
        };
        // Defaults are registered first, so a clash between an explicit and a default number is
        // always reported at the explicit one.
        lines(false, [&](const std::string& number, const std::string& place) {
            owners.emplace(number, place);
        });
        // Between two explicit numbers, the later one in file order is the one reported.
        lines(true, [&](const std::string& number, const std::string& place) {
            const auto [it, added] = owners.emplace(number, place);
            if (!added) {
                fail(place, "a line number not used by " + it->second, "\"" + number + "\"");
            }
        });
    }

    // Compares the newest module only with the earlier ones; a duplicate number is reported before
    // a duplicate serial.
    void checkUnique(const std::vector<Module>& modules, const std::string& place) const {
        const Module& added = modules.back();
        for (std::size_t j = 0; j + 1 < modules.size(); ++j) {
            if (modules[j].number == added.number) {
                fail(child(place, "number"), "a module number not used by " + child("/modules", j),
                     std::to_string(added.number));
            }
            if (modules[j].serialNumber == added.serialNumber) {
                fail(child(place, "serialNumber"),
                     "a serial number not used by " + child("/modules", j),
                     "\"" + added.serialNumber + "\"");
            }
        }
    }

    const std::string& m_source;
};

// Lets unique_ptr close the stream on every exit path, including the throws below.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string readFile(const std::filesystem::path& file, const std::string& source) {
    auto failure = [&](const std::string& detail) { return DescriptionError(source, {}, detail); };

    std::error_code ec;
    // status() follows symlinks. Each of the three checks gives a readable reason before fopen is
    // tried.
    const auto status = std::filesystem::status(file, ec);
    if (ec) {
        throw failure("cannot be read: " + ec.message());
    }
    if (std::filesystem::is_directory(status)) {
        throw failure("cannot be read: it is a directory");
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw failure("cannot be read: it is not a regular file");
    }

    std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.string().c_str(), "rb"));
    if (!stream) {
        // errno is copied at once, before the string building below can change it.
        const int error = errno;
        throw failure("cannot be read: " + std::generic_category().message(error));
    }
    std::string content;
    std::array<char, 8192> buffer{};
    // Reads in 8 KiB chunks until a short read, or until the content exceeds the cap. A file of
    // exactly 1 MiB is read whole and accepted, and at most one chunk past the cap is ever held.
    while (content.size() <= kMaxFileBytes) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stream.get());
        content.append(buffer.data(), got);
        if (got < buffer.size()) {
            break;
        }
    }
    // A short read ends the loop both at end of file and on error; ferror tells the two apart.
    if (std::ferror(stream.get()) != 0) {
        throw failure("cannot be read: read error");
    }
    if (content.size() > kMaxFileBytes) {
        throw failure("expected a file of at most 1 MiB, found a larger one");
    }
    return content;
}

}  // namespace

// Runs in four steps: refuse any NUL byte, run the structure pass, parse into a document, then
// check that document against the format.
Description parse(std::string_view text, const std::string& source) {
    // The JSON reader takes a NUL byte for the end of its input and would ignore what follows;
    // JSON text never holds one, so a NUL anywhere is refused where it stands.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        // nul + 1 makes lineAndColumn report the NUL byte itself.
        throw DescriptionError(source, lineAndColumn(text, nul + 1),
                               "syntax error: a NUL byte, which JSON text cannot hold");
    }
    StructureCheck check(text, source);
    if (!json::sax_parse(text, &check) || check.error()) {
        if (check.error()) {
            throw *check.error();
        }
        // Covers a parse that stopped without the handler recording a reason.
        throw DescriptionError(source, {}, "cannot be parsed");
    }
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& ex) {
        throw DescriptionError(source, {}, syntaxDetail(ex.what()));
    }
    return Reader(source).read(document);
}

// The path string names the file in every error this load raises.
Description load(const std::filesystem::path& file) {
    const std::string source = file.string();
    return parse(readFile(file, source), source);
}

// ordered_json keeps keys in insertion order, so each object is written in the order built here.
// Module texts, voiceResources and features are always written, even when empty or at their
// defaults.
std::string toJson(const Description& description) {
    using ordered = nlohmann::ordered_json;
    ordered modules = ordered::array();
    for (const Module& module : description.modules) {
        ordered features = ordered::array();
        for (const Feature& feature : module.features) {
            ordered entry;
            entry["key"] = feature.key;
            switch (feature.type) {
                case FeatureType::Text:
                    entry["type"] = "text";
                    entry["value"] = feature.text;
                    break;
                case FeatureType::Integer:
                    entry["type"] = "integer";
                    entry["value"] = feature.value;
                    break;
                case FeatureType::Switch:
                default:
                    entry["type"] = "switch";
                    entry["value"] = feature.value;
                    break;
            }
            features.push_back(std::move(entry));
        }

        ordered trunks = ordered::array();
        uint32_t previous = 0;
        for (const Trunk& trunk : module.trunks) {
            // Only what differs from the defaults is written, so the file reads as a person
            // would write it; reading it back gives the same trunk.
            ordered entry;
            // The number is left out when it is the one the reader would derive, previous + 1.
            if (trunk.number != previous + 1) {
                entry["number"] = trunk.number;
            }
            previous = trunk.number;
            entry["type"] = trunk.type;
            if (!trunk.subtype.empty()) {
                entry["subtype"] = trunk.subtype;
            }
            entry["channels"] = trunk.channels;
            const TypeRule* type = findType(trunk.type);
            // An unknown type always writes the span type, because it has no default.
            if (type == nullptr || trunk.talSpanType != type->spanTypes[0]) {
                entry["talSpanType"] = trunk.talSpanType;
            }
            const SubtypeRule* subtype = findSubtype(trunk.subtype);
            // The subtype byte is left out only when it equals the default that findSubtype gives
            // for this subtype.
            if (subtype == nullptr || trunk.talSpanSubtype != subtype->spanSubtype) {
                entry["talSpanSubtype"] = trunk.talSpanSubtype;
            }
            if (!trunk.numbers.empty()) {
                entry["numbers"] = trunk.numbers;
            }
            trunks.push_back(std::move(entry));
        }

        ordered entry;
        entry["number"] = module.number;
        entry["serialNumber"] = module.serialNumber;
        entry["product"] = module.product;
        entry["revision"] = module.revision;
        entry["voiceResources"] = module.voiceResources;
        entry["hostBusFormat"] = module.hostBusFormat;
        entry["technologyName"] = module.technologyName;
        entry["tdmBusMediaType"] = module.tdmBusMediaType;
        entry["tdmBusTechnologyName"] = module.tdmBusTechnologyName;
        entry["features"] = std::move(features);
        entry["trunks"] = std::move(trunks);
        modules.push_back(std::move(entry));
    }
    ordered document;
    document["modules"] = std::move(modules);
    // The replace handler substitutes invalid UTF-8 instead of throwing, and the file ends with a
    // newline.
    return document.dump(2, ' ', false, ordered::error_handler_t::replace) + "\n";
}

}  // namespace hw
