// Shell items on the system path (code 13) and the library's own path (code 7): items from ID
// lists, names and parents, display names for every form, attributes, comparison, handlers and
// the context-menu and item-array exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shellutils/tests/shell_fixture.h"

namespace {

using namespace shell_test;
using item_ptr = ATL::CComPtr<IShellItem>;

class ShellItems : public ShellUtilsOnTempDrive {};

// The position of a form here is the index into each row's names. A form added here needs a name
// at the same place in every row, since the loop reads that vector without a bounds check.
const SIGDN k_forms[] = {SIGDN_NORMALDISPLAY,          SIGDN_PARENTRELATIVEPARSING, SIGDN_DESKTOPABSOLUTEPARSING,
                         SIGDN_PARENTRELATIVEEDITING,  SIGDN_DESKTOPABSOLUTEEDITING, SIGDN_FILESYSPATH,
                         SIGDN_URL,                    SIGDN_PARENTRELATIVEFORADDRESSBAR};

// Folds a failure into the returned text so that one column of a table can hold names and errors
// alike. E_INVALIDARG, 0x80070057, comes back as "failed 2147942487".
std::wstring name_of(IShellItem* item, SIGDN form) {
  LPWSTR text = nullptr;
  HRESULT hr = item->GetDisplayName(form, &text);
  if (FAILED(hr)) return L"failed " + std::to_wstring(static_cast<unsigned>(hr));
  return taken(text);
}

// The two paths differ in three forms. For T:\Docs, code 13 gives the full path for absolute
// editing and a file URL, while code 7 gives "Docs" and the plain path. For the computer, which
// has no file path, code 13 refuses the file system and URL forms, while code 7 answers the
// parsing name for both.
TEST_F(ShellItems, ItemsFromListsOnBothPaths) {
  const std::wstring fail_invalid = L"failed " + std::to_wstring(static_cast<unsigned>(E_INVALIDARG));
  struct row {
    long code;
    std::wstring name;
    std::vector<std::wstring> names;  // in the order of k_forms
  } rows[] = {
      {13, L"T:\\Docs",
       {L"Docs", L"Docs", L"T:\\Docs", L"Docs", L"T:\\Docs", L"T:\\Docs", L"file:///T:/Docs", L"Docs"}},
      {7, L"T:\\Docs", {L"Docs", L"Docs", L"T:\\Docs", L"Docs", L"Docs", L"T:\\Docs", L"T:\\Docs", L"Docs"}},
      {13, k_computer,
       {L"Computer", k_computer, k_computer, L"Computer", L"Computer", fail_invalid, fail_invalid, L"Computer"}},
      {7, k_computer,
       {L"Computer", k_computer, k_computer, L"Computer", L"Computer", k_computer, k_computer, L"Computer"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    SCOPED_TRACE(std::string(r.name.begin(), r.name.end()));
    use_code(r.code);
    list_holder list(parse(r.name));
    item_ptr item;
    ASSERT_EQ(ShellUtils::CreateItemFromIDList(list.pidl, IID_IShellItem, reinterpret_cast<void**>(&item)), S_OK);
    for (std::size_t i = 0; i < std::size(k_forms); ++i) EXPECT_EQ(name_of(item, k_forms[i]), r.names[i]) << i;
  }
  for (long code : {13L, 7L}) {
    use_code(code);
    // A list made of nothing but its two-byte zero terminator stands for the desktop. It has no
    // last ID to serve as the child of a folder, and both paths refuse it.
    const USHORT empty = 0;
    item_ptr none;
    EXPECT_EQ(ShellUtils::CreateItemFromIDList(reinterpret_cast<PCIDLIST_ABSOLUTE>(&empty), IID_IShellItem,
                                               reinterpret_cast<void**>(&none)),
              E_INVALIDARG)
        << code;
    // Both arguments are bad here, and the missing output pointer decides the result on both
    // paths.
    EXPECT_EQ(ShellUtils::CreateItemFromIDList(nullptr, IID_IShellItem, nullptr), E_POINTER);
  }
  // A null list with a usable output pointer is pinned for the library's own path only. It answers
  // E_POINTER, unlike the empty list above, which is E_INVALIDARG.
  use_code(7);
  item_ptr none;
  EXPECT_EQ(ShellUtils::CreateItemFromIDList(nullptr, IID_IShellItem, reinterpret_cast<void**>(&none)), E_POINTER);
}

// Builds the same file item in five ways and holds each to the same names, attributes, parent and
// comparison result, so a difference between the ways of creation shows up on either path.
TEST_F(ShellItems, EveryWayToAnItemNamesTheSameFile) {
  list_holder folder(parse(L"T:\\Docs"));
  list_holder file(parse(L"T:\\Docs\\a.txt"));
  for (long code : {13L, 7L}) {
    SCOPED_TRACE(code);
    use_code(code);
    ATL::CComPtr<IShellFolder> desktop, docs;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    ASSERT_EQ(desktop->BindToObject(folder.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&docs)), S_OK);
    item_ptr folder_item, by_name, relative, with_folder, with_list, with_neither, parsed;
    ASSERT_EQ(ShellUtils::CreateItemFromIDList(folder.pidl, IID_IShellItem, reinterpret_cast<void**>(&folder_item)), S_OK);
    ASSERT_EQ(ShellUtils::CreateItemFromRelativeName(folder_item, L"a.txt", nullptr, IID_IShellItem,
                                                     reinterpret_cast<void**>(&relative)),
              S_OK);
    // ILFindLastID returns a pointer into the list, not a copy, so the child is valid only as long
    // as the file list is alive.
    PCUITEMID_CHILD child = ILFindLastID(file.pidl);
    ASSERT_EQ(ShellUtils::CreateItemWithParent(nullptr, docs, child, IID_IShellItem, reinterpret_cast<void**>(&with_folder)),
              S_OK);
    ASSERT_EQ(ShellUtils::CreateItemWithParent(folder.pidl, nullptr, child, IID_IShellItem,
                                               reinterpret_cast<void**>(&with_list)),
              S_OK);
    // With neither a parent list nor a folder, the last argument is taken as a full list from the
    // desktop, so the whole file list is passed instead of the child.
    ASSERT_EQ(ShellUtils::CreateItemWithParent(nullptr, nullptr, file.pidl, IID_IShellItem,
                                               reinterpret_cast<void**>(&with_neither)),
              S_OK);
    ASSERT_EQ(ShellUtils::CreateItemFromParsingName(L"T:\\Docs\\a.txt", nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&parsed)),
              S_OK);
    // These are raw pointers that take no reference; the smart pointers above keep the items alive
    // through the loop.
    for (IShellItem* item : {relative.p, with_folder.p, with_list.p, with_neither.p, parsed.p}) {
      EXPECT_EQ(name_of(item, SIGDN_DESKTOPABSOLUTEPARSING), L"T:\\Docs\\a.txt");
      EXPECT_EQ(name_of(item, SIGDN_NORMALDISPLAY), L"a.txt");
      SFGAOF attributes = 0;
      EXPECT_EQ(item->GetAttributes(SFGAO_STREAM, &attributes), S_OK);
      EXPECT_EQ(attributes, SFGAO_STREAM);
      item_ptr parent;
      ASSERT_EQ(item->GetParent(&parent), S_OK);
      EXPECT_EQ(name_of(parent, SIGDN_DESKTOPABSOLUTEPARSING), L"T:\\Docs");
      // Starts at a value other than zero so that the equality below proves Compare wrote its
      // result.
      int order = 9;
      EXPECT_EQ(item->Compare(parsed, 0, &order), S_OK);
      EXPECT_EQ(order, 0);
      // Windows answers S_FALSE for different items; the library's own items S_OK.
      EXPECT_EQ(item->Compare(folder_item, 0, &order), code == 13 ? S_FALSE : S_OK);
      // Only the difference is checked, not its sign, because which of the two items sorts first
      // is not part of what is pinned here.
      EXPECT_NE(order, 0);
    }
    item_ptr none;
    // Giving a folder does not make the child optional.
    EXPECT_EQ(ShellUtils::CreateItemWithParent(nullptr, docs, nullptr, IID_IShellItem, reinterpret_cast<void**>(&none)),
              E_INVALIDARG);
    EXPECT_EQ(ShellUtils::CreateItemFromRelativeName(folder_item, L"missing.txt", nullptr, IID_IShellItem,
                                                     reinterpret_cast<void**>(&none)),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
}

// Covers an item directly below the desktop, where the parent request fails with a different code
// on each path, and an item inside a namespace extension, where the parent is the extension's
// root. The editing name is just the last part at code 7 but "Computer\Cloud\Photos" at code 13.
TEST_F(ShellItems, ParentsOfTopItemsAndOfNamespaceItems) {
  list_holder computer(parse(k_computer));
  list_holder photos(parse(std::wstring(k_computer) + L"\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}\\Photos"));
  struct row {
    long code;
    // Borrowed from the two holders above, which free the lists after the loop is done.
    PIDLIST_ABSOLUTE list;
    HRESULT parent;
    std::wstring parent_name;
    std::wstring editing;
  } rows[] = {
      {7, computer.pidl, E_INVALIDARG, L"", L"Computer"},  // the desktop's own list is empty
      {13, computer.pidl, MK_E_NOOBJECT, L"", L"Computer"},
      {7, photos.pidl, S_OK, std::wstring(k_computer) + L"\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}", L"Photos"},
      {13, photos.pidl, S_OK, std::wstring(k_computer) + L"\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}",
       L"Computer\\Cloud\\Photos"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    use_code(r.code);
    item_ptr item, parent;
    ASSERT_EQ(ShellUtils::CreateItemFromIDList(r.list, IID_IShellItem, reinterpret_cast<void**>(&item)), S_OK);
    EXPECT_EQ(item->GetParent(&parent), r.parent);
    // name_of calls straight through its argument, so the parent is named only in rows that expect
    // one.
    if (SUCCEEDED(r.parent)) {
      EXPECT_EQ(name_of(parent, SIGDN_DESKTOPABSOLUTEPARSING), r.parent_name);
    }
    EXPECT_EQ(name_of(item, SIGDN_DESKTOPABSOLUTEEDITING), r.editing)
        << "names shown from the computer folder down on the system path";
  }
}

// A folder that answers names as narrow text and more attributes than asked, and counts the
// questions about attributes.
struct recording_folder : IShellFolder {
  // Starts at one for the test's own hold. Release never deletes, because the object lives on the
  // stack, so the count can still be read after the item is gone.
  long refs = 1;
  int attribute_questions = 0;
  int binds = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Other interfaces, such as IPersistFolder2, are refused, so an item cannot learn this
    // folder's own list from it.
    if (riid == IID_IUnknown || riid == IID_IShellFolder) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, PIDLIST_RELATIVE*, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
  STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override {
    ++binds;
    // An error that the item has no other reason to return, so seeing it in the test proves that
    // the folder's answer was passed on unchanged.
    return E_ACCESSDENIED;
  }
  STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP CompareIDs(LONG_PTR, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override { return E_NOTIMPL; }
  STDMETHODIMP CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF* inout) override {
    ++attribute_questions;
    *inout = SFGAO_STREAM | SFGAO_CANCOPY | SFGAO_HASSUBFOLDER;
    return S_OK;
  }
  STDMETHODIMP GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET* name) override {
    // GetDisplayNameOf may answer in several string layouts. This one stores narrow characters
    // inside the structure, which the library's own item does not convert.
    name->uType = STRRET_CSTR;
    std::strcpy(name->cStr, "narrow");
    return S_OK;
  }
  STDMETHODIMP SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override { return E_NOTIMPL; }
};

TEST_F(ShellItems, TheOwnItemTrustsItsFolderAndChecksTheStreamInterfaceFirst) {
  use_code(7);
  list_holder file(parse(L"T:\\Docs\\a.txt"));
  recording_folder folder;
  {
    // The scope ends the item's life before the folder's reference count is checked below.
    item_ptr item;
    ASSERT_EQ(ShellUtils::CreateItemWithParent(nullptr, &folder, ILFindLastID(file.pidl), IID_IShellItem,
                                               reinterpret_cast<void**>(&item)),
              S_OK);
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 1) << "a live item holds the module";
    // The marker shows that GetDisplayName clears the output even when it fails.
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(item->GetDisplayName(SIGDN_NORMALDISPLAY, &text), E_FAIL) << "only wide strings are handed on";
    EXPECT_EQ(text, nullptr);
    SFGAOF attributes = 0;
    // The folder reports three flags although one was asked for, and the result is still S_OK.
    EXPECT_EQ(item->GetAttributes(SFGAO_STREAM, &attributes), S_OK);
    EXPECT_EQ(attributes, SFGAO_STREAM | SFGAO_CANCOPY | SFGAO_HASSUBFOLDER) << "written as the folder answered";
    // Taken as a baseline because GetAttributes has already asked the folder. The checks below
    // measure only what BindToHandler adds.
    const int asked = folder.attribute_questions;
    ATL::CComPtr<IUnknown> none;
    // IShellFolder is not an interface for a stream, so the call is refused before the folder is
    // questioned at all.
    EXPECT_EQ(item->BindToHandler(nullptr, BHID_Stream, IID_IShellFolder, reinterpret_cast<void**>(&none)), E_INVALIDARG);
    EXPECT_EQ(folder.attribute_questions, asked) << "no attribute was read for the wrong interface";
    EXPECT_EQ(folder.binds, 0);
    // With the right interface the order becomes visible: one attribute question to learn whether
    // the item is a stream, then one bind, whose error is returned.
    EXPECT_EQ(item->BindToHandler(nullptr, BHID_Stream, win::iid_of<IStream>(), reinterpret_cast<void**>(&none)),
              E_ACCESSDENIED);
    EXPECT_EQ(folder.attribute_questions, asked + 1);
    EXPECT_EQ(folder.binds, 1);
    int order = 0;
    EXPECT_EQ(item->Compare(nullptr, 0, &order), E_POINTER);
    EXPECT_EQ(item->Compare(item, 0, nullptr), E_POINTER);
    EXPECT_EQ(item->GetAttributes(SFGAO_STREAM, nullptr), E_POINTER);
  }
  EXPECT_EQ(folder.refs, 1) << "the item let its folder go";
}

TEST_F(ShellItems, HandlersInTheTablesOrder) {
  // An identifier that matches no known handler. It gives E_NOINTERFACE for folder and file alike,
  // so the kind of item plays no part in that answer.
  const GUID k_other = win::guid_from_text("11111111-2222-3333-4444-555555555555");
  // At code 7 the handler is matched first, then the kind of item. View and storage handlers need
  // a folder and answer E_INVALIDARG for a.txt; the stream handler needs a file and answers
  // E_INVALIDARG for Docs. The storage enumerator fails for both, with E_NOINTERFACE on the folder
  // and E_INVALIDARG on the file.
  struct row {
    long code;
    const wchar_t* name;
    const GUID* handler;
    const IID* iid;
    HRESULT result;
  } rows[] = {
      {7, L"T:\\Docs", &BHID_SFObject, &IID_IShellFolder, S_OK},
      {7, L"T:\\Docs", &BHID_SFUIObject, &IID_IDataObject, S_OK},
      {7, L"T:\\Docs", &BHID_SFViewObject, &IID_IShellView, S_OK},  // the layer's default view
      {7, L"T:\\Docs", &BHID_SFViewObject, &IID_IUnknown, E_NOINTERFACE},
      {7, L"T:\\Docs", &BHID_Storage, &IID_IUnknown, E_NOTIMPL},       // nor storages
      {7, L"T:\\Docs", &BHID_Stream, &win::iid_of<IStream>(), E_INVALIDARG},
      {7, L"T:\\Docs", &BHID_StorageEnum, &IID_IUnknown, E_NOINTERFACE},
      {7, L"T:\\Docs", &k_other, &IID_IUnknown, E_NOINTERFACE},
      {7, L"T:\\Docs\\a.txt", &BHID_SFObject, &IID_IShellFolder, E_NOINTERFACE},
      {7, L"T:\\Docs\\a.txt", &BHID_SFUIObject, &IID_IDataObject, S_OK},
      {7, L"T:\\Docs\\a.txt", &BHID_SFViewObject, &IID_IUnknown, E_INVALIDARG},
      {7, L"T:\\Docs\\a.txt", &BHID_Storage, &IID_IUnknown, E_INVALIDARG},
      {7, L"T:\\Docs\\a.txt", &BHID_Stream, &win::iid_of<IStream>(), S_OK},
      {7, L"T:\\Docs\\a.txt", &BHID_Stream, &IID_IShellFolder, E_INVALIDARG},
      {7, L"T:\\Docs\\a.txt", &BHID_StorageEnum, &IID_IUnknown, E_INVALIDARG},
      {7, L"T:\\Docs\\a.txt", &k_other, &IID_IUnknown, E_NOINTERFACE},
      {13, L"T:\\Docs", &BHID_SFObject, &IID_IShellFolder, S_OK},
      {13, L"T:\\Docs\\a.txt", &BHID_SFObject, &IID_IShellFolder, E_NOINTERFACE},
      {13, L"T:\\Docs", &BHID_SFUIObject, &IID_IDataObject, E_NOTIMPL},  // only BHID_SFObject is built there
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name, r.name + std::wcslen(r.name)) + " code " + std::to_string(r.code));
    use_code(r.code);
    list_holder list(parse(r.name));
    item_ptr item;
    ASSERT_EQ(ShellUtils::CreateItemFromIDList(list.pidl, IID_IShellItem, reinterpret_cast<void**>(&item)), S_OK);
    // Receives whichever interface the row asks for. That works because every COM interface begins
    // with the IUnknown methods, and here the pointer is only tested for null and released.
    ATL::CComPtr<IUnknown> bound;
    EXPECT_EQ(item->BindToHandler(nullptr, *r.handler, *r.iid, reinterpret_cast<void**>(&bound)), r.result);
    // A failed bind must leave the pointer null, and a successful one must fill it.
    EXPECT_EQ(bound != nullptr, SUCCEEDED(r.result));
  }
}

