// The framework's message boxes and texts: silent in a service, string resources by number, error
// information shown from a COM object, and the product-name macros expanded without ever using a
// text as a printf format.
#include <gtest/gtest.h>

#include <string>

#include "platform/atl/atlcom.h"
#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"
#include "utils/settings/tests/settings_test_support.h"
#include "utils/ui/ui_text.h"

namespace {

// Calls the message box and text functions and checks what they would have shown, because boxes
// are recorded instead of waiting for a user. A test that expects a box scripts its answer first,
// makes the call and then reads the record. The record and the service flag outlive a single test,
// so the fixture resets both before and after each one. CErrorObject supplies error descriptions,
// and the module's lock count shows whether such an object was left alive. 0x1234 is 4660 in
// decimal, the number in the string's text, and its neighbour 0x1235 has no string here.
const win::string_table g_strings{{0x1234, L"Resource string 4660"}};

// An error object whose description can also fail.
class CErrorObject : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IErrorInfo {
 public:
  BEGIN_COM_MAP(CErrorObject)
  COM_INTERFACE_ENTRY(IErrorInfo)
  END_COM_MAP()

  STDMETHODIMP GetGUID(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetSource(BSTR*) override { return E_NOTIMPL; }
  // On failure out is left untouched, so a caller may read it only after a success. On success the
  // caller owns the string. Its percent signs would come out changed if the text were used as a
  // format.
  STDMETHODIMP GetDescription(BSTR* out) override {
    if (FAILED(answer)) return answer;
    *out = SysAllocString(L"The task file is damaged: 100% %s");
    return S_OK;
  }
  STDMETHODIMP GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetHelpContext(DWORD*) override { return E_NOTIMPL; }

  HRESULT answer = S_OK;
};

class MessageTexts : public qm_test::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // Taken after the base SetUp, so locks made there belong to the baseline.
    lock_ = ATL::_pAtlModule->GetLockCount();
    win::reset_message_boxes();
    win::mark_service_process(false);
  }
  void TearDown() override {
    // Cleared here as well, so that a service test which stops early does not silence the boxes of
    // the next test.
    win::mark_service_process(false);
    // ATL::CComObject locks the module for as long as it lives, so a missing Release shows up as a
    // difference here.
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), lock_) << "the module lock";
    win::reset_message_boxes();
    SettingsTest::TearDown();
  }
  static constexpr const wchar_t* k_user_name =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

  qm_testing::ui::strict_policy policy_;
  LONG lock_ = 0;
};

