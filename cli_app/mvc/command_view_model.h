#pragma once

#include <cstdint>
#include <memory>

#include "console_framework/variant.h"
#include "console_framework/view_model.h"

namespace brinde {

// Turns the view's command numbers into model actions and the models' events into the result
// properties that the view has bound: 8 login, 9 upload address (or refusal), 10 upload.
class CommandViewModel : public framework::ViewModel {
  public:
    void RequestLogin(framework::Variant* params);
    void RequestUpload(framework::Variant* params);
    void OnLoginEvent(framework::Variant* value);
    void OnUploadUrlEvent(framework::Variant* value);
    void OnUploadEvent(framework::Variant* value);

  protected:
    void OnCommand(std::int32_t command, framework::Variant* params) override;
    void OnStart() override;
    void OnStop() override;

  private:
    void StoreResult(std::int32_t property, framework::Variant* value);
};

// Type 1: a command view model; any other type: an empty pointer.
std::unique_ptr<framework::ViewModel> AllocateViewModel(int type);
std::shared_ptr<framework::ViewModel> CreateViewModel(int type);

}  // namespace brinde
