// Opening and playing cloud items as tables of selections and what the applications received:
// stream links, playlists with their exact bytes and free names, downloaded files handed to the
// chosen application, the missing player, extension lists with empty elements, hostile cloud
// names, and the download's sync check with the fake tray.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/com/shell_link.h"
#include "platform/shell/explorer_command.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/tests/ui_test_support.h"
#include "shellext/integration/open_items.h"
#include "shellext/integration/tests/handler_recorder.h"
#include "shellext/integration/operations.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/tests/cloud_account_fixture.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

using namespace qm_namespace_test;

// Maps a Windows-style path, as the code under test uses it, to the place where the platform layer
// keeps that file on the host, so that std::filesystem and file streams can inspect it.
std::filesystem::path host_file(const std::wstring& windows_path) {
  return std::filesystem::path(win::host_path(win::path(windows_path)));
}

using qm_integration_test::handler_recorder;

// Adds to the cloud account a Music folder of mixed file types, a registered player, an owner
// window and a fake tray. Signing in is left to each test through signed_in, so that a test can
// first change the settings or add more cloud files.
class OpenItems : public CloudAccount {
 protected:
  void SetUp() override {
    CloudAccount::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // checked here before the setup goes on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The handler and shell recorders live outside the fixture object. Without these resets, calls
    // recorded by an earlier test would be counted in this one.
    handler_recorder::clear();
    win::shell::reset_shell_executes();
    // The player: an application registered for the audio, video and playlist types.
    for (const wchar_t* type : {L".mp3", L".avi", L".m3u", L".wav"}) set(std::wstring(type) + L"\\OpenWithList\\wmplayer.exe", nullptr, L"");
    set(L"Applications\\wmplayer.exe\\shell\\open\\command", nullptr, L"\"C:\\Tools\\wmplayer.exe\" \"%1\"");
    set(L"Applications\\wmplayer.exe", L"FriendlyAppName", L"Player");
    set(L"Unknown\\shell", nullptr, L"openas");
    set(L"Unknown\\shell\\openas\\command", nullptr, L"\"C:\\Tools\\chooser.exe\" \"%1\"");
    music_ = emulator_.add_folder(k_ann, "0", "Music");
    // Each file's content is its own name.
    for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) emulator_.add_file(k_ann, music_, name, name);
    emulator_.add_file(k_ann, music_, "clip.avi", "clip");
    emulator_.add_file(k_ann, music_, "notes.txt", "some notes");
    emulator_.add_file(k_ann, music_, "README", "no extension");
    // The upper-case extension and the content that is no link are both deliberate: the Open test
    // expects this file to be treated as an ordinary one.
    emulator_.add_file(k_ann, music_, "old.LNK", "not a link");
    emulator_.add_folder(k_ann, music_, "Album");
    owner_ = ui_test::top(L"Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // With this answer to the sync check, downloads go ahead. The retry test replaces the tray
    // with one that has an empty script to get the opposite case.
    start_fake_tray("result ISynchronizer::IsFileSyncInProgress 0x1\n");
  }
  // The operation is released while COM is still initialized, and it is null if signed_in never
  // created it. The two settings outlast the CExplorerSettings object that wrote them, so they are
  // deleted here lest one test's extension list or player name steer the next test.
  void TearDown() override {
    if (operation_) operation_->Release();
    DestroyWindow(owner_);
    CExplorerSettings settings;
    settings.StreamTypesAudio.DeleteValue();
    settings.AssocAppAudio.DeleteValue();
    CoUninitialize();
    CloudAccount::TearDown();
  }

  // Writes one string value under the current user's class registrations, creating the key if
  // needed. A null name sets the key's default value, which is where the shell looks for a command
  // line.
  static void set(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // REG_SZ data is sized in bytes and includes the terminating null: "Player" is stored as 7
    // characters times sizeof(wchar_t), and an empty text still stores one null character.
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }

  // Creates the operation the way a client would, through the module's object factory. It returns
  // void because the ASSERT macros need that, and it must run before run is called.
  void signed_in() {
    sign_in(k_ann);
    held<INSEObjectFactory> factory;
    ASSERT_EQ(module_->GetObjectFactory(factory.put()), S_OK);
    ASSERT_EQ(factory->CreateOperation(&operation_), S_OK);
  }

