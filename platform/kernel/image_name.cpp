// The program's image name override, from the environment or set in-process.
#include "platform/kernel/image_name.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/core/text.h"

namespace {

std::mutex g_lock;
std::optional<std::wstring> g_name;  // set in-process; the environment's otherwise

}  // namespace

namespace win {

void set_image_name(const std::wstring& name) {
  std::lock_guard lock(g_lock);
  g_name = name;
}

void reset_image_name() {
  std::lock_guard lock(g_lock);
  g_name.reset();
}

std::wstring image_name() {
  {
    std::lock_guard lock(g_lock);
    if (g_name) return *g_name;
  }
  const char* from_environment = std::getenv("QUILLMERE_IMAGE_NAME");
  return from_environment ? win::utf8_to_wide(from_environment) : std::wstring();
}

}  // namespace win
