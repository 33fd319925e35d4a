// SAFEARRAY vectors: creation, bounds, elements by type, growing and shrinking, locks, and that
// every element and the array itself go back to their allocators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/tests/com_test_support.h"
#include "platform/windows.h"

namespace {

using SafeArrays = ComBalance;

// Every element of a BSTR vector, null ones as "<null>".
std::vector<std::wstring> texts_of(SAFEARRAY* psa) {
  // An empty vector gives an upper bound one below the lower, so the loop does not run and the
  // result is empty.
  LONG lower = 0, upper = 0;
  EXPECT_EQ(S_OK, SafeArrayGetLBound(psa, 1, &lower));
  EXPECT_EQ(S_OK, SafeArrayGetUBound(psa, 1, &upper));
  std::vector<std::wstring> texts;
  for (LONG i = lower; i <= upper; ++i) {
    // The non-null start value shows that a null element was really written by the call and not
    // just left over.
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_OK, SafeArrayGetElement(psa, &i, &text));
    // The length comes from the BSTR's own prefix, so text after an embedded null character is
    // kept.
    texts.push_back(text ? std::wstring(text, SysStringLen(text)) : L"<null>");
    // SafeArrayGetElement hands out a copy that the caller owns; SysFreeString accepts null, so
    // null elements need no special case.
    SysFreeString(text);
  }
  return texts;
}

TEST_F(SafeArrays, AVectorHasOneDimensionItsTypeAndBoundsAndZeroedElements) {
  struct Case {
    VARTYPE vt;
    LONG lower;
    ULONG count;
    UINT element_size;
    USHORT features;
  } cases[] = {
      {VT_BSTR, 0, 0, sizeof(BSTR), FADF_HAVEVARTYPE | FADF_BSTR},
      {VT_BSTR, 0, 3, sizeof(BSTR), FADF_HAVEVARTYPE | FADF_BSTR},
      {VT_UNKNOWN, -2, 2, sizeof(IUnknown*), FADF_HAVEVARTYPE | FADF_UNKNOWN},
      {VT_I4, 5, 4, 4, FADF_HAVEVARTYPE},
      {VT_VARIANT, 0, 2, sizeof(VARIANT), FADF_HAVEVARTYPE | FADF_VARIANT},
  };
  for (const auto& c : cases) {
    SAFEARRAY* psa = SafeArrayCreateVector(c.vt, c.lower, c.count);
    ASSERT_NE(nullptr, psa) << c.vt;
    VARTYPE vt = VT_EMPTY;
    // No case has a bound of 99, so a call that leaves its output alone is noticed.
    LONG lower = 99, upper = 99;
    EXPECT_EQ(S_OK, SafeArrayGetVartype(psa, &vt));
    EXPECT_EQ(c.vt, vt);
    EXPECT_EQ(1u, SafeArrayGetDim(psa));
    EXPECT_EQ(c.element_size, SafeArrayGetElemsize(psa));
    EXPECT_EQ(c.features, psa->fFeatures);
    EXPECT_EQ(S_OK, SafeArrayGetLBound(psa, 1, &lower));
    EXPECT_EQ(S_OK, SafeArrayGetUBound(psa, 1, &upper));
    EXPECT_EQ(c.lower, lower);
    // Four elements from 5 end at 8, two from -2 end at -1, and none from 0 end at -1. The cast
    // keeps the sum signed.
    EXPECT_EQ(c.lower + static_cast<LONG>(c.count) - 1, upper) << "an empty vector ends one below its start";
    // Dimensions are numbered from 1, so in a vector both 2 and 0 are out of range.
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetLBound(psa, 2, &lower));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetUBound(psa, 0, &upper));
    void* data = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(psa, &data));
    // All-zero bytes are a null pointer for BSTR and interface elements and VT_EMPTY for a
    // VARIANT, so fresh elements can be read or freed at once.
    for (std::size_t i = 0; i < c.count * c.element_size; ++i) EXPECT_EQ(0, static_cast<const char*>(data)[i]);
    EXPECT_EQ(S_OK, SafeArrayUnaccessData(psa));
    EXPECT_EQ(S_OK, SafeArrayDestroy(psa));
  }
  EXPECT_EQ(nullptr, SafeArrayCreateVector(VT_EMPTY, 0, 1)) << "types without elements are refused";
  EXPECT_EQ(S_OK, SafeArrayDestroy(nullptr));
  EXPECT_EQ(E_INVALIDARG, SafeArrayGetLBound(nullptr, 1, nullptr));
}

