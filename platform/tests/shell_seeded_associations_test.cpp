// The seeded associations: strings of extensions, classes, "folder", "*" and unknown types with
// their size rules, the user's choice, perceived types, the Recycle Bin's key and the handlers of
// an extension in their order, invoked under the record policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/shell/perceived_type.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/tests/shell_test_support.h"
#include "platform/windows.h"

namespace {

using namespace shell_test;

// Checks what the association functions answer once a fixed set of associations has been seeded
// into registry hives of the test's own. The fixture points the hive variables at its files,
// seeds, and then counts live task memory, so each test starts from the same data and is held to
// freeing what it gets. The tests mostly run tables through the public calls: strings with their
// buffer rules, then keys, base classes and perceived types, and last the handlers of an
// extension. The handler test ends by invoking one on a file and reading back the recorded launch.
// The helper here narrows character by character, which suits the ASCII names used in trace
// messages.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class SeededAssociations : public ShellOnTempDrive {
 protected:
  // The hive paths come from host(), so the base set-up runs before them, and both variables are
  // set before seeding so that the entries land in this test's hives. The task memory count is
  // taken last, which keeps blocks allocated during seeding out of the comparison in TearDown.
  void SetUp() override {
    ShellOnTempDrive::SetUp();
    ::setenv("QUILLMERE_USER_HIVE", host("user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", host("machine.db3").c_str(), 1);
    // Clears earlier launch records, because the handler test expects exactly one record after its
    // single Invoke.
    win::shell::reset_shell_executes();
    win::shell::seed_associations();
    tasks_ = win::com::live_task_blocks();
  }
  // Runs after the test body has ended, so its local smart pointers are already released and any
  // extra block is one the test failed to free. The count is compared before the reset and the
  // base clean-up, which could change it.
  void TearDown() override {
    EXPECT_EQ(win::com::live_task_blocks(), tasks_) << "task memory left";
    win::shell::reset_shell_executes();
    ShellOnTempDrive::TearDown();
  }
  long tasks_ = 0;
};

TEST_F(SeededAssociations, StringsWithTheirSizeRulesAsATable) {
  const std::wstring notepad = L"C:\\Windows\\System32\\notepad.exe \"%1\"";
  // One query and its expected outcome. The text is compared only when the call succeeds or cuts
  // the string to fit; for the other results the buffer must stay untouched and the text here is
  // not used.
  struct row {
    const wchar_t* init;
    ASSOCF flags;
    ASSOCSTR str;
    DWORD buffer;  // characters; 0: no buffer (the size is asked)
    HRESULT hr;
    std::wstring text;  // what the buffer holds afterwards
    DWORD length;       // what the size comes back as
  };
  // Lengths count the terminating null: "Text Document" has 13 characters, so 14 comes back. A
  // buffer of 14 just fits, one of 5 receives "Text" and its null with E_POINTER, and no buffer
  // gives S_FALSE; all three report 14. Where no string is found, the length stays at the 100
  // passed in.
  const row rows[] = {
      {L".txt", 0, ASSOCSTR_COMMAND, 100, S_OK, notepad, DWORD(notepad.size() + 1)},
      {L".TXT", 0, ASSOCSTR_EXECUTABLE, 100, S_OK, L"C:\\Windows\\System32\\notepad.exe", 32},
      {L".txt", 0, ASSOCSTR_FRIENDLYDOCNAME, 100, S_OK, L"Text Document", 14},
      {L".txt", 0, ASSOCSTR_FRIENDLYDOCNAME, 0, S_FALSE, L"", 14},
      {L".txt", 0, ASSOCSTR_FRIENDLYDOCNAME, 5, E_POINTER, L"Text", 14},
      {L".txt", ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYDOCNAME, 5, E_POINTER, L"", 14},
      {L".txt", 0, ASSOCSTR_FRIENDLYDOCNAME, 14, S_OK, L"Text Document", 14},
      {L".txt", 0, ASSOCSTR_FRIENDLYAPPNAME, 100, S_OK, L"notepad.exe", 12},
      {L".txt", 0, ASSOCSTR_DEFAULTICON, 100, S_OK, L"C:\\Windows\\System32\\imageres.dll,-102", 38},
      {L".txt", 0, ASSOCSTR_INFOTIP, 100, S_OK, L"prop:System.ItemTypeText;System.Size;System.DateModified", 57},
      // Extensions match without case; the user's choice wins over the type's program.
      {L".MP3", 0, ASSOCSTR_FRIENDLYAPPNAME, 100, S_OK, L"Tunes", 6},
      {L".mp3", ASSOCF_NOUSERSETTINGS, ASSOCSTR_FRIENDLYAPPNAME, 100, S_OK, L"Media Player", 13},
      {L".Mp3", 0, ASSOCSTR_EXECUTABLE, 100, S_OK, L"C:\\Program Files\\Tunes\\tunes.exe", 33},
      {L".mp3", ASSOCF_NOUSERSETTINGS, ASSOCSTR_FRIENDLYDOCNAME, 100, S_OK, L"MP3 Audio File", 15},
      {L".mp3", 0, ASSOCSTR_INFOTIP, 100, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), L"", 100},
      {L"folder", 0, ASSOCSTR_FRIENDLYDOCNAME, 100, S_OK, L"Folder", 7},
      {L"Folder", 0, ASSOCSTR_COMMAND, 100, S_OK, L"C:\\Windows\\explorer.exe /idlist,%I,%L", 38},
      {L"folder", 0, ASSOCSTR_DEFAULTICON, 100, S_OK, L"C:\\Windows\\System32\\shell32.dll,3", 34},
      {L"*", 0, ASSOCSTR_INFOTIP, 100, S_OK, L"prop:System.ItemTypeText;System.Size", 37},
      {L"*", 0, ASSOCSTR_COMMAND, 100, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), L"", 100},
      {L"Directory", 0, ASSOCSTR_FRIENDLYDOCNAME, 100, S_OK, L"File folder", 12},
      // A type nobody registered: the Unknown class, named after its extension.
      {L".xyz", 0, ASSOCSTR_FRIENDLYDOCNAME, 100, S_OK, L"XYZ File", 9},
      {L".xyz", 0, ASSOCSTR_EXECUTABLE, 100, S_OK, L"C:\\Windows\\System32\\OpenWith.exe", 33},
      {L".xyz", 0, ASSOCSTR_DEFAULTICON, 100, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), L"", 100},
      {L".txt", 0, ASSOCSTR_CONTENTTYPE, 100, E_INVALIDARG, L"", 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.init) + " string " + std::to_string(r.str) + " buffer " + std::to_string(r.buffer));
    ATL::CComPtr<IQueryAssociations> query;
    ASSERT_EQ(AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query)), S_OK);
    // ASSOCF_NOTRUNCATE concerns how GetString fills a buffer, so it is held back from Init and
    // passed only with the string request below.
    ASSERT_EQ(query->Init(r.flags & ~ASSOCF_NOTRUNCATE, r.init, nullptr, nullptr), S_OK);
    // The '#' filling shows whether the call wrote anything. The extra last element is a null
    // outside the size told to the call, so reading the buffer as a string ends there even if no
    // terminator was written.
    std::vector<wchar_t> buffer(r.buffer + 1, L'#');
    buffer[r.buffer] = 0;
    // When only the size is asked, the length starts at 100 rather than the expected 14, so a call
    // that never sets it is noticed.
    DWORD length = r.buffer ? r.buffer : 100;
    EXPECT_EQ(query->GetString(r.flags, r.str, nullptr, r.buffer ? buffer.data() : nullptr, &length), r.hr);
    EXPECT_EQ(length, r.length);
    // Rows without a buffer match none of these branches; their result and length were checked
    // above.
    if (r.buffer && r.hr == S_OK) {
      EXPECT_EQ(std::wstring(buffer.data()), r.text);
    } else if (r.buffer && r.hr != E_POINTER) {
      EXPECT_EQ(buffer[0], L'#') << "nothing written";
    } else if (r.buffer && !(r.flags & ASSOCF_NOTRUNCATE)) {
      EXPECT_EQ(std::wstring(buffer.data()), r.text) << "cut to fit";
    } else if (r.buffer) {
      EXPECT_EQ(buffer[0], L'#') << "left alone";
    }
    // The function form answers the same.
    std::vector<wchar_t> again(r.buffer + 1, 0);
    // The length is both input and output, so the second call needs a fresh one; the first call
    // has already overwritten its own.
    DWORD again_length = r.buffer ? r.buffer : 100;
    EXPECT_EQ(AssocQueryStringW(r.flags, r.str, r.init, nullptr, r.buffer ? again.data() : nullptr, &again_length),
              r.hr);
    EXPECT_EQ(again_length, r.length);
  }
}

