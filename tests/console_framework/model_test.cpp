/*
 * Checks that Model delivers each event only to the callbacks subscribed to that event id, in the
 * order they were subscribed. It also checks that an owner may subscribe at most once per event,
 * and that a refused callback is destroyed at once. Callbacks that subscribe during a notification
 * run only from the next notification on. CallLog turns every delivery into a "name:n" string, so
 * one vector comparison checks both which listeners ran and in what order.
 */
#include "console_framework/model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace framework {
namespace {

// Accepts every action and does nothing with it, so these tests reach only subscription and
// notification.
class TestModel : public Model {
  public:
    bool HandleAction(std::int32_t, Variant*, Variant*) override { return true; }
};

// Records which listener saw which payload, in call order.
struct CallLog {
    // The callback captures this, so the CallLog must outlive every subscription made with it. A
    // payload without "n" logs as -1, as in "first:-1".
    Model::Callback Listener(const std::string& name) {
        return [this, name](Variant* payload) {
            calls.push_back(name + ":" + std::to_string(payload->GetInt("n", -1)));
        };
    }
    std::vector<std::string> calls;
};

TEST(FrameworkModel, NotifiesListenersOfTheEventInSubscriptionOrder) {
    TestModel model;
    CallLog log;
    // Only the addresses of these ints matter; they act as the owner identities the model keys
    // subscriptions on.
    int owner_a = 0, owner_b = 0, owner_c = 0;
    ASSERT_TRUE(model.Subscribe(1, &owner_b, log.Listener("b")));
    ASSERT_TRUE(model.Subscribe(1, &owner_a, log.Listener("a")));
    ASSERT_TRUE(model.Subscribe(2, &owner_c, log.Listener("c")));
    // One owner may listen to several events.
    ASSERT_TRUE(model.Subscribe(2, &owner_a, log.Listener("a2")));

    Variant payload;
    payload["n"] = 7;
    model.Notify(1, &payload);
    model.Notify(3, &payload);  // nobody listens
    // b was subscribed before a, so it is called first. Event 3 has no subscribers and adds
    // nothing.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"b:7", "a:7"}));

    log.calls.clear();
    model.Notify(2, &payload);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"c:7", "a2:7"}));
}

TEST(FrameworkModel, RefusesSecondSubscriptionOfSameOwner) {
    TestModel model;
    CallLog log;
    int owner = 0;
    ASSERT_TRUE(model.Subscribe(1, &owner, log.Listener("first")));

    // The refused lambda holds the only other copy of token. A use_count of 1 after Subscribe
    // returns false shows the model dropped the callback instead of keeping it.
    auto token = std::make_shared<int>(0);
    bool duplicate_called = false;
    EXPECT_FALSE(model.Subscribe(
        1, &owner, [token, &duplicate_called](Variant*) { duplicate_called = true; }));
    EXPECT_EQ(token.use_count(), 1) << "refused callback must be destroyed";

    Variant payload;
    model.Notify(1, &payload);
    EXPECT_FALSE(duplicate_called);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first:-1"}));
}

TEST(FrameworkModel, ListenerAddedDuringNotificationWaitsForTheNext) {
    TestModel model;
    CallLog log;
    int owner = 0;
    // Each element has its own address, so this gives 64 distinct owners.
    std::vector<char> late_owners(64);
    model.Subscribe(1, &owner, [&](Variant*) {
        log.calls.push_back("outer");
        // Adding listeners may reallocate the list that is being notified.
        for (const char& late : late_owners) model.Subscribe(1, &late, log.Listener("late"));
    });

    Variant payload;
    model.Notify(1, &payload);
    // The listeners added inside the first notification are not called by it.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"outer"}));

    log.calls.clear();
    model.Notify(1, &payload);
    // On the second Notify the outer callback tries to subscribe the same 64 owners again. Those
    // calls are refused as duplicates, so only the 64 listeners from the first round run after
    // "outer".
    ASSERT_EQ(log.calls.size(), 1u + 64u);
    EXPECT_EQ(log.calls[0], "outer");
    EXPECT_EQ(log.calls[1], "late:-1");
}

}  // namespace
}  // namespace framework
