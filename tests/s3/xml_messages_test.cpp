/*
 * Checks the S3 XML helpers against literal bodies. ParseErrorXml, ParseUploadId,
 * ParseCompleteResult and ParseListParts must return their fields from well-formed answers, and
 * nothing from truncated, foreign or blank text. BuildCompleteXml must write the parts in the
 * given order with XML escaping. The parsers are fed answers with and without a namespace
 * attribute, an XML declaration and leading whitespace.
 */
#include "s3/xml_messages.h"

#include <gtest/gtest.h>

namespace s3 {
namespace {

TEST(XmlMessages, ReadsErrorsAndRejectsOtherText) {
    const auto error = ParseErrorXml(
        "<?xml version=\"1.0\"?><Error><Code>InvalidAccessKeyId</Code>"
        "<Message>The AWS Access Key Id you provided does not exist.</Message></Error>");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "InvalidAccessKeyId");
    EXPECT_EQ(error->message, "The AWS Access Key Id you provided does not exist.");

    // None of these yields an error: empty text, a cut-off element, non-XML, an Error with only a
    // Message, and a different root element. So a Code element is required and the root must be
    // Error.
    for (const char* text : {"", "<Error><Code>", "not xml", "<Error><Message>x</Message></Error>",
                             "<CompleteMultipartUploadResult/>"}) {
        EXPECT_FALSE(ParseErrorXml(text)) << text;
    }
}

TEST(XmlMessages, ReadsResultsWithOrWithoutNamespace) {
    // The xmlns attribute on the root and a sibling Bucket element must not stop UploadId from
    // being found.
    EXPECT_EQ(ParseUploadId("<InitiateMultipartUploadResult "
                            "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket>"
                            "<UploadId>id-1</UploadId></InitiateMultipartUploadResult>"),
              "id-1");
    // An unclosed UploadId and an empty root both give no id, so a missing value is never reported
    // as an empty string.
    EXPECT_FALSE(ParseUploadId("<InitiateMultipartUploadResult><UploadId>"));
    EXPECT_FALSE(ParseUploadId("<InitiateMultipartUploadResult/>"));

    const auto complete = ParseCompleteResult(
        "<CompleteMultipartUploadResult><Location>l</Location><ETag>\"e-2\"</ETag>"
        "</CompleteMultipartUploadResult>");
    ASSERT_TRUE(complete);
    // The ETag keeps its surrounding quotes exactly as they appear in the body.
    EXPECT_EQ(complete->eTag, "\"e-2\"");
    // A 200 answer that carries an error is not a completed upload.
    EXPECT_FALSE(ParseCompleteResult("<Error><Code>InternalError</Code></Error>"));

    const auto listing = ParseListParts(
        "<ListPartsResult><Part><PartNumber>1</PartNumber><ETag>\"a\"</ETag><Size>5</Size></Part>"
        "<Part><PartNumber>2</PartNumber><ETag>\"b\"</ETag><Size>3</Size></Part></"
        "ListPartsResult>");
    ASSERT_TRUE(listing);
    // Parts come back in document order, so index 1 is the second Part element, with number 2 and
    // size 3.
    ASSERT_EQ(listing->parts.size(), 2u);
    EXPECT_EQ(listing->parts[1].partNumber, 2);
    EXPECT_EQ(listing->parts[1].size, 3u);
}

// Amazon S3 sends blanks while it assembles the object, before the XML and its declaration.
TEST(XmlMessages, ReadsASlowCompletionsAnswerAfterLeadingBlanks) {
    const std::string blanks = " \n \n  \r\n";
    const auto complete = ParseCompleteResult(
        blanks +
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult>"
        "<ETag>\"e-3\"</ETag></CompleteMultipartUploadResult>");
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->eTag, "\"e-3\"");
    const auto error = ParseErrorXml(
        blanks + "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code></Error>");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "InternalError");
    // Whitespace alone is not an answer for either parser.
    EXPECT_FALSE(ParseCompleteResult(blanks));
    EXPECT_FALSE(ParseErrorXml(blanks));
}

TEST(XmlMessages, ReadsTheServerTimeOfASkewedRequest) {
    const auto error = ParseErrorXml(
        "<Error><Code>RequestTimeTooSkewed</Code><Message>m</Message>"
        "<RequestTime>20240520T180000Z</RequestTime><ServerTime>2024-05-20T17:40:00Z</ServerTime>"
        "<MaxAllowedSkewMilliseconds>900000</MaxAllowedSkewMilliseconds></Error>");
    ASSERT_TRUE(error);
    // ServerTime is copied as written, not converted to the format used by RequestTime.
    EXPECT_EQ(error->serverTime, "2024-05-20T17:40:00Z");
    // When there is no ServerTime element the field is left empty and the parse still succeeds.
    EXPECT_EQ(ParseErrorXml("<Error><Code>AccessDenied</Code></Error>")->serverTime, "");
}

TEST(XmlMessages, CompleteBodyListsPartsInOrderEscaped) {
    const std::string xml = BuildCompleteXml({{1, "\"a&b\""}, {2, "\"c\""}});
    // Only the first part and the start of the second are matched. The ampersand inside the ETag
    // becomes &amp; while its quotes are left as they are.
    EXPECT_NE(xml.find("<Part><PartNumber>1</PartNumber><ETag>\"a&amp;b\"</ETag></Part>"
                       "<Part><PartNumber>2</PartNumber>"),
              std::string::npos)
        << xml;
}

}  // namespace
}  // namespace s3
