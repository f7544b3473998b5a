#include "tests/e2e/e2e_store.h"

#include <cstdlib>

#include "orsinel/build_config.h"

namespace e2e {

std::unique_ptr<fake_store::TestCa> StoreTest::test_ca;

int BuildStorePort() {
    const std::string host = orsinel::build::kStoreHost;
    const std::size_t colon = host.rfind(':');
    return colon == std::string::npos ? 443 : std::atoi(host.c_str() + colon + 1);
}

void StoreTest::SetUpTestSuite() {
    test_ca = std::make_unique<fake_store::TestCa>();
    test_ca->TrustInThisProcess();
}

void StoreTest::TearDownTestSuite() {
    test_ca.reset();
}

void StoreTest::SetUp() {
    home = std::make_unique<fake_store::TempDir>();
    fake_store::UsePrivateUserFolders(*home);
}

void StoreTest::TearDown() {
    store.reset();
    home.reset();
}

fake_store::FakeStore& StoreTest::StartStore() {
    store.reset();
    store = std::make_unique<fake_store::FakeStore>(test_ca->ServerCert(), test_ca->ServerKey(),
                                                    BuildStorePort());
    return *store;
}

}  // namespace e2e
