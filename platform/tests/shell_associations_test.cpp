// Associations over HKEY_CLASSES_ROOT in temporary hives: keys and strings with their size rules,
// the query object, the recommended handlers and their invoker, command templates, the texts
// associations are made of, indirect strings by ordinal, ShellExecuteExW and the registry
// property bag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel/string_resources.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/shell/execute_command.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/tests/shell_test_support.h"
#include "platform/windows.h"

namespace {

using namespace shell_test;

// IndirectStringsByNameAndByOrdinal asks for this id as ",-4711" behind the running program's own
// path, so it must match the entry in g_strings.
constexpr UINT k_string_id = 4711;
// Nothing here uses this object by name; the indirect-string test expects to reach its text
// through the program's module. The text has 16 characters, 17 with the terminator, and the row
// with a size of 16 depends on that length.
const win::string_table g_strings{{k_string_id, L"Open with Writer"}};

// Cuts each wide character down to one char, which keeps only ASCII intact; that is enough for the
// trace labels built here. The argument must come from a non-null pointer, so null inputs are
// tested outside the tables.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Fixture that fills a fresh user hive with a small set of associations before each test. The "Id"
// values are markers: id_of reads them back to tell which key a query has opened. The expected
// orders, names and failures in the tests all follow from the keys written in SetUp, so a changed
// key there can change several tables.
class ShellAssociations : public ShellOnTempDrive {
 protected:
  // The base goes first because host() is needed to place the two hive files, and both variables
  // are set before the first set() call writes to the registry.
  void SetUp() override {
    ShellOnTempDrive::SetUp();
    ::setenv("QUILLMERE_USER_HIVE", host("user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", host("machine.db3").c_str(), 1);
    // Records and scripted answers are shared by the whole process, so each test starts by
    // dropping them. Among the keys that follow, "nocommand" has no shell key, "missing.exe" has
    // no Applications key and "notes.document" has no Id; tests count on each of these gaps.
    win::shell::reset_shell_executes();
    set(L".txt", nullptr, L"txtfile");
    set(L".txt\\OpenWithProgids", L"txtfile", L"");
    set(L".txt\\OpenWithProgids", L"nocommand", L"");
    set(L".txt\\OpenWithProgids", L"notes.document", L"");
    set(L".txt\\OpenWithList\\writer.exe", nullptr, L"");
    set(L".txt\\OpenWithList\\missing.exe", nullptr, L"");
    set(L"txtfile", L"Id", L"txtfile");
    set(L"txtfile\\shell", nullptr, L"print, edit");
    set(L"txtfile\\shell\\open\\command", nullptr, L"\"C:\\Tools\\editor.exe\" \"%1\"");
    set(L"txtfile\\shell\\edit\\command", nullptr, L"C:\\Tools\\editor.exe /e \"%1\"");
    set(L"txtfile\\DefaultIcon", nullptr, L"C:\\Icons\\text.ico,-3");
    set(L"nocommand", L"Id", L"nocommand");
    set(L"notes.document\\shell\\open\\command", nullptr, L"\"C:\\Tools\\notes.exe\" \"%1\"");
    set(L"notes.document", L"FriendlyAppName", L"Notes");
    set(L"Applications\\editor.exe", L"FriendlyAppName", L"Editor");
    set(L"Applications\\editor.exe", L"Id", L"editor app");
    set(L"Applications\\writer.exe\\shell\\open\\command", nullptr, L"\"C:\\Tools\\writer.exe\" \"%1\"");
    set(L"Applications\\writer.exe", L"Id", L"writer app");
    set(L"Folder", L"Id", L"folder");
    set(L"Folder\\shell\\open\\command", nullptr, L"C:\\Tools\\browser.exe");
    set(L"Unknown", L"Id", L"unknown");
  }
  // Drops the scripted answers while the fixture is still up, so that an answer a test did not use
  // up cannot reach a later one.
  void TearDown() override {
    win::shell::reset_shell_executes();
    ShellOnTempDrive::TearDown();
  }

  // Writes one string below the user's Software\Classes, which the tests then read through
  // HKEY_CLASSES_ROOT. A null name writes the key's default value. The ASSERTs return from this
  // helper only, so after a failed write the caller still runs on.
  static void set(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    HKEY h = nullptr;
    // Creating a key that exists just opens it, and parents are made on the way, so repeated calls
    // can add values to one key or start with a deep path.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + key).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: "txtfile" is (7 + 1) * sizeof(wchar_t),
    // and an empty text still stores its terminator.
    ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  static std::wstring id_of(HKEY key) {
    std::wstring id;
    return win::read_value_text(key, nullptr, L"Id", id) ? id : L"<none>";
  }
  // The caller closes the returned key. A failed open is recorded without ending the test, and the
  // null key then goes on to the caller.
  static HKEY class_key(const wchar_t* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key), ERROR_SUCCESS);
    return key;
  }
  // Folds every result but S_OK, S_FALSE included, into "<failed>". Tests that care about the
  // exact code or the character count call AssocQueryStringByKeyW themselves.
  static std::wstring string_of(HKEY key, ASSOCSTR str, LPCWSTR extra = nullptr) {
    wchar_t text[256] = {};
    DWORD chars = 256;
    HRESULT hr = AssocQueryStringByKeyW(0, str, key, extra, text, &chars);
    return hr == S_OK ? text : L"<failed>";
  }
};

// The rows follow the lookup chain. ".txt" leads through its default value to txtfile; for
// ASSOCKEY_APP the command of "edit" names editor.exe, whose key under Applications has the Id
// "editor app". Folder's browser.exe has no such key, so the same query fails there. An
// unregistered extension ends at Unknown unless ASSOCF_INIT_IGNOREUNKNOWN is given, and that flag
// refuses the class Unknown itself too.
TEST_F(ShellAssociations, KeysOfTypesClassesAndPrograms) {
  // A null id marks a row that must fail and leave the key null.
  struct row {
    ASSOCF flags;
    ASSOCKEY key;
    const wchar_t* assoc;
    const wchar_t* extra;
    HRESULT result;
    const wchar_t* id;
  } rows[] = {
      {0, ASSOCKEY_CLASS, L".txt", nullptr, S_OK, L"txtfile"},
      {0, ASSOCKEY_CLASS, L".TXT", nullptr, S_OK, L"txtfile"},
      {0, ASSOCKEY_SHELLEXECCLASS, L"Folder", nullptr, S_OK, L"folder"},
      {ASSOCF_INIT_IGNOREUNKNOWN, ASSOCKEY_SHELLEXECCLASS, L"folder", nullptr, S_OK, L"folder"},
      {0, ASSOCKEY_SHELLEXECCLASS, L"nocommand", nullptr, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), nullptr},
      {0, ASSOCKEY_CLASS, L".nothing", nullptr, S_OK, L"unknown"},
      {ASSOCF_INIT_IGNOREUNKNOWN, ASSOCKEY_CLASS, L".nothing", nullptr, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION),
       nullptr},
      {ASSOCF_INIT_IGNOREUNKNOWN, ASSOCKEY_CLASS, L"Unknown", nullptr, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION),
       nullptr},
      // The default verb is the first listed one that exists: "edit" (print has no key).
      {0, ASSOCKEY_APP, L".txt", nullptr, S_OK, L"editor app"},
      {0, ASSOCKEY_APP, L"Folder", nullptr, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), nullptr},
      {ASSOCF_INIT_BYEXENAME, ASSOCKEY_CLASS, L"C:\\Tools\\writer.exe", nullptr, S_OK, L"writer app"},
      {ASSOCF_INIT_BYEXENAME, ASSOCKEY_CLASS, L"C:\\Tools\\notes.exe", nullptr,
       HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), nullptr},
      {0, ASSOCKEY_CLASS, L"", nullptr, E_INVALIDARG, nullptr},
      // No "*" key in these hives: an extension's base class is missing; a key kind never known.
      {0, ASSOCKEY_BASECLASS, L".txt", nullptr, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), nullptr},
      {0, static_cast<ASSOCKEY>(9), L".txt", nullptr, E_INVALIDARG, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.assoc) + " key " + std::to_string(r.key));
    // Starts from a value no query returns, so a null after a failure shows that the function
    // cleared the output itself.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(AssocQueryKeyW(r.flags, r.key, r.assoc, r.extra, &key), r.result);
    if (r.id) {
      // Leaves the test on a null key, since id_of and RegCloseKey below need a real one.
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(id_of(key), r.id);
      RegCloseKey(key);
    } else {
      EXPECT_EQ(key, nullptr);
    }
  }
  // Both the association and the output pointer are null here, a call the table cannot hold
  // because its rows build a label from assoc.
  EXPECT_EQ(AssocQueryKeyW(0, ASSOCKEY_CLASS, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(ShellAssociations, StringsOfAKeyAndTheirSizes) {
  // Three kinds of class: txtfile has two verbs and an icon but no application name,
  // notes.document carries its own application name, and nocommand has no command at all.
  HKEY txt = class_key(L"txtfile"), notes = class_key(L"notes.document"), none = class_key(L"nocommand");
  // For commands, extra names the verb. With null, the list "print, edit" decides, so the /e
  // command comes back rather than the one of "open". The name "Editor" is not stored at txtfile;
  // it comes from the Applications key of the program in its command.
  struct row {
    HKEY key;
    ASSOCSTR str;
    const wchar_t* extra;
    const wchar_t* text;
  } rows[] = {
      {txt, ASSOCSTR_COMMAND, nullptr, L"C:\\Tools\\editor.exe /e \"%1\""},
      {txt, ASSOCSTR_COMMAND, L"open", L"\"C:\\Tools\\editor.exe\" \"%1\""},
      {txt, ASSOCSTR_EXECUTABLE, nullptr, L"C:\\Tools\\editor.exe"},
      {txt, ASSOCSTR_FRIENDLYAPPNAME, nullptr, L"Editor"},
      {txt, ASSOCSTR_DEFAULTICON, nullptr, L"C:\\Icons\\text.ico,-3"},
      {notes, ASSOCSTR_FRIENDLYAPPNAME, nullptr, L"Notes"},
      {notes, ASSOCSTR_DEFAULTICON, nullptr, L"<failed>"},
      {none, ASSOCSTR_EXECUTABLE, nullptr, L"<failed>"},
      {none, ASSOCSTR_FRIENDLYAPPNAME, nullptr, L"<failed>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.str) + " " + narrow(r.text));
    EXPECT_EQ(string_of(r.key, r.str, r.extra), r.text);
  }
  // "writer.exe" has no friendly name anywhere: its file name stands in.
  HKEY writer = class_key(L"Applications\\writer.exe");
  EXPECT_EQ(string_of(writer, ASSOCSTR_FRIENDLYAPPNAME), L"writer.exe");
  DWORD chars = 0;
  // A missing association wins over the size query: the null buffer would otherwise give S_FALSE,
  // as it does for "Editor" below.
  EXPECT_EQ(AssocQueryStringByKeyW(0, ASSOCSTR_EXECUTABLE, none, nullptr, nullptr, &chars),
            HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  // A string the key has no value for, and one no key answers.
  EXPECT_EQ(AssocQueryStringByKeyW(0, ASSOCSTR_INFOTIP, txt, nullptr, nullptr, &chars),
            HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  EXPECT_EQ(AssocQueryStringByKeyW(0, ASSOCSTR_CONTENTTYPE, txt, nullptr, nullptr, &chars), E_INVALIDARG);

  // "Editor": 7 characters with the terminator.
  chars = 0;
  // A null buffer asks for the size only, and S_FALSE rather than S_OK says that no text was
  // delivered.
  EXPECT_EQ(AssocQueryStringByKeyW(0, ASSOCSTR_FRIENDLYAPPNAME, txt, nullptr, nullptr, &chars), S_FALSE);
  EXPECT_EQ(chars, 7u);
  // Filled without a terminator, so any character written by the next call would show.
  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  chars = 4;
  EXPECT_EQ(AssocQueryStringByKeyW(ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYAPPNAME, txt, nullptr, small, &chars), E_POINTER);
  EXPECT_EQ(chars, 7u);
  // The length is given because the untouched buffer has no terminator to stop at.
  EXPECT_EQ(std::wstring(small, 4), L"xxxx") << "nothing is written without truncation";
  chars = 4;
  // Without ASSOCF_NOTRUNCATE the same short buffer gets what fits: four places hold "Edi" and a
  // terminator. The result is still E_POINTER, and the count still gives the full 7.
  EXPECT_EQ(AssocQueryStringByKeyW(0, ASSOCSTR_FRIENDLYAPPNAME, txt, nullptr, small, &chars), E_POINTER);
  EXPECT_EQ(chars, 7u);
  EXPECT_EQ(std::wstring(small), L"Edi");
  // The boundary case: 7 places are exactly enough for 6 letters and the terminator, so even
  // ASSOCF_NOTRUNCATE succeeds.
  wchar_t exact[7] = {};
  chars = 7;
  EXPECT_EQ(AssocQueryStringByKeyW(ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYAPPNAME, txt, nullptr, exact, &chars), S_OK);
  EXPECT_EQ(std::wstring(exact), L"Editor");
  EXPECT_EQ(AssocQueryStringByKeyW(0, ASSOCSTR_FRIENDLYAPPNAME, nullptr, nullptr, exact, &chars), E_INVALIDARG);
  for (HKEY key : {txt, notes, none, writer}) RegCloseKey(key);
}

// One object is asked before Init, then set up from a name and later from an open key, with a
// failed Init in between that must not keep it from being used again.
TEST_F(ShellAssociations, TheQueryObjectAnswersForItsAssociation) {
  ATL::CComPtr<IQueryAssociations> query;
  EXPECT_EQ(AssocCreate(CLSID_ShellLink, IID_IQueryAssociations, reinterpret_cast<void**>(&query)),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query)), S_OK);
  DWORD chars = 0;
  // Before Init there is no association to answer for, which is reported as E_UNEXPECTED and not
  // as a missing association.
  EXPECT_EQ(query->GetString(0, ASSOCSTR_COMMAND, nullptr, nullptr, &chars), E_UNEXPECTED);
  ASSERT_EQ(query->Init(0, L".txt", nullptr, nullptr), S_OK);
  wchar_t text[64] = {};
  // The count is both input and output: it goes in as the buffer's room and comes back as the
  // text's size, so it is set again before each call that passes a buffer.
  chars = 64;
  EXPECT_EQ(query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYAPPNAME, nullptr, text, &chars), S_OK);
  EXPECT_EQ(std::wstring(text), L"Editor");
  HKEY key = nullptr;
  ASSERT_EQ(query->GetKey(0, ASSOCKEY_APP, nullptr, &key), S_OK);
  EXPECT_EQ(id_of(key), L"editor app");
  RegCloseKey(key);
  EXPECT_EQ(query->Init(ASSOCF_INIT_IGNOREUNKNOWN, L".nothing", nullptr, nullptr),
            HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  HKEY folder = class_key(L"Folder");
  ASSERT_EQ(query->Init(0, nullptr, folder, nullptr), S_OK);
  // The key is closed straight after Init while the queries below still expect answers from it, so
  // the object must not depend on the caller's handle.
  RegCloseKey(folder);
  chars = 64;
  EXPECT_EQ(query->GetString(0, ASSOCSTR_EXECUTABLE, nullptr, text, &chars), S_OK);
  EXPECT_EQ(std::wstring(text), L"C:\\Tools\\browser.exe");
  ASSERT_EQ(query->GetKey(0, ASSOCKEY_CLASS, nullptr, &key), S_OK);
  EXPECT_EQ(id_of(key), L"folder");
  RegCloseKey(key);
  EXPECT_EQ(query->GetData(0, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
}

// The order comes from three sources: the extension's default class, then OpenWithProgids, then
// OpenWithList. txtfile stands in the first two and is offered once. nocommand drops out for want
// of a command, and missing.exe because nothing is registered under its name.
TEST_F(ShellAssociations, RecommendedHandlersComeOncePerProgramKeyInOrder) {
  ATL::CComPtr<IEnumAssocHandlers> handlers;
  EXPECT_EQ(SHAssocEnumHandlers(nullptr, ASSOC_FILTER_RECOMMENDED, &handlers), E_INVALIDARG);
  ASSERT_EQ(SHAssocEnumHandlers(L".txt", ASSOC_FILTER_RECOMMENDED, &handlers), S_OK);
  // The icon is the class's DefaultIcon split at its comma, as in "C:\Icons\text.ico,-3". The
  // other two classes have none, so the program itself with index 0 is expected. A handler from
  // OpenWithList has its Applications path as its progid.
  struct expected {
    const wchar_t* name;
    const wchar_t* ui_name;
    const wchar_t* icon;
    int index;
    const wchar_t* progid;
  } rows[] = {
      {L"C:\\Tools\\editor.exe", L"Editor", L"C:\\Icons\\text.ico", -3, L"txtfile"},
      {L"C:\\Tools\\notes.exe", L"Notes", L"C:\\Tools\\notes.exe", 0, L"notes.document"},
      {L"C:\\Tools\\writer.exe", L"writer.exe", L"C:\\Tools\\writer.exe", 0, L"Applications\\writer.exe"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.name));
    ATL::CComPtr<IAssocHandler> handler;
    ULONG fetched = 0;
    ASSERT_EQ(handlers->Next(1, &handler, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    LPWSTR text = nullptr;
    ASSERT_EQ(handler->GetName(&text), S_OK);
    EXPECT_EQ(taken(text), r.name);
    ASSERT_EQ(handler->GetUIName(&text), S_OK);
    EXPECT_EQ(taken(text), r.ui_name);
    // An index no row expects, so a getter that forgets to write it fails even where 0 is right.
    int index = 99;
    ASSERT_EQ(handler->GetIconLocation(&text, &index), S_OK);
    EXPECT_EQ(taken(text), r.icon);
    EXPECT_EQ(index, r.index);
    EXPECT_EQ(handler->IsRecommended(), S_OK);
    ATL::CComPtr<IObjectWithProgID> with_progid;
    ASSERT_EQ(handler->QueryInterface(IID_IObjectWithProgID, reinterpret_cast<void**>(&with_progid)), S_OK);
    ASSERT_EQ(with_progid->GetProgID(&text), S_OK);
    EXPECT_EQ(taken(text), r.progid);
  }
  // All three handlers are used up. Asking for two more gives S_FALSE, and fetched must be
  // overwritten with 0 instead of keeping its 7.
  IAssocHandler* past[2] = {};
  ULONG fetched = 7;
  EXPECT_EQ(handlers->Next(2, past, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST_F(ShellAssociations, AHandlersInvokerOpensEachItemThroughItsKey) {
  ATL::CComPtr<IEnumAssocHandlers> handlers;
  ASSERT_EQ(SHAssocEnumHandlers(L".txt", ASSOC_FILTER_NONE, &handlers), S_OK);
  ATL::CComPtr<IAssocHandler> editor;
  // The count pointer may be null when a single handler is asked for. The first one is the editor,
  // by the order checked in the test above.
  ASSERT_EQ(handlers->Next(1, &editor, nullptr), S_OK);
  list_holder folder(parse(L"T:\\Docs")), a(parse(L"T:\\Docs\\a.txt")), b(parse(L"T:\\Docs\\b.txt"));
  // Child ids are relative to the folder. They point into the lists held by a and b, so those
  // holders must outlive the creation of the data object.
  PCUITEMID_CHILD items[] = {ILFindLastID(a.pidl), ILFindLastID(b.pidl)};
  ATL::CComPtr<IDataObject> data;
  ASSERT_EQ(SHCreateDataObject(folder.pidl, 2, items, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
  ATL::CComPtr<IAssocHandlerInvoker> invoker;
  EXPECT_EQ(editor->CreateInvoker(nullptr, &invoker), E_INVALIDARG);
  ASSERT_EQ(editor->CreateInvoker(data, &invoker), S_OK);
  EXPECT_EQ(invoker->SupportsSelection(), S_OK);
  // One answer for each item, in order: 42 is above 32 and so a success, while the second item
  // fails. Invoke must report that failure even though the first file was opened.
  win::shell::script_shell_execute({42, SE_ERR_NOASSOC});
  EXPECT_EQ(invoker->Invoke(), HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  auto calls = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].file, L"T:\\Docs\\a.txt");
  EXPECT_EQ(calls[1].file, L"T:\\Docs\\b.txt");
  for (const auto& call : calls) {
    // The handler passes its open class key instead of a class name, so the file is opened by the
    // chosen handler and not by the default of its extension.
    EXPECT_EQ(call.mask, SEE_MASK_CLASSKEY);
    ASSERT_NE(call.class_key, nullptr);
  }
  // Clears the two recorded calls so that the count below belongs to the handler's own Invoke.
  // With no script left, both calls succeed.
  win::shell::reset_shell_executes();
  EXPECT_EQ(editor->Invoke(data), S_OK);
  EXPECT_EQ(win::shell::recorded_shell_execute_exs().size(), 2u);
  // A data object without an ID-list array cannot be read.
  scripted_data empty;
  EXPECT_EQ(editor->Invoke(&empty), DV_E_FORMATETC);
}

// The returned command line has the program in quotes even where the template has none, with
// single spacing: "  C:\Tools\tool.exe   %1" loses its leading blanks and keeps one space before
// %1. An unclosed quote, an empty quoted name and a blank text are all refused.
TEST_F(ShellAssociations, CommandTemplatesSplitIntoProgramAndParameters) {
  struct row {
    const wchar_t* text;
    HRESULT result;
    const wchar_t* application;
    const wchar_t* command_line;
    const wchar_t* parameters;
  } rows[] = {
      {L"\"C:\\Program Files\\Tool\\tool.exe\" --new \"%1\"", S_OK, L"C:\\Program Files\\Tool\\tool.exe",
       L"\"C:\\Program Files\\Tool\\tool.exe\" --new \"%1\"", L"--new \"%1\""},
      {L"  C:\\Tools\\tool.exe   %1", S_OK, L"C:\\Tools\\tool.exe", L"\"C:\\Tools\\tool.exe\" %1", L"%1"},
      {L"C:\\Tools\\tool.exe", S_OK, L"C:\\Tools\\tool.exe", L"\"C:\\Tools\\tool.exe\"", L""},
      {L"\"C:\\Tools\\tool.exe --open", E_INVALIDARG, nullptr, nullptr, nullptr},
      {L"\"\" %1", E_INVALIDARG, nullptr, nullptr, nullptr},
      {L"   ", E_INVALIDARG, nullptr, nullptr, nullptr},
      {L"", E_INVALIDARG, nullptr, nullptr, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.text));
    // Only application starts with a non-null value, so it is the one output whose null after a
    // failure proves that the function cleared it.
    LPWSTR application = reinterpret_cast<LPWSTR>(1), line = nullptr, parameters = nullptr;
    EXPECT_EQ(SHEvaluateSystemCommandTemplate(r.text, &application, &line, &parameters), r.result);
    if (r.result == S_OK) {
      EXPECT_EQ(taken(application), r.application);
      EXPECT_EQ(taken(line), r.command_line);
      EXPECT_EQ(taken(parameters), r.parameters);
    } else {
      EXPECT_EQ(application, nullptr);
      EXPECT_EQ(line, nullptr);
      EXPECT_EQ(parameters, nullptr);
    }
  }
  LPWSTR application = nullptr;
  // The command line and the parameters are optional outputs. The program is returned as written,
  // with no search for a full path.
  EXPECT_EQ(SHEvaluateSystemCommandTemplate(L"a.exe b", &application, nullptr, nullptr), S_OK);
  EXPECT_EQ(taken(application), L"a.exe");
  EXPECT_EQ(SHEvaluateSystemCommandTemplate(nullptr, &application, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(ShellAssociations, IconLocationsURLsAndExtensions) {
  // The last comma splits, so "C:\a,b.dll,2" keeps its first one. Text after the comma that is not
  // a number gives index 0 but is still cut off, and a number too large for an int stops at
  // 0x7FFFFFFF. Quotes around the file are removed.
  struct icon_row {
    const wchar_t* text;
    const wchar_t* file;
    int index;
  } icons[] = {
      {L"C:\\a.dll,3", L"C:\\a.dll", 3},
      {L"C:\\a.dll,-12", L"C:\\a.dll", -12},
      {L"C:\\a,b.dll,2", L"C:\\a,b.dll", 2},
      {L"C:\\a.ico", L"C:\\a.ico", 0},
      {L"\"C:\\My Icons\\a.ico\",1", L"C:\\My Icons\\a.ico", 1},
      {L"C:\\a.dll,abc", L"C:\\a.dll", 0},
      {L"C:\\a.dll,99999999999", L"C:\\a.dll", 0x7FFFFFFF},
      {L"", L"", 0},
  };
  for (const auto& r : icons) {
    SCOPED_TRACE(narrow(r.text));
    // The function cuts the text in place, so each row works on a writable copy and not on the
    // literal.
    std::wstring text = r.text;
    EXPECT_EQ(PathParseIconLocationW(text.data()), r.index);
    // Going through c_str() stops at the new terminator. The string's own size does not change:
    // "C:\a.dll,3" still counts 10 characters after being cut to 8.
    EXPECT_EQ(std::wstring(text.c_str()), r.file);
  }
  EXPECT_EQ(PathParseIconLocationW(nullptr), 0);

  // A scheme needs more than one letter, or the drive in "C:\a.txt" would pass as one, and it
  // cannot begin with a digit, as "1http" does. No "//" is needed after the colon.
  struct url_row {
    const wchar_t* text;
    BOOL url;
  } urls[] = {
      {L"https://example.test/a", TRUE}, {L"mailto:someone@example.test", TRUE}, {L"file:///C:/a.txt", TRUE},
      {L"ms-settings:display", TRUE},     {L"C:\\a.txt", FALSE},                  {L"a.txt", FALSE},
      {L"\\\\server\\share", FALSE},      {L"1http://x", FALSE},                  {L"", FALSE},
  };
  for (const auto& r : urls) EXPECT_EQ(PathIsURLW(r.text), r.url) << narrow(r.text);
  EXPECT_EQ(PathIsURLW(nullptr), FALSE);

  // Only a dot in the last path component counts, with both slashes as separators, so the dots in
  // "x.y" and "dir.d" are ignored. A space after the dot cancels it, as in "a. b", while a name
  // that starts with its only dot is all extension.
  struct extension_row {
    const wchar_t* text;
    const wchar_t* extension;
  } extensions[] = {
      {L"a.txt", L".txt"},           {L"C:\\x.y\\a.tar.gz", L".gz"}, {L"C:\\x.y\\name", L""},
      {L"notes", L""},               {L"a. b", L""},                 {L".profile", L".profile"},
      {L"C:/dir.d/file", L""},
  };
  for (const auto& r : extensions) {
    LPWSTR found = PathFindExtensionW(r.text);
    EXPECT_EQ(std::wstring(found), r.extension) << narrow(r.text);
    // The result points into the caller's text, and with no extension it is expected there too
    // rather than at a separate empty string.
    EXPECT_GE(found, r.text);
  }
  EXPECT_EQ(PathFindExtensionW(nullptr), nullptr);
}

TEST_F(ShellAssociations, ShortPathsAreTheLongOnes) {
  wchar_t buffer[64] = {};
  // On success the count leaves out the terminator: "T:\Docs\a.txt" has 13 characters.
  EXPECT_EQ(GetShortPathNameW(L"T:\\Docs\\a.txt", buffer, 64), 13u);
  EXPECT_EQ(std::wstring(buffer), L"T:\\Docs\\a.txt");
  // When the buffer is missing or too small, the result is the room needed with the terminator,
  // 14. A buffer of 13 is one short, so a caller has to compare the result with its buffer size
  // and not just with zero.
  EXPECT_EQ(GetShortPathNameW(L"T:\\Docs\\a.txt", nullptr, 0), 14u);
  EXPECT_EQ(GetShortPathNameW(L"T:\\Docs\\a.txt", buffer, 13), 14u);
  // Cleared so that the code read afterwards can only come from the failing call.
  SetLastError(0);
  EXPECT_EQ(GetShortPathNameW(L"T:\\Docs\\missing.txt", buffer, 64), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetShortPathNameW(L"https://example.test/", buffer, 64), 0u);
  EXPECT_EQ(GetShortPathNameW(nullptr, buffer, 64), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ShellAssociations, IndirectStringsByNameAndByOrdinal) {
  wchar_t program[4096] = {};
  DWORD n = GetModuleFileNameW(nullptr, program, 4096);
  // Built from the returned length, because each source below has to name the very module that
  // carries the string.
  const std::wstring module(program, n);
  HMODULE shlwapi = LoadLibraryW(L"shlwapi.dll");
  ASSERT_NE(shlwapi, nullptr);
  using loader = HRESULT(LPCWSTR, LPWSTR, UINT, void**);
  // An ordinal travels in the pointer argument itself, as a small number in place of a name's
  // address. It must give the same function as the lookup by name.
  auto* by_ordinal = reinterpret_cast<loader*>(GetProcAddress(shlwapi, reinterpret_cast<LPCSTR>(ULONG_PTR{487})));
  auto* by_name = reinterpret_cast<loader*>(GetProcAddress(shlwapi, "SHLoadIndirectString"));
  // The neighbouring ordinal must fail, which shows that numbers are looked up and not all
  // answered with one function.
  EXPECT_EQ(GetProcAddress(shlwapi, reinterpret_cast<LPCSTR>(ULONG_PTR{488})), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(shlwapi);
  ASSERT_NE(by_ordinal, nullptr);
  EXPECT_EQ(by_ordinal, by_name);
  // A source is "@", a module and ",-" with the string's id; text without "@" is copied as it is.
  // A missing comma, an empty id and one out of range are E_INVALIDARG, while a well-formed source
  // whose module or string does not exist gets its own error.
  struct row {
    std::wstring source;
    UINT size;
    HRESULT result;
    const wchar_t* text;
  } rows[] = {
      {L"@" + module + L",-" + std::to_wstring(k_string_id), 64, S_OK, L"Open with Writer"},
      {L"@" + module + L",-" + std::to_wstring(k_string_id), 16, E_POINTER, L""},
      {L"@" + module + L",-9999", 64, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), L"-"},
      {L"@C:\\nowhere\\none.dll,-1", 64, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"-"},
      {L"@" + module, 64, E_INVALIDARG, L"-"},
      {L"@" + module + L",-", 64, E_INVALIDARG, L"-"},
      {L"@" + module + L",-99999999999", 64, E_INVALIDARG, L"-"},
      {L"Plain text", 64, S_OK, L"Plain text"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.source));
    // Holds "-" beforehand, so the rows can tell an untouched buffer from an emptied one: only the
    // buffer that is too small comes back empty. The real array always has 64 places, whatever
    // size the row claims.
    wchar_t out[64] = {L'-', 0};
    EXPECT_EQ(by_ordinal(r.source.c_str(), out, r.size, nullptr), r.result);
    EXPECT_EQ(std::wstring(out), r.text);
  }
}

TEST_F(ShellAssociations, ShellExecuteExIsRecordedAndAnsweredFromTheScript) {
  HKEY key = class_key(L"txtfile");
  // Each row gives a scripted answer and what the caller must see for it. The error is compared
  // for failures only, so the 0 in the first row is never checked.
  struct row {
    INT_PTR answer;
    BOOL result;
    DWORD error;
  } rows[] = {
      {42, TRUE, 0},
      {SE_ERR_FNF, FALSE, ERROR_FILE_NOT_FOUND},
      {SE_ERR_ACCESSDENIED, FALSE, ERROR_ACCESS_DENIED},
      {SE_ERR_NOASSOC, FALSE, ERROR_NO_ASSOCIATION},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer);
    win::shell::reset_shell_executes();
    win::shell::script_shell_execute({r.answer});
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = 0x2000483;
    info.hwnd = reinterpret_cast<HWND>(0x20);
    info.lpVerb = L"edit";
    info.lpFile = L"T:\\Docs\\a.txt";
    info.nShow = SW_SHOWNORMAL;
    info.hkeyClass = key;
    // With this mask the key is the class that counts, so the name set here must not appear in the
    // record; class_name is expected empty below.
    info.lpClass = L"ignored";
    SetLastError(0);
    EXPECT_EQ(ShellExecuteExW(&info), r.result);
    if (!r.result) {
      EXPECT_EQ(GetLastError(), r.error);
    }
    // The raw answer also comes back in hInstApp, for failures as well as for success.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), r.answer);
    // Calls of ShellExecuteExW have a record of their own and must not show up among the plain
    // ShellExecute ones.
    EXPECT_TRUE(win::shell::recorded_shell_executes().empty());
    auto calls = win::shell::recorded_shell_execute_exs();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].answer, r.answer);
    EXPECT_EQ(calls[0].mask, 0x2000483u);
    EXPECT_EQ(calls[0].owner, info.hwnd);
    EXPECT_EQ(calls[0].verb, L"edit");
    EXPECT_EQ(calls[0].file, L"T:\\Docs\\a.txt");
    EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(calls[0].class_key, key);
    EXPECT_EQ(calls[0].class_name, L"");
  }
  win::shell::reset_shell_executes();
  SHELLEXECUTEINFOW named{};
  named.cbSize = sizeof(named);
  // The reverse case: the mask selects the name, so class_name is recorded and class_key stays
  // null. No answer is scripted, and the call succeeds.
  named.fMask = SEE_MASK_CLASSNAME;
  named.lpFile = L"T:\\Docs\\a.txt";
  named.lpClass = L"txtfile";
  EXPECT_TRUE(ShellExecuteExW(&named));
  auto calls = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].class_name, L"txtfile");
  EXPECT_EQ(calls[0].class_key, nullptr);
  SHELLEXECUTEINFOW wrong{};
  // A structure of the wrong size is refused before anything is recorded. The count of 1 at the
  // end covers this call and the null one together.
  wrong.cbSize = 100;
  EXPECT_FALSE(ShellExecuteExW(&wrong));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ShellExecuteExW(nullptr));
  EXPECT_EQ(win::shell::recorded_shell_execute_exs().size(), 1u);
  RegCloseKey(key);
}

TEST_F(ShellAssociations, ThePropertyBagReadsTheKeysValues) {
  HKEY txt = class_key(L"txtfile");
  set(L"txtfile\\shell\\open", L"Extra", L"text");
  HKEY verb = nullptr;
  // Opened through the user's hive with full access, because the key from class_key is for reading
  // only; both lead to the same values.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\txtfile\\shell\\open", 0, KEY_ALL_ACCESS, &verb),
            ERROR_SUCCESS);
  DWORD number = 7;
  ASSERT_EQ(RegSetValueExW(verb, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
            ERROR_SUCCESS);
  ATL::CComPtr<IPropertyBag> bag;
  EXPECT_EQ(SHCreatePropertyBagOnRegKey(txt, L"shell\\missing", STGM_READ, IID_IPropertyBag,
                                        reinterpret_cast<void**>(&bag)),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(SHCreatePropertyBagOnRegKey(txt, L"shell\\open", STGM_READ, IID_IPropertyBag,
                                        reinterpret_cast<void**>(&bag)),
            S_OK);
  VARIANT value;
  // Read takes the variant's type as a request. VT_EMPTY, set here and again by each VariantClear,
  // asks for the value's natural type: a string as VT_BSTR, a REG_DWORD as VT_I4.
  VariantInit(&value);
  ASSERT_EQ(bag->Read(L"Extra", &value, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(value.bstrVal), L"text");
  VariantClear(&value);
  ASSERT_EQ(bag->Read(L"Count", &value, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 7);
  // Asks for a string by type alone; the pointer is set to null so that the request carries no
  // stale data. The stored 7 then comes back as "7".
  value.vt = VT_BSTR;
  value.bstrVal = nullptr;
  ASSERT_EQ(bag->Read(L"Count", &value, nullptr), S_OK) << "converted to the type asked for";
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(value.bstrVal), L"7");
  VariantClear(&value);
  EXPECT_EQ(bag->Read(L"Missing", &value, nullptr), E_INVALIDARG);
  value.vt = VT_I4;
  value.lVal = 1;
  // The bag was made with STGM_READ, so it refuses the write even though the value exists and has
  // the right type.
  EXPECT_EQ(bag->Write(L"Count", &value), E_ACCESSDENIED);

  ATL::CComPtr<IPropertyBag> writable;
  // A null subkey puts the bag on the given key itself, here the same key that the first bag
  // reads.
  ASSERT_EQ(SHCreatePropertyBagOnRegKey(verb, nullptr, STGM_READWRITE, IID_IPropertyBag,
                                        reinterpret_cast<void**>(&writable)),
            S_OK);
  EXPECT_EQ(writable->Write(L"Count", &value), S_OK);
  VARIANT read;
  VariantInit(&read);
  // The bag made earlier for reading must see the 1 written through the other one, so values are
  // read from the registry each time and not kept from creation.
  ASSERT_EQ(bag->Read(L"Count", &read, nullptr), S_OK);
  EXPECT_EQ(read.lVal, 1);
  RegCloseKey(verb);
  RegCloseKey(txt);
}

// The scheme is matched without regard to case, "%61" is decoded to "a", and slashes become
// backslashes. A file URL whose target does not exist gives no list, and neither does a web
// address.
TEST_F(ShellAssociations, AFileURLNamesItsPath) {
  struct row {
    const wchar_t* url;
    const wchar_t* path;
  } rows[] = {
      {L"file:///T:/Docs/a.txt", L"T:\\Docs\\a.txt"},
      {L"FILE:///T:/Docs/%61.txt", L"T:\\Docs\\a.txt"},
      {L"file:///T:/Docs/missing.txt", nullptr},
      {L"https://example.test/a.txt", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.url));
    list_holder list(SHSimpleIDListFromPath(r.url));
    if (!r.path) {
      EXPECT_EQ(list.pidl, nullptr);
      continue;
    }
    ASSERT_NE(list.pidl, nullptr);
    EXPECT_EQ(win::shell::parsing_name_of(list.pidl), r.path);
  }
}

}  // namespace
