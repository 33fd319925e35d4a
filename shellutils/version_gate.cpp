// The Windows version code, the property system's converters and the comparison of variants.
#include "shellutils/shellutils.h"
#include "shellutils/system_binding.h"

namespace shellutils {

// Condenses the Windows version into a small code that rises with newer releases, with -1 when it
// can't be told, and gates the property system's converters on it. Below 9 a converter returns
// E_NOTIMPL before propsys.dll is involved; otherwise the call goes there by name and its HRESULT
// comes back unchanged. Variant comparison stands apart from the gate: shortcuts settle identity,
// nulls and differing types, then VarCmp decides, with raw_equal as its fallback.
long windows_version_code() {
  OSVERSIONINFOEXW extended{};
  extended.dwOSVersionInfoSize = sizeof(extended);
  // The extended record begins with the plain one's fields, so one buffer serves both calls.
  OSVERSIONINFOW& info = *reinterpret_cast<OSVERSIONINFOW*>(&extended);
  if (!GetVersionExW(&info)) {
    // Releases that predate the extended record still fill the plain one.
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!GetVersionExW(&info)) return -1;
  }
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS:
      return info.dwMinorVersion == 10 ? 1 : info.dwMinorVersion == 90 ? 2 : 0;
    case VER_PLATFORM_WIN32_NT:
      if (info.dwMajorVersion < 5) return 5;
      // For example 5.1 gives 7, 5.2 gives 8 and 5.0 gives 6.
      if (info.dwMajorVersion == 5) return info.dwMinorVersion == 1 ? 7 : info.dwMinorVersion == 2 ? 8 : 6;
      if (info.dwMajorVersion == 6) return info.dwMinorVersion >= 1 && info.dwMinorVersion <= 3 ? 13 : 9;
      return 13;
    default:
      return -1;
  }
}

}  // namespace shellutils

namespace {

HRESULT pass_result(HRESULT hr) { return hr; }

// Equal raw values of the types that the comparison of variants cannot order.
bool raw_equal(const VARIANT& left, const VARIANT& right) {
  switch (left.vt) {
    case VT_I1: return left.cVal == right.cVal;
    case VT_UI2: return left.uiVal == right.uiVal;
    case VT_UI4: return left.ulVal == right.ulVal;
    case VT_UINT: return left.uintVal == right.uintVal;
    case VT_UI8: return left.ullVal == right.ullVal;
    default: return false;
  }
}

}  // namespace

namespace ShellUtils {

HRESULT GetWindowsVersion(long* code) {
  if (!code) return E_POINTER;
  *code = shellutils::windows_version_code();
  return S_OK;
}

HRESULT VariantToPropVariant(const VARIANT* from, PROPVARIANT* to) {
  // The -1 of an unknown version is below 9 too, so it also ends here.
  if (shellutils::windows_version_code() < 9) return E_NOTIMPL;
  return shellutils::call_system_function<HRESULT(const VARIANT*, PROPVARIANT*)>(L"propsys.dll", "VariantToPropVariant",
                                                                                pass_result, from, to);
}

HRESULT PropVariantToVariant(const PROPVARIANT* from, VARIANT* to) {
  if (shellutils::windows_version_code() < 9) return E_NOTIMPL;
  return shellutils::call_system_function<HRESULT(const PROPVARIANT*, VARIANT*)>(L"propsys.dll", "PropVariantToVariant",
                                                                                pass_result, from, to);
}

HRESULT CompareVariants(const VARIANT* left, const VARIANT* right, int* equal) {
  if (!equal) return E_POINTER;
  // Two null pointers count as equal here, so the next test sees at most one null.
  if (left == right) {
    *equal = 1;
    return S_OK;
  }
  if (!left || !right) {
    *equal = 0;
    return S_OK;
  }
  // VarCmp answers VARCMP_NULL for two nulls, not VARCMP_EQ, so they are settled before it.
  if (left->vt == VT_NULL && right->vt == VT_NULL) {
    *equal = 1;
    return S_OK;
  }
  if (left->vt != right->vt) {
    *equal = 0;
    return S_OK;
  }
  // Less, greater and equal are all success codes, so only VARCMP_EQ may count as equal.
  HRESULT hr = VarCmp(const_cast<VARIANT*>(left), const_cast<VARIANT*>(right), LOCALE_USER_DEFAULT, 0);
  *equal = SUCCEEDED(hr) ? hr == VARCMP_EQ : raw_equal(*left, *right);
  return S_OK;
}

}  // namespace ShellUtils