TEST_F(ShellItems, ArraysAndContextMenusByVersion) {
  list_holder file(parse(L"T:\\Docs\\a.txt"));
  // Made before any version is posed, so it is a system item. The same item is handed to the code
  // 7 call further down, where the export refuses because of the version and not because of the
  // item.
  item_ptr item;
  ASSERT_EQ(ShellUtils::CreateItemFromIDList(file.pidl, IID_IShellItem, reinterpret_cast<void**>(&item)), S_OK);
  ATL::CComPtr<IShellItemArray> array;
  ASSERT_EQ(ShellUtils::CreateShellItemArrayFromShellItem(item, IID_IShellItemArray, reinterpret_cast<void**>(&array)),
            S_OK);
  DWORD count = 0;
  EXPECT_EQ(array->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  DEFCONTEXTMENU menu{};
  ATL::CComPtr<IUnknown> none;
  EXPECT_EQ(ShellUtils::CreateDefaultContextMenu(&menu, IID_IContextMenu, reinterpret_cast<void**>(&none)), E_INVALIDARG)
      << "the system's menu needs the folder";
  // Taking the entry point away while the version stays the same shows that the export looks it up
  // when called and reports its absence as an error instead of calling through null.
  win::remove_builtin_export(L"shell32.dll", "SHCreateDefaultContextMenu");
  EXPECT_EQ(ShellUtils::CreateDefaultContextMenu(&menu, IID_IContextMenu, reinterpret_cast<void**>(&none)),
            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND))
      << "a system without the default menu";
  // Puts the entry point back before the code 7 checks, so the failures there cannot come from its
  // removal.
  win::restore_builtin_libraries();

  use_code(7);
  ATL::CComPtr<IShellItemArray> old_array;
  // The library has no array of its own to fall back on, so the old version gets the same error as
  // a missing entry point.
  EXPECT_EQ(ShellUtils::CreateShellItemArrayFromShellItem(item, IID_IShellItemArray, reinterpret_cast<void**>(&old_array)),
            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  // Lives on the stack and is never deleted, so its reference counts are fixed numbers that only
  // satisfy the interface.
  struct callback : IContextMenuCB {
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CallBack(IShellFolder*, HWND, IDataObject*, UINT, WPARAM, LPARAM) override { return S_OK; }
  } cb;
  DEFCONTEXTMENU with_callback{};
  with_callback.pcmcb = &cb;
  // The rows follow the checks at code 7. A missing output pointer is E_POINTER, then a missing
  // menu or one without a callback is E_INVALIDARG. With a callback but no folder the result
  // depends on the interface: E_FAIL for IContextMenu and E_NOINTERFACE for IUnknown.
  struct row {
    const DEFCONTEXTMENU* menu;
    const IID* iid;
    bool out;
    HRESULT result;
  } rows[] = {
      {&with_callback, &IID_IContextMenu, false, E_POINTER},
      {nullptr, &IID_IContextMenu, true, E_INVALIDARG},
      {&menu, &IID_IContextMenu, true, E_INVALIDARG},
      {&with_callback, &IID_IContextMenu, true, E_FAIL},
      {&with_callback, &IID_IUnknown, true, E_NOINTERFACE},
  };
  for (const auto& r : rows) {
    // Starts as a marker so that the null check below proves the output is cleared on each of
    // these failures, including the one where the menu itself is null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ShellUtils::CreateDefaultContextMenu(r.menu, *r.iid, r.out ? &out : nullptr), r.result);
    if (r.out) {
      EXPECT_EQ(out, nullptr);
    }
  }
}

}  // namespace
