#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"

namespace e2e {

// The port of the build's store host setting, where the executable looks for its store.
int BuildStorePort();

// Each test gets its own HOME and XDG folders, trusts a test CA, and may serve the fake store
// on the build's store port (the test then holds CTest's store_port lock).
class StoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A fresh store on the build's port; an earlier one is stopped first.
    fake_store::FakeStore& StartStore();
    void StopStore() { store.reset(); }

    static std::unique_ptr<fake_store::TestCa> test_ca;
    std::unique_ptr<fake_store::TempDir> home;
    std::unique_ptr<fake_store::FakeStore> store;
};

}  // namespace e2e
