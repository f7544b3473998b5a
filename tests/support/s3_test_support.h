#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"

namespace upload_test {

// The port of an "http://host:port" or "host:port" setting.
uint16_t PortOf(const std::string& setting);

// Private user folders, the test CA trusted, and the fake store on the build's store port.
class StoreFixture {
  public:
    StoreFixture();

    fake_store::FakeStore& Store() { return *store; }
    const test_support::TempFolder& Dir() const { return dir; }
    // Writes a login profile holding this access token.
    void SignIn(const std::string& access_token);

  private:
    test_support::TempFolder dir;
    fake_store::TestCa ca;
    std::unique_ptr<fake_store::FakeStore> store;
};

// Runs the main loop's tasks on this thread until done() holds or the time is up.
bool PumpMainLoopUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A tem-upload-info answer with the given grant.
std::string GrantAnswer(const std::string& access_key_id, const std::string& secret,
                        const std::string& upload_path, const std::string& bucket,
                        const std::string& build_code = "B-77");

}  // namespace upload_test
