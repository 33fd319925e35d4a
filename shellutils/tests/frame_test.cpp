// The library frame: entry points, the version code, the bound converters, the comparison of variants and the string table.
#include <gtest/gtest.h>

#include "platform/atl/atlcom.h"
#include "platform/tests/com_test_support.h"
#include "shellutils/resource.h"
#include "shellutils/shellutils.h"

namespace {

class Frame : public ComBalance {
 protected:
  // The reported version and the built-in library exports are state outside the fixture object, so
  // a test that changed them would pass its changes on to the next test in the same process if
  // they were not put back here.
  void TearDown() override {
    win::reset_reported_version();
    win::restore_builtin_libraries();
    ComBalance::TearDown();
  }
  // Sets only the platform and the two version numbers. The other fields of the record keep their
  // defaults, so a test that needs the extended record refused has to build its own value.
  static void report(DWORD platform, DWORD major, DWORD minor) {
    win::windows_version version;
    version.platform_id = platform;
    version.major = major;
    version.minor = minor;
    win::set_reported_version(version);
  }
};

TEST_F(Frame, VersionCodesByPlatformAndVersion) {
  // Exact versions have their own codes, and an unlisted minor version falls back to a code of its
  // major version: NT 5.3 gives 6 like 5.0, and NT 6.4 gives 9 like 6.0. NT 3.51 shares code 5
  // with 4.0, while 6.1, 6.2, 6.3 and 10.0 all give 13. A platform other than the two Windows
  // families gives -1.
  struct Case {
    DWORD platform, major, minor;
    long code;
  } cases[] = {
      {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0},  {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 2}, {VER_PLATFORM_WIN32_NT, 4, 0, 5},
      {VER_PLATFORM_WIN32_NT, 3, 51, 5},      {VER_PLATFORM_WIN32_NT, 5, 0, 6},
      {VER_PLATFORM_WIN32_NT, 5, 1, 7},       {VER_PLATFORM_WIN32_NT, 5, 2, 8},
      {VER_PLATFORM_WIN32_NT, 5, 3, 6},       {VER_PLATFORM_WIN32_NT, 6, 0, 9},
      {VER_PLATFORM_WIN32_NT, 6, 1, 13},      {VER_PLATFORM_WIN32_NT, 6, 2, 13},
      {VER_PLATFORM_WIN32_NT, 6, 3, 13},      {VER_PLATFORM_WIN32_NT, 6, 4, 9},
      {VER_PLATFORM_WIN32_NT, 10, 0, 13},     {VER_PLATFORM_WIN32s, 3, 10, -1},
      {7, 10, 0, -1},
  };
  for (const auto& c : cases) {
    report(c.platform, c.major, c.minor);
    // 99 is no expected code, so a call that returned S_OK without writing its result would fail
    // the next check.
    long code = 99;
    EXPECT_EQ(ShellUtils::GetWindowsVersion(&code), S_OK);
    EXPECT_EQ(code, c.code) << "platform " << c.platform << " version " << c.major << "." << c.minor;
  }
}

TEST_F(Frame, VersionQueryFallsBackAndFailsToMinusOne) {
  win::windows_version old;
  old.platform_id = VER_PLATFORM_WIN32_NT;
  old.major = 4;
  // Refusing the extended record forces the second attempt with the plain one. NT 4.0 then gives
  // code 5, the same as in the table of the test above.
  old.extended_record = false;
  win::set_reported_version(old);
  long code = 99;
  ASSERT_EQ(ShellUtils::GetWindowsVersion(&code), S_OK);
  EXPECT_EQ(code, 5) << "the plain record answers when the extended one is refused";
  // With no version to report at all the call still succeeds. A caller learns of the failure from
  // the code -1 and not from the HRESULT.
  win::set_reported_version(std::nullopt);
  ASSERT_EQ(ShellUtils::GetWindowsVersion(&code), S_OK);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(ShellUtils::GetWindowsVersion(nullptr), E_POINTER);
}

// The reported version and the exports change between the calls here, with the same process and
// variants throughout. A converter remembered from an earlier call would keep its old answer and
// fail the later checks.
TEST_F(Frame, ConvertersAreBoundFromThePropertySystemOnEachCall) {
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_BSTR;
  in.bstrVal = SysAllocString(L"text");
  PROPVARIANT middle;
  PropVariantInit(&middle);
  VARIANT out;
  VariantInit(&out);

  // NT 5.1 is code 7 and refuses both converters; NT 6.0 below is code 9 and binds them.
  report(VER_PLATFORM_WIN32_NT, 5, 1);
  EXPECT_EQ(ShellUtils::VariantToPropVariant(&in, &middle), E_NOTIMPL) << "Windows XP has no property system";
  EXPECT_EQ(ShellUtils::PropVariantToVariant(&middle, &out), E_NOTIMPL);

  report(VER_PLATFORM_WIN32_NT, 6, 0);
  ASSERT_EQ(ShellUtils::VariantToPropVariant(&in, &middle), S_OK);
  EXPECT_EQ(middle.vt, VT_BSTR);
  ASSERT_EQ(ShellUtils::PropVariantToVariant(&middle, &out), S_OK);
  EXPECT_STREQ(out.bstrVal, L"text");
  // Clearing leaves out as VT_EMPTY, which the failing call further down must not change.
  VariantClear(&out);

  win::reset_reported_version();
  // This load takes one reference and the first FreeLibrary gives it back. The second can fail
  // only if nobody else holds a reference, so a converter that forgot to free the library after
  // its call would be caught here.
  HMODULE probe = LoadLibraryW(L"propsys.dll");
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(FreeLibrary(probe));
  EXPECT_FALSE(FreeLibrary(probe)) << "no call left the library loaded";

  win::remove_builtin_export(L"propsys.dll", "PropVariantToVariant");
  // 0x8007007F is Win32 error 127, ERROR_PROC_NOT_FOUND, as an HRESULT. On a version that should
  // have the converter, a missing export is told apart from E_NOTIMPL.
  EXPECT_EQ(ShellUtils::PropVariantToVariant(&middle, &out), static_cast<HRESULT>(0x8007007F));
  EXPECT_EQ(out.vt, VT_EMPTY);
  // A null name stands for more than one export: the other converter, not named in the removal
  // above, now fails too and with the same error.
  win::remove_builtin_export(L"propsys.dll", nullptr);
  EXPECT_EQ(ShellUtils::VariantToPropVariant(&in, &middle), static_cast<HRESULT>(0x8007007F));
  PropVariantClear(&middle);
  VariantClear(&in);
}

// Writes the bits through the 64-bit member of the union, so a narrower type sees only the low
// part. With VT_UI2 and 0x10007 the value read as 16 bits is 7, and the 1 above it stays as
// leftover. Types that need a double or a string are filled in by the caller afterwards.
VARIANT of(VARTYPE vt, ULONGLONG bits) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.ullVal = bits;
  return v;
}

