// The shell folder over the real client signed in to the cloud emulator, in the file manager's
// process and in an ordinary program: browsing, listings, orderings, attributes, display names,
// save-dialog placeholders, renaming, storages and the view's callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/com/activation.h"
#include "platform/com/namespace_name.h"
#include "platform/kernel/version.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/explorer_command.h"
#include "platform/shell/file_name_dialogs.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/property_store.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/shared_folders.h"
#include "platform/shell/associations.h"
#include "shellext/namespace/parsed_id_list.h"
#include "shellutils/shellutils.h"
#include "signin/dialogs/secure_folder_password.h"
#include "utils/settings/settings_groups.h"
#include "platform/shell/host/shell_host.h"
#include "shellext/namespace/shell_folder.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "utils/text_conversion.h"

namespace {

using namespace qm_namespace_test;

// The file manager and an ordinary program browse the drive and a folder through the desktop:
// children, parsing names and attributes; the local cache folders appear only for the program,
// which names the drive by its local folder and each child by that folder and the child's path.
TEST_F(ShellFolder, TheHostsBrowseTheDriveAndAFolder) {
  prepare_account();
  const std::string drive = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
  // The journal lines are UTF-8, so the wide cache path is converted once for the comparisons.
  const std::string cache = utils::wstring_to_utf8(cache_root());
  struct row {
    std::wstring program;
    std::string parsing_head;  // of the drive's children
    std::vector<std::string> attributes;  // Docs, Secure, Granted, README, Trash, Shared Folders
    std::string file_attributes;
  };
  // The file manager has to come first. The program's pass creates the local Docs folder, and the
  // check that none exists would fail if it ran afterwards. The attribute columns differ in
  // 0x40000000, the file-system bit, except for Trash, which has no such bit in either host.
  const row rows[] = {
      {L"explorer.exe", drive, {"0xA0000001", "0xA0000001", "0xA0000001", "0x00400001", "0xA0000000", "0xA0000001"},
       "0x00400001"},
      {L"notepad.exe", cache, {"0xE0000001", "0xE0000001", "0xE0000001", "0x40400001", "0xA0000000", "0xE0000001"},
       "0x40400001"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.program.begin(), r.program.end()));
    load_into(r.program);
    // The same four commands run in both hosts: the drive is browsed and listed, then Docs.
    const auto journal = run_host({"browse " + drive, "list", "browse " + drive + "\\Docs", "list"});
    // Keeps just the lines about items and browsing, since the host journals other things as well.
    std::vector<std::string> items;
    for (const std::string& line : journal)
      if (line.rfind("item ", 0) == 0 || line.rfind("browsed ", 0) == 0 || line.rfind("listed ", 0) == 0)
        items.push_back(line);
    const char* names[] = {"Docs", "Secure", "Granted", "README", "Trash", "Shared Folders"};
    std::vector<std::string> expected = {"browsed " + drive};
    // The order is the folder's own listing order, which this test fixes along with the names.
    for (int i = 0; i < 6; ++i)
      expected.push_back(std::string("item ") + names[i] + "\t" + r.parsing_head + "\\" + names[i] + "\t" + r.attributes[i]);
    expected.push_back("listed 6");
    // This is element 8: one browsed line, six items and one listed line come before it. The
    // adjustment for the program below depends on that position.
    expected.push_back("browsed " + drive + "\\Docs");
    expected.push_back("item a.txt\t" + r.parsing_head + "\\Docs\\a.txt\t" + r.file_attributes);
    expected.push_back("listed 1");
    // The program's desktop names the folder by its local path, its parsing name there.
    if (r.program == L"notepad.exe") expected[8] = "browsed " + cache + "\\Docs";
    EXPECT_EQ(items, expected);
    const bool ordinary = r.program != L"explorer.exe";
    // Asking for a parsing name makes the local folder in the program, whereas the file manager
    // uses the drive's own path and leaves the disk alone.
    EXPECT_EQ(exists(utils::utf8_to_wstring(cache) + L"\\Docs"), ordinary) << "folders named for parsing exist locally";
    EXPECT_FALSE(exists(utils::utf8_to_wstring(cache) + L"\\Docs\\a.txt")) << "files are not made";
    // The save-as task carries the local folder to the cloud root: a folder named after the drive
    // there would reach the cloud as a folder of that name.
    EXPECT_FALSE(exists(cache_root() + L"\\Quillmere")) << "no local folder is named after the drive";
  }
}

// Every display-name form of a folder, a file, the drive itself and a placeholder in both hosts.
TEST_F(ShellFolder, DisplayNamesOfEveryForm) {
  prepare_account();
  const std::wstring cache = cache_root();
  const std::wstring drive = k_drive;
  // The order of the forms is the order of the rows in the expected table, which is read by the
  // same index.
  const SHGDNF forms[] = {SHGDN_NORMAL, SHGDN_INFOLDER, SHGDN_FOREDITING, SHGDN_FORADDRESSBAR, SHGDN_FORPARSING,
                          SHGDN_FORPARSING | SHGDN_INFOLDER, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR,
                          SHGDN_FORPARSING | SHGDN_FOREDITING};
  // The file manager runs first here too, because the program's parsing names leave a local Docs
  // folder behind.
  for (const std::wstring program : {L"explorer.exe", L"notepad.exe"}) {
    SCOPED_TRACE(std::string(program.begin(), program.end()));
    load_into(program);
    held<IShellFolder2> root(drive_folder());
    idl docs(child(root.p, L"Docs"));
    held<IShellFolder2> docs_folder(open(root.p, L"Docs"));
    idl a(child(docs_folder.p, L"a.txt"));
    // The key holds the accented letter as UTF-8 and the names below expect it as one wide
    // character, so the conversion is covered as well. No such file exists at the service.
    const idl placeholder([] {
      ITEMIDLIST* list = nullptr;
      ParsedIDList("?save_as_hack:new \xC3\xA9.txt").ToIDList(&list);
      return list;
    }());
    const std::wstring local = program == L"explorer.exe" ? drive : cache;
    const std::wstring drive_local = program == L"explorer.exe" ? drive : cache_root();
    // The file manager treats the placeholder as an ordinary name and does not find it; display()
    // turns that failure into text. A program shows the typed name.
    const std::wstring typed = program == L"explorer.exe" ? L"error 0x80070002" : L"new \u00E9.txt";
    // For full parsing names the program gets the local path below the cache folder, the place
    // where the save dialog's caller will write.
    const std::wstring typed_local = program == L"explorer.exe" ? typed : cache + L"\\Docs\\new \u00E9.txt";
    // Per form: Docs in the drive, a.txt in Docs, the drive itself, a placeholder in Docs.
    const std::vector<std::vector<std::wstring>> expected = {
        {L"Docs", L"a.txt", L"Quillmere", typed},
        {L"Docs", L"a.txt", L"Quillmere", typed},
        {L"Quillmere\\Docs", L"Quillmere\\Docs\\a.txt", L"Quillmere", typed},
        {L"Computer\\Quillmere\\Docs", L"Computer\\Quillmere\\Docs\\a.txt", L"Computer\\Quillmere", typed},
        {local + L"\\Docs", local + L"\\Docs\\a.txt", drive_local, typed_local},
        {L"Docs", L"a.txt", program == L"explorer.exe" ? drive : drive_local, typed},
        {L"Computer\\Quillmere\\Docs", L"Computer\\Quillmere\\Docs\\a.txt", L"Computer\\Quillmere", typed},
        {local + L"\\Docs", local + L"\\Docs\\a.txt", drive_local, typed_local},
    };
    for (std::size_t i = 0; i < std::size(forms); ++i) {
      SCOPED_TRACE("form " + std::to_string(forms[i]));
      // A null list asks the folder for its own name, which gives the drive's column.
      const std::vector<std::wstring> names = {display(root.p, docs.p, forms[i]), display(docs_folder.p, a.p, forms[i]),
                                               display(root.p, nullptr, forms[i]),
                                               display(docs_folder.p, placeholder.p, forms[i])};
      EXPECT_EQ(names, expected[i]);
    }
    // Only the program's parsing names make local folders, never files.
    EXPECT_EQ(exists(cache + L"\\Docs"), program != L"explorer.exe");
    EXPECT_FALSE(exists(cache + L"\\Docs\\a.txt"));
    EXPECT_FALSE(exists(cache + L"\\Docs\\new \u00E9.txt"));
    EXPECT_FALSE(exists(cache + L"\\Quillmere")) << "no local folder is named after the drive";
  }
}

// A window to own boxes and sign-ins.
struct test_window {
  // A hidden control of a system class is enough: the calls under test need a valid handle as
  // owner, not a visible window.
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ~test_window() { DestroyWindow(hwnd); }
};

// Bytes of an absolute list, with its terminator.
std::vector<BYTE> bytes_of(LPCITEMIDLIST list) {
  const auto* b = reinterpret_cast<const BYTE*>(list);
  return std::vector<BYTE>(b, b + ILGetSize(list));
}

// Gives the key of a list made of a single item of the extension. For other lists it gives a
// marker text, so a comparison fails with a readable message.
std::string key_of(LPCITEMIDLIST list) {
  const ParsedIDList parsed = ParseIDList(list);
  // The check for an own item must come before the cast below, which is unchecked.
  if (parsed.items.size() != 1 || !parsed.items.front()->IsNative()) return "(not one own item)";
  return static_cast<const CPIDLNative&>(*parsed.items.front()).GetKey();
}

// Fetches one child at a time until Next returns something other than S_OK. The lists belong to
// the caller and are freed here after their names are taken.
std::vector<std::wstring> enumerated(IEnumIDList* items, IShellFolder* folder) {
  std::vector<std::wstring> names;
  PITEMID_CHILD child = nullptr;
  ULONG fetched = 0;
  while (items->Next(1, &child, &fetched) == S_OK) {
    names.push_back(ShellFolder::display(folder, child, SHGDN_INFOLDER));
    ILFree(child);
  }
  return names;
}

