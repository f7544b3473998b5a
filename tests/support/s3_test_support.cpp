/*
 * Upload-test helpers: StoreFixture sets up private user folders, trusts the test CA and starts
 * the fake store on the build's store port; SignIn writes a login profile; PumpMainLoopUntil runs
 * queued main-loop tasks on the calling thread; GrantAnswer builds a grant reply as JSON text.
 */
#include "tests/support/s3_test_support.h"

#include <thread>

#include "cli_app/entry/command_controller.h"
#include "console_framework/main_task_loop.h"
#include "orsinel/build_config.h"
#include "store_client/profile/login_profile.h"

namespace upload_test {

uint16_t PortOf(const std::string& setting) {
    return static_cast<uint16_t>(std::stoi(setting.substr(setting.rfind(':') + 1)));
}

StoreFixture::StoreFixture() {
    fake_store::UsePrivateUserFolders(dir);
    ca.TrustInThisProcess();
    // The store is started only after the CA is trusted in this process.
    store = std::make_unique<fake_store::FakeStore>(ca.ServerCert(), ca.ServerKey(),
                                                    PortOf(orsinel::build::kStoreHost));
    brinde::CommandController::GetInstance();
}

void StoreFixture::SignIn(const std::string& access_token) {
    // The token is spliced in unescaped, so it must not hold quotes or backslashes.
    WriteProfile(R"({"Account":{"username":"dev","password":"","encrypt_password":""},)"
                 R"("PasswordLoginOauthInfo":{"access_token":")" +
                 access_token + R"(","token_type":"bearer","expires_in":43199,"userid":1001}})");
}

bool PumpMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MainTaskLoop::Instance()->RunPendingTasks();
        // Pending tasks run before each check, so they run once even with a zero timeout.
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string GrantAnswer(const std::string& access_key_id, const std::string& secret,
                        const std::string& upload_path, const std::string& bucket,
                        const std::string& build_code) {
    return R"({"errorCode":0,"msg":"","data":{"accessKeyId":")" + access_key_id +
           R"(","buildCode":")" + build_code + R"(","secretAccessKey":")" + secret +
           R"(","sessionToken":"session-)" + access_key_id + R"(","uploadPath":")" + upload_path +
           R"(","bucket":")" + bucket + R"(","region":"us-east-1"}})";
}

}  // namespace upload_test
