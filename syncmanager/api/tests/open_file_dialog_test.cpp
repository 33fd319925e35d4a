// The open dialog for local and cloud items, driven by the file-open dialog's script: what each
// mode shows and refuses, the warnings and their texts, start folders, and the conversions between
// the cloud's parsing names and cloud paths.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/pending_cloud_client.h"
#include "client/tests/cloud_doubles.h"
#include "client/vfs/entry_points.h"
#include "platform/tests/com_drive_support.h"
#include "platform/windows.h"
#include "syncmanager/api/open_file_dialog.h"
#include "syncmanager/api/tests/properties_test_support.h"

namespace {

using win::shell::file_dialog_step;

// Drives the open dialog through scripted steps, where an offer asks whether an item is listed and
// a pick presses OK on it, then compares the recorded answers, message boxes and result path. One
// tree of cloud doubles backs both ways into the cloud: the client that checks a picked item, and
// the shell namespace that resolves parsing names. The fixture builds that tree and a temporary
// local drive for each test. Hooks, scripts and records are shared by the whole process, so they
// are installed in SetUp and put back in TearDown.
constexpr wchar_t k_root[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
// Must equal the last element of k_root: the namespace registered for this class is what resolves
// the names built by cloud().
constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
const HRESULT k_cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// The warnings begin with the line break because the item's own name stands before them, so a test
// can write L"Docs" + warning.
const std::wstring k_local_only_warning =
    L"\nItem can not be selected for sync or backup.\nSelected item must not be an Quillmere item.";
const std::wstring k_cloud_only_warning = L"\nItem can not be selected for sync or backup.\nSelected item must be an Quillmere item.";
const std::wstring k_plain_warning = L"\nItem can not be selected for sync or backup.";

// `rest` brings its own leading backslash: cloud(L"\\Docs") is the root's name followed by \Docs,
// and cloud() is the root itself.
std::wstring cloud(const std::wstring& rest = L"") { return k_root + rest; }

// A cloud folder of a given kind, virtual or not; the cloud provider does not report kinds yet.
class kinded_folder : public cloud_double::plain_folder {
 public:
  kinded_folder(cloud_double::service& s, std::wstring n) : cloud_double::plain_folder(s, std::move(n)) {}
  int kind = 0;
  bool is_virtual_folder = false;
  int get_directory_type() override { return kind; }
  bool is_virtual() override { return is_virtual_folder; }
  // Makes new folders of this class too. SetUp casts what add_folder returns to kinded_folder and
  // uses it at once, which fails if a plain folder comes back.
  boost::shared_ptr<vfs::directory> make_folder(const std::wstring& folder_name) override {
    auto made = boost::make_shared<kinded_folder>(server, folder_name);
    made->parent = this;
    return made;
  }
};

cloud_double::service g_service;
// Global because the client and the namespace callback below both start from it; each SetUp
// replaces it with a new tree.
boost::shared_ptr<kinded_folder> g_cloud_root;

// Cloud paths name the drive first; the provider walks the doubles below it.
class test_cloud_client : public vfs::pending_cloud_client {
 public:
  // Walks down one element at a time: for a path of drive, Docs and Sub it skips the drive, then
  // opens Docs and Sub in turn. The drive alone gives the root. An element that is not a folder
  // throws.
  boost::shared_ptr<vfs::directory> get_directory(const win::path& path, bool) override {
    boost::shared_ptr<vfs::directory> folder = g_cloud_root;
    bool first = true;
    for (const auto& element : path) {
      if (first) {
        first = false;  // the drive's display name
        continue;
      }
      folder = boost::dynamic_pointer_cast<vfs::directory>(folder->get_item(element.wstring(), false));
      if (!folder) throw std::runtime_error("not a folder");
    }
    return folder;
  }
};

boost::shared_ptr<vfs::client> test_cloud() {
  // One client serves the whole run. It holds no tree of its own and reads g_cloud_root at each
  // call, so it follows the new tree of each test.
  static boost::shared_ptr<vfs::client> client = boost::make_shared<test_cloud_client>();
  return client;
}

// The shell namespace of the cloud drive over the same doubles.
HRESULT describe_cloud_item(const std::wstring& rest, win::shell::namespace_item& out) {
  // Starts at the root under the drive's name, so an empty rest describes the drive itself.
  boost::shared_ptr<vfs::item> item = g_cloud_root;
  std::wstring last = L"Quillmere";
  win::path path(rest);
  try {
    for (const auto& element : path) {
      // A rest such as \Docs yields its leading backslash as an element of its own, which names no
      // item.
      if (element.wstring() == L"\\") continue;
      auto folder = boost::dynamic_pointer_cast<vfs::directory>(item);
      // Reached when the path goes on below a file. It gives the same answer as a name that does
      // not exist, which arrives as an exception below.
      if (!folder) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      item = folder->get_item(element.wstring(), false);
      last = element.wstring();
    }
  } catch (const std::exception&) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  out.editing_name = last;
  out.attributes = item->get_type() == vfs::item::type_directory ? SFGAO_FOLDER : SFGAO_STREAM;
  return S_OK;
}

class open_dialog : public ComOnTempDrive {
 protected:
  void SetUp() override {
    // The base comes first, since the folders and files made below need its temporary drive.
    ComOnTempDrive::SetUp();
    hive_ = qm_test::use_private_hives("qm-syncapi-open");
    win::reset_message_boxes();
    win::shell::reset_file_dialogs();
    make_folder("Docs/Sub");
    write("Docs/a.txt");

    g_cloud_root = boost::make_shared<kinded_folder>(g_service, L"");
    g_cloud_root->kind = 1;
    auto docs = g_cloud_root->add_folder(L"Docs");
    boost::dynamic_pointer_cast<kinded_folder>(docs)->add(L"report.txt", "r");
    boost::dynamic_pointer_cast<kinded_folder>(docs)->add_folder(L"Sub");
    auto trash = boost::dynamic_pointer_cast<kinded_folder>(g_cloud_root->add_folder(L"Trash"));
    // The trash keeps its own kind while its children keep the default, so a refusal of the
    // children must come from looking at their parent.
    trash->kind = 128;
    trash->add(L"old.txt", "o");
    trash->add_folder(L"OldFolder");
    // Four virtual folders that differ in kind. The test of folder kinds expects Share and Access
    // to be accepted, and Virtual and Shares to be refused.
    for (auto [name, kind] : {std::pair{L"Virtual", 0}, {L"Share", 256}, {L"Access", 2048}, {L"Shares", 32}}) {
      auto folder = boost::dynamic_pointer_cast<kinded_folder>(g_cloud_root->add_folder(name));
      folder->kind = kind;
      folder->is_virtual_folder = true;
    }
    // A static member, so it holds for every dialog in the process until TearDown sets it back.
    CExOpenFileDialog::cloud_client = &test_cloud;
    win::shell::register_namespace(k_cloud_class, &describe_cloud_item);

    // A temporary reference: dialog_ holds its own after the QueryInterface and keeps the object
    // when this one goes.
    ATL::CComPtr<IUnknown> made;
    ASSERT_EQ(CreateExOpenFileDialog(&made), S_OK);
    ASSERT_EQ(made->QueryInterface(win::iid_of<IExOpenFileDialog>(), reinterpret_cast<void**>(&dialog_)), S_OK);
  }
  void TearDown() override {
    // The dialog goes first, while the cloud, the namespace and the temporary drive it may refer
    // to still exist. The base's TearDown runs last.
    dialog_.Release();
    win::shell::register_namespace(k_cloud_class, nullptr);
    CExOpenFileDialog::cloud_client = &vfs::quillmere;
    g_cloud_root.reset();
    win::mark_service_process(false);
    win::reset_message_boxes();
    win::shell::reset_file_dialogs();
    std::filesystem::remove_all(hive_);
    ComOnTempDrive::TearDown();
  }

  // Reaches the class behind the interface for the two name conversions. The cast is valid because
  // dialog_ comes from CreateExOpenFileDialog.
  CExOpenFileDialog* object() { return static_cast<CExOpenFileDialog*>(dialog_.p); }

  std::wstring result_path() {
    LPWSTR path = nullptr;
    HRESULT hr = dialog_->GetResultPath(&path);
    // The marker cannot be mistaken for a path, so a failed call shows up in the comparison.
    if (FAILED(hr)) return L"<failed>";
    std::wstring copy = path;
    CoTaskMemFree(path);
    return copy;
  }

  // Shows the dialog over the steps; the record of that Show.
  win::shell::file_dialog_record show(std::vector<file_dialog_step> steps, HRESULT expected) {
    win::shell::script_file_dialogs(std::move(steps));
    EXPECT_EQ(dialog_->Show(nullptr), expected);
    auto records = win::shell::recorded_file_dialogs();
    // Records pile up over several calls of Show within a test, so the newest one is taken.
    return records.empty() ? win::shell::file_dialog_record{} : records.back();
  }

  std::string hive_;
  ATL::CComPtr<IExOpenFileDialog> dialog_;
};

// The refused pick answers S_FALSE, which keeps the dialog open, so the script can go on to the
// local folder and end with S_OK. One box is expected although three cloud items come up: hiding
// an offered item gives no warning.
TEST_F(open_dialog, local_only_hides_the_cloud_and_refuses_a_cloud_pick) {
  ASSERT_EQ(dialog_->SetMode(exOpenFileDialogMode_Folder | exOpenFileDialogMode_LocalOnly), S_OK);
  auto r = show({{file_dialog_step::offer, cloud()},
                 {file_dialog_step::offer, cloud(L"\\Docs")},
                 {file_dialog_step::offer, L"T:\\Docs"},
                 {file_dialog_step::pick, cloud(L"\\Docs")},
                 {file_dialog_step::pick, L"T:\\Docs"}},
                S_OK);
  EXPECT_EQ(r.offered, (std::vector<std::pair<std::wstring, HRESULT>>{
                           {cloud(), S_FALSE}, {cloud(L"\\Docs"), S_FALSE}, {L"T:\\Docs", S_OK}}));
  EXPECT_EQ(r.picked, (std::vector<std::pair<std::wstring, HRESULT>>{{cloud(L"\\Docs"), S_FALSE}, {L"T:\\Docs", S_OK}}));
  EXPECT_EQ(r.ok_label, L"Select Folder");
  EXPECT_EQ(r.options, FOS_PICKFOLDERS);
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Docs" + k_local_only_warning);
  EXPECT_EQ(boxes[0].caption, L"Quillmere");
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(result_path(), L"T:\\Docs");
}

// No start folder is set here: SetMode alone moves the dialog to the cloud root. Both refused
// picks warn, and the second shows that the computer folder counts as outside the cloud although
// the root's name begins with it.
TEST_F(open_dialog, cloud_only_starts_at_the_root_accepts_it_and_refuses_a_local_pick) {
  ASSERT_EQ(dialog_->SetMode(exOpenFileDialogMode_Folder | exOpenFileDialogMode_CloudOnly), S_OK);
  auto r = show({{file_dialog_step::offer, L"T:\\Docs"},
                 {file_dialog_step::offer, cloud()},
                 {file_dialog_step::pick, L"T:\\Docs\\Sub"},
                 {file_dialog_step::pick, L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"},
                 {file_dialog_step::pick, cloud()}},
                S_OK);
  EXPECT_EQ(r.folder, cloud());
  EXPECT_EQ(r.offered, (std::vector<std::pair<std::wstring, HRESULT>>{{L"T:\\Docs", S_FALSE}, {cloud(), S_OK}}));
  EXPECT_EQ(r.picked, (std::vector<std::pair<std::wstring, HRESULT>>{
                          {L"T:\\Docs\\Sub", S_FALSE}, {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", S_FALSE}, {cloud(), S_OK}}));
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Sub" + k_cloud_only_warning) << "the item's own name, not its path";
  EXPECT_EQ(boxes[1].text, L"Computer" + k_cloud_only_warning);
  EXPECT_EQ(result_path(), L"Quillmere") << "the root is the drive's name alone";
}

// Runs without SetMode, so local and cloud items are both allowed and the refusals come from the
// folder kinds alone. Items in the trash are refused as well as the folders of certain kinds.
TEST_F(open_dialog, cloud_items_are_checked_by_their_folder_kinds) {
  struct Case {
    const wchar_t* rest;
    bool accepted;
    const wchar_t* path;  // GetResultPath when accepted
  } cases[] = {
      {L"\\Docs", true, L"Quillmere\\Docs"},
      {L"\\Docs\\report.txt", true, L"Quillmere\\Docs\\report.txt"},
      {L"\\Trash\\old.txt", false, nullptr},
      {L"\\Trash\\OldFolder", false, nullptr},
      {L"\\Virtual", false, nullptr},
      {L"\\Shares", false, nullptr},
      {L"\\Share", true, L"Quillmere\\Share"},
      {L"\\Access", true, L"Quillmere\\Access"},
  };
  for (const auto& c : cases) {
    std::wstring name = cloud(c.rest);
    win::reset_message_boxes();
    // When the single pick is refused the script has no step left, and Show ends as cancelled.
    auto r = show({{file_dialog_step::pick, name}}, c.accepted ? S_OK : k_cancelled);
    ASSERT_EQ(r.picked.size(), 1u);
    EXPECT_EQ(r.picked[0].second, c.accepted ? S_OK : S_FALSE) << win::path(c.rest).string();
    auto boxes = win::recorded_message_boxes();
    if (c.accepted) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(result_path(), c.path);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, win::path(c.rest).filename().wstring() + k_plain_warning);
    }
  }
}

// The computer folder exists in the shell but has no path on a drive, so it is refused; a drive's
// root has one and passes.
TEST_F(open_dialog, local_items_must_be_file_system_paths) {
  struct Case {
    const wchar_t* name;
    HRESULT answer;
  } cases[] = {
      {L"T:\\Docs\\a.txt", S_OK},
      {L"T:\\", S_OK},
      {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", S_FALSE},
  };
  for (const auto& c : cases) {
    auto r = show({{file_dialog_step::pick, c.name}}, c.answer == S_OK ? S_OK : k_cancelled);
    ASSERT_EQ(r.picked.size(), 1u);
    EXPECT_EQ(r.picked[0].second, c.answer) << win::path(c.name).string();
  }
  auto boxes = win::recorded_message_boxes();
  // The record is not cleared between the cases, so one box in total means that both accepted
  // items passed without a warning.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Computer" + k_plain_warning);
}

TEST_F(open_dialog, a_cloud_provider_that_fails_refuses_the_item) {
  CExOpenFileDialog::cloud_client = &vfs::quillmere;  // not built yet: every call throws
  // The pick goes to an item that exists in the namespace, so the refusal comes from the client.
  // Its exception must turn into a refusal with a warning, not leave Show.
  auto r = show({{file_dialog_step::pick, cloud(L"\\Docs\\report.txt")}}, k_cancelled);
  ASSERT_EQ(r.picked.size(), 1u);
  EXPECT_EQ(r.picked[0].second, S_FALSE);
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
}

// One dialog goes through the modes in turn, so each SetMode must also undo the label and options
// of the mode before. Folder picking wins where both files and folders are asked for, and the
// local-only flag changes neither value.
TEST_F(open_dialog, modes_set_the_label_and_folder_picking) {
  struct Case {
    DWORD mode;
    const wchar_t* label;
    FILEOPENDIALOGOPTIONS options;
  } cases[] = {
      {exOpenFileDialogMode_Folder, L"Select Folder", FOS_PICKFOLDERS},
      {exOpenFileDialogMode_File, L"Select File", 0},
      {exOpenFileDialogMode_File | exOpenFileDialogMode_Folder, L"Select Folder", FOS_PICKFOLDERS},
      {exOpenFileDialogMode_File | exOpenFileDialogMode_LocalOnly, L"Select File", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(dialog_->SetMode(c.mode), S_OK);
    auto r = show({}, k_cancelled);
    EXPECT_EQ(r.ok_label, c.label) << c.mode;
    EXPECT_EQ(r.options, c.options) << c.mode;
  }
}

// A path to a file starts in the folder around it, and the drive's name matches in either case. A
// path that cannot be used answers an error and leaves the start folder empty.
TEST_F(open_dialog, start_folders_from_paths_and_the_cloud) {
  struct Case {
    const wchar_t* path;
    HRESULT result;
    std::wstring folder;
  } cases[] = {
      {L"T:\\Docs\\a.txt", S_OK, L"T:\\Docs"},
      {L"T:\\Docs", S_OK, L"T:\\Docs"},
      {L"Quillmere\\Docs\\Sub", S_OK, cloud(L"\\Docs\\Sub")},
      {L"quillmere\\Docs\\report.txt", S_OK, cloud(L"\\Docs")},
      {L"T:\\nothing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
      {L"Elsewhere\\Docs", E_INVALIDARG, L""},
      {L"", E_INVALIDARG, L""},
  };
  for (const auto& c : cases) {
    // A new dialog for each case, so a start folder left from an earlier one cannot hide a
    // failure.
    ATL::CComPtr<IUnknown> made;
    ASSERT_EQ(CreateExOpenFileDialog(&made), S_OK);
    ATL::CComPtr<IExOpenFileDialog> fresh;
    ASSERT_EQ(made->QueryInterface(win::iid_of<IExOpenFileDialog>(), reinterpret_cast<void**>(&fresh)), S_OK);
    EXPECT_EQ(fresh->SetFolderPath(c.path), c.result) << win::path(c.path).string();
    // Without a script the dialog is a window that waits for a person: the script cancels it.
    win::shell::script_file_dialogs({{win::shell::file_dialog_step::cancel, L""}});
    EXPECT_EQ(fresh->Show(nullptr), k_cancelled);
    EXPECT_EQ(win::shell::recorded_file_dialogs().back().folder, c.folder) << win::path(c.path).string();
  }
  EXPECT_EQ(dialog_->SetFolderPath(nullptr), E_INVALIDARG);
  // The cloud-only mode moves to the root; a start folder set afterwards wins.
  ASSERT_EQ(dialog_->SetMode(exOpenFileDialogMode_CloudOnly), S_OK);
  ASSERT_EQ(dialog_->SetFolderPath(L"Quillmere\\Docs"), S_OK);
  EXPECT_EQ(show({}, k_cancelled).folder, cloud(L"\\Docs"));
}

// Each pair is converted in both directions, so the two methods must be exact inverses for the
// root and for an item below it.
TEST_F(open_dialog, cloud_paths_and_parsing_names_convert_both_ways) {
  struct Case {
    const wchar_t* name;
    const wchar_t* path;
  } cases[] = {
      {k_root, L"Quillmere"},
      {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}\\Docs\\report.txt",
       L"Quillmere\\Docs\\report.txt"},
  };
  for (const auto& c : cases) {
    LPWSTR out = nullptr;
    ASSERT_EQ(object()->ParsingNameToCloudPath(c.name, &out), S_OK);
    EXPECT_EQ(std::wstring(out), c.path);
    CoTaskMemFree(out);
    ASSERT_EQ(object()->CloudPathToParsingName(c.path, &out), S_OK);
    EXPECT_EQ(std::wstring(out), c.name);
    CoTaskMemFree(out);
  }
  // A non-null start value shows that a refused conversion nulls the output.
  LPWSTR out = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(object()->ParsingNameToCloudPath(L"T:\\Docs", &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object()->ParsingNameToCloudPath((std::wstring(k_root) + L"x").c_str(), &out), E_INVALIDARG)
      << "the root's last element must end where the name's does";
  // The same rule for the drive's name: a longer first element that merely begins with it is
  // another name.
  EXPECT_EQ(object()->CloudPathToParsingName(L"QuillmereX\\Docs", &out), E_INVALIDARG);
  EXPECT_EQ(object()->CloudPathToParsingName(L"T:\\Docs", &out), E_INVALIDARG);
}

// Both the drive's and the item's name hold format characters. The item's name must fill the first
// place alone, and the %s inside the drive's name must not be taken for another.
TEST_F(open_dialog, percent_signs_in_the_drive_and_item_names_show_as_written) {
  qm_test::name_the_drive(L"%s%n");
  make_folder("%s%n");
  ASSERT_EQ(dialog_->SetMode(exOpenFileDialogMode_CloudOnly), S_OK);
  show({{file_dialog_step::pick, L"T:\\%s%n"}}, k_cancelled);
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"%s%n\nItem can not be selected for sync or backup.\nSelected item must be an %s%n item.");
  EXPECT_EQ(boxes[0].caption, L"%s%n");
}

// The refusal itself does not depend on the box: the local pick still answers S_FALSE, and the
// cloud pick after it is accepted.
TEST_F(open_dialog, in_a_service_no_box_is_shown_and_the_dialog_stays_open) {
  win::mark_service_process(true);
  ASSERT_EQ(dialog_->SetMode(exOpenFileDialogMode_CloudOnly), S_OK);
  auto r = show({{file_dialog_step::pick, L"T:\\Docs"}, {file_dialog_step::pick, cloud(L"\\Docs")}}, S_OK);
  EXPECT_EQ(r.picked, (std::vector<std::pair<std::wstring, HRESULT>>{{L"T:\\Docs", S_FALSE}, {cloud(L"\\Docs"), S_OK}}));
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(open_dialog, creation_interfaces_and_a_cancelled_result) {
  EXPECT_EQ(CreateExOpenFileDialog(nullptr), E_POINTER);
  for (const IID& iid : {win::iid_of<IFileDialogEvents>(), win::iid_of<IFileDialogControlEvents>(),
                         win::iid_of<IShellItemFilter>(), win::iid_of<IExOpenFileDialog>()}) {
    ATL::CComPtr<IUnknown> answered;
    EXPECT_EQ(dialog_->QueryInterface(iid, reinterpret_cast<void**>(&answered)), S_OK);
  }
  ATL::CComPtr<IUnknown> none;
  // The system's dialog is held inside and not handed out, so a caller cannot get round the checks
  // made by this object.
  EXPECT_EQ(dialog_->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  win::shell::script_file_dialogs({{win::shell::file_dialog_step::cancel, L""}});
  EXPECT_EQ(dialog_->Show(nullptr), k_cancelled);
  // Preset to non-null, so the null below must come from GetResultPath even though the call fails.
  LPWSTR path = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(dialog_->GetResultPath(&path), E_UNEXPECTED) << "the inner dialog's answer";
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(dialog_->GetResultPath(nullptr), E_POINTER);
}

}  // namespace
