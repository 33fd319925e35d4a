// The class library's property page: each method before activation, while active and after
// deactivation; the page as a hidden child in its rectangle; its title and size; the counted
// objects; the dirty flag told to the site; the page's keyboard through its dialog handling.
#include <gtest/gtest.h>

#include "platform/atl/atlcom.h"
#include "platform/atl/atlctl.h"
#include "platform/tests/control_test_support.h"

namespace {

using namespace control_test;

// Hosts an ATL property page directly in a plain top-level window, so each interface call can be
// checked without a property sheet. The template and strings come from tables built in memory,
// Page joins ATL's page and dialog implementations, and Site records what the page reports. The
// fixture gives every test a new page and two windows. Activate creates the page's window, Show
// and Move need that window, and Deactivate destroys it but leaves the object usable.
constexpr int IDD_PAGE = 400;
constexpr int IDS_PAGE_TITLE = 401;
constexpr int IDS_PAGE_DOC = 402;
constexpr int IDC_PAGE_EDIT = 410;
constexpr int IDC_PAGE_CHECK = 411;

// The style has no WS_VISIBLE, so the page is made hidden and waits for Show. Tab follows the
// order of the controls, from the edit to the check box. The 200 by 100 dialog units are the
// source of the pixel sizes that GetPageInfo is tested for.
win::ui::dialog_template page_template() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  d.cx = 200;
  d.cy = 100;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.controls = {
      {IDC_PAGE_EDIT, L"Edit", L"", 7, 7, 100, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 0, {}},
      {IDC_PAGE_CHECK, L"Button", L"Check", 7, 27, 100, 10, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
  };
  return d;
}

const win::resource_table g_page_resources{win::ui::dialog_resource(IDD_PAGE, page_template())};
const win::string_table g_page_strings{{IDS_PAGE_TITLE, L"General"}, {IDS_PAGE_DOC, L"The general settings"}};

// The two ATL bases meet in this class: the page implementation answers the interface and reaches
// the window, m_hWnd, through the dialog implementation. The message map is empty, so messages get
// the default dialog handling.
class Page : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
             public ATL::IPropertyPageImpl<Page>,
             public ATL::CDialogImpl<Page> {
 public:
  // ATL looks the template up through a member of exactly this name.
  enum { IDD = IDD_PAGE };
  Page() {
    // GetPageInfo turns these ids into text. No help file id is set, which is why the page reports
    // a null help file.
    m_dwTitleID = IDS_PAGE_TITLE;
    m_dwDocStringID = IDS_PAGE_DOC;
    m_dwHelpContext = 17;
  }
  BEGIN_COM_MAP(Page)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()
  BEGIN_MSG_MAP(Page)
  END_MSG_MAP()
};

// Keeps every status change in order of arrival. It also serves as an ordinary counted object for
// the SetObjects checks.
class Site : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IPropertyPageSite {
 public:
  BEGIN_COM_MAP(Site)
    COM_INTERFACE_ENTRY(IPropertyPageSite)
  END_COM_MAP()
  STDMETHOD(OnStatusChange)(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  STDMETHOD(GetLocaleID)(LCID* id) override {
    *id = 0x0409;
    return S_OK;
  }
  STDMETHOD(GetPageContainer)(IUnknown** unknown) override {
    *unknown = nullptr;
    return E_NOTIMPL;
  }
  // S_FALSE tells the page that the site did not use the key.
  STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }
  std::vector<DWORD> changes;
};

template <class T>
T* make_object() {
  ATL::CComObject<T>* object = nullptr;
  EXPECT_EQ(ATL::CComObject<T>::CreateInstance(&object), S_OK);
  // CreateInstance leaves the count at zero, so this reference is the caller's own, to be given
  // back with Release.
  object->AddRef();
  return object;
}

// The references an object holds now.
ULONG references(IUnknown* object) {
  // Release returns the count that remains, so a pair of calls reads it without changing it: 2
  // goes to 3 and comes back as 2.
  object->AddRef();
  return object->Release();
}

struct PropertyPageTest : ::testing::Test {
  void SetUp() override {
    sheet = ui_test::top(L"sheet", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    outside = ui_test::top(L"outside", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    page = make_object<Page>();
  }
  void TearDown() override {
    // Succeeds in every state, so tests that already deactivated the page need no special case. It
    // comes before the release and before the sheet goes, while the page's window still has both.
    page->Deactivate();
    page->Release();
    DestroyWindow(outside);
    DestroyWindow(sheet);
  }
  HWND sheet = nullptr, outside = nullptr;
  Page* page = nullptr;
  driver::strict_policy policy;
};

TEST_F(PropertyPageTest, EachMethodBeforeWhileAndAfterActivation) {
  // 300 by 163 pixels, the page's own size at the default DPI.
  RECT place{10, 20, 310, 183};
  MSG tab{};
  MSG elsewhere{outside, WM_KEYDOWN, 'A', 0, 0, {}};
  MSG idle{nullptr, WM_NULL, 0, 0, 0, {}};
  PROPPAGEINFO info{};
  IUnknown* objects[1] = {nullptr};
  // One row for each call, with the result expected in each of three states. The calls are lambdas
  // so that they run afresh in every state and see the page as it is then.
  const struct {
    const char* what;
    std::function<HRESULT()> call;
    // The results also fix the order of checks: Move without a rectangle fails for the missing
    // window first, while Activate looks at the rectangle first, even when the page is already
    // active.
    HRESULT before, active, after;
  } methods[] = {
      {"Show", [&] { return page->Show(SW_SHOW); }, E_UNEXPECTED, S_OK, E_UNEXPECTED},
      {"Move", [&] { return page->Move(&place); }, E_UNEXPECTED, S_OK, E_UNEXPECTED},
      {"Move without a rectangle", [&] { return page->Move(nullptr); }, E_UNEXPECTED, E_POINTER, E_UNEXPECTED},
      {"Activate without a rectangle", [&] { return page->Activate(sheet, nullptr, TRUE); }, E_POINTER, E_POINTER, E_POINTER},
      {"IsPageDirty", [&] { return page->IsPageDirty(); }, S_FALSE, S_FALSE, S_FALSE},
      {"Apply", [&] { return page->Apply(); }, S_OK, S_OK, S_OK},
      {"Help", [&] { return page->Help(L"C:\\help"); }, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
      {"GetPageInfo", [&] {
         // The strings belong to the caller and are freed on every run; CoTaskMemFree accepts the
         // null help file.
         const HRESULT hr = page->GetPageInfo(&info);
         CoTaskMemFree(info.pszTitle);
         CoTaskMemFree(info.pszDocString);
         CoTaskMemFree(info.pszHelpFile);
         return hr;
       }, S_OK, S_OK, S_OK},
      {"GetPageInfo without a record", [&] { return page->GetPageInfo(nullptr); }, E_POINTER, E_POINTER, E_POINTER},
      {"SetObjects without objects", [&] { return page->SetObjects(1, nullptr); }, E_POINTER, E_POINTER, E_POINTER},
      {"SetObjects of none", [&] { return page->SetObjects(0, objects); }, S_OK, S_OK, S_OK},
      {"TranslateAccelerator of a key for the page", [&] {
         // Built anew on each call because the focus moves: the key goes to the focused control
         // inside the page, or to the page itself if the focus is elsewhere.
         tab = MSG{GetFocus() && IsChild(page->m_hWnd, GetFocus()) ? GetFocus() : page->m_hWnd, WM_KEYDOWN, VK_TAB, 0, 0, {}};
         return page->TranslateAccelerator(&tab);
       }, S_FALSE, S_OK, S_FALSE},
      {"TranslateAccelerator of a key for another window", [&] { return page->TranslateAccelerator(&elsewhere); },
       S_FALSE, S_FALSE, S_FALSE},
      {"TranslateAccelerator of no input", [&] {
         // Aimed at the page, but not a keyboard or mouse message, so it is left alone even while
         // the page is active.
         idle.hwnd = page->m_hWnd;
         return page->TranslateAccelerator(&idle);
       }, S_FALSE, S_FALSE, S_FALSE},
      {"TranslateAccelerator without a message", [&] { return page->TranslateAccelerator(nullptr); }, E_POINTER, E_POINTER,
       E_POINTER},
      {"Deactivate", [&] { return page->Deactivate(); }, S_OK, S_OK, S_OK},
  };
  // The second parameter is a pointer to a function that picks the column; a lambda without
  // captures converts to it.
  const auto run = [&](const char* state, HRESULT expected_of_state(const decltype(methods[0])&)) {
    for (const auto& m : methods) {
      const bool deactivates = std::string(m.what) == "Deactivate";
      if (deactivates && std::string(state) == "active") continue;  // run at the end of the state
      EXPECT_EQ(m.call(), expected_of_state(m)) << m.what << " " << state;
    }
  };
  run("before activation", [](const auto& m) { return m.before; });
  ASSERT_EQ(page->Activate(sheet, &place, TRUE), S_OK);
  EXPECT_EQ(page->Activate(sheet, &place, TRUE), E_UNEXPECTED) << "a second activation while the page has its window";
  run("active", [](const auto& m) { return m.active; });
  EXPECT_EQ(page->Deactivate(), S_OK);
  // The last column equals the first in every row: deactivation takes the page back to where it
  // began.
  run("after deactivation", [](const auto& m) { return m.after; });
  ui_test::pump();
}

TEST_F(PropertyPageTest, ThePageIsAHiddenChildInItsRectangleUntilDeactivated) {
  RECT place{10, 20, 210, 120};
  ASSERT_EQ(page->Activate(sheet, &place, TRUE), S_OK);
  // Kept aside because Deactivate clears m_hWnd, and the old handle is needed to see that the
  // window is gone.
  HWND window = page->m_hWnd;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), sheet);
  EXPECT_TRUE(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD);
  EXPECT_FALSE(IsWindowVisible(window)) << "hidden until Show";
  RECT r{};
  GetWindowRect(window, &r);
  // GetWindowRect answers in screen coordinates, while Activate took the sheet's; both corners are
  // mapped before comparing.
  MapWindowPoints(nullptr, sheet, reinterpret_cast<LPPOINT>(&r), 2);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 210);
  EXPECT_EQ(r.bottom, 120);
  EXPECT_EQ(page->Show(SW_SHOW), S_OK);
  EXPECT_TRUE(IsWindowVisible(window));
  RECT moved{0, 0, 100, 50};
  EXPECT_EQ(page->Move(&moved), S_OK);
  GetClientRect(window, &r);
  EXPECT_EQ(r.right, 100);
  EXPECT_EQ(r.bottom, 50);
  EXPECT_EQ(page->Show(SW_HIDE), S_OK);
  EXPECT_FALSE(IsWindowVisible(window));
  // Tab goes from the edit to the check box through the page's dialog handling.
  SetFocus(GetDlgItem(window, IDC_PAGE_EDIT));
  // The message is addressed to the focused edit, a child of the page, so the page takes the key
  // as its own.
  MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
  page->Show(SW_SHOW);
  EXPECT_EQ(page->TranslateAccelerator(&tab), S_OK);
  EXPECT_EQ(GetFocus(), GetDlgItem(window, IDC_PAGE_CHECK));
  EXPECT_EQ(page->Deactivate(), S_OK);
  EXPECT_FALSE(IsWindow(window)) << "deactivation destroys the page's window";
  EXPECT_EQ(page->m_hWnd, nullptr);
}

TEST_F(PropertyPageTest, PageInfoComesFromTheStringTableAndTheTemplate) {
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  ASSERT_NE(info.pszTitle, nullptr);
  EXPECT_STREQ(info.pszTitle, L"General");
  ASSERT_NE(info.pszDocString, nullptr);
  EXPECT_STREQ(info.pszDocString, L"The general settings");
  EXPECT_EQ(info.pszHelpFile, nullptr) << "no help file id";
  EXPECT_EQ(info.dwHelpContext, 17u);
  EXPECT_EQ(info.size.cx, 300) << "200 dialog units at 6 pixels per 4";
  EXPECT_EQ(info.size.cy, 163) << "100 dialog units at 13 pixels per 8, rounded";
  // Freed before the record is filled again, which overwrites the pointers.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  // The size is worked out again for the new DPI: 200 * 9 / 4 = 450, and 100 * 19 / 8 = 237.5,
  // rounded up to 238.
  win::ui::scoped_dpi dpi(144);
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.size.cx, 450) << "at 144 DPI the font's cell is 9 by 19";
  EXPECT_EQ(info.size.cy, 238);
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
}