  // Runs one of the operation's open methods on the items of Music.
  HRESULT run(const std::string& method, const std::vector<std::wstring>& names, IUnknown* handler = nullptr,
              const std::wstring& folder = L"Music") {
    held<INSEDirectory> music(folder_at(folder));
    std::vector<PITEMID_CHILD> ids;
    for (const auto& name : names) {
      held<INSEItem> item(at(folder + L"\\" + name));
      PITEMID_CHILD relative = nullptr;
      // A name that can't be found ends the run with E_FAIL before the operation is called, so a
      // test expecting S_OK can't pass on a shortened selection.
      if (!item.p || FAILED(item->GetChildIDList(&relative))) return E_FAIL;
      // The open methods take the folder plus child ids relative to it, so only the last id of the
      // list is kept. It is cloned because the list it points into is freed on the next line.
      ids.push_back(reinterpret_cast<PITEMID_CHILD>(ILClone(ILFindLastID(reinterpret_cast<LPCITEMIDLIST>(relative)))));
      CoTaskMemFree(relative);
    }
    // The ids keep the order of the names, which is the order the tests expect in playlists and in
    // handler calls.
    auto* list = const_cast<PCUITEMID_CHILD*>(ids.data());
    const UINT count = static_cast<UINT>(ids.size());
    // A misspelt method name matches none of the branches and leaves E_FAIL. The handler is passed
    // on only by Open and OpenEx; the two play methods take none.
    HRESULT hr = E_FAIL;
    if (method == "Open") hr = operation_->Open(owner_, music.p, list, count, handler);
    if (method == "OpenEx") hr = operation_->OpenEx(owner_, music.p, list, count, handler);
    if (method == "PlayAllMusic") hr = operation_->PlayAllMusic(owner_, music.p, list, count);
    if (method == "PlayAllVideo") hr = operation_->PlayAllVideo(owner_, music.p, list, count);
    for (auto id : ids) CoTaskMemFree(id);
    return hr;
  }
  // Asks the item itself for its link, so the tests compare with the value the namespace reports
  // instead of a fixed text.
  std::wstring link_of(const std::wstring& path) {
    held<INSEItem> item(at(path));
    held<INSEFile> file;
    item->QueryInterface(IID_INSEFile, file.out());
    LPWSTR link = nullptr;
    file->GetStreamLink(&link);
    return taken(link);
  }
  // What the player was started with: links go on its command line (ShellExecuteW), files
  // through the shell (ShellExecuteExW).
  std::vector<std::wstring> played() {
    // Links are listed before files whatever the real order of the calls, because the two kinds of
    // call are recorded separately.
    std::vector<std::wstring> out;
    for (const auto& call : win::shell::recorded_shell_executes()) {
      std::wstring argument = call.parameters;
      // Removes one pair of enclosing quotes. The length check stops a lone quote from counting as
      // both the first and the last character, which would make the size minus 2 wrap around.
      if (argument.size() >= 2 && argument.front() == L'"' && argument.back() == L'"')
        argument = argument.substr(1, argument.size() - 2);
      out.push_back(argument);
    }
    for (const auto& call : win::shell::recorded_shell_execute_exs()) out.push_back(call.file);
    return out;
  }
  // Binary mode keeps each "\r\n" as it was written, which the playlist comparison depends on. A
  // file that can't be opened yields an empty string.
  static std::string bytes_of(const std::wstring& windows_path) {
    std::ifstream in(host_file(windows_path), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Playlists are written here. Downloaded files go below the separate per-user folder from
  // get_user_temp_directory.
  std::wstring temp_folder() { return vfs::get_temp_directory().get().wstring(); }

  HWND owner_ = nullptr;
  // An owned reference, filled by signed_in and released in TearDown.
  INSEOperation* operation_ = nullptr;
  std::string music_;
};

// The application the user chose.
ATL::CComPtr<IUnknown> recorder() { return ATL::CComPtr<IUnknown>(handler_recorder::make()); }

// With a single file of each media type no playlist is made, and the player receives each link
// directly.
TEST_F(OpenItems, OneAudioAndOneVideoFileStreamTheirLinksToThePreferredPlayers) {
  signed_in();
  EXPECT_EQ(run("OpenEx", {L"one.mp3", L"clip.avi"}), S_OK);
  EXPECT_EQ(played(), (std::vector<std::wstring>{link_of(L"Music\\one.mp3"), link_of(L"Music\\clip.avi")}));
  // Guards the comparison above, which would also hold if both sides were empty strings.
  EXPECT_FALSE(link_of(L"Music\\one.mp3").empty());
  // A chosen application gets a single file's link itself.
  win::shell::reset_shell_executes();
  auto handler = recorder();
  EXPECT_EQ(run("OpenEx", {L"two.mp3"}, handler), S_OK);
  EXPECT_EQ(handler_recorder::calls(), std::vector<std::wstring>{L"InvokeForPath " + link_of(L"Music\\two.mp3")});
  EXPECT_TRUE(played().empty());
}

TEST_F(OpenItems, SeveralFilesGoIntoAPlaylistOfTheFolderWithTheNextFreeNameEvenWithAChosenApplication) {
  signed_in();
  std::error_code ignored;
  // A file left by an earlier run would push the first playlist to "Music(1).m3u". The error_code
  // overload keeps a failed removal from throwing.
  std::filesystem::remove(host_file(temp_folder() + L"\\Music.m3u"), ignored);
  auto handler = recorder();
  EXPECT_EQ(run("OpenEx", {L"one.mp3", L"two.mp3", L"three.mp3"}, handler), S_OK);
  EXPECT_TRUE(handler_recorder::calls().empty()) << "the chosen application is passed over";
  const std::wstring first = temp_folder() + L"\\Music.m3u";
  EXPECT_EQ(played(), std::vector<std::wstring>{first});
  // The header appears once; each entry is then an #EXTINF line with the file name, a line with
  // the link and an empty line. The last entry ends with that empty line too.
  std::string expected = "#EXTM3U\r\n";
  for (const wchar_t* name : {L"one.mp3", L"two.mp3", L"three.mp3"})
    expected += "#EXTINF:-1," + utils::wstring_to_utf8(name) + "\r\n" +
                utils::wstring_to_utf8(link_of(std::wstring(L"Music\\") + name)) + "\r\n\r\n";
  EXPECT_EQ(bytes_of(first), expected);
  // The next playlist of the folder takes the next number; the first stays.
  win::shell::reset_shell_executes();
  EXPECT_EQ(run("PlayAllMusic", {L"one.mp3", L"two.mp3", L"clip.avi"}), S_OK);
  EXPECT_EQ(played(), std::vector<std::wstring>{temp_folder() + L"\\Music(1).m3u"});
  EXPECT_EQ(bytes_of(first), expected);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix without fixing the rest of the file.
  EXPECT_EQ(bytes_of(temp_folder() + L"\\Music(1).m3u").rfind("#EXTM3U\r\n#EXTINF:-1,one.mp3\r\n", 0), 0u);
}

TEST_F(OpenItems, WithoutAPlayerMessage1851IsShownAndNothingPlays) {
  CExplorerSettings settings;
  // No application is registered under this name, so the lookup of the player fails even though
  // the fixture has registered one for .mp3.
  settings.AssocAppAudio.SetValue(L"nowhere.exe");
  signed_in();
  win::reset_message_boxes();
  win::script_message_boxes({IDOK});
  // The method still reports S_OK, since the user has already been told through the message box.
  EXPECT_EQ(run("PlayAllMusic", {L"one.mp3"}), S_OK);
  EXPECT_TRUE(played().empty()) << utils::wstring_to_utf8(played().empty() ? L"" : played()[0]);
  // The failed lookup must leave the user's setting as it was.
  EXPECT_EQ(std::wstring(settings.AssocAppAudio.GetValue().GetString()), L"nowhere.exe");
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            L"Application to open Stream Links not found.\nCheck settings of the 'Stream' action in the Quillmere tray "
            L"menu > Settings > Stream.");
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
}

TEST_F(OpenItems, AnExtensionListWithAnEmptyElementStreamsFilesWithoutAnExtension) {
  // README has the empty extension, so it is streamed only if splitting the list gives an empty
  // element. ".mp3;;.wav" gives one between the semicolons, and ".mp3, .wav" gives one because the
  // comma and the space each separate. The other two lists have no neighbouring separators and so
  // no empty element.
  const struct row {
    const wchar_t* list;
    bool streamed;
  } rows[] = {{L".mp3;;.wav", true}, {L".mp3, .wav", true}, {L".mp3;.wav", false}, {L"x;.MP3", false}};
  signed_in();
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << utils::wstring_to_utf8(r.list));
    CExplorerSettings settings;
    settings.StreamTypesAudio.SetValue(r.list);
    // Cleared for each row, so that the count below belongs to this list alone.
    handler_recorder::clear();
    auto handler = recorder();
    EXPECT_EQ(run("OpenEx", {L"README"}, handler), S_OK);
    EXPECT_EQ(handler_recorder::calls().size(), r.streamed ? 1u : 0u);
  }
  // Comma, space and semicolon each end an element, and nothing is merged: ".a", then "" between
  // the commas, ".b", "" between the space and the semicolon, and "" after the last separator.
  EXPECT_EQ(nse::SplitExtensionList(L".a,,.b ;"), (std::vector<std::wstring>{L".a", L"", L".b", L"", L""}));
  EXPECT_TRUE(nse::ExtensionListed({L".MP3"}, L".mp3"));
}

