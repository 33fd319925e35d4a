// PROPVARIANT values and the property system's VARIANT converters.
#include "platform/com/propvariant.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/com/guid_text.h"
#include "platform/core/case_fold.h"

namespace {

// Clears, copies, converts and compares tagged PROPVARIANT values, choosing each step by the type
// code in vt. Type changes go through one of two middle forms: a wide string when text is wanted,
// or a VARIANT and VariantChangeType when a number is wanted. Comparison builds on the same
// conversions to bring two values to one type first. Functions that produce a value build it in a
// local and store it through the caller's pointer only on success, so a failure leaves the target
// as it was. Values own their texts, blocks and interface references, except the borrowed elements
// used while walking a vector.
bool is_scalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: case VT_R4: case VT_R8: case VT_DATE: case VT_BOOL:
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

// Booleans and dates count as numbers here. Empty, null and error codes are scalars too, but are
// shut out because they have no numeric value of their own.
bool is_number(VARTYPE vt) { return is_scalar(vt) && vt != VT_EMPTY && vt != VT_NULL && vt != VT_ERROR; }
bool is_text(VARTYPE vt) { return vt == VT_LPWSTR || vt == VT_BSTR; }

// The view borrows the value's memory, so it must not outlive it. A BSTR's stored length is used,
// which keeps NULs inside the text; a VT_LPWSTR ends at its first NUL. Null pointers give an empty
// view.
std::wstring_view text_of(const PROPVARIANT& v) {
  if (v.vt == VT_BSTR) return {v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal)};
  return v.pwszVal ? std::wstring_view(v.pwszVal) : std::wstring_view();
}

// A vector's element size in bytes; 0 for a type that is not a vector the values hold.
std::size_t element_size(VARTYPE vt) {
  // A nonzero result also serves callers as the test for a supported vector, so a new vector type
  // needs a case here as well as in element_of and PropVariantClear.
  switch (vt) {
    case VT_VECTOR | VT_LPWSTR: return sizeof(LPWSTR);
    case VT_VECTOR | VT_BSTR: return sizeof(BSTR);
    case VT_VECTOR | VT_UI8: return sizeof(ULARGE_INTEGER);
    case VT_VECTOR | VT_I4: return sizeof(LONG);
    default: return 0;
  }
}

// Element `i` of a vector as a value of its own, borrowing (not owning) what it points at.
PROPVARIANT element_of(const PROPVARIANT& v, ULONG i) {
  PROPVARIANT e{};
  // Masking drops the VT_VECTOR flag, so VT_VECTOR | VT_I4 yields an element of type VT_I4.
  // Clearing such an element would free memory the vector still owns.
  e.vt = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
  switch (v.vt) {
    case VT_VECTOR | VT_LPWSTR: e.pwszVal = v.calpwstr.pElems[i]; break;
    case VT_VECTOR | VT_BSTR: e.bstrVal = v.cabstr.pElems[i]; break;
    case VT_VECTOR | VT_UI8: e.uhVal = v.cauh.pElems[i]; break;
    case VT_VECTOR | VT_I4: e.lVal = v.cal.pElems[i]; break;
    default: break;
  }
  return e;
}

HRESULT store_text(std::wstring_view text, VARTYPE vt, PROPVARIANT& out) {
  // The type is set only after the allocation succeeds, so a failure leaves an empty value that
  // owns nothing.
  PropVariantInit(&out);
  if (vt == VT_BSTR) {
    out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out.bstrVal) return E_OUTOFMEMORY;
  } else {
    // One extra character makes room for the terminator, as a view carries none: "abc" takes four
    // characters.
    out.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!out.pwszVal) return E_OUTOFMEMORY;
    std::memcpy(out.pwszVal, text.data(), text.size() * sizeof(wchar_t));
    out.pwszVal[text.size()] = 0;
  }
  out.vt = vt;
  return S_OK;
}

// Declared ahead because join_elements and text_form call each other. Vector elements are texts or
// whole numbers, never vectors, so the recursion stops after one level.
HRESULT text_form(const PROPVARIANT& v, std::wstring& text);

