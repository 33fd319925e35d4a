// The class library's array and owning VARIANT, and 32-bit bitmaps made from the caller's pixels:
// references held per element, values freed when cleared, assigned and destroyed, and pixels
// kept as given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcoll.h"
#include "platform/atl/atlcomcli.h"
#include "platform/windows.h"

namespace {

// An object that counts its references.
struct Counted : IUnknown {
  // Starts at 1 for the test's own hold on the stack object, so a count back at 1 means the array
  // has given up every reference it took.
  ULONG refs = 1;
  STDMETHOD(QueryInterface)(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  // Release counts and does not delete, because the objects live on the test's stack.
  STDMETHOD_(ULONG, Release)() override { return --refs; }
};

TEST(AtlArray, ElementsKeepTheirOwnCopiesAndReferences) {
  Counted a, b;
  {
    ATL::CAtlArray<ATL::CComPtr<IUnknown>> array;
    EXPECT_TRUE(array.IsEmpty());
    EXPECT_EQ(array.Add(ATL::CComPtr<IUnknown>(&a)), 0u);
    EXPECT_EQ(array.Add(ATL::CComPtr<IUnknown>(&b)), 1u);
    EXPECT_EQ(array.Add(ATL::CComPtr<IUnknown>(&a)), 2u);
    EXPECT_EQ(array.GetCount(), 3u);
    // The test's own reference plus elements 0 and 2 make 3; the temporaries passed to Add have
    // released theirs by the end of each statement.
    EXPECT_EQ(a.refs, 3u) << "one reference per element";
    EXPECT_EQ(array[1].p, &b);
    array.RemoveAt(0);
    EXPECT_EQ(a.refs, 2u);
    // Removing index 0 closes the gap, so b moves from 1 to 0 and the second a from 2 to 1.
    EXPECT_EQ(array.GetAt(0).p, &b);
    EXPECT_THROW(array.GetAt(5), std::out_of_range);
  }
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 1u);
  ATL::CAtlArray<int> numbers;
  for (int i = 0; i < 40; ++i) numbers.Add(i * i);
  EXPECT_EQ(numbers[39], 39 * 39);
  numbers.RemoveAll();
  EXPECT_EQ(numbers.GetCount(), 0u);
}

TEST(ComVariant, HoldsCopiesAndFreesWhatItOwns) {
  // Other live strings may exist already, so the checks below compare against this starting count.
  const long bstrs = win::com::live_bstrs();
  {
    ATL::CComVariant text(L"folder"), number(LONG{42}), flag(true), empty;
    EXPECT_EQ(text.vt, VT_BSTR);
    EXPECT_STREQ(text.bstrVal, L"folder");
    EXPECT_EQ(number.vt, VT_I4);
    EXPECT_EQ(number.lVal, 42);
    EXPECT_EQ(flag.vt, VT_BOOL);
    EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
    EXPECT_EQ(empty.vt, VT_EMPTY);
    ATL::CComVariant copy(text);
    EXPECT_NE(copy.bstrVal, text.bstrVal) << "a copy owns its own text";
    EXPECT_STREQ(copy.bstrVal, L"folder");
    copy = number;
    EXPECT_EQ(copy.vt, VT_I4);
    copy = L"again";
    // The two are text's and copy's. Assigning number had to free copy's "folder", or the count
    // would be one higher.
    EXPECT_EQ(win::com::live_bstrs(), bstrs + 2);
    EXPECT_EQ(copy.Clear(), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(copy.Copy(nullptr), E_POINTER);
    std::vector<ATL::CComVariant> many(3, text);
    // Clear dropped copy's string, leaving text's; the three elements each own another, so 1 + 3 =
    // 4.
    EXPECT_EQ(win::com::live_bstrs(), bstrs + 4);
  }
  EXPECT_EQ(win::com::live_bstrs(), bstrs);
}

TEST(CreateBitmap, KeepsTheCallersThirtyTwoBitPixels) {
  const std::vector<std::uint32_t> pixels = {0xFF102030u, 0x80405060u, 0x00000000u, 0xFFFFFFFFu, 0x01020304u, 0xFF00FF00u};
  HBITMAP made = CreateBitmap(3, 2, 1, 32, pixels.data());
  ASSERT_NE(made, nullptr);
  const auto read = win::ui::bitmap_pixels(made);
  ASSERT_EQ(read.size(), 6u);
  // The top byte is masked out, so only the colour bytes are compared.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(read[i] & 0x00FFFFFF, pixels[i] & 0x00FFFFFF) << i;
  DeleteObject(made);
  HBITMAP zero = CreateBitmap(2, 2, 1, 32, nullptr);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(win::ui::bitmap_pixels(zero), std::vector<std::uint32_t>(4, 0));
  DeleteObject(zero);
  // Each row breaks one rule: zero width, negative height, two planes, 24 bits, 8 bits, and a size
  // of 2^15 * 2^14 * 4 = 2^31 bytes, one past the largest signed 32-bit number.
  const struct {
    int width, height;
    UINT planes, bits;
  } refused[] = {{0, 2, 1, 32}, {2, -1, 1, 32}, {2, 2, 2, 32}, {2, 2, 1, 24}, {2, 2, 1, 8}, {1 << 15, 1 << 14, 1, 32}};
  for (const auto& r : refused) {
    SetLastError(0);
    // The oversized row passes null, since the six pixels above could not back it.
    EXPECT_EQ(CreateBitmap(r.width, r.height, r.planes, r.bits, r.width > 4 ? nullptr : pixels.data()), nullptr) << r.width << "x" << r.height;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

}  // namespace
