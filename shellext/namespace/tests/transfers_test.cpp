// The copy engine's transfer objects of cloud folders, played by the headless file manager's
// engine and called directly: copies and moves of cloud files to a local folder, folders made at
// the service, and the answers of the source and destination.
#include <gtest/gtest.h>

#include "platform/shell/host/transfers.h"
#include "platform/shell/notify/change_notify.h"
#include "shellext/integration/transfers.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "shellutils/shellutils.h"

namespace {

using namespace qm_namespace_test;

// Shell parsing name of the drive's root, made of two class ids in the :: syntax, so a test names
// a cloud item by appending its path, as in \Docs\a.txt. It stays narrow because it is joined into
// the host's command strings; code that calls the shell widens it first.
const std::string k_drive_name =
    "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// Fixture that loads the extension as if into explorer.exe, with an account prepared and a local
// folder Out as the target. Tests drive transfers either through the host's commands or by calling
// the objects that the Docs folder hands out.
class Transfers : public ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the steps below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    prepare_account();
    load_into(L"explorer.exe");
    make_folder("Out");
  }
  // The caller gets the reference and has to release it. EXPECT is used because gtest's ASSERT
  // macros need a function returning void. Each char is widened by itself, which is right only for
  // ASCII names.
  static IShellItem* shell_item(const std::string& name) {
    IShellItem* item = nullptr;
    const std::wstring wide_name(name.begin(), name.end());
    EXPECT_EQ(ShellUtils::CreateItemFromParsingName(wide_name.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&item)),
              S_OK)
        << name;
    return item;
  }
  // The source or destination object of the cloud folder Docs.
  template <class I>
  I* transfer_object_of_docs() {
    held<IShellFolder2> root(drive_folder());
    held<IShellFolder2> docs(open(root.p, L"Docs"));
    I* out = nullptr;
    // The id comes from I, so the same call on the same folder yields the source or the
    // destination, depending on the interface asked for.
    EXPECT_EQ(docs->CreateViewObject(nullptr, win::iid_of<I>(), reinterpret_cast<void**>(&out)), S_OK);
    return out;
  }
  std::string ok_line(const std::vector<std::string>& journal, const std::string& command) {
    for (const std::string& line : journal)
      if (line.rfind("ok " + command, 0) == 0 || line.rfind("failed " + command, 0) == 0) return line;
    return "";
  }
};

TEST_F(Transfers, CopyAndMoveOfCloudFilesToALocalFolderCarryTheContentAndAMoveTrashesTheSource) {
  emulator_.add_file(k_ann, docs_, "big.bin", std::string(300000, 'z'));
  // The file was added directly at the service, so the folder is listed again before the shell
  // looks it up by name.
  relist(L"Docs");
  run_host({"transfer copy " + k_drive_name + "\\Docs\\a.txt|T:\\Out"});
  EXPECT_EQ(read("Out/a.txt"), "alpha");
  ASSERT_TRUE(emulator_.find(k_ann, "Docs/a.txt"));

  run_host({"transfer move " + k_drive_name + "\\Docs\\big.bin|T:\\Out"});
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print strings of 300000 characters.
  EXPECT_TRUE(read("Out/big.bin") == std::string(300000, 'z')) << "byte for byte";
  EXPECT_FALSE(emulator_.find(k_ann, "Docs/big.bin")) << "moved to the Trash after the copy";
  bool trashed = false;
  // A missing source would also fit a permanent delete; finding the name in the trash tells the
  // two apart.
  for (const auto& item : emulator_.trash(k_ann))
    if (item.name == "big.bin") trashed = true;
  EXPECT_TRUE(trashed);
}

