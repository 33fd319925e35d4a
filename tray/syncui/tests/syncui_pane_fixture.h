// The panes' host window with GDI+ running, as the tray starts it before its windows: the panes'
// pictures are decoded by it.
#pragma once

#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "platform/ui/image/gdiplus.h"

struct SyncUiPaneTest : ui_test::control_test {
  ULONG_PTR gdiplus = 0;
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&gdiplus, &input, nullptr), Gdiplus::Ok);
    ui_test::control_test::SetUp();
  }
  void TearDown() override {
    ui_test::control_test::TearDown();
    GdiplusShutdown(gdiplus);
  }
};
