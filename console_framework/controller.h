#pragma once

#include <memory>

#include "console_framework/variant.h"

namespace framework {

// Executes named actions with parameters; called on the main thread only.
class Controller {
  public:
    virtual void Execute(const char* action, std::unique_ptr<Variant> params);
    virtual std::unique_ptr<Variant> Query(const char* action, std::unique_ptr<Variant> params);

  protected:
    ~Controller() = default;
};

}  // namespace framework