TEST_F(ShellFolder, EnumObjectsTakesTheKindsAskedForAndSignsInOnlyWithAWindow) {
  prepare_account();
  load_into(L"explorer.exe");
  held<IShellFolder2> root(drive_folder());
  // Opened before the next two items are added, so the listing depends on the relist below to
  // learn of them.
  held<IShellFolder2> docs(open(root.p, L"Docs"));
  emulator_.add_folder(k_ann, docs_, "Inner");
  emulator_.add_file(k_ann, docs_, "b.txt", "b");
  struct row {
    SHCONTF flags;
    HRESULT hr;
    std::vector<std::wstring> names;
  };
  // With neither kind asked for, the answer is S_FALSE and a null enumerator, which callers must
  // expect beside S_OK.
  const row rows[] = {
      {0, S_FALSE, {}},
      {SHCONTF_FOLDERS, S_OK, {L"Inner"}},
      {SHCONTF_NONFOLDERS, S_OK, {L"a.txt", L"b.txt"}},
      {SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, S_OK, {L"Inner", L"a.txt", L"b.txt"}},
  };
  relist(L"Docs");
  for (const row& r : rows) {
    SCOPED_TRACE(r.flags);
    held<IEnumIDList> items;
    // A junk pointer shows that the result is cleared even when there is nothing to enumerate. It
    // must be null again before the holder releases it.
    items.p = reinterpret_cast<IEnumIDList*>(0x1);
    EXPECT_EQ(docs->EnumObjects(nullptr, r.flags, items.put()), r.hr);
    if (r.hr == S_FALSE) {
      EXPECT_EQ(items.p, nullptr) << "no enumerator";
      continue;
    }
    ASSERT_TRUE(items.p);
    std::vector<std::wstring> names = enumerated(items.p, docs.p);
    // Sorted because this test fixes the set of names and not their order; the capital letter puts
    // Inner first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, r.names);
  }
  // A typed null variable stands for the missing result pointer.
  IEnumIDList** none = nullptr;
  EXPECT_EQ(docs->EnumObjects(nullptr, SHCONTF_FOLDERS, none), E_POINTER);

  // Signed out: without a window nothing is asked; with one the tray's sign-in runs first.
  start_fake_tray("state 0\n");
  ASSERT_FALSE(HasFatalFailure());
  cloud_->logoff();
  // A new folder object made after the logoff, so it holds no directory from the earlier session.
  held<IShellFolder2> signed_out(drive_folder());
  held<IEnumIDList> items;
  EXPECT_EQ(signed_out->EnumObjects(nullptr, SHCONTF_FOLDERS, items.put()), E_FAIL);
  // Without an owner window the call fails at once and the tray sees no request.
  EXPECT_TRUE(tray_calls("ISession::Login").empty());
  test_window window;
  // The fake tray's sign-in signs nobody in: the unbound drive then answers as an unbound folder.
  EXPECT_EQ(signed_out->EnumObjects(window.hwnd, 0, items.put()), S_FALSE);
  EXPECT_EQ(tray_calls("ISession::Login").size(), 1u);
  // Now a kind is asked for, and the drive has no directory to list. The sign-in runs again
  // because the first one left the user signed out.
  EXPECT_EQ(signed_out->EnumObjects(window.hwnd, SHCONTF_FOLDERS, items.put()), E_UNEXPECTED);
  EXPECT_EQ(tray_calls("ISession::Login").size(), 2u);
  // A refused sign-in ends the listing.
  tray_.reset();
  start_fake_tray("state 0\nresult ISession::Login 0x80004004\n");
  ASSERT_FALSE(HasFatalFailure());
  // The tray's own error code is not passed on: 0x80004004 becomes E_FAIL.
  EXPECT_EQ(signed_out->EnumObjects(window.hwnd, SHCONTF_FOLDERS, items.put()), E_FAIL);
}

TEST_F(ShellFolder, CompareIDsPutsFoldersFirstVirtualFoldersLastAndNeverAnswersMinusOneCanonically) {
  prepare_account();
  load_into(L"explorer.exe");
  emulator_.add_file(k_ann, docs_, "b.txt", "bee");
  relist(L"Docs");
  held<IShellFolder2> root(drive_folder());
  held<IShellFolder2> docs(open(root.p, L"Docs"));
  // The map builds its lists in place, as an ID list holder cannot be copied, and frees them at
  // the end of the test.
  std::map<std::wstring, idl> lists;
  for (const wchar_t* name : {L"Docs", L"Secure", L"README", L"Trash", L"Shared Folders", L"Granted"})
    lists[name].p = child(root.p, name);
  idl a(child(docs.p, L"a.txt")), b(child(docs.p, L"b.txt"));
  // Two zero bytes are an ID list made of nothing but its terminator.
  const USHORT empty = 0;
  const auto* nothing = reinterpret_cast<PCUIDLIST_RELATIVE>(&empty);
  // The flag SHCIDS_CANONICALONLY asks just whether two lists are the same, so the sign of the
  // answer carries no order.
  constexpr LONG_PTR canonical = 0x10000000, size_column = 2;
  struct row {
    IShellFolder2* folder;
    LONG_PTR column;
    PCUIDLIST_RELATIVE first, second;
    HRESULT order;
    const char* what;
  };
  // The order travels in the low 16 bits of the result and is read as a signed short: 0xFFFF is -1
  // (first before second), 1 is after and 0 is equal. The upper bits stay zero, so the result
  // still counts as success. In the size row "bee" has 3 bytes and a.txt has 5, so b.txt comes
  // first although its name sorts later.
  const row rows[] = {
      {root.p, canonical, lists[L"Docs"].p, lists[L"Docs"].p, 0, "canonical, equal"},
      {root.p, canonical, lists[L"Docs"].p, lists[L"README"].p, 1, "canonical, different"},
      {root.p, canonical, lists[L"README"].p, lists[L"Docs"].p, 1, "canonical, different, reversed"},
      {root.p, 0, lists[L"Docs"].p, lists[L"README"].p, 0xFFFF, "folder before file"},
      {root.p, 0, lists[L"README"].p, lists[L"Docs"].p, 1, "file after folder"},
      {root.p, 0, lists[L"Trash"].p, lists[L"Docs"].p, 1, "virtual after ordinary"},
      {root.p, 0, lists[L"Docs"].p, lists[L"Trash"].p, 0xFFFF, "ordinary before virtual"},
      {root.p, size_column, lists[L"Shared Folders"].p, lists[L"Secure"].p, 1, "virtual after ordinary, any column"},
      {root.p, 0, lists[L"Docs"].p, lists[L"Secure"].p, 0xFFFF, "two ordinary folders by name"},
      {root.p, 0, lists[L"Trash"].p, lists[L"Shared Folders"].p, 1, "two virtual folders by name"},
      {root.p, 0, lists[L"Granted"].p, lists[L"Granted"].p, 0, "same folder"},
      {docs.p, 0, a.p, b.p, 0xFFFF, "files by name"},
      {docs.p, 0, b.p, a.p, 1, "files by name, reversed"},
      {docs.p, size_column, b.p, a.p, 0xFFFF, "files by size (3 before 5)"},
      {docs.p, 0, nothing, a.p, 1, "empty first"},
      {docs.p, 0, a.p, nothing, 0xFFFF, "empty second"},
      {docs.p, canonical, nothing, nothing, 1, "two empty lists"},
  };
  for (const row& r : rows) EXPECT_EQ(r.folder->CompareIDs(r.column, r.first, r.second), r.order) << r.what;
}

TEST_F(ShellFolder, AttributesOfItemsTheDriveAndPlaceholdersInBothHosts) {
  prepare_account();
  // The folder below Shared Folders is named by the service's data, so its name is read at run
  // time.
  const std::wstring user_folder = [&] {
    held<INSEDirectory> shared(folder_at(L"Shared Folders"));
    return names(shared.p).at(0);
  }();
  struct row {
    std::wstring folder, item;
    SFGAOF explorer, program;
  };
  // Between the hosts, folders differ in 0x50000000 (file system and file-system ancestor) and
  // files in 0x40000000. Trash has the same value in both, so a program is not offered a local
  // path for it.
  const row rows[] = {
      {L"", L"Docs", 0xAA80017F, 0xFA80017F},
      {L"", L"README", 0x02400077, 0x42400077},
      {L"Docs", L"a.txt", 0x02400077, 0x42400077},
      {L"", L"Trash", 0xAA840148, 0xAA840148},
      {L"", L"Shared Folders", 0xAA840149, 0xFA840149},
      {L"Shared Folders", user_folder, 0xAA840149, 0xFA840149},
      {L"Shared Folders\\" + user_folder, L"Team", 0xAA800149, 0xFA800149},
  };
  for (const std::wstring program : {L"explorer.exe", L"notepad.exe"}) {
    SCOPED_TRACE(std::string(program.begin(), program.end()));
    const bool explorer = program == L"explorer.exe";
    load_into(program);
    held<IShellFolder2> root(drive_folder());
    SFGAOF mask = 0xFFFFFFFF;
    // A count of zero asks about the folder itself, and the all-ones mask asks for every
    // attribute.
    EXPECT_EQ(root->GetAttributesOf(0, nullptr, &mask), S_OK);
    EXPECT_EQ(mask, explorer ? 0xBA80014Du : 0xFA80014Du) << "the drive itself";
    for (const row& r : rows) {
      held<IShellFolder2> folder;
      if (r.folder.empty()) {
        // The holder releases its pointer at the end of the pass, so sharing the root needs a
        // reference of its own.
        root->AddRef();
        folder.p = root.p;
      } else {
        folder.p = open(root.p, r.folder);
      }
      idl item(child(folder.p, r.item));
      // The mask is both question and answer, so it has to be refilled before each call.
      SFGAOF attributes = 0xFFFFFFFF;
      PCUITEMID_CHILD one = item.p;
      EXPECT_EQ(folder->GetAttributesOf(1, &one, &attributes), S_OK);
      EXPECT_EQ(attributes, explorer ? r.explorer : r.program) << std::string(r.item.begin(), r.item.end());
    }
    // Two items: what both have.
    idl docs(child(root.p, L"Docs")), readme(child(root.p, L"README"));
    PCUITEMID_CHILD both[] = {docs.p, readme.p};
    SFGAOF common = 0xFFFFFFFF;
    EXPECT_EQ(root->GetAttributesOf(2, both, &common), S_OK);
    // An attribute survives only if both items have it: 0xAA80017F and 0x02400077 leave 0x02000077
    // in the file manager, and 0xFA80017F and 0x42400077 leave 0x42000077 in a program.
    EXPECT_EQ(common, explorer ? 0xAA80017Fu & 0x02400077u : 0xFA80017Fu & 0x42400077u);

    // A placeholder: its bits within 0x40400000 in a program, a lookup like any other in the file
    // manager.
    held<IShellFolder2> docs_folder(open(root.p, L"Docs"));
    // Built directly from its key, without the save dialog's parsing, so no tray is needed here.
    idl placeholder;
    ASSERT_EQ(ParsedIDList(std::string("?save_as_hack:typed.txt")).ToIDList(&placeholder.p), S_OK);
    PCUITEMID_CHILD typed = placeholder.p;
    SFGAOF attributes = 0xFFFFFFFF;
    // A program recognises the placeholder by its key and does not look it up. The file manager
    // searches for it and reports file not found.
    EXPECT_EQ(docs_folder->GetAttributesOf(1, &typed, &attributes), explorer ? static_cast<HRESULT>(0x80070002) : S_OK);
    if (!explorer) { EXPECT_EQ(attributes, 0x40400000u); }
    // A foreign item: refused in a program.
    const BYTE foreign[] = {4, 0, 0x31, 0, 0, 0};
    // The bytes form a valid list: an item of size 4, counting its own two size bytes, then the
    // two zero bytes that end it.
    PCUITEMID_CHILD other = reinterpret_cast<PCUITEMID_CHILD>(foreign);
    attributes = 0xFFFFFFFF;
    EXPECT_EQ(docs_folder->GetAttributesOf(1, &other, &attributes), explorer ? static_cast<HRESULT>(0x80070002) : E_FAIL);
    SFGAOF* no_result = nullptr;
    // The result pointer is checked before the lookup: in the file manager this same item would
    // otherwise give file not found.
    EXPECT_EQ(docs_folder->GetAttributesOf(1, &typed, no_result), E_POINTER);
  }
}

