// The desktop folder's ID lists: drive, UNC and namespace names, the not-found answer, attributes,
// and the record of folders opened with an item selected.
#include <gtest/gtest.h>

#include <string>

#include "platform/tests/com_test_support.h"
#include "platform/tests/files_test_support.h"
#include "platform/windows.h"

namespace {

// Two class parts joined by a backslash; the second is the class the fixture registers. Text after
// them, such as \Photos, goes to that class's callback.
constexpr wchar_t k_cloud[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
// Must stay equal to the second part of k_cloud, or names built from it would not reach the
// callback.
constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");

// Gives each test a T: drive holding Docs\a.txt and a small namespace with one child, and checks
// at the end that the test freed its ID lists.
class DesktopFolder : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    // Taken before a test makes any list. TearDown compares against it, so blocks that were live
    // earlier do not count as leaks.
    task_blocks_ = win::com::live_task_blocks();
    make_folder("Docs");
    write("Docs/a.txt");
    win::shell::reset_folder_openings();
    // The callback gets what follows the class part: empty for the item itself, \Photos for its
    // child. Anything else is not found, which gives the tests a namespace name that fails.
    win::shell::register_namespace(k_cloud_class, [](const std::wstring& rest, win::shell::namespace_item& out) {
      if (rest != L"" && rest != L"\\Photos") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      out = {rest.empty() ? L"Cloud" : L"Photos", SFGAO_FOLDER};
      return S_OK;
    });
  }
  void TearDown() override {
    // Registering null takes the callback away again, so later tests do not find this namespace.
    win::shell::register_namespace(k_cloud_class, nullptr);
    EXPECT_EQ(win::com::live_task_blocks(), task_blocks_) << "an ID list was not freed";
    TempDrive::TearDown();
  }

  // Parses the name; the list's parsing name, or the failure as text.
  HRESULT parse(const std::wstring& name, std::wstring& parsed, ULONG* attributes = nullptr) {
    ATL::CComPtr<IShellFolder> desktop;
    EXPECT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    // ParseDisplayName takes a writable buffer, so the constant name is copied first.
    std::wstring text = name;
    ULONG eaten = 0;
    // Starts as a junk pointer, so the null expected on failure must have been written by the
    // call.
    PIDLIST_RELATIVE list = reinterpret_cast<PIDLIST_RELATIVE>(1);
    const HRESULT hr = desktop->ParseDisplayName(nullptr, nullptr, text.data(), &eaten, &list, attributes);
    if (FAILED(hr)) {
      EXPECT_EQ(list, nullptr) << "a failure hands out no list";
      return hr;
    }
    // The whole name has to be used up, a trailing slash included: T:/Docs/ counts 8 characters
    // although it parses to T:\Docs.
    EXPECT_EQ(eaten, name.size());
    parsed = win::shell::parsing_name_of(list);
    ILFree(list);
    return hr;
  }

  long task_blocks_ = 0;
};

TEST_F(DesktopFolder, NamesOfExistingItemsBecomeListsAndTheRestIsNotFound) {
  // Maps the share onto the same host folder as T:, so \\srv\docs\Docs names the existing Docs
  // folder through a UNC path.
  win::scoped_drive share(L"\\\\srv\\docs", host_);
  const HRESULT not_found = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  struct row {
    std::wstring name;
    HRESULT result;
    std::wstring parsed;
  } rows[] = {
      {L"T:\\Docs\\a.txt", S_OK, L"T:\\Docs\\a.txt"},
      {L"T:/Docs/", S_OK, L"T:\\Docs"},
      {L"\\\\srv\\docs\\Docs", S_OK, L"\\\\srv\\docs\\Docs"},
      {std::wstring(k_cloud) + L"\\Photos", S_OK, std::wstring(k_cloud) + L"\\Photos"},
      {L"T:\\Docs\\missing.txt", not_found, L""},
      {L"T:\\Gone\\missing.txt", not_found, L""},
      {std::wstring(k_cloud) + L"\\Nothing", not_found, L""},
      {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{00000000-0000-0000-0000-000000000001}\\x", not_found, L""},
      {L"Docs\\a.txt", E_INVALIDARG, L""},
      {L"", E_INVALIDARG, L""},
  };
  // Slashes come back as backslashes and a trailing one is dropped. A relative or empty name is an
  // invalid argument, which callers can tell from a well-formed name whose item is missing.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name.begin(), r.name.end()));
    std::wstring parsed;
    EXPECT_EQ(parse(r.name, parsed), r.result);
    EXPECT_EQ(parsed, r.parsed);
  }
}

