// The S3 layer's XML readers, fed any server answer, and the CompleteMultipartUpload body
// built from the parts the answer lists plus one whose ETag is the whole answer: readers never
// crash and hold what they promise; the built body carries every part number and ETag exactly.
// The answer, and its error's ServerTime, also go through the readers of a server's time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "s3/clock_skew.h"
#include "s3/signer.h"
#include "s3/xml_messages.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Expect;

// Text that XML carries unchanged: printable ASCII that is not only blanks (a blank-only
// element text is dropped, and line ends are normalised, by every XML reader).
bool SurvivesXml(const std::string& text) {
    bool visible = false;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
        visible = visible || c != ' ';
    }
    return visible;
}

void CheckCompleteBody(const std::vector<s3::CompletedPart>& parts) {
    const std::string body = s3::BuildCompleteXml(parts);
    pugi::xml_document document;
    Expect(document.load_buffer(body.data(), body.size()).status == pugi::status_ok,
           "the complete body is well-formed XML");
    const pugi::xml_node root = document.child("CompleteMultipartUpload");
    Expect(root, "the complete body's root is CompleteMultipartUpload");
    std::size_t index = 0;
    for (pugi::xml_node part : root.children("Part")) {
        Expect(index < parts.size(), "the complete body lists no extra part");
        Expect(part.child("PartNumber").text().as_int() == parts[index].partNumber,
               "each part keeps its number");
        if (SurvivesXml(parts[index].eTag)) {
            Expect(part.child("ETag").text().get() == parts[index].eTag,
                   "each part keeps its ETag, escaped as XML needs");
        }
        ++index;
    }
    Expect(index == parts.size(), "the complete body lists every part");
}

// A server's time, from an error's ServerTime or from a Date header, is an instant that the
// signer's own format gives back unchanged.
void CheckServerTime(const std::string& text) {
    for (const auto& time : {s3::ParseHttpDate(text), s3::ParseIso8601Time(text)}) {
        if (time) {
            Expect(s3::ParseIso8601Time(s3::FormatAmzDate(*time)) == time,
                   "a server time survives the signer's date format");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::AsText(data, size);

    if (const auto error = s3::ParseErrorXml(text)) {
        Expect(!error->code.empty(), "an S3 error has a code");
        CheckServerTime(error->serverTime);
    }
    CheckServerTime(text);
    if (const auto upload_id = s3::ParseUploadId(text)) {
        Expect(!upload_id->empty(), "an initiated upload has an id");
    }
    s3::ParseCompleteResult(text);

    std::vector<s3::CompletedPart> parts;
    if (const auto listing = s3::ParseListParts(text)) {
        for (const s3::ListedPart& listed : listing->parts) {
            parts.push_back({listed.partNumber, listed.eTag});
        }
    }
    parts.push_back({static_cast<int>(parts.size()) + 1, text});
    CheckCompleteBody(parts);
    return 0;
}
