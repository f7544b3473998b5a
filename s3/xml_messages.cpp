/*
 * Reads S3's XML replies into the client's result types and writes the CompleteMultipartUpload
 * body, using pugixml. Each reader parses the whole text, finds the expected root among the
 * document's children and reads child elements by local name. Text that does not parse or lacks
 * the root gives nullopt; a missing child reads as an empty string or zero, since pugixml's text
 * of a null node is empty.
 */
#include "s3/xml_messages.h"

#include <pugixml.hpp>

#include <sstream>

namespace s3 {
namespace {

bool Load(pugi::xml_document& document, const std::string& text) {
    // Only status_ok counts; any parse error makes the reader return nothing.
    return document.load_buffer(text.data(), text.size()).status == pugi::status_ok;
}

// Elements are matched by local name, so a namespace prefix does not matter.
pugi::xml_node Child(pugi::xml_node node, const char* name) {
    // The first child with the name wins; later duplicates are ignored. A null node has no
    // children, so lookups chained on a missing parent give a null node.
    for (pugi::xml_node child : node.children()) {
        std::string_view childName = child.name();
        const std::size_t colon = childName.find(':');
        if (colon != std::string_view::npos) {
            childName.remove_prefix(colon + 1);
        }
        if (childName == name) {
            return child;
        }
    }
    return {};
}

pugi::xml_node Root(const pugi::xml_document& document, const char* name) {
    return Child(document, name);
}

}  // namespace

std::optional<XmlError> ParseErrorXml(const std::string& text) {
    pugi::xml_document document;
    if (!Load(document, text)) {
        return std::nullopt;
    }
    const pugi::xml_node error = Root(document, "Error");
    const pugi::xml_node code = Child(error, "Code");
    // The code must be present and non-empty; Message and ServerTime may be empty.
    if (!error || !code || std::string_view(code.text().get()).empty()) {
        return std::nullopt;
    }
    return XmlError{code.text().get(), Child(error, "Message").text().get(),
                    Child(error, "ServerTime").text().get()};
}

std::optional<std::string> ParseUploadId(const std::string& text) {
    pugi::xml_document document;
    if (!Load(document, text)) {
        return std::nullopt;
    }
    // A missing root or UploadId both end as an empty string, which gives nullopt.
    const std::string id =
        Child(Root(document, "InitiateMultipartUploadResult"), "UploadId").text().get();
    if (id.empty()) {
        return std::nullopt;
    }
    return id;
}

std::optional<CompleteMultipartUploadResult> ParseCompleteResult(const std::string& text) {
    pugi::xml_document document;
    if (!Load(document, text)) {
        return std::nullopt;
    }
    const pugi::xml_node result = Root(document, "CompleteMultipartUploadResult");
    if (!result) {
        return std::nullopt;
    }
    // ETag and Location come back empty when absent; only the root is required.
    return CompleteMultipartUploadResult{Child(result, "ETag").text().get(),
                                         Child(result, "Location").text().get()};
}

std::optional<ListPartsResult> ParseListParts(const std::string& text) {
    pugi::xml_document document;
    if (!Load(document, text)) {
        return std::nullopt;
    }
    const pugi::xml_node root = Root(document, "ListPartsResult");
    if (!root) {
        return std::nullopt;
    }
    ListPartsResult listing;
    for (pugi::xml_node node : root.children()) {
        // Part elements are matched by their exact name, and other children of the root are
        // skipped.
        if (std::string_view(node.name()) != "Part") {
            continue;
        }
        // as_int and as_ullong give 0 for a missing element or text that is not a number.
        listing.parts.push_back(ListedPart{Child(node, "PartNumber").text().as_int(),
                                           Child(node, "ETag").text().get(),
                                           Child(node, "Size").text().as_ullong()});
    }
    return listing;
}

std::string BuildCompleteXml(const std::vector<CompletedPart>& parts) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("CompleteMultipartUpload");
    root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
    for (const CompletedPart& part : parts) {
        pugi::xml_node node = root.append_child("Part");
        // Parts are written in the order given.
        node.append_child("PartNumber").text().set(part.partNumber);
        node.append_child("ETag").text().set(part.eTag.c_str());
    }
    std::ostringstream text;
    // No indentation or line breaks, so the body holds only the elements.
    document.save(text, "", pugi::format_raw);
    return text.str();
}

}  // namespace s3
