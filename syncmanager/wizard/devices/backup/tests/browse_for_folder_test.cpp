// The device backup's folder browser as tables of flags, root and the user's path through the tree
// (the browser's script) against what the filter showed and hid, whether OK took each pick, and
// the path returned; the allowed places of the filter over ID lists of registered namespaces.
#include <gtest/gtest.h>

#include "syncmanager/wizard/devices/backup/tests/device_backup_fixture.h"

namespace {

using namespace device_backup_test;
using win::shell::file_dialog_step;
using answers = std::vector<std::pair<std::wstring, HRESULT>>;

// Plays scripted picks through the folder browser and checks what its filter answered and which
// path came back. The fixture lays out the same tree for each test: cloud folders, one of them
// trashed, local folders on S: and an attached phone. The table test sends its rows through Browse
// and then reads the dialog's record; the other tests call the filter, the path conversion and the
// initial path setter directly. The dialog script, its record and the namespace registrations live
// outside the browser, so they are reset or withdrawn between uses.
class DeviceFolderBrowser : public device_backup_fixture {
 protected:
  void SetUp() override {
    device_backup_fixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would go on with an emulator or device folder that was never set up.
    if (HasFatalFailure()) return;
    emulator.add_folder(user, "0", "Team");
    emulator.add_file(user, emulator.add_folder(user, "0", "Docs"), "report.docx", "cloud report");
    emulator.add_folder(user, "0", "Old");
    // The folder must exist in the cloud first, because it is looked up by name and then deleted;
    // the rows meet it again as Cloud\Trash\Old.
    trash_folder("Old");
    make_folder("photos/sub");
    make_folder("links");
    write("links/Start.lnk", "shortcut");
    write("links/Notes.LNK", "not a shortcut");
    attach({{"Internal storage/DCIM/a.jpg", "a"}, {"Internal storage/Music/", ""}});
  }
};

struct browse_row {
  const char* what;
  int flags;
  std::wstring root;
  std::vector<file_dialog_step> steps;
  // Answers in the order of the steps: offered holds S_OK for shown and S_FALSE for hidden, picked
  // holds S_OK where OK was taken and E_ACCESSDENIED where it stayed off.
  answers offered, picked;
  HRESULT result;
  std::wstring path;  // what Browse returned; "(untouched)" when it must not be written
};

TEST_F(DeviceFolderBrowser, FlagsRootAndThePathThroughTheTreeDecideWhatIsShownTakenAndReturned) {
  // The parsing name is built from the ids of the device's objects, found by walking down the
  // names, so it can't be written as a literal and needs the phone attached.
  const std::wstring dcim = device_item(L"Internal storage\\DCIM");
  const std::wstring storage = device_item(L"Internal storage");
  // Put into the output before each Browse, so a cancel that cleared or overwrote the path would
  // show up.
  const std::wstring untouched = L"(untouched)";
  // Flags 26 is 0x02 | 0x08 | 0x10, without 0x01 and 0x04. A cloud item comes back by its editing
  // name, such as Cloud\Team, while local and device items come back by their parsing names.
  const browse_row rows[] = {
      {"flags 0 over the device: nothing hidden, OK always taken, the device's parsing name returned", 0,
       k_computer + L"\\" + k_phone,
       {{file_dialog_step::offer, storage}, {file_dialog_step::offer, dcim}, {file_dialog_step::offer, k_cloud_root},
        {file_dialog_step::offer, L"S:\\links\\Start.lnk"}, {file_dialog_step::pick, dcim}},
       {{storage, S_OK}, {dcim, S_OK}, {k_cloud_root, S_OK}, {L"S:\\links\\Start.lnk", S_FALSE}},  // files unasked
       {{dcim, S_OK}},
       S_OK,
       dcim},
      {"flags 26: a folder in the trash keeps OK off, a local folder is taken as it is", 26, L"",
       {{file_dialog_step::offer, k_cloud_root + L"\\Team"}, {file_dialog_step::pick, k_cloud_root + L"\\Trash\\Old"},
        {file_dialog_step::pick, L"S:\\photos"}},
       {{k_cloud_root + L"\\Team", S_OK}},
       {{k_cloud_root + L"\\Trash\\Old", E_ACCESSDENIED}, {L"S:\\photos", S_OK}},
       S_OK,
       L"S:\\photos"},
      {"flags 26: the trash and what lies in it are not offered as places to back up to", 26, L"",
       {{file_dialog_step::offer, k_cloud_root + L"\\Trash"}, {file_dialog_step::offer, k_cloud_root + L"\\Trash\\Old"},
        {file_dialog_step::offer, k_cloud_root + L"\\Team"}, {file_dialog_step::pick, k_cloud_root + L"\\Team"}},
       {{k_cloud_root + L"\\Trash", S_FALSE}, {k_cloud_root + L"\\Trash\\Old", S_FALSE}, {k_cloud_root + L"\\Team", S_OK}},
       {{k_cloud_root + L"\\Team", S_OK}},
       S_OK,
       L"Cloud\\Team"},
      {"flags 26: the drive itself is taken and returned as its display name", 26, L"",
       {{file_dialog_step::pick, k_cloud_root + L"\\Trash"}, {file_dialog_step::pick, k_cloud_root}},
       {},
       {{k_cloud_root + L"\\Trash", E_ACCESSDENIED}, {k_cloud_root, S_OK}},
       S_OK,
       L"Cloud"},
      {"flags 26: what is not a folder passes the cloud check unless it lies in the trash", 26, L"",
       {{file_dialog_step::pick, k_cloud_root + L"\\Docs\\report.docx"}},
       {},
       {{k_cloud_root + L"\\Docs\\report.docx", S_OK}},
       S_OK,
       L"Cloud\\Docs\\report.docx"},
      {"flag 0x01 with files: NAME.lnk hidden, NAME.LNK shown, the cloud drive hidden", 0x01 | 0x04, L"S:\\links",
       {{file_dialog_step::offer, L"S:\\links\\Start.lnk"}, {file_dialog_step::offer, L"S:\\links\\Notes.LNK"},
        {file_dialog_step::offer, k_cloud_root}, {file_dialog_step::offer, k_cloud_root + L"\\Team"},
        {file_dialog_step::offer, storage}, {file_dialog_step::cancel, L""}},
       {{L"S:\\links\\Start.lnk", S_FALSE}, {L"S:\\links\\Notes.LNK", S_OK}, {k_cloud_root, S_FALSE},
        {k_cloud_root + L"\\Team", S_FALSE}, {storage, S_OK}},
       {},
       E_ABORT,
       untouched},
      {"0x01 | 0x10: local places and the computer folder shown, the drive hidden, a device neither shown nor taken", 0x01 | 0x10, L"",
       {{file_dialog_step::offer, L"S:\\"}, {file_dialog_step::offer, L"S:\\photos\\sub"},
        {file_dialog_step::offer, k_computer}, {file_dialog_step::offer, k_cloud_root},
        {file_dialog_step::offer, k_computer + L"\\" + k_phone}, {file_dialog_step::offer, storage},
        {file_dialog_step::pick, k_computer + L"\\" + k_phone}, {file_dialog_step::pick, L"S:\\photos"}},
       {{L"S:\\", S_OK}, {L"S:\\photos\\sub", S_OK}, {k_computer, S_OK}, {k_cloud_root, S_FALSE},
        {k_computer + L"\\" + k_phone, S_FALSE}, {storage, S_FALSE}},
       {{k_computer + L"\\" + k_phone, E_ACCESSDENIED}, {L"S:\\photos", S_OK}},
       S_OK,
       L"S:\\photos"},
      {"0x01 | 0x02 | 0x10: the drive and its tree are allowed places, OK off for a device", 0x01 | 0x02 | 0x10, L"",
       {{file_dialog_step::offer, k_cloud_root}, {file_dialog_step::offer, k_cloud_root + L"\\Team"},
        {file_dialog_step::pick, dcim}, {file_dialog_step::pick, k_cloud_root + L"\\Team"}},
       {{k_cloud_root, S_OK}, {k_cloud_root + L"\\Team", S_OK}},
       {{dcim, E_ACCESSDENIED}, {k_cloud_root + L"\\Team", S_OK}},
       S_OK,
       L"Cloud\\Team"},
      {"cancel: E_ABORT and the output untouched", 26, L"", {{file_dialog_step::cancel, L""}}, {}, {}, E_ABORT,
       untouched},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Clears the record of the row before, which the check for exactly one dialog relies on; the
    // script has to be in place before Browse, which plays it.
    win::shell::reset_file_dialogs();
    win::shell::script_file_dialogs(r.steps);
    CBrowseForFolderDlg browser;
    browser.m_nFlags = r.flags;
    browser.m_strRootPath = r.root;
    browser.m_strTitle = L"Pick";
    std::wstring path = untouched;
    PIDLIST_ABSOLUTE chosen = nullptr;
    EXPECT_EQ(browser.Browse(nullptr, path, &chosen), r.result);
    EXPECT_EQ(path, r.path);
    // An ID list is handed out exactly when Browse succeeds, and the caller then owns it and frees
    // it.
    EXPECT_EQ(chosen != nullptr, r.result == S_OK);
    ILFree(chosen);
    const auto shown = win::shell::recorded_file_dialogs();
    // Fatal, because the checks below index the first record and would read past the end of an
    // empty list.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].offered, r.offered);
    EXPECT_EQ(shown[0].picked, r.picked);
    EXPECT_EQ(shown[0].title, L"Pick");
    // Flags 0 expects both bits, flags 26 loses the no-new-folder bit through 0x08, and flags 5
    // keeps both and adds files through 0x04.
    UINT expected = BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
    if (r.flags & 0x04) expected |= BIF_BROWSEINCLUDEFILES;
    if (r.flags & 0x08) expected &= ~BIF_NONEWFOLDERBUTTON;
    EXPECT_EQ(shown[0].options, expected);
  }
  // Checked after the loop, when the browser of each row has gone out of scope; a filter still
  // referenced would keep the module's lock count above zero.
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0) << "every filter was released with its browser";
}

