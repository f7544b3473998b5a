#pragma once

namespace platform_service {

// Common base of the service plugins, whose result callbacks the application models override.
class PlatformService {
  public:
    PlatformService() = default;
    PlatformService(const PlatformService&) = default;
    PlatformService& operator=(const PlatformService&) = default;
    virtual ~PlatformService();
};

}  // namespace platform_service
