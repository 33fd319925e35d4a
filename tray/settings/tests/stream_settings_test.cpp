// The Stream page over the seeded associations: the players common to all types of a list, the
// stored player chosen by "contains", the cue banners of an empty list, saving by index, and the
// refilling of a list as its types are edited.
#include <gtest/gtest.h>

#include <memory>

#include "platform/shell/associations.h"
#include "platform/ui/controls/controls.h"
#include "testing/ui/driver.h"
#include "tray/settings/explorer_page.h"
#include "utils/settings/settings_groups.h"
#include "tray/settings/tests/settings_page_fixture.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

namespace driver = qm_testing::ui;
using namespace tray_settings;

class StreamPageTest : public tray_settings_test::PageTest<CSettingsExplorerPage> {
 protected:

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::shell::seed_associations();
    // The shell utilities' sets end with the "choose a program" entry, made from the Unknown class's
    // default verb, which the seed leaves unnamed.
    set_text(L"Software\\Classes\\Unknown\\shell", nullptr, L"openas");
    start_ui(true);
  }
  static std::vector<std::wstring> entries(HWND list) {
    std::vector<std::wstring> out;
    const LRESULT count = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t text[256] = {};
      ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.emplace_back(text);
    }
    return out;
  }
  static std::wstring cue(HWND list) {
    wchar_t text[256] = {};
    ::SendMessageW(list, CB_GETCUEBANNER, reinterpret_cast<WPARAM>(text), 256);
    return text;
  }
  static LRESULT selected(HWND list) { return ::SendMessageW(list, CB_GETCURSEL, 0, 0); }
  // The names of a set's handlers, in order.
  static std::vector<std::wstring> names(IShellUtilsFileAssociations* set) {
    std::vector<std::wstring> out;
    unsigned count = 0;
    if (!set || FAILED(set->GetCount(&count))) return out;
    for (unsigned i = 0; i < count; ++i) {
      ATL::CComPtr<IShellUtilsFileAssocHandler> handler;
      if (FAILED(set->GetHandler(i, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&handler)))) break;
      LPWSTR text = nullptr;
      handler->GetName(&text);
      out.emplace_back(text ? text : L"");
      ::CoTaskMemFree(text);
    }
    return out;
  }
};

constexpr wchar_t kTunesPath[] = L"C:\\Program Files\\Tunes\\tunes.exe";
constexpr wchar_t kPlayerPath[] = L"C:\\Program Files\\Windows Media Player\\wmplayer.exe";
constexpr wchar_t kMoviesPath[] = L"C:\\Program Files\\Movies\\movies.exe";

TEST_F(StreamPageTest, TheCommonHandlersOfATypeListAndTheFailures) {
  // The test's thread enters an apartment here, as the page's thread does.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const struct {
    const wchar_t* types;
    HRESULT result;
    std::vector<std::wstring> names;
  } cases[] = {
      {L".mp3", S_OK, {kTunesPath, kPlayerPath, L"C:\\Windows\\System32\\OpenWith.exe"}},
      // All three separators, and the empty pieces between ", " skipped.
      {L".mp3, .m3u;.mp3", S_OK, {kTunesPath, kPlayerPath}},
      {L" ;.avi,, .mp4; ", S_OK, {kPlayerPath, kMoviesPath}},
      {L"", HRESULT_FROM_WIN32(ERROR_NOT_FOUND), {}},
      {L" ,; ", HRESULT_FROM_WIN32(ERROR_NOT_FOUND), {}},
      // Types that share no application: an empty set, which is no failure.
      {L".mp3;.jpg", S_FALSE, {}},
      {L".jpg;.avi;.mp3", S_FALSE, {}},
  };
  // A type the system does not know fails the look-up, alone or among known ones.
  for (const wchar_t* unknown : {L".qmunknown", L".mp3;.qmunknown", L".qmunknown;.mp3", L".mp3;.jpg;.qmunknown"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(unknown)));
    ATL::CComPtr<IShellUtilsFileAssociations> set;
    EXPECT_TRUE(FAILED(FindCommonStreamHandlers(unknown, &set)));
    EXPECT_EQ(set, nullptr);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.types)));
    ATL::CComPtr<IShellUtilsFileAssociations> set;
    EXPECT_EQ(FindCommonStreamHandlers(c.types, &set), c.result);
    EXPECT_EQ(set != nullptr, c.result == S_OK);
    EXPECT_EQ(names(set), c.names);
  }
  ::CoUninitialize();
}