TEST_F(Transfers, TheSourceRefusesMovingInPlaceOpensOnlyFilesAndRemovesOnlyWhenAsked) {
  held<ITransferSource> source(transfer_object_of_docs<ITransferSource>());
  ASSERT_TRUE(source.p);
  held<IShellItem> file(shell_item(k_drive_name + "\\Docs\\a.txt"));
  held<IShellItem> sub(shell_item(k_drive_name + "\\Docs"));
  held<IShellItem> out(shell_item("T:\\Out"));
  // Starts non-null so that the check after the call proves MoveItem itself clears the pointer
  // when it refuses.
  IShellItem* moved = reinterpret_cast<IShellItem*>(1);
  EXPECT_EQ(source->MoveItem(file.p, out.p, L"a.txt", 0, &moved), static_cast<HRESULT>(0x80070011));
  EXPECT_EQ(moved, nullptr);

  held<IShellItemResources> resources;
  ASSERT_EQ(source->OpenItem(file.p, TSF_NORMAL, win::iid_of<IShellItemResources>(), resources.out()), S_OK);
  ULONGLONG size = 0;
  EXPECT_EQ(resources->GetSize(&size), S_OK);
  // Five is the length of "alpha", the content of a.txt.
  EXPECT_EQ(size, 5u);

  LPWSTR name = nullptr;
  ASSERT_EQ(source->GetDefaultDestinationName(file.p, out.p, &name), S_OK);
  EXPECT_EQ(taken(name), L"a.txt");

  // Success alone doesn't mean the item is gone: with flags 0 the call answers S_OK and the file
  // stays at the service.
  EXPECT_EQ(source->RemoveItem(file.p, 0), S_OK);
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/a.txt")) << "without 0x200 nothing is removed";

  DWORD cookie = 0;
  // 0x10 is no real object, so a call through it, even AddRef, would crash. The sink is only
  // remembered under the cookie.
  EXPECT_EQ(source->Advise(reinterpret_cast<ITransferAdviseSink*>(0x10), &cookie), S_OK) << "no reference taken";
  EXPECT_EQ(cookie, 1u);
  // Only the cookie handed out ends the registration, and only once: 7 and 0 are refused while 1
  // is live, and 1 is refused after its first use.
  EXPECT_EQ(source->Unadvise(7), E_FAIL);
  EXPECT_EQ(source->Unadvise(0), E_FAIL);
  EXPECT_EQ(source->Unadvise(cookie), S_OK);
  EXPECT_EQ(source->Unadvise(cookie), E_FAIL);
  EXPECT_EQ(source->OpenItem(nullptr, 0, IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST_F(Transfers, AFolderOfTheSourceOpensToNothing) {
  emulator_.add_folder(k_ann, docs_, "Inner");
  relist(L"Docs");
  held<ITransferSource> source(transfer_object_of_docs<ITransferSource>());
  held<IShellItem> inner(shell_item(k_drive_name + "\\Docs\\Inner"));
  IUnknown* opened = reinterpret_cast<IUnknown*>(1);
  // S_FALSE passes SUCCEEDED, so a caller must test the pointer before using it; the non-null
  // start value proves it was cleared.
  EXPECT_EQ(source->OpenItem(inner.p, TSF_NORMAL, IID_IUnknown, reinterpret_cast<void**>(&opened)), S_FALSE);
  EXPECT_EQ(opened, nullptr);
}

TEST_F(Transfers, RemovingAnItemTheServiceRefusesToTrashAnswersTheFailure) {
  held<ITransferSource> source(transfer_object_of_docs<ITransferSource>());
  held<IShellItem> file(shell_item(k_drive_name + "\\Docs\\a.txt"));
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.http_status = 403;
  f.path = "file/trash.json";
  // The fault is set to repeat, so that a retried request meets the refusal too.
  f.times = 50;
  emulator_.add_fault(f);
  const HRESULT hr = source->RemoveItem(file.p, 0x200);
  EXPECT_NE(hr, S_OK) << hex(hr);
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/a.txt"));
  win::reset_message_boxes();
}

TEST_F(Transfers, TheDestinationMakesFoldersOnlyAndAnnouncesThem) {
  held<ITransferDestination> destination(transfer_object_of_docs<ITransferDestination>());
  ASSERT_TRUE(destination.p);
  IShellItem* item = nullptr;
  IShellItemResources* resources = nullptr;
  // Asks for a file of 3 bytes with attributes 0x80; only the directory attribute 0x10 is
  // accepted.
  EXPECT_EQ(destination->CreateItem(L"f.txt", 0x80, 3, 0, IID_IShellItem, reinterpret_cast<void**>(&item),
                                    win::iid_of<IShellItemResources>(), reinterpret_cast<void**>(&resources)),
            E_INVALIDARG);
  // The overwrite flag is refused even for a folder, and although no New exists yet; the lookup
  // below shows the refusal comes before anything is made.
  EXPECT_EQ(destination->CreateItem(L"New", 0x10, 0, TSF_OVERWRITE_EXIST, IID_IShellItem,
                                    reinterpret_cast<void**>(&item), win::iid_of<IShellItemResources>(),
                                    reinterpret_cast<void**>(&resources)),
            E_INVALIDARG);
  EXPECT_FALSE(emulator_.find(k_ann, "Docs/New"));
  // Drops earlier notifications so that the count of two covers just the successful creation.
  win::shell::reset_change_notifications();
  ASSERT_EQ(destination->CreateItem(L"New", 0x10, 0, 0, IID_IShellItem, reinterpret_cast<void**>(&item),
                                    win::iid_of<IShellItemResources>(), reinterpret_cast<void**>(&resources)),
            S_OK);
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/New"));
  const auto notes = win::shell::recorded_change_notifications();
  // Fatal, because the next lines index both entries. Their order matters as well: the new folder
  // first, then the update of a directory.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].event, SHCNE_MKDIR);
  EXPECT_EQ(notes[1].event, SHCNE_UPDATEDIR);
  ASSERT_TRUE(item && resources);
  LPWSTR name = nullptr;
  ASSERT_EQ(item->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, &name), S_OK);
  EXPECT_EQ(taken(name), L"New");
  DWORD attributes = 0;
  EXPECT_EQ(resources->GetAttributes(&attributes), S_OK);
  EXPECT_EQ(attributes, 0x10u);
  item->Release();
  resources->Release();
  DWORD cookie = 0;
  // Nothing is registered on this object yet, so even 1, the first cookie the source gave out, is
  // unknown here.
  EXPECT_EQ(destination->Unadvise(1), E_FAIL);
  EXPECT_EQ(destination->Advise(reinterpret_cast<ITransferAdviseSink*>(0x10), &cookie), S_OK) << "no reference taken";
  EXPECT_EQ(destination->Unadvise(cookie), S_OK);
}

TEST_F(Transfers, AChildBindsToItsMediumItemWithTheFoldersListAndItsOwn) {
  held<IShellFolder2> root(drive_folder());
  held<IShellFolder2> docs(open(root.p, L"Docs"));
  idl a_txt(child(docs.p, L"a.txt"));
  held<ITransferMediumItem> medium;
  // The child is a file, yet BindToObject answers for this interface.
  ASSERT_EQ(docs->BindToObject(a_txt.p, nullptr, win::iid_of<ITransferMediumItem>(), medium.out()), S_OK);
  PIDLIST_ABSOLUTE list = nullptr;
  ASSERT_EQ(medium->GetItemIDList(&list), S_OK);
  idl whole(list);
  PIDLIST_ABSOLUTE expected = nullptr;
  const std::wstring name = win::utf8_to_wide(k_drive_name) + L"\\Docs\\a.txt";
  ASSERT_EQ(SHParseDisplayName(name.c_str(), nullptr, &expected, 0, nullptr), S_OK);
  idl expected_list(expected);
  // The list must be absolute: it is compared with what the shell parses from the full name, not
  // with the child's own part.
  EXPECT_TRUE(ILIsEqual(whole.p, expected_list.p));
  held<IShellItem> item;
  ASSERT_EQ(medium->GetItem(item.put()), S_OK);
  LPWSTR text = nullptr;
  ASSERT_EQ(item->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), L"a.txt");
  held<IPreviewItem> preview;
  ASSERT_EQ(medium->QueryInterface(win::iid_of<IPreviewItem>(), preview.out()), S_OK);
  PIDLIST_ABSOLUTE again = nullptr;
  ASSERT_EQ(preview->GetItemIDList(&again), S_OK);
  idl again_list(again);
  // Both interfaces of the object have to name the same item.
  EXPECT_TRUE(ILIsEqual(again_list.p, whole.p));
  EXPECT_EQ(medium->GetItemIDList(nullptr), E_POINTER);
}

}  // namespace
