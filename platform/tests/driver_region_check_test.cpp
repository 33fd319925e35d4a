// The driver's strict check at tear-down counts regions among the GDI objects a test must give back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;

TEST(UiDriverGdiCheck, ARegionLeftBehindIsFoundAndOneGivenBackIsNot) {
  std::vector<std::string> found;
  {
    driver::strict_policy policy;
    HRGN kept = CreateRectRgn(0, 0, 4, 4);
    ASSERT_NE(kept, nullptr);
    found = policy.findings();
    ASSERT_TRUE(DeleteObject(kept));
    EXPECT_TRUE(policy.findings().empty());
    // A combination's destination counts as any other region.
    HRGN a = CreateEllipticRgn(0, 0, 8, 8), b = CreateRectRgn(4, 4, 12, 12), both = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(both, a, b, RGN_OR), COMPLEXREGION);
    DeleteObject(a);
    DeleteObject(b);
    EXPECT_EQ(policy.findings().size(), 1u);
    DeleteObject(both);
    EXPECT_TRUE(policy.findings().empty());
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rfind("GDI objects: ", 0), 0u) << found[0];
}

}  // namespace