TEST_F(OpenItems, OpenHandsFoldersOverByNameAndDownloadsFilesBeforeHandingThemOver) {
  signed_in();
  auto handler = recorder();
  // The folder is handed over in a call of its own, while the two files share a single call.
  EXPECT_EQ(run("Open", {L"Album", L"notes.txt", L"old.LNK"}, handler), S_OK);
  const auto calls = handler_recorder::calls();
  ASSERT_EQ(calls.size(), 2u);
  held<INSEItem> album(at(L"Music\\Album"));
  LPWSTR parsing = nullptr;
  album->GetDisplayNameOf(SHGDN_FORPARSING, &parsing);
  EXPECT_EQ(calls[0], L"InvokeForPath " + taken(parsing));
  // The folder's path in the drive below the user's temporary folder, which stands for the drive:
  // the save-as task carries it to the same cloud folder.
  const std::wstring local = cloud_->get_user_temp_directory(1).get().wstring() + L"\\Music";
  EXPECT_EQ(calls[1], L"Invoke " + local + L"\\notes.txt " + local + L"\\old.LNK") << "\".LNK\" is no shortcut";
  EXPECT_EQ(bytes_of(local + L"\\notes.txt"), "some notes");
  EXPECT_TRUE(played().empty());
  // The tray left the files alone while they were written.
  EXPECT_EQ(tray_calls("ISynchronizer::IsFileSyncInProgress").size(), 2u);
  // One block and one unblock for each of the two files; the folder is not downloaded and adds
  // none.
  EXPECT_EQ(tray_calls("ISynchronizer::BlockFileForSync").size(), 2u);
  EXPECT_EQ(tray_calls("ISynchronizer::UnblockFileForSync").size(), 2u);
}

