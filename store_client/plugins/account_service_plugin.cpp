/*
 * Signs a user in by password to the store service and keeps the login profile on disk in step
 * with the outcome. PasswordLogin derives the sent hash (MD5 hex of the password plus a build
 * suffix, then bcrypt with a fixed setting) and sends it in a GET query on the shared HTTP thread
 * pool; the reply callback turns the answer into loginResult and oauthTokenInfo. PostLoginResult
 * then hands OnPasswordFinish to the command controller, which writes the profile on success and
 * clears and removes it otherwise. IsEmailUserName decides whether the name is sent as email or as
 * username.
 */
#include "store_client/plugins/account_service_plugin.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "cli_app/entry/command_controller.h"
#include "orsinel/build_config.h"
#include "platform/percent_encoding.h"
#include "store_client/profile/login_profile.h"
#include "store_client/transport/http_client_for_thread_pool.h"

namespace platform_service {
namespace {

constexpr char kBcryptPrefix[] = "$2a$10$";
constexpr char kIncorrectLogin[] = "Incorrect username or password ";
constexpr char kUnusableAnswer[] = "Something went wrong!";
// The code of a failure told by its text.
constexpr std::int64_t kFailureCode = 999;
constexpr char kUnsavedProfile[] = "cannot save the login profile: ";
constexpr char kUnremovedProfile[] = "cannot remove the login profile: ";

bool IsLowerLetter(char c) {
    return c >= 'a' && c <= 'z';
}

bool IsLowerLetterOrDigit(char c) {
    return IsLowerLetter(c) || (c >= '0' && c <= '9');
}

bool IsNameCharacter(char c) {
    // Upper-case letters are allowed only before the "@"; the domain parts take lower case alone.
    return IsLowerLetterOrDigit(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.';
}

template <typename Predicate>
bool IsNonEmptyRunOf(std::string_view text, Predicate predicate) {
    // An empty run fails, so a name starting with "@" or a domain starting with "." is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), predicate);
}

// Every byte but ASCII letters, digits and "-._~@" as "%XX", so a value can neither end
// itself nor add a key to the query.
std::string QueryValue(const std::string& value) {
    return platform::PercentEncode(value, "@");
}

std::string LoginPath(const AccountInfo& account) {
    return std::string("/api/oauth/token?") +
           (IsEmailUserName(account.username) ? "email=" : "username=") +
           QueryValue(account.username) + "&password=" + account.encrypt_password +
           "&client_id=pc_client" + "&client_secret=" + QueryValue(orsinel::build::kClientSecret) +
           "&grant_type=password";
}

// Copies an integer member from 0 to 2^64 - 1; a fraction, exponent or sign fails.
bool ReadUint64(const rapidjson::Value& object, const char* name, std::uint64_t& field) {
    auto member = object.FindMember(name);
    // A missing or non-integer member returns false and leaves field as it was.
    if (member == object.MemberEnd() || !member->value.IsUint64()) return false;
    field = member->value.GetUint64();
    return true;
}

}  // namespace

bool IsEmailUserName(const std::string& username) {
    // No class of the pattern holds "@" and none after it holds ".", so each one splits the
    // text where it first occurs.
    const std::string_view name(username);
    const auto at = name.find('@');
    if (at == std::string_view::npos || !IsNonEmptyRunOf(name.substr(0, at), IsNameCharacter)) {
        return false;
    }
    // Everything after the first "@"; a second "@" then fails the letter-or-digit check.
    const std::string_view domain = name.substr(at + 1);
    const auto dot = domain.find('.');
    if (dot == std::string_view::npos ||
        !IsNonEmptyRunOf(domain.substr(0, dot), IsLowerLetterOrDigit)) {
        return false;
    }
    const std::string_view suffix = domain.substr(dot + 1);
    const auto country_dot = suffix.find('.');
    const std::string_view top = suffix.substr(0, country_dot);
    // Top level of two or three lower-case letters: "com" and "co" pass, "info" and "c" fail.
    if (top.size() < 2 || top.size() > 3 || !IsNonEmptyRunOf(top, IsLowerLetter)) return false;
    if (country_dot == std::string_view::npos) return true;
    const std::string_view country = suffix.substr(country_dot + 1);
    // An optional last label of exactly two lower-case letters: "uk" passes, "u" fails.
    return country.size() == 2 && IsNonEmptyRunOf(country, IsLowerLetter);
}

std::string Md5Hex(std::string text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Room for the digits and the NUL the converter ends them with.
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    // EVP_Digest returns 1 on success; a '\0' separator makes the converter write the digits
    // without separators.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1 ||
        OPENSSL_buf2hexstr_ex(hex, sizeof hex, nullptr, digest, length, '\0') != 1) {
        throw std::runtime_error("md5: can not hash the password");
    }
    std::string lower(hex, 2 * length);
    // The converter writes upper-case digits; they are lowered so the hash reads as lowercase hex,
    // 32 characters for MD5.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string BcryptHash(const std::string& password, const std::string& setting) {
    return BcryptHashWithRounds(password, setting, 10);
}

std::string BcryptHashWithRounds(const std::string& password, const std::string& setting,
                                 int /*rounds*/) {
    // Zeroed scratch space lets crypt_rn run without shared state; a null result throws.
    crypt_data data{};
    const char* hash = crypt_rn(password.c_str(), setting.c_str(), &data, sizeof data);
    if (hash == nullptr) throw std::runtime_error("bcrypt: can not generate hash");
    return hash;
}

bool AccountServicePlugin::PasswordLogin(AccountInfo account) {
    // Kept in the member: the username is written to the profile after the reply.
    accountInfo = std::move(account);
    std::string setting = std::string(kBcryptPrefix) + orsinel::build::kLoginSalt;
    std::string prehash = Md5Hex(accountInfo.password) + orsinel::build::kPrehashSuffix;
    // The salt joins the prefix to form the crypt setting; the MD5 hex with its suffix is what
    // bcrypt hashes.
    accountInfo.encrypt_password = BcryptHash(prehash, setting);
    BaseHttpClientForThreadPool::GetInstance()->HttpGet(
        orsinel::build::kStoreHost, LoginPath(accountInfo), [this](bool failed, std::string text) {
            PrasePasswordLoginResult(failed, std::move(text));
        });
    return true;
}

void AccountServicePlugin::PrasePasswordLoginResult(bool failed, std::string text) {
    if (failed) {
        // A "Bad Request" answer is read as wrong credentials with code 400; any other failure
        // keeps its text under the failure code.
        loginResult = text == "Bad Request" ? PasswordLoginResult{400, kIncorrectLogin}
                                            : PasswordLoginResult{kFailureCode, std::move(text)};
    } else {
        // Stays kJsonNothingHandled unless all four token members are read.
        readJsonFileReturn status = kJsonNothingHandled;
        readJsonFileReturn parsed = ParseJsonText(
            text, [this, &status](rapidjson::Document& document, readJsonFileReturn&) {
                ReadOauthTokenInfo(document, status);
            });
        // Both the parse and the token must succeed; anything else is reported as 501.
        bool complete = parsed == kJsonHandled && status == kJsonHandled;
        loginResult =
            complete ? PasswordLoginResult{0, ""} : PasswordLoginResult{501, kUnusableAnswer};
    }
    PostLoginResult();
}

void AccountServicePlugin::PostLoginResult() {
    PasswordLoginResult result = loginResult;
    // The result is copied into the task so it travels to the controller's thread.
    brinde::CommandController::GetInstance()->Post([this, result] { OnPasswordFinish(result); });
}

void AccountServicePlugin::ReadOauthTokenInfo(rapidjson::Document& document,
                                              readJsonFileReturn& status) {
    // A parse error or a non-object document leaves status unchanged.
    if (document.HasParseError() || !document.IsObject()) return;
    // Reading stops at the first missing member, but the members before it have already been
    // overwritten.
    if (ReadStringMember(document, "access_token", oauthTokenInfo.access_token) &&
        ReadStringMember(document, "token_type", oauthTokenInfo.token_type) &&
        ReadUint64(document, "expires_in", oauthTokenInfo.expires_in) &&
        ReadUint64(document, "userid", oauthTokenInfo.userid)) {
        status = kJsonHandled;
    }
}

void AccountServicePlugin::OnPasswordFinish(const PasswordLoginResult& /*result*/) {
    // Code 0 is the only success.
    if (loginResult.code == 0) {
        // A sign-in that is not on disk did not happen: the user has to hear why.
        const std::error_code unsaved =
            WriteProfile(BuildJsonText([this](rapidjson::Document& document, readJsonFileReturn&) {
                FillLoginProfileDocument(document);
            }));
        // A failed write replaces the success with the failure code and the system's message.
        if (unsaved) loginResult = {kFailureCode, std::string(kUnsavedProfile) + unsaved.message()};
        return;
    }
    // Any other outcome ends the earlier sign-in. The outcome itself stands: when the profile
    // cannot be rewritten (a full disk), removing it needs no space, and only a profile that
    // stays is told of besides.
    if (!ClearProfile()) return;
    if (const std::error_code kept = RemoveProfile()) {
        profileNotRemoved = std::string(kUnremovedProfile) + kept.message();
    }
}

void AccountServicePlugin::FillLoginProfileDocument(rapidjson::Document& document) const {
    auto& allocator = document.GetAllocator();
    rapidjson::Value account(rapidjson::kObjectType);
    AddStringMember(account, "username", accountInfo.username, allocator);
    // Neither the password nor its hash is ever written to disk.
    AddStringMember(account, "password", "", allocator);
    AddStringMember(account, "encrypt_password", "", allocator);
    // The profile holds the account under "Account" and the token under "PasswordLoginOauthInfo".
    document.AddMember("Account", account, allocator);

    rapidjson::Value token(rapidjson::kObjectType);
    AddStringMember(token, "access_token", oauthTokenInfo.access_token, allocator);
    AddStringMember(token, "token_type", oauthTokenInfo.token_type, allocator);
    // Written as unsigned numbers, the form ReadUint64 accepts on the way back.
    token.AddMember("expires_in", rapidjson::Value(oauthTokenInfo.expires_in), allocator);
    token.AddMember("userid", rapidjson::Value(oauthTokenInfo.userid), allocator);
    document.AddMember("PasswordLoginOauthInfo", token, allocator);
}

}  // namespace platform_service
