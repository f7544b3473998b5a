#pragma once

#include <functional>
#include <memory>

#include "console_framework/controller.h"
#include "console_framework/main_task_loop.h"

class AppBaseView;

namespace brinde {

// The tool's one controller: owns the main-thread task loop and the command view. Worker
// threads hand their results to the main thread through Post.
class CommandController : public framework::Controller {
  public:
    // Makes the command view already bound to its view model. The view lives above the service
    // plugins that post through this controller, so program entry hands the maker in.
    using ViewFactory = std::function<std::shared_ptr<AppBaseView>()>;

    // The first call, which must be on the main thread, creates the controller and its loop.
    static CommandController* GetInstance();

    void Execute(const char* action, std::unique_ptr<framework::Variant> params) override;
    [[noreturn]] void Run();
    void Post(const std::function<void()>& task);
    void SetViewFactory(ViewFactory factory);

    CommandController(const CommandController&) = delete;
    CommandController& operator=(const CommandController&) = delete;
    virtual ~CommandController();

  private:
    CommandController();
    void Show(std::unique_ptr<framework::Variant> params);

    std::shared_ptr<AppBaseView> view;
    std::unique_ptr<MainTaskLoop> task_loop;
    ViewFactory view_factory;
};

}  // namespace brinde
