/*
 * Checks the ViewModel life cycle and property bindings. SetProperty stores a value under an
 * integer id, or removes it when given an empty pointer. The binding for that id is called with
 * the new and old values only when the view model is running and notification is asked for. Bind
 * can instead fire at once with the stored value, whatever the state. Start and Stop call the
 * OnStart and OnStop hooks only on a real change of state, and destruction calls neither hooks nor
 * bindings.
 */
#include "console_framework/view_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace framework {
namespace {

class RecordingViewModel : public ViewModel {
  public:
    explicit RecordingViewModel(std::vector<std::string>& log) : log(log) {}
    void OnStart() override { log.push_back("start"); }
    void OnStop() override { log.push_back("stop"); }
    // Turns a command into "command <id> <text>", so the tests can see ExecuteCommand reach this
    // hook.
    void OnCommand(std::int32_t command, Variant* params) override {
        log.push_back("command " + std::to_string(command) + " " + params->AsCString());
    }

  private:
    std::vector<std::string>& log;
};

std::string Describe(const Variant* value) {
    // A null pointer means the property was absent before or is removed now.
    if (value == nullptr) return "none";
    return value->IsString() ? value->AsCString() : "?";
}

// Each binding call is logged as "id: new <- old".
ViewModel::Binding Recorder(std::vector<std::string>& log, std::int32_t id) {
    // Captures the log by reference, so the log must outlive the view model that holds the
    // binding.
    return [&log, id](Variant* new_value, Variant* old_value) {
        log.push_back(std::to_string(id) + ": " + Describe(new_value) + " <- " +
                      Describe(old_value));
    };
}

class FrameworkViewModel : public ::testing::Test {
  protected:
    std::vector<std::string> log;
    // Declared after log, so the view model is destroyed first and its hooks never write to a
    // destroyed log.
    std::shared_ptr<RecordingViewModel> vm = std::make_shared<RecordingViewModel>(log);
    using Log = std::vector<std::string>;
};

TEST_F(FrameworkViewModel, BindingsFireOnlyWhileRunningAndNotified) {
    // The third argument asks for an immediate call with the stored value; false waits for a later
    // change.
    ASSERT_TRUE(vm->Bind(8, Recorder(log, 8), false));
    vm->SetProperty(8, Variant("idle"), true);
    vm->Start(nullptr);
    // The value stored while idle is kept but not passed to the binding when Start runs.
    EXPECT_EQ(log, Log{"start"}) << "start must not replay idle values";
    ASSERT_NE(vm->FindProperty(8), nullptr);
    EXPECT_STREQ(vm->FindProperty(8)->AsCString(), "idle");

    vm->SetProperty(8, Variant("quiet"), false);
    vm->SetProperty(9, Variant("unbound"), true);
    // The first call passes false for notify, and id 9 has no binding, so neither call logs
    // anything.
    EXPECT_EQ(log, Log{"start"});
    EXPECT_STREQ(vm->GetProperty(9)->AsCString(), "unbound");

    vm->Stop();
    // After Stop, even a notified change to a bound id calls nothing.
    vm->SetProperty(8, Variant("after stop"), true);
    EXPECT_EQ(log, (Log{"start", "stop"}));
}

TEST_F(FrameworkViewModel, BindingSeesNewAndOldValues) {
    vm->Start(nullptr);
    bool old_readable = false;
    vm->Bind(8, Recorder(log, 8), false);
    vm->Bind(
        10,
        [&](Variant*, Variant* old_value) {
            // The binding runs while the old value is still alive, so reading its text is allowed.
            old_readable = old_value != nullptr && old_value->AsCString() == std::string("first");
        },
        false);

    vm->SetProperty(8, Variant("first"), true);
    vm->SetProperty(8, Variant("second"), true);
    // An empty pointer removes the property, and the binding sees the new value as null. A second
    // removal finds nothing to replace and calls nothing.
    vm->SetProperty(8, std::unique_ptr<Variant>(), true);
    vm->SetProperty(8, std::unique_ptr<Variant>(), true);  // absent over absent: no call
    EXPECT_EQ(log, (Log{"start", "8: first <- none", "8: second <- first", "8: none <- second"}));
    EXPECT_EQ(vm->FindProperty(8), nullptr);

    vm->SetProperty(10, Variant("first"), true);
    vm->SetProperty(10, Variant("second"), true);
    EXPECT_TRUE(old_readable);
}

TEST_F(FrameworkViewModel, BindRulesAndFireNow) {
    vm->SetProperty(8, true, false);
    vm->SetProperty(9, Variant("stored"), false);

    // With fire-now set, the binding is called at once with the stored value and a null old value,
    // even while idle.
    ASSERT_TRUE(vm->Bind(9, Recorder(log, 9), true));  // fires even while idle
    ASSERT_TRUE(vm->Bind(7, Recorder(log, 7), true));  // nothing stored: no call
    EXPECT_EQ(log, Log{"9: stored <- none"});

    bool replacement_called = false;
    // Only one binding per id is kept. The refused one is neither stored nor called.
    EXPECT_FALSE(vm->Bind(
        9, [&](Variant*, Variant*) { replacement_called = true; }, true));
    EXPECT_FALSE(replacement_called);

    // Unbind reports whether a binding was there, so it succeeds only once.
    EXPECT_TRUE(vm->Unbind(9));
    EXPECT_FALSE(vm->Unbind(9));
    EXPECT_TRUE(vm->Bind(9, Recorder(log, 90), false));

    vm->Start(nullptr);
    vm->UnbindAll();
    vm->SetProperty(9, Variant("x"), true);
    // After UnbindAll, nothing runs for id 9, including the binding bound again under log id 90.
    EXPECT_EQ(log, (Log{"9: stored <- none", "start"}));
}

TEST_F(FrameworkViewModel, StateMachine) {
    vm->Stop();
    // Stop on an idle view model calls no hook, and setting state 5 before any Start still leaves
    // it idle.
    vm->SetState(5);
    EXPECT_TRUE(vm->IsIdle());

    int view = 0;
    vm->Start(&view);
    // Starting a running view model does not call OnStart again.
    vm->Start(nullptr);
    EXPECT_FALSE(vm->IsIdle());
    vm->SetState(7);
    vm->Stop();
    EXPECT_TRUE(vm->IsIdle());

    vm->Start(nullptr);
    // Setting state 0 makes the view model idle without calling OnStop, which is why the log has
    // one "stop".
    vm->SetState(0);  // idle without the stop hook
    EXPECT_TRUE(vm->IsIdle());
    EXPECT_EQ(log, (Log{"start", "stop", "start"}));
}

TEST_F(FrameworkViewModel, CommandsReachHookWhileIdle) {
    Variant params("p");
    // Commands reach OnCommand even though the view model was never started.
    vm->ExecuteCommand(1, &params);
    EXPECT_EQ(log, Log{"command 1 p"});
}

TEST_F(FrameworkViewModel, DestructionCallsNoBindingNorStopHook) {
    vm->Bind(8, Recorder(log, 8), false);
    vm->Start(nullptr);
    vm->SetProperty(8, Variant("v"), true);
    // Destroying a running view model calls neither the binding nor OnStop.
    vm.reset();
    EXPECT_EQ(log, (Log{"start", "8: v <- none"}));
}

}  // namespace
}  // namespace framework
