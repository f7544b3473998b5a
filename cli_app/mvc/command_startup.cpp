#include "cli_app/mvc/command_startup.h"

#include "console_framework/view.h"

namespace brinde {

std::shared_ptr<AppBaseView> CreateCommandView() { return nullptr; }

}  // namespace brinde
