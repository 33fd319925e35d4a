// Test support for the task property objects: new objects, their sub-objects, texts they hand
// out, and a private registry for the message boxes and names their failures show.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "syncmanager/api/task_properties.h"

namespace qm_test {

template <class I>
ATL::CComPtr<I> part_of(ISyncTaskProperties* properties) {
  ATL::CComPtr<I> part;
  EXPECT_EQ(properties->GetProperty(win::iid_of<I>(), reinterpret_cast<void**>(&part)), S_OK);
  return part;
}

// A properties object with its six sub-objects at their defaults.
inline ATL::CComPtr<ISyncTaskProperties> new_task_properties() {
  ATL::CComObject<CSyncTaskPropertiesImpl>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<CSyncTaskPropertiesImpl>::CreateInstance(&made), S_OK);
  ATL::CComPtr<ISyncTaskProperties> held(made);
  EXPECT_EQ(CSyncTaskPropertiesImpl::CreateSubProperties(made), S_OK);
  return held;
}

inline ATL::CComPtr<ISyncTaskFilterProperty> new_filter(int type, BOOL allow, BOOL enabled) {
  ATL::CComObject<CSyncTaskFilterPropertyImpl>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<CSyncTaskFilterPropertyImpl>::CreateInstance(&made), S_OK);
  ATL::CComPtr<ISyncTaskFilterProperty> filter(made);
  filter->SetType(type);
  filter->SetAllow(allow);
  filter->SetEnabled(enabled);
  return filter;
}

// Takes a text handed out by a getter, freeing it; a null text fails the test.
inline std::wstring take_text(LPWSTR text) {
  EXPECT_NE(text, nullptr);
  std::wstring copy = text ? text : L"<null>";
  CoTaskMemFree(text);
  return copy;
}

// Points the registry at hives of the running test's own, in a folder below the test program's
// private one; returns that folder.
inline std::string use_private_hives(const char* program) {
  std::string folder = private_environment_root(program) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(folder);
  ::setenv("QUILLMERE_USER_HIVE", (folder + "/user.db3").c_str(), 1);
  ::setenv("QUILLMERE_MACHINE_HIVE", (folder + "/machine.db3").c_str(), 1);
  return folder;
}

// The user's own name for the cloud drive, as Explorer keeps it.
inline void name_the_drive(const std::wstring& name) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER,
                          L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}",
                          &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                           static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace qm_test

// COM balance checks, recorded message boxes cleared, and registry hives of the test's own.
class PropertiesWithRegistry : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    hive_ = qm_test::use_private_hives("qm-syncapi");
    win::reset_message_boxes();
  }
  void TearDown() override {
    win::reset_message_boxes();
    std::filesystem::remove_all(hive_);
    ComBalance::TearDown();
  }

  std::string hive_;
};
