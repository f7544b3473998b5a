/*
 * Lets listeners subscribe to a model's numbered events, keyed by an owner pointer with one
 * listener per owner per event. When the model notifies, the listeners are called in subscription
 * order.
 */
#include "console_framework/model.h"

#include <algorithm>

namespace framework {

bool Model::HandleQuery(std::int32_t, Variant*, Variant*) {
    return false;
}

bool Model::Subscribe(std::int32_t event, const void* owner, Callback callback) {
    // Creates the event's empty list on first use.
    std::vector<Listener>& event_listeners = listeners[event];
    const bool already_listening =
        std::any_of(event_listeners.begin(), event_listeners.end(),
                    [owner](const Listener& listener) { return listener.owner == owner; });
    if (already_listening) return false;
    event_listeners.push_back({owner, std::make_shared<Callback>(std::move(callback))});
    return true;
}

void Model::Notify(std::int32_t event, Variant* payload) {
    auto found = listeners.find(event);
    if (found == listeners.end()) return;
    // A callback may subscribe others and so grow the list under us: call a snapshot.
    std::vector<std::weak_ptr<Callback>> snapshot;
    snapshot.reserve(found->second.size());
    for (const Listener& listener : found->second) snapshot.emplace_back(listener.callback);
    for (const std::weak_ptr<Callback>& weak_callback : snapshot) {
        // The weak pointers own nothing; lock keeps a callback alive for the length of its call.
        if (std::shared_ptr<Callback> callback = weak_callback.lock()) (*callback)(payload);
    }
}

}  // namespace framework