// The network and the shell folders among the allowed places, over the ID lists of namespaces
// registered under their identifiers (the layer's desktop holds neither folder by those names).
TEST_F(DeviceFolderBrowser, TheNetworkFolderIsRememberedAndShellFolderPrefixesAreAllowed) {
  const CLSID network_places = win::guid_from_text("208D2C60-3AEA-1069-A2D7-08002B30309D");
  const CLSID other = win::guid_from_text("0C7B1A2E-33F1-4C4B-9E0A-5D7C86E1D1F0");
  // The rest begins with a backslash, so "\Server\Share" becomes "Server\Share"; the root has an
  // empty rest and gets a fixed name, since substr(1) would throw on it.
  const auto describe = [](const std::wstring& rest, win::shell::namespace_item& out) {
    out.editing_name = rest.empty() ? L"Place" : rest.substr(1);
    out.attributes = SFGAO_FOLDER;
    return S_OK;
  };
  win::shell::register_namespace(network_places, describe);
  win::shell::register_namespace(other, describe);
  // Uses EXPECT because a fatal assertion can't stand in a lambda that returns a value; the caller
  // frees the list.
  const auto list = [](const std::wstring& name) {
    PIDLIST_ABSOLUTE made = nullptr;
    EXPECT_EQ(SHParseDisplayName(name.c_str(), nullptr, &made, 0, nullptr), S_OK) << win::wide_to_utf8(name);
    return made;
  };
  const std::wstring network = k_computer + L"\\::{208D2C60-3AEA-1069-A2D7-08002B30309D}";
  const std::wstring elsewhere = k_computer + L"\\::{0C7B1A2E-33F1-4C4B-9E0A-5D7C86E1D1F0}";
  // The folder itself, an item two levels below it, and an item under the other namespace as the
  // counterexample.
  PIDLIST_ABSOLUTE network_root = list(network), below = list(network + L"\\Server\\Share"),
                   outside = list(elsewhere + L"\\Server");
  {
    ATL::CComObject<CFolderFilterImpl>* filter = nullptr;
    ASSERT_EQ(ATL::CComObject<CFolderFilterImpl>::CreateInstance(&filter), S_OK);
    // CreateInstance leaves the reference count at zero, so this pointer takes the first reference
    // and destroys the filter at the end of the block, before the ID lists are freed.
    ATL::CComPtr<IFolderFilter> held(filter);
    // 0x11 is 0x01 | 0x10, the pair under which the table above shows local places but neither the
    // drive nor a device.
    filter->SetFlags(0x11);
    // Nothing below the network is allowed before the filter has met the network folder.
    EXPECT_FALSE(filter->IsAllowedPlace(L"Share", below));
    // This call also changes the filter, which remembers the folder's ID list; the next line
    // repeats the refused call with the same arguments and now succeeds, so the order matters.
    EXPECT_TRUE(filter->IsAllowedPlace(L"EntireNetwork", network_root));
    EXPECT_TRUE(filter->IsAllowedPlace(L"Share", below)) << "below the remembered folder, not only its children";
    EXPECT_FALSE(filter->IsAllowedPlace(L"Server", outside));
    EXPECT_FALSE(filter->IsAllowedPlace(L"entirenetwork", outside)) << "the name is compared exactly";
    // The seven shell folders by prefix, without regard to case; the computer folder's other items
    // are not allowed.
    EXPECT_TRUE(filter->IsAllowedPlace(L"::{208D2C60-3AEA-1069-A2D7-08002B30309D}\\Server", outside));
    // The list passed here lies outside the network, so only the name can make the answer true.
    EXPECT_TRUE(filter->IsAllowedPlace(L"::{031e4825-7b94-4dc3-b131-e946b44c8dd5}", outside));
    EXPECT_TRUE(filter->IsAllowedPlace(L"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}\\x", outside));
    EXPECT_FALSE(filter->IsAllowedPlace(network, network_root)) << "below the computer folder, not the prefix";
    EXPECT_FALSE(filter->IsAllowedPlace(elsewhere, outside));
    EXPECT_TRUE(filter->IsAllowedPlace(L"\\\\server", outside));
    EXPECT_TRUE(filter->IsAllowedPlace(L"\\\\server\\share\\dir", outside));
  }
  ILFree(network_root);
  ILFree(below);
  ILFree(outside);
  // Registering null withdraws the namespace; the fixture's TearDown does this only for the cloud
  // class.
  win::shell::register_namespace(network_places, nullptr);
  win::shell::register_namespace(other, nullptr);
}