TEST_F(OpenItems, HostileCloudNamesFailWithoutWritingOutsideTheTemporaryFolders) {
  // The folder starts with a harmless name and becomes ".." only after the sign-in, so its files
  // can be added first.
  const std::string dots = emulator_.add_folder(k_ann, "0", "Dots");
  emulator_.add_file(k_ann, dots, "x.mp3", "x");
  emulator_.add_file(k_ann, dots, "y.mp3", "y");
  emulator_.add_file(k_ann, music_, "evil.txt", "evil");
  signed_in();
  emulator_.rename(k_ann, dots, "..");
  const std::string evil = emulator_.children(k_ann, music_).back().id;
  for (const auto& item : emulator_.children(k_ann, music_))
    if (item.name == "evil.txt") emulator_.rename(k_ann, item.id, "a\\b");
  (void)evil;
  // Lists the root after the renames, before the namespace is asked for the folder under its new
  // name.
  cloud_->get_root_directory()->get_items();
  // The playlist of a folder named "..".
  held<INSEDirectory> root_folder(root());
  ASSERT_TRUE(root_folder.p);
  const std::filesystem::path temp = std::filesystem::path(win::host_path(win::path(temp_folder())));
  // Counts the entries beside the temporary folder. A playlist path that used ".." to climb out
  // would add one there, and the second count would differ.
  const auto before = std::distance(std::filesystem::directory_iterator(temp.parent_path()), {});
  held<INSEDirectory> folder(folder_at(L".."));
  if (folder.p) {
    ATL::CComObject<CNSEItemArrayImpl>* array = nullptr;
    ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&array);
    // CreateInstance returns an object with a reference count of zero, so the test takes the first
    // reference itself and gives it up with Release.
    array->AddRef();
    for (const wchar_t* name : {L"x.mp3", L"y.mp3"}) {
      held<INSEItem> item(at(std::wstring(L"..\\") + name));
      if (item.p) array->Add(item.p);
    }
    // 0x8007007B is the HRESULT form of Win32 error 123, ERROR_INVALID_NAME.
    EXPECT_EQ(nse::StreamMediaItems(owner_, TRUE, folder.p, array, nullptr), static_cast<HRESULT>(0x8007007B));
    array->Release();
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.parent_path()), {}), before);
  EXPECT_TRUE(played().empty());

  // A downloaded file named "a\b".
  held<INSEDirectory> music(folder_at(L"Music"));
  held<INSEItemArray> items;
  ASSERT_EQ(music->EnumItems(0x40, items.put()), S_OK);
  ATL::CComObject<CNSEItemArrayImpl>* hostile = nullptr;
  ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&hostile);
  hostile->AddRef();
  UINT count = 0;
  items->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    held<INSEItem> item;
    items->GetAt(i, IID_INSEItem, item.out());
    LPWSTR name = nullptr;
    item->GetDisplayName(&name);
    // The item is picked by its display name, because the path "Music\a\b" would read as an item
    // "b" in a folder "a".
    if (taken(name) == L"a\\b") hostile->Add(item.p);
  }
  UINT hostile_count = 0;
  hostile->GetCount(&hostile_count);
  // Without this check an empty array could let the later expectations hold for the wrong reason.
  EXPECT_EQ(hostile_count, 1u);
  auto handler = recorder();
  ATL::CComPtr<IShellUtilsFileAssocHandler> chosen;
  handler->QueryInterface(IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&chosen));
  EXPECT_EQ(nse::DownloadAndOpenItems(owner_, music.p, hostile, chosen), static_cast<HRESULT>(0x8007007B));
  hostile->Release();
  EXPECT_TRUE(handler_recorder::calls().empty());
  // Had the name been used as a path, a folder "a" would have appeared below Music.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(win::host_path(win::path(cloud_->get_user_temp_directory(1).get().wstring() + L"\\Music\\a")))));
  // The name is refused before the tray is asked to leave the file alone.
  EXPECT_TRUE(tray_calls("ISynchronizer::BlockFileForSync").empty());
}

