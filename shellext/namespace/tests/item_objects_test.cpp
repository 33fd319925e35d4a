// The item objects over the real client signed in to the cloud emulator: the class each client
// item gets, attributes per host, folder flags, names, properties, the child cache, creation, the
// root's binding, the failure table, versions and names that must not become local paths.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/item_id.h"
#include "platform/com/shell_message_box.h"
#include "platform/files/drives.h"
#include "platform/kernel/image_name.h"
#include "platform/registry/registry.h"
#include "platform/shell/associations.h"
#include "platform/tests/shell_test_support.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/file_item.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/namespace/root_item.h"
#include "shellext/namespace/tests/cloud_account_fixture.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace qm_namespace_test;

// Compares the most derived type of the object with each listed class inside ATL::CComObject, the
// wrapper ATL builds its objects in; a comparison with the bare class would not match. The match
// is exact, so an object of a class derived from a listed one does not pass for its base. An
// unlisted class gives "?", which equals no expected name and fails the row. A null pointer makes
// typeid throw std::bad_typeid, so callers check the item first or let the test stop there.
std::string class_of(INSEItem* item) {
  const std::type_info& type = typeid(*item);
// The macro turns its argument into both the type to compare and the returned text, so the names
// written in the expectation rows have to be spelled exactly like the classes.
#define QM_CLASS(C) \
  if (type == typeid(ATL::CComObject<C>)) return #C;
  QM_CLASS(CNSEDirectoryImpl)
  QM_CLASS(CNSETrashedDirImpl)
  QM_CLASS(CNSEEncryptedDirImpl)
  QM_CLASS(CNSEShareableImpl)
  QM_CLASS(CNSETrashImpl)
  QM_CLASS(CNSEShareContainerDirImpl)
  QM_CLASS(CNSEUserDirImpl)
  QM_CLASS(CNSESharedRootDirImpl)
  QM_CLASS(CNSEAccessDirImpl)
  QM_CLASS(CNSERootImpl)
  QM_CLASS(CNSEFileImpl)
  QM_CLASS(CNSEEncryptedFileImpl)
  QM_CLASS(CNSETrashedFileImpl)
#undef QM_CLASS
  return "?";
}

// The tests work from two sides: emulator_ changes the service's data directly, without the client
// knowing, while cloud_ and the item objects see such a change only when they list again. That gap
// is what the refresh, cache and failure tests rely on.
class ItemObjects : public CloudAccount {
 protected:
  // The list of a file in a folder the client has never listed, relative to the root: looking it
  // up lists that folder. Made from Docs's identifier with the names changed; null on failure.
  ITEMIDLIST* UnlistedFileLookup() {
    const std::string fresh = emulator_.add_folder(k_ann, "0", "Fresh");
    emulator_.add_file(k_ann, fresh, "f.txt", "f");
    // Splitting the real identifier of Docs keeps all its other parts valid for the signed-in
    // account; the code below replaces the name and the kind and leaves the rest as it came.
    const auto parts =
        vfs::helper::split_item_id(cloud_->get_root_directory()->get_item(L"Docs", false)->get_id(true).get());
    if (!parts) return nullptr;
    parts->name = "Fresh";
    // The first element is generated while the kind is still that of Docs, a folder. The kind
    // changes to "file" only after that, so the finished list reads [Fresh][f.txt]. Setting the
    // kind earlier would describe Fresh as a file.
    ParsedIDList lookup(vfs::helper::generate_item_id(*parts).get());
    parts->kind = "file";
    parts->name = "f.txt";
    lookup = lookup + ParsedIDList(vfs::helper::generate_item_id(*parts).get());
    ITEMIDLIST* child = nullptr;
    // The list that comes back belongs to the caller, which frees it with CoTaskMemFree.
    if (FAILED(lookup.ToIDList(&child))) return nullptr;
    held<INSEDirectory> r(root());
    r->Refresh();
    return child;
  }
};

// A folder whose listing, creation and renaming throw what the test sets; everything else answers
// as a plain folder of a signed-in account.
class throwing_directory : public vfs::directory {
 public:
  // Runs in place of the client's work in each method that can fail. It has to be set before such
  // a method is called, because an empty std::function throws std::bad_function_call, which would
  // look like an ordinary client failure.
  std::function<void()> fail;
  vfs::safe_data_between_modules<std::wstring> get_name() override {
    return vfs::safe_data_between_modules<std::wstring>(L"Fake");
  }
  vfs::safe_data_between_modules<std::string> get_id(bool) override {
    return vfs::safe_data_between_modules<std::string>("fake");
  }
  vfs::safe_data_between_modules<std::string> get_description() override { return {}; }
  void set_description(const std::string&) override {}
  int get_type() override { return type_directory; }
  boost::shared_ptr<item_thumbnail> get_thumbnail() override { return {}; }
  void set_access(int) override {}
  int get_access() override { return 0; }
  vfs::safe_data_between_modules<std::string> get_link() override { return {}; }
  std::int64_t get_creation_time() override { return 0; }
  std::int64_t get_modification_time(bool) override { return 0; }
  std::int64_t get_deletion_time() override { return 0; }
  void restore() override {}
  int get_attributes() override { return 0; }
  void set_attributes(int) override {}
  // A value outside -1, 0 and 1, so the failure test can see the item object reduce it: 5 comes
  // out of GetUserAccessMode as 1.
  int get_user_access_mode() override { return 5; }
  boost::shared_ptr<vfs::item_list> get_items() override { return failing<boost::shared_ptr<vfs::item_list>>(); }
  bool is_empty() override { return false; }
  bool is_homefolder() override { return false; }
  bool is_share() override { return false; }
  bool is_versioning_supported() override { return false; }
  bool is_virtual() override { return false; }
  // More bits than the item object passes on: 0xFF here comes out of GetPermissions as 0xF.
  int get_permissions() override { return 0xFF; }
  void set_permissions(int) override {}
  int get_directory_type() override { return 0; }
  // Reports each name as missing whatever fail holds. A creation that looks the name up first
  // therefore takes it for free and goes on to the create call, where the exception of the row is
  // thrown.
  boost::shared_ptr<vfs::item> get_item(const std::wstring&, bool) override {
    throw default_exception_impl<vfs::item_not_found_exception>("none");
  }
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string&, bool) override { return failing<boost::shared_ptr<vfs::item>>(); }
  void rename_item(const std::wstring&, const std::wstring&) override { fail(); }
  void rename_item(boost::shared_ptr<vfs::item>, const std::wstring&) override { fail(); }
  void delete_item(const std::wstring&, bool) override {}
  void delete_item(boost::shared_ptr<vfs::item>, bool) override {}
  // The overload with the name alone runs fail; the one that also takes a number returns a null
  // pointer and throws nothing. A row about creating a file depends on the item object using the
  // first.
  boost::shared_ptr<vfs::file> create_file(const std::wstring&) override { return failing<boost::shared_ptr<vfs::file>>(); }
  boost::shared_ptr<vfs::file> create_file(const std::wstring&, std::int64_t) override { return {}; }
  boost::shared_ptr<vfs::file> open_file(const std::wstring&, int, std::int64_t, const std::string&) override {
    return {};
  }
  boost::shared_ptr<vfs::file> create_file_type(const std::string&) override { return failing<boost::shared_ptr<vfs::file>>(); }
  boost::shared_ptr<vfs::directory> create_directory(const std::wstring&, int) override {
    return failing<boost::shared_ptr<vfs::directory>>();
  }
  boost::shared_ptr<vfs::directory> move(boost::shared_ptr<vfs::directory>) override { return {}; }
  boost::shared_ptr<vfs::directory> copy(boost::shared_ptr<vfs::directory>, bool) override { return {}; }
  void sharing(const std::string&) override {}
  void set_share_mode(const std::string&, int) override {}
  void delete_sharing_with_user(const std::string&) override {}
  boost::shared_ptr<std::list<boost::shared_ptr<sharewith_item>>> get_sharewith_items(bool) override { return {}; }
  void set_access_with_child_files(int) override {}

 private:
  template <class R>
  R failing() {
    // Normally this throws and the next line is not reached. A fail that returns lets the method
    // answer a default-constructed R, which for the shared pointers used here is null.
    fail();
    return R();
  }
};

// Builds a function that throws a new exception of interface E on each call, so one table row can
// serve both the signed-in and the signed-out pass. The text is captured as a bare pointer, so it
// must outlive the function; the string literals passed here do.
template <class E>
std::function<void()> throws(const char* text) {
  return [text] { throw default_exception_impl<E>(text); };
}

// Has to implement is_flagged as well as what, so the rows throw it from lambdas of their own and
// not through throws. It answers false to is_flagged, whatever its name suggests.
struct flagged_exists : vfs::item_already_exists_exception {
  bool is_flagged() const override { return false; }
  const char* what() const noexcept override { return "exists"; }
};

// One item and what it should answer. The path is relative to the root with backslashes between
// names. The three attribute values belong to the host programs tried below: no program name,
// explorer.exe and Quillmere_Tray.exe.
struct item_row {
  std::wstring path;
  std::string cls;
  BOOL folder;
  SFGAOF elsewhere, known_host, tray;
  DWORD flags;  // folders only
  BOOL active;
};