TEST_F(PropertyPageTest, ObjectsAreACountedCopyAndTheSiteHearsOfDirtiness) {
  Site* first = make_object<Site>();
  Site* second = make_object<Site>();
  IUnknown* objects[2] = {first->GetUnknown(), second->GetUnknown()};
  EXPECT_EQ(page->SetObjects(2, objects), S_OK);
  EXPECT_EQ(page->m_nObjects, 2u);
  // One reference is the test's and one the page's.
  EXPECT_EQ(references(first->GetUnknown()), 2u);
  EXPECT_EQ(references(second->GetUnknown()), 2u);
  objects[0] = nullptr;
  EXPECT_EQ(page->m_ppUnk[0], first->GetUnknown()) << "a copy of the array";
  // A null array is accepted when the count is zero, and the call lets the held objects go.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(references(first->GetUnknown()), 1u);
  EXPECT_EQ(references(second->GetUnknown()), 1u);

  EXPECT_EQ(page->SetPageSite(first), S_OK);
  EXPECT_EQ(references(first->GetUnknown()), 2u);
  EXPECT_EQ(page->SetPageSite(second), E_UNEXPECTED) << "one site at a time";
  // The list of changes grows over the steps. Setting dirty a second time adds nothing, so the
  // site hears only of real changes.
  const struct {
    BOOL dirty;
    HRESULT is_dirty;
    std::vector<DWORD> changes;
  } steps[] = {
      {TRUE, S_OK, {PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE}},
      {TRUE, S_OK, {PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE}},
      {FALSE, S_FALSE, {PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE, PROPPAGESTATUS_CLEAN}},
  };
  for (const auto& s : steps) {
    page->SetDirty(s.dirty);
    EXPECT_EQ(page->IsPageDirty(), s.is_dirty) << s.dirty;
    EXPECT_EQ(first->changes, s.changes) << s.dirty;
  }
  // The old site has to be removed with null before another is accepted.
  EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(references(first->GetUnknown()), 1u);
  EXPECT_EQ(page->SetPageSite(second), S_OK);
  // Starts at the second element, as the first was set to null above. The page now holds this
  // object twice, as its site and as its object.
  page->SetObjects(1, objects + 1);
  page->Release();  // the page lets its site and objects go when it ends
  // TearDown uses the page, so a new one takes the place of the one released.
  page = make_object<Page>();
  EXPECT_EQ(references(second->GetUnknown()), 1u);
  first->Release();
  second->Release();
}

}  // namespace
