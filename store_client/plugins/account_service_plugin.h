#pragma once

#include <cstdint>
#include <string>

#include "store_client/plugins/platform_service.h"
#include "store_client/plugins/upload_records.h"
#include "store_client/profile/json_text.h"

// The token record of a login answer.
struct OauthTokenInfo {
    std::string access_token;
    std::string token_type;
    std::uint64_t expires_in = 0;
    std::uint64_t userid = 0;
};

namespace platform_service {

// Whether the whole user name matches ([0-9A-Za-z\-_\.]+)@([0-9a-z]+\.[a-z]{2,3}(\.[a-z]{2})?),
// which makes the login name the user by "email=". One pass with a fixed stack, as the name is
// as long as the user typed it.
bool IsEmailUserName(const std::string& username);

// The lower-case hex MD5 of the text's bytes.
std::string Md5Hex(std::string text);
// bcrypt of the password with the setting (variant, cost and salt); throws std::runtime_error
// "bcrypt: can not generate hash" when the setting is unusable. The cost is the setting's;
// rounds does not change it.
std::string BcryptHash(const std::string& password, const std::string& setting);
std::string BcryptHashWithRounds(const std::string& password, const std::string& setting,
                                 int rounds);

// The password login: the OAuth password grant sent as an HTTPS GET to the store. The outcome
// reaches the main thread as one call of OnPasswordFinish per login.
class AccountServicePlugin : public PlatformService {
  public:
    // Always true; the request is queued, never sent on the calling thread.
    bool PasswordLogin(AccountInfo account);

  protected:
    // The request's completion, on the pool thread that ran it.
    void PrasePasswordLoginResult(bool failed, std::string text);
    // On the main thread: writes the login profile after a successful login, clears it after
    // any other outcome. When the profile cannot be saved, the stored outcome becomes a
    // failure (code 999) whose text names the reason. A profile that can be neither cleared nor
    // removed leaves the outcome as it is and names the reason in profileNotRemoved.
    virtual void OnPasswordFinish(const PasswordLoginResult& result);

    AccountInfo accountInfo;
    OauthTokenInfo oauthTokenInfo;
    PasswordLoginResult loginResult{1, ""};
    // Empty unless an earlier sign-in outlived a failed login.
    std::string profileNotRemoved;

  private:
    void ReadOauthTokenInfo(rapidjson::Document& document, readJsonFileReturn& status);
    void FillLoginProfileDocument(rapidjson::Document& document) const;
    void PostLoginResult();
};

}  // namespace platform_service
