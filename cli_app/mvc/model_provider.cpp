/*
 * Keeps one process-wide ModelProvider, made by CreateInstance, that builds account and upload
 * models on their first request and owns them in a map keyed by type.
 */
#include "cli_app/mvc/model_provider.h"

#include "cli_app/mvc/app_models.h"
#include "cli_app/mvc/command_ids.h"

namespace brinde {

namespace {

// Both live until the process ends: pool threads may still report to the models while exit
// runs the static destructors.
ModelProvider* SharedModelProvider = nullptr;

EmptyModel& FallbackEmptyModel() {
    static EmptyModel* const model = new EmptyModel();
    return *model;
}

}  // namespace

void ModelProvider::CreateInstance() {
    // A second call keeps the first provider and its models.
    if (SharedModelProvider == nullptr) SharedModelProvider = new ModelProvider();
}

framework::Model* ModelProvider::GetModel(int type) {
    if (SharedModelProvider == nullptr) return &FallbackEmptyModel();
    return SharedModelProvider->GetOrCreateModel(type);
}

framework::Model* ModelProvider::GetOrCreateModel(int type) {
    // An unknown type stores a null entry; FindModel then reads it as absent, so each later
    // request calls CreateModel again and again gets nullptr.
    if (framework::Model* found = FindModel(type)) return found;
    std::unique_ptr<framework::Model>& entry = models[type];
    entry = CreateModel(type);
    return entry.get();
}

framework::Model* ModelProvider::FindModel(int type) {
    const auto found = models.find(type);
    return found == models.end() ? nullptr : found->second.get();
}

std::unique_ptr<framework::Model> ModelProvider::CreateModel(int type) {
    switch (type) {
        case kAccountModelType:
            return std::make_unique<AccountModel>();
        case kUploadModelType:
            return std::make_unique<UploadModel>();
        default:
            return nullptr;
    }
}

}  // namespace brinde
