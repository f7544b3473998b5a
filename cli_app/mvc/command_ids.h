#pragma once

#include <cstdint>

namespace brinde {

// Command numbers the view hands to the view model.
constexpr std::int32_t kLoginCommand = 0;
constexpr std::int32_t kUploadCommand = 1;

// Properties of the command view model.
constexpr std::int32_t kLoginResultProperty = 8;
constexpr std::int32_t kUploadUrlResultProperty = 9;
constexpr std::int32_t kUploadResultProperty = 10;
constexpr std::int32_t kLoginAcceptedProperty = 11;

// Values of "transfer_protocol".
constexpr std::int32_t kSliceProtocol = 0;
constexpr std::int32_t kHttpProtocol = 1;

// Model types of the provider, and the one action each model accepts.
constexpr int kAccountModelType = 1;
constexpr int kUploadModelType = 2;
constexpr int kModelAction = 1;

// Events the models notify.
constexpr int kRequestFinishedEvent = 1;
constexpr int kUploadFinishedEvent = 2;

// The view-model type of the command view model.
constexpr int kCommandViewModelType = 1;

}  // namespace brinde
