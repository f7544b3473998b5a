/*
 * Pins the behaviour of the rapidjson helpers that the profile code uses. ParseJsonText parses
 * text into a Document and hands it to a handler even when parsing failed, then returns the status
 * the handler leaves; empty text is cut short to kJsonNothingHandled. BuildJsonText lets a handler
 * fill an object and writes it compactly only if the status stays kJsonHandled. The member readers
 * accept only values of their own type, and FindStoreError decides what counts as a store error.
 */
#include "store_client/profile/json_text.h"

#include <gtest/gtest.h>

#include <random>

#include "profile_test_support.h"

namespace {

using namespace std::string_literals;

// Empty text never reaches the parser or the handler.
TEST(ParseJsonText, EmptyTextReturnsNothingHandledWithoutCallingTheHandler) {
    bool called = false;
    EXPECT_EQ(ParseJsonText("", [&](rapidjson::Document&, readJsonFileReturn&) { called = true; }),
              kJsonNothingHandled);
    EXPECT_FALSE(called);
}

TEST(ParseJsonText, HandlerSeesTheParseErrorOfBrokenText) {
    // Every broken text still reaches the handler, now with HasParseError set, and the status
    // stays kJsonHandled because the handler leaves it, so handlers must check for the error
    // themselves. "\0"s is one NUL byte, so the text's length, not its first NUL, must bound the
    // parse.
    const std::string cases[] = {
        "{",
        "[1,]",
        "{} {}",  // one root value only
        "{'a':1}",
        "nul",
        "\0"s,
        "\"\x01\"",                // raw control character in a string
        std::string(200000, '['),  // nesting deep enough to exhaust a recursive parser
    };
    for (const auto& text : cases) {
        bool sawError = false;
        const auto status =
            ParseJsonText(text, [&](rapidjson::Document& document, readJsonFileReturn&) {
                sawError = document.HasParseError();
            });
        // Only the first 20 bytes are printed, which keeps the 200000-byte case readable.
        EXPECT_TRUE(sawError) << text.substr(0, 20);
        EXPECT_EQ(status, kJsonHandled) << text.substr(0, 20);
    }
}

TEST(ParseJsonText, ReturnsTheStatusTheHandlerSets) {
    const auto status = ParseJsonText(
        "{\"errorCode\":5}", [](rapidjson::Document& document, readJsonFileReturn& status) {
            if (document.IsObject() && document.HasMember("errorCode")) status = kJsonAnswerFailed;
        });
    EXPECT_EQ(status, kJsonAnswerFailed);
    // A null handler is allowed and leaves the status kJsonHandled.
    EXPECT_EQ(ParseJsonText("{}", nullptr), kJsonHandled);
}

TEST(ParseJsonText, ArbitraryBytesGiveAStatus) {
    // A fixed seed makes every run see the same 3000 texts of 0 to 63 bytes. Each byte is folded
    // onto the alphabet, which keeps its NUL and 0xff through the s literal, and only emptiness
    // decides the status.
    std::mt19937 random(11);
    const std::string alphabet = "{}[]\":,0123456789.-+eEtruefalsn \\u\x00\xff"s;
    for (int round = 0; round < 3000; ++round) {
        std::string text = profile_test::RandomBytes(random, random() % 64);
        for (char& c : text) c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
        const auto status = ParseJsonText(text, [](rapidjson::Document&, readJsonFileReturn&) {});
        EXPECT_EQ(status, text.empty() ? kJsonNothingHandled : kJsonHandled);
    }
}

// Members come out in the order they were added, not sorted and without spaces, and the largest
// 64-bit unsigned value is written exactly.
TEST(BuildJsonText, WritesCompactMembersInOrder) {
    const std::string text = BuildJsonText([](rapidjson::Document& document, readJsonFileReturn&) {
        auto& allocator = document.GetAllocator();
        AddStringMember(document, "z", "last added first", allocator);
        rapidjson::Value inner(rapidjson::kObjectType);
        AddStringMember(inner, "b", "", allocator);
        AddStringMember(inner, "a", "x", allocator);
        document.AddMember("inner", inner, allocator);
        document.AddMember("n", rapidjson::Value(UINT64_C(18446744073709551615)), allocator);
    });
    EXPECT_EQ(text,
              "{\"z\":\"last added first\",\"inner\":{\"b\":\"\",\"a\":\"x\"},"
              "\"n\":18446744073709551615}");
}

TEST(BuildJsonText, EmptyUnlessTheHandlerLeavesTheStatusHandled) {
    // A null handler still gives an empty object, but any status other than kJsonHandled gives an
    // empty string even though a member was added.
    EXPECT_EQ(BuildJsonText(nullptr), "{}");
    for (auto refused : {kJsonNothingHandled, kJsonAnswerFailed}) {
        EXPECT_EQ(
            BuildJsonText([refused](rapidjson::Document& document, readJsonFileReturn& status) {
                AddStringMember(document, "a", "b", document.GetAllocator());
                status = refused;
            }),
            "");
    }
}

TEST(JsonText, StringBytesSurviveBuildAndParseUnchanged) {
    const std::string value = "quote\" solidus\\ nul\0 ctl\x1f utf8\xc3\xa9 raw\xff/"s;
    const std::string text = BuildJsonText([&](rapidjson::Document& document, readJsonFileReturn&) {
        AddStringMember(document, value, value, document.GetAllocator());
    });
    EXPECT_NE(text.find("quote\\\" solidus\\\\ nul\\u0000 ctl\\u001F utf8\xc3\xa9 raw\xff/"),
              std::string::npos)
        << text;

    std::string nameBack;
    std::string valueBack;
    ParseJsonText(text, [&](rapidjson::Document& document, readJsonFileReturn&) {
        ASSERT_TRUE(document.IsObject());
        const auto& member = *document.MemberBegin();
        nameBack.assign(member.name.GetString(), member.name.GetStringLength());
        valueBack.assign(member.value.GetString(), member.value.GetStringLength());
    });
    EXPECT_EQ(nameBack, value);
    EXPECT_EQ(valueBack, value);
}

rapidjson::Document Parsed(const std::string& text) {
    // Parses with an explicit length, so answers keep any embedded NUL.
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    return document;
}

TEST(JsonMembers, ReadOnlyMembersOfTheirOwnType) {
    const rapidjson::Document document =
        Parsed(R"({"text":"a\u0000b","number":7,"inner":{"k":"v"},"list":[]})");
    std::string target = "unchanged";
    for (const char* name : {"number", "inner", "missing"}) {
        EXPECT_FALSE(ReadStringMember(document, name, target)) << name;
    }
    EXPECT_EQ(target, "unchanged");
    EXPECT_TRUE(ReadStringMember(document, "text", target));
    EXPECT_EQ(target, "a\0b"s);

    const rapidjson::Value* inner = FindObjectMember(document, "inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(ReadStringMember(*inner, "k", target));
    EXPECT_EQ(target, "v");
    for (const char* name : {"text", "list", "missing"}) {
        EXPECT_EQ(FindObjectMember(document, name), nullptr) << name;
    }
}

// A store error needs an integer errorCode that is nonzero and fits 32 bits, plus a msg of any
// type; 2147483648, one past the largest int32, is refused. The message is a pointer into the
// document, so it lives only as long as that document.
TEST(JsonMembers, AStoreErrorIsANonzero32BitCodeWithAMessage) {
    const struct {
        const char* answer;
        bool found;
        std::int32_t code;
    } cases[] = {
        {R"({"errorCode":5,"msg":"no"})", true, 5},
        {R"({"errorCode":-7,"msg":"no"})", true, -7},
        {R"({"errorCode":2147483647,"msg":"no"})", true, 2147483647},
        {R"({"errorCode":5,"msg":12})", true, 5},  // the message's type is the reader's call
        {R"({"errorCode":5})", false, 0},
        {R"({"errorCode":0,"msg":"no"})", false, 0},
        {R"({"errorCode":"5","msg":"no"})", false, 0},
        {R"({"errorCode":2147483648,"msg":"no"})", false, 0},
        {R"({"errorCode":5.5,"msg":"no"})", false, 0},
        {R"({"msg":"no"})", false, 0},
    };
    for (const auto& c : cases) {
        const rapidjson::Document document = Parsed(c.answer);
        const std::optional<StoreError> error = FindStoreError(document);
        ASSERT_EQ(error.has_value(), c.found) << c.answer;
        if (!error) continue;
        EXPECT_EQ(error->code, c.code) << c.answer;
        EXPECT_EQ(error->message, &document["msg"]) << c.answer;
    }
}

}  // namespace