HRESULT join_elements(const PROPVARIANT& v, std::wstring& text) {
  text.clear();
  // The count is read through cal whatever the element type, which works because all four counted
  // arrays begin with the same ULONG.
  for (ULONG i = 0; i < v.cal.cElems; ++i) {
    std::wstring one;
    if (HRESULT hr = text_form(element_of(v, i), one); FAILED(hr)) return hr;
    if (i > 0) text += L"; ";
    text += one;
  }
  return S_OK;
}

HRESULT text_form(const PROPVARIANT& v, std::wstring& text) {
  if (is_text(v.vt)) {
    text.assign(text_of(v));
    return S_OK;
  }
  if (v.vt == VT_EMPTY) {
    text.clear();
    return S_OK;
  }
  if (v.vt == VT_CLSID) {
    if (!v.puuid) return E_INVALIDARG;
    // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
    wchar_t braces[40] = {};
    StringFromGUID2(*v.puuid, braces, 40);
    text = braces;
    return S_OK;
  }
  if (element_size(v.vt)) return join_elements(v, text);
  if (v.vt == (VT_ARRAY | VT_BSTR)) {
    text.clear();
    // Both bounds are inclusive, and an array without elements has its upper bound below its lower
    // one, so the loop is skipped and the text stays empty.
    LONG low = 0, high = -1;
    if (!v.parray || FAILED(SafeArrayGetLBound(v.parray, 1, &low)) || FAILED(SafeArrayGetUBound(v.parray, 1, &high)))
      return E_INVALIDARG;
    for (LONG i = low; i <= high; ++i) {
      BSTR element = nullptr;
      if (HRESULT hr = SafeArrayGetElement(v.parray, &i, &element); FAILED(hr)) return hr;
      // The separator test compares with the lower bound, not 0, because a SAFEARRAY may start at
      // any index.
      if (i > low) text += L"; ";
      text.append(element ? element : L"", SysStringLen(element));
      // SafeArrayGetElement hands out a copy of the BSTR, which has to be freed on each pass.
      SysFreeString(element);
    }
    return S_OK;
  }
  if (!is_number(v.vt) && v.vt != VT_FILETIME) return DISP_E_TYPEMISMATCH;
  VARIANT as_variant, as_text;
  VariantInit(&as_variant);
  VariantInit(&as_text);
  // A FILETIME becomes a VT_DATE in this step, so its text is that of a date and not a count of
  // ticks.
  HRESULT hr = PropVariantToVariant(&v, &as_variant);
  if (SUCCEEDED(hr)) hr = VariantChangeType(&as_text, &as_variant, 0, VT_BSTR);
  if (SUCCEEDED(hr)) text.assign(as_text.bstrVal ? as_text.bstrVal : L"", SysStringLen(as_text.bstrVal));
  VariantClear(&as_variant);
  VariantClear(&as_text);
  return hr;
}

// A number, boolean or date of the type from a number of any type.
HRESULT number_as(const VARIANT& from, VARTYPE vt, PROPVARIANT& out) {
  VARIANT changed;
  VariantInit(&changed);
  HRESULT hr = VariantChangeType(&changed, &from, 0, vt);
  if (FAILED(hr)) return hr;
  PropVariantInit(&out);
  out.vt = vt;
  // Copies the whole eight-byte payload whichever member is in use. Callers pass only number
  // types, so the changed VARIANT owns nothing and needs no clearing.
  out.uhVal.QuadPart = changed.ullVal;
  return S_OK;
}

