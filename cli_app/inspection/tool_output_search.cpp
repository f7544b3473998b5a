#include "cli_app/inspection/tool_output_search.h"

#include <string_view>

namespace {

using Position = std::string::size_type;
constexpr Position kNone = std::string::npos;

// The classes of the patterns in the "C" locale, the one std::regex would use here.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsWord(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// What "." does not match.
bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

template <typename Predicate>
Position SkipWhile(const std::string& text, Position at, Predicate predicate) {
    while (at < text.size() && predicate(text[at])) ++at;
    return at;
}

bool HasAt(const std::string& text, Position at, char wanted) {
    return at < text.size() && text[at] == wanted;
}

// Tries each place where the literal prefix occurs, from the left, until group_end(start)
// gives the end of group 1 for the group starting right after it.
template <typename GroupEnd>
std::optional<std::string> FirstAfterPrefix(const std::string& text, std::string_view prefix,
                                            GroupEnd group_end) {
    for (Position at = text.find(prefix); at != kNone; at = text.find(prefix, at + 1)) {
        const Position start = at + prefix.size();
        const Position end = group_end(text, start);
        if (end != kNone) return text.substr(start, end - start);
    }
    return std::nullopt;
}

// (\d+)' : the digits must run up to the quote.
Position QuotedDigitsEnd(const std::string& text, Position start) {
    const Position end = SkipWhile(text, start, IsDigit);
    return end > start && HasAt(text, end, '\'') ? end : kNone;
}

// (\w+(.\w+)*)' : the group begins and ends with a word character, holds no line end and no two
// non-word characters side by side; "." may also take a quote. Backtracking settles on the
// last quote that such a run reaches, so the scan keeps the last one it passes. The run stops
// at the first two non-word characters in a row, and every prefix searched for holds two
// ("='", ": "), so no character is scanned from two places.
Position DottedWordsEnd(const std::string& text, Position start) {
    Position quote = kNone;
    for (Position at = start; at < text.size() && !IsLineEnd(text[at]); ++at) {
        if (IsWord(text[at])) {
            if (HasAt(text, at + 1, '\'')) quote = at + 1;
        } else if (at == start || !IsWord(text[at - 1])) {
            break;
        }
    }
    return quote;
}

// (\d) : one digit.
Position OneDigitEnd(const std::string& text, Position start) {
    return start < text.size() && IsDigit(text[start]) ? start + 1 : kNone;
}

// (\w+(:\w+)*) : nothing follows, so the longest run of words joined by single colons.
Position ColonJoinedWordsEnd(const std::string& text, Position start) {
    Position end = SkipWhile(text, start, IsWord);
    if (end == start) return kNone;
    while (HasAt(text, end, ':') && end + 1 < text.size() && IsWord(text[end + 1])) {
        end = SkipWhile(text, end + 1, IsWord);
    }
    return end;
}

}  // namespace

std::optional<std::string> FindVersionCode(const std::string& badging) {
    return FirstAfterPrefix(badging, "versionCode='", QuotedDigitsEnd);
}

std::optional<std::string> FindVersionName(const std::string& badging) {
    return FirstAfterPrefix(badging, "versionName='", DottedWordsEnd);
}

std::optional<std::string> FindPackageName(const std::string& badging) {
    return FirstAfterPrefix(badging, "package: name='", DottedWordsEnd);
}

std::optional<std::string> FindSdkVersion(const std::string& badging) {
    return FirstAfterPrefix(badging, "sdkVersion:'", QuotedDigitsEnd);
}

std::vector<std::string> FindPermissions(const std::string& badging) {
    static constexpr std::string_view kPrefix = "uses-permission: name='";
    std::vector<std::string> permissions;
    Position at = badging.find(kPrefix);
    while (at != kNone) {
        const Position start = at + kPrefix.size();
        const Position end = badging.find_first_of("'\r\n", start);
        if (end != kNone && end > start && badging[end] == '\'') {
            permissions.push_back(badging.substr(start, end - start));
            at = badging.find(kPrefix, end + 1);
        } else {
            at = badging.find(kPrefix, at + 1);
        }
    }
    return permissions;
}

std::optional<std::string> FindCertificateVersion(const std::string& certificate) {
    return FirstAfterPrefix(certificate, "Version: ", OneDigitEnd);
}

std::optional<std::string> FindSha256Fingerprint(const std::string& certificate) {
    return FirstAfterPrefix(certificate, "sha256 Fingerprint=", ColonJoinedWordsEnd);
}
