// The one JSON read for text from outside the launcher (service answers,
// downloaded lists, stored configuration): jsoncpp with a size and a nesting
// limit, its exceptions caught, so a hostile text is only ever "unreadable".
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

// Far above any answer or list the launcher reads; a larger text is refused
// before the parser allocates for it.
constexpr size_t kMaxJsonTextBytes = size_t(64) << 20;
// The deepest of our formats nests four levels.
constexpr unsigned kMaxJsonDepth = 64;

// Parses text (comments allowed) into root. False, with root null and the
// reason in error (when given), for a text that is no JSON, is larger than
// kMaxJsonTextBytes or nests deeper than kMaxJsonDepth. Never throws.
bool ReadJsonText(const std::string& text, Json::Value& root, std::string* error = nullptr);

// object[key] when object is an object holding key, else a null value. Unlike
// jsoncpp's operator[], never throws on a value of another kind.
const Json::Value& JsonMember(const Json::Value& object, const char* key);
