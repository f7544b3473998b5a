/*
 * Keeps a view model's properties and bindings in maps keyed by id, alongside its state.
 * SetProperty replaces a value and passes the new and old values to that id's binding, but only
 * while running and when asked to notify. Start and Stop move between idle and running, calling
 * OnStart and OnStop once each.
 */
#include "console_framework/view_model.h"

#include <typeinfo>

namespace framework {

ViewModel::~ViewModel() {
    // Bindings go first so that tearing down the properties can reach no view.
    UnbindAll();
    properties.clear();
}

Variant* ViewModel::GetProperty(std::int32_t id) {
    return FindProperty(id);
}

Variant* ViewModel::FindProperty(std::int32_t id) const {
    auto found = properties.find(id);
    return found == properties.end() ? nullptr : found->second.get();
}

void ViewModel::SetProperty(std::int32_t id, std::unique_ptr<Variant> value, bool notify) {
    std::unique_ptr<Variant> old_value;
    // Moving the replaced value out keeps it alive until the binding has seen it as old_value.
    if (GetProperty(id) != nullptr) old_value = std::move(properties[id]);
    std::unique_ptr<Variant>& stored = properties[id];
    stored = std::move(value);
    if (IsIdle() || !notify) return;
    Variant* new_value = stored.get();
    // Two distinct allocations always differ, so this skips only when both are null, such as
    // storing null over an absent value.
    if (new_value != old_value.get()) InvokeBinding(id, new_value, old_value.get());
}

bool ViewModel::Bind(std::int32_t id, Binding callback, bool fire_now) {
    auto [binding, inserted] = bindings.emplace(id, std::move(callback));
    if (!inserted) return false;
    if (fire_now) {
        if (Variant* current = FindProperty(id)) binding->second(current, nullptr);
    }
    return true;
}

bool ViewModel::Unbind(std::int32_t id) {
    return bindings.erase(id) != 0;
}

void ViewModel::UnbindAll() {
    bindings.clear();
}

void ViewModel::InvokeBinding(std::int32_t id, Variant* new_value, Variant* old_value) {
    auto binding = bindings.find(id);
    if (binding != bindings.end()) binding->second(new_value, old_value);
}

void ViewModel::ExecuteCommand(std::int32_t command, Variant* params) {
    OnCommand(command, params);
}

void ViewModel::OnCommand(std::int32_t, Variant*) {}

void ViewModel::Start(void* param) {
    // A second Start while running is ignored and keeps the first start_param.
    if (!IsIdle()) return;
    state = kRunning;
    start_param = param;
    OnStart();
}

void ViewModel::Stop() {
    if (IsIdle()) return;
    // OnStop runs while the state still reads running.
    OnStop();
    state = kIdle;
}

void ViewModel::Update(void* param) {
    OnUpdate(param);
}

void ViewModel::SetState(std::int32_t new_state) {
    if (!IsIdle()) state = new_state;
}

void ViewModel::OnStart() {}

void ViewModel::OnStop() {}

void ViewModel::OnUpdate(void*) {}

const char* ViewModel::GetClassName() const {
    return typeid(*this).name();
}

}  // namespace framework