TEST_F(DesktopFolder, AttributesComeBackWithinTheMask) {
  std::wstring parsed;
  // The value works both ways: going in it names the attributes asked for, coming out it keeps
  // those the item has. A folder keeps the folder bit and loses the stream bit; the file below
  // does the opposite.
  ULONG folder = SFGAO_FOLDER | SFGAO_STREAM;
  ASSERT_EQ(parse(L"T:\\Docs", parsed, &folder), S_OK);
  EXPECT_EQ(folder, static_cast<ULONG>(SFGAO_FOLDER));
  ULONG file = SFGAO_FOLDER | SFGAO_STREAM;
  ASSERT_EQ(parse(L"T:\\Docs\\a.txt", parsed, &file), S_OK);
  EXPECT_EQ(file, static_cast<ULONG>(SFGAO_STREAM));
}

TEST_F(DesktopFolder, NullPointersAreRefused) {
  EXPECT_EQ(SHGetDesktopFolder(nullptr), E_POINTER);
  ATL::CComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  wchar_t name[] = L"T:\\Docs";
  // With nowhere to put the list the answer is E_POINTER, while a null name with a valid place for
  // the list is E_INVALIDARG.
  EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, name, nullptr, nullptr, nullptr), E_POINTER);
  PIDLIST_RELATIVE list = nullptr;
  EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, nullptr, nullptr, &list, nullptr), E_INVALIDARG);
  ILFree(nullptr);
  EXPECT_EQ(win::shell::parsing_name_of(nullptr), L"");
}

TEST_F(DesktopFolder, OpeningAFolderIsRecordedWithItsSelection) {
  ATL::CComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  wchar_t folder_name[] = L"T:\\Docs";
  wchar_t item_name[] = L"T:\\Docs\\a.txt";
  PIDLIST_RELATIVE folder = nullptr, item = nullptr;
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, folder_name, nullptr, &folder, nullptr), S_OK);
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, item_name, nullptr, &item, nullptr), S_OK);

  // With no children given, the item's own list is passed as the folder and is recorded as such.
  EXPECT_EQ(SHOpenFolderAndSelectItems(item, 0, nullptr, 0), S_OK);
  // This is the item's full list, not one cut to its last part, so the record shows the child with
  // its full path.
  PCUITEMID_CHILD selection[] = {item};
  EXPECT_EQ(SHOpenFolderAndSelectItems(folder, 1, selection, 4), S_OK);
  EXPECT_EQ(SHOpenFolderAndSelectItems(nullptr, 0, nullptr, 0), E_INVALIDARG);
  // A count of one with no array is refused before anything is recorded.
  EXPECT_EQ(SHOpenFolderAndSelectItems(folder, 1, nullptr, 0), E_INVALIDARG);
  // The lists can be freed before the records are read, because the records hold names as text.
  ILFree(folder);
  ILFree(item);

  const auto openings = win::shell::recorded_folder_openings();
  ASSERT_EQ(openings.size(), 2u) << "refused calls are not recorded";
  EXPECT_EQ(openings[0].folder, L"T:\\Docs\\a.txt");
  EXPECT_TRUE(openings[0].children.empty());
  EXPECT_EQ(openings[0].flags, 0u);
  EXPECT_EQ(openings[1].folder, L"T:\\Docs");
  EXPECT_EQ(openings[1].children, std::vector<std::wstring>{L"T:\\Docs\\a.txt"});
  EXPECT_EQ(openings[1].flags, 4u);
  win::shell::reset_folder_openings();
  EXPECT_TRUE(win::shell::recorded_folder_openings().empty());
}

}  // namespace

