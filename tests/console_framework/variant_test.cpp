/*
 * Checks Variant, a tagged value that is null, a bool, a 64-bit integer, a string, a wide string,
 * an array or an object keyed by hashed strings. The tests cover how each constructor picks the
 * tag and payload. They cover how copies share string text but deep-copy objects, and that a move
 * leaves the source null. Indexing turns a null or scalar value into an object. Keyed getters
 * return the caller's default only when the key is absent; a present key of another type reads as
 * "" or 0.
 */
#include "console_framework/variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace framework {
namespace {

// The free hash function and the hasher used for keys must give the same value for each text.
TEST(FrameworkVariant, KeysHashWithFnv1a) {
    const struct {
        const char* text;
        std::uint64_t hash;
    } cases[] = {
        {"", 14695981039346656037ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fnv1aHash(c.text), c.hash) << c.text;
        EXPECT_EQ(VariantKeyHash()(VariantKey(c.text)), c.hash) << c.text;
    }
}

// Both int32 and int64 values get the Int64 tag, and a negative int32 keeps its sign. Both
// std::string and C strings get the String tag.
TEST(FrameworkVariant, ConstructorsSetTypeAndPayload) {
    Variant object;
    object["null"] = Variant();
    object["flag"] = true;
    object["negative"] = std::int32_t{-5};
    object["big"] = std::int64_t{1} << 40;
    object["text"] = std::string("hello");
    object["literal"] = "world";

    EXPECT_EQ(object["null"].GetType(), Variant::Null);
    EXPECT_EQ(object["flag"].GetType(), Variant::Bool);
    EXPECT_EQ(object["negative"].GetType(), Variant::Int64);
    EXPECT_EQ(object.GetInt64("negative", 0), -5);  // sign-extended
    EXPECT_EQ(object.GetInt64("big", 0), std::int64_t{1} << 40);
    EXPECT_STREQ(object.GetString("text"), "hello");
    EXPECT_STREQ(object.GetString("literal"), "world");
    // A null C string still makes a String value, not a Null one.
    EXPECT_TRUE(Variant(static_cast<const char*>(nullptr)).IsString());
}

TEST(FrameworkVariant, TypeCodeConstructorMakesEmptyPayloads) {
    EXPECT_TRUE(Variant(Variant::String).IsString());
    // A value built from a type code alone starts empty: no text for strings, no members for
    // objects.
    EXPECT_STREQ(Variant(Variant::String).AsCString(), "");
    EXPECT_EQ(Variant(Variant::WideString).GetType(), Variant::WideString);
    EXPECT_STREQ(Variant(Variant::WideString).AsCString(), "");
    EXPECT_EQ(Variant(Variant::Array).GetType(), Variant::Array);
    Variant object(Variant::Object);
    EXPECT_TRUE(object.IsObject());
    EXPECT_FALSE(object.Has(""));

    // Reserved and unknown codes carry the tag alone and copy without touching a payload.
    for (int code : {4, 8, 42, -1}) {
        Variant reserved(static_cast<Variant::Type>(code));
        Variant copy(reserved);
        EXPECT_EQ(copy.GetType(), code);
        Variant holder;
        holder["r"] = std::move(copy);
        // The key "r" exists, so the default 7 is not used. A value that is not an integer reads
        // as 0.
        EXPECT_EQ(holder.GetInt64("r", 7), 0);
    }
}

TEST(FrameworkVariant, CopiesShareTextButNotObjects) {
    Variant text("shared");
    Variant text_copy(text);
    // A copy of a string value points at the same text rather than a new buffer.
    EXPECT_EQ(text.StringPtr(), text_copy.StringPtr());

    Variant original;
    original["name"] = "a";
    original["inner"]["depth"] = 1;
    Variant copy(original);
    copy["added"] = 2;
    copy["inner"]["depth"] = 9;
    EXPECT_FALSE(original.Has("added"));
    EXPECT_EQ(original["inner"].GetInt("depth", -1), 1);
    // Objects are copied member by member, so changes to the copy and its nested objects leave the
    // original alone. The string members inside still share their text.
    EXPECT_EQ(original.Find("name")->StringPtr(), copy.Find("name")->StringPtr());

    Variant assigned;
    assigned = original;
    assigned["name"] = "b";
    // Copy assignment deep-copies the object as well.
    EXPECT_STREQ(original.GetString("name"), "a");
}

TEST(FrameworkVariant, MoveLeavesSourceNull) {
    Variant source;
    source["k"] = "v";
    Variant moved(std::move(source));
    EXPECT_TRUE(source.IsNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_STREQ(moved.GetString("k"), "v");

    Variant target("old");
    target = std::move(moved);
    EXPECT_TRUE(moved.IsNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_STREQ(target.GetString("k"), "v");

    Variant& alias = target;
    // Moving a value into itself must leave it unchanged instead of nulling it.
    target = std::move(alias);
    EXPECT_STREQ(target.GetString("k"), "v");
}

TEST(FrameworkVariant, IndexingNullMakesObjectWithNullMember) {
    Variant params;
    // On a null value, operator[] turns it into an object and inserts a null member. That member
    // is a real entry, not the shared NullValue sentinel that Find returns for a missing key.
    Variant& num = params["num"];
    EXPECT_TRUE(params.IsObject());
    EXPECT_TRUE(params.Has("num"));
    EXPECT_TRUE(num.IsNull());
    EXPECT_NE(params.Find("num"), &Variant::NullValue);

    // Inserting many members (and rehashing) leaves the reference valid.
    for (int i = 0; i < 1000; ++i) params["member" + std::to_string(i)] = i;
    // The reference taken before 1000 inserts still points at the same member.
    num = 5;
    EXPECT_EQ(params.GetInt("num", 0), 5);
}

TEST(FrameworkVariant, IndexingScalarReplacesItWithObject) {
    // Indexing a scalar throws away its number and makes it an empty object.
    Variant scalar(std::int64_t{77});
    scalar["k"] = 1;
    EXPECT_TRUE(scalar.IsObject());
    EXPECT_EQ(scalar.GetInt("k", 0), 1);
}

TEST(FrameworkVariant, GettersTellMissingFromPresentNull) {
    Variant object;
    object["null"] = Variant();
    object["true"] = true;
    object["wide"] = std::int64_t{4294967297};
    object["negative"] = std::int64_t{-2};
    object["text"] = "t";
    object["inner"]["x"] = 1;

    const char* fallback = "fallback";
    // A missing key returns the caller's fallback pointer itself, not a copy of its text.
    EXPECT_EQ(object.GetString("missing", fallback), fallback);
    // A present key whose value is not a string reads as "", never as the fallback.
    EXPECT_STREQ(object.GetString("null", fallback), "");
    EXPECT_STREQ(object.GetString("wide", fallback), "");
    EXPECT_STREQ(object.GetString("true", fallback), "");

    const struct {
        const char* key;
        std::int64_t int64;
        std::int32_t int32;
    } cases[] = {
        {"missing", -9, -9},  {"null", 0, 0}, {"true", 1, 1},  {"wide", 4294967297, 1},
        {"negative", -2, -2}, {"text", 0, 0}, {"inner", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(object.GetInt64(c.key, -9), c.int64) << c.key;
        EXPECT_EQ(object.GetInt(c.key, -9), c.int32) << c.key;
    }
}

TEST(FrameworkVariant, KeyedReadsOnNonObjectsYieldDefaults) {
    for (const Variant& value : {Variant(), Variant("text"), Variant(std::int64_t{3})}) {
        // Find on a value that is not an object returns the address of the shared NullValue, so
        // callers can compare against it.
        EXPECT_EQ(value.Find("k"), &Variant::NullValue);
        EXPECT_FALSE(value.Has("k"));
        EXPECT_EQ(value.GetInt64("k", 11), 11);
        EXPECT_STREQ(value.GetString("k", "d"), "d");
    }
    EXPECT_TRUE(Variant::NullValue.IsNull());
}

TEST(FrameworkVariant, KeysAreCaseSensitive) {
    Variant object;
    object["Key"] = 1;
    object["key"] = 2;
    // Keys are compared exactly, so "Key" and "key" are separate members.
    EXPECT_EQ(object.GetInt("Key", 0), 1);
    EXPECT_EQ(object.GetInt("key", 0), 2);
    EXPECT_FALSE(object.Has("KEY"));
}

}  // namespace
}  // namespace framework
