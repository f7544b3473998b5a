/*
 * Small rapidjson helpers shared by the store answers and the login profile. They parse text into
 * a document that a callback inspects, build compact text from a callback-filled object, and look
 * up typed members, reporting a miss instead of reading a value of the wrong type.
 */
#include "store_client/profile/json_text.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

readJsonFileReturn ParseJsonText(const std::string& text, const JsonTextHandler& handler) {
    // Returned unchanged unless the handler changes it, so without a handler any non-empty text,
    // even invalid JSON, yields kJsonHandled.
    readJsonFileReturn status = kJsonHandled;
    rapidjson::Document document;
    if (text.empty()) return kJsonNothingHandled;
    // The iterative parser accepts exactly what the default one does, but keeps its stack on
    // the heap, so a deeply nested answer gives a parse error instead of a stack overflow.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    // The handler runs even after a parse error and must check HasParseError itself.
    if (handler) handler(document, status);
    return status;
}

std::string BuildJsonText(const JsonTextHandler& handler) {
    readJsonFileReturn status = kJsonHandled;
    rapidjson::Document document;
    document.SetObject();
    if (handler) handler(document, status);
    // Any other status makes the result empty, so an empty text means the handler refused; e.g.
    // adding "a":"b" gives {"a":"b"}.
    if (status != kJsonHandled) return {};
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void AddStringMember(rapidjson::Value& object, const std::string& name, const std::string& value,
                     rapidjson::Document::AllocatorType& allocator) {
    using Size = rapidjson::SizeType;
    rapidjson::Value nameValue(name.data(), static_cast<Size>(name.size()), allocator);
    rapidjson::Value textValue(value.data(), static_cast<Size>(value.size()), allocator);
    // AddMember does not look for an existing name, so a second call with the same name adds a
    // second member.
    object.AddMember(nameValue, textValue, allocator);
}

const rapidjson::Value* FindObjectMember(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsObject()) return nullptr;
    return &member->value;
}

bool ReadStringMember(const rapidjson::Value& object, const char* name, std::string& target) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) return false;
    target.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

std::optional<StoreError> FindStoreError(const rapidjson::Value& answer) {
    const auto code = answer.FindMember("errorCode");
    const auto message = answer.FindMember("msg");
    // IsInt admits only int32 values, so 3000000000, or "7" as a string, is no store error, and 0
    // means none.
    if (code == answer.MemberEnd() || !code->value.IsInt() || code->value.GetInt() == 0 ||
        message == answer.MemberEnd()) {
        return std::nullopt;
    }
    return StoreError{code->value.GetInt(), &message->value};
}