// What the user-interface object does to open a cloud folder: parse, split the list, bind the
// parent, ask the item's menu, run its default command.
TEST_F(DesktopFolder, ANamespaceItemsMenuOpensItAsAFolderByItsDefaultVerb) {
  ATL::CComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  std::wstring name = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}\\Photos";
  ULONG eaten = 0;
  PIDLIST_RELATIVE parsed = nullptr;
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, name.data(), &eaten, &parsed, nullptr), S_OK);
  // The copy is cut down to the parent below, while parsed stays whole for finding the child.
  PIDLIST_RELATIVE parent = ILClone(parsed);
  // ILFindLastID points into parsed; ILCloneFirst turns that part into a list of its own, which
  // needs its own ILFree.
  PITEMID_CHILD child = ILCloneFirst(ILFindLastID(parsed));
  ASSERT_TRUE(ILRemoveLastID(parent));
  ATL::CComPtr<IShellFolder> folder;
  ASSERT_EQ(desktop->BindToObject(parent, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  PCUITEMID_CHILD items[] = {child};
  ATL::CComPtr<IContextMenu> menu;
  ASSERT_EQ(folder->GetUIObjectOf(nullptr, 1, items, IID_IContextMenu, nullptr, reinterpret_cast<void**>(&menu)), S_OK);
  ATL::CComPtr<IDataObject> data;
  EXPECT_EQ(folder->GetUIObjectOf(nullptr, 1, items, IID_IDataObject, nullptr, reinterpret_cast<void**>(&data)), S_OK);
  HMENU popup = CreatePopupMenu();
  // On success the result is not S_OK but the highest command offset plus one: a single command at
  // offset 0 gives 1.
  ASSERT_EQ(menu->QueryContextMenu(popup, 0, 0, 0xFFFFFFFF, CMF_NORMAL), static_cast<HRESULT>(1));
  // FALSE asks for the command's identifier rather than its position; with no default item the
  // answer would be -1.
  const UINT command = GetMenuDefaultItem(popup, FALSE, 0);
  EXPECT_EQ(command, 0u);
  DestroyMenu(popup);
  EXPECT_TRUE(win::shell::recorded_folder_openings().empty());
  CMINVOKECOMMANDINFO invoke{};
  invoke.cbSize = sizeof(invoke);
  // InvokeCommand wants the offset from the first identifier given to QueryContextMenu. That was
  // 0, so identifier and offset are the same here; with another first number it would have to be
  // subtracted.
  invoke.lpVerb = MAKEINTRESOURCEA(static_cast<WORD>(command));
  invoke.nShow = SW_SHOWNORMAL;
  ASSERT_EQ(menu->InvokeCommand(&invoke), S_OK);
  const auto openings = win::shell::recorded_folder_openings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].folder, name);
  EXPECT_TRUE(openings[0].children.empty());
  // Any other command is refused and opens nothing.
  invoke.lpVerb = MAKEINTRESOURCEA(1);
  EXPECT_EQ(menu->InvokeCommand(&invoke), E_INVALIDARG);
  EXPECT_EQ(win::shell::recorded_folder_openings().size(), 1u);
  // A file-system item gets the default menu.
  ATL::CComPtr<IContextMenu> file_menu;
  std::wstring docs = L"T:\\Docs";
  PIDLIST_RELATIVE docs_list = nullptr;
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, docs.data(), &eaten, &docs_list, nullptr), S_OK);
  // Unlike the child above this is not a copy: it points into docs_list, which must not be freed
  // before the menu has been asked for.
  PCUITEMID_CHILD docs_child[] = {ILFindLastID(docs_list)};
  PIDLIST_RELATIVE drive = ILClone(docs_list);
  // Only the clone is shortened, leaving the drive T: as the folder to bind.
  ILRemoveLastID(drive);
  ATL::CComPtr<IShellFolder> drive_folder;
  ASSERT_EQ(desktop->BindToObject(drive, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&drive_folder)), S_OK);
  EXPECT_EQ(drive_folder->GetUIObjectOf(nullptr, 1, docs_child, IID_IContextMenu, nullptr,
                                        reinterpret_cast<void**>(&file_menu)),
            S_OK);
  // Each clone is a block of its own, so all five lists are freed one by one; a forgotten one
  // would fail the count in TearDown.
  ILFree(drive);
  ILFree(docs_list);
  ILFree(child);
  ILFree(parent);
  ILFree(parsed);
}
