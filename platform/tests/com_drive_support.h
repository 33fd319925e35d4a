// Test support for COM objects that work with files: drive T: over a fresh folder, COM started on
// the test's thread, and the balance checks of ComBalance at the end.
#pragma once

#include <gtest/gtest.h>

#include "platform/tests/com_test_support.h"
#include "platform/tests/files_test_support.h"
#include "platform/windows.h"

class ComOnTempDrive : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    balance_.SetUp();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    balance_.TearDown();
    TempDrive::TearDown();
  }

 private:
  struct balance_check : ComBalance {
    using ComBalance::SetUp;
    using ComBalance::TearDown;
    void TestBody() override {}
  } balance_;
};
