#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "console_framework/variant.h"

namespace framework {

// Base of the application's models: numbered actions in, numbered events out. Main thread only.
class Model {
  public:
    using Callback = std::function<void(Variant* payload)>;

    struct Listener {
        const void* owner;  // only identifies the subscriber for the duplicate test
        std::shared_ptr<Callback> callback;
    };

    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    virtual ~Model() = default;

    // True when the action was accepted; result, when given, may be filled.
    virtual bool HandleAction(std::int32_t action, Variant* params, Variant* result) = 0;
    virtual bool HandleQuery(std::int32_t action, Variant* params, Variant* result);

    // False, and the callback dropped uncalled, when owner already listens to event.
    bool Subscribe(std::int32_t event, const void* owner, Callback callback);
    void Notify(std::int32_t event, Variant* payload);

  private:
    std::map<std::int32_t, std::vector<Listener>> listeners;
};

}  // namespace framework
