// The store's answer to the password login, as PrasePasswordLoginResult receives it from the
// pool thread: the first byte's low bit says whether the request failed, the rest is the body
// (or the failure text). Checks the outcome mapping and that exactly one outcome is posted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store_client/plugins/account_service_plugin.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/stub_transport.h"

namespace {

class LoginPlugin : public platform_service::AccountServicePlugin {
  public:
    using AccountServicePlugin::PrasePasswordLoginResult;

    const platform_service::PasswordLoginResult& Stored() const { return loginResult; }
    const OauthTokenInfo& Token() const { return oauthTokenInfo; }

    std::vector<platform_service::PasswordLoginResult> delivered;

  protected:
    // The profile is not the subject here; only what reaches the main thread is recorded.
    void OnPasswordFinish(const platform_service::PasswordLoginResult& result) override {
        delivered.push_back(result);
    }
};

std::string StringOf(const rapidjson::Value& answer, const char* name) {
    auto member = answer.FindMember(name);
    if (member == answer.MemberEnd() || !member->value.IsString()) return {};
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// The token an answer carries when it is an object with the four members and their types.
std::optional<OauthTokenInfo> CompleteToken(const std::string& text) {
    rapidjson::Document answer;
    answer.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (answer.HasParseError() || !answer.IsObject()) return std::nullopt;
    for (const char* name : {"access_token", "token_type"}) {
        if (!answer.HasMember(name) || !answer[name].IsString()) return std::nullopt;
    }
    for (const char* name : {"expires_in", "userid"}) {
        if (!answer.HasMember(name) || !answer[name].IsUint64()) return std::nullopt;
    }
    return OauthTokenInfo{StringOf(answer, "access_token"), StringOf(answer, "token_type"),
                          answer["expires_in"].GetUint64(), answer["userid"].GetUint64()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::SplitSwitches(data, size);
    if (!input) return 0;
    const bool failed = input->Switch(0);
    const std::string& text = input->text;

    LoginPlugin plugin;
    plugin.PrasePasswordLoginResult(failed, text);
    fuzz::RunPostedTasks();

    fuzz::Expect(plugin.delivered.size() == 1, "one login outcome per answer");
    const platform_service::PasswordLoginResult& outcome = plugin.delivered.front();
    fuzz::Expect(outcome.code == plugin.Stored().code && outcome.msg == plugin.Stored().msg,
                 "the posted outcome is the stored one");
    if (failed) {
        if (text == "Bad Request") {
            fuzz::Expect(outcome.code == 400 && outcome.msg == "Incorrect username or password ",
                         "\"Bad Request\" is a refused login");
        } else {
            fuzz::Expect(outcome.code == 999 && outcome.msg == text,
                         "a failed request passes its text on with 999");
        }
    } else if (const std::optional<OauthTokenInfo> token = CompleteToken(text)) {
        fuzz::Expect(outcome.code == 0 && outcome.msg.empty(), "a complete token is a login");
        const OauthTokenInfo& kept = plugin.Token();
        fuzz::Expect(kept.access_token == token->access_token &&
                         kept.token_type == token->token_type &&
                         kept.expires_in == token->expires_in && kept.userid == token->userid,
                     "the token record holds the answer's values");
    } else {
        fuzz::Expect(outcome.code == 501 && outcome.msg == "Something went wrong!",
                     "any other answer is unusable");
    }
    return 0;
}
