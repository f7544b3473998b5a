#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <rapidjson/document.h>

// Status of the JSON text functions and of the answer readers built on them.
enum readJsonFileReturn : std::int32_t {
    kJsonNothingHandled = 1,
    kJsonAnswerFailed = 2,
    kJsonHandled = 9999,
};

// Sees the document (which carries any parse error) and the status; both may be changed.
using JsonTextHandler = std::function<void(rapidjson::Document&, readJsonFileReturn&)>;

// Returns kJsonNothingHandled for an empty text without calling the handler; otherwise parses
// the text strictly (one root value) and returns the status after the handler ran.
readJsonFileReturn ParseJsonText(const std::string& text, const JsonTextHandler& handler);

// Starts from an empty root object; the compact text when the handler leaves the status at
// kJsonHandled, else the empty text.
std::string BuildJsonText(const JsonTextHandler& handler);

// Appends name/value as a string member of `object`, both copied into the allocator.
void AddStringMember(rapidjson::Value& object, const std::string& name, const std::string& value,
                     rapidjson::Document::AllocatorType& allocator);
