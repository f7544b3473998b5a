#pragma once

#include <cstdint>
#include <string>

#include "console_framework/model.h"
#include "console_framework/variant.h"
#include "store_client/plugins/account_service_plugin.h"
#include "store_client/plugins/upload_records.h"
#include "store_client/plugins/upload_service_plugin.h"

namespace brinde {

// Signs the developer in and notifies event 1 with {"err_code", "err_info"}.
class AccountModel : public framework::Model, public platform_service::AccountServicePlugin {
  public:
    bool HandleAction(std::int32_t action, framework::Variant* params,
                      framework::Variant* result) override;
    bool Login(framework::Variant* params);

  protected:
    void OnPasswordFinish(const platform_service::PasswordLoginResult& result) override;
};

// Describes a build file and asks for its upload; notifies event 1 with the address outcome
// and event 2 with {"err_code", "err_info", "build_code"} of the whole upload.
class UploadModel : public framework::Model, public platform_service::UploadServicePlugin {
  public:
    bool HandleAction(std::int32_t action, framework::Variant* params,
                      framework::Variant* result) override;
    // Refuses an APK whose badging or signature cannot be read, and a file that changed while
    // it was described: sets {"err_code", "err_info"} in result and returns false without any
    // request.
    bool Upload(framework::Variant* params, framework::Variant* result);

  protected:
    void OnGetUploadUrlFinish(const int& code, const std::string& msg) override;
    void OnUploadFinish(const platform_service::UploadResult& result) override;
};

// Stands in while no model provider exists: refuses every action.
class EmptyModel : public framework::Model {
  public:
    bool HandleAction(std::int32_t action, framework::Variant* params,
                      framework::Variant* result) override;
    bool HandleQuery(std::int32_t action, framework::Variant* params,
                     framework::Variant* result) override;
};

}  // namespace brinde
