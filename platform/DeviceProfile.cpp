/*
 * Keeps one process-wide device profile chosen from two fixed ones. The first DeviceProfile call
 * reads VEXLOR_DEVICE under the lock and falls back to "pocketpc" when it is unset or unknown.
 * SetDeviceProfile replaces the choice afterwards.
 */
#include "platform/DeviceProfile.h"

#include <cstdlib>
#include <mutex>

namespace vexlor::platform {

namespace {

const TDeviceProfile kPocketPC{"pocketpc", 240, 320, 32, 16, 26, 26, 24, 80, 13, 11};
// 20 + 180 + 20 = 220: the window between the two bars is 180 pixels high.
const TDeviceProfile kSmartphone{"smartphone", 176, 220, 16, 16, 20, 20, 20, 0, 8, 8};

const TDeviceProfile* Find(const std::string& name) {
  if (name == kPocketPC.Name)
    return &kPocketPC;
  if (name == kSmartphone.Name)
    return &kSmartphone;
  return nullptr;
}

std::mutex gLock;
// Always points at one of the two constants once set, so a reference returned earlier stays valid
// after a later SetDeviceProfile.
const TDeviceProfile* gProfile = nullptr;

} // namespace

const TDeviceProfile& DeviceProfile() {
  std::lock_guard lock(gLock);
  if (!gProfile) {
    const char* name = std::getenv("VEXLOR_DEVICE");
    gProfile = name ? Find(name) : nullptr;
    if (!gProfile)
      gProfile = &kPocketPC;
  }
  return *gProfile;
}

bool SetDeviceProfile(const std::string& name) {
  const TDeviceProfile* profile = Find(name);
  if (!profile)
    return false;
  std::lock_guard lock(gLock);
  gProfile = profile;
  return true;
}

} // namespace vexlor::platform