// The number a text spells, blanks around it aside.
HRESULT number_from_text(std::wstring_view text, VARTYPE vt, PROPVARIANT& out) {
  const auto first = text.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return DISP_E_TYPEMISMATCH;
  // With " 42" and a tab after it, first is 1 and the last non-blank is at 2, so the length is 2 -
  // 1 + 1 = 2 and "42" remains.
  text = text.substr(first, text.find_last_not_of(L" \t") - first + 1);
  VARIANT number;
  VariantInit(&number);
  if (vt == VT_BOOL && (win::equal_ignoring_case(text, L"true") || win::equal_ignoring_case(text, L"false"))) {
    number.vt = VT_BOOL;
    number.boolVal = win::equal_ignoring_case(text, L"true") ? VARIANT_TRUE : VARIANT_FALSE;
    return number_as(number, vt, out);
  }
  // The wcsto functions need a terminator, and the trimmed view may end in the middle of the
  // source text, hence the copy.
  const std::wstring whole(text);
  wchar_t* end = nullptr;
  // These functions set errno on a range error but do not reset it on success, so an old ERANGE
  // would otherwise be taken for an overflow.
  errno = 0;
  const std::size_t digits_from = (whole[0] == L'-' || whole[0] == L'+') ? 1 : 0;
  const bool integral = whole.size() > digits_from &&
                        whole.find_first_not_of(L"0123456789", digits_from) == std::wstring::npos;
  // Unsigned parsing lets texts up to 18446744073709551615 through, and only those with a minus
  // sign take the signed path. Fitting the number into a narrower target is left to number_as.
  if (integral && whole[0] != L'-') {
    number.vt = VT_UI8;
    number.ullVal = std::wcstoull(whole.c_str(), &end, 10);
  } else if (integral) {
    number.vt = VT_I8;
    number.llVal = std::wcstoll(whole.c_str(), &end, 10);
  } else if (vt == VT_R8 || vt == VT_R4 || vt == VT_DATE) {
    number.vt = VT_R8;
    number.dblVal = std::wcstod(whole.c_str(), &end);
    // The whole text has to be consumed: "1.5x" stops at the x and is refused. For whole-number
    // and boolean targets, "1.5" never gets this far and is a type mismatch.
    if (end != whole.c_str() + whole.size()) return DISP_E_TYPEMISMATCH;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  if (errno == ERANGE) return DISP_E_OVERFLOW;
  return number_as(number, vt, out);
}

// Ticks per day and the days from 1601-01-01 to the OLE epoch 1899-12-30.
constexpr double k_ticks_per_day = 864000000000.0;
constexpr double k_days_1601_to_1899 = 109205.0;

}  // namespace

void PropVariantInit(PROPVARIANT* pvar) {
  // Zero is VT_EMPTY, so the result is a valid empty value. Nothing is freed, so this is for
  // storage that does not yet own anything.
  if (pvar) std::memset(static_cast<void*>(pvar), 0, sizeof(*pvar));
}

HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (!pvar) return S_OK;
  switch (pvar->vt) {
    case VT_BSTR: SysFreeString(pvar->bstrVal); break;
    case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
    case VT_CLSID: CoTaskMemFree(pvar->puuid); break;
    case VT_UNKNOWN:
      if (pvar->punkVal) pvar->punkVal->Release();
      break;
    case VT_ARRAY | VT_BSTR:
      // If the array cannot be destroyed, the early return keeps the value intact, still holding
      // it.
      if (HRESULT hr = SafeArrayDestroy(pvar->parray); FAILED(hr)) return hr;
      break;
    case VT_VECTOR | VT_LPWSTR:
      // The texts go first, since the block freed after them holds the only pointers to them.
      for (ULONG i = 0; i < pvar->calpwstr.cElems; ++i) CoTaskMemFree(pvar->calpwstr.pElems[i]);
      CoTaskMemFree(pvar->calpwstr.pElems);
      break;
    case VT_VECTOR | VT_BSTR:
      for (ULONG i = 0; i < pvar->cabstr.cElems; ++i) SysFreeString(pvar->cabstr.pElems[i]);
      CoTaskMemFree(pvar->cabstr.pElems);
      break;
    case VT_VECTOR | VT_UI8:
    case VT_VECTOR | VT_I4:
      CoTaskMemFree(pvar->cal.pElems);
      break;
    default:
      // Scalars and FILETIME own no memory and just fall through to the reset; an unknown type
      // returns before it.
      if (!is_scalar(pvar->vt) && pvar->vt != VT_FILETIME) return DISP_E_BADVARTYPE;
  }
  PropVariantInit(pvar);
  return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
  if (!pvarDest || !pvarSrc) return E_INVALIDARG;
  const PROPVARIANT& from = *pvarSrc;
  // The bitwise copy already completes scalars, FILETIME and interface pointers. The branches
  // below replace each owned pointer so that the two values never share memory.
  PROPVARIANT copy = from;
  if (is_text(from.vt)) {
    // A null text stays null; going through text_of would turn it into an allocated empty string.
    // Null elements inside a vector do take that route and come out as empty texts.
    if (from.vt == VT_LPWSTR && !from.pwszVal) {
      copy.pwszVal = nullptr;
    } else if (from.vt == VT_BSTR && !from.bstrVal) {
      copy.bstrVal = nullptr;
    } else if (HRESULT hr = store_text(text_of(from), from.vt, copy); FAILED(hr)) {
      return hr;
    }
  } else if (from.vt == VT_CLSID) {
    copy.puuid = nullptr;
    if (from.puuid) {
      copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      if (!copy.puuid) return E_OUTOFMEMORY;
      *copy.puuid = *from.puuid;
    }
  } else if (from.vt == VT_UNKNOWN) {
    if (from.punkVal) from.punkVal->AddRef();
  } else if (from.vt == (VT_ARRAY | VT_BSTR)) {
    copy.parray = nullptr;
    if (from.parray) {
      if (HRESULT hr = SafeArrayCopy(from.parray, &copy.parray); FAILED(hr)) return hr;
    }
  } else if (const std::size_t size = element_size(from.vt)) {
    const ULONG count = from.cal.cElems;
    void* block = count ? CoTaskMemAlloc(count * size) : nullptr;
    if (count && !block) return E_OUTOFMEMORY;
    copy.cal.pElems = static_cast<LONG*>(block);
    // This finishes number vectors. For text vectors the block now holds the source's own pointers
    // until the loop replaces them one by one.
    if (count) std::memcpy(block, from.cal.pElems, count * size);
    // Texts are copied one by one; a failure frees what was copied.
    if (from.vt == (VT_VECTOR | VT_LPWSTR) || from.vt == (VT_VECTOR | VT_BSTR)) {
      for (ULONG i = 0; i < count; ++i) {
        PROPVARIANT one;
        HRESULT hr = store_text(text_of(element_of(from, i)), static_cast<VARTYPE>(from.vt & VT_TYPEMASK), one);
        if (FAILED(hr)) {
          // Cutting the count to i makes PropVariantClear free only the texts already copied. If
          // element 1 of 3 fails, it frees element 0 and the block, and leaves the source's
          // pointers at 1 and 2 alone.
          copy.cal.cElems = i;
          PropVariantClear(&copy);
          return hr;
        }
        if (from.vt == (VT_VECTOR | VT_BSTR)) copy.cabstr.pElems[i] = one.bstrVal;
        else copy.calpwstr.pElems[i] = one.pwszVal;
      }
    }
  } else if (!is_scalar(from.vt) && from.vt != VT_FILETIME) {
    return DISP_E_BADVARTYPE;
  }
  *pvarDest = copy;
  return S_OK;
}

