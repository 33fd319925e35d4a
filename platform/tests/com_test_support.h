// Test support for COM: every test ends with no module lock held and no task memory or BSTR left alive.
#pragma once

#include <gtest/gtest.h>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"

// Tests derive from it (or from a fixture built on it) and call SetUp/TearDown through.
class ComBalance : public ::testing::Test {
 protected:
  void SetUp() override {
    task_blocks_ = win::com::live_task_blocks();
    bstrs_ = win::com::live_bstrs();
  }
  void TearDown() override {
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0) << "an object or a server lock is still alive";
    EXPECT_EQ(win::com::live_task_blocks(), task_blocks_) << "task memory leaked";
    EXPECT_EQ(win::com::live_bstrs(), bstrs_) << "a BSTR leaked";
  }

 private:
  long task_blocks_ = 0;
  long bstrs_ = 0;
};
