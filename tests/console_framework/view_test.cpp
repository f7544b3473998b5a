/*
 * Checks AppView's life cycle around its view model. Show passes the parameters to SetParam. On
 * the first Show it starts the attached view model with the view as its start parameter, then
 * calls OnShow. Hide calls OnHide and stops the view model only if this view started it. Close
 * hides, calls OnClose and releases both the view model and the parameters. RecordingView logs
 * each hook to a log shared with the view model, so one ordered list shows how the two interleave.
 */
#include "console_framework/view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using framework::Variant;
using framework::ViewModel;
using Log = std::vector<std::string>;

class RecordingViewModel : public ViewModel {
  public:
    explicit RecordingViewModel(Log& log) : log(log) {}
    void OnStart() override {
        // StartParam is non-null only when something passed itself to Start, which marks a start
        // made by the view.
        log.push_back(StartParam() != nullptr ? "vm start by view" : "vm start");
    }
    void OnStop() override { log.push_back("vm stop"); }

  private:
    Log& log;
};

// Reads AppView's protected params and view_model_running so the tests can see state the base
// class keeps.
class RecordingView : public AppView {
  public:
    explicit RecordingView(Log& log) : log(log) {}
    void SetParam(Variant* new_params) override {
        // Logs "-" when the view is given no parameters.
        log.push_back(std::string("param ") + (new_params ? new_params->GetString("cmd") : "-"));
    }
    void OnShow() override {
        // Both the parameters and a running view model are in place by now.
        const bool vm_running = GetViewModel() != nullptr && !GetViewModel()->IsIdle();
        log.push_back(std::string("show ") + params->GetString("cmd") +
                      (vm_running ? " running" : " no vm"));
    }
    void OnHide() override { log.push_back("hide"); }
    void OnClose() override { log.push_back("close"); }
    void BindViewModel(ViewModel* vm) override { log.push_back(vm ? "bind" : "bind none"); }

    bool ViewModelRunning() const { return view_model_running; }
    bool HoldsParams() const { return params != nullptr; }

  private:
    Log& log;
};

// Builds an object whose "cmd" member tags the parameters in the log.
std::unique_ptr<Variant> Params(const char* cmd) {
    auto params = std::make_unique<Variant>();
    (*params)["cmd"] = cmd;
    return params;
}

class FrameworkView : public ::testing::Test {
  protected:
    Log log;
    std::shared_ptr<RecordingViewModel> vm = std::make_shared<RecordingViewModel>(log);
    // Both members keep log by reference and are destroyed before it, since members are destroyed
    // in reverse order.
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>(log);
};

TEST_F(FrameworkView, LifeCycleRunsInContractOrder) {
    view->SetViewModel(vm);
    EXPECT_TRUE(view->Show(Params("a")));
    view->Hide();
    view->Hide();  // already hidden
    view->Show(Params("b"));
    // SetViewModel binds at once. Show sets the parameters, starts the view model, then shows.
    // Hide hides before stopping, and the second Hide finds the view already hidden and logs
    // nothing.
    EXPECT_EQ(log, (Log{"bind", "param a", "vm start by view", "show a running", "hide", "vm stop",
                        "param b", "vm start by view", "show b running"}));
}

TEST_F(FrameworkView, ShowingAShownViewOnlyReplacesParameters) {
    view->SetViewModel(vm);
    view->Show(Params("a"));
    log.clear();
    view->Show(Params("b"));
    // A second Show neither restarts the view model nor calls OnShow again.
    EXPECT_EQ(log, Log{"param b"});
}

TEST_F(FrameworkView, ShowWithoutViewModelStartsNothing) {
    view->Show(Params("a"));
    EXPECT_EQ(log, (Log{"param a", "show a no vm"}));
    // Without a view model, Show still sets the parameters and shows.
    EXPECT_FALSE(view->ViewModelRunning());
}

TEST_F(FrameworkView, CloseHidesAndReleasesViewModelAndParameters) {
    std::weak_ptr<ViewModel> weak_vm = vm;
    view->SetViewModel(std::move(vm));
    view->Show(Params("a"));
    log.clear();
    view->Close();
    EXPECT_EQ(log, (Log{"hide", "vm stop", "close"}));
    // The expired weak pointer proves the view held the last reference to the view model.
    EXPECT_TRUE(weak_vm.expired());
    EXPECT_FALSE(view->HoldsParams());

    log.clear();
    view->Show(Params("b"));  // no view model left to start
    EXPECT_EQ(log, (Log{"param b", "show b no vm"}));
}

// Close on a view that was never shown calls only OnClose, but still drops the view model.
TEST_F(FrameworkView, CloseOfNeverShownViewStillReleases) {
    std::weak_ptr<ViewModel> weak_vm = vm;
    view->SetViewModel(std::move(vm));
    log.clear();
    view->Close();
    EXPECT_EQ(log, Log{"close"});
    EXPECT_TRUE(weak_vm.expired());
}

TEST_F(FrameworkView, HideStopsOnlyAViewModelThisViewStarted) {
    view->Show(Params("a"));
    view->SetViewModel(vm);
    vm->Start(nullptr);
    log.clear();
    view->Hide();
    // The view model was started outside the view, so Hide leaves it running.
    EXPECT_EQ(log, Log{"hide"});
    EXPECT_FALSE(vm->IsIdle());
}

TEST_F(FrameworkView, DestroyingShownViewStopsViewModelWithBaseHooksOnly) {
    view->SetViewModel(vm);
    view->Show(Params("a"));
    log.clear();
    view.reset();
    // Destroying a shown view stops its view model but calls none of the derived view's hooks. It
    // also gives up its reference, which leaves use_count at 1.
    EXPECT_EQ(log, Log{"vm stop"});
    EXPECT_TRUE(vm->IsIdle());
    EXPECT_EQ(vm.use_count(), 1);
}

TEST_F(FrameworkView, SettingViewModelRebindsAndReleasesThePrevious) {
    auto second = std::make_shared<RecordingViewModel>(log);
    std::weak_ptr<ViewModel> weak_first = vm;
    view->SetViewModel(std::move(vm));
    view->SetViewModel(second);
    EXPECT_TRUE(weak_first.expired());
    EXPECT_EQ(view->GetViewModel(), second.get());
    view->SetViewModel(nullptr);
    EXPECT_EQ(view->GetViewModel(), nullptr);
    // BindViewModel runs on every SetViewModel call, with null when the view model is cleared.
    // Replacing the first view model releases it.
    EXPECT_EQ(log, (Log{"bind", "bind", "bind none"}));
}

}  // namespace
