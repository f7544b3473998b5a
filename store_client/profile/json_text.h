#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// The member `name` of `object` (an object) when it is itself an object; null otherwise.
const rapidjson::Value* FindObjectMember(const rapidjson::Value& object, const char* name);

// Copies the string member `name` of `object` (an object) into target, embedded NULs
// included; false, with target unchanged, when it is missing or not a string.
bool ReadStringMember(const rapidjson::Value& object, const char* name, std::string& target);

// How the store reports a refusal: a nonzero "errorCode" in the signed 32-bit range together
// with a "msg" member. Whether a "msg" that is no string counts is up to the reader.
struct StoreError {
    std::int32_t code;
    const rapidjson::Value* message;
};
std::optional<StoreError> FindStoreError(const rapidjson::Value& answer);
