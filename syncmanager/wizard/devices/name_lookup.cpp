// Linking the device objects makes the sync manager's task texts name devices by their friendly
// names.
#include "syncmanager/api/task_texts.h"
#include "syncmanager/wizard/devices/wpd_objects.h"

extern "C" {
// Referenced by the library's users so that the linker keeps the installation below.
extern const int qm_wpd_name_lookup_installed;
const int qm_wpd_name_lookup_installed = [] {
  task_texts::SetDeviceNameLookup([](LPCWSTR device_id, LPWSTR* name) { return WPDGetDeviceFriendlyName(device_id, name); });
  return 1;
}();
}
