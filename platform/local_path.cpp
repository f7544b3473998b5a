#include "platform/local_path.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The charset of the environment's LC_CTYPE, independent of the process's global locale, which
// the program never sets.
std::string EnvironmentCharset() {
    locale_t env_locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (env_locale == static_cast<locale_t>(0)) {
        env_locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }
    if (env_locale == static_cast<locale_t>(0)) {
        return "UTF-8";
    }
    std::string charset = nl_langinfo_l(CODESET, env_locale);
    freelocale(env_locale);
    return charset;
}

bool IsUtf8Charset(const std::string& charset) {
    return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

// The C locale declares no encoding (glibc calls it ANSI_X3.4-1968); Linux file names are then
// taken as the UTF-8 they almost always are, rather than refusing every non-ASCII name.
bool IsUndeclaredCharset(const std::string& charset) {
    return charset == "ANSI_X3.4-1968" || strcasecmp(charset.c_str(), "ASCII") == 0;
}

std::optional<std::string> Convert(const std::string& text, const std::string& from_charset) {
    iconv_t converter = iconv_open("UTF-8", from_charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::unique_ptr<void, int (*)(iconv_t)> closer(converter, iconv_close);
    std::string input = text;
    std::string output(input.size() * 4 + 4, '\0');
    char* in_ptr = input.data();
    size_t in_left = input.size();
    char* out_ptr = output.data();
    size_t out_left = output.size();
    if (iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) ||
        iconv(converter, nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
        return std::nullopt;
    }
    output.resize(output.size() - out_left);
    return output;
}

}  // namespace

namespace platform {

std::optional<std::string> LocalPathToUtf8(const std::string& path) {
    std::string charset = EnvironmentCharset();
    if (IsUndeclaredCharset(charset)) {
        charset = "UTF-8";
    }
    if (IsUtf8Charset(charset)) {
        return IsUtf8(path) ? std::optional<std::string>(path) : std::nullopt;
    }
    return Convert(path, charset);
}

bool IsUtf8(const std::string& text) {
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = byte + text.size();
    while (byte < end) {
        const unsigned char lead = *byte++;
        if (lead < 0x80) continue;
        // The number of continuation bytes, and the range of the first of them, which rules
        // out overlong forms, surrogates and code points beyond U+10FFFF.
        std::size_t more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - byte) < more || *byte < low || *byte > high) {
            return false;
        }
        for (++byte, --more; more > 0; ++byte, --more) {
            if ((*byte & 0xC0) != 0x80) return false;
        }
    }
    return true;
}

}  // namespace platform