TEST_F(OpenItems, AFileTheTrayIsSyncingAsksToRetryAndCancelEndsTheDownload) {
  // The fixture's tray has to go first, so that the new one with the empty script answers the sync
  // check.
  tray_.reset();
  start_fake_tray("");  // every file is in sync
  signed_in();
  held<INSEDirectory> music(folder_at(L"Music"));
  held<INSEItem> notes(at(L"Music\\notes.txt"));
  const std::wstring local_path = cloud_->get_user_temp_directory(1).get().wstring();
  auto local = vfs::local()->get_directory(win::path(local_path), false);
  LPITEMIDLIST absolute = ILCreateFromPathW(local_path.c_str());
  ASSERT_TRUE(absolute);
  // The destination is described by its parent's id list and its own last id. The child id points
  // into the absolute list, so both lists are freed only after the object has been created.
  LPITEMIDLIST parent = ILClone(absolute);
  ILRemoveLastID(parent);
  INSEDirectory* destination = nullptr;
  ASSERT_EQ(CreateNSEItemObject(L"", parent, ILFindLastID(absolute), local, IID_INSEDirectory,
                                reinterpret_cast<void**>(&destination)),
            S_OK);
  CoTaskMemFree(parent);
  CoTaskMemFree(absolute);
  // The job and the references put into it are handed to QueueOperation; the test neither uses nor
  // releases them afterwards.
  auto* job = new OperationJob();
  job->owner = owner_;
  job->folder = music.p;
  // The job needs a reference of its own, because the held pointer releases its one when the test
  // ends.
  music.p->AddRef();
  ATL::CComObject<CNSEItemArrayImpl>* array = nullptr;
  ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&array);
  array->AddRef();
  array->Add(notes.p);
  job->items = array;
  job->destination = destination;
  job->download = TRUE;
  job->modal = TRUE;
  win::reset_message_boxes();
  // The answers are used in order: Retry leads to a second sync check, which fails again, and
  // Cancel then ends the job with E_ABORT.
  win::script_message_boxes({IDRETRY, IDCANCEL});
  EXPECT_EQ(QueueOperation(job, CopyMoveItemsJob, TRUE), E_ABORT);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // 0x25 is MB_RETRYCANCEL (0x5) combined with MB_ICONQUESTION (0x20).
  EXPECT_EQ(boxes[0].style, 0x25u);
  EXPECT_EQ(boxes[0].text, L"Error occurred during the operation with item 'notes.txt':\nFile currently in sync. Try "
                           L"again after synchronization completes");
  EXPECT_EQ(tray_calls("ISynchronizer::IsFileSyncInProgress").size(), 2u) << "Retry checks again";
  EXPECT_TRUE(tray_calls("ISynchronizer::BlockFileForSync").empty());
  // The check comes before any writing, so a cancelled download leaves no partial file behind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(win::host_path(win::path(local_path + L"\\notes.txt")))));
}


