#pragma once

#include <memory>

class AppBaseView;

namespace brinde {

// Makes the command view and its view model and binds them; the controller shows it on "show".
std::shared_ptr<AppBaseView> CreateCommandView();

}  // namespace brinde