TEST_F(Frame, CompareVariants) {
  VARIANT i4_one = of(VT_I4, 1), i2_one = of(VT_I2, 1), i4_two = of(VT_I4, 2), null_value = of(VT_NULL, 0);
  // The two VT_NULL values differ in their payload, 0 and 5, yet must compare equal because a null
  // has no value to compare.
  VARIANT null_other = of(VT_NULL, 5), r8_half = of(VT_R8, 0);
  r8_half.dblVal = 0.5;
  VARIANT r8_half_again = r8_half;
  VARIANT text_a = of(VT_BSTR, 0), text_b = of(VT_BSTR, 0), text_c = of(VT_BSTR, 0);
  // Two separate allocations with the same text make sure that the characters are compared and not
  // the pointers.
  text_a.bstrVal = SysAllocString(L"same");
  text_b.bstrVal = SysAllocString(L"same");
  text_c.bstrVal = SysAllocString(L"SAME");
  // VarCmp cannot order these types: their raw values decide.
  VARIANT ui8_big = of(VT_UI8, 0xFFFFFFFF00000001ull), ui8_big_again = of(VT_UI8, 0xFFFFFFFF00000001ull),
          ui8_other = of(VT_UI8, 0x00000000FFFFFFFFull), ui4 = of(VT_UI4, 7), ui4_again = of(VT_UI4, 7),
          ui2 = of(VT_UI2, 0x10007), ui2_same_low = of(VT_UI2, 0x20007), i1 = of(VT_I1, 3), i1_again = of(VT_I1, 3),
          uint_value = of(VT_UINT, 9), uint_again = of(VT_UINT, 9), int_value = of(VT_INT, 9),
          int_again = of(VT_INT, 9), unknown = of(VT_UNKNOWN, 0);
  // The type is part of the comparison: I4 1 and I2 1 are not equal. Raw values are compared at
  // the width of their type, so UI2 0x10007 and 0x20007 match on their low 16 bits, while the two
  // UI8 values are told apart by the full 64 bits. Two null pointers are equal, one null pointer
  // equals nothing.
  struct Case {
    const VARIANT* left;
    const VARIANT* right;
    int equal;
  } cases[] = {
      {nullptr, nullptr, 1},
      {&i4_one, &i4_one, 1},
      {&i4_one, nullptr, 0},
      {nullptr, &i4_one, 0},
      {&null_value, &null_other, 1},
      {&i4_one, &i2_one, 0},
      {&i4_one, &i4_two, 0},
      {&r8_half, &r8_half_again, 1},
      {&text_a, &text_b, 1},
      {&text_a, &text_c, 0},
      {&ui8_big, &ui8_big_again, 1},
      {&ui8_big, &ui8_other, 0},
      {&ui4, &ui4_again, 1},
      {&ui2, &ui2_same_low, 1},
      {&i1, &i1_again, 1},
      {&uint_value, &uint_again, 1},
      {&int_value, &int_again, 0},
      {&unknown, &unknown, 1},
  };
  for (const auto& c : cases) {
    // -1 is neither answer, so a result that was not written shows up.
    int equal = -1;
    EXPECT_EQ(ShellUtils::CompareVariants(c.left, c.right, &equal), S_OK);
    EXPECT_EQ(equal, c.equal) << "types " << (c.left ? c.left->vt : -1) << " and " << (c.right ? c.right->vt : -1);
  }
  // The same variant on both sides would be an easy yes, but the missing result pointer is still
  // refused.
  EXPECT_EQ(ShellUtils::CompareVariants(&i4_one, &i4_one, nullptr), E_POINTER);
  VariantClear(&text_a);
  VariantClear(&text_b);
  VariantClear(&text_c);
}

