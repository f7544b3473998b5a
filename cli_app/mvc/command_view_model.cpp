/*
 * Connects the command view to the account and upload models. Commands from the view become model
 * actions, and events from the models are stored as properties the view has bound. OnStart creates
 * the model provider and subscribes to the models. A login outcome always comes back through an
 * event, while an upload the model refuses comes back at once as the address result.
 */
#include "cli_app/mvc/command_view_model.h"

#include "cli_app/mvc/command_ids.h"
#include "cli_app/mvc/model_provider.h"

namespace brinde {

void CommandViewModel::OnCommand(std::int32_t command, framework::Variant* params) {
    if (command == kLoginCommand) {
        RequestLogin(params);
    } else if (command == kUploadCommand) {
        RequestUpload(params);
    }
}

void CommandViewModel::OnStart() {
    framework::ViewModel::OnStart();
    // The provider must exist before GetModel is called; a model it does not return gets no
    // subscription, so its events never reach the view.
    ModelProvider::CreateInstance();
    if (framework::Model* account = ModelProvider::GetModel(kAccountModelType)) {
        account->Subscribe(kRequestFinishedEvent, this,
                           [this](framework::Variant* value) { OnLoginEvent(value); });
    }
    if (framework::Model* upload = ModelProvider::GetModel(kUploadModelType)) {
        upload->Subscribe(kRequestFinishedEvent, this,
                          [this](framework::Variant* value) { OnUploadUrlEvent(value); });
        upload->Subscribe(kUploadFinishedEvent, this,
                          [this](framework::Variant* value) { OnUploadEvent(value); });
    }
}

void CommandViewModel::OnStop() {
    framework::ViewModel::OnStop();
}

// Acceptance only sets property 11; the login outcome itself comes later through event 1 and
// OnLoginEvent.
void CommandViewModel::RequestLogin(framework::Variant* params) {
    if (params == nullptr) return;
    if (ModelProvider::GetModel(kAccountModelType)->HandleAction(kModelAction, params, nullptr)) {
        SetProperty(kLoginAcceptedProperty, framework::Variant(true), true);
    }
}

void CommandViewModel::RequestUpload(framework::Variant* params) {
    if (params == nullptr) return;
    framework::Variant result(framework::Variant::Object);
    // A refused upload sends no event, so its refusal is stored under the address-result property,
    // where the view prints it and ends the run.
    if (!ModelProvider::GetModel(kUploadModelType)->HandleAction(kModelAction, params, &result)) {
        SetProperty(kUploadUrlResultProperty, result, true);
    }
}

void CommandViewModel::OnLoginEvent(framework::Variant* value) {
    StoreResult(kLoginResultProperty, value);
}

void CommandViewModel::OnUploadUrlEvent(framework::Variant* value) {
    StoreResult(kUploadUrlResultProperty, value);
}

void CommandViewModel::OnUploadEvent(framework::Variant* value) {
    StoreResult(kUploadResultProperty, value);
}

// A null event value is dropped rather than stored.
void CommandViewModel::StoreResult(std::int32_t property, framework::Variant* value) {
    if (value != nullptr) SetProperty(property, *value, true);
}

std::unique_ptr<framework::ViewModel> AllocateViewModel(int type) {
    if (type != kCommandViewModelType) return nullptr;
    return std::make_unique<CommandViewModel>();
}

// Moves ownership into a shared pointer; any type other than the command view-model type gives a
// null pointer.
std::shared_ptr<framework::ViewModel> CreateViewModel(int type) {
    return AllocateViewModel(type);
}

}  // namespace brinde
