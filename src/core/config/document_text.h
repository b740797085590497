#pragma once
// The text of a core document, byte for byte what the JSON library's dump(indent) writes (no
// ASCII escaping, strict UTF-8), written in runs instead of one character at a time: the
// document of a long location list is most of a build's time when the library writes it.
// Strings that are not valid UTF-8 fail exactly as the library fails (it writes them instead).

#include <nlohmann/json.hpp>

#include <string>

namespace qv {

// indent < 0: compact; otherwise that many spaces per level, as dump(indent).
std::string documentText(const nlohmann::ordered_json& document, int indent = -1);

}  // namespace qv