TEST_F(SafeArrays, ElementsAreCopiesAndIndicesOutsideTheBoundsAreRefused) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 2);
  ASSERT_NE(nullptr, psa);
  // The explicit length of 8 counts the embedded null character; without it the text would end
  // after "with".
  ATL::CComBSTR first(L"first"), second(8, L"with\0nul");
  LONG i = 1;
  // For BSTR and interface vectors the element argument is the pointer itself; for VT_I4 and
  // VT_VARIANT, as further down, it is the address of the value.
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &i, first));
  first.Empty();  // the array keeps its own copy
  i = 2;
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &i, second));
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &i, second)) << "replacing frees the old element";
  EXPECT_EQ((std::vector<std::wstring>{L"first", std::wstring(L"with\0nul", 8)}), texts_of(psa));
  // The bounds are 1 to 2, so 0 and 3 lie just outside on either side and -1 checks a negative
  // index.
  for (LONG bad : {0, 3, -1}) {
    BSTR untouched = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayPutElement(psa, &bad, second)) << bad;
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetElement(psa, &bad, &untouched)) << bad;
    // A refused read must leave the caller's variable as it was.
    EXPECT_EQ(reinterpret_cast<BSTR>(1), untouched);
  }
  i = 1;
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &i, nullptr)) << "a null BSTR is stored as null";
  EXPECT_EQ((std::vector<std::wstring>{L"<null>", std::wstring(L"with\0nul", 8)}), texts_of(psa));
  EXPECT_EQ(S_OK, SafeArrayDestroy(psa));

  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 1);
  LONG value = -7, read = 0, zero = 0;
  EXPECT_EQ(S_OK, SafeArrayPutElement(numbers, &zero, &value));
  EXPECT_EQ(S_OK, SafeArrayGetElement(numbers, &zero, &read));
  EXPECT_EQ(-7, read);
  EXPECT_EQ(S_OK, SafeArrayDestroy(numbers));
}

// A minimal COM object that offers only IUnknown; the tests read its m_dwRef to count the
// references arrays hold.
class CCounted : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IUnknown {
 public:
  BEGIN_COM_MAP(CCounted)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()
};

TEST_F(SafeArrays, InterfaceElementsHoldAReferenceUntilReplacedShrunkOrDestroyed) {
  ATL::CComObject<CCounted>* object = nullptr;
  ASSERT_EQ(S_OK, ATL::CComObject<CCounted>::CreateInstance(&object));
  ATL::CComPtr<IUnknown> held(object->GetUnknown());
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  for (LONG i : {0, 1}) EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &i, held.p));
  // One reference belongs to held and one to each of the two elements.
  EXPECT_EQ(3, object->m_dwRef);
  IUnknown* out = nullptr;
  LONG zero = 0;
  EXPECT_EQ(S_OK, SafeArrayGetElement(psa, &zero, &out));
  EXPECT_EQ(held.p, out);
  // Reading the element added a reference for the caller. It is given back here, or the counts
  // below would be one too high.
  out->Release();
  // SAFEARRAYBOUND lists the element count first and the lower bound second, so this is one
  // element starting at 0.
  SAFEARRAYBOUND one{1, 0};
  EXPECT_EQ(S_OK, SafeArrayRedim(psa, &one));
  EXPECT_EQ(2, object->m_dwRef) << "the dropped element released its reference";
  // Storing null releases the object the slot held, leaving only the reference of held.
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &zero, nullptr));
  EXPECT_EQ(1, object->m_dwRef);
  // The slot is filled again so that the destroy below has a reference to release.
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &zero, held.p));
  EXPECT_EQ(S_OK, SafeArrayDestroy(psa));
  EXPECT_EQ(1, object->m_dwRef);
}

TEST_F(SafeArrays, RedimGrowsWithNullElementsShrinksFreeingAndMovesTheLowerBound) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 0);
  ASSERT_NE(nullptr, psa);
  // Built by appending, one element at a time.
  const wchar_t* values[] = {L"a", L"b", L"c"};
  for (ULONG n = 0; n < 3; ++n) {
    // Each pass makes room for exactly one more element: with n = 2 the bound is three elements
    // from 0, and the new last index is 2.
    SAFEARRAYBOUND bound{n + 1, 0};
    ASSERT_EQ(S_OK, SafeArrayRedim(psa, &bound));
    LONG last = static_cast<LONG>(n);
    BSTR fresh = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_OK, SafeArrayGetElement(psa, &last, &fresh));
    EXPECT_EQ(nullptr, fresh) << "a new element is a null BSTR";
    ATL::CComBSTR value(values[n]);
    EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &last, value));
  }
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c"}), texts_of(psa));

  // The temporary CComBSTR values are gone by now, so this baseline includes just the array's own
  // three texts, "a", "b" and "c".
  long bstrs = win::com::live_bstrs();
  // One element starting at 10: the size shrinks and the lower bound moves in the same call.
  SAFEARRAYBOUND shorter{1, 10};
  EXPECT_EQ(S_OK, SafeArrayRedim(psa, &shorter));
  EXPECT_EQ(bstrs - 2, win::com::live_bstrs()) << "the two dropped elements are freed";
  EXPECT_EQ((std::vector<std::wstring>{L"a"}), texts_of(psa)) << "kept elements stay, under the new bounds";
  LONG lower = 0;
  EXPECT_EQ(S_OK, SafeArrayGetLBound(psa, 1, &lower));
  EXPECT_EQ(10, lower);

  SAFEARRAYBOUND none{0, 0};
  EXPECT_EQ(S_OK, SafeArrayRedim(psa, &none));
  // The last kept text is freed too, which makes three fewer than the baseline.
  EXPECT_EQ(bstrs - 3, win::com::live_bstrs());
  EXPECT_EQ((std::vector<std::wstring>{}), texts_of(psa));
  EXPECT_EQ(E_INVALIDARG, SafeArrayRedim(psa, nullptr));
  EXPECT_EQ(E_INVALIDARG, SafeArrayRedim(nullptr, &none));
  EXPECT_EQ(S_OK, SafeArrayDestroy(psa));
}

