/*
 * Builds the command view, gives it the command view model and returns it for the controller to
 * show.
 */
#include "cli_app/mvc/command_startup.h"

#include "cli_app/mvc/command_ids.h"
#include "cli_app/mvc/command_view.h"
#include "cli_app/mvc/command_view_model.h"

namespace brinde {

std::shared_ptr<AppBaseView> CreateCommandView() {
    auto view = std::make_shared<CommandView>();
    view->SetViewModel(CreateViewModel(kCommandViewModelType));
    return view;
}

}  // namespace brinde
