// The JSON text functions every store answer and the profile go through. Any text is parsed
// (the handler sees the parse error, never a crash); a parsed document built back into text
// is compact JSON that parses to the same text again; a string member built from any bytes
// reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store_client/profile/json_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Expect;

// The harness copies and writes documents recursively; the code under test never nests deeper
// than the profile's two levels when it builds.
constexpr int kRoundTripDepth = 64;

// Documents that must survive parse and build unchanged: not too deep for the harness, and
// without fractions, which the default parse flags read to within a few units of the last
// place only (no answer the tool reads holds one).
bool RoundTrips(const rapidjson::Value& value, int levels) {
    if (levels < 0 || value.IsDouble()) return false;
    if (value.IsArray()) {
        for (const auto& element : value.GetArray()) {
            if (!RoundTrips(element, levels - 1)) return false;
        }
    } else if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            if (!RoundTrips(member.value, levels - 1)) return false;
        }
    }
    return true;
}

struct Parsed {
    readJsonFileReturn status = kJsonNothingHandled;
    bool handled = false;
    bool ok = false;
    std::string rebuilt;  // the document written back, when it parsed
};

Parsed ParseAndRebuild(const std::string& text) {
    Parsed result;
    result.status =
        ParseJsonText(text, [&](rapidjson::Document& document, readJsonFileReturn& status) {
            result.handled = true;
            Expect(status == kJsonHandled, "the handler starts from the handled status");
            result.ok = !document.HasParseError();
            if (!result.ok || !RoundTrips(document, kRoundTripDepth)) return;
            result.rebuilt = BuildJsonText([&](rapidjson::Document& built, readJsonFileReturn&) {
                built.CopyFrom(document, built.GetAllocator());
            });
        });
    return result;
}

void CheckParse(const std::string& text) {
    const Parsed first = ParseAndRebuild(text);
    Expect(first.handled == !text.empty(), "the handler runs for every text but the empty one");
    Expect(first.status == (text.empty() ? kJsonNothingHandled : kJsonHandled),
           "the status is the handler's");
    if (!first.ok || first.rebuilt.empty()) return;
    const Parsed second = ParseAndRebuild(first.rebuilt);
    Expect(second.ok, "built text parses");
    Expect(second.rebuilt == first.rebuilt, "built text is a fixed point of parse and build");
}

void CheckStringMember(const std::string& name, const std::string& value) {
    const std::string text = BuildJsonText([&](rapidjson::Document& document, readJsonFileReturn&) {
        AddStringMember(document, name, value, document.GetAllocator());
    });
    ParseJsonText(text, [&](rapidjson::Document& document, readJsonFileReturn&) {
        Expect(!document.HasParseError() && document.IsObject() && document.MemberCount() == 1,
               "a built member makes one JSON object");
        const auto& member = *document.MemberBegin();
        Expect(std::string(member.name.GetString(), member.name.GetStringLength()) == name &&
                   std::string(member.value.GetString(), member.value.GetStringLength()) == value,
               "a string member reads back byte for byte");
    });
    const std::string refused =
        BuildJsonText([&](rapidjson::Document& document, readJsonFileReturn& status) {
            AddStringMember(document, name, value, document.GetAllocator());
            status = kJsonAnswerFailed;
        });
    Expect(refused.empty(), "a handler that does not finish builds nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::AsText(data, size);
    CheckParse(text);
    const std::size_t half = text.size() / 2;
    CheckStringMember(text.substr(0, half), text.substr(half));
    return 0;
}
