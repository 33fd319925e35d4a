// Shell items: parsing names of files, folders, shares, the computer folder and registered
// namespaces; their two names, attributes and parents; the failures of names that lead nowhere.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/tests/files_test_support.h"
#include "platform/windows.h"

namespace {

// Turns parsing names into IShellItem objects and checks what they answer: two name forms,
// attribute masks, and the parents above them up to the call that fails. make fills an item_ptr,
// which releases the item at scope end, while name_of, attributes_of and ancestry read from it and
// leave the caller's reference alone. The file-system tests run on the drive T: that SetUp fills
// with two folders and a file. The namespace test needs no drive: it registers a resolver that
// answers from a map and takes it away again at its end.
constexpr wchar_t k_computer[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr wchar_t k_cloud[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");

struct item_ptr {
  IShellItem* p = nullptr;
  ~item_ptr() {
    if (p) p->Release();
  }
};

// Writes straight into out.p without releasing what was there, so it needs an empty item_ptr.
HRESULT make(const wchar_t* name, item_ptr& out) {
  return SHCreateItemFromParsingName(name, nullptr, IID_IShellItem, reinterpret_cast<void**>(&out.p));
}

// The caller of GetDisplayName owns the text, so it is copied and then freed. A null text becomes
// "<null>", which shows up as a failed comparison instead of a crash.
std::wstring name_of(IShellItem* item, SIGDN form) {
  LPWSTR text = nullptr;
  EXPECT_EQ(item->GetDisplayName(form, &text), S_OK);
  std::wstring copy = text ? text : L"<null>";
  CoTaskMemFree(text);
  return copy;
}

SFGAOF attributes_of(IShellItem* item) {
  SFGAOF all = 0;
  // The result is left unread: an item that lacks some bit of the full mask answers S_FALSE, and
  // the bits in all are what counts here.
  item->GetAttributes(0xFFFFFFFF, &all);
  return all;
}

// The parsing names from the item up to the last one that has a parent, and the final answer.
std::vector<std::wstring> ancestry(IShellItem* item, HRESULT& last) {
  std::vector<std::wstring> names;
  // This reference pays for the Release in the loop, which treats the first item like the parents
  // after it. Without it the caller's item would lose a reference.
  item->AddRef();
  IShellItem* current = item;
  for (;;) {
    // The name goes in before the parent is asked for, so the topmost item is in the result too.
    names.push_back(name_of(current, SIGDN_DESKTOPABSOLUTEPARSING));
    IShellItem* parent = nullptr;
    last = current->GetParent(&parent);
    current->Release();
    if (FAILED(last)) return names;
    current = parent;
  }
}

class ShellItems : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    make_folder("Docs/Sub");
    write("Docs/a.txt");
  }
};

TEST_F(ShellItems, FileSystemNamesGiveItemsOrTheErrorOfLookingForThem) {
  struct row {
    const wchar_t* name;
    HRESULT result;
    const wchar_t* parsing = nullptr;
    const wchar_t* editing = nullptr;
    SFGAOF attributes = 0;
  } rows[] = {
      {L"T:\\Docs", S_OK, L"T:\\Docs", L"Docs", SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR},
      {L"T:/Docs/Sub/", S_OK, L"T:\\Docs\\Sub", L"Sub", SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR},
      {L"t:\\Docs\\a.txt", S_OK, L"t:\\Docs\\a.txt", L"a.txt", SFGAO_FILESYSTEM | SFGAO_STREAM},
      {L"T:", S_OK, L"T:\\", L"T:", SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR},
      {L"T:\\Docs\\missing.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {L"T:\\Gone\\missing.txt", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {L"Docs", E_INVALIDARG},
      {L"T:Docs", E_INVALIDARG},
      {L"1:\\Docs", E_INVALIDARG},
      {L"", E_INVALIDARG},
      {nullptr, E_INVALIDARG},
      {L"::{00000000-0000-0000-0000-000000000001}", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& r : rows) {
    std::string shown = r.name ? win::path(r.name).string() : "(null)";
    item_ptr item;
    ASSERT_EQ(make(r.name, item), r.result) << shown;
    if (FAILED(r.result)) {
      EXPECT_EQ(item.p, nullptr) << shown;
      continue;
    }
    EXPECT_EQ(name_of(item.p, SIGDN_DESKTOPABSOLUTEPARSING), r.parsing) << shown;
    EXPECT_EQ(name_of(item.p, SIGDN_PARENTRELATIVEEDITING), r.editing) << shown;
    EXPECT_EQ(attributes_of(item.p), r.attributes) << shown;
  }
  EXPECT_EQ(SHCreateItemFromParsingName(L"T:\\Docs", nullptr, IID_IShellItem, nullptr), E_POINTER);
}

TEST_F(ShellItems, AttributesAnswerWhetherTheWholeMaskIsSet) {
  item_ptr folder, file;
  ASSERT_EQ(make(L"T:\\Docs", folder), S_OK);
  ASSERT_EQ(make(L"T:\\Docs\\a.txt", file), S_OK);
  // Starts with all bits set, so a bit left over from before the call would show.
  SFGAOF got = 0xFFFFFFFF;
  EXPECT_EQ(folder.p->GetAttributes(SFGAO_FOLDER, &got), S_OK);
  EXPECT_EQ(got, SFGAO_FOLDER);
  // S_FALSE still delivers the part that is set: of FOLDER and STREAM a folder keeps FOLDER.
  EXPECT_EQ(folder.p->GetAttributes(SFGAO_FOLDER | SFGAO_STREAM, &got), S_FALSE);
  EXPECT_EQ(got, SFGAO_FOLDER);
  EXPECT_EQ(file.p->GetAttributes(SFGAO_FOLDER, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.p->GetAttributes(SFGAO_FOLDER, nullptr), E_POINTER);
  // A pointer that is not null beforehand proves that the failing call clears it.
  LPWSTR text = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(file.p->GetDisplayName(static_cast<SIGDN>(0x12345), &text), E_INVALIDARG) << "an unknown form";
  EXPECT_EQ(text, nullptr);
}

TEST_F(ShellItems, ParentsLeadThroughTheDriveToTheComputerFolder) {
  item_ptr file;
  ASSERT_EQ(make(L"T:\\Docs\\Sub", file), S_OK);
  HRESULT last = S_OK;
  auto names = ancestry(file.p, last);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"T:\\Docs\\Sub", L"T:\\Docs", L"T:\\", k_computer}));
  EXPECT_EQ(last, MK_E_NOOBJECT) << "the desktop is not built";

  item_ptr computer;
  // The class id is given in lower case and comes back in upper case, as k_computer spells it.
  ASSERT_EQ(make(L"::{20d04fe0-3aea-1069-a2d8-08002b30309d}", computer), S_OK);
  EXPECT_EQ(name_of(computer.p, SIGDN_DESKTOPABSOLUTEPARSING), k_computer);
  EXPECT_EQ(attributes_of(computer.p) & (SFGAO_FOLDER | SFGAO_FILESYSTEM), SFGAO_FOLDER) << "a folder outside the file system";
}

TEST_F(ShellItems, ShareRootsHaveNoParentHere) {
  // The share stands on the same host folder as T:, so the Docs folder from SetUp is found under
  // it.
  win::scoped_drive share(L"\\\\srv\\docs", host_);
  item_ptr item;
  ASSERT_EQ(make(L"\\\\srv\\docs\\Docs", item), S_OK);
  HRESULT last = S_OK;
  auto names = ancestry(item.p, last);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"\\\\srv\\docs\\Docs", L"\\\\srv\\docs"}));
  EXPECT_EQ(last, MK_E_NOOBJECT) << "the network folder is not built";
}

