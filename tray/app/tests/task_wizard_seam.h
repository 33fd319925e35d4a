// Installs a task wizard through the sync manager's factory for the tray's tests, without the sync
// manager's user-interface headers (their task types clash with the tray's type library).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tray_test {

// `show` runs for each wizard with the key the sync manager gives it and answers its end code;
// `properties` hears how many tasks the wizard was given. Empty functions take the factory away.
void InstallTaskWizard(std::function<std::intptr_t(const std::wstring& key)> show,
                       std::function<void(unsigned count)> properties);

}  // namespace tray_test