TEST_F(SeededAssociations, KeysPerceivedTypesAndTheRecycleBinsIcons) {
  // The Recycle Bin's class, by its key's path and by its class identifier.
  for (const wchar_t* name :
       {L"CLSID\\{645FF040-5081-101B-9F08-00AA002F954E}", L"{645FF040-5081-101B-9F08-00AA002F954E}"}) {
    SCOPED_TRACE(narrow(name));
    HKEY bin = nullptr;
    ASSERT_EQ(AssocQueryKeyW(ASSOCF_NONE, ASSOCKEY_CLASS, name, nullptr, &bin), S_OK);
    std::wstring title, empty, full;
    // With neither a subkey nor a value name, this reads the default value of the opened key
    // itself, which holds the class's display name.
    EXPECT_TRUE(win::read_value_text(bin, nullptr, nullptr, title));
    EXPECT_EQ(title, L"Recycle Bin");
    ASSERT_TRUE(win::read_value_text(bin, L"DefaultIcon", L"Empty", empty));
    ASSERT_TRUE(win::read_value_text(bin, L"DefaultIcon", L"Full", full));
    RegCloseKey(bin);
    // Both are "path,index" texts split at their last comma.
    EXPECT_EQ(PathParseIconLocationW(empty.data()), 31);
    // The parse cuts the text in place by putting a null at the comma, which leaves the
    // std::wstring's size unchanged. Building a new string from c_str() stops at that null, so
    // only the path is compared.
    EXPECT_EQ(std::wstring(empty.c_str()), L"C:\\Windows\\System32\\shell32.dll");
    EXPECT_EQ(PathParseIconLocationW(full.data()), 32);
  }
  HKEY key = nullptr;
  EXPECT_EQ(AssocQueryKeyW(ASSOCF_NONE, ASSOCKEY_CLASS, L"{00000000-0000-0000-0000-000000000001}", nullptr, &key),
            HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  // The handle was null before the call, so a failed lookup must not leave anything in it that a
  // caller might try to close.
  EXPECT_EQ(key, nullptr);
  // The user's choice is the class of an extension; ASSOCKEY_APP the program's own key.
  ASSERT_EQ(AssocQueryKeyW(ASSOCF_NONE, ASSOCKEY_CLASS, L".mp3", nullptr, &key), S_OK);
  std::wstring name;
  EXPECT_TRUE(win::read_value_text(key, nullptr, nullptr, name));
  EXPECT_EQ(name, L"Tunes Audio");
  RegCloseKey(key);
  // The same variable is reused here, which is fine only because the previous key was closed
  // first. An unregistered extension leads to the Open With program's key.
  ASSERT_EQ(AssocQueryKeyW(ASSOCF_NONE, ASSOCKEY_APP, L".xyz", nullptr, &key), S_OK);
  EXPECT_TRUE(win::read_value_text(key, nullptr, L"FriendlyAppName", name));
  EXPECT_EQ(name, L"Choose default program...");
  RegCloseKey(key);

  // Base classes: the perceived type's shared key, else "*"; a directory's is Folder.
  struct base_row {
    const wchar_t* association;
    HRESULT hr;
    const wchar_t* value;  // a value the base class's key holds, and its text
    const wchar_t* text;
  };
  // The .txt row expects the info tip that the string table expects for "*", which shows the
  // lookup fell through to that key. The .mp3 row instead reaches a key that carries its perceived
  // type. A null value name reads the key's default value.
  const base_row bases[] = {
      {L".mp3", S_OK, L"PerceivedType", L"audio"},
      {L".txt", S_OK, L"InfoTip", L"prop:System.ItemTypeText;System.Size"},
      {L"Directory", S_OK, nullptr, L"Folder"},
      {L"Folder", HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), nullptr, L""},
  };
  for (const auto& b : bases) {
    SCOPED_TRACE(narrow(b.association));
    HKEY base = nullptr;
    ASSERT_EQ(AssocQueryKeyW(ASSOCF_NONE, ASSOCKEY_BASECLASS, b.association, nullptr, &base), b.hr);
    // A failed lookup gives no key to read or close, so the empty text in the Folder row is never
    // compared.
    if (FAILED(b.hr)) continue;
    std::wstring text;
    EXPECT_TRUE(win::read_value_text(base, nullptr, b.value, text));
    EXPECT_EQ(text, b.text);
    RegCloseKey(base);
  }

  // Holds the expected type both as the constant and as a plain number, so a wrongly numbered
  // constant fails even when the lookup agrees with it.
  struct row {
    const wchar_t* extension;
    PERCEIVED type;
    int value;
  };
  const row rows[] = {{L".jpg", PERCEIVED_TYPE_IMAGE, 2}, {L".mp3", PERCEIVED_TYPE_AUDIO, 3},
                      {L".M3U", PERCEIVED_TYPE_AUDIO, 3}, {L".avi", PERCEIVED_TYPE_VIDEO, 4},
                      {L".mp4", PERCEIVED_TYPE_VIDEO, 4}, {L".txt", PERCEIVED_TYPE_TEXT, 1},
                      {L".log", PERCEIVED_TYPE_TEXT, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.extension));
    PERCEIVED type = PERCEIVED_TYPE_UNKNOWN;
    PERCEIVEDFLAG flag = 0;
    ASSERT_EQ(AssocGetPerceivedType(r.extension, &type, &flag, nullptr), S_OK);
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(static_cast<int>(type), r.value);
    // Soft-coded means the type was found through the registry's associations rather than a
    // built-in list.
    EXPECT_EQ(flag, PERCEIVEDFLAG_SOFTCODED);
  }
  EXPECT_EQ(static_cast<int>(PERCEIVED_TYPE_FOLDER), -1);
  EXPECT_EQ(static_cast<int>(PERCEIVED_TYPE_UNSPECIFIED), -2);
  PERCEIVED type = PERCEIVED_TYPE_UNKNOWN;
  EXPECT_EQ(AssocGetPerceivedType(L".lnk", &type, nullptr, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      << "shortcuts have no perceived type";
}

TEST_F(SeededAssociations, HandlersComeUserChoiceFirstOnceEachAndInvokeIsRecorded) {
  struct expected {
    const wchar_t* ui_name;
    const wchar_t* name;
    const wchar_t* progid;
  };
  // The order is part of the expectation: the user's choice, then the type's own program, then the
  // general chooser.
  const expected mp3[] = {
      {L"Tunes", L"C:\\Program Files\\Tunes\\tunes.exe", L"Tunes.Audio"},
      {L"Media Player", L"C:\\Program Files\\Windows Media Player\\wmplayer.exe", L"MediaPlayer.Audio"},
      {L"Choose default program...", L"C:\\Windows\\System32\\OpenWith.exe", L"Applications\\OpenWith.exe"},
  };
  ATL::CComPtr<IEnumAssocHandlers> handlers;
  ASSERT_EQ(SHAssocEnumHandlers(L".mp3", ASSOC_FILTER_RECOMMENDED, &handlers), S_OK);
  std::vector<ATL::CComPtr<IAssocHandler>> got;
  for (;;) {
    // A new pointer each round, since CComPtr expects to be empty when its address is passed out;
    // the vector keeps its own reference. The loop ends at the first result other than S_OK.
    ATL::CComPtr<IAssocHandler> handler;
    ULONG fetched = 0;
    if (handlers->Next(1, &handler, &fetched) != S_OK) break;
    got.push_back(handler);
  }
  // This has to stop the test on a mismatch, because the loop below indexes the expected table by
  // the position in the received list.
  ASSERT_EQ(got.size(), std::size(mp3)) << "each program key once, though listed twice";
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // Each getter hands back a string in task memory that the caller must free; one left behind
    // would show in TearDown's count.
    LPWSTR text = nullptr;
    ASSERT_EQ(got[i]->GetUIName(&text), S_OK);
    EXPECT_EQ(taken(text), mp3[i].ui_name);
    ASSERT_EQ(got[i]->GetName(&text), S_OK);
    EXPECT_EQ(taken(text), mp3[i].name);
    ATL::CComPtr<IObjectWithProgID> with_progid;
    ASSERT_EQ(got[i]->QueryInterface(IID_IObjectWithProgID, reinterpret_cast<void**>(&with_progid)), S_OK);
    ASSERT_EQ(with_progid->GetProgID(&text), S_OK);
    EXPECT_EQ(taken(text), mp3[i].progid);
  }
  // Invoking the second player on a file records the file and the program, and starts nothing.
  write("Docs/song.mp3", "id3");
  list_holder folder(parse(L"T:\\Docs")), song(parse(L"T:\\Docs\\song.mp3"));
  // ILFindLastID returns a pointer into the song's own list rather than a copy, so song must
  // outlive the array. The data object is then made from the folder's list and this one child.
  PCUITEMID_CHILD items[] = {ILFindLastID(song.pidl)};
  ATL::CComPtr<IDataObject> data;
  ASSERT_EQ(SHCreateDataObject(folder.pidl, 1, items, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
  ASSERT_EQ(got[1]->Invoke(data), S_OK);
  auto calls = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, L"T:\\Docs\\song.mp3");
  // The invoked handler is not the user's choice, so finding Media Player here shows that the
  // handler's own program was used and not the default, Tunes.
  EXPECT_EQ(calls[0].application, L"C:\\Program Files\\Windows Media Player\\wmplayer.exe");
  EXPECT_EQ(calls[0].answer, 42);
}

}  // namespace