// Walks one table of items under three host programs, asking each item for class, folder state,
// attributes, access mode and folder flags. Special cases follow that need another interface or
// another account: trashed items, a folder reached through access and a folder shared by its
// owner.
TEST_F(ItemObjects, ClassesAttributesAndFlagsOfAPreparedAccount) {
  prepare_account();
  std::wstring user_folder;
  {
    // The name of the folder below Shared Folders is read from the listing and then used to build
    // the paths of two rows, so the table does not depend on how the client forms a user's name.
    // Exactly one user is required, or users[0] could be the wrong one.
    held<INSEDirectory> shared(folder_at(L"Shared Folders"));
    ASSERT_TRUE(shared.p);
    const auto users = names(shared.p);
    ASSERT_EQ(users.size(), 1u);
    user_folder = L"Shared Folders\\" + users[0];
  }
  // The host changes single bits. Docs has 0xFA80017F elsewhere and 0xAA80017F in explorer.exe;
  // the missing 0x50000000 is SFGAO_FILESYSTEM with SFGAO_FILESYSANCESTOR. Live files lose
  // SFGAO_FILESYSTEM, 0x40000000, in both named programs. Trash and trashed folders answer alike
  // everywhere. Trashed folders report themselves as folders through IsFolder, yet 0x02000064 does
  // not contain SFGAO_FOLDER, 0x20000000.
  const std::vector<item_row> rows = {
      {L"Docs", "CNSEDirectoryImpl", TRUE, 0xFA80017F, 0xAA80017F, 0xFA80017F, 0, TRUE},
      {L"Docs\\a.txt", "CNSEFileImpl", FALSE, 0x42400077, 0x02400077, 0x02400077, 0, TRUE},
      {L"README", "CNSEFileImpl", FALSE, 0x42400077, 0x02400077, 0x02400077, 0, TRUE},
      // The secure folder below the drive: encrypted, never moved, renamed or deleted.
      {L"Secure", "CNSEEncryptedDirImpl", TRUE, 0xFA80214D, 0xAA80214D, 0xFA80214D, 0x200, TRUE},
      {L"Trash", "CNSETrashImpl", TRUE, 0xAA840148, 0xAA840148, 0xAA840148, 0x10001000, FALSE},
      {L"Trash\\Old", "CNSETrashedDirImpl", TRUE, 0x02000064, 0x02000064, 0x02000064, 0x100, FALSE},
      {L"Trash\\Sub", "CNSETrashedDirImpl", TRUE, 0x02000064, 0x02000064, 0x02000064, 0x100, FALSE},
      {L"Trash\\old.txt", "CNSETrashedFileImpl", FALSE, 0x42000064, 0x02000064, 0x02000064, 0, FALSE},
      {L"Shared Folders", "CNSEShareContainerDirImpl", TRUE, 0xFA840149, 0xAA840149, 0xFA840149, 0x20001000, FALSE},
      {user_folder, "CNSEUserDirImpl", TRUE, 0xFA840149, 0xAA840149, 0xFA840149, 0x80001000, FALSE},
      {user_folder + L"\\Team", "CNSESharedRootDirImpl", TRUE, 0xFA800149, 0xAA800149, 0xFA800149, 0x40001000, TRUE},
  };
  const std::wstring hosts[] = {L"", L"explorer.exe", L"Quillmere_Tray.exe"};
  for (const std::wstring& program : hosts) {
    host(program);
    for (const item_row& row : rows) {
      const std::string where = std::string(row.path.begin(), row.path.end()) + " in " +
                                std::string(program.begin(), program.end());
      // The item is looked up inside the loop, after host, so each object is measured under the
      // program it was looked up in and not under an earlier one.
      held<INSEItem> item(at(row.path));
      ASSERT_TRUE(item.p) << where;
      EXPECT_EQ(class_of(item.p), row.cls) << where;
      // Starting at 7, which is neither TRUE nor FALSE, makes a method that succeeds without
      // writing its result fail the comparison.
      BOOL folder = 7, active = 7;
      EXPECT_EQ(item->IsFolder(&folder), S_OK);
      EXPECT_EQ(folder, row.folder) << where;
      SFGAOF attributes = 0;
      EXPECT_EQ(item->GetAttributes(0xFFFFFFFF, &attributes), S_OK) << where;
      // Picks the column for the current program: no name takes elsewhere, explorer.exe takes
      // known_host and the remaining one takes tray. A fourth program in hosts would fall into the
      // tray column.
      const SFGAOF expected = program.empty() ? row.elsewhere : program == L"explorer.exe" ? row.known_host : row.tray;
      EXPECT_EQ(attributes, expected) << where << std::hex << " got 0x" << attributes;
      // Asks again with a mask of one bit. The answer has to be cut down to that mask, so for Docs
      // it is 0x20000000 and for a trashed folder 0, although the previous call left the full
      // value in the same variable.
      EXPECT_EQ(item->GetAttributes(SFGAO_FOLDER, &attributes), S_OK);
      EXPECT_EQ(attributes, expected & SFGAO_FOLDER) << where;
      EXPECT_EQ(item->IsActive(&active), S_OK) << where;
      EXPECT_EQ(active, row.active) << where;
      // The service answers a mode for the account's own items; the client's virtual folders
      // have none to ask for, and the failure leaves the mode unknown.
      int mode = 7;
      const HRESULT asked = item->GetUserAccessMode(&mode);
      if (row.cls == "CNSETrashImpl" || row.cls == "CNSEShareContainerDirImpl" || row.cls == "CNSEUserDirImpl") {
        EXPECT_EQ(asked, E_FAIL) << where;
        EXPECT_EQ(mode, -1) << where;
      } else {
        EXPECT_EQ(asked, S_OK) << where;
        EXPECT_TRUE(mode == -1 || mode == 0 || mode == 1) << where << " " << mode;
      }
      held<INSEDirectory> as_folder;
      // The folder interface has to agree with IsFolder: a file refuses it with E_NOINTERFACE.
      // Folder flags are read only through that interface, which is why the value in file rows is
      // not compared.
      EXPECT_EQ(item->QueryInterface(IID_INSEDirectory, as_folder.out()), row.folder ? S_OK : E_NOINTERFACE) << where;
      if (as_folder.p) {
        DWORD flags = 7;
        EXPECT_EQ(as_folder->GetFolderFlags(&flags), S_OK) << where;
        EXPECT_EQ(flags, row.flags) << where << std::hex << " got 0x" << flags;
      }
    }
  }
  // Back to no program name; the attribute value expected for cara's folder further down is the
  // one for that case.
  host(L"");
  // A trashed item's secondary interface is a pointer of its own, leading back to the one object.
  held<INSEItem> trashed(at(L"Trash\\Old"));
  held<INSETrashedItem> secondary;
  ASSERT_EQ(trashed->QueryInterface(IID_INSETrashedItem, secondary.out()), S_OK);
  EXPECT_NE(static_cast<void*>(secondary.p), static_cast<void*>(trashed.p));
  // COM requires that a query for IUnknown gives the same pointer from whichever interface it
  // starts. Comparing the two IUnknown pointers is thus the way to tell that both interfaces
  // belong to one object, since the interface pointers themselves differ.
  held<IUnknown> one, two;
  trashed->QueryInterface(IID_IUnknown, one.out());
  secondary->QueryInterface(IID_IUnknown, two.out());
  EXPECT_EQ(one.p, two.p);
  LPWSTR location = nullptr;
  EXPECT_EQ(secondary->GetOriginalLocation(&location), S_OK);
  EXPECT_EQ(taken(location), GetNamespaceDisplayName()) << "trashed from the root";
  held<INSEItem> sub(at(L"Trash\\Sub"));
  held<INSETrashedItem> sub_trashed;
  ASSERT_EQ(sub->QueryInterface(IID_INSETrashedItem, sub_trashed.out()), S_OK);
  EXPECT_EQ(sub_trashed->GetOriginalLocation(&location), S_OK);
  EXPECT_EQ(taken(location), GetNamespaceDisplayName() + L"\\Docs");

  // cara reaches ann's folder through access; ben's plain folders carry versioning.
  sign_in(k_cara);
  {
    held<INSEDirectory> r(root());
    const auto top = names(r.p);
    ASSERT_FALSE(top.empty());
    // Records that the loop met the folder at all. Without it the expectations inside would be
    // skipped silently if cara's root did not list Granted.
    bool seen = false;
    for (const auto& name : top) {
      if (name != L"Granted") continue;
      seen = true;
      held<INSEItem> granted(at(name));
      SFGAOF attributes = 0;
      granted->GetAttributes(0xFFFFFFFF, &attributes);
      held<INSEDirectory> folder;
      granted->QueryInterface(IID_INSEDirectory, folder.out());
      DWORD flags = 0;
      folder->GetFolderFlags(&flags);
      EXPECT_EQ(class_of(granted.p), "CNSEAccessDirImpl");
      // This is the plain folder's 0xFA80017F without 0x4, which is SFGAO_CANLINK.
      EXPECT_EQ(attributes, 0xFA80017Bu) << "moved, renamed and deleted, never linked";
      EXPECT_EQ(flags, 0x01001000u) << "kind 2048, reported virtual";
    }
    EXPECT_TRUE(seen);
  }
  sign_in(k_ben);
  // The same service folder looks different by account: ann sees Team as a shared root under a
  // user's folder, while ben finds it in his own root as a shareable folder. Its flags are exactly
  // the versioning flag, where ann's Docs has 0.
  held<INSEItem> team(at(L"Team"));
  EXPECT_EQ(class_of(team.p), "CNSEShareableImpl");
  held<INSEDirectory> team_folder;
  team->QueryInterface(IID_INSEDirectory, team_folder.out());
  DWORD flags = 0;
  EXPECT_EQ(team_folder->GetFolderFlags(&flags), S_OK);
  EXPECT_EQ(flags, nse_folder_flags::versioning);
  held<INSEShareable> shareable;
  ASSERT_EQ(team->QueryInterface(IID_INSEShareable, shareable.out()), S_OK);
  BOOL shared = FALSE;
  EXPECT_EQ(shareable->IsShared(&shared), S_OK);
  EXPECT_TRUE(shared);
}

