/*
 * Default Controller actions: Execute does nothing and Query answers with a null pointer.
 */
#include "console_framework/controller.h"

namespace framework {

void Controller::Execute(const char*, std::unique_ptr<Variant>) {}

std::unique_ptr<Variant> Controller::Query(const char*, std::unique_ptr<Variant>) {
    return nullptr;
}

}  // namespace framework
