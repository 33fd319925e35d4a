// The mini shell hosting a property sheet handler: the handler initialised with the selection's
// ID-list array, its page taken by the shell's callback (or refused and destroyed by the handler),
// the page's references held from PSPCB_ADDREF to PSPCB_RELEASE, and OK reaching the page.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/tests/files_test_support.h"
#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/driver.h"
#include "testing/ui/shell_sheet_host.h"

namespace {

std::vector<BYTE> page_template() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  d.cx = 200;
  d.cy = 120;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.controls = {{100, L"Static", L"Sync settings", 7, 7, 100, 9, WS_CHILD | WS_VISIBLE, 0, 0, {}}};
  return win::ui::build_dialog_template(d);
}

// A handler as the item sheets are made: one page whose callback holds a reference on the handler.
class sheet_handler final : public IShellExtInit, public IShellPropSheetExt {
 public:
  // IUnknown shares the IShellExtInit pointer so that the object's identity stays the same;
  // IShellPropSheetExt is a second base at another address and needs its own cast.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IShellExtInit)
      *ppv = static_cast<IShellExtInit*>(this);
    else if (riid == IID_IShellPropSheetExt)
      *ppv = static_cast<IShellPropSheetExt*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack

  // Keeps the first item's path and the item count for the tests to compare. A null data object
  // gives E_INVALIDARG, and a failed GetData returns before there is a medium to release.
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) override {
    FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    HRESULT hr = data ? data->GetData(&format, &medium) : E_INVALIDARG;
    if (FAILED(hr)) return hr;
    const auto* base = static_cast<const BYTE*>(GlobalLock(medium.hGlobal));
    const auto* array = reinterpret_cast<const CIDA*>(base);
    // aoffset[0] leads to the folder's absolute list, aoffset[1] to the first item relative to it.
    // ILCombine joins them into a new list, which ILFree frees below.
    PIDLIST_ABSOLUTE item = ILCombine(reinterpret_cast<PCIDLIST_ABSOLUTE>(base + array->aoffset[0]),
                                      reinterpret_cast<PCUIDLIST_RELATIVE>(base + array->aoffset[1]));
    wchar_t path[MAX_PATH] = {};
    SHGetPathFromIDListW(item, path);
    selected = path;
    count = array->cidl;
    ILFree(item);
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return S_OK;
  }

  STDMETHODIMP AddPages(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) override {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    // PSP_DLGINDIRECT makes pResource a template in memory. Without PSP_USECALLBACK the callback
    // would not run and the page would hold no reference on the handler.
    page.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | PSP_USECALLBACK;
    page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data());
    page.pszTitle = L"Sync";
    page.pfnDlgProc = page_proc;
    // The page's way back to the handler, read by callback directly and by page_proc at
    // WM_INITDIALOG.
    page.lParam = reinterpret_cast<LPARAM>(this);
    page.pfnCallback = callback;
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    if (!handle) return E_OUTOFMEMORY;
    // Once add returns true the page belongs to the shell. A refused page is still the handler's,
    // and destroying it brings the PSPCB_RELEASE that gives the reference back.
    if (!add(handle, lParam)) {
      DestroyPropertySheetPage(handle);
      return E_FAIL;
    }
    return 1;
  }
  STDMETHODIMP ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

  // The 1 also answers PSPCB_CREATE, where 0 would keep the page from being created.
  static UINT callback(HWND, UINT message, PROPSHEETPAGEW* page) {
    auto* self = reinterpret_cast<sheet_handler*>(page->lParam);
    if (message == PSPCB_ADDREF) self->AddRef();
    if (message == PSPCB_RELEASE) self->Release();
    return 1;
  }
  static INT_PTR page_proc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
      return TRUE;
    }
    // Null until WM_INITDIALOG has stored the handler; a dialog can get messages such as
    // WM_SETFONT before that.
    auto* self = reinterpret_cast<sheet_handler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NOTIFY && self && reinterpret_cast<NMHDR*>(lParam)->code == PSN_APPLY) ++self->applied;
    return FALSE;
  }

  // Pages point into this vector through pResource, so it must stay unchanged while one of them
  // lives.
  std::vector<BYTE> bytes = page_template();
  std::wstring selected;
  UINT count = 0;
  int applied = 0;
  // Starts at 1 for the fixture's own hold; TearDown expects exactly that to remain.
  std::atomic<ULONG> refs{1};
};

class ShellSheetHost : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    // S_FALSE would mean COM was already initialised on this thread, so this also catches a
    // leftover CoInitialize.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    make_folder("Docs");
    write("Docs/a.txt");
  }
  void TearDown() override {
    EXPECT_EQ(handler.refs, 1u) << "every reference the pages took was given back";
    EXPECT_EQ(win::ui::live_property_sheet_pages(), 0u);
    CoUninitialize();
    TempDrive::TearDown();
  }
  sheet_handler handler;
  qm_testing::ui::strict_policy policy;
};

TEST_F(ShellSheetHost, TheHandlersPageIsShownInASheetOfTheSelection) {
  const auto sheet = qm_testing::ui::show_shell_sheet(static_cast<IShellExtInit*>(&handler), {L"T:\\Docs\\a.txt"}, true);
  EXPECT_EQ(sheet.initialized, S_OK);
  EXPECT_EQ(sheet.added, 1);
  EXPECT_EQ(sheet.pages, 1u);
  ASSERT_NE(sheet.window, nullptr);
  EXPECT_EQ(handler.selected, L"T:\\Docs\\a.txt");
  EXPECT_EQ(handler.count, 1u);
  EXPECT_EQ(qm_testing::ui::text(sheet.window), L"a.txt Properties");
  EXPECT_GT(handler.refs, 1u) << "the page holds the handler";
  // Takes the page down with its sheet, so that its reference is back before TearDown counts.
  DestroyWindow(sheet.window);
}

// The final 0 makes the host refuse the page, so E_FAIL here is AddPages' own answer after
// destroying it.
TEST_F(ShellSheetHost, APageTheShellRefusesIsDestroyedByTheHandler) {
  const auto sheet = qm_testing::ui::show_shell_sheet(static_cast<IShellExtInit*>(&handler), {L"T:\\Docs\\a.txt"}, true, nullptr, 0);
  EXPECT_EQ(sheet.added, E_FAIL);
  EXPECT_EQ(sheet.pages, 0u);
  EXPECT_EQ(sheet.window, nullptr);
}

TEST_F(ShellSheetHost, OkOnAModalSheetAppliesThePage) {
  // Installed before the sheet is shown, because the modal call does not return until the sheet
  // closes; OK has to be clicked from within its message loop.
  win::ui::add_dialog_idle_handler([](HWND dialog) {
    qm_testing::ui::click(GetDlgItem(dialog, IDOK));
    return true;
  });
  const auto sheet = qm_testing::ui::show_shell_sheet(static_cast<IShellExtInit*>(&handler), {L"T:\\Docs\\a.txt"}, false);
  EXPECT_EQ(sheet.result, 1);
  EXPECT_EQ(handler.applied, 1);
}

}  // namespace
