// The command bar of cloud folders as the headless file manager reads it from the shell folder,
// over the real client signed in to the emulator: which commands each folder and selection shows,
// their texts, icons, identifiers and flags, the applications of the split button, and what each
// command does (operations, the tray through the fake tray, the item sheet, the view).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/special_folders.h"
#include "platform/shell/associations.h"
#include "platform/shell/explorer_command.h"
#include "platform/shell/host/verbs.h"
#include "platform/shell/icons/system_image_list.h"
#include "platform/shell/id_list.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/shell/view/default_view.h"
#include "platform/tests/ui_test_support.h"
#include "platform/ui/session/session.h"
#include "shellext/integration/item_menu.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "shellutils/shellutils.h"

namespace {

using namespace qm_namespace_test;
using win::shell::host::command_entry;

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string guid_text(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(guid.Data1),
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

struct sheet_call {
  bool folder, data;
  UINT page;
};
std::vector<sheet_call> g_sheets;
HRESULT record_sheet(HWND, INSEDirectory* folder, IDataObject* data, UINT page) {
  g_sheets.push_back({folder != nullptr, data != nullptr, page});
  return S_OK;
}

class Commands : public ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    owner_ = ui_test::top(L"Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    win::shell::seed_associations();
    set_text(L"Software\\Classes\\Unknown\\shell", L"openas");
    win::shell::system_icon_index(L"shell32.dll", 0);
    load_into(L"explorer.exe");
    nse::SetItemsPropertySheetStarter(&record_sheet);
    g_sheets.clear();
    wchar_t module[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    module_icon_ = narrow(module) + ",-0";
  }
  void TearDown() override {
    entries_.clear();
    nse::SetItemsPropertySheetStarter(nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    revoke_class();
    DestroyWindow(owner_);
    CoUninitialize();
    ShellFolder::TearDown();
  }

  // The folder at a path below the drive ("" for the drive itself).
  IShellFolder2* folder(const std::wstring& path) {
    IShellFolder2* current = drive_folder();
    std::size_t at = 0;
    while (!path.empty() && at <= path.size()) {
      std::size_t next = path.find(L'\\', at);
      if (next == std::wstring::npos) next = path.size();
      IShellFolder2* inner = open(current, path.substr(at, next - at));
      current->Release();
      current = inner;
      at = next + 1;
    }
    return current;
  }

  // The selection of the names in the folder as the file manager hands it to commands; null for
  // none.
  IShellItemArray* selection(IShellFolder2* in, const std::vector<std::wstring>& names) {
    if (names.empty()) return nullptr;
    std::vector<PIDLIST_RELATIVE> lists;
    for (const auto& name : names) lists.push_back(child(in, name));
    IShellItemArray* array = nullptr;
    EXPECT_EQ(SHCreateShellItemArray(nullptr, in, static_cast<UINT>(lists.size()),
                                     reinterpret_cast<PCUITEMID_CHILD_ARRAY>(lists.data()), &array),
              S_OK);
    for (auto list : lists) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list));
    return array;
  }

  // The command bar of the folder for the selection, read as the file manager reads it, one line
  // per command: "<path> <title> state=<n>", " pending" when the first state was E_PENDING.
  std::vector<std::string> bar(IShellFolder2* in, const std::vector<std::wstring>& names, IUnknown* site = nullptr) {
    held<IShellItemArray> items;
    items.p = selection(in, names);
    const HRESULT hr = win::shell::host::read_command_bar(in, owner_, site, items.p, entries_);
    EXPECT_EQ(hr, S_OK);
    std::vector<std::string> out;
    for (const auto& entry : entries_) {
      std::string line = entry.path + " " + ((entry.flags & ECF_ISSEPARATOR) ? "-" : narrow(entry.title));
      line += " state=" + (SUCCEEDED(entry.state_answer) ? std::to_string(entry.state) : "error");
      if (entry.asked_again) line += " pending";
      out.push_back(line);
    }
    return out;
  }
  // Only the top-level commands the bar shows (state 0), by title.
  std::vector<std::string> shown(IShellFolder2* in, const std::vector<std::wstring>& names) {
    std::vector<std::string> out;
    for (const auto& line : bar(in, names)) {
      if (line.find('.') < line.find(' ')) continue;  // a sub-command
      if (line.size() < 8 || line.compare(line.size() - 8, 8, " state=0") != 0) {
        if (line.find(" state=0 pending") == std::string::npos) continue;
      }
      out.push_back(line.substr(line.find(' ') + 1, line.find(" state=") - line.find(' ') - 1));
    }
    return out;
  }
  const command_entry* entry(const std::string& title) const {
    for (const auto& e : entries_)
      if (narrow(e.title) == title && e.path.find('.') == std::string::npos) return &e;
    return nullptr;
  }
  HRESULT invoke(const std::string& title, IShellFolder2* in, const std::vector<std::wstring>& names) {
    const command_entry* found = entry(title);
    EXPECT_NE(found, nullptr) << title;
    if (!found) return E_UNEXPECTED;
    held<IShellItemArray> items;
    items.p = selection(in, names);
    return found->command->Invoke(items.p, nullptr);
  }
  std::vector<std::string> names_in(const std::string& folder_id) {
    std::vector<std::string> out;
    for (const auto& item : emulator_.children(k_ann, folder_id)) out.push_back(item.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Shows the folder in a view of its own.
  IShellView* show(IShellFolder2* in) {
    IShellView* view = nullptr;
    EXPECT_EQ(in->CreateViewObject(owner_, IID_IShellView, reinterpret_cast<void**>(&view)), S_OK);
    FOLDERSETTINGS settings{};
    RECT area{0, 0, 300, 200};
    HWND window = nullptr;
    EXPECT_EQ(view->CreateViewWindow(nullptr, &settings, nullptr, &area, &window), S_OK);
    return view;
  }

  HWND owner_ = nullptr;
  std::string module_icon_;
  std::vector<command_entry> entries_;
};

TEST_F(Commands, EachFolderAndSelectionShowsItsCommands) {
  prepare_account();
  emulator_.add_file(k_ann, docs_, "b.txt", "b");
  emulator_.add_file(k_ann, docs_, "odd.qzx", "q");
  emulator_.add_folder(k_ann, docs_, "Inner");
  relist(L"Docs");
  held<IShellFolder2> root(folder(L""));
  held<IShellFolder2> docs(folder(L"Docs"));
  held<IShellFolder2> trash(folder(L"Trash"));
  held<IShellFolder2> secure(folder(L"Secure"));
  held<IShellFolder2> shares(folder(L"Shared Folders"));
  {
    held<IEnumIDList> e;
    shares->EnumObjects(nullptr, 0x60, e.put());
    PITEMID_CHILD c = nullptr; ULONG n = 0;
    while (e.p && e->Next(1, &c, &n) == S_OK) { std::printf("share: %ls\n", display(shares.p, c, SHGDN_INFOLDER).c_str()); ILFree(c); }
  }
  const std::string writer_open = "&Open";
  struct row {
    const char* label;
    IShellFolder2* in;
    std::vector<std::wstring> names;
    std::vector<std::string> shown;
  } const rows[] = {
      {"root, none", root.p, {}, {"Sync and backup manager", "Backup PC", "Account settings", "New folder"}},
      {"root, one folder", root.p, {L"Docs"}, {"Open"}},
      {"plain, none", docs.p, {}, {"New folder"}},
      {"plain, one file with handlers", docs.p, {L"a.txt"}, {"open"}},
      {"plain, one file of an unknown type", docs.p, {L"odd.qzx"}, {"open"}},
      {"plain, two files", docs.p, {L"a.txt", L"b.txt"}, {"open"}},
      {"plain, one folder", docs.p, {L"Inner"}, {"Open"}},
      {"trash, none", trash.p, {}, {"Sync and backup manager", "Empty Trash"}},
      {"trash, one item", trash.p, {L"old.txt"}, {"Empty Trash"}},
      {"secure, none", secure.p, {}, {"New folder"}},
      {"read-only shares, none", shares.p, {}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(shown(r.in, r.names), r.shown) << r.label;
  for (const auto& r : rows) {
    std::printf("== %s\n", r.label);
    for (const auto& l : bar(r.in, r.names)) std::printf("   %s\n", l.c_str());
  }
  for (const wchar_t* p : {L"", L"Docs", L"Trash", L"Secure", L"Shared Folders", L"Granted", L"Shared Folders\\ben@example.com", L"Shared Folders\\ben@example.com\\Team"}) {
    held<INSEDirectory> d(folder_at(p));
    DWORD f = 0; SFGAOF a = 0;
    if (d.p) { d->GetFolderFlags(&f); d->GetAttributes(0x40000, &a); }
    std::printf("flags %ls %08X %08X\n", p, (unsigned)f, (unsigned)a);
  }
}

}  // namespace