TEST_F(SafeArrays, ALockedArrayIsNeitherResizedNorDestroyed) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
  ASSERT_NE(nullptr, psa);
  SAFEARRAYBOUND two{2, 0};
  void* data = nullptr;
  EXPECT_EQ(S_OK, SafeArrayLock(psa));
  EXPECT_EQ(S_OK, SafeArrayAccessData(psa, &data));
  EXPECT_EQ(psa->pvData, data);
  // SafeArrayLock and SafeArrayAccessData each add one to the same lock count, so each needs its
  // own matching call before the array can be resized or destroyed.
  EXPECT_EQ(2u, psa->cLocks);
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayRedim(psa, &two));
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(psa));
  EXPECT_EQ(S_OK, SafeArrayUnaccessData(psa));
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(psa)) << "one lock is still held";
  EXPECT_EQ(S_OK, SafeArrayUnlock(psa));
  // The count is already zero, so a further unlock is refused instead of wrapping below zero.
  EXPECT_EQ(E_UNEXPECTED, SafeArrayUnlock(psa));
  // The earlier refusals left the array intact: once unlocked, the same resize succeeds.
  EXPECT_EQ(S_OK, SafeArrayRedim(psa, &two));
  EXPECT_EQ(S_OK, SafeArrayDestroy(psa));
}

