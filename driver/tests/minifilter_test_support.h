// Test support: the machine's registry as the driver reads it, its service key and the tray's
// class registration.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files/drives.h"
#include "platform/registry/registry.h"

namespace qm_minifilter_test {

inline void set_machine_string(const std::wstring& key_path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
  RegCloseKey(key);
}

// The driver service's port name, and the tray's application class served by `host_program`.
inline void register_driver_and_tray(const std::wstring& port, const std::string& host_program) {
  set_machine_string(L"SYSTEM\\CurrentControlSet\\Services\\Quillmere_FSMinifilter", L"QMMinifilterPort", port);
  const std::wstring clsid = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";
  set_machine_string(L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", L"", clsid);
  set_machine_string(L"Software\\Classes\\CLSID\\" + clsid + L"\\LocalServer32", L"",
                     L"\"" + win::from_host_path(host_program).wstring() + L"\" -Embedding");
}

}  // namespace qm_minifilter_test
