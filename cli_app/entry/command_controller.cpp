/*
 * Runs the tool's single controller. GetInstance builds it once together with its main task loop.
 * Entry then sets a view factory, and Execute("show") builds and shows the view. Run hands the
 * calling thread to the loop, which Post feeds from other threads. Post does nothing once the loop
 * has been reset.
 */
#include "cli_app/entry/command_controller.h"

#include <cstring>

#include "console_framework/view.h"

namespace brinde {

CommandController* CommandController::GetInstance() {
    // Lives until the process ends: pool threads may still post while exit runs.
    static CommandController* const instance = new CommandController();
    return instance;
}

CommandController::CommandController() : task_loop(std::make_unique<MainTaskLoop>()) {}

CommandController::~CommandController() {
    task_loop.reset();
    view.reset();
}

void CommandController::Execute(const char* action, std::unique_ptr<framework::Variant> params) {
    if (action == nullptr) return;
    // Any other action, and "close" while no view exists, is ignored.
    if (std::strcmp(action, "show") == 0) {
        Show(std::move(params));
    } else if (std::strcmp(action, "close") == 0 && view) {
        view->Close();
    }
}

void CommandController::Show(std::unique_ptr<framework::Variant> params) {
    // A second show while a view exists does nothing, and so does a show before SetViewFactory. A
    // factory that returns null leaves view empty, so a later show tries again.
    if (view || !view_factory) return;
    view = view_factory();
    if (view) view->Show(std::move(params));
}

void CommandController::Run() {
    task_loop->Run();
}

void CommandController::Post(const std::function<void()>& task) {
    if (task_loop) task_loop->Post(task);
}

void CommandController::SetViewFactory(ViewFactory factory) {
    view_factory = std::move(factory);
}

}  // namespace brinde
