/*
 * Checks the hand-written search functions for tool output against std::regex, which serves as the
 * reference. kSearches pairs each function with the pattern it must agree with and the prefix used
 * to build near-miss texts. TrickyTexts builds those texts from a fixed seed, so every run sees
 * the same inputs. A last test uses lengths std::regex is not trusted with, and checks known
 * answers instead.
 */
#include "cli_app/inspection/tool_output_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using Search = std::function<std::optional<std::string>(const std::string&)>;

struct FirstMatchSearch {
    const char* pattern;  // what the search must find, as std::regex finds it
    Search search;
    // The prefix is fed to TrickyTexts so that generated texts often begin a match and then break
    // it.
    const char* prefix;
};

const FirstMatchSearch kSearches[] = {
    {R"(versionCode='(\d+)')", FindVersionCode, "versionCode='"},
    {R"(versionName='(\w+(.\w+)*)')", FindVersionName, "versionName='"},
    {R"(package: name='(\w+(.\w+)*)')", FindPackageName, "package: name='"},
    {R"(sdkVersion:'(\d+)')", FindSdkVersion, "sdkVersion:'"},
    {R"(Version: (\d))", FindCertificateVersion, "Version: "},
    {R"(sha256 Fingerprint=(\w+(:\w+)*))", FindSha256Fingerprint, "sha256 Fingerprint="},
};

// The name must contain at least one character other than a quote, CR or LF, and the closing quote
// must follow on the same line. So an empty name or an unclosed one yields nothing.
constexpr char kPermissionPattern[] = R"(uses-permission: name='([^'\r\n]+)')";

// The reference, on texts short enough for std::regex.
std::optional<std::string> RegexFirstGroup(const std::string& text, const std::regex& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) return std::nullopt;
    return match[1].str();
}

std::vector<std::string> RegexEveryGroup(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> groups;
    // A default-constructed iterator is the end. Each match contributes its first group, in text
    // order.
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        groups.push_back((*it)[1].str());
    }
    return groups;
}

// Texts made of the pieces the patterns care about, so that near misses are common.
std::vector<std::string> TrickyTexts(const std::string& prefix) {
    // The prefix appears twice so that it is drawn twice as often as the other pieces.
    const std::vector<std::string> pieces = {prefix, prefix, "'",        "'",  ".", ":",  "a",
                                             "Z9",   "_",    "0",        "12", " ", "\n", "\r",
                                             "-",    "=",    "\xC3\xA9", "''", "a'"};
    std::mt19937 random(20240307);
    std::vector<std::string> texts;
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        // Each text has 0 to 11 pieces, and 4000 texts are made.
        const int count = static_cast<int>(random() % 12);
        for (int j = 0; j < count; ++j) text += pieces[random() % pieces.size()];
        texts.push_back(text);
    }
    return texts;
}

// Escapes CR and LF so a failing text prints on one line.
std::string Visible(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            shown += c;
        }
    }
    return shown;
}

TEST(ToolOutputSearch, FindsWhatTheRegularExpressionFinds) {
    const std::vector<std::string> handpicked = {
        "",
        "versionName='1.2.3' platformBuildVersionName='12'",
        "versionName='1.0'x'",
        "versionName='1.0' x'",
        "versionName='1.0'",
        "versionName='1..0'",
        "versionName='.1'",
        "versionName='1.'",
        "versionName='2.0-beta 1'",
        "versionName='1.0\n2'",
        "versionName='1\r'",
        "versionName='\xC3\xA9'",
        "versionName='a\xC3\xA9"
        "b'",
        "versionName='' versionName='7'",
        "package: name='com.example' versionCode='42' versionName='1.2.3'",
        "versionCode='' versionCode='42'",
        "versionCode='4 2' versionCode='12x' versionCode='7'",
        "sdkVersion:'21'\ntargetSdkVersion:'29'",
        "targetSdkVersion:'29'",
        "Version: x Version: 3 (0x2)",
        "Version: 12",
        "sha256 Fingerprint=AA:BB:CC\n",
        "sha256 Fingerprint=AA::BB",
        "sha256 Fingerprint=AA:",
        "sha256 Fingerprint=:AA sha256 Fingerprint=BB:C_1:",
    };
    for (const FirstMatchSearch& search : kSearches) {
        const std::regex pattern(search.pattern);
        std::vector<std::string> texts = TrickyTexts(search.prefix);
        texts.insert(texts.end(), handpicked.begin(), handpicked.end());
        for (const std::string& text : texts) {
            // ASSERT stops at the first disagreement, instead of reporting thousands.
            ASSERT_EQ(search.search(text), RegexFirstGroup(text, pattern))
                << search.pattern << " in \"" << Visible(text) << "\"";
        }
    }
}

