// The program's one JSON read, for every text it did not just make itself
// (service answers, downloaded lists, stored configuration, the registry and
// firewall stores, language tables): jsoncpp with a size and a nesting limit,
// its exceptions caught, so a hostile text is only ever "unreadable". Also the
// one compact form the program writes JSON in.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

// Far above any answer or list the launcher reads; a larger text is refused
// before the parser allocates for it.
constexpr size_t kMaxJsonTextBytes = size_t(64) << 20;
// The deepest of our formats nests four levels.
constexpr unsigned kMaxJsonDepth = 64;

enum class JsonSyntax {
  kRelaxed,  // comments allowed, any value as the root, text after it ignored
  kStrict,   // jsoncpp's strict mode: no comments, an object or array as the
             // root, nothing after it, no member name twice
};

// Parses text into root. False, with root null and the reason in error (when
// given), for a text that is no JSON of that syntax, is larger than
// kMaxJsonTextBytes or nests deeper than kMaxJsonDepth. Never throws.
bool ReadJsonText(const std::string& text, Json::Value& root, std::string* error = nullptr,
                  JsonSyntax syntax = JsonSyntax::kRelaxed);

// object[key] when object is an object holding key, else a null value. Unlike
// jsoncpp's operator[], never throws on a value of another kind.
const Json::Value& JsonMember(const Json::Value& object, const char* key);

// One line, no white space, members in name order, UTF-8 as it is (not as
// \u escapes), no line feed at the end.
std::string CompactJsonText(const Json::Value& value);
