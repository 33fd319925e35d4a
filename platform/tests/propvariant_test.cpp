// PROPVARIANT's wider types: copies and clearing of vectors, arrays, CLSIDs and interfaces, type
// changes and comparisons, each test ending with task memory and BSTRs as it found them.
#include "platform/com/propvariant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

// The leak check for the tests below. SetUp records two counters, the helpers build values and
// hand them to keep, and TearDown clears those and expects both counters back where they were. A
// value that never goes through keep has to be cleared by its own test, or the counts come out too
// high.
class PropVariants : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = win::com::live_task_blocks();
    bstrs_ = win::com::live_bstrs();
  }
  void TearDown() override {
    // Clearing comes before the counts are read. A value the test has already cleared is VT_EMPTY
    // by now and answers S_OK again.
    for (auto& v : values_) EXPECT_EQ(PropVariantClear(&v), S_OK);
    EXPECT_EQ(win::com::live_task_blocks(), tasks_) << "task memory left";
    EXPECT_EQ(win::com::live_bstrs(), bstrs_) << "BSTRs left";
  }

  // A value the fixture clears at the end.
  PROPVARIANT& keep(PROPVARIANT v) {
    // Only the struct is copied, so its pointers now belong to values_ and the caller must not
    // clear its own variable as well.
    values_.push_back(v);
    return values_.back();
  }
  PROPVARIANT& text(const wchar_t* s, VARTYPE vt = VT_LPWSTR) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    // The two kinds of text come from different allocators: SysAllocString for a BSTR, task memory
    // through SHStrDupW for a wide string. Whatever is not VT_BSTR takes the second branch, so vt
    // has to be one of these two types.
    if (vt == VT_BSTR)
      v.bstrVal = SysAllocString(s);
    else
      SHStrDupW(s, &v.pwszVal);
    return keep(v);
  }
  PROPVARIANT& number(VARTYPE vt, LONGLONG n) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    // Writes all 64 bits whatever the type is. A VT_I4 reads its lVal from the low half: -3 is
    // stored as 0xFFFFFFFFFFFFFFFD and its low 32 bits are again -3.
    v.hVal.QuadPart = n;
    return keep(v);
  }
  PROPVARIANT& nothing() {
    PROPVARIANT v;
    PropVariantInit(&v);
    return keep(v);
  }
  PROPVARIANT& real(double d) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return keep(v);
  }
  PROPVARIANT& strings(std::vector<std::wstring> items) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_LPWSTR;
    v.calpwstr.cElems = static_cast<ULONG>(items.size());
    // The pointer block and the texts are separate task allocations, so two items make three
    // blocks, and clearing has to free the texts as well as the block.
    v.calpwstr.pElems = static_cast<LPWSTR*>(CoTaskMemAlloc(items.size() * sizeof(LPWSTR)));
    for (std::size_t i = 0; i < items.size(); ++i) SHStrDupW(items[i].c_str(), &v.calpwstr.pElems[i]);
    return keep(v);
  }
  // Gives a marker instead of failing for another type or a null text pointer, so that a wrong
  // conversion shows up as a readable mismatch in the expectation.
  static std::wstring text_of(const PROPVARIANT& v) {
    if (v.vt == VT_BSTR) return std::wstring(v.bstrVal, SysStringLen(v.bstrVal));
    return v.vt == VT_LPWSTR && v.pwszVal ? v.pwszVal : L"<not text>";
  }

  std::vector<PROPVARIANT> values_ = std::vector<PROPVARIANT>();
  long tasks_ = 0, bstrs_ = 0;

 public:
  // The helpers return references into values_, and the tables keep pointers to them, so the
  // vector must not reallocate. A test that keeps more than 64 values needs a larger reserve here.
  PropVariants() { values_.reserve(64); }
};