TEST_F(SafeArrays, ACopyHasTheTypeAndBoundsAndOwnsCopiesOfEveryElement) {
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, -1, 3);
  ASSERT_NE(nullptr, texts);
  ATL::CComBSTR first(L"first"), embedded(8, L"with\0nul");
  LONG i = -1;
  EXPECT_EQ(S_OK, SafeArrayPutElement(texts, &i, first));
  // The bounds are -1 to 1; index 0 is skipped so that the copy also has a null element to carry
  // over.
  i = 1;
  EXPECT_EQ(S_OK, SafeArrayPutElement(texts, &i, embedded));
  // The source stays locked during the copy, which shows that a lock does not prevent copying.
  EXPECT_EQ(S_OK, SafeArrayLock(texts));
  long bstrs = win::com::live_bstrs();
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(S_OK, SafeArrayCopy(texts, &copy));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(bstrs + 2, win::com::live_bstrs()) << "each text is copied, the null one stays null";
  EXPECT_EQ(0u, copy->cLocks) << "the copy does not take the source's locks";
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(S_OK, SafeArrayGetVartype(copy, &vt));
  EXPECT_EQ(VT_BSTR, vt);
  EXPECT_EQ(texts->fFeatures, copy->fFeatures);
  EXPECT_EQ(texts_of(texts), texts_of(copy));
  EXPECT_EQ((std::vector<std::wstring>{L"first", L"<null>", std::wstring(L"with\0nul", 8)}), texts_of(copy));
  BSTR mine = nullptr, theirs = nullptr;
  i = -1;
  EXPECT_EQ(S_OK, SafeArrayAccessData(copy, reinterpret_cast<void**>(&mine)));
  theirs = static_cast<BSTR*>(texts->pvData)[0];
  EXPECT_NE(mine, theirs) << "the copy holds texts of its own";
  EXPECT_EQ(S_OK, SafeArrayUnaccessData(copy));
  EXPECT_EQ(S_OK, SafeArrayDestroy(copy));
  EXPECT_EQ(S_OK, SafeArrayUnlock(texts));
  EXPECT_EQ(S_OK, SafeArrayDestroy(texts));

  ATL::CComObject<CCounted>* object = nullptr;
  ASSERT_EQ(S_OK, ATL::CComObject<CCounted>::CreateInstance(&object));
  ATL::CComPtr<IUnknown> held(object->GetUnknown());
  SAFEARRAY* pointers = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG zero = 0;
  EXPECT_EQ(S_OK, SafeArrayPutElement(pointers, &zero, held.p));
  SAFEARRAY* pointers_copy = nullptr;
  ASSERT_EQ(S_OK, SafeArrayCopy(pointers, &pointers_copy));
  // The three are held, the source's element and the copy's element; the second slot is null in
  // both arrays.
  EXPECT_EQ(3, object->m_dwRef) << "the copy holds a reference of its own";
  // The source goes first, and the copy still releases its own reference afterwards: 3 falls to 2
  // and then to 1.
  EXPECT_EQ(S_OK, SafeArrayDestroy(pointers));
  EXPECT_EQ(S_OK, SafeArrayDestroy(pointers_copy));
  EXPECT_EQ(1, object->m_dwRef);

  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 7, 2);
  // Index 7 is the lower bound, so it names the first element in the source and, if the bounds
  // were copied, in the copy as well.
  LONG seven = 7, value = -3, read = 0;
  EXPECT_EQ(S_OK, SafeArrayPutElement(numbers, &seven, &value));
  SAFEARRAY* numbers_copy = nullptr;
  ASSERT_EQ(S_OK, SafeArrayCopy(numbers, &numbers_copy));
  EXPECT_EQ(S_OK, SafeArrayGetElement(numbers_copy, &seven, &read));
  EXPECT_EQ(-3, read);
  LONG upper = 0;
  EXPECT_EQ(S_OK, SafeArrayGetUBound(numbers_copy, 1, &upper));
  // Two elements from 7 end at 7 + 2 - 1 = 8.
  EXPECT_EQ(8, upper);
  EXPECT_EQ(S_OK, SafeArrayDestroy(numbers));
  EXPECT_EQ(S_OK, SafeArrayDestroy(numbers_copy));

  // Starting from a non-null value proves that the failing call itself sets the output to null.
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(E_INVALIDARG, SafeArrayCopy(nullptr, &out));
  EXPECT_EQ(nullptr, out) << "a failed copy hands out nothing";
  EXPECT_EQ(E_INVALIDARG, SafeArrayCopy(nullptr, nullptr));
}

TEST_F(SafeArrays, VariantElementsAreCopiedInAndOutAndClearedWithTheArray) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(nullptr, psa);
  LONG zero = 0, one = 1;
  VARIANT read;
  // Reading an element clears the destination variant first, so it must be initialised before its
  // first use.
  VariantInit(&read);
  EXPECT_EQ(S_OK, SafeArrayGetElement(psa, &zero, &read));
  EXPECT_EQ(VT_EMPTY, read.vt) << "a new element is empty";

  // Taken before any text exists, so later counts are relative to zero texts in this test.
  long bstrs = win::com::live_bstrs();
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"C:\\Data");
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &zero, &text));
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &zero, &text)) << "replacing clears the old element";
  // Before this there are two texts, the caller's and the array's; clearing the caller's must
  // leave the array's untouched.
  VariantClear(&text);
  EXPECT_EQ(bstrs + 1, win::com::live_bstrs()) << "the array holds one copy of its own";
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 42;
  EXPECT_EQ(S_OK, SafeArrayPutElement(psa, &one, &number));

  EXPECT_EQ(S_OK, SafeArrayGetElement(psa, &zero, &read));
  ASSERT_EQ(VT_BSTR, read.vt);
  EXPECT_EQ(std::wstring(L"C:\\Data"), read.bstrVal);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(S_OK, SafeArrayCopy(psa, &copy));
  // Three texts are live: the array's, the one read out into the variant and the copy's.
  EXPECT_EQ(bstrs + 3, win::com::live_bstrs());
  EXPECT_EQ(S_OK, SafeArrayGetElement(copy, &one, &read)) << "reading into a variant clears what it held";
  EXPECT_EQ(VT_I4, read.vt);
  EXPECT_EQ(42, read.lVal);
  // The integer replaced the text in the variant, so only the texts of the two arrays remain.
  EXPECT_EQ(bstrs + 2, win::com::live_bstrs());
  LONG two = 2;
  EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetElement(copy, &two, &read));
  EXPECT_EQ(S_OK, SafeArrayDestroy(copy));
  EXPECT_EQ(S_OK, SafeArrayDestroy(psa));
  // Each destroy frees one text, taking the count from two back to the baseline. The variant read
  // into now holds an integer and owns nothing.
  EXPECT_EQ(bstrs, win::com::live_bstrs()) << "destroying clears every variant";
}

}  // namespace
