#pragma once

#include <map>
#include <memory>

#include "console_framework/model.h"

namespace brinde {

// Creates each model on its first request and keeps it for the rest of the process.
class ModelProvider {
  public:
    virtual ~ModelProvider() = default;

    static void CreateInstance();
    // Before CreateInstance: one shared empty model that refuses every action.
    static framework::Model* GetModel(int type);

    framework::Model* GetOrCreateModel(int type);
    framework::Model* FindModel(int type);
    static std::unique_ptr<framework::Model> CreateModel(int type);

  private:
    std::map<int, std::unique_ptr<framework::Model>> models;
};

}  // namespace brinde