TEST_F(StreamPageTest, TheStoredPlayerIsTheLastHandlerThatContainsIt) {
  const struct {
    const wchar_t* stored;
    LRESULT selected;
  } cases[] = {
      {L"wmplayer.exe", 1},
      {L"WMPLAYER.EXE", -1},  // contained as typed: no match
      {L"Program Files", 1},  // tunes and the player both contain it: the last one
      {L"", 2},               // an empty value matches every handler
      {L"nothing", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.stored)));
    ASSERT_TRUE(ModuleSettings().Explorer.StreamTypesAudio.WriteValue(L".mp3"));
    ASSERT_TRUE(ModuleSettings().Explorer.AssocAppAudio.WriteValue(c.stored));
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    HWND list = driver::child(window, IDC_AUDIO_PLAYER);
    const auto shown = entries(list);
    EXPECT_EQ(shown.size(), 3u);
    for (const auto& entry : shown) EXPECT_FALSE(entry.empty()) << "each entry is a display name";
    EXPECT_EQ(selected(list), c.selected);
    EXPECT_EQ(cue(list), L"Select application");
  }
}

TEST_F(StreamPageTest, ListsWithoutCommonPlayersStayEmptyWithTheirCueBanner) {
  const struct {
    const wchar_t* types;
    const wchar_t* cue;
  } cases[] = {
      {L"", L"There are no applications associated with all types"},
      {L".qmunknown", L"There are no applications associated with all types"},
      {L".mp3;.qmunknown", L"There are no applications associated with all types"},
      {L".mp3;.jpg", L"Select application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.types)));
    ASSERT_TRUE(ModuleSettings().Explorer.StreamTypesVideo.WriteValue(c.types));
    ASSERT_TRUE(ModuleSettings().Explorer.AssocAppVideo.WriteValue(L"movies"));
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    HWND list = driver::child(window, IDC_VIDEO_PLAYER);
    EXPECT_TRUE(entries(list).empty());
    EXPECT_EQ(cue(list), c.cue);
    EXPECT_EQ(object->video_handlers, nullptr);
    EXPECT_EQ(apply(), S_OK);
    EXPECT_EQ(ModuleSettings().Explorer.AssocAppVideo.GetValue(), ATL::CStringW(L"movies"))
        << "no kept set leaves the value unchanged";
    EXPECT_EQ(ModuleSettings().Explorer.StreamTypesVideo.GetValue(), ATL::CStringW(c.types)) << "written as typed";
  }
}

TEST_F(StreamPageTest, SavingWritesThePlayersByIndexAndNoneAsEmpty) {
  ASSERT_TRUE(ModuleSettings().Explorer.StreamTypesAudio.WriteValue(L".mp3;.m3u"));
  ASSERT_TRUE(ModuleSettings().Explorer.AssocAppAudio.WriteValue(L"tunes"));
  ASSERT_TRUE(ModuleSettings().Explorer.StreamTypesVideo.WriteValue(L".avi;.mp4"));
  ASSERT_TRUE(ModuleSettings().Explorer.AssocAppVideo.WriteValue(L"wmplayer"));
  ASSERT_TRUE(ModuleSettings().Explorer.StreamDefault.WriteValue(1));
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(::IsDlgButtonChecked(window, IDC_STREAM_DEFAULT) == BST_CHECKED);
  HWND audio = driver::child(window, IDC_AUDIO_PLAYER);
  HWND video = driver::child(window, IDC_VIDEO_PLAYER);
  EXPECT_EQ(selected(audio), 0);
  EXPECT_EQ(selected(video), 0);
  ASSERT_TRUE(driver::select(video, 1));
  ASSERT_TRUE(driver::wait_until([&] { return selected(video) == 1; }));
  ui->run([&] {
    ::SendMessageW(audio, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::CheckDlgButton(window, IDC_STREAM_DEFAULT, BST_UNCHECKED);
    return 0;
  });
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(ModuleSettings().Explorer.AssocAppAudio.GetValue(), ATL::CStringW(L""));
  EXPECT_EQ(ModuleSettings().Explorer.AssocAppVideo.GetValue(), ATL::CStringW(kMoviesPath));
  EXPECT_EQ(ModuleSettings().Explorer.StreamDefault.GetValue(), 0u);

  // The empty value selects the last handler on the next opening.
  window = open_page();
  EXPECT_EQ(selected(driver::child(window, IDC_AUDIO_PLAYER)), 1);
}

TEST_F(StreamPageTest, EditingATypeListRefillsItsOwnListWithTheStoredPlayer) {
  ASSERT_TRUE(ModuleSettings().Explorer.StreamTypesAudio.WriteValue(L".mp3"));
  ASSERT_TRUE(ModuleSettings().Explorer.AssocAppAudio.WriteValue(L"wmplayer"));
  ASSERT_TRUE(ModuleSettings().Explorer.StreamTypesVideo.WriteValue(L".avi"));
  ASSERT_TRUE(ModuleSettings().Explorer.AssocAppVideo.WriteValue(L"movies"));
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  HWND audio = driver::child(window, IDC_AUDIO_PLAYER);
  HWND video = driver::child(window, IDC_VIDEO_PLAYER);
  ASSERT_TRUE(driver::select(audio, 0));
  ASSERT_TRUE(driver::wait_until([&] { return selected(audio) == 0; }));

  HWND types = driver::child(window, IDC_AUDIO_TYPES);
  ::SendMessageW(types, EM_SETSEL, static_cast<WPARAM>(-1), -1);
  driver::type(types, L";.m3u");
  ASSERT_TRUE(driver::wait_until([&] { return entries(audio).size() == 2; }));
  EXPECT_EQ(selected(audio), 1) << "the stored player, not the one chosen before";
  EXPECT_EQ(entries(video).size(), 2u) << "the other list is not refilled";
  EXPECT_EQ(selected(video), 1);

  driver::type(types, L";.jpg");
  // (The pieces typed on the way, ".j" and ".jp", are types the system does not know.)
  ASSERT_TRUE(driver::wait_until([&] { return entries(audio).empty() && cue(audio) == L"Select application"; }))
      << "types that share no application";
  driver::type(types, L";.qmunknown");
  ASSERT_TRUE(driver::wait_until([&] { return cue(audio) == L"There are no applications associated with all types"; }))
      << "a type the system does not know";
  EXPECT_TRUE(entries(audio).empty());
  EXPECT_EQ(entries(video).size(), 2u);
}

TEST_F(StreamPageTest, ChangesBeforeThePageHasLoadedRefillNothing) {
  ATL::CComObject<CSettingsExplorerPage>* made = nullptr;
  ASSERT_EQ(ATL::CComObject<CSettingsExplorerPage>::CreateInstance(&made), S_OK);
  ATL::CComPtr<IPropertyPage> unopened(made);
  EXPECT_EQ(unopened->Apply(), S_OK);
  EXPECT_FALSE(made->loaded);
  LRESULT result = 0;
  // An edit's change reaching the page before its loading: no list is filled.
  made->ProcessWindowMessage(nullptr, WM_COMMAND, MAKEWPARAM(IDC_AUDIO_TYPES, EN_CHANGE), 0, result, 0);
  EXPECT_EQ(made->audio_handlers, nullptr);
}

}  // namespace