TEST_F(OpenItems, ADownloadedShortcutIsStartedThroughTheShellAndTheOtherFilesGoToTheApplication) {
  // A shortcut to the client's temporary folder, as the layer writes link files.
  const std::wstring target = temp_folder();
  std::string link_bytes;
  {
    // Builds a genuine shortcut through the shell link object and reads its bytes back, so that
    // the cloud can serve them as go.lnk.
    ATL::CComPtr<IShellLinkW> link;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IShellLinkW>(),
                               reinterpret_cast<void**>(&link)),
              S_OK);
    // The folder must exist before made.lnk is saved into it.
    utils::filesystem::create_directories(target);
    ASSERT_EQ(link->SetPath(target.c_str()), S_OK);
    ATL::CComPtr<IPersistFile> file;
    ASSERT_EQ(link->QueryInterface(win::iid_of<IPersistFile>(), reinterpret_cast<void**>(&file)), S_OK);
    const std::wstring saved = target + L"\\made.lnk";
    ASSERT_EQ(file->Save(saved.c_str(), TRUE), S_OK);
    link_bytes = bytes_of(saved);
  }
  ASSERT_FALSE(link_bytes.empty());
  emulator_.add_file(k_ann, music_, "go.lnk", link_bytes);
  signed_in();
  auto handler = recorder();
  EXPECT_EQ(run("Open", {L"go.lnk", L"notes.txt"}, handler), S_OK);
  const auto executed = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(executed.size(), 1u);
  // Bit 0x4 of the mask is SEE_MASK_IDLIST: the target is passed as an id list, which is why the
  // verb and the file are expected to be empty.
  EXPECT_EQ(executed[0].mask, 0x2000484u);
  EXPECT_EQ(executed[0].owner, owner_);
  EXPECT_EQ(executed[0].show, SW_SHOWNORMAL);
  EXPECT_TRUE(executed[0].verb.empty());
  EXPECT_TRUE(executed[0].file.empty());
  EXPECT_EQ(executed[0].id_list, target);
  ASSERT_EQ(handler_recorder::calls().size(), 1u);
  EXPECT_EQ(handler_recorder::calls()[0].find(L".lnk"), std::wstring::npos) << "the shortcut is not handed over";
  EXPECT_NE(handler_recorder::calls()[0].find(L"notes.txt"), std::wstring::npos);
}

}  // namespace
