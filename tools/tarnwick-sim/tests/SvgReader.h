// Reads an SVG document with expat: whether it is well-formed XML, and the character data of its
// <text> and <title> elements, so that a test can tell what the chart says.
#pragma once

#include <expat.h>

#include <string>
#include <vector>

namespace sim::testing {

struct SvgContent {
    bool wellFormed = false;
    std::string error;                // expat's error and line when not well-formed
    std::string root;                 // name of the root element
    std::vector<std::string> texts;   // each <text> element's character data, in order
    std::vector<std::string> titles;  // each <title> element's character data, in order
};

inline SvgContent readSvg(const std::string& document) {
    struct State {
        SvgContent content;
        std::string* current = nullptr;
        int depth = 0;
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* user, const XML_Char* name, const XML_Char**) {
            auto* s = static_cast<State*>(user);
            if (s->depth++ == 0) s->content.root = name;
            const std::string element = name;
            if (element == "text") {
                s->content.texts.emplace_back();
                s->current = &s->content.texts.back();
            } else if (element == "title") {
                s->content.titles.emplace_back();
                s->current = &s->content.titles.back();
            }
        },
        [](void* user, const XML_Char* name) {
            auto* s = static_cast<State*>(user);
            --s->depth;
            const std::string element = name;
            if (element == "text" || element == "title") s->current = nullptr;
        });
    XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char* data, int length) {
        auto* s = static_cast<State*>(user);
        if (s->current != nullptr) s->current->append(data, static_cast<std::size_t>(length));
    });
    const auto status =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), /*isFinal=*/1);
    state.content.wellFormed = status == XML_STATUS_OK;
    if (!state.content.wellFormed) {
        state.content.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                              std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return state.content;
}

// Whether some <text> element of the chart says exactly `text`.
inline bool drawsText(const SvgContent& svg, const std::string& text) {
    for (const std::string& t : svg.texts) {
        if (t == text) return true;
    }
    return false;
}

}  // namespace sim::testing