TEST_F(ShellFolder, ValidationLooksItemsUpAfreshAndIsClearedFromTheAnswer) {
  prepare_account();
  load_into(L"explorer.exe");
  held<IShellFolder2> root(drive_folder());
  held<IShellFolder2> docs(open(root.p, L"Docs"));
  held<INSEDirectory> directory;
  // Gives the directory behind the shell folder, so the test can see which item objects it keeps.
  ASSERT_EQ(docs->CreateViewObject(nullptr, IID_INSEDirectory, directory.out()), S_OK);
  idl a(child(docs.p, L"a.txt"));
  PCUITEMID_CHILD one = a.p;
  // Asks the directory for the object of a.txt; the caller gets a reference and must release it.
  const auto object = [&] {
    INSEItem* item = nullptr;
    EXPECT_EQ(directory->GetItem(a.p, IID_INSEItem, reinterpret_cast<void**>(&item)), S_OK);
    return item;
  };
  // Held until the end of the test. While it lives its address cannot be used again, so a
  // different pointer later means a different object.
  held<INSEItem> before(object());
  // Every bit but 0x01000000, which is SFGAO_VALIDATE: a plain question must be answered from the
  // cached object.
  SFGAOF attributes = 0xFFFFFFFF & ~0x01000000u;
  EXPECT_EQ(docs->GetAttributesOf(1, &one, &attributes), S_OK);
  EXPECT_EQ(attributes, 0x02400077u);
  {
    held<INSEItem> same(object());
    EXPECT_EQ(same.p, before.p) << "the cached object";
  }
  // The same question with the validation bit. The item is fetched again, but the answer must
  // equal the one above, since the bit is a request and not an attribute.
  attributes = 0xFFFFFFFF;
  EXPECT_EQ(docs->GetAttributesOf(1, &one, &attributes), S_OK);
  EXPECT_EQ(attributes, 0x02400077u) << "the validation bit is cleared";
  {
    held<INSEItem> after(object());
    EXPECT_NE(after.p, before.p) << "looked up afresh";
  }
  // The folder itself: refreshed, the bit cleared.
  attributes = 0xFFFFFFFF;
  EXPECT_EQ(docs->GetAttributesOf(0, nullptr, &attributes), S_OK);
  // The same value that Docs has as an item of the drive in the file manager.
  EXPECT_EQ(attributes, 0xAA80017Fu);
}

// A bind context of the given mode, as a save dialog makes it.
IBindCtx* bind_context(DWORD mode) {
  // Returns a context the caller must release. The open mode inside it is what the folder uses to
  // recognise a save dialog.
  IBindCtx* context = nullptr;
  EXPECT_EQ(CreateBindCtx(0, &context), S_OK);
  BIND_OPTS options{};
  // SetBindOptions reads the size to know how much of the structure is valid, so it must be filled
  // in.
  options.cbStruct = sizeof(options);
  options.grfMode = mode;
  EXPECT_EQ(context->SetBindOptions(&options), S_OK);
  return context;
}

void write_file(const std::wstring& path, const std::string& content) {
  // Turns the Windows path into a path of the machine the test runs on and makes the missing
  // parent folders.
  const std::string host = win::host_path(win::path(path));
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  // The temporary stream is closed at the end of the statement, so the content is on disk when the
  // function returns.
  std::ofstream(host) << content;
}

class SaveDialog : public ShellFolder {
 protected:
  // Docs of the program's drive, its local cache folder and the second one of the minifilter.
  void SetUp() override {
    ShellFolder::SetUp();
    // A fatal assertion leaves just the function it stands in, so the failure has to be checked
    // again before the setup goes on.
    if (HasFatalFailure()) return;
    prepare_account();
    // The tray has to run before names are parsed, because a new name is reported to it.
    start_fake_tray("state 1\n");
    if (HasFatalFailure()) return;
    load_into(L"notepad.exe");
    root_.p = drive_folder();
    docs_folder_.p = open(root_.p, L"Docs");
    // The local folders stand for the drive: a cloud folder's copies lie at its path below them.
    cache_ = cache_root() + L"\\Docs";
    // A second copy of a file may lie here, so the placeholder code has to clear both places.
    second_ = cloud_->get_user_temp_directory(0).get().wstring() + L"\\mf\\Docs";
  }
  void TearDown() override {
    // The folders are released while the session and the module still exist; the base fixture
    // takes those down next.
    docs_folder_ = {};
    root_ = {};
    ShellFolder::TearDown();
  }
  // Parses a name in Docs the way a save dialog does, with the open mode in a bind context. It
  // hides the base fixture's parse for absolute paths.
  HRESULT parse(const std::wstring& name, DWORD mode, ITEMIDLIST** list, ULONG* eaten = nullptr,
                ULONG* attributes = nullptr) {
    held<IBindCtx> context(bind_context(mode));
    return docs_folder_->ParseDisplayName(nullptr, context.p, const_cast<LPWSTR>(name.c_str()), eaten, list, attributes);
  }

  // A holder that can be emptied and refilled during a test: assigning an empty value releases the
  // folder.
  struct folder_ref {
    IShellFolder2* p = nullptr;
    folder_ref() = default;
    folder_ref& operator=(folder_ref&& other) {
      // The old reference goes before the new one is taken over, and the source is left empty, so
      // nothing is released twice.
      if (p) p->Release();
      p = std::exchange(other.p, nullptr);
      return *this;
    }
    ~folder_ref() {
      if (p) p->Release();
    }
    IShellFolder2* operator->() const { return p; }
  };
  folder_ref root_, docs_folder_;
  std::wstring cache_, second_;
};

TEST_F(SaveDialog, ANewNameBecomesAPlaceholderAndTheTrayIsTold) {
  // Files of an earlier save of the same name are removed before the tray hears of the new one.
  write_file(cache_ + L"\\new.txt", "stale");
  // Both cache folders get a leftover file, so the test shows that neither place is missed.
  write_file(second_ + L"\\new.txt", "stale");
  idl list;
  // All attribute bits are asked for, to see which ones the parser reports for a name that does
  // not exist yet.
  ULONG eaten = 0, attributes = 0xFFFFFFFF;
  ASSERT_EQ(parse(L"new.txt", STGM_CREATE, &list.p, &eaten, &attributes), S_OK);
  EXPECT_EQ(key_of(list.p), "?save_as_hack:new.txt");
  // The seven characters of "new.txt": the whole name was used up.
  EXPECT_EQ(eaten, 7u);
  EXPECT_EQ(attributes, 0x40400013u);
  EXPECT_FALSE(exists(cache_ + L"\\new.txt"));
  EXPECT_FALSE(exists(second_ + L"\\new.txt"));
  const std::string local = utils::wstring_to_utf8(cache_ + L"\\new.txt");
  // The call is logged with its argument and result. The tray gets the full local path and not the
  // cloud path.
  EXPECT_EQ(tray_calls("IQMTrayApplication::SetFileAddedInSaveAs"),
            std::vector<std::string>{"IQMTrayApplication::SetFileAddedInSaveAs " + local + " -> 0x00000000"});
  // The placeholder is a file-system stream at that local path.
  PCUITEMID_CHILD one = list.p;
  SFGAOF asked = 0xFFFFFFFF;
  EXPECT_EQ(docs_folder_->GetAttributesOf(1, &one, &asked), S_OK);
  // Fewer bits than the 0x40400013 of the parsing call: asked about the finished placeholder, the
  // folder reports just the file-system and stream bits.
  EXPECT_EQ(asked, 0x40400000u);
  EXPECT_EQ(display(docs_folder_.p, list.p, SHGDN_FORPARSING), cache_ + L"\\new.txt");
  EXPECT_EQ(display(docs_folder_.p, list.p, SHGDN_INFOLDER), L"new.txt");

  // An existing name is the item itself.
  idl existing;
  // The name is looked up first, so a file that exists is not hidden by a placeholder.
  ASSERT_EQ(parse(L"a.txt", STGM_CREATE, &existing.p), S_OK);
  EXPECT_NE(key_of(existing.p).rfind("?save_as_hack:", 0), 0u);
  // Still the one call for new.txt: choosing an existing file is not reported as an addition.
  EXPECT_EQ(tray_calls("IQMTrayApplication::SetFileAddedInSaveAs").size(), 1u);
}

TEST_F(SaveDialog, OtherModesNamesHostsAndFoldersGiveTheirOwnAnswers) {
  const HRESULT not_found = static_cast<HRESULT>(0x80070002);
  struct row {
    std::wstring name;
    DWORD mode;
    HRESULT hr;
  };
  // The mode must be STGM_CREATE alone. With STGM_WRITE added, or with another mode, the name is
  // simply not found, and a name with a folder part is not turned into a placeholder either.
  const row rows[] = {
      {L"new.txt", STGM_CREATE | STGM_WRITE, not_found},
      {L"new.txt", STGM_READWRITE, not_found},
      {L"sub\\new.txt", STGM_CREATE, not_found},
  };
  for (const row& r : rows) {
    idl list;
    EXPECT_EQ(parse(r.name, r.mode, &list.p), r.hr) << std::string(r.name.begin(), r.name.end()) << " " << r.mode;
    EXPECT_EQ(list.p, nullptr);
  }
  // No bind context: the directory's answer.
  idl list;
  // Without a context there is no sign of a save dialog, so an unknown name stays an error.
  EXPECT_EQ(docs_folder_->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(L"new.txt"), nullptr, &list.p, nullptr),
            not_found);
  EXPECT_TRUE(tray_calls("IQMTrayApplication::SetFileAddedInSaveAs").empty());

  // A folder the user may not change.
  const std::string locked = emulator_.add_folder(k_ann, docs_, "Locked");
  emulator_.set_user_access_mode(k_ann, locked, 0);
  // The client has to list Docs again to learn of the new folder and of the rights to it.
  relist(L"Docs");
  {
    held<IShellFolder2> folder(open(docs_folder_.p, L"Locked"));
    held<IBindCtx> context(bind_context(STGM_CREATE));
    // The right to change the folder is checked before the tray hears of the name, which the empty
    // call log below confirms.
    EXPECT_EQ(folder->ParseDisplayName(nullptr, context.p, const_cast<LPWSTR>(L"new.txt"), nullptr, &list.p, nullptr),
              E_ACCESSDENIED);
  }
  EXPECT_TRUE(tray_calls("IQMTrayApplication::SetFileAddedInSaveAs").empty());

  // The tray's refusal is the answer.
  tray_.reset();
  start_fake_tray("state 1\nresult IQMTrayApplication::SetFileAddedInSaveAs 0x80004005\n");
  ASSERT_FALSE(HasFatalFailure());
  // The tray's result code goes back to the dialog, and no list is handed out for a file the tray
  // did not accept.
  EXPECT_EQ(parse(L"new.txt", STGM_CREATE, &list.p), E_FAIL);
  EXPECT_EQ(list.p, nullptr);

  // The file manager never makes placeholders.
  docs_folder_ = {};
  root_ = {};
  load_into(L"explorer.exe");
  root_.p = drive_folder();
  docs_folder_.p = open(root_.p, L"Docs");
  EXPECT_EQ(parse(L"new.txt", STGM_CREATE, &list.p), not_found);
  // The count is still the call refused above; parsing in the file manager added none.
  EXPECT_EQ(tray_calls("IQMTrayApplication::SetFileAddedInSaveAs").size(), 1u) << "only the refused one";
}