TEST_F(MessageTexts, AServiceProcessGetsOneAndNoBox) {
  win::mark_service_process(true);
  // The answer 1 equals IDOK, which a real yes/no box does not return. Code that compares the
  // answer with IDYES therefore takes the other branch in a service.
  EXPECT_EQ(ShowShellMessageBox(nullptr, L"Stop?", L"Quillmere", MB_YESNO), 1);
  ATL::CComObject<CErrorObject>* object = nullptr;
  ASSERT_EQ(ATL::CComObject<CErrorObject>::CreateInstance(&object), S_OK);
  // CreateInstance hands out an object with a count of 0. Without this reference, the first AddRef
  // and Release pair inside the call would delete it.
  object->AddRef();
  EXPECT_EQ(ShowErrorInfoMessageBox(L"Quillmere", object), S_OK);
  object->Release();
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(MessageTexts, ANumberIsTheModulesStringResource) {
  win::script_message_boxes({IDOK});
  // A pointer value that fits in 16 bits is taken as a resource number and not as the address of a
  // text.
  ShowShellMessageBox(nullptr, reinterpret_cast<LPCWSTR>(0x1234), reinterpret_cast<LPCWSTR>(0x1235), MB_OK);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Resource string 4660");
  EXPECT_EQ(boxes[0].caption, L"") << "a number without a string is an empty text";
}

TEST_F(MessageTexts, ErrorInformationIsShownOnlyWhenTheObjectHasADescription) {
  ATL::CComObject<CErrorObject>* described = nullptr;
  ASSERT_EQ(ATL::CComObject<CErrorObject>::CreateInstance(&described), S_OK);
  described->AddRef();
  ATL::CComObject<CErrorObject>* failing = nullptr;
  ASSERT_EQ(ATL::CComObject<CErrorObject>::CreateInstance(&failing), S_OK);
  failing->AddRef();
  failing->answer = E_OUTOFMEMORY;
  // A memory stream serves as a live COM object that does not offer IErrorInfo.
  IStream* no_error_info = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &no_error_info), S_OK);
  const struct {
    const char* what;
    IUnknown* object;
    HRESULT result;
    bool shown;
  } cases[] = {
      {"no object", nullptr, E_POINTER, false},
      {"an object without IErrorInfo", no_error_info, E_NOINTERFACE, false},
      {"a description that fails", failing, E_OUTOFMEMORY, false},
      {"a description", described, S_OK, true},
  };
  for (const auto& c : cases) {
    // Clearing per row makes the expected count exactly 1 or 0, whatever the row before has shown.
    win::reset_message_boxes();
    win::script_message_boxes({IDOK});
    EXPECT_EQ(ShowErrorInfoMessageBox(L"Quillmere", c.object), c.result) << c.what;
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), c.shown ? 1u : 0u) << c.what;
    if (c.shown) {
      EXPECT_EQ(boxes[0].owner, nullptr);
      EXPECT_EQ(boxes[0].text, L"The task file is damaged: 100% %s") << "shown as written";
      EXPECT_EQ(boxes[0].caption, L"Quillmere");
      EXPECT_EQ(boxes[0].style, MB_ICONERROR);
    }
  }
  win::reset_message_boxes();
  // A count of 0 after the test's own reference proves that the calls above kept none.
  EXPECT_EQ(described->Release(), 0u);
  EXPECT_EQ(failing->Release(), 0u);
  no_error_info->Release();
}

TEST_F(MessageTexts, MacrosExpandAndDoubledPercentSignsBecomeOneWithoutFormatting) {
  // The user's name for the drive, which holds what a printf format would read or write through.
  set_text(k_user_name, nullptr, L"50%s %n %%");
  // Only signs in the source collapse. In %DRIVE_NAME%%% the macro ends at the second sign and the
  // remaining pair becomes one, while the pair inside the inserted name stays, which gives three
  // signs at the end.
  const struct {
    const char* what;
    const wchar_t* source;
    BOOL result;
    std::wstring target;
  } cases[] = {
      {"the product name and a doubled sign", L"%APP_NAME% 100%%", TRUE, L"Quillmere 100%"},
      {"the drive's name as written", L"Open %DRIVE_NAME% now", TRUE, L"Open 50%s %n %% now"},
      {"only the name's own signs stay doubled", L"%DRIVE_NAME%%%", TRUE, L"50%s %n %%%"},
      {"a lone sign stays", L"100% sure", TRUE, L"100% sure"},
      {"an empty text", L"", FALSE, L"kept"},
  };
  for (const auto& c : cases) {
    // The preset text shows whether the target was written: an empty source answers FALSE and must
    // leave it alone.
    std::wstring target = L"kept";
    EXPECT_EQ(AssignExpandedAppString(target, c.source), c.result) << c.what;
    EXPECT_EQ(target, c.target) << c.what;
  }
}

TEST_F(MessageTexts, AWindowsCaptionGetsTheProductName) {
  HWND window = ui_test::top(L"%APP_NAME% login", WS_POPUP);
  EXPECT_TRUE(ExpandWindowTextMacros(window));
  EXPECT_EQ(qm_testing::ui::text(window), L"Quillmere login");
  HWND empty = ui_test::top(L"", WS_POPUP);
  EXPECT_FALSE(ExpandWindowTextMacros(empty)) << "nothing is set for an empty text";
  DestroyWindow(window);
  DestroyWindow(empty);
}

}  // namespace