HRESULT PropVariantChangeType(PROPVARIANT* ppropvarDest, const PROPVARIANT& propvarSrc, PROPVAR_CHANGE_FLAGS,
                              VARTYPE vt) {
  if (!ppropvarDest) return E_INVALIDARG;
  PROPVARIANT result;
  PropVariantInit(&result);
  HRESULT hr = S_OK;
  // The same type is a plain deep copy, which is also the only way to get a vector, array, CLSID
  // or interface out of this function.
  if (propvarSrc.vt == vt) {
    hr = PropVariantCopy(&result, &propvarSrc);
  } else if (is_text(vt)) {
    std::wstring text;
    hr = text_form(propvarSrc, text);
    if (SUCCEEDED(hr)) hr = store_text(text, vt, result);
  } else if (is_number(vt) && is_text(propvarSrc.vt)) {
    hr = number_from_text(text_of(propvarSrc), vt, result);
  } else if (is_number(vt) && (is_number(propvarSrc.vt) || propvarSrc.vt == VT_FILETIME || propvarSrc.vt == VT_EMPTY)) {
    VARIANT from;
    VariantInit(&from);
    // A FILETIME turns into an OLE date here, so the number it gives is days from 1899-12-30, not
    // ticks.
    hr = PropVariantToVariant(&propvarSrc, &from);
    if (SUCCEEDED(hr)) hr = number_as(from, vt, result);
  } else {
    hr = DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  // Clearing waits until the result is complete because the source may be the same object. It
  // reads the destination's type, so the destination must be initialised beforehand.
  PropVariantClear(ppropvarDest);
  *ppropvarDest = result;
  return S_OK;
}

namespace {

int sign_of(int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

int compare_numbers(const PROPVARIANT& a, const PROPVARIANT& b) {
  PROPVARIANT x, y;
  PropVariantInit(&x);
  PropVariantInit(&y);
  // Whole numbers compare exactly; anything with a fraction as doubles.
  auto integral = [](VARTYPE vt) { return vt != VT_R4 && vt != VT_R8 && vt != VT_DATE; };
  if (integral(a.vt) && integral(b.vt)) {
    // An unsigned value above INT64_MAX cannot become a VT_I8, so it is settled first: it is
    // greater than any other whole number, and two such values compare unsigned.
    const bool a_big = a.vt == VT_UI8 && a.uhVal.QuadPart > static_cast<ULONGLONG>(INT64_MAX);
    const bool b_big = b.vt == VT_UI8 && b.uhVal.QuadPart > static_cast<ULONGLONG>(INT64_MAX);
    if (a_big || b_big) {
      if (a_big && b_big) return sign_of(a.uhVal.QuadPart < b.uhVal.QuadPart ? -1 : a.uhVal.QuadPart > b.uhVal.QuadPart);
      return a_big ? 1 : -1;
    }
    if (FAILED(PropVariantChangeType(&x, a, 0, VT_I8)) || FAILED(PropVariantChangeType(&y, b, 0, VT_I8)))
      return sign_of(a.vt - b.vt);
    return x.hVal.QuadPart < y.hVal.QuadPart ? -1 : x.hVal.QuadPart > y.hVal.QuadPart;
  }
  if (FAILED(PropVariantChangeType(&x, a, 0, VT_R8)) || FAILED(PropVariantChangeType(&y, b, 0, VT_R8)))
    return sign_of(a.vt - b.vt);
  return x.dblVal < y.dblVal ? -1 : x.dblVal > y.dblVal;
}

int compare_values(const PROPVARIANT& a, const PROPVARIANT& b, PROPVAR_COMPARE_FLAGS flags) {
  const bool a_empty = a.vt == VT_EMPTY || a.vt == VT_NULL, b_empty = b.vt == VT_EMPTY || b.vt == VT_NULL;
  if (a_empty || b_empty) {
    if (a_empty && b_empty) return 0;
    const int empty_first = (flags & PVCF_TREATEMPTYASGREATERTHAN) ? 1 : -1;
    // The sign flips when the empty value is on the right, so swapping the operands gives the
    // opposite answer.
    return a_empty ? empty_first : -empty_first;
  }
  if (is_text(a.vt) && is_text(b.vt)) {
    const bool exact = (flags & (PVCF_USESTRCMP | PVCF_USESTRCMPC)) != 0;
    return sign_of(exact ? text_of(a).compare(text_of(b)) : win::compare_ignoring_case(text_of(a), text_of(b)));
  }
  if ((is_number(a.vt) || a.vt == VT_FILETIME) && (is_number(b.vt) || b.vt == VT_FILETIME)) {
    if (a.vt == VT_FILETIME && b.vt == VT_FILETIME) {
      // Two file times compare as full 64-bit tick counts, as a double could not tell neighbouring
      // ticks apart. High 1 with low 0 is 4294967296, just above high 0 with low 0xFFFFFFFF.
      const ULONGLONG x = (ULONGLONG{a.filetime.dwHighDateTime} << 32) | a.filetime.dwLowDateTime;
      const ULONGLONG y = (ULONGLONG{b.filetime.dwHighDateTime} << 32) | b.filetime.dwLowDateTime;
      return x < y ? -1 : x > y;
    }
    return compare_numbers(a, b);
  }
  if (element_size(a.vt) && a.vt == b.vt) {
    // Only the shared length is compared before the counts decide: {1, 2} comes before {1, 2, 3},
    // but {1, 3} comes after it because the second element settles the order.
    const ULONG common = a.cal.cElems < b.cal.cElems ? a.cal.cElems : b.cal.cElems;
    for (ULONG i = 0; i < common; ++i)
      if (int order = compare_values(element_of(a, i), element_of(b, i), flags)) return order;
    return a.cal.cElems < b.cal.cElems ? -1 : a.cal.cElems > b.cal.cElems;
  }
  if (a.vt == VT_CLSID && b.vt == VT_CLSID && a.puuid && b.puuid)
    return sign_of(std::memcmp(a.puuid, b.puuid, sizeof(CLSID)));
  // A text against a number: the right one in the left one's type.
  PROPVARIANT changed;
  PropVariantInit(&changed);
  // The left value's type decides how the pair is compared: text "10" against the number 9
  // compares "10" with "9" as texts and gives -1. Both sides are then texts or numbers, so the
  // recursive call ends in an earlier branch.
  if ((is_text(a.vt) || is_number(a.vt)) && SUCCEEDED(PropVariantChangeType(&changed, b, 0, a.vt))) {
    const int order = compare_values(a, changed, flags);
    // The changed value may own a newly allocated text.
    PropVariantClear(&changed);
    return order;
  }
  return a.vt < b.vt ? -1 : a.vt > b.vt;
}

}  // namespace

int PropVariantCompareEx(REFPROPVARIANT propvar1, REFPROPVARIANT propvar2, PROPVAR_COMPARE_UNIT,
                         PROPVAR_COMPARE_FLAGS flags) {
  return compare_values(propvar1, propvar2, flags);
}

HRESULT InitPropVariantFromUInt64Vector(const ULONGLONG* prgn, ULONG cElems, PROPVARIANT* ppropvar) {
  // A null array is accepted when the count is 0; the vector then keeps the null block left by
  // PropVariantInit.
  if (!ppropvar || (!prgn && cElems)) return E_INVALIDARG;
  PROPVARIANT result;
  PropVariantInit(&result);
  result.vt = VT_VECTOR | VT_UI8;
  if (cElems) {
    result.cauh.pElems = static_cast<ULARGE_INTEGER*>(CoTaskMemAlloc(cElems * sizeof(ULARGE_INTEGER)));
    if (!result.cauh.pElems) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < cElems; ++i) result.cauh.pElems[i].QuadPart = prgn[i];
  }
  result.cauh.cElems = cElems;
  *ppropvar = result;
  return S_OK;
}

HRESULT VariantToPropVariant(const VARIANT* pVar, PROPVARIANT* pPropVar) {
  if (!pVar || !pPropVar) return E_INVALIDARG;
  PROPVARIANT result;
  PropVariantInit(&result);
  result.vt = pVar->vt;
  if (is_scalar(pVar->vt)) {
    // All scalars lie within the same eight bytes, so one 64-bit copy carries them without a case
    // for each type.
    result.uhVal.QuadPart = pVar->ullVal;
  } else if (pVar->vt == VT_BSTR) {
    result.bstrVal = SysAllocStringLen(pVar->bstrVal, SysStringLen(pVar->bstrVal));
    if (!result.bstrVal) return E_OUTOFMEMORY;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  *pPropVar = result;
  return S_OK;
}

HRESULT PropVariantToVariant(const PROPVARIANT* pPropVar, VARIANT* pVar) {
  if (!pPropVar || !pVar) return E_INVALIDARG;
  // The finished result is written over the target without a VariantClear, so the caller should
  // pass a VARIANT that owns nothing.
  VARIANT result;
  VariantInit(&result);
  if (is_scalar(pPropVar->vt)) {
    result.vt = pPropVar->vt;
    result.ullVal = pPropVar->uhVal.QuadPart;
  } else if (pPropVar->vt == VT_BSTR || pPropVar->vt == VT_LPWSTR) {
    const wchar_t* text = pPropVar->vt == VT_BSTR ? pPropVar->bstrVal : pPropVar->pwszVal;
    UINT length = pPropVar->vt == VT_BSTR ? SysStringLen(pPropVar->bstrVal)
                                          : static_cast<UINT>(text ? std::wcslen(text) : 0);
    result.vt = VT_BSTR;
    result.bstrVal = SysAllocStringLen(text, length);
    if (!result.bstrVal) return E_OUTOFMEMORY;
  } else if (pPropVar->vt == VT_FILETIME) {
    ULONGLONG ticks = (static_cast<ULONGLONG>(pPropVar->filetime.dwHighDateTime) << 32) |
                      pPropVar->filetime.dwLowDateTime;
    result.vt = VT_DATE;
    // Ticks are divided into days from 1601 and then shifted to the OLE epoch: 109205.5 days'
    // worth gives 0.5, which is noon on 1899-12-30.
    result.date = static_cast<double>(ticks) / k_ticks_per_day - k_days_1601_to_1899;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  *pVar = result;
  return S_OK;
}