// The save dialog of an ordinary program: the user opens Docs on the drive and types a new name.
TEST_F(SaveDialog, TheSaveDialogGetsTheLocalPathOfATypedName) {
  // Scripted steps and records are kept outside the test, so both ends of it clear them.
  win::shell::reset_file_dialogs();
  const std::wstring docs = std::wstring(k_drive) + L"\\Docs";
  // The first pick names a folder that does not exist and fails, and the dialog goes on to the
  // second pick.
  win::shell::script_file_dialogs({{win::shell::file_dialog_step::pick, docs + L"\\sub\\x.txt"},
                                   {win::shell::file_dialog_step::pick, docs + L"\\report.txt"}});
  // The buffer starts as an empty string, so the dialog proposes no name of its own.
  std::vector<wchar_t> buffer(1024, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  const std::wstring local = cache_ + L"\\report.txt";
  // The calling program gets an ordinary local path that it can open with file functions, although
  // the user chose a place on the drive.
  EXPECT_EQ(std::wstring(buffer.data()), local);
  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  // Both picks belong to one dialog: a failed one does not close it.
  ASSERT_EQ(records[0].picked.size(), 2u);
  EXPECT_EQ(records[0].picked[0].second, static_cast<HRESULT>(0x80070002)) << "no such folder";
  EXPECT_EQ(tray_calls("IQMTrayApplication::SetFileAddedInSaveAs"),
            std::vector<std::string>{"IQMTrayApplication::SetFileAddedInSaveAs " + utils::wstring_to_utf8(local) +
                                     " -> 0x00000000"});
  win::shell::reset_file_dialogs();
}

// Names that would reach outside the cache folder are refused, and nothing there is removed.
TEST_F(SaveDialog, HostileNamesAreRefusedAndRemoveNothing) {
  // One level above the cache folder of Docs, the place that a name with ".." would reach.
  const std::wstring above = cache_root();
  // Two of the refused names point exactly at this file and the next. If the clean-up of earlier
  // saves ran before the name was checked, they would be gone.
  write_file(above + L"\\marker", "beside the cache folder");
  write_file(above + L"\\x", "beside the cache folder");
  write_file(cache_ + L"\\kept.txt", "inside");
  // Covers absolute paths, the two dot names, both kinds of slash, drive letters, a colon inside a
  // name and the empty name.
  const wchar_t* names[] = {L"/etc/x", L"..", L".", L"..\\x", L"../marker", L"../x", L"C:x", L"a:b", L"C:\\x",
                            L"a/b", L""};
  for (const wchar_t* name : names) {
    idl list;
    const HRESULT hr = parse(name, STGM_CREATE, &list.p);
    // Two results are allowed because the names fail at different points; what matters is that no
    // list comes out and nothing is touched.
    EXPECT_TRUE(hr == static_cast<HRESULT>(0x80070002) || hr == E_INVALIDARG) << std::hex << hr << " for "
                                                                              << utils::wstring_to_utf8(name);
    EXPECT_EQ(list.p, nullptr);
  }
  EXPECT_TRUE(exists(above + L"\\marker"));
  EXPECT_TRUE(exists(above + L"\\x"));
  EXPECT_TRUE(exists(cache_ + L"\\kept.txt"));
  EXPECT_TRUE(tray_calls("IQMTrayApplication::SetFileAddedInSaveAs").empty());
  // A placeholder made elsewhere with such a name has no local path either.
  idl crafted;
  // Made straight from a key, so the checks of the parser are bypassed and the display name code
  // has to refuse by itself.
  ASSERT_EQ(ParsedIDList(std::string("?save_as_hack:../marker")).ToIDList(&crafted.p), S_OK);
  // The name is checked again when a local path is built from it. The plain name below is still
  // shown, as it leads to no file.
  EXPECT_EQ(display(docs_folder_.p, crafted.p, SHGDN_FORPARSING), L"error 0x80004005");
  EXPECT_EQ(display(docs_folder_.p, crafted.p, SHGDN_INFOLDER), L"../marker");
}

// The absolute list of a child of the folder.
std::vector<BYTE> absolute_of(IShellFolder2* folder, LPCITEMIDLIST child) {
  // Joins the folder's own absolute list with the child's. The result is returned as bytes because
  // recorded notifications hold their lists in that form.
  held<IPersistFolder2> persist;
  EXPECT_EQ(folder->QueryInterface(IID_IPersistFolder2, persist.out()), S_OK);
  idl own, combined;
  EXPECT_EQ(persist->GetCurFolder(&own.p), S_OK);
  combined.p = ILCombine(own.p, child);
  return bytes_of(combined.p);
}

TEST_F(ShellFolder, RenamingOntoAnExistingNameAsksNothingWithoutAWindowAndSuccessIsNotified) {
  prepare_account();
  emulator_.add_file(k_ann, docs_, "b.txt", "b");
  relist(L"Docs");
  load_into(L"explorer.exe");
  held<IShellFolder2> root(drive_folder());
  held<IShellFolder2> docs(open(root.p, L"Docs"));
  idl a(child(docs.p, L"a.txt"));
  test_window window;
  win::reset_message_boxes();
  win::shell::reset_change_notifications();
  // The HRESULT form of the Windows error for a file that exists.
  const HRESULT exists = static_cast<HRESULT>(0x80070050);
  idl renamed;
  // Without an owner window the error is returned and no box appears, so background callers are
  // not blocked.
  EXPECT_EQ(docs->SetNameOf(nullptr, a.p, L"b.txt", SHGDN_INFOLDER, &renamed.p), exists);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  EXPECT_EQ(docs->SetNameOf(window.hwnd, a.p, L"b.txt", SHGDN_INFOLDER, &renamed.p), exists);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  const auto box = win::recorded_message_boxes()[0];
  EXPECT_EQ(box.owner, window.hwnd);
  EXPECT_EQ(box.text, L"Item with name 'b.txt' already exists.");
  EXPECT_EQ(box.caption, GetNamespaceDisplayName());
  // The style of a warning with a single button: the clash is reported, and the user is not
  // offered to overwrite.
  EXPECT_EQ(box.style, 0x30u);
  // After a refused rename there is no new list, and no notification has gone out.
  EXPECT_EQ(renamed.p, nullptr);
  EXPECT_TRUE(win::shell::recorded_change_notifications().empty());
  // An empty and a missing name are refused before the service is asked, and without a box, even
  // though a window is given.
  EXPECT_EQ(docs->SetNameOf(window.hwnd, a.p, L"", SHGDN_INFOLDER, &renamed.p), E_INVALIDARG);
  EXPECT_EQ(docs->SetNameOf(window.hwnd, a.p, nullptr, SHGDN_INFOLDER, &renamed.p), E_INVALIDARG);

  // A file and a folder renamed: the service has the new names, the notification the old and
  // new lists, the caller the new child list.
  struct row {
    IShellFolder2* folder;
    std::wstring from, to;
    LONG event;
    std::string at_service;
  };
  // The file has to be renamed first: the second row renames Docs itself, and the first one
  // reaches its file through the path Docs.
  const row rows[] = {
      {docs.p, L"a.txt", L"c.txt", SHCNE_RENAMEITEM, "Docs/c.txt"},
      {root.p, L"Docs", L"Papers", SHCNE_RENAMEFOLDER, "Papers"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(utils::wstring_to_utf8(r.to));
    win::shell::reset_change_notifications();
    idl item(child(r.folder, r.from));
    // Taken before the rename, because the notification must carry the old list, which cannot be
    // parsed by name afterwards.
    const std::vector<BYTE> before = absolute_of(r.folder, item.p);
    idl out;
    ASSERT_EQ(r.folder->SetNameOf(window.hwnd, item.p, r.to.c_str(), SHGDN_INFOLDER, &out.p), S_OK);
    EXPECT_TRUE(emulator_.find(k_ann, r.at_service));
    ASSERT_TRUE(out.p);
    EXPECT_EQ(display(r.folder, out.p, SHGDN_INFOLDER), r.to);
    const auto notes = win::shell::recorded_change_notifications();
    // Exactly one notification for each rename; a second one would make open views update twice.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].event, r.event);
    EXPECT_EQ(notes[0].flags, SHCNF_IDLIST | SHCNF_FLUSH);
    EXPECT_EQ(notes[0].item1, before);
    // Open windows replace the first list with the second, so the second must equal the list
    // handed to the caller.
    EXPECT_EQ(notes[0].item2, absolute_of(r.folder, out.p));
  }
  // Still the one box from the name clash: successful renames show none.
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
}

TEST_F(ShellFolder, TheFolderAsAStorageCreatesAtTheServiceAndNotifies) {
  prepare_account();
  load_into(L"explorer.exe");
  held<IShellFolder2> root(drive_folder());
  held<IShellFolder2> docs(open(root.p, L"Docs"));
  held<IStorage> storage;
  // The shell folder object itself is the storage, so both interfaces work on the same folder.
  ASSERT_EQ(docs->QueryInterface(IID_IStorage, storage.out()), S_OK);
  win::shell::reset_change_notifications();

  // A stream: made at the service and announced; what is written to it becomes the file's content
  // when the stream is let go.
  {
    // The inner scope releases the stream, and with that the content goes to the service. Looking
    // for the file size before that point would be too early.
    held<IStream> stream;
    ASSERT_EQ(storage->CreateStream(L"made.txt", STGM_CREATE | STGM_WRITE, 0, 0, stream.put()), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write("hello", 5, &written), S_OK);
    EXPECT_EQ(written, 5u);
  }
  ASSERT_TRUE(emulator_.find(k_ann, "Docs/made.txt"));
  EXPECT_EQ(emulator_.find(k_ann, "Docs/made.txt")->size, 5);
  auto notes = win::shell::recorded_change_notifications();
  // Creating and writing give one notification together: the release of the stream sends no second
  // one.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].event, SHCNE_CREATE);
  EXPECT_EQ(notes[0].flags, SHCNF_IDLIST | SHCNF_FLUSH);
  idl made(child(docs.p, L"made.txt"));
  EXPECT_EQ(notes[0].item1, absolute_of(docs.p, made.p));
  // Just a rename has a second list; a creation carries the new item alone.
  EXPECT_TRUE(notes[0].item2.empty());
  held<IStream> stream;
  // An existing file is not replaced even with STGM_CREATE, unlike ordinary structured storage,
  // and the refusal notifies nobody.
  EXPECT_EQ(storage->CreateStream(L"a.txt", STGM_CREATE, 0, 0, stream.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(win::shell::recorded_change_notifications().size(), 1u);

  // A storage: a folder at the service, its own shell folder.
  held<IStorage> inner;
  ASSERT_EQ(storage->CreateStorage(L"Made", STGM_CREATE, 0, 0, inner.put()), S_OK);
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/Made"));
  notes = win::shell::recorded_change_notifications();
  // The list goes on from the stream's notification, so the new folder is the second entry.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].event, SHCNE_MKDIR);
  EXPECT_EQ(notes[1].flags, SHCNF_IDLIST | SHCNF_FLUSH);
  STATSTG stat{};
  // The default flag asks for the name, which is allocated for the caller.
  ASSERT_EQ(inner->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(taken(stat.pwcsName), L"Made");
  EXPECT_EQ(stat.type, STGTY_STORAGE);
  held<IStorage> again;
  EXPECT_EQ(storage->CreateStorage(L"Made", STGM_CREATE, 0, 0, again.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(again.p, nullptr);

  // Filled with junk first, so the null name and the zero size below must have been written by the
  // call.
  std::memset(&stat, 0xAB, sizeof(stat));
  ASSERT_EQ(storage->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.type, STGTY_STORAGE);
  EXPECT_EQ(stat.grfMode, STGM_READWRITE);
  EXPECT_EQ(stat.cbSize.QuadPart, 0u);
  EXPECT_EQ(storage->Commit(0), S_OK);
  // Opening and destroying by name are not offered through the storage, and a.txt is still at the
  // service afterwards.
  EXPECT_EQ(storage->OpenStream(L"a.txt", nullptr, 0, 0, stream.put()), E_NOTIMPL);
  EXPECT_EQ(storage->DestroyElement(L"a.txt"), E_NOTIMPL);
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/a.txt"));
}

TEST_F(ShellFolder, TheViewWatchesTheFolderAndARefreshSendsOneUpdate) {
  prepare_account();
  load_into(L"explorer.exe");
  const std::string docs = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}\\Docs";
  win::shell::reset_change_notifications();
  std::vector<std::string> calls;
  // Picks the callback, notification and result lines of the host, in their order, so the sequence
  // itself is checked.
  for (const std::string& line : run_host({"browse " + docs, "view", "refresh"}))
    if (line.rfind("view-callback", 0) == 0 || line.rfind("view-notified", 0) == 0 || line.rfind("ok", 0) == 0)
      calls.push_back(line);
  // Opening the view asks for the list and events to watch (49) and for the zone (58). A refresh
  // then sends message 17 twice, with 1 before and 0 after. The last line is the view hearing of
  // the update.
  const std::vector<std::string> expected = {
      "ok browse",
      "view-callback 49 0x00000000 list " + docs + " events 0x7FFFFFFF",
      "view-callback 58 0x00000000 wparam 0",
      "ok view",
      "view-callback 17 0x00000000 wparam 1",
      "view-callback 17 0x00000000 wparam 0",
      "ok refresh",
      "view-notified 0x00001000",
  };
  EXPECT_EQ(calls, expected);
  const auto notes = win::shell::recorded_change_notifications();
  // One update for the two messages of the refresh.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].event, SHCNE_UPDATEDIR);
  // Without the flush flag that renames and creations use, so the sender does not wait for the
  // delivery.
  EXPECT_EQ(notes[0].flags, SHCNF_IDLIST);
  {
    held<IShellFolder2> root(drive_folder());
    idl docs_list(child(root.p, L"Docs"));
    EXPECT_EQ(notes[0].item1, absolute_of(root.p, docs_list.p));
  }

  // The callback alone.
  ATL::CComObject<CShellFolderViewCBImpl>* callback = nullptr;
  // An ATL object starts with a count of zero; the query below takes its first reference.
  ASSERT_EQ(ATL::CComObject<CShellFolderViewCBImpl>::CreateInstance(&callback), S_OK);
  held<IShellFolderViewCB> view_callback;
  callback->QueryInterface(IID_IShellFolderViewCB, view_callback.out());
  PIDLIST_ABSOLUTE own = nullptr;
  ASSERT_EQ(GetRootIDList(&own), S_OK);
  // The list is not freed in this test: the callback takes it over, and the check below expects
  // that very pointer back and not a copy.
  callback->Initialize(nullptr, own);
  PCIDLIST_ABSOLUTE handed = nullptr;
  LONG events = 0;
  EXPECT_EQ(view_callback->MessageSFVCB(SFVM_GETNOTIFY, reinterpret_cast<WPARAM>(&handed), reinterpret_cast<LPARAM>(&events)),
            S_OK);
  EXPECT_EQ(handed, own) << "the callback's own list";
  EXPECT_EQ(events, 0x7FFFFFFF);
  // Starts at a value that is not the answer, so the zero must come from the callback.
  DWORD zone = 99;
  EXPECT_EQ(view_callback->MessageSFVCB(SFVM_GETZONE, 0, reinterpret_cast<LPARAM>(&zone)), S_OK);
  EXPECT_EQ(zone, 0u);
  win::shell::reset_change_notifications();
  // With 1 nothing is sent. The update follows with 0, so it goes out once, when the refresh is
  // over.
  EXPECT_EQ(view_callback->MessageSFVCB(17, 1, 0), S_OK);
  EXPECT_TRUE(win::shell::recorded_change_notifications().empty());
  EXPECT_EQ(view_callback->MessageSFVCB(17, 0, 0), S_OK);
  EXPECT_EQ(win::shell::recorded_change_notifications().size(), 1u);
  // Takes in the neighbours of 17 and 49, to show that the messages are matched exactly.
  for (UINT other : {0u, 1u, 16u, 18u, 50u, 1000u}) EXPECT_EQ(view_callback->MessageSFVCB(other, 0, 0), E_NOTIMPL) << other;
  held<IFolderViewSettings> settings;
  ASSERT_EQ(view_callback->QueryInterface(IID_IFolderViewSettings, settings.out()), S_OK);
  // Both values must survive the two failing calls: nothing is written until both pointers have
  // been checked.
  FOLDERFLAGS mask = 7, flags = 7;
  EXPECT_EQ(settings->GetFolderFlags(nullptr, &flags), E_POINTER);
  EXPECT_EQ(settings->GetFolderFlags(&mask, nullptr), E_POINTER);
  EXPECT_EQ(mask, 7u);
  EXPECT_EQ(flags, 7u);
  EXPECT_EQ(settings->GetFolderFlags(&mask, &flags), S_OK);
  // The mask names the flag that the folder decides and the second value sets it; other flags are
  // left to the view.
  EXPECT_EQ(mask, 0x40000000u);
  EXPECT_EQ(flags, 0x40000000u);
  int mode = 0;
  EXPECT_EQ(settings->GetViewMode(&mode), E_NOTIMPL);
}

TEST_F(ShellFolder, TheFolderItselfAndTheObjectsItRefusesOrMakesOnDemand) {
  prepare_account();
  load_into(L"explorer.exe");
  // Not initialised: no directory, the drive's attributes, no name.
  held<IShellFolder2> bare;
  // Created as the class factory does it, but without the ID list that InitializeEx would supply.
  ASSERT_EQ(CShellFolderImpl::_CreatorClass::CreateInstance(nullptr, IID_IShellFolder2, bare.out()), S_OK);
  held<IPersistFolder3> persist;
  ASSERT_EQ(bare->QueryInterface(IID_IPersistFolder3, persist.out()), S_OK);
  idl current;
  EXPECT_EQ(persist->GetCurFolder(&current.p), E_UNEXPECTED);
  SFGAOF attributes = 0xFFFFFFFF;
  EXPECT_EQ(bare->GetAttributesOf(0, nullptr, &attributes), S_OK);
  // The same value that the initialised drive gives in the file manager, so these bits do not need
  // a directory.
  EXPECT_EQ(attributes, 0xBA80014Du);
  STRRET name{};
  EXPECT_EQ(bare->GetDisplayNameOf(nullptr, SHGDN_NORMAL, &name), E_FAIL);
  held<IEnumIDList> items;
  EXPECT_EQ(bare->EnumObjects(nullptr, SHCONTF_FOLDERS, items.put()), E_UNEXPECTED);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ShellFolderImpl);
  PERSIST_FOLDER_TARGET_INFO target;
  // Junk in the structure shows that the call clears it although it answers E_NOTIMPL; a caller
  // that ignores the result finds no wild pointer.
  std::memset(&target, 0xCD, sizeof(target));
  EXPECT_EQ(persist->GetFolderTargetInfo(&target), E_NOTIMPL);
  EXPECT_EQ(target.pidlTargetFolder, nullptr);
  EXPECT_EQ(target.csidl, 0);
  ULONG sort = 9, shown = 9;
  EXPECT_EQ(bare->GetDefaultColumn(0, &sort, &shown), S_OK);
  EXPECT_EQ(sort, 0u);
  EXPECT_EQ(shown, 0u);
  // Its IUnknown is the IPersistIDList.
  held<IUnknown> identity;
  held<IPersistIDList> id_list;
  bare->QueryInterface(IID_IUnknown, identity.out());
  bare->QueryInterface(IID_IPersistIDList, id_list.out());
  // COM requires one fixed IUnknown pointer for an object, and this names the interface it is
  // taken from.
  EXPECT_EQ(identity.p, static_cast<IUnknown*>(id_list.p));
  // The site is kept and answered.
  held<IObjectWithSite> with_site;
  ASSERT_EQ(bare->QueryInterface(IID_IObjectWithSite, with_site.out()), S_OK);
  held<IUnknown> site;
  EXPECT_EQ(with_site->GetSite(IID_IUnknown, site.out()), E_FAIL);
  EXPECT_EQ(with_site->SetSite(persist.p), S_OK);
  // The stored site is asked for the interface the caller wants, so it need not be the one it was
  // stored as.
  EXPECT_EQ(with_site->GetSite(IID_IPersistFolder3, site.out()), S_OK);
  EXPECT_EQ(site.p, static_cast<IUnknown*>(persist.p));
  // The site set above is an interface of this same folder, so the folder would hold a reference
  // to itself. Clearing it breaks the circle.
  EXPECT_EQ(with_site->SetSite(nullptr), S_OK);

  held<IShellFolder2> root(drive_folder());
  held<IShellFolder2> docs(open(root.p, L"Docs"));
  idl a(child(docs.p, L"a.txt"));
  idl docs_list(child(root.p, L"Docs"));
  // The same item twice is enough for the checks that depend on the number of items.
  PCUITEMID_CHILD two[] = {a.p, a.p};
  void* out = nullptr;
  constexpr IID extract_icon_w = win::guid_from_text("000214FA-0000-0000-C000-000000000046");
  EXPECT_EQ(docs->GetUIObjectOf(nullptr, 2, two, extract_icon_w, nullptr, &out), E_INVALIDARG);
  // Info tips are refused for one item while the system reports its current version; the check
  // with an older version further down gets one. Two items fail earlier, on the count.
  EXPECT_EQ(docs->GetUIObjectOf(nullptr, 1, two, IID_IQueryInfo, nullptr, &out), E_NOINTERFACE);
  EXPECT_EQ(docs->GetUIObjectOf(nullptr, 2, two, IID_IQueryInfo, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(docs->GetUIObjectOf(nullptr, 1, two, IID_IDropTarget, nullptr, &out), E_NOINTERFACE)
      << "a file is no folder to drop on";
  EXPECT_EQ(docs->GetUIObjectOf(nullptr, 1, two, IID_IShellFolder, nullptr, &out), E_NOINTERFACE);
  // None of the refused requests wrote an object.
  EXPECT_EQ(out, nullptr);
  // Streams: the thumbnail's bind-context marker, a folder's list.
  held<IBindCtx> context;
  ASSERT_EQ(CreateBindCtx(0, context.put()), S_OK);
  // The marker is a named entry in the bind context. An entry needs an object, and the folder's
  // own interface serves as one.
  ASSERT_EQ(context->RegisterObjectParam(const_cast<LPOLESTR>(L"BindToThumbnailStream"), persist.p), S_OK);
  EXPECT_EQ(docs->BindToObject(a.p, context.p, IID_IStream, &out), E_NOTIMPL);
  EXPECT_EQ(root->BindToObject(docs_list.p, nullptr, IID_IStream, &out), E_NOINTERFACE);
  // A file bound as a folder: made without a lookup, failing at its first use.
  held<IShellFolder2> file_folder;
  // Binding makes no request for the item, so the mistake shows only when the folder is used.
  EXPECT_EQ(docs->BindToObject(a.p, nullptr, IID_IShellFolder2, file_folder.out()), S_OK);
  EXPECT_EQ(file_folder->EnumObjects(nullptr, SHCONTF_FOLDERS, items.put()), E_NOINTERFACE);
  // View objects.
  held<INSEDirectory> directory;
  EXPECT_EQ(docs->CreateViewObject(nullptr, IID_INSEDirectory, directory.out()), S_OK);
  // The bare folder is supported by the same code but has no directory to give, hence a different
  // error from the one for an unknown interface.
  EXPECT_EQ(bare->CreateViewObject(nullptr, IID_INSEDirectory, &out), E_UNEXPECTED);
  EXPECT_EQ(docs->CreateViewObject(nullptr, IID_IShellFolder, &out), E_NOINTERFACE);
  held<IThumbnailHandlerFactory> thumbnails;
  ASSERT_EQ(docs->QueryInterface(IID_IThumbnailHandlerFactory, thumbnails.out()), S_OK);
  EXPECT_EQ(thumbnails->GetThumbnailHandler(a.p, nullptr, IID_IShellFolder, &out), E_NOINTERFACE);
  SHCOLSTATEF state = 0;
  EXPECT_EQ(docs->GetDefaultColumnState(0, nullptr), E_POINTER);
  EXPECT_EQ(docs->GetDefaultColumnState(0, &state), S_OK);
  SHCOLUMNID* no_column = nullptr;
  EXPECT_EQ(docs->MapColumnToSCID(0, no_column), E_POINTER);
  // Details as text: the name column.
  SHELLDETAILS details{};
  // With an item list the call gives that item's text, and with a null list it would give the
  // column's heading.
  ASSERT_EQ(docs->GetDetailsOf(a.p, 0, &details), S_OK);
  EXPECT_EQ(taken(details.str.pOleStr), L"a.txt");
  VARIANT value;
  VariantInit(&value);
  SHCOLUMNID column{};
  ASSERT_EQ(docs->MapColumnToSCID(0, &column), S_OK);
  // The column id comes from the mapping call, so the index, the id and the value are checked
  // together.
  ASSERT_EQ(docs->GetDetailsEx(a.p, &column, &value), S_OK);
  EXPECT_EQ(value.vt, VT_BSTR);
  VariantClear(&value);

  // Sizes as text: the value itself from Vista on, the shell's size text before.
  ASSERT_EQ(docs->GetDetailsOf(a.p, 2, &details), S_OK);
  // a.txt has five bytes, and the number is given bare, without a unit.
  EXPECT_EQ(taken(details.str.pOleStr), L"5");
  // Version 5.1 is Windows XP, which is below the limit for the newer behaviour.
  win::windows_version xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  win::set_reported_version(xp);
  ASSERT_EQ(docs->GetDetailsOf(a.p, 2, &details), S_OK);
  LPWSTR size_text = nullptr;
  // The expected text is computed by the same helper and not written out, so the test does not
  // depend on how the text is worded.
  ASSERT_EQ(ShellUtils::SizeToString(5, 0, 4, 1, &size_text), S_OK);
  EXPECT_EQ(taken(details.str.pOleStr), taken(size_text));
  {
    held<IQueryInfo> tip;
    ASSERT_EQ(docs->GetUIObjectOf(nullptr, 1, two, IID_IQueryInfo, nullptr, tip.out()), S_OK) << "info tips before Vista";
    LPWSTR text = nullptr;
    ASSERT_EQ(tip->GetInfoTip(0, &text), S_OK);
    LPWSTR size = nullptr;
    ASSERT_EQ(ShellUtils::SizeToString(5, 0, 4, 1, &size), S_OK);
    // The type line holds what the Details view shows in the type column.
    SHELLDETAILS type{};
    ASSERT_EQ(docs->GetDetailsOf(a.p, 1, &type), S_OK);
    // The two lines are joined from values that the Details view gives too, so the tip and the
    // view cannot drift apart.
    EXPECT_EQ(taken(text), L"Type: " + taken(type.str.pOleStr) + L"\nSize: " + taken(size));
  }
  // The reported version is shared by the whole process, so it is put back before the checks go
  // on.
  win::reset_reported_version();

  // Signed out: the gated operations refuse.
  cloud_->logoff();
  idl parsed;
  EXPECT_EQ(docs->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(L"a.txt"), nullptr, &parsed.p, nullptr), E_FAIL);
  EXPECT_EQ(docs->BindToObject(a.p, nullptr, IID_IShellFolder, &out), E_FAIL);
  EXPECT_EQ(docs->SetNameOf(nullptr, a.p, L"b.txt", 0, nullptr), E_FAIL);
  // The command provider is answered as an interface not offered, while the context menu below
  // reports a plain failure.
  EXPECT_EQ(docs->CreateViewObject(nullptr, IID_IExplorerCommandProvider, &out), E_NOINTERFACE);
  EXPECT_EQ(docs->CreateViewObject(nullptr, IID_IContextMenu, &out), E_FAIL);
  EXPECT_EQ(docs->GetUIObjectOf(nullptr, 1, two, IID_IDataObject, nullptr, &out), E_FAIL);
}

// The prompt of the secure folder's password as a test scripts it.
struct scripted_prompt {
  struct answer {
    HRESULT hr;
    std::wstring password;
    BOOL save;
  };
  // Static because the extension creates the prompt object itself, so the test has no instance to
  // hand its script to.
  static inline std::vector<answer> answers;
  static inline std::vector<BOOL> asked;  // the new-password flag of each prompt shown
};

class scripted_password : public CSecureFolderPasswordBase {
 public:
  // Plays the answers from the front, one for each prompt. The outputs are cleared first, so a
  // failed answer leaves no password behind.
  HRESULT AskPassword(HWND, BOOL set_new, LPWSTR* password, BOOL* save) override {
    // Recorded before an answer is looked for, so a prompt too many is counted as well.
    scripted_prompt::asked.push_back(set_new);
    *password = nullptr;
    *save = FALSE;
    // When the script has run out the prompt counts as cancelled, which ends an unlock that asks
    // more often than the test expects.
    if (scripted_prompt::answers.empty()) return static_cast<HRESULT>(0x800704C7);
    const auto next = scripted_prompt::answers.front();
    scripted_prompt::answers.erase(scripted_prompt::answers.begin());
    if (FAILED(next.hr)) return next.hr;
    *save = next.save;
    // The copy is allocated for the caller, who has to free it, just as with a real prompt.
    return SHStrDupW(next.password.c_str(), password);
  }
};

class SecureFolder : public ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    if (HasFatalFailure()) return;
    // The script is static and may hold leftovers of an earlier test.
    scripted_prompt::answers.clear();
    scripted_prompt::asked.clear();
    // Replaces the dialog for the whole module; the teardown sets it back to null so that later
    // tests do not get scripted answers.
    nse::SetSecureFolderPasswordSource([]() -> std::unique_ptr<CSecureFolderPasswordBase> {
      return std::make_unique<scripted_password>();
    });
    secure_ = emulator_.add_folder(k_ann, "0", "Secure");
    load_into(L"explorer.exe");
  }
  void TearDown() override {
    nse::SetSecureFolderPasswordSource(nullptr);
    // The remembered password is a stored setting and would unlock the folder of the next test
    // without a prompt.
    ModuleSettings().Key.DeleteValue();
    ShellFolder::TearDown();
  }
  // The account's secure folder with the password set by a client, then a new session that
  // does not hold its key yet.
  void secure_with_password(const std::string& password) {
    emulator_.make_secure(k_ann, secure_, false);
    emulator_.add_file(k_ann, secure_, "plain.txt", "x");
    // The client has to sign in after the folder is made secure, or it would not know of it as an
    // encrypted directory.
    sign_in(k_ann);
    auto folder = boost::dynamic_pointer_cast<vfs::encrypted_directory>(cloud_->get_encrypted_directory());
    ASSERT_TRUE(folder);
    folder->initialize(password);
    // The service's records now tell a set-up folder, which a new session must unlock.
    emulator_.set_encrypted_value(k_ann, secure_, 2);
    // The session that set the password holds the key. Signing in again drops it, so the listing
    // has to unlock the folder.
    sign_in(k_ann);
  }
  // Lists the folder from a new drive object and passes the result code out. After a failure there
  // is no enumerator and the list is empty, so callers should check the code as well.
  std::vector<std::wstring> listing(HRESULT* hr) {
    held<IShellFolder2> root(drive_folder());
    held<IShellFolder2> secure(open(root.p, L"Secure"));
    held<IEnumIDList> items;
    *hr = secure->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.put());
    return items.p ? enumerated(items.p, secure.p) : std::vector<std::wstring>{};
  }
  // An absent value reads as empty text, which is how the tests recognise a deleted password.
  static std::wstring remembered() { return ModuleSettings().Key.GetValue().GetString(); }

  std::string secure_;
};

TEST_F(SecureFolder, ARememberedCorrectPasswordUnlocksWithoutAPrompt) {
  secure_with_password("open sesame");
  ASSERT_FALSE(HasFatalFailure());
  // Stored as if the user had asked to remember it in an earlier session.
  ModuleSettings().Key.SetValue(L"open sesame");
  win::reset_message_boxes();
  HRESULT hr = E_FAIL;
  const auto names = listing(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(names, std::vector<std::wstring>{L"plain.txt"});
  // With the right password stored, neither a prompt nor a box may appear, and the setting stays
  // as it was.
  EXPECT_TRUE(scripted_prompt::asked.empty());
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  EXPECT_EQ(remembered(), L"open sesame");
}

TEST_F(SecureFolder, AWrongRememberedPasswordIsShownForgottenAndTheUserAsked) {
  secure_with_password("open sesame");
  ASSERT_FALSE(HasFatalFailure());
  // The sequence is: the stored "guess" fails with a box, the typed "again wrong" fails with a
  // second box, and the third try lists the folder.
  ModuleSettings().Key.SetValue(L"guess");
  // A wrong typed password is shown as well and asked again; the right one lists the folder.
  scripted_prompt::answers = {{S_OK, L"again wrong", FALSE}, {S_OK, L"open sesame", TRUE}};
  win::reset_message_boxes();
  HRESULT hr = E_FAIL;
  const auto names = listing(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(names, std::vector<std::wstring>{L"plain.txt"});
  // FALSE both times: the prompt asks for the existing password and not for a new one.
  EXPECT_EQ(scripted_prompt::asked, (std::vector<BOOL>{FALSE, FALSE}));
  ASSERT_EQ(win::recorded_message_boxes().size(), 2u);
  EXPECT_EQ(win::recorded_message_boxes()[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(win::recorded_message_boxes()[0].style, MB_ICONERROR);
  EXPECT_EQ(remembered(), L"open sesame") << "the wrong one was deleted, the typed one remembered as asked";
}

TEST_F(SecureFolder, AFolderWithoutAPasswordAsksForANewOne) {
  emulator_.make_secure(k_ann, secure_, false);
  sign_in(k_ann);
  // The save flag is off, so the password is not stored; the second session below gets it from the
  // setting written by hand.
  scripted_prompt::answers = {{S_OK, L"first password", FALSE}};
  HRESULT hr = E_FAIL;
  const auto names = listing(&hr);
  EXPECT_EQ(hr, S_OK);
  // The folder is new and holds no files. The S_OK above is what shows that it was opened.
  EXPECT_TRUE(names.empty());
  // TRUE asks the user to choose a password, because the service has none for this folder.
  EXPECT_EQ(scripted_prompt::asked, std::vector<BOOL>{TRUE});
  // The password now opens the folder in a new session.
  emulator_.set_encrypted_value(k_ann, secure_, 2);
  sign_in(k_ann);
  ModuleSettings().Key.SetValue(L"first password");
  EXPECT_TRUE(listing(&hr).empty());
  EXPECT_EQ(hr, S_OK);
  // Still the one prompt from the first session: the password set there is accepted in the next
  // one.
  EXPECT_EQ(scripted_prompt::asked.size(), 1u);
}

TEST_F(SecureFolder, ACancelledPromptReachesTheCallerAndShowsNothing) {
  secure_with_password("open sesame");
  ASSERT_FALSE(HasFatalFailure());
  scripted_prompt::answers = {{static_cast<HRESULT>(0x800704C7), L"", FALSE}};
  win::reset_message_boxes();
  // Starts as success so that the code below must have been written by the call.
  HRESULT hr = S_OK;
  listing(&hr);
  // The cancellation arrives unchanged and is not turned into a general failure, so a caller can
  // stay quiet about it.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800704C7));
  EXPECT_EQ(scripted_prompt::asked.size(), 1u);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

// The service's block for the folder lost or damaged: no password can open the folder, so the
// failure is shown once and returned at once, with the remembered password or a typed one, and
// the user is not asked again.
TEST_F(SecureFolder, ALostOrDamagedBlockEndsTheUnlockAtOnceWithItsError) {
  const struct {
    const char* what;
    std::string data;
    bool remembered;
    std::wstring text;
  } cases[] = {
      {"lost, remembered password", "", true, L"Secure folders are not set up"},
      {"lost, typed password", "", false, L"Secure folders are not set up"},
      {"not hexadecimal", "zz", true, L"Decryption: Invalid block size"},
      {"a block of a wrong size", "0a000000000100000000", false, L"Decryption: Invalid block size"},
  };
  secure_with_password("open sesame");
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& c : cases) {
    emulator_.set_secure_data(k_ann, c.data);
    // The new session reads the block as it now stands; the previous one might still hold the key.
    sign_in(k_ann);
    if (c.remembered)
      ModuleSettings().Key.SetValue(L"open sesame");
    else
      ModuleSettings().Key.DeleteValue();
    scripted_prompt::asked.clear();
    // Two answers, though one prompt at most is expected. A second prompt would be answered and
    // counted, not cut short by an empty script.
    scripted_prompt::answers = {{S_OK, L"open sesame", FALSE}, {S_OK, L"open sesame", FALSE}};
    win::reset_message_boxes();
    HRESULT hr = S_OK;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(listing(&hr).empty()) << c.what;
    // A generous limit that catches an unlock which goes on trying a password that cannot work.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(hr, E_FAIL) << c.what;
    // The stored password is tried without a prompt. Without one the user is asked once, and the
    // failure ends it there.
    EXPECT_EQ(scripted_prompt::asked.size(), c.remembered ? 0u : 1u) << c.what;
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_NE(boxes[0].text.find(c.text), std::wstring::npos) << c.what << ": " << utils::wstring_to_utf8(boxes[0].text);
    // Contrast with a password that is plainly wrong, which is deleted: here the fault lies in the
    // block, so the stored one is kept.
    EXPECT_EQ(remembered(), c.remembered ? L"open sesame" : L"") << "a password that may be right is kept";
  }
}

TEST_F(SecureFolder, RefreshOfALockedFolderIsRefusedOnceEvenWhenTheUnlockSucceeds) {
  secure_with_password("open sesame");
  ASSERT_FALSE(HasFatalFailure());
  scripted_prompt::answers = {{S_OK, L"open sesame", FALSE}};
  // Fetched as a directory item, without a shell folder around it, so Refresh runs on the locked
  // folder directly.
  held<INSEDirectory> secure(folder_at(L"Secure"));
  ASSERT_TRUE(secure.p);
  // The prompt is answered correctly and the key is now held, yet this call still reports access
  // denied. The caller has to refresh once more.
  EXPECT_EQ(secure->Refresh(), E_ACCESSDENIED);
  EXPECT_EQ(scripted_prompt::asked.size(), 1u);
  EXPECT_EQ(secure->Refresh(), S_OK);
  EXPECT_EQ(scripted_prompt::asked.size(), 1u) << "the session holds the key now";
}

TEST_F(SecureFolder, BelowTheDriveItCannotMoveAndShowsItsIconElsewhereItKeepsItsBits) {
  secure_with_password("open sesame");
  ASSERT_FALSE(HasFatalFailure());
  ModuleSettings().Key.SetValue(L"open sesame");
  // Added through the service, so the listing below both unlocks the folder and brings the new
  // child to the client.
  emulator_.add_folder(k_ann, secure_, "Inner");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(listing(&hr), (std::vector<std::wstring>{L"Inner", L"plain.txt"}));
  struct row {
    std::wstring path;
    SFGAOF attributes;
    HRESULT icon;
  };
  // The two values differ in 0x32, the bits for moving (0x02), renaming (0x10) and deleting
  // (0x20): the secure folder itself lacks them and a folder inside it has them. Both carry
  // 0x2000, the encrypted bit, which an ordinary folder lacks.
  const row rows[] = {
      {L"Secure", 0xAA80214D, S_OK},
      {L"Secure\\Inner", 0xAA80217F, E_NOTIMPL},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(utils::wstring_to_utf8(r.path));
    held<INSEItem> item(at(r.path));
    ASSERT_TRUE(item.p);
    held<INSEDirectory> folder;
    // The directory and the encryption interface are both reached from the item object.
    ASSERT_EQ(item->QueryInterface(IID_INSEDirectory, folder.out()), S_OK);
    held<INSEEncrypted> encrypted;
    EXPECT_EQ(item->QueryInterface(IID_INSEEncrypted, encrypted.out()), S_OK);
    SFGAOF attributes = 0;
    EXPECT_EQ(item->GetAttributes(0xFFFFFFFF, &attributes), S_OK);
    EXPECT_EQ(attributes, r.attributes);
    DWORD flags = 0;
    EXPECT_EQ(folder->GetFolderFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x200u);
    BOOL active = FALSE;
    EXPECT_EQ(item->IsActive(&active), S_OK);
    EXPECT_TRUE(active);
    LPWSTR file = nullptr;
    int index = -1;
    EXPECT_EQ(item->GetShareIconLocation(&file, &index), r.icon);
    if (r.icon == S_OK) {
      EXPECT_EQ(taken(file), CQuillmereModule::ModulePath());
      // The icon is the one at index 4 of the module's own file, so the index has to stay in step
      // with the module's resources.
      EXPECT_EQ(index, 4);
    } else {
      // A folder without a share icon must leave no string behind for the caller to free.
      EXPECT_EQ(file, nullptr);
    }
    // The missing result pointer is reported in both rows, so it is checked before the question
    // whether there is an icon.
    EXPECT_EQ(item->GetShareIconLocation(nullptr, &index), E_POINTER);
    EXPECT_EQ(encrypted->Unlock(nullptr), E_INVALIDARG);
  }
}

TEST_F(ShellFolder, TheTrashShowsTheRecycleBinsIconsAndADeletionDateColumn) {
  prepare_account();
  load_into(L"explorer.exe");
  // Puts the recycle bin's icon values into the registry, where the trash looks them up.
  win::shell::seed_associations();
  struct icon {
    HRESULT hr;
    std::wstring file;
    int index;
  };
  // Collects the result, the file and the index, with a marker for a null file, so a failed call
  // can be inspected too.
  const auto icon_of = [](INSEItem* item) {
    LPWSTR file = nullptr;
    int index = -1;
    const HRESULT hr = item->GetIconLocation(&file, &index);
    return icon{hr, file ? taken(file) : L"(null)", index};
  };
  const std::wstring shell32 = L"C:\\Windows\\System32\\shell32.dll";
  {
    held<INSEItem> trash(at(L"Trash"));
    const icon full = icon_of(trash.p);
    EXPECT_EQ(full.hr, S_OK);
    EXPECT_EQ(full.file, shell32);
    EXPECT_EQ(full.index, 32) << "Old and old.txt lie in the trash";
    int index = 0;
    // A missing pointer is refused even though the index alone could be answered.
    EXPECT_EQ(trash->GetIconLocation(nullptr, &index), E_POINTER);
    // Other folders have no icon of their own.
    held<INSEItem> docs(at(L"Docs"));
    EXPECT_EQ(icon_of(docs.p).hr, E_NOTIMPL);
  }
  // ben's trash is empty.
  sign_in(k_ben);
  {
    held<INSEItem> trash(at(L"Trash"));
    const icon empty = icon_of(trash.p);
    EXPECT_EQ(empty.hr, S_OK);
    EXPECT_EQ(empty.file, shell32);
    // One less than the index of the full bin; both lie in the same system file.
    EXPECT_EQ(empty.index, 31);
    // The emptiness test failing (signed out) counts as full.
    cloud_->logoff();
    const icon unknown = icon_of(trash.p);
    EXPECT_EQ(unknown.hr, S_OK);
    EXPECT_EQ(unknown.index, 32);
    // The value is split at its last comma; without one the index is 0.
    const std::wstring key = L"Software\\Classes\\CLSID\\{645FF040-5081-101B-9F08-00AA002F954E}\\DefaultIcon";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // Changes the value for the full bin. The user is still signed out at this point, so that is
    // the value being read.
    const auto set_full = [h](const std::wstring& text) {
      RegSetValueExW(h, L"Full", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    // No comma at all: the whole text is the file.
    set_full(L"C:\\icons\\bin.ico");
    EXPECT_EQ(icon_of(trash.p).file, L"C:\\icons\\bin.ico");
    EXPECT_EQ(icon_of(trash.p).index, 0);
    // The comma inside the path must not split the text. The quotes stay part of the file name,
    // and a negative index is kept as it is.
    set_full(L"\"C:\\a,b\\bins.dll\",-7");
    EXPECT_EQ(icon_of(trash.p).file, L"\"C:\\a,b\\bins.dll\"");
    EXPECT_EQ(icon_of(trash.p).index, -7);
    // The key itself remains, so this covers a missing value and not a missing key.
    RegDeleteValueW(h, L"Full");
    EXPECT_EQ(icon_of(trash.p).hr, E_FAIL) << "no value to read";
    RegCloseKey(h);
  }
  // Back to the account whose trash holds items, which the column checks need.
  sign_in(k_ann);

  // Column 6: the date the trashed items were deleted.
  held<IShellFolder2> root(drive_folder());
  held<IShellFolder2> trash(open(root.p, L"Trash"));
  SHELLDETAILS header{};
  // A null list asks for the column's heading and width.
  ASSERT_EQ(trash->GetDetailsOf(nullptr, 6, &header), S_OK);
  EXPECT_EQ(header.fmt, 0);
  EXPECT_EQ(header.cxChar, 15);
  EXPECT_EQ(taken(header.str.pOleStr), L"Date deleted");
  SHCOLSTATEF state = 0;
  EXPECT_EQ(trash->GetDefaultColumnState(6, &state), S_OK);
  // The type part 3 marks a date, and 0x10 shows the column by default.
  EXPECT_EQ(state, 0x13u);
  SHCOLUMNID column{};
  ASSERT_EQ(trash->MapColumnToSCID(6, &column), S_OK);
  EXPECT_EQ(column.fmtid, PKEY_QM_DateDeleted.fmtid);
  EXPECT_EQ(column.pid, 100u);
  idl old(child(trash.p, L"Old"));
  SHELLDETAILS deleted{};
  ASSERT_EQ(trash->GetDetailsOf(old.p, 6, &deleted), S_OK);
  // Just the presence of a date is checked, since its text depends on the time and the format.
  EXPECT_FALSE(taken(deleted.str.pOleStr).empty());
  ASSERT_EQ(trash->GetDetailsOf(nullptr, 0, &header), S_OK);
  EXPECT_EQ(taken(header.str.pOleStr), L"Name") << "the other columns are the folder's";
  held<IShellFolder2> docs(open(root.p, L"Docs"));
  // An ordinary folder ends before column 6, so the column belongs to the trash alone.
  EXPECT_EQ(docs->GetDetailsOf(nullptr, 6, &header), E_INVALIDARG);
  // Where a trashed item came from.
  held<INSEItem> trashed(at(L"Trash\\Sub"));
  held<INSETrashedItem> location;
  ASSERT_EQ(trashed->QueryInterface(IID_INSETrashedItem, location.out()), S_OK);
  LPWSTR from = nullptr;
  ASSERT_EQ(location->GetOriginalLocation(&from), S_OK);
  // The location is given as the user sees it, starting with the drive's display name and not with
  // a parsing path.
  EXPECT_EQ(taken(from), GetNamespaceDisplayName() + L"\\Docs");
}

// An INSEShareWith that is not the extension's.
struct foreign_share_with : INSEShareWith {
  // Refuses every interface, so the extension has no way to recognise the object as one of its
  // own.
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the object lives on the stack of the test and is not freed by a release.
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(GetUserName)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetShareMode)(int*) override { return E_NOTIMPL; }
  STDMETHOD(SetShareMode)(int) override { return E_NOTIMPL; }
};

TEST_F(ShellFolder, AShareableFolderListsAddsAndRemovesItsUsersAtTheService) {
  prepare_account();
  emulator_.add_folder(k_ben, "0", "Plans");
  sign_in(k_ben);
  load_into(L"explorer.exe");
  // Signed in as the second user, who sees the folder as shared with him; the listing therefore
  // names its owner first.
  held<INSEItem> team(at(L"Team"));
  held<INSEShareable> shareable;
  ASSERT_EQ(team->QueryInterface(IID_INSEShareable, shareable.out()), S_OK);
  // Turns the users of a folder into pairs of name and mode. The refresh flag decides between
  // asking the service and using the list the client holds.
  const auto users_of = [](INSEShareable* folder, BOOL refresh, HRESULT* hr) {
    std::vector<std::pair<std::wstring, int>> out;
    held<INSEShareWithArray> users;
    *hr = folder->GetShareWithItems(refresh, users.put());
    // After a failure there is no array to read, so the result code goes out with an empty list.
    if (FAILED(*hr)) return out;
    UINT count = 0;
    users->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      held<INSEShareWith> user;
      users->GetAt(i, IID_INSEShareWith, user.out());
      LPWSTR name = nullptr;
      int mode = -1;
      user->GetUserName(&name);
      user->GetShareMode(&mode);
      out.emplace_back(taken(name), mode);
    }
    return out;
  };
  using users = std::vector<std::pair<std::wstring, int>>;
  // Clears the request log, so the counts below cover just the calls made here.
  emulator_.clear_requests();
  HRESULT hr = E_FAIL;
  // An empty list with S_OK may mean that the users have not been fetched yet; a caller who needs
  // the real ones must ask for a refresh.
  EXPECT_EQ(users_of(shareable.p, FALSE, &hr), users{});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(emulator_.request_count("sharing/listusers.json"), 0) << "nothing asked until listed";
  EXPECT_EQ(users_of(shareable.p, TRUE, &hr), (users{{wide(k_ann), 0}}));
  EXPECT_EQ(emulator_.request_count("sharing/listusers.json"), 1);
  EXPECT_EQ(users_of(shareable.p, FALSE, &hr), (users{{wide(k_ann), 0}})) << "the list the client holds";
  EXPECT_EQ(emulator_.request_count("sharing/listusers.json"), 1);

  // Add a user, change his mode, remove him again.
  EXPECT_EQ(shareable->Share(wide(k_cara).c_str()), S_OK);
  // A newly added user starts with mode 0 and comes after the owner.
  EXPECT_EQ(users_of(shareable.p, TRUE, &hr), (users{{wide(k_ann), 0}, {wide(k_cara), 0}}));
  {
    held<INSEShareWithArray> list;
    ASSERT_EQ(shareable->GetShareWithItems(FALSE, list.put()), S_OK);
    UINT count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    void* out = nullptr;
    // The last valid index is one less than the count.
    EXPECT_EQ(list->GetAt(count, IID_INSEShareWith, &out), E_INVALIDARG);
    held<INSEShareWith> cara;
    // Position 1 is the added user, as the owner holds position 0.
    ASSERT_EQ(list->GetAt(1, IID_INSEShareWith, cara.out()), S_OK);
    // Modes other than 0 and 1 are refused; the change to 1 below succeeds and is confirmed by a
    // new list from the service.
    EXPECT_EQ(cara->SetShareMode(2), E_FAIL);
    EXPECT_EQ(cara->SetShareMode(1), S_OK);
    EXPECT_EQ(users_of(shareable.p, TRUE, &hr), (users{{wide(k_ann), 0}, {wide(k_cara), 1}}));
    // The entry taken from the earlier array still identifies the user after the refresh in
    // between.
    EXPECT_EQ(shareable->DeleteShareWith(cara.p), S_OK);
  }
  EXPECT_EQ(users_of(shareable.p, TRUE, &hr), (users{{wide(k_ann), 0}}));
  foreign_share_with foreign;
  // Something that is not the extension's own entry is treated like a null pointer: invalid
  // argument, with no request and no crash.
  EXPECT_EQ(shareable->DeleteShareWith(&foreign), E_INVALIDARG);
  EXPECT_EQ(shareable->DeleteShareWith(nullptr), E_INVALIDARG);
  EXPECT_EQ(shareable->Share(nullptr), E_INVALIDARG);
  BOOL shared = FALSE;
  EXPECT_EQ(shareable->IsShared(&shared), S_OK);
  EXPECT_TRUE(shared);

  // A user the service does not know: its refusal in a box, E_FAIL.
  win::reset_message_boxes();
  EXPECT_EQ(shareable->Share(L"nobody@example.com"), E_FAIL);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_NE(win::recorded_message_boxes()[0].text.find(L"User not found"), std::wstring::npos)
      << utils::wstring_to_utf8(win::recorded_message_boxes()[0].text);
  EXPECT_EQ(win::recorded_message_boxes()[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(win::recorded_message_boxes()[0].style, MB_ICONERROR);
  // A failed share must leave the list at the service unchanged.
  EXPECT_EQ(users_of(shareable.p, TRUE, &hr), (users{{wide(k_ann), 0}}));

  // A stored mode other than 0 or 1.
  ATL::CComObject<CNSEShareWithImpl>* odd = nullptr;
  ASSERT_EQ(ATL::CComObject<CNSEShareWithImpl>::CreateInstance(&odd), S_OK);
  // An ATL object starts at zero references. This one keeps it alive until the Release at the end,
  // which deletes it.
  odd->AddRef();
  auto entry = boost::make_shared<vfs::directory::sharewith_item>();
  entry->sharing_id = "SH999";
  entry->name = "odd";
  entry->share_mode = 2;
  // Built by hand with no folder behind it, because the calls above cannot produce such a mode.
  odd->Initialize(boost::shared_ptr<vfs::directory>(), entry);
  int mode = 0;
  // The mode is not handed on as it is: an unknown stored value counts as a failure.
  EXPECT_EQ(odd->GetShareMode(&mode), E_FAIL);
  EXPECT_EQ(odd->SetShareMode(1), E_UNEXPECTED) << "no folder to ask";
  odd->Release();

  // A folder of an account without versioning is no shareable folder.
  sign_in(k_ann);
  held<INSEItem> docs(at(L"Docs"));
  held<INSEShareable> none;
  // The interface itself is missing, so callers can decide by the query alone whether to offer
  // sharing.
  EXPECT_EQ(docs->QueryInterface(IID_INSEShareable, none.out()), E_NOINTERFACE);
}

}  // namespace