TEST(ToolOutputSearch, FindsEveryPermissionTheRegularExpressionFinds) {
    std::vector<std::string> texts = TrickyTexts("uses-permission: name='");
    // Only the first two lines match. The sdk-23 form lacks "uses-permission: name=", the empty
    // name has no character to capture, and the last name never closes.
    texts.push_back(
        "uses-permission: name='android.permission.INTERNET'\n"
        "uses-permission: name='android.permission.CAMERA' maxSdkVersion='28'\n"
        "uses-permission-sdk-23: name='android.permission.READ'\n"
        "uses-permission: name=''\n"
        "uses-permission: name='a\n");
    const std::regex pattern(kPermissionPattern);
    for (const std::string& text : texts) {
        ASSERT_EQ(FindPermissions(text), RegexEveryGroup(text, pattern))
            << "\"" << Visible(text) << "\"";
    }
}

// Cycles the piece and then cuts the text to exactly length characters; for example, Repeat("ab.",
// 4) gives "ab.a".
std::string Repeat(const std::string& piece, size_t length) {
    std::string text;
    while (text.size() < length) text += piece;
    text.resize(length);
    return text;
}

// Lengths that a recursive matcher could not survive; the answer must not change with them.
TEST(ToolOutputSearch, LongValuesAndLongLinesAreReadWhole) {
    // Lengths run from 1 up to 1 << 20 = 1048576.
    for (const size_t length : {size_t{1}, size_t{4097}, size_t{60000}, size_t{1} << 20}) {
        SCOPED_TRACE(length);
        // A long line of near misses that comes before the real values. The expectations show that
        // none of it is taken for a value.
        const std::string noise = Repeat("versionName='x.", length) + "\n";
        // The name is exactly length characters long, with dots between word characters and a word
        // character at the end. For length 1, Repeat gives "", so the name is "c".
        const std::string name = Repeat("ab.", length - 1) + "c";
        const std::string digits = Repeat("1234567890", length);
        const std::string badging = noise + "package: name='" + name + "' versionCode='" + digits +
                                    "' versionName='" + name + "'\nsdkVersion:'" + digits +
                                    "'\nuses-permission: name='" + name + "'\n";
        EXPECT_EQ(FindPackageName(badging), name);
        EXPECT_EQ(FindVersionCode(badging), digits);
        EXPECT_EQ(FindVersionName(badging), name);
        EXPECT_EQ(FindSdkVersion(badging), digits);
        EXPECT_EQ(FindPermissions(badging), std::vector<std::string>{name});

        const std::string fingerprint = Repeat("AB:", length) + "CD";
        EXPECT_EQ(FindSha256Fingerprint(Repeat("Version: x", length) +
                                        "\nsha256 Fingerprint=" + fingerprint + "\nVersion: 3"),
                  fingerprint);
        EXPECT_EQ(FindCertificateVersion(Repeat("Version: x", length) + "Version: 3"), "3");

        // A value that never closes is no value, however long.
        EXPECT_EQ(FindVersionName("versionName='" + name), std::nullopt);
        EXPECT_EQ(FindPermissions("uses-permission: name='" + name), std::vector<std::string>{});
    }
}

}  // namespace
