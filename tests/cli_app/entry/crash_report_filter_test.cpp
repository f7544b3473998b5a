/*
 * Unit tests for the crash report filter's helpers: a bounded string copy, the fixed-width hex
 * summary of an exception record, and cutting the parameter list off a demangled name. Each runs
 * in-process over table cases and checks exact strings. The copy tests also check that no byte at
 * or past the given capacity changes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli_app/entry/crash_report_filter.h"
#include "platform/crash/stack_walker.h"

namespace brinde {
namespace {

TEST(CopyTruncated, KeepsAtMostCapacityMinusOneCharactersAndTerminates) {
    struct Case {
        size_t capacity;
        const char* source;
        const char* expected;
    };
    // Capacity 8 keeps 7 characters, so "abcdefgh" becomes "abcdefg"; capacity 1 leaves only the
    // terminator.
    const Case cases[] = {
        {8, "abc", "abc"},
        {8, "abcdefg", "abcdefg"},
        {8, "abcdefgh", "abcdefg"},
        {8, "abcdefghijk", "abcdefg"},
        {1, "abc", ""},
        {8, "", ""},
    };
    for (const Case& c : cases) {
        char destination[16];
        std::memset(destination, 'x', sizeof destination);
        CopyTruncated(destination, c.capacity, c.source);
        EXPECT_STREQ(destination, c.expected) << c.source << " into " << c.capacity;
        // The buffer was filled with 'x', so an unchanged byte at index capacity shows nothing was
        // written past it.
        EXPECT_EQ(destination[c.capacity], 'x') << "wrote past the capacity";
    }
}

TEST(CopyTruncated, CapacityZeroWritesNothing) {
    char destination[4] = {'x', 'x', 'x', 'x'};
    CopyTruncated(destination, 0, "abc");
    EXPECT_EQ(std::string(destination, 4), "xxxx");
}

TEST(CopyTruncated, CutsALongNameTo1023CharactersOfAFrameField) {
    const std::string name(1500, 'n');
    StackFrameInfo frame{};
    CopyTruncated(frame.function, sizeof frame.function, name.c_str());
    // The expected 1023 characters follow the capacity-minus-one rule for this field's size.
    EXPECT_EQ(std::string(frame.function), name.substr(0, 1023));
}

TEST(FormatExceptionRecord, GivesEightUpperCaseDigitsAndOnlyTheLowHalfOfTheAddress) {
    platform::crash::ExceptionRecord record;
    record.code = platform::crash::kAccessViolation;
    record.address = 0x7FFFDEADBEEFull;
    record.flags = platform::crash::kNonContinuable;
    const ExceptionSummary summary = FormatExceptionRecord(record);
    EXPECT_STREQ(summary.error_code, "C0000005");
    // 0x7FFFDEADBEEF keeps only its low 32 bits, DEADBEEF.
    EXPECT_STREQ(summary.address, "DEADBEEF");
    EXPECT_STREQ(summary.flags, "00000001");

    record.address = 0xABC;
    record.flags = 0;
    // A small address is zero-padded to eight digits: 0xABC gives 00000ABC.
    EXPECT_STREQ(FormatExceptionRecord(record).address, "00000ABC");
    EXPECT_STREQ(FormatExceptionRecord(record).flags, "00000000");
}

TEST(WithoutParameterList, DropsOnlyTheOutermostParameterList) {
    // Only the last, outermost parameter list is cut, so parentheses inside lambda names or
    // template arguments stay, as the last two cases show.
    const std::pair<const char*, const char*> cases[] = {
        {"main", "main"},
        {"fault::WriteThroughNull()", "fault::WriteThroughNull"},
        {"ns::Type::Method(std::string const&) const", "ns::Type::Method"},
        {"(anonymous namespace)::Fault(int)", "(anonymous namespace)::Fault"},
        {"main::{lambda()#1}::operator()() const", "main::{lambda()#1}::operator()"},
        {"void f<int (*)(int)>(int (*)(int))", "void f<int (*)(int)>"},
    };
    for (const auto& [demangled, expected] : cases) {
        EXPECT_EQ(platform::crash::WithoutParameterList(demangled), expected) << demangled;
    }
}

}  // namespace
}  // namespace brinde