// Outside the file manager (in the tray, which shows the device backup) the drive's items are
// named by their local copies below the temporary folder, which stands for the drive itself: a
// folder there named as the drive is a cloud folder of that name.
TEST_F(DeviceFolderBrowser, AChosenNameTakesTheCloudPathFormWithTheDrivesNameOnce) {
  const std::wstring temp = L"C:\\temp\\Quillmere\\user\\sa";
  // The temporary folder's prefix is swapped for the drive's name once, so "sa\Cloud\Team" gives
  // Cloud\Cloud\Team. The match ignores case but must end at a separator, which is why "sax\a"
  // stays as it is.
  const struct {
    const char* what;
    std::wstring name, path;
  } rows[] = {
      {"the drive's parsing name", k_cloud_root, L"Cloud"},
      {"below the drive's parsing name", k_cloud_root + L"\\Team\\Sub", L"Cloud\\Team\\Sub"},
      {"the temporary folder itself", temp, L"Cloud"},
      {"the temporary folder in another case", L"C:\\TEMP\\quillmere\\user\\SA", L"Cloud"},
      {"a local copy's folder", temp + L"\\Team\\Sub", L"Cloud\\Team\\Sub"},
      {"a cloud folder named as the drive", temp + L"\\Cloud\\Team", L"Cloud\\Cloud\\Team"},
      {"a name that only begins as the drive's", temp + L"\\Cloudy\\a", L"Cloud\\Cloudy\\a"},
      {"a sibling whose name begins as the temporary folder's", temp + L"x\\a", temp + L"x\\a"},
      {"a local folder elsewhere", L"S:\\photos", L"S:\\photos"},
  };
  for (const auto& r : rows) EXPECT_EQ(device_backup::CloudPathOfParsingName(r.name, temp), r.path) << r.what;
}

TEST_F(DeviceFolderBrowser, AnInitialCloudPathTakesTheDrivesParsingForm) {
  CBrowseForFolderDlg browser;
  browser.SetInitialPath(L"Cloud\\Photos\\Cloud");
  EXPECT_EQ(browser.m_strInitialPath, k_cloud_root + L"\\Photos\\" + k_cloud_root);
  // Reusing the same browser also shows that a new path replaces the one set before.
  browser.SetInitialPath(L"S:\\Cloud");
  EXPECT_EQ(browser.m_strInitialPath, L"S:\\Cloud") << "only a path that begins with the drive's name";
}

}  // namespace
