/*
 * Out-of-line definition of the plugin base's virtual destructor.
 */
#include "store_client/plugins/platform_service.h"

namespace platform_service {

PlatformService::~PlatformService() = default;

}  // namespace platform_service