// Checks the texts and values the shell reads from items. Order matters in the type-name part,
// which runs once before the associations are seeded and once after, and the computer name worked
// out early is used again by the folder-path properties.
TEST_F(ItemObjects, NamesTypesAndPropertyValues) {
  prepare_account();
  held<INSEItem> docs(at(L"Docs")), file(at(L"Docs\\a.txt")), readme(at(L"README"));
  held<INSEDirectory> r(root());
  ASSERT_TRUE(docs.p && file.p && readme.p);
  LPWSTR text = nullptr;
  // With SHGDN_INFOLDER the parsing name is the bare file name. Without it, in the calls below,
  // the name is a whole path that starts with the root's own parsing name.
  EXPECT_EQ(file->GetDisplayNameOf(SHGDN_INFOLDER | SHGDN_FORPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), L"a.txt");
  EXPECT_EQ(docs->GetDisplayNameOf(SHGDN_FORPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), std::wstring(shell_test::k_cloud) + L"\\Docs");
  EXPECT_EQ(file->GetDisplayNameOf(SHGDN_FORPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), std::wstring(shell_test::k_cloud) + L"\\Docs\\a.txt");
  EXPECT_EQ(file->GetDisplayNameOf(SHGDN_FORADDRESSBAR, &text), S_OK);
  const std::wstring address = taken(text);
  // The address starts with the machine's name for the computer folder, which the test cannot know
  // in advance. Cutting the text where "\Cloud\Docs\a.txt" begins leaves that name in computer,
  // and the path properties below are compared against it. The assertion comes first because
  // substr with npos would take the whole address.
  const std::size_t cloud_at = address.find(L"\\Cloud\\Docs\\a.txt");
  ASSERT_NE(cloud_at, std::wstring::npos) << std::string(address.begin(), address.end());
  const std::wstring computer = address.substr(0, cloud_at);

  // Type names: the shell's own, which it gives even where no class names the type (a user's
  // classes here hold none yet), then a folder's, an extension's, and "*"'s for a name without one.
  EXPECT_EQ(docs->GetTypeName(&text), S_OK);
  EXPECT_EQ(taken(text), L"File folder");
  EXPECT_EQ(readme->GetTypeName(&text), S_OK);
  EXPECT_EQ(taken(text), L"File");
  held<INSEFile> readme_file;
  ASSERT_EQ(readme->QueryInterface(IID_INSEFile, readme_file.out()), S_OK);
  EXPECT_EQ(readme_file->GetFileName(&text), S_OK);
  EXPECT_EQ(taken(text), L"");
  // From here on the extensions known to the shell have classes. README and Docs must answer as
  // before, while a.txt is now named by its class.
  win::shell::seed_associations();
  EXPECT_EQ(readme->GetTypeName(&text), S_OK);
  EXPECT_EQ(taken(text), L"File");
  EXPECT_EQ(file->GetTypeName(&text), S_OK);
  EXPECT_EQ(taken(text), L"Text Document");
  EXPECT_EQ(docs->GetTypeName(&text), S_OK);
  EXPECT_EQ(taken(text), L"File folder");
  // No class is registered for .qmx, so the type name is made from the extension itself: "qmx"
  // becomes "QMX File".
  emulator_.add_file(k_ann, docs_, "data.qmx", "x");
  held<INSEItem> odd(at(L"Docs\\data.qmx"));
  EXPECT_EQ(odd->GetTypeName(&text), S_OK);
  EXPECT_EQ(taken(text), L"QMX File") << "a kind without a class of its own";

  // The key lists.
  struct key_list {
    INSEItem* item;
    UINT count;
  } lists[] = {{docs.p, 30}, {file.p, 33}, {r.p, 30}};
  // The fixed positions matter because the list is ordered and may repeat a key: PKEY_FileName
  // stands at both 0 and 8. A change that sorts the keys or drops duplicates would break the
  // counts and the positions.
  for (const auto& list : lists) {
    PROPERTYKEY* keys = nullptr;
    UINT count = 0;
    ASSERT_EQ(list.item->GetPropertyKeys(&keys, &count), S_OK);
    EXPECT_EQ(count, list.count);
    EXPECT_EQ(keys[0], PKEY_FileName);
    EXPECT_EQ(keys[8], PKEY_FileName);
    EXPECT_EQ(keys[17], PKEY_NamespaceCLSID);
    // Counting the key over the whole list shows that folders and the root carry it exactly once
    // and a file not at all, wherever it stands.
    int is_root_keys = 0;
    for (UINT i = 0; i < count; ++i) is_root_keys += keys[i] == PKEY_Volume_IsRoot;
    EXPECT_EQ(is_root_keys, list.item == file.p ? 0 : 1);
    if (list.item == r.p) { EXPECT_EQ(keys[count - 1], PKEY_Volume_IsRoot) << "the root lists it last"; }
    if (list.item == file.p) {
      EXPECT_EQ(keys[18], PKEY_FileAttributes);
      EXPECT_EQ(keys[23], PKEY_Size);
      EXPECT_EQ(keys[32], PKEY_PropList_ContentViewModeForSearch);
    }
    // The array comes from the COM task allocator and is the caller's to free.
    CoTaskMemFree(keys);
  }

  PROPVARIANT value;
  PropVariantInit(&value);
  // Reads one property as text and clears the value, so the shared PROPVARIANT can be reused
  // without leaking the string. A value of another type gives "<not text>", and the comparison
  // fails with that text in place of reading the wrong union member.
  const auto text_of = [&](INSEItem* item, const PROPERTYKEY& key) {
    EXPECT_EQ(item->GetDetailsEx(&key, &value), S_OK);
    std::wstring out = value.vt == VT_LPWSTR && value.pwszVal ? value.pwszVal : L"<not text>";
    PropVariantClear(&value);
    return out;
  };
  EXPECT_EQ(text_of(file.p, PKEY_FileName), L"a.txt");
  EXPECT_EQ(text_of(file.p, PKEY_ItemFolderPathDisplay), computer + L"\\Cloud\\Docs");
  // The narrow form puts the parent's name first and the path above it in brackets. For Docs\a.txt
  // that is "Docs (computer\Cloud)"; for README, directly below the root, it is "Cloud
  // (computer)".
  EXPECT_EQ(text_of(file.p, PKEY_ItemFolderPathDisplayNarrow), L"Docs (" + computer + L"\\Cloud)");
  EXPECT_EQ(text_of(readme.p, PKEY_ItemFolderPathDisplayNarrow), L"Cloud (" + computer + L")");
  EXPECT_EQ(text_of(docs.p, PKEY_ItemType), L"Directory");
  EXPECT_EQ(text_of(file.p, PKEY_ItemType), L".txt");
  EXPECT_EQ(text_of(file.p, PKEY_PropList_InfoTip), L"prop:System.ItemTypeText;System.Size");

  // Scalar values such as VT_BOOL, VT_UI8 and VT_I4 own no memory, so they are overwritten by the
  // next call without a clear. The string vector and the CLSID further down do own memory and are
  // cleared.
  EXPECT_EQ(docs->GetDetailsEx(&PKEY_Volume_IsRoot, &value), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_FALSE);
  EXPECT_EQ(r->GetDetailsEx(&PKEY_Volume_IsRoot, &value), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_TRUE);
  EXPECT_EQ(docs->GetDetailsEx(&PKEY_Kind, &value), S_OK);
  ASSERT_EQ(value.vt, VT_VECTOR | VT_LPWSTR);
  ASSERT_EQ(value.calpwstr.cElems, 1u);
  EXPECT_EQ(std::wstring(value.calpwstr.pElems[0]), L"folder");
  PropVariantClear(&value);
  EXPECT_EQ(file->GetDetailsEx(&PKEY_Size, &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI8);
  EXPECT_EQ(value.uhVal.QuadPart, 5u);
  EXPECT_EQ(file->GetDetailsEx(&PKEY_QM_FileVersion, &value), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 1);
  EXPECT_EQ(file->GetDetailsEx(&PKEY_SFGAOFlags, &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  // The same value as in the attribute table for this file without a host name: the property and
  // GetAttributes have to agree.
  EXPECT_EQ(value.ulVal, 0x42400077u);
  EXPECT_EQ(file->GetDetailsEx(&PKEY_NamespaceCLSID, &value), S_OK);
  ASSERT_EQ(value.vt, VT_CLSID);
  EXPECT_EQ(*value.puuid, CLSID_ShellFolderImpl);
  PropVariantClear(&value);
  // The service records no creation time of files: no date, E_FAIL.
  EXPECT_EQ(file->GetDetailsEx(&PKEY_DateCreated, &value), E_FAIL);
  // The clear above left the value VT_EMPTY, so this shows that the failing call put nothing into
  // it.
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(file->GetDetailsEx(&PKEY_DateModified, &value), S_OK);
  EXPECT_EQ(value.vt, VT_DATE);
  // A null value pointer is accepted for a key the file supports and answers S_FALSE. A key that
  // the item does not have, such as the size of a folder, answers E_NOTIMPL.
  EXPECT_EQ(file->GetDetailsEx(&PKEY_Size, nullptr), S_FALSE);
  EXPECT_EQ(docs->GetDetailsEx(&PKEY_Size, &value), E_NOTIMPL);
  const PROPERTYKEY unknown = {CLSID_ShellFolderImpl, 77};
  EXPECT_EQ(file->GetDetailsEx(&unknown, &value), E_NOTIMPL);

  // Column infos and the common answers around them.
  held<INSEDirectory> docs_folder;
  docs->QueryInterface(IID_INSEDirectory, docs_folder.out());
  SHELLDETAILS details{};
  SHCOLSTATEF state = 0;
  PROPERTYKEY key{};
  EXPECT_EQ(docs_folder->GetColumnInfo(2, &key, &details, &state), S_OK);
  EXPECT_EQ(key, PKEY_Size);
  EXPECT_EQ(details.fmt, 1) << "right-aligned";
  // 0x12 is SHCOLSTATE_TYPE_INT, 0x2, together with SHCOLSTATE_ONBYDEFAULT, 0x10: a number column
  // shown from the start.
  EXPECT_EQ(state, 0x12u);
  EXPECT_EQ(taken(details.str.pOleStr), L"Size");
  // Columns are counted from 0 to 5, so 6 is the first index refused. The next call shows that the
  // last column is valid and that each output pointer may be null.
  EXPECT_EQ(docs_folder->GetColumnInfo(6, &key, &details, &state), E_INVALIDARG);
  EXPECT_EQ(docs_folder->GetColumnInfo(5, nullptr, nullptr, nullptr), S_OK);
  BOOL flag = TRUE;
  EXPECT_EQ(docs_folder->IsReserved(&flag), S_OK);
  EXPECT_FALSE(flag);
  EXPECT_EQ(file->SetAccess(3), E_FAIL);
  EXPECT_EQ(file->SetDescription(nullptr), E_INVALIDARG);
  EXPECT_EQ(file->GetIconLocation(&text, nullptr), E_NOTIMPL);

  // The local copies' places.
  const std::wstring temp = cloud_->get_user_temp_directory(0).get().wstring();
  // The flag chooses between two places. TRUE gives a path below temporary directory 0 with an
  // extra folder "mf"; FALSE gives one below directory 1 with the item's path directly under it.
  EXPECT_EQ(file->GetLocalTempPath(&text, TRUE), S_OK);
  EXPECT_EQ(taken(text), temp + L"\\mf\\Docs\\a.txt") << "the folders stand for the drive, not a folder of its name";
  EXPECT_EQ(file->GetLocalTempPath(&text, FALSE), S_OK);
  EXPECT_EQ(taken(text), cloud_->get_user_temp_directory(1).get().wstring() + L"\\Docs\\a.txt");
}

// Follows one file's object through repeated look-ups, a rename at the service, a fresh look-up
// and a rename through the folder. The cache belongs to the folder object, so the same docs object
// is used throughout.
TEST_F(ItemObjects, ChildObjectsAreReusedWhileTheirStampHolds) {
  prepare_account();
  held<INSEDirectory> docs(folder_at(L"Docs"));
  ASSERT_TRUE(docs.p);
  // The number of cached children is not part of the interface, so the test needs the implementing
  // class.
  auto* impl = dynamic_cast<CNSEDirectoryImpl*>(docs.p);
  ASSERT_TRUE(impl);
  // The first call brings the folder's stamp up to date whatever happened before, so the answer of
  // the second one can be relied on.
  docs->Refresh();
  EXPECT_EQ(docs->Refresh(), S_FALSE) << "nothing changed since the last listing";
  ITEMIDLIST* child = nullptr;
  // Checks only that the client's identifier of Docs can be turned into an item list; the list is
  // freed at once and plays no part below.
  ASSERT_EQ(ParsedIDList(cloud_->get_root_directory()->get_item(L"Docs", false)->get_id(true).get()).ToIDList(&child),
            S_OK);
  CoTaskMemFree(child);
  PITEMID_CHILD* ids = nullptr;
  UINT count = 0;
  // 0x40 is SHCONTF_NONFOLDERS, so ids holds the files of Docs, here just one.
  ASSERT_EQ(docs->EnumObjects(0x40, &ids, &count), S_OK);
  ASSERT_EQ(count, 1u);
  held<INSEItem> first, second, third;
  ASSERT_EQ(docs->GetItem(ids[0], IID_INSEItem, first.out()), S_OK);
  ASSERT_EQ(docs->GetItem(ids[0], IID_INSEItem, second.out()), S_OK);
  EXPECT_EQ(first.p, second.p) << "one object while the stamp holds";
  EXPECT_EQ(impl->CachedChildCount(), 1u);
  EXPECT_EQ(docs->Refresh(), S_FALSE);
  EXPECT_EQ(impl->CachedChildCount(), 1u) << "an unchanged folder keeps its child objects";

  // The rename happens at the service, without the client. The next Refresh has to notice it,
  // answer S_OK in place of S_FALSE and drop the cached children.
  emulator_.rename(k_ann, a_txt_, "b.txt");
  EXPECT_EQ(docs->Refresh(), S_OK);
  EXPECT_EQ(impl->CachedChildCount(), 0u);
  // The client's identifier carries the name: the renamed file has a list of its own.
  FreeIDListArray(reinterpret_cast<LPITEMIDLIST*>(ids), count);
  ASSERT_EQ(docs->EnumObjects(0x40, &ids, &count), S_OK);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(docs->GetItem(ids[0], IID_INSEItem, third.out()), S_OK);
  // The first object is still held, so its address cannot have been reused, and different pointers
  // really mean different objects. The same holds for third and fresh below.
  EXPECT_NE(third.p, first.p);
  LPWSTR name = nullptr;
  third->GetDisplayName(&name);
  EXPECT_EQ(taken(name), L"b.txt");

  // A foreign first item is nothing of this folder's; the fresh lookup empties the cache.
  PIDLIST_ABSOLUTE computer = nullptr;
  // The root's own absolute list does not start with a child of Docs. The answer is 0x80070002,
  // the HRESULT of ERROR_FILE_NOT_FOUND, and not an argument error.
  ASSERT_EQ(GetRootIDList(&computer), S_OK);
  held<INSEItem> none;
  EXPECT_EQ(docs->GetItem(computer, IID_INSEItem, none.out()), static_cast<HRESULT>(0x80070002));
  CoTaskMemFree(computer);
  held<INSEItem> fresh;
  ASSERT_EQ(docs->GetItemFresh(ids[0], IID_INSEItem, fresh.out()), S_OK);
  EXPECT_NE(fresh.p, third.p);
  FreeIDListArray(reinterpret_cast<LPITEMIDLIST*>(ids), count);

  // Renaming: a grandchild is refused; a taken name answers the rename's own code.
  held<INSEDirectory> r(root());
  // The object passed has to be a direct child of the folder asked: third lies in Docs, so the
  // root refuses it while Docs accepts it below.
  EXPECT_EQ(r->RenameItem(third.p, L"c.txt", nullptr), E_INVALIDARG);
  emulator_.add_file(k_ann, docs_, "taken.txt", "t");
  // 0x80070050 is the HRESULT of ERROR_FILE_EXISTS. Creating something under a taken name answers
  // 0x800700B7, ERROR_ALREADY_EXISTS, so the two operations cannot share one code.
  EXPECT_EQ(docs->RenameItem(third.p, L"taken.txt", nullptr), static_cast<HRESULT>(0x80070050));
  PIDLIST_ABSOLUTE renamed = nullptr;
  EXPECT_EQ(docs->RenameItem(third.p, L"c.txt", &renamed), S_OK);
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/c.txt"));
  EXPECT_EQ(ILGetSize(renamed), ILGetSize(renamed) > 42 ? ILGetSize(renamed) : 0u);
  CoTaskMemFree(renamed);
}

// Covers the filter of listings, the content flags drawn from the children, and look-ups by list
// and by name that pass through more than one folder.
TEST_F(ItemObjects, ListingsTakeTheKindsAskedForAndLookupsGoSeveralLevelsDown) {
  prepare_account();
  // What the shell perceives the extensions as (the test's own hive holds no associations).
  for (const auto& [extension, perceived] : std::map<std::wstring, std::wstring>{
           {L".mp3", L"audio"}, {L".mp4", L"video"}, {L".jpg", L"image"}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + extension).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is given in bytes and includes the ending null: for "audio" that
    // is (5 + 1) * sizeof(wchar_t).
    RegSetValueExW(key, L"PerceivedType", 0, REG_SZ, reinterpret_cast<const BYTE*>(perceived.c_str()),
                   static_cast<DWORD>((perceived.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  const std::string media = emulator_.add_folder(k_ann, docs_, "Media");
  emulator_.add_file(k_ann, media, "song.mp3", "s");
  emulator_.add_file(k_ann, media, "pic.jpg", "p");
  emulator_.add_file(k_ann, media, "notes", "n");
  held<INSEDirectory> docs(folder_at(L"Docs")), media_folder(folder_at(L"Docs\\Media"));
  ASSERT_TRUE(docs.p && media_folder.p);
  // Docs holds one folder and one file. 0x20, SHCONTF_FOLDERS, and 0x40, SHCONTF_NONFOLDERS, each
  // select one of them and 0x60 both. A value with neither bit selects nothing, and that is an
  // empty success, not an error.
  const struct {
    SHCONTF flags;
    UINT count;
  } rows[] = {{0x20, 1}, {0x40, 1}, {0x60, 2}, {0, 0}, {0x80, 0}};
  for (const auto& row : rows) {
    // The pointer and the count start with invalid values, so an empty listing passes only if the
    // method itself writes null and 0.
    PITEMID_CHILD* ids = reinterpret_cast<PITEMID_CHILD*>(1);
    UINT count = 99;
    EXPECT_EQ(docs->EnumObjects(row.flags, &ids, &count), S_OK) << row.flags;
    EXPECT_EQ(count, row.count) << row.flags;
    if (!count) EXPECT_EQ(ids, nullptr);
    else FreeIDListArray(reinterpret_cast<LPITEMIDLIST*>(ids), count);
  }
  held<INSEItemArray> folders;
  ASSERT_EQ(docs->EnumItems(0x20, folders.put()), S_OK);
  UINT count = 0;
  folders->GetCount(&count);
  EXPECT_EQ(count, 1u);

  DWORD content = 0;
  EXPECT_EQ(docs->GetContentFlags(&content), S_OK);
  // Media accounts for the only flag; a.txt adds none, as the test registers no perceived type for
  // .txt.
  EXPECT_EQ(content, nse_content_flags::subfolder);
  media_folder->Refresh();
  EXPECT_EQ(media_folder->GetContentFlags(&content), S_OK);
  // song.mp3 gives audio and pic.jpg gives image. The file without an extension adds nothing, and
  // video is absent although .mp4 is registered, because the flags follow the files present.
  EXPECT_EQ(content, nse_content_flags::audio | nse_content_flags::image);

  // Two levels below the root in one relative list: the parent path is built on the way.
  PITEMID_CHILD* top = nullptr;
  held<INSEItem> docs_item(at(L"Docs"));
  ITEMIDLIST* docs_list = nullptr;
  ASSERT_EQ(docs_item->GetChildIDList(&docs_list), S_OK);
  PITEMID_CHILD* kids = nullptr;
  ASSERT_EQ(media_folder->EnumObjects(0x40, &kids, &count), S_OK);
  ASSERT_EQ(count, 3u);
  held<INSEItem> media_item(at(L"Docs\\Media"));
  ITEMIDLIST* media_list = nullptr;
  ASSERT_EQ(media_item->GetChildIDList(&media_list), S_OK);
  // A child made by a lookup of a path keeps the whole relative list: [Docs][Media].
  EXPECT_EQ(ParseIDList(media_list).items.size(), 2u);
  EXPECT_EQ(ParseIDList(docs_list).items.size(), 1u);
  // Joining the lists gives three elements, [Docs][Media][file], which the root has to resolve by
  // itself through both folders.
  const ParsedIDList deep = ParseIDList(media_list) + ParseIDList(kids[0]);
  ITEMIDLIST* deep_list = nullptr;
  ASSERT_EQ(deep.ToIDList(&deep_list), S_OK);
  held<INSEDirectory> r(root());
  held<INSEItem> song;
  ASSERT_EQ(r->GetItem(deep_list, IID_INSEItem, song.out()), S_OK);
  LPWSTR text = nullptr;
  EXPECT_EQ(song->GetDisplayNameOf(SHGDN_FORPARSING, &text), S_OK);
  LPWSTR kid_name = nullptr;
  song->GetDisplayName(&kid_name);
  // Which of the three files kids[0] is depends on the order of the listing, so its name is read
  // from the object and not assumed.
  EXPECT_EQ(taken(text), std::wstring(shell_test::k_cloud) + L"\\Docs\\Media\\" + taken(kid_name));
  held<INSEItem> through_file;
  // Adds a fourth element after the file. The look-up has to stop there with "not found", and the
  // same holds for the path of names tried next.
  const ParsedIDList below_file = deep + ParsedIDList("x");
  ITEMIDLIST* below_list = nullptr;
  ASSERT_EQ(below_file.ToIDList(&below_list), S_OK);
  EXPECT_EQ(r->GetItem(below_list, IID_INSEItem, through_file.out()), static_cast<HRESULT>(0x80070002))
      << "nothing lies below a file";
  held<INSEItem> by_name;
  EXPECT_EQ(r->ParseDisplayName(L"Docs\\Media\\song.mp3\\x", IID_INSEItem, by_name.out()),
            static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(r->ParseDisplayName(L"Docs\\missing", IID_INSEItem, by_name.out()), static_cast<HRESULT>(0x80070002));
  (void)top;
  for (ITEMIDLIST* list : {docs_list, media_list, deep_list, below_list}) CoTaskMemFree(list);
  FreeIDListArray(reinterpret_cast<LPITEMIDLIST*>(kids), count);

  // The folder's own answers around access and permissions.
  EXPECT_EQ(docs->SetAccessWithChildFiles(3), E_FAIL);
  DWORD bits = 77;
  EXPECT_EQ(docs->GetPermissions(&bits), S_OK);
  // The starting value 77 would fail this check, since 77 & ~0xF is 64. The line therefore shows
  // both that the method wrote its result and that nothing above the low four bits gets out.
  EXPECT_EQ(bits & ~0xFu, 0u);
  LPWSTR icon = nullptr;
  int index = 0;
  EXPECT_EQ(docs->GetShareIconLocation(&icon, &index), E_NOTIMPL) << "not shared";
  sign_in(k_ben);
  held<INSEItem> team(at(L"Team"));
  ASSERT_EQ(team->GetShareIconLocation(&icon, &index), S_OK);
  // The icon comes from the module's own binary, at index 5, so moving icons in its resources
  // would change this answer.
  EXPECT_EQ(taken(icon), CQuillmereModule::ModulePath());
  EXPECT_EQ(index, 5);
}

// Tells two cases of creation apart. Without a name the folder searches for a free one and
// succeeds; with a name given by the caller it uses that name or fails.
TEST_F(ItemObjects, CreationProbesFreeNamesAndUsesTheClientsDocumentKinds) {
  prepare_account();
  // Both "New Folder" and "New Folder (2)" are taken, so the search has to go on to "New Folder
  // (3)" and may not stop after one retry.
  emulator_.add_folder(k_ann, docs_, "New Folder");
  emulator_.add_folder(k_ann, docs_, "New Folder (2)");
  held<INSEDirectory> docs(folder_at(L"Docs"));
  held<INSEItem> made;
  ASSERT_EQ(docs->CreateFolder(nullptr, IID_INSEItem, made.out()), S_OK);
  LPWSTR name = nullptr;
  made->GetDisplayName(&name);
  EXPECT_EQ(taken(name), L"New Folder (3)");
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/New Folder (3)"));
  const std::size_t before = emulator_.children(k_ann, docs_).size();
  // The name is given here, so no other is tried. The child count taken just before shows that the
  // refusal left nothing behind at the service.
  EXPECT_EQ(docs->CreateFolder(L"New Folder (2)", IID_INSEItem, nullptr), static_cast<HRESULT>(0x800700B7));
  EXPECT_EQ(emulator_.children(k_ann, docs_).size(), before) << "nothing created";

  struct {
    int type;
    HRESULT expected;
    const char* extension;
  } rows[] = {{0, S_OK, ""}, {1, S_OK, ".txt"}, {2, S_OK, ".doc"}, {3, S_OK, ".xls"}, {4, S_OK, ".ppt"}, {5, E_FAIL, nullptr}};
  for (const auto& row : rows) {
    win::reset_message_boxes();
    const std::size_t count = emulator_.children(k_ann, docs_).size();
    held<INSEItem> file;
    EXPECT_EQ(docs->CreateFile(nullptr, row.type, IID_INSEItem, file.out()), row.expected) << row.type;
    const auto after = emulator_.children(k_ann, docs_);
    if (!row.extension) {
      EXPECT_EQ(after.size(), count) << "no client call";
      ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
      EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Invalid file type");
      continue;
    }
    ASSERT_EQ(after.size(), count + 1) << row.type;
    // Takes the last child as the one just created, which relies on the emulator listing children
    // in the order they were added.
    const std::string made_name = after.back().name;
    if (row.type == 0) EXPECT_EQ(made_name, "New File");
    else EXPECT_EQ(made_name.substr(made_name.size() - 4), row.extension) << made_name;
    file->GetDisplayName(&name);
    EXPECT_EQ(taken(name), wide(made_name));
  }
  held<INSEItem> second;
  // The "New File" made by the first row is still there, so the same request now has to give it a
  // number.
  ASSERT_EQ(docs->CreateFile(nullptr, 0, IID_INSEItem, second.out()), S_OK);
  second->GetDisplayName(&name);
  EXPECT_EQ(taken(name), L"New File (2)");
  EXPECT_EQ(docs->CreateFile(L"a.txt", 0, IID_INSEItem, nullptr), static_cast<HRESULT>(0x800700B7))
      << "the client refuses the taken name";

  // A file that was never uploaded has version 0: an empty text, not the number.
  PROPVARIANT value;
  PropVariantInit(&value);
  held<INSEFile> empty;
  second->QueryInterface(IID_INSEFile, empty.out());
  UINT version = 9;
  ASSERT_EQ(empty->GetVersion(&version), S_OK);
  ASSERT_EQ(version, 0u);
  // The type of the value depends on the version: a.txt in the properties test has version 1 and
  // gives VT_I4, while 0 gives an empty VT_LPWSTR. Code reading this property has to expect both.
  EXPECT_EQ(second->GetDetailsEx(&PKEY_QM_FileVersion, &value), S_OK);
  ASSERT_EQ(value.vt, VT_LPWSTR);
  EXPECT_EQ(std::wstring(value.pwszVal), L"");
  PropVariantClear(&value);
}

// Uses one root object from before the sign-in until after it, then a new root for each
// combination of host program and hidden setting.
TEST_F(ItemObjects, RootBindsOnlyOnceSignedInAndKeepsItsHiddenSetting) {
  emulator_.add_folder(k_ann, "0", "Docs");
  emulator_.add_file(k_ann, "0", "top.txt", "t");
  {
  // The block ends this root object's use before the second half, which changes the host and the
  // setting and needs objects that have not read either yet.
  held<INSEDirectory> early(root());
  auto* impl = dynamic_cast<CNSERootImpl*>(early.p);
  ASSERT_TRUE(impl);
  PITEMID_CHILD* ids = nullptr;
  UINT count = 0;
  // Without a signed-in account both listing and look-up answer E_UNEXPECTED. The look-up does so
  // even for the made-up list "x", so a missing account is not mistaken for a missing item.
  EXPECT_EQ(early->EnumObjects(0x60, &ids, &count), E_UNEXPECTED);
  ITEMIDLIST* child = nullptr;
  ASSERT_EQ(ParsedIDList("x").ToIDList(&child), S_OK);
  held<INSEItem> none;
  EXPECT_EQ(early->GetItem(child, IID_INSEItem, none.out()), E_UNEXPECTED);
  CoTaskMemFree(child);
  EXPECT_FALSE(impl->IsBound());
  sign_in(k_ann);
  // The first use after the sign-in binds the existing object; it does not have to be created
  // again.
  ASSERT_EQ(early->EnumObjects(0x60, &ids, &count), S_OK);
  EXPECT_TRUE(impl->IsBound());
  EXPECT_GE(count, 1u);
  // The child alone and the whole absolute list resolve the same child.
  PIDLIST_ABSOLUTE own = nullptr;
  ASSERT_EQ(early->GetAbsoluteIDList(&own), S_OK);
  // ILCombine allocates a new list, the root's own followed by the child. Look-up has to recognise
  // its own list at the front and skip it, and the equal pointers show that both forms lead to the
  // same cached child.
  PIDLIST_ABSOLUTE absolute = ILCombine(own, ids[0]);
  held<INSEItem> by_child, by_absolute;
  ASSERT_EQ(early->GetItem(ids[0], IID_INSEItem, by_child.out()), S_OK);
  ASSERT_EQ(early->GetItem(absolute, IID_INSEItem, by_absolute.out()), S_OK);
  EXPECT_EQ(by_child.p, by_absolute.p);
  CoTaskMemFree(absolute);
  CoTaskMemFree(own);
  FreeIDListArray(reinterpret_cast<LPITEMIDLIST*>(ids), count);
  EXPECT_EQ(early->Refresh(), S_FALSE);
  {
    // The factory's folder for an absolute list below the root, and none for a file's.
    held<INSEObjectFactory> factory;
    ASSERT_EQ(module_->GetObjectFactory(factory.put()), S_OK);
    held<INSEItem> docs_item(at(L"Docs")), top_item(at(L"top.txt"));
    PIDLIST_ABSOLUTE docs_list = nullptr, top_list = nullptr;
    ASSERT_EQ(docs_item->GetAbsoluteIDList(&docs_list), S_OK);
    ASSERT_EQ(top_item->GetAbsoluteIDList(&top_list), S_OK);
    held<INSEDirectory> docs_folder, top_folder;
    ASSERT_EQ(factory->GetFolder(docs_list, docs_folder.put()), S_OK);
    LPWSTR docs_name = nullptr;
    docs_folder->GetDisplayName(&docs_name);
    EXPECT_EQ(taken(docs_name), L"Docs");
    // A file's list resolves to an item, but the item has no folder interface, so the failure is
    // E_NOINTERFACE and not "not found".
    EXPECT_EQ(factory->GetFolder(top_list, top_folder.put()), E_NOINTERFACE);
    CoTaskMemFree(docs_list);
    CoTaskMemFree(top_list);
  }
  LPWSTR local = nullptr;
  EXPECT_EQ(early->GetLocalTempPath(&local, TRUE), S_OK);
  EXPECT_EQ(taken(local), cloud_->get_user_temp_directory(0).get().wstring() + L"\\mf") << "the drive is the folder itself";
  BOOL flag = FALSE;
  EXPECT_EQ(early->IsRoot(&flag), S_OK);
  EXPECT_TRUE(flag);

  LPWSTR text = nullptr;
  EXPECT_EQ(early->GetDisplayNameOf(SHGDN_FORPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), cloud_->get_user_temp_directory(1).get().wstring()) << "a file-system path elsewhere";
  EXPECT_EQ(early->GetDisplayNameOf(SHGDN_NORMAL, &text), S_OK);
  EXPECT_EQ(taken(text), GetNamespaceDisplayName());
  }
  LPWSTR text = nullptr;

  // The hidden setting adds 0x00100000, SFGAO_NONENUMERATED: 0xFA80014D becomes 0xFA90014D. In the
  // tray program the setting has no effect and the value stays 0xBA80014D. Both named programs
  // lack SFGAO_FILESYSTEM, 0x40000000, which turns 0xFA into 0xBA.
  const struct {
    std::wstring program;
    DWORD hide;
    SFGAOF expected;
  } rows[] = {{L"", 0, 0xFA80014D}, {L"explorer.exe", 0, 0xBA80014D}, {L"", 1, 0xFA90014D},
              {L"explorer.exe", 1, 0xBA90014D}, {L"Quillmere_Tray.exe", 1, 0xBA80014D}};
  for (const auto& row : rows) {
    host(row.program);
    ASSERT_EQ(SetHideRootSetting(row.hide ? TRUE : FALSE), S_OK);
    held<INSEDirectory> r(root());
    SFGAOF attributes = 0;
    EXPECT_EQ(r->GetAttributes(0xFFFFFFFF, &attributes), S_OK);
    EXPECT_EQ(attributes, row.expected) << std::string(row.program.begin(), row.program.end()) << " " << row.hide;
    // The setting is turned over while the object lives, and the answer must not move. A new root
    // in the next round reads the setting again, so the order of setting first and object second
    // matters.
    ASSERT_EQ(SetHideRootSetting(row.hide ? FALSE : TRUE), S_OK);
    EXPECT_EQ(r->GetAttributes(0xFFFFFFFF, &attributes), S_OK);
    EXPECT_EQ(attributes, row.expected) << "read once per object";
    if (row.program == L"explorer.exe") {
      EXPECT_EQ(r->GetDisplayNameOf(SHGDN_FORPARSING, &text), S_OK);
      // In explorer.exe the root's parsing name is its shell name; for the root in the block
      // above, with no host name set, it was a local path.
      EXPECT_EQ(taken(text), shell_test::k_cloud);
    }
  }
}

// Puts a folder object over a client folder that throws on demand and checks how each kind of
// exception comes out as a result and whether a message box appears. The last part repeats this
// with the real client and faults at the service.
TEST_F(ItemObjects, ClientFailuresBecomeResultsAndBoxesOnlyWhileSignedIn) {
  prepare_account();
  // The pointer keeps the concrete type so the test can change fail between calls, while the item
  // object holds the same folder as its client item.
  auto fake = boost::shared_ptr<throwing_directory>(new throwing_directory());
  PIDLIST_ABSOLUTE parent = nullptr;
  ASSERT_EQ(GetRootIDList(&parent), S_OK);
  ITEMIDLIST* child = nullptr;
  ASSERT_EQ(ParsedIDList("fake").ToIDList(&child), S_OK);
  held<INSEDirectory> folder;
  ASSERT_EQ(CreateNSEItemObject(L"", parent, child, fake, IID_INSEDirectory, folder.out()), S_OK);
  // Looked up while still signed in, because the rename rows also use it in the pass after logoff.
  held<INSEItem> docs_file(at(L"Docs\\a.txt"));
  int mode = 0;
  EXPECT_EQ(folder->GetUserAccessMode(&mode), S_OK);
  EXPECT_EQ(mode, 1) << "any mode but -1 becomes 0 or 1";
  DWORD bits = 0;
  EXPECT_EQ(folder->GetPermissions(&bits), S_OK);
  EXPECT_EQ(bits, 0xFu);

  enum op { enumerate, create_folder, create_file, rename };
  const struct {
    const char* what;
    op operation;
    std::function<void()> fail;
    HRESULT expected;
    bool box;
  } rows[] = {
      {"time-out", enumerate, throws<vfs::interprocess_session_timeout>("locked"), static_cast<HRESULT>(0x80070102), false},
      {"key required", enumerate, throws<vfs::encryption_key_required_exception>("key"), E_ACCESSDENIED, false},
      {"key not set", enumerate, throws<vfs::encryption_key_not_set_exception>("no key"),
       static_cast<HRESULT>(0x80070773), false},
      {"not started", enumerate, throws<vfs::session_not_started_exception>("no session"), E_FAIL, false},
      {"other", enumerate, [] { throw std::runtime_error("Listing broke"); }, E_FAIL, true},
      {"not found on rename", rename, throws<vfs::item_not_found_exception>("gone"), static_cast<HRESULT>(0x80070002), false},
      {"exists on rename", rename, [] { throw flagged_exists(); }, static_cast<HRESULT>(0x80070050), false},
      {"exists on create", create_file, [] { throw flagged_exists(); }, static_cast<HRESULT>(0x800700B7), false},
      {"time-out on create", create_folder, throws<vfs::interprocess_session_timeout>("locked"),
       static_cast<HRESULT>(0x80070102), false},
      {"other on create", create_folder, [] { throw std::runtime_error("Creation broke"); }, E_FAIL, true},
  };
  // The signed-in pass has to come first: logoff happens at the start of the second pass and is
  // not undone until after the loop. The results must be the same in both; only the boxes
  // disappear.
  for (bool signed_in : {true, false}) {
    if (!signed_in) cloud_->logoff();
    for (const auto& row : rows) {
      win::reset_message_boxes();
      fake->fail = row.fail;
      HRESULT hr = S_OK;
      PITEMID_CHILD* ids = nullptr;
      UINT count = 0;
      switch (row.operation) {
        case enumerate: hr = folder->EnumObjects(0x60, &ids, &count); break;
        case create_folder: hr = folder->CreateFolder(L"x", IID_INSEItem, nullptr); break;
        case create_file: hr = folder->CreateFile(L"x", 0, IID_INSEItem, nullptr); break;
        case rename: {
          // A child of the fake folder: its own object over a's client file.
          PIDLIST_ABSOLUTE fake_list = nullptr;
          folder->GetAbsoluteIDList(&fake_list);
          held<INSEItem> kid;
          // The client item is reached through the implementing class. It is wrapped in a new
          // object whose parent list is the fake folder's, since RenameItem refuses an item that
          // is not its direct child and would then not reach the exception.
          auto* file_impl = dynamic_cast<CNSEFileImpl*>(docs_file.p);
          ITEMIDLIST* kid_list = nullptr;
          ParsedIDList("kid").ToIDList(&kid_list);
          CreateNSEItemObject(L"", fake_list, kid_list, file_impl->GetClientItem(), IID_INSEItem, kid.out());
          hr = folder->RenameItem(kid.p, L"y", nullptr);
          CoTaskMemFree(fake_list);
          CoTaskMemFree(kid_list);
          break;
        }
      }
      EXPECT_EQ(hr, row.expected) << row.what;
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(win::recorded_message_boxes().size(), row.box && signed_in ? 1u : 0u)
          << row.what << (signed_in ? " signed in" : " signed out");
    }
  }
  EXPECT_EQ(win::recorded_message_boxes().size(), 0u);
  // After signing in again the same folder object shows its box once more, so the decision depends
  // on the state at the time of the failure and not on when the object was created.
  sign_in(k_ann);
  win::reset_message_boxes();
  fake->fail = [] { throw std::runtime_error("Listing broke"); };
  PITEMID_CHILD* ids = nullptr;
  UINT count = 0;
  EXPECT_EQ(folder->EnumObjects(0x60, &ids, &count), E_FAIL);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Listing broke");
  EXPECT_EQ(win::recorded_message_boxes()[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(win::recorded_message_boxes()[0].style, MB_ICONERROR);

  // The real client's own failures: a refusal of the service is shown with its text.
  held<INSEDirectory> docs(folder_at(L"Docs"));
  win::reset_message_boxes();
  qm_testing::fault refusal;
  refusal.kind = qm_testing::fault_kind::service_error;
  refusal.path = "folder.json";
  refusal.http_status = 403;
  refusal.message = "Folder creation refused";
  emulator_.add_fault(refusal);
  // The exact result stays E_FAIL even though the service answered 403; the reason reaches the
  // user through the text of the box alone.
  EXPECT_EQ(docs->CreateFolder(L"Refused", IID_INSEItem, nullptr), E_FAIL);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_NE(win::recorded_message_boxes()[0].text.find(L"Folder creation refused"), std::wstring::npos);
  // A listing that meets a session the service has ended: the expiry is shown with its text.
  win::reset_message_boxes();
  qm_testing::fault expire;
  expire.kind = qm_testing::fault_kind::expire_session;
  expire.path = "folder/list.json";
  emulator_.add_fault(expire);
  PITEMID_CHILD* listed = nullptr;
  UINT listed_count = 0;
  EXPECT_EQ(docs->EnumObjects(0x60, &listed, &listed_count), E_FAIL);
  // A listing that fails leaves no array behind, so the caller has nothing to free.
  EXPECT_EQ(listed, nullptr);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Session expired");
  CoTaskMemFree(parent);
  CoTaskMemFree(child);
}

TEST_F(ItemObjects, AnExpiredSessionAsksTheTrayToSignInAgainOncePerFailingLookup) {
  prepare_account();
  start_fake_tray("state 1\n");
  if (HasFatalFailure()) return;
  ITEMIDLIST* child = UnlistedFileLookup();
  ASSERT_NE(child, nullptr);
  // Counts all Relogin calls recorded since the start and is not reset in between. That is why the
  // loop compares it with the number of the pass: 1 after the first failure, 2 after the second.
  const auto relogins = [this] { return static_cast<int>(tray_calls("ISession::Relogin").size()); };
  // The service ends the session while the folder is looked up: the expiry is shown and the tray
  // asked to sign in again, once for each look-up that fails.
  for (int call = 1; call <= 2; ++call) {
    qm_testing::fault expire;
    expire.kind = qm_testing::fault_kind::expire_session;
    expire.path = "folder/list.json";
    emulator_.add_fault(expire);
    win::reset_message_boxes();
    {
      held<INSEDirectory> r(root());
      held<INSEItem> item;
      // The fresh look-up avoids cached children, so both passes reach the service and meet the
      // fault added for them.
      EXPECT_EQ(r->GetItemFresh(child, IID_INSEItem, item.out()), E_FAIL) << call;
    }
    EXPECT_EQ(relogins(), call);
    ASSERT_EQ(win::recorded_message_boxes().size(), 1u) << call;
    EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Session expired") << call;
    // The tray's new sign-in, as it would make it.
    sign_in(k_ann);
  }
  CoTaskMemFree(child);
}

// Any other failure of the root's look-up is shown and answered E_FAIL, not taken for a missing
// item; a missing item stays "not found" without a word.
TEST_F(ItemObjects, TheRootsLookUpShowsAFailureOfTheServiceAndAnswersEFail) {
  prepare_account();
  ITEMIDLIST* child = UnlistedFileLookup();
  ASSERT_NE(child, nullptr);
  qm_testing::fault refused;
  refused.kind = qm_testing::fault_kind::service_error;
  refused.path = "folder/list.json";
  refused.http_status = 403;
  refused.message = "Listing refused";
  emulator_.add_fault(refused);
  win::reset_message_boxes();
  {
    held<INSEDirectory> r(root());
    held<INSEItem> item;
    EXPECT_EQ(r->GetItem(child, IID_INSEItem, item.out()), E_FAIL);
    EXPECT_EQ(item.p, nullptr);
  }
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_NE(win::recorded_message_boxes()[0].text.find(L"Listing refused"), std::wstring::npos);
  EXPECT_EQ(win::recorded_message_boxes()[0].caption, GetNamespaceDisplayName());
  // The same list once the file is gone from the service: not found, nothing shown.
  emulator_.clear_faults();
  // The identifier contains the name, so after this rename the old list still names f.txt and
  // matches nothing. The fault is cleared first, or a refusal left over could hide the "not found"
  // answer.
  emulator_.rename(k_ann, emulator_.find(k_ann, "Fresh/f.txt")->id, "g.txt");
  win::reset_message_boxes();
  {
    held<INSEDirectory> r(root());
    held<INSEItem> item;
    // The fresh form is used so that an object or listing from an earlier look-up cannot answer
    // for the file.
    EXPECT_EQ(r->GetItemFresh(child, IID_INSEItem, item.out()), static_cast<HRESULT>(0x80070002));
  }
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  CoTaskMemFree(child);
}

// Uses ben's account with two contents of different length, so sizes and downloaded bytes tell the
// versions apart: "second words" has 12 bytes and "first words" 11.
TEST_F(ItemObjects, VersionsAreListedAndDownloadedWithTheServicesBytes) {
  sign_in(k_ben);
  const std::string file = emulator_.add_file(k_ben, "0", "report.txt", "first words");
  emulator_.replace_content(k_ben, file, "second words");
  emulator_.add_file(k_ben, "0", "single.txt", "only");
  held<INSEItem> item(at(L"report.txt"));
  held<INSEFile> report;
  ASSERT_EQ(item->QueryInterface(IID_INSEFile, report.out()), S_OK);
  held<INSEFileVersionInfoArray> versions;
  ASSERT_EQ(report->GetVersions(IID_INSEFileVersionInfoArray, versions.out()), S_OK);
  UINT count = 0;
  ASSERT_EQ(versions->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u) << "the current content and the earlier one";
  held<INSEFileVersionInfo> current, version;
  // The array is ordered from the newest: index 0 is the current content and index 1 the one it
  // replaced. The index 2 tried next is the first outside the array.
  ASSERT_EQ(versions->GetAt(0, IID_INSEFileVersionInfo, current.out()), S_OK);
  ASSERT_EQ(versions->GetAt(1, IID_INSEFileVersionInfo, version.out()), S_OK);
  held<INSEFileVersionInfo> past;
  EXPECT_EQ(versions->GetAt(2, IID_INSEFileVersionInfo, past.out()), E_INVALIDARG);
  ULONGLONG size = 0;
  EXPECT_EQ(current->GetSize(&size), S_OK);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(version->GetSize(&size), S_OK);
  EXPECT_EQ(size, 11u);

  const std::string target_host = folder_ + "/downloads";
  std::filesystem::create_directories(target_host);
  // The folder is created under its host path but passed to Download in the form the platform
  // layer uses; reading the results back converts the other way.
  const std::wstring target = win::from_host_path(target_host).wstring();
  LPWSTR path = nullptr;
  ASSERT_EQ(version->Download(nullptr, target.c_str(), &path), S_OK);
  const std::wstring given = taken(path);
  // Only the beginning and the extension of the name are fixed, as what follows "report_v" is left
  // open here.
  EXPECT_EQ(given.rfind(target + L"\\report_v", 0), 0u) << std::string(given.begin(), given.end());
  EXPECT_EQ(given.substr(given.size() - 4), L".txt");
  ASSERT_EQ(version->Download(nullptr, target.c_str(), &path), S_OK);
  const std::wstring again = taken(path);
  EXPECT_NE(again.find(L"(2).txt"), std::wstring::npos) << "a taken name is not overwritten";
  // Both files are read after the second download, which shows that the first is unchanged and
  // that the numbered one is complete.
  EXPECT_EQ(qm_test::read_file(win::host_path(win::path(again))), "first words");
  EXPECT_EQ(qm_test::read_file(win::host_path(win::path(given))), "first words");
  // An empty target is allowed and means the default place, while a null pointer for the resulting
  // path, tried below, is refused with E_POINTER.
  ASSERT_EQ(version->Download(nullptr, L"", &path), S_OK);
  const std::wstring fallback = taken(path);
  // The client's own temporary folder keeps the downloads of versions.
  const std::wstring temp = vfs::get_temp_directory().get().wstring();
  EXPECT_EQ(fallback.rfind(temp + L"\\Versioning\\", 0), 0u) << std::string(fallback.begin(), fallback.end());
  EXPECT_EQ(qm_test::read_file(win::host_path(win::path(fallback))), "first words");
  EXPECT_EQ(version->Download(nullptr, nullptr, nullptr), E_POINTER);

  EXPECT_EQ(versions->RemoveAt(2), E_INVALIDARG);
  EXPECT_EQ(versions->RemoveAt(0), S_OK);
  EXPECT_EQ(versions->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  held<INSEFileVersionInfo> shifted;
  ASSERT_EQ(versions->GetAt(0, IID_INSEFileVersionInfo, shifted.out()), S_OK);
  EXPECT_EQ(shifted.p, version.p) << "later elements move down";
  EXPECT_EQ(emulator_.item(k_ben, file)->size, 12) << "removing from the array removes nothing at the service";

  // A file whose content never arrived has no stored version.
  held<INSEDirectory> r(root());
  held<INSEItem> single_item;
  // Created through the item object without any content, so the service holds nothing to list. The
  // result is an empty array with S_OK, not a failure.
  ASSERT_EQ(r->CreateFile(L"empty.txt", 0, IID_INSEItem, single_item.out()), S_OK);
  held<INSEFile> single;
  single_item->QueryInterface(IID_INSEFile, single.out());
  held<INSEFileVersionInfoArray> none;
  ASSERT_EQ(single->GetVersions(IID_INSEFileVersionInfoArray, none.out()), S_OK);
  EXPECT_EQ(none->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

// Puts names at the service that a local file system would read as a parent step, a drive or a
// separator, then walks the whole tree and counts the items whose local path is refused.
TEST_F(ItemObjects, NamesThatAreNoPlainPathElementNeverBecomeLocalPaths) {
  const std::string dots = emulator_.add_folder(k_ann, "0", "..");
  emulator_.add_file(k_ann, dots, "below.txt", "x");
  // The second ".." lies below a folder with an ordinary name, so checking just the first element
  // of a path would miss it.
  emulator_.add_folder(k_ann, emulator_.add_folder(k_ann, "0", "Outer"), "..");
  emulator_.add_folder(k_ann, "0", "c:d");
  emulator_.add_file(k_ann, emulator_.add_folder(k_ann, "0", "a\\b"), "in.txt", "y");
  sign_in(k_ann);
  const std::wstring base = cloud_->get_user_temp_directory(0).get().wstring();
  held<INSEDirectory> r(root());
  held<INSEItemArray> top;
  ASSERT_EQ(r->EnumItems(0x60, top.put()), S_OK);
  UINT count = 0;
  top->GetCount(&count);
  int refused = 0;
  // Held in a std::function and captured by reference so that it can call itself for the children.
  // It must therefore not outlive this scope.
  const std::function<void(INSEItem*)> check = [&](INSEItem* item) {
    LPWSTR name = nullptr;
    item->GetDisplayName(&name);
    const std::wstring own = taken(name);
    LPWSTR path = nullptr;
    const HRESULT hr = item->GetLocalTempPath(&path, TRUE);
    const std::wstring local = taken(path);
    // 0x8007007B is the HRESULT of ERROR_INVALID_NAME. The refusal also covers ordinary names
    // below a bad one: below.txt is refused because its path would pass through "..".
    if (hr == static_cast<HRESULT>(0x8007007B)) {
      ++refused;
      EXPECT_EQ(local, L"<null>");
    } else {
      EXPECT_EQ(hr, S_OK) << std::string(own.begin(), own.end());
      // Every path that is given has to lie below the folder for local copies, and the next line
      // makes sure it contains no parent step that would lead back out of it.
      EXPECT_EQ(local.rfind(base + L"\\mf\\", 0), 0u);
      EXPECT_EQ(local.find(L"\\..\\"), std::wstring::npos);
    }
    held<INSEDirectory> folder;
    // Files end the descent, as they have no folder interface. The client's own Trash and Shared
    // Folders are checked themselves, but their contents are left out.
    if (item->QueryInterface(IID_INSEDirectory, folder.out()) != S_OK || own == L"Trash" || own == L"Shared Folders")
      return;
    held<INSEItemArray> children;
    if (folder->EnumItems(0x60, children.put()) != S_OK) return;
    UINT n = 0;
    children->GetCount(&n);
    for (UINT i = 0; i < n; ++i) {
      held<INSEItem> kid;
      children->GetAt(i, IID_INSEItem, kid.out());
      check(kid.p);
    }
  };
  for (UINT i = 0; i < count; ++i) {
    held<INSEItem> item;
    top->GetAt(i, IID_INSEItem, item.out());
    check(item.p);
  }
  // "..", below.txt under it, Outer's "..", "c:d", "a\b" and in.txt under it.
  EXPECT_EQ(refused, 6);
}

}  // namespace