TEST_F(Frame, StringTableOfTheLibrary) {
  HMODULE library = nullptr;
  // The module is found from the address of one of its functions, so the test does not depend on
  // the library's file name.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(&ShellUtils::SizeToString), &library));
  struct Case {
    UINT id;
    const wchar_t* text;
  } cases[] = {{IDS_PROGRESS_TO, L"To %s"},
               {IDS_PROGRESS_CANCELING, L"Canceling..."},
               {IDS_PROGRESS_RESTORING_ITEM, L"Restoring '%s'"},
               {IDS_PROGRESS_RESTORING, L"Restoring..."},
               {IDS_BUTTON_OK, L"OK"},
               {IDS_BUTTON_TRY_AGAIN, L"Try Again"},
               {IDS_BUTTON_CONTINUE, L"Continue"},
               {IDS_OPEN, L"Open"},
               {IDS_CHOOSE_DEFAULT_PROGRAM, L"Choose default program..."}};
  for (const auto& c : cases) {
    wchar_t buffer[64];
    // LoadStringW returns the number of characters copied, and 0 when the module has no such
    // string.
    EXPECT_GT(LoadStringW(library, c.id, buffer, 64), 0) << c.id;
    EXPECT_STREQ(buffer, c.text);
  }
  wchar_t buffer[64];
  EXPECT_EQ(LoadStringW(library, 116, buffer, 64), 0);
  EXPECT_EQ(LoadStringW(nullptr, IDS_BUTTON_OK, buffer, 64), 0) << "the strings belong to the library, not the program";
}

// An object of the library's kind: it holds the module while it lives.
class Holder : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IUnknown {
 public:
  // CComObject builds the reference counting on this map, so the class can be created without
  // members of its own.
  BEGIN_COM_MAP(Holder)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()
};

TEST_F(Frame, EntryPoints) {
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ATL::CComObject<Holder>* object = nullptr;
  ASSERT_EQ(ATL::CComObject<Holder>::CreateInstance(&object), S_OK);
  // CreateInstance hands the object out with a count of zero. This first reference is the one
  // whose Release destroys the object and lets the library go.
  object->AddRef();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live object keeps the library";
  object->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  // The non-null marker shows that a refused request also clears the caller's pointer.
  IUnknown* factory = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IUnknown, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);

  // Set before the registration calls so that a locale changed inside them and not restored, even
  // on their failing path, would be seen.
  SetThreadLocale(0x0407);
  EXPECT_EQ(DllRegisterServer(), TYPE_E_CANTLOADLIBRARY) << "there is no type library to register";
  EXPECT_EQ(DllUnregisterServer(), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(GetThreadLocale(), LCID{0x0407}) << "the caller's locale comes back";
  SetThreadLocale(LOCALE_USER_DEFAULT);

  bool per_user = true;
  // The per-user switch outlives the DllInstall call. Another command line leaves it off, while
  // USER turns it on even though the registration itself fails, so it is set back at the end.
  ATL::AtlSetPerUserRegistration(false);
  EXPECT_EQ(DllInstall(TRUE, L"machine"), TYPE_E_CANTLOADLIBRARY);
  ATL::AtlGetPerUserRegistration(&per_user);
  EXPECT_FALSE(per_user);
  EXPECT_EQ(DllInstall(TRUE, L"USER"), TYPE_E_CANTLOADLIBRARY) << "the registration's result";
  ATL::AtlGetPerUserRegistration(&per_user);
  EXPECT_TRUE(per_user);
  EXPECT_EQ(DllInstall(FALSE, nullptr), TYPE_E_CANTLOADLIBRARY);
  ATL::AtlSetPerUserRegistration(false);
}

}  // namespace