// Lives on the test's stack, so Release only counts and never deletes. The count starts at 1 for
// the test's own reference and can still be read after the others are given back.
struct unknown_counter : IUnknown {
  ULONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST_F(PropVariants, CopiesOwnTheirPartsAndClearingFreesThem) {
  // Vectors of texts, of BSTRs and of numbers, a BSTR array, a CLSID and an interface.
  PROPVARIANT& names = strings({L"folder", L"document", L""});
  PROPVARIANT bstrs;
  PropVariantInit(&bstrs);
  bstrs.vt = VT_VECTOR | VT_BSTR;
  bstrs.cabstr.cElems = 2;
  bstrs.cabstr.pElems = static_cast<BSTR*>(CoTaskMemAlloc(2 * sizeof(BSTR)));
  bstrs.cabstr.pElems[0] = SysAllocString(L"one");
  bstrs.cabstr.pElems[1] = SysAllocString(L"two");
  // The order of the keep calls matters, because the loop below finds values by index: names is 0,
  // this one 1, the number vector 2, the array 3, the CLSID 4 and the interface 5.
  keep(bstrs);
  // The middle number is 2 to the power of 32, which would come back as 0 if an element were cut
  // to 32 bits.
  const ULONGLONG sizes[] = {1, 0x100000000ull, 3};
  PROPVARIANT vector;
  ASSERT_EQ(InitPropVariantFromUInt64Vector(sizes, 3, &vector), S_OK);
  PROPVARIANT& big = keep(vector);
  EXPECT_EQ(big.vt, VT_VECTOR | VT_UI8);
  ASSERT_EQ(big.cauh.cElems, 3u);
  EXPECT_EQ(big.cauh.pElems[1].QuadPart, 0x100000000ull);
  PROPVARIANT array;
  PropVariantInit(&array);
  array.vt = VT_ARRAY | VT_BSTR;
  // Two elements from index 0, of which only index 1 is filled below. Element 0 stays a null BSTR
  // and later reads as an empty text.
  array.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG at = 1;
  BSTR element = SysAllocString(L"second");
  // The array stores its own copy of the BSTR, so the local one is still ours to free.
  SafeArrayPutElement(array.parray, &at, element);
  SysFreeString(element);
  keep(array);
  PROPVARIANT clsid;
  PropVariantInit(&clsid);
  clsid.vt = VT_CLSID;
  clsid.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
  *clsid.puuid = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
  keep(clsid);
  unknown_counter object;
  PROPVARIANT unknown;
  PropVariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &object;
  // The reference the PROPVARIANT owns and gives back when cleared, which makes the count 2.
  object.AddRef();
  keep(unknown);

  for (PROPVARIANT* original : {&names, &values_[1], &big, &values_[3], &values_[4], &values_[5]}) {
    SCOPED_TRACE(original->vt);
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, original), S_OK);
    EXPECT_EQ(copy.vt, original->vt);
    EXPECT_EQ(PropVariantCompareEx(copy, *original, PVCU_DEFAULT, PVCF_DEFAULT), 0);
    if (copy.vt & VT_VECTOR) {
      // The counted arrays in the union share one layout, a count and then a pointer, so cal reads
      // the block of whichever vector type this is.
      EXPECT_NE(copy.cal.pElems, original->cal.pElems) << "the copy has its own block";
    } else if (copy.vt != VT_UNKNOWN) {
      // puuid and parray occupy the same place in the union, so this one comparison serves the
      // CLSID and the array. An interface is left out because its copy holds the same pointer with
      // one more reference.
      EXPECT_NE(static_cast<void*>(copy.puuid), static_cast<void*>(original->puuid)) << "the copy has its own block";
    }
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
  }
  EXPECT_EQ(object.refs, 2u) << "a copy's reference is given back by clearing";
  std::wstring joined;
  PROPVARIANT as_text;
  PropVariantInit(&as_text);
  ASSERT_EQ(PropVariantChangeType(&as_text, values_[3], PVCHF_DEFAULT, VT_LPWSTR), S_OK);
  // The unfilled element 0 gives an empty text, then the separator, then element 1.
  EXPECT_EQ(text_of(as_text), L"; second");
  PropVariantClear(&as_text);
  ASSERT_EQ(PropVariantChangeType(&as_text, values_[4], PVCHF_DEFAULT, VT_BSTR), S_OK);
  EXPECT_EQ(text_of(as_text), L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}");
  PropVariantClear(&as_text);
  // Has to happen inside the test: object is a local and is gone by the time TearDown clears the
  // values, so the reference must be released while it still exists.
  EXPECT_EQ(PropVariantClear(&values_[5]), S_OK);
  EXPECT_EQ(object.refs, 1u);
  // A type the values never hold is refused and left alone.
  PROPVARIANT odd;
  PropVariantInit(&odd);
  // Owns no memory and is deliberately not kept, since TearDown expects S_OK from clearing and
  // this type is refused.
  odd.vt = VT_VECTOR | VT_R8;
  EXPECT_EQ(PropVariantClear(&odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(odd.vt, VT_VECTOR | VT_R8);
}

TEST_F(PropVariants, TypeChangesAsATable) {
  // Only the column that fits the target type is compared; the others hold fillers. On a failing
  // row none of the three is read.
  struct row {
    const char* name;
    PROPVARIANT* from;
    VARTYPE to;
    HRESULT hr;
    std::wstring text;  // for text targets
    LONGLONG whole;     // for integers and booleans
    double fraction;    // for VT_R8
  };
  const ULONGLONG three[] = {7, 8, 9};
  PROPVARIANT v3;
  InitPropVariantFromUInt64Vector(three, 3, &v3);
  PROPVARIANT& sizes = keep(v3);
  // The helpers run while the table is built, and the pointers stay good because values_ never
  // reallocates. Some rows mark boundaries: 9999999999 is a number beyond 2147483647 and so an
  // overflow, while 4.5 is a mismatch and is not rounded. A vector holding the single text 1 is
  // not unwrapped into a number either.
  const row rows[] = {
      {"LPWSTR to BSTR", &text(L"Name"), VT_BSTR, S_OK, L"Name", 0, 0},
      {"BSTR to LPWSTR", &text(L"Name", VT_BSTR), VT_LPWSTR, S_OK, L"Name", 0, 0},
      {"empty BSTR to LPWSTR", &text(L"", VT_BSTR), VT_LPWSTR, S_OK, L"", 0, 0},
      {"\"1\" to BOOL", &text(L"1"), VT_BOOL, S_OK, L"", VARIANT_TRUE, 0},
      {"\"0\" to BOOL", &text(L"0"), VT_BOOL, S_OK, L"", VARIANT_FALSE, 0},
      {"\"true\" to BOOL", &text(L"true"), VT_BOOL, S_OK, L"", VARIANT_TRUE, 0},
      {"\" FALSE \" to BOOL", &text(L" FALSE ", VT_BSTR), VT_BOOL, S_OK, L"", VARIANT_FALSE, 0},
      {"\"yes\" to BOOL", &text(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, L"", 0, 0},
      {"\"42\" to I4", &text(L"42"), VT_I4, S_OK, L"", 42, 0},
      {"\"-7\" to I4", &text(L"-7", VT_BSTR), VT_I4, S_OK, L"", -7, 0},
      {"\"4.5\" to I4", &text(L"4.5"), VT_I4, DISP_E_TYPEMISMATCH, L"", 0, 0},
      {"\"x1\" to I4", &text(L"x1"), VT_I4, DISP_E_TYPEMISMATCH, L"", 0, 0},
      {"\"9999999999\" to I4", &text(L"9999999999"), VT_I4, DISP_E_OVERFLOW, L"", 0, 0},
      {"\"2.25\" to R8", &text(L"2.25"), VT_R8, S_OK, L"", 0, 2.25},
      {"I4 to R8", &number(VT_I4, -3), VT_R8, S_OK, L"", 0, -3.0},
      {"UI8 to I4", &number(VT_UI8, 12), VT_I4, S_OK, L"", 12, 0},
      {"I4 to BSTR", &number(VT_I4, 1234), VT_BSTR, S_OK, L"1234", 0, 0},
      {"R8 to I4", &real(2.0), VT_I4, S_OK, L"", 2, 0},
      {"empty to I4", &nothing(), VT_I4, S_OK, L"", 0, 0},
      {"empty to BSTR", &nothing(), VT_BSTR, S_OK, L"", 0, 0},
      {"UI8 vector to BSTR", &sizes, VT_BSTR, S_OK, L"7; 8; 9", 0, 0},
      {"text vector to LPWSTR", &strings({L"a", L"b"}), VT_LPWSTR, S_OK, L"a; b", 0, 0},
      {"text vector to I4", &strings({L"1"}), VT_I4, DISP_E_TYPEMISMATCH, L"", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    PROPVARIANT to;
    PropVariantInit(&to);
    // A starting value of a type no row converts to, so a target left alone can be told from one
    // written or emptied. It owns no memory, so failing rows need no clearing.
    to.vt = VT_I2;
    to.iVal = 5;
    ASSERT_EQ(PropVariantChangeType(&to, *r.from, PVCHF_DEFAULT, r.to), r.hr);
    if (FAILED(r.hr)) {
      EXPECT_EQ(to.vt, VT_I2) << "a failed change leaves the target alone";
      continue;
    }
    // Stops the test on a wrong type, because the checks below read the union member that belongs
    // to r.to.
    ASSERT_EQ(to.vt, r.to);
    if (r.to == VT_BSTR || r.to == VT_LPWSTR)
      EXPECT_EQ(text_of(to), r.text);
    else if (r.to == VT_R8)
      EXPECT_DOUBLE_EQ(to.dblVal, r.fraction);
    else if (r.to == VT_BOOL)
      EXPECT_EQ(to.boolVal, r.whole);
    else
      EXPECT_EQ(to.lVal, r.whole);
    EXPECT_EQ(PropVariantClear(&to), S_OK);
  }
  // The target may be the source.
  PROPVARIANT& in_place = text(L"17");
  // The text must be read before the number replaces it, and its block must still be freed; a leak
  // would show in TearDown's count.
  ASSERT_EQ(PropVariantChangeType(&in_place, in_place, PVCHF_DEFAULT, VT_I4), S_OK);
  EXPECT_EQ(in_place.vt, VT_I4);
  EXPECT_EQ(in_place.lVal, 17);
}

TEST_F(PropVariants, ComparisonsAsATable) {
  PROPVARIANT empty;
  PropVariantInit(&empty);
  const ULONGLONG a[] = {1, 2, 3}, b[] = {1, 2, 4}, c[] = {1, 2};
  PROPVARIANT va, vb, vc;
  InitPropVariantFromUInt64Vector(a, 3, &va);
  InitPropVariantFromUInt64Vector(b, 3, &vb);
  InitPropVariantFromUInt64Vector(c, 2, &vc);
  keep(va);
  // The reference keep returned would do as well; back() names the same element.
  PROPVARIANT& pa = values_.back();
  keep(vb);
  PROPVARIANT& pb = values_.back();
  keep(vc);
  PROPVARIANT& pc = values_.back();
  struct row {
    const char* name;
    const PROPVARIANT* left;
    const PROPVARIANT* right;
    PROPVAR_COMPARE_FLAGS flags;
    int order;
  };
  // Expected orders are exactly -1, 0 or 1. By code, a (97) comes after A (65), hence 1, while
  // apple precedes Banana only because the default ignores case. UI8 10 against I4 -1 gives 1,
  // which fails if -1 is taken as a huge unsigned number.
  const row rows[] = {
      {"texts without case", &text(L"alpha"), &text(L"ALPHA", VT_BSTR), PVCF_DEFAULT, 0},
      {"texts by code", &text(L"alpha"), &text(L"ALPHA"), PVCF_USESTRCMP, 1},
      {"texts in order", &text(L"apple"), &text(L"Banana"), PVCF_DEFAULT, -1},
      {"I4 against R8", &number(VT_I4, 2), &real(2.5), PVCF_DEFAULT, -1},
      {"UI8 against I4", &number(VT_UI8, 10), &number(VT_I4, -1), PVCF_DEFAULT, 1},
      {"equal numbers of two types", &number(VT_I4, 7), &number(VT_UI8, 7), PVCF_DEFAULT, 0},
      {"empty first", &empty, &number(VT_I4, 0), PVCF_DEFAULT, -1},
      {"empty last when asked", &empty, &number(VT_I4, 0), PVCF_TREATEMPTYASGREATERTHAN, 1},
      {"two empties", &empty, &empty, PVCF_DEFAULT, 0},
      {"vectors by element", &pa, &pb, PVCF_DEFAULT, -1},
      {"the shorter vector first", &pa, &pc, PVCF_DEFAULT, 1},
      {"a number against its text", &number(VT_I4, 12), &text(L"12"), PVCF_DEFAULT, 0},
      {"a text against a number", &text(L"b"), &number(VT_I4, 12), PVCF_DEFAULT, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(PropVariantCompareEx(*r.left, *r.right, PVCU_DEFAULT, r.flags), r.order);
    // Swapping the sides must flip the sign, and 0 stays 0. The rows with other flags are checked
    // one way round only.
    if (r.flags == PVCF_DEFAULT) {
      EXPECT_EQ(PropVariantCompareEx(*r.right, *r.left, PVCU_DEFAULT, r.flags), -r.order);
    }
  }
}

}  // namespace