TEST(ShellNamespaces, ItemsComeFromTheRegisteredResolver) {
  // The keys are what follows the class item in the parsing name: empty for the class item itself,
  // otherwise starting with a backslash.
  const std::map<std::wstring, win::shell::namespace_item> items = {
      {L"", {L"My Cloud", SFGAO_FOLDER}},
      {L"\\Photos", {L"Photos", SFGAO_FOLDER}},
      {L"\\Photos\\x.jpg", {L"x.jpg", SFGAO_STREAM}},
  };
  int asked = 0;
  win::shell::register_namespace(k_cloud_class, [&](const std::wstring& rest, win::shell::namespace_item& out) {
    ++asked;
    auto found = items.find(rest);
    if (found == items.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    out = found->second;
    return S_OK;
  });
  item_ptr file;
  // Lower-case class ids and a trailing backslash: the resolver must still be asked for
  // \Photos\x.jpg, the key in the map, and the name below comes back in the normal spelling.
  ASSERT_EQ(make(L"::{20d04fe0-3aea-1069-a2d8-08002b30309d}\\::{5fa947b5-650a-4374-8a9a-5efa4f126834}\\Photos\\x.jpg\\",
                 file),
            S_OK);
  EXPECT_EQ(name_of(file.p, SIGDN_DESKTOPABSOLUTEPARSING), std::wstring(k_cloud) + L"\\Photos\\x.jpg");
  EXPECT_EQ(name_of(file.p, SIGDN_PARENTRELATIVEEDITING), L"x.jpg");
  EXPECT_EQ(attributes_of(file.p), SFGAO_STREAM);
  HRESULT last = S_OK;
  auto names = ancestry(file.p, last);
  EXPECT_EQ(names, (std::vector<std::wstring>{std::wstring(k_cloud) + L"\\Photos\\x.jpg", std::wstring(k_cloud) + L"\\Photos",
                                              k_cloud, k_computer}));
  // The walk passes three items of the namespace; the exact number of questions is left open.
  EXPECT_GE(asked, 3);

  item_ptr missing, malformed, other;
  EXPECT_EQ(make((std::wstring(k_cloud) + L"\\Nothing").c_str(), missing), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Without a backslash after the class id the text matches no key, and the answer is "not found"
  // and not E_INVALIDARG.
  EXPECT_EQ(make((std::wstring(k_cloud) + L"Photos").c_str(), malformed), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(make(L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126835}", other),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      << "no namespace of that class";

  // A null resolver removes the registration. The lambda holds items and asked by reference, so it
  // must be gone before they are.
  win::shell::register_namespace(k_cloud_class, nullptr);
  item_ptr gone;
  EXPECT_EQ(make(k_cloud, gone), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "taken away again";
}

}  // namespace
