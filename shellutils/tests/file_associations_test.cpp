// "Open with" handler sets over a small set of classes in temporary hives: loading, the common
// handlers of several types and of a data object, each way a handler opens a path or URL, and
// registry content that is too long, empty or not what it should be. Every launch is recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shellutils/open_with_handlers.h"
#include "shellutils/tests/shell_fixture.h"

namespace {

using namespace shell_test;

// The same class ids are needed in two forms: the binary one for registering the factories with
// COM, and the text with braces for the registry values. The pairs have to be changed together.
constexpr CLSID k_execute_class = win::guid_from_text("6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
constexpr CLSID k_drop_class = win::guid_from_text("7A2B3C4D-5E6F-4B7C-8D9E-0F1A2B3C4D5E");
constexpr wchar_t k_execute_text[] = L"{6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
constexpr wchar_t k_drop_text[] = L"{7A2B3C4D-5E6F-4B7C-8D9E-0F1A2B3C4D5E}";

// The recorders are made through class factories inside the library's calls, so a test has no
// pointer to ask them. They write here instead, and a test clears the journal before the step it
// wants to look at.
std::vector<std::string> g_journal;

// Cuts each character down to a char, which is right for the ASCII texts used here but would
// garble others.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Base of the recording classes: a plain reference count over the interfaces a class lists.
template <class... Interfaces>
struct recorder : Interfaces... {
  // A new object starts with its creator's reference, so whoever calls new also owes a Release.
  long refs = 1;
  // Release deletes through this base class, so the destructor has to be virtual for the derived
  // members to be destroyed.
  virtual ~recorder() = default;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is copied first, because the member is gone once the object has deleted itself.
    long left = --refs;
    if (left == 0) delete this;
    return left;
  }
};

// A DelegateExecute class: writes each call it gets into the journal.
struct execute_recorder final : recorder<IExecuteCommand, IObjectWithSelection, IInitializeCommand> {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is a base of each of the three interfaces, so a direct cast would be ambiguous. It
    // goes through IExecuteCommand, which also gives the one fixed IUnknown pointer that COM's
    // identity rule asks for.
    if (riid == IID_IUnknown || riid == IID_IExecuteCommand) *ppv = static_cast<IExecuteCommand*>(this);
    else if (riid == IID_IObjectWithSelection) *ppv = static_cast<IObjectWithSelection*>(this);
    else if (riid == IID_IInitializeCommand) *ppv = static_cast<IInitializeCommand*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The setters that the expected journals do not mention are recorded too. Since a test compares
  // the complete list, a call of this one would show up as an extra "keys" entry.
  STDMETHODIMP SetKeyState(DWORD) override { return note("keys"); }
  STDMETHODIMP SetParameters(LPCWSTR) override { return note("parameters"); }
  STDMETHODIMP SetPosition(POINT) override { return note("position"); }
  STDMETHODIMP SetShowWindow(int show) override { return note("show " + std::to_string(show)); }
  STDMETHODIMP SetNoShowUI(BOOL no_ui) override { return note("no-ui " + std::to_string(no_ui)); }
  STDMETHODIMP SetDirectory(LPCWSTR) override { return note("directory"); }
  STDMETHODIMP Execute() override { return note("execute"); }
  // Records the number of items but the path of the first one alone, as in "selection 1
  // T:\Docs\a.txt".
  STDMETHODIMP SetSelection(IShellItemArray* items) override {
    DWORD count = 0;
    items->GetCount(&count);
    ATL::CComPtr<IShellItem> first;
    LPWSTR path = nullptr;
    if (SUCCEEDED(items->GetItemAt(0, &first))) first->GetDisplayName(SIGDN_FILESYSPATH, &path);
    return note("selection " + std::to_string(count) + " " + narrow(taken(path)));
  }
  STDMETHODIMP GetSelection(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP Initialize(LPCWSTR verb, IPropertyBag* bag) override {
    VARIANT value;
    // The variant has to be empty before the bag gets it, and it is cleared at the end whether or
    // not the read worked, which frees a string it received.
    VariantInit(&value);
    std::string extra = "<none>";
    if (bag && SUCCEEDED(bag->Read(L"Extra", &value, nullptr)) && value.vt == VT_BSTR) extra = narrow(value.bstrVal);
    VariantClear(&value);
    return note("initialize " + narrow(verb) + " " + extra);
  }
  // Static, so that drop_recorder can write to the same journal, and it returns S_OK so that a
  // method can record and answer in one statement.
  static HRESULT note(const std::string& call) {
    g_journal.push_back(call);
    return S_OK;
  }
};

struct drop_recorder final : recorder<IDropTarget> {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDropTarget) {
      *ppv = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The effect is recorded as it came in and is not changed, so the value in the later "drop"
  // entry is what the caller passed and not something chosen here.
  STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override {
    return note("enter", data, keys, at, effect);
  }
  // DragOver and DragLeave leave an entry as well, so a caller that does more than enter and drop
  // breaks the expected journal.
  STDMETHODIMP DragOver(DWORD, POINTL, DWORD*) override { return execute_recorder::note("over"); }
  STDMETHODIMP DragLeave() override { return execute_recorder::note("leave"); }
  STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override {
    return note("drop", data, keys, at, effect);
  }
  // Puts the arguments into one line, for example "enter data keys 0 at 0,0 effect 0". The effect
  // pointer is read without a check, so callers have to pass one.
  static HRESULT note(const char* what, IDataObject* data, DWORD keys, POINTL at, DWORD* effect) {
    return execute_recorder::note(std::string(what) + (data ? " data" : " none") + " keys " + std::to_string(keys) +
                                  " at " + std::to_string(at.x) + "," + std::to_string(at.y) + " effect " +
                                  std::to_string(*effect));
  }
};

template <class T>
struct factory_of final : recorder<IClassFactory> {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    // The new object holds one reference of its own and QueryInterface adds the caller's. The
    // Release then drops the first, which leaves the caller as owner or, for a refused interface,
    // deletes the object at once.
    auto* made = new T();
    HRESULT hr = made->QueryInterface(riid, ppv);
    made->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// Answers S_OK (drop) for handlers of the named program.
struct drop_named final : recorder<IShellUtilsFileAssocHandlerFilter> {
  std::wstring dropped;
  explicit drop_named(std::wstring name) : dropped(std::move(name)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // The comma expression sets the pointer, adds the reference and yields S_OK in one go. The
    // filter answers to IUnknown alone and not to its own interface id.
    return riid == IID_IUnknown ? (*ppv = this, AddRef(), S_OK) : E_NOINTERFACE;
  }
  STDMETHODIMP FilterHandler(IShellUtilsFileAssocHandler* handler) override {
    LPWSTR name = nullptr;
    handler->GetName(&name);
    // The comparison is with GetName, which for these handlers is the full program path, so a
    // filter has to be built with a path such as k_writer and not with a display name.
    return taken(name) == dropped ? S_OK : S_FALSE;
  }
};

constexpr wchar_t k_editor[] = L"C:\\Tools\\editor.exe";
constexpr wchar_t k_notes[] = L"C:\\Tools\\notes.exe";
constexpr wchar_t k_writer[] = L"C:\\Tools\\writer.exe";
constexpr wchar_t k_viewer[] = L"C:\\Tools\\viewer.exe";
constexpr wchar_t k_browser[] = L"C:\\Tools\\browser.exe";

class FileAssociations : public ShellUtilsOnTempDrive {
 protected:
  void SetUp() override {
    ShellUtilsOnTempDrive::SetUp();
    ::setenv("QUILLMERE_USER_HIVE", host("user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", host("machine.db3").c_str(), 1);
    write("Docs/c.log", "gamma");
    g_journal.clear();
    win::shell::reset_shell_executes();
    // Must come after the two hive variables are set, so that the keys go into this test's
    // temporary hives.
    seed();
    auto* execute = new factory_of<execute_recorder>();
    auto* drop = new factory_of<drop_recorder>();
    // Registers the factories for this process, so a class id found in the test registry leads to
    // a recorder. The cookies are kept because revoking needs them.
    ASSERT_EQ(CoRegisterClassObject(k_execute_class, execute, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies_[0]),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(k_drop_class, drop, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies_[1]), S_OK);
    // COM holds its own reference to a registered factory until it is revoked, so the one from new
    // can go right away.
    execute->Release();
    drop->Release();
  }
  void TearDown() override {
    // A cookie is still zero if the set-up stopped before that registration, and there is then
    // nothing to revoke.
    for (DWORD cookie : cookies_)
      if (cookie) CoRevokeClassObject(cookie);
    win::shell::reset_shell_executes();
    ShellUtilsOnTempDrive::TearDown();
  }

  static std::wstring classes(const std::wstring& key) { return L"Software\\Classes\\" + key; }
  static void set(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    // Counts the terminator and converts to bytes, so this gives a well-formed string value. Tests
    // that need a malformed one call set_bytes themselves.
    set_bytes(key, name, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // Writes exactly the bytes it is told, so a value can be stored without its terminator. Missing
  // parent keys are created on the way, and a null name stands for the key's default value.
  static void set_bytes(const std::wstring& key, const wchar_t* name, const wchar_t* data, DWORD bytes) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, classes(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(h);
  }
  // The result is ignored on purpose of the callers: they use it to start from nothing, and the
  // key may not be there at all.
  static void remove(const std::wstring& key) { RegDeleteTreeW(HKEY_CURRENT_USER, classes(key).c_str()); }
  static std::wstring quoted(const std::wstring& program) { return L"\"" + program + L"\" \"%1\""; }

  // .txt: its own program (editor), notes by program id, editor again and writer by executable.
  // .log: viewer, notes and writer. .odd: a default program that is not among its handlers.
  static void seed() {
    set(L".txt", nullptr, L"txtfile");
    set(L".txt\\OpenWithProgids", L"txtfile", L"");
    set(L".txt\\OpenWithProgids", L"notes.document", L"");
    set(L".txt\\OpenWithList\\editor.exe", nullptr, L"");
    set(L".txt\\OpenWithList\\writer.exe", nullptr, L"");
    set(L"txtfile\\shell\\open\\command", nullptr, quoted(k_editor));
    set(L"notes.document\\shell\\open\\command", nullptr, quoted(k_notes));
    set(L"notes.document", L"FriendlyAppName", L"Notes");
    set(L"Applications\\editor.exe", L"FriendlyAppName", L"Editor");
    set(L"Applications\\editor.exe\\shell", nullptr, L"OpenOnline Edit");
    set(L"Applications\\editor.exe\\shell\\OpenOnline\\command", nullptr, quoted(k_editor));
    set(L"Applications\\editor.exe\\shell\\Edit\\command", nullptr, quoted(k_editor));
    set(L"Applications\\writer.exe", L"FriendlyAppName", L"Writer");
    set(L"Applications\\writer.exe\\shell\\open\\command", nullptr, quoted(k_writer));
    set(L".log", nullptr, L"logfile");
    set(L".log\\OpenWithProgids", L"notes.document", L"");
    set(L".log\\OpenWithList\\writer.exe", nullptr, L"");
    set(L"logfile\\shell\\open\\command", nullptr, quoted(k_viewer));
    set(L"logfile", L"FriendlyAppName", L"Viewer");
    set(L".odd", nullptr, L"oddfile");
    set(L"oddfile", L"FriendlyAppName", L"Odd Viewer");
    set(L".odd\\OpenWithList\\writer.exe", nullptr, L"");
    set(L"Folder\\shell\\open\\command", nullptr, quoted(k_browser));
    set(L"Folder", L"FriendlyAppName", L"Browser");
    set(L"Unknown\\shell", nullptr, L"openas");
    set(L"Unknown\\shell\\openas\\command", nullptr, L"\"C:\\Tools\\chooser.exe\" \"%1\"");
  }

  // A failure is reported here but does not stop the test, and the returned pointer is then null.
  // Callers therefore assert on it before use.
  static ATL::CComPtr<IShellUtilsFileAssociations> load(const wchar_t* name, int only_default = 0) {
    ATL::CComPtr<IShellUtilsFileAssociations> set;
    EXPECT_EQ(ShellUtils::GetFileAssociations(name, only_default, nullptr, IID_IShellUtilsFileAssociations,
                                              reinterpret_cast<void**>(&set)),
              S_OK)
        << narrow(name);
    return set;
  }
  // Goes through the handlers by index, so the result also shows their order, which the expected
  // lists rely on.
  static std::vector<std::wstring> names(IShellUtilsFileAssociations* set) {
    std::vector<std::wstring> out;
    unsigned count = 0;
    EXPECT_EQ(set->GetCount(&count), S_OK);
    for (unsigned i = 0; i < count; ++i) {
      ATL::CComPtr<IShellUtilsFileAssocHandler> handler;
      EXPECT_EQ(set->GetHandler(i, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&handler)), S_OK);
      LPWSTR name = nullptr;
      EXPECT_EQ(handler->GetName(&name), S_OK);
      out.push_back(taken(name));
    }
    return out;
  }
  // Takes the getter as a member pointer, so one helper serves the name, UI name, menu text and
  // verb text. A failed call gives "<failed>", which none of the expected texts equals.
  static std::wstring text_of(IShellUtilsFileAssocHandler* handler, HRESULT (IShellUtilsFileAssocHandler::*get)(LPWSTR*)) {
    LPWSTR text = nullptr;
    HRESULT hr = (handler->*get)(&text);
    return SUCCEEDED(hr) ? taken(text) : L"<failed>";
  }
  static ATL::CComPtr<IShellUtilsFileAssocHandler> default_of(IShellUtilsFileAssociations* set) {
    ATL::CComPtr<IShellUtilsFileAssocHandler> handler;
    EXPECT_EQ(set->GetDefaultHandler(&handler), S_OK);
    return handler;
  }
  // The handler over the class key "Folder", rebuilt from what the registry holds now.
  static ATL::CComPtr<IShellUtilsFileAssocHandler> folder_handler() {
    auto set = load(L"Folder");
    return set ? default_of(set) : nullptr;
  }
  // The names are relative to T:\Docs. An empty list is allowed and gives a data object without
  // items, which one test needs.
  ATL::CComPtr<IDataObject> data_of(const std::vector<std::wstring>& names) {
    list_holder folder(parse(L"T:\\Docs"));
    // The child ids collected below point into these item lists, so the lists have to live until
    // the data object has been made.
    std::vector<std::unique_ptr<list_holder>> lists;
    std::vector<PCUITEMID_CHILD> items;
    for (const auto& name : names) {
      lists.push_back(std::make_unique<list_holder>(parse(L"T:\\Docs\\" + name)));
      // Points at the last part of the full item list, which is the item relative to its folder.
      // This copies nothing.
      items.push_back(ILFindLastID(lists.back()->pidl));
    }
    ATL::CComPtr<IDataObject> data;
    EXPECT_EQ(SHCreateDataObject(folder.pidl, static_cast<UINT>(items.size()), items.data(), nullptr, IID_IDataObject,
                                 reinterpret_cast<void**>(&data)),
              S_OK);
    return data;
  }
  // Every launch, ShellExecuteW's first and then ShellExecuteExW's, each in its order.
  static std::vector<std::string> launches() {
    std::vector<std::string> out;
    // The two launch functions are recorded separately, so the order between them is lost. The
    // "ex" prefix tells them apart, and expected lists put the plain calls first.
    for (const auto& call : win::shell::recorded_shell_executes())
      out.push_back(narrow(call.verb) + " | " + narrow(call.file) + " | " + narrow(call.parameters) + " | show " +
                    std::to_string(call.show));
    for (const auto& call : win::shell::recorded_shell_execute_exs()) {
      char mask[16];
      std::snprintf(mask, sizeof(mask), "0x%lx", static_cast<unsigned long>(call.mask));
      // Whether a class key was passed is part of the text, because it tells a launch through a
      // registry class from one by file name alone.
      out.push_back("ex " + narrow(call.verb) + " | " + narrow(call.file) + " | show " + std::to_string(call.show) +
                    " | mask " + mask + (call.class_key ? " | class key" : " | no class key"));
    }
    return out;
  }
  // The verb of the only launch there was.
  static std::wstring only_verb() {
    auto plain = win::shell::recorded_shell_executes();
    auto extended = win::shell::recorded_shell_execute_exs();
    EXPECT_EQ(plain.size() + extended.size(), 1u);
    if (plain.size() == 1) return plain[0].verb;
    return extended.empty() ? L"<none>" : extended[0].verb;
  }

  DWORD cookies_[2] = {};
};

TEST_F(FileAssociations, LoadingTable) {
  // For ".txt" the default program gives editor, the program ids add notes, and the executables
  // name editor again and then writer, so the list is editor, notes, writer. "Folder" is a class
  // name without a dot: it gets its one program and no choose-default entry. The extension without
  // keys still gets that entry.
  struct row {
    const wchar_t* name;
    int only_default;
    std::vector<std::wstring> handlers;
    const wchar_t* default_ui_name;
    bool has_choose_default;
  } rows[] = {
      // Editor comes once though two keys name it; the default program goes first.
      {L".txt", 0, {k_editor, k_notes, k_writer}, L"Editor", true},
      {L".TXT", 1, {k_editor}, L"Editor", false},
      // The default program is not among the handlers: none is added, the entry is the default.
      {L".odd", 1, {}, L"Choose default program...", true},
      {L".odd", 0, {k_writer}, L"Choose default program...", true},
      {L"folder", 0, {k_browser}, L"Browser", false},
      {L".none", 0, {}, L"Choose default program...", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.name) + " only default " + std::to_string(r.only_default));
    auto set = load(r.name, r.only_default);
    ASSERT_TRUE(set);
    EXPECT_EQ(names(set), r.handlers);
    auto handler = default_of(set);
    ASSERT_TRUE(handler);
    EXPECT_EQ(text_of(handler, &IShellUtilsFileAssocHandler::GetUIName), r.default_ui_name);
    ATL::CComPtr<IShellUtilsFileAssocHandler> choose;
    // The choose-default entry is there for an extension loaded in full, and also when no default
    // handler was found. In the ".TXT" row neither holds, so asking for it gives E_UNEXPECTED.
    EXPECT_EQ(set->GetChooseDefaultHandler(&choose), r.has_choose_default ? S_OK : E_UNEXPECTED);
    // Starts at -1, so the 0 expected below must have been written by the call.
    int flags = -1;
    EXPECT_EQ(set->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0);
  }
  ATL::CComPtr<IShellUtilsFileAssociations> none;
  EXPECT_EQ(ShellUtils::GetFileAssociations(nullptr, 0, nullptr, IID_IShellUtilsFileAssociations,
                                            reinterpret_cast<void**>(&none)),
            E_INVALIDARG);
  EXPECT_EQ(ShellUtils::GetFileAssociations(L".txt", 0, nullptr, IID_IShellUtilsFileAssociations, nullptr), E_POINTER);
  // A class name without a key has neither handlers nor a choose-default entry to fall back on,
  // unlike the unknown extension in the table. The load fails and leaves the output null.
  remove(L"Folder");
  EXPECT_EQ(ShellUtils::GetFileAssociations(L"Folder", 0, nullptr, IID_IShellUtilsFileAssociations,
                                            reinterpret_cast<void**>(&none)),
            E_FAIL);
  EXPECT_FALSE(none);
}

TEST_F(FileAssociations, TheSetAnswersItsEntriesAndRefusesWhatItLacks) {
  auto set = load(L".txt");
  ASSERT_TRUE(set);
  ATL::CComPtr<IUnknown> object;
  // The set holds three handlers with the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(set->GetHandler(3, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&object)), E_INVALIDARG);
  EXPECT_EQ(set->GetHandler(0, IID_IShellUtilsFileAssocHandler, nullptr), E_POINTER);
  // The index is valid here and the interface is not: a handler does not answer as a set.
  EXPECT_EQ(set->GetHandler(0, IID_IShellUtilsFileAssociations, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  EXPECT_EQ(set->GetDefaultHandler(nullptr), E_POINTER);
  EXPECT_EQ(set->GetCount(nullptr), E_POINTER);

  ATL::CComPtr<IShellUtilsFileAssocHandler> writer;
  ASSERT_EQ(set->GetHandler(2, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&writer)), S_OK);
  EXPECT_EQ(text_of(writer, &IShellUtilsFileAssocHandler::GetUIName), L"Writer");
  EXPECT_EQ(text_of(writer, &IShellUtilsFileAssocHandler::GetMenuText), L"Writer");
  EXPECT_EQ(text_of(writer, &IShellUtilsFileAssocHandler::GetVerbText), L"Writer");
  LPWSTR icon = nullptr;
  int index = -1;
  // No icon is registered for writer, so the location is the program file itself with index 0.
  ASSERT_EQ(writer->GetIconLocation(&icon, &index), S_OK);
  EXPECT_EQ(taken(icon), k_writer);
  EXPECT_EQ(index, 0);

  ATL::CComPtr<IShellUtilsFileAssocHandler> choose;
  // This entry is built from the seeded "Unknown" class, whose "openas" command names chooser.exe.
  // That is why it has a program name although no such handler is listed, while its icon location
  // is not available.
  ASSERT_EQ(set->GetChooseDefaultHandler(&choose), S_OK);
  EXPECT_EQ(text_of(choose, &IShellUtilsFileAssocHandler::GetMenuText), L"Choose default program...");
  EXPECT_EQ(text_of(choose, &IShellUtilsFileAssocHandler::GetVerbText), L"Open");
  EXPECT_EQ(text_of(choose, &IShellUtilsFileAssocHandler::GetName), L"C:\\Tools\\chooser.exe");
  EXPECT_EQ(choose->GetIconLocation(&icon, &index), E_NOTIMPL);
}

TEST_F(FileAssociations, AKeysVerbMenuTextAndFallbacks) {
  // In the first row the "shell" value names two verbs. OpenOnline is skipped although it has a
  // command, and Edit is taken. The indirect menu texts have the form "@module,-id"; when the
  // module or the id cannot be found, the text falls back to "Open" and the verb stays as it is.
  struct row {
    const char* what;
    std::wstring shell;            // the "shell" key's default value, or none when empty
    std::wstring menu;             // the verb key's default value
    const wchar_t* expected_verb;  // as the launch records it
    const wchar_t* menu_text;
  } rows[] = {
      {"OpenOnline is passed over", L"OpenOnline Edit", L"", L"Edit", L"Open"},
      {"an indirect menu text", L"", L"@libQuillmere_ShellUtils.so,-201", L"open", L"Choose default program..."},
      {"an indirect text with a missing id", L"", L"@libQuillmere_ShellUtils.so,-9999", L"open", L"Open"},
      {"an indirect text of a module not loaded", L"", L"@C:\\nowhere\\none.dll,-1", L"open", L"Open"},
      {"a plain menu text", L"", L"Browse", L"open", L"Browse"},
      {"only blanks", L"     ", L"", L"open", L"Open"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The class is built anew for each row, so no verb or menu text of an earlier row is left in
    // it.
    remove(L"Folder");
    set(L"Folder", L"FriendlyAppName", L"Browser");
    if (!r.shell.empty()) set(L"Folder\\shell", nullptr, r.shell);
    std::wstring verb = r.expected_verb;
    set(L"Folder\\shell\\" + verb + L"\\command", nullptr, quoted(k_browser));
    if (!r.menu.empty()) set(L"Folder\\shell\\" + verb, nullptr, r.menu);
    set(L"Folder\\shell\\OpenOnline\\command", nullptr, quoted(L"C:\\Tools\\online.exe"));
    // Loaded after the keys are written, so that the handler is made from this row's content.
    auto handler = folder_handler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(text_of(handler, &IShellUtilsFileAssocHandler::GetMenuText), r.menu_text);
    win::shell::reset_shell_executes();
    EXPECT_EQ(handler->InvokeForPath(nullptr, L"T:\\Docs\\a.txt"), S_OK);
    EXPECT_EQ(only_verb(), r.expected_verb);
  }
  // "edit" stands in for a missing "open" only when no verb was named.
  remove(L"Folder");
  set(L"Folder\\shell\\edit\\command", nullptr, quoted(k_browser));
  auto handler = folder_handler();
  ASSERT_TRUE(handler);
  win::shell::reset_shell_executes();
  EXPECT_EQ(handler->InvokeForPath(nullptr, L"T:\\Docs\\a.txt"), S_OK);
  EXPECT_EQ(only_verb(), L"edit");
  set(L"Folder\\shell", nullptr, L"print");
  // Now "print" is named but has no command. The "edit" command still exists, yet it is not used,
  // and with nothing else to open the class the load fails.
  ATL::CComPtr<IShellUtilsFileAssociations> none;
  EXPECT_EQ(ShellUtils::GetFileAssociations(L"Folder", 0, nullptr, IID_IShellUtilsFileAssociations,
                                            reinterpret_cast<void**>(&none)),
            E_FAIL);
}

TEST_F(FileAssociations, CommonHandlersOfSetsAndDataObjects) {
  auto txt = load(L".txt"), log = load(L".log"), odd = load(L".odd"), folder = load(L"Folder");
  ASSERT_TRUE(txt && log && odd && folder);
  ATL::CComPtr<IShellUtilsFileAssociations> both;
  // The .txt set is editor, notes, writer and the .log set is viewer, notes, writer. What both
  // hold is notes and writer, and as neither default is common, the first common handler becomes
  // the default.
  ASSERT_EQ(ShellUtils::FindCommonHandlersInFileAssociations(txt, log, nullptr, IID_IShellUtilsFileAssociations,
                                                             reinterpret_cast<void**>(&both)),
            S_OK);
  EXPECT_EQ(names(both), (std::vector<std::wstring>{k_notes, k_writer}));
  EXPECT_EQ(text_of(default_of(both), &IShellUtilsFileAssocHandler::GetName), k_notes);
  ATL::CComPtr<IShellUtilsFileAssocHandler> choose;
  EXPECT_EQ(both->GetChooseDefaultHandler(&choose), E_UNEXPECTED);

  // The filter drops the only common handler: it stays all the same.
  auto* filter = new drop_named(k_writer);
  // The smart pointer has to be empty before its address is passed again, otherwise the set it
  // holds would be overwritten without a release.
  both.Release();
  // .log and .odd share writer alone, and the filter drops exactly that. The handler is kept so
  // that the result is not left empty.
  ASSERT_EQ(ShellUtils::FindCommonHandlersInFileAssociations(log, odd, filter, IID_IShellUtilsFileAssociations,
                                                             reinterpret_cast<void**>(&both)),
            S_OK);
  EXPECT_EQ(names(both), (std::vector<std::wstring>{k_writer}));
  // With another common handler left, the dropped one goes.
  both.Release();
  ASSERT_EQ(ShellUtils::FindCommonHandlersInFileAssociations(txt, log, filter, IID_IShellUtilsFileAssociations,
                                                             reinterpret_cast<void**>(&both)),
            S_OK);
  EXPECT_EQ(names(both), (std::vector<std::wstring>{k_notes}));
  // Gives up the reference from new, once the last call that uses the filter is done.
  filter->Release();

  both.Release();
  // The two sets have no program in common, so the call fails and hands out nothing instead of an
  // empty set.
  EXPECT_EQ(ShellUtils::FindCommonHandlersInFileAssociations(txt, folder, nullptr, IID_IShellUtilsFileAssociations,
                                                             reinterpret_cast<void**>(&both)),
            E_FAIL);
  EXPECT_FALSE(both);
  EXPECT_EQ(ShellUtils::FindCommonHandlersInFileAssociations(nullptr, folder, nullptr, IID_IShellUtilsFileAssociations,
                                                             reinterpret_cast<void**>(&both)),
            E_INVALIDARG);
  EXPECT_EQ(ShellUtils::FindCommonHandlersInFileAssociations(txt, log, nullptr, IID_IShellUtilsFileAssociations, nullptr),
            E_POINTER);

  struct row {
    // The first row mixes two types, so it must give the same two handlers as the .txt and .log
    // sets above. The second has a single type and keeps its complete list, and the third is a
    // folder, which is opened through the "Folder" class.
    std::vector<std::wstring> items;
    std::vector<std::wstring> handlers;
  } rows[] = {
      {{L"a.txt", L"b.txt", L"c.log"}, {k_notes, k_writer}},
      {{L"a.txt"}, {k_editor, k_notes, k_writer}},
      {{L"Sub"}, {k_browser}},
  };
  // Both codes must lead to the same handlers, so a difference between them points to how the
  // items are read.
  for (long code : {13L, 7L}) {
    use_code(code);
    for (const auto& r : rows) {
      SCOPED_TRACE(narrow(r.items[0]) + " code " + std::to_string(code));
      auto data = data_of(r.items);
      ATL::CComPtr<IShellUtilsFileAssociations> set;
      ASSERT_EQ(ShellUtils::GetDataObjectAssociations(data, nullptr, IID_IShellUtilsFileAssociations,
                                                      reinterpret_cast<void**>(&set)),
                S_OK);
      EXPECT_EQ(names(set), r.handlers);
    }
  }
  ATL::CComPtr<IShellUtilsFileAssociations> set;
  EXPECT_EQ(ShellUtils::GetDataObjectAssociations(nullptr, nullptr, IID_IShellUtilsFileAssociations,
                                                  reinterpret_cast<void**>(&set)),
            E_INVALIDARG);
  // A data object without items is told apart from a missing one: E_FAIL here, E_INVALIDARG for
  // null.
  auto empty = data_of({});
  EXPECT_EQ(ShellUtils::GetDataObjectAssociations(empty, nullptr, IID_IShellUtilsFileAssociations,
                                                  reinterpret_cast<void**>(&set)),
            E_FAIL);
}

TEST_F(FileAssociations, OpeningAPathTakesTheBranchItsCaseCalls) {
  // The drive part has 3 characters and 215 more make 218. The row with substr(0, 217) is one
  // below the limit, so the two together pin the exact length at which an office program is
  // started directly.
  const std::wstring long_path = L"T:\\" + std::wstring(215, L'p');  // 218 characters
  const std::wstring url = L"https://example.test/a?b=1";
  struct row {
    const char* what;
    // A URL takes the place of %1 and keeps the quotes around it. In a template without %1 the URL
    // alone becomes the parameters, so the "--new" of that row does not appear in its launch.
    std::wstring command;
    std::wstring path;
    // The results the recorded launches return, in order; with an empty script they succeed. As
    // with ShellExecuteW, values above 32 mean success, so 42 does, while 2 is a missing file and
    // 31 a missing association. With {31, 42} the template fails for want of an association and
    // the second launch, through the class key, succeeds.
    std::vector<INT_PTR> script;
    // The first row is scripted to fail with 2 and still expects S_OK, because the result of that
    // direct start is not passed on. For a URL a 2 becomes a plain E_FAIL, while through the class
    // key it comes back as the matching Win32 error.
    HRESULT result;
    std::vector<std::string> launches;
  } rows[] = {
      {"a long path with an office program", quoted(L"C:\\Office\\WINWORD.EXE"), long_path, {2}, S_OK,
       {"open | C:\\Office\\WINWORD.EXE | " + narrow(long_path) + " | show 1"}},
      {"one character shorter", quoted(L"C:\\Office\\WINWORD.EXE"), long_path.substr(0, 217), {}, S_OK,
       {"ex open | " + narrow(long_path.substr(0, 217)) + " | show 1 | mask 0x2000483 | class key"}},
      {"a long path with another program", quoted(k_browser), long_path, {}, S_OK,
       {"ex open | " + narrow(long_path) + " | show 1 | mask 0x2000483 | class key"}},
      {"a URL into the template's %1", L"\"C:\\Tools\\browser.exe\" --new \"%1\"", url, {42}, S_OK,
       {"open | C:\\Tools\\browser.exe | --new \"" + narrow(url) + "\" | show 1"}},
      {"a template without %1", L"\"C:\\Tools\\browser.exe\" --new", url, {}, S_OK,
       {"open | C:\\Tools\\browser.exe | " + narrow(url) + " | show 1"}},
      {"no association goes on to the class key", quoted(k_browser), url, {31, 42}, S_OK,
       {"open | C:\\Tools\\browser.exe | \"" + narrow(url) + "\" | show 1",
        "ex open | " + narrow(url) + " | show 1 | mask 0x2000483 | class key"}},
      {"another failure of the template", quoted(k_browser), url, {2}, E_FAIL,
       {"open | C:\\Tools\\browser.exe | \"" + narrow(url) + "\" | show 1"}},
      {"a plain path through the class key", quoted(k_browser), L"T:\\Docs\\a.txt", {}, S_OK,
       {"ex open | T:\\Docs\\a.txt | show 1 | mask 0x2000483 | class key"}},
      {"its failure", quoted(k_browser), L"T:\\Docs\\a.txt", {2}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       {"ex open | T:\\Docs\\a.txt | show 1 | mask 0x2000483 | class key"}},
      {"no association there", quoted(k_browser), L"T:\\Docs\\a.txt", {31}, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION),
       {"ex open | T:\\Docs\\a.txt | show 1 | mask 0x2000483 | class key"}},
      {"a URL with a quote starts nothing", quoted(k_browser), L"https://example.test/\" --evil \"x", {},
       E_INVALIDARG, {}},
      {"an empty path", quoted(k_browser), L"", {}, E_INVALIDARG, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    set(L"Folder\\shell\\open\\command", nullptr, r.command);
    auto handler = folder_handler();
    ASSERT_TRUE(handler);
    win::shell::reset_shell_executes();
    win::shell::script_shell_execute(r.script);
    EXPECT_EQ(handler->InvokeForPath(nullptr, r.path.c_str()), r.result);
    // Compares the complete list, so a launch too many fails the row as well as a wrong one. The
    // refused URL and the empty path have to leave it empty.
    EXPECT_EQ(launches(), r.launches);
  }
}

TEST_F(FileAssociations, URLsGoThroughDelegateExecuteFromCode10) {
  set(L"Folder\\shell\\open\\command", nullptr, L"\"C:\\Tools\\browser.exe\" \"%1\"");
  set(L"Folder\\shell\\open\\command", L"DelegateExecute", k_execute_text);
  set(L"Folder\\shell\\open", L"Extra", L"from the verb key");
  // A file URL is used because the DelegateExecute class receives items and not text: the journal
  // shows the URL turned into the path T:\Docs\a.txt.
  const wchar_t* url = L"file:///T:/Docs/a.txt";
  struct row {
    long code;
    // The order is part of the check: the selection and the verb's properties have to be set
    // before "execute", which comes last. The class is told to show with 5, while the launches
    // through the template record 1.
    std::vector<std::string> journal;
    std::vector<std::string> launches;
  } rows[] = {
      {13,
       {"selection 1 T:\\Docs\\a.txt", "initialize open from the verb key", "no-ui 1", "show 5", "execute"},
       {}},
      {9, {}, {"open | C:\\Tools\\browser.exe | \"file:///T:/Docs/a.txt\" | show 1"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    use_code(13);
    // Code 9 is reached by reporting Windows version 6.0. The use_code(13) before it puts the row
    // on a known state first, whatever the previous row reported.
    if (r.code == 9) {
      win::windows_version vista;
      vista.platform_id = VER_PLATFORM_WIN32_NT;
      vista.major = 6;
      vista.minor = 0;
      win::set_reported_version(vista);
    }
    g_journal.clear();
    win::shell::reset_shell_executes();
    // Loaded after the version is set, so that loading and opening see the same one.
    auto handler = folder_handler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->InvokeForPath(nullptr, url), S_OK);
    EXPECT_EQ(g_journal, r.journal);
    EXPECT_EQ(launches(), r.launches);
  }
  // A class id that is no class id leaves the URL to the template.
  use_code(13);
  set(L"Folder\\shell\\open\\command", L"DelegateExecute", L"not-a-class-id");
  g_journal.clear();
  win::shell::reset_shell_executes();
  auto handler = folder_handler();
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->InvokeForPath(nullptr, url), S_OK);
  EXPECT_TRUE(g_journal.empty());
  // The value exists but cannot be read as a class id, so no object is made, and the URL is
  // launched once as if the value were not there.
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(FileAssociations, SeveralItemsGoToTheDropTargetAndOneIsOpened) {
  set(L"Folder\\shell\\open\\DropTarget", L"CLSID", k_drop_text);
  auto handler = folder_handler();
  ASSERT_TRUE(handler);
  auto two = data_of({L"a.txt", L"b.txt"});
  EXPECT_EQ(handler->Invoke(nullptr, two), S_OK);
  // Two items reach the drop target as one data object, in one enter and one drop, and nothing is
  // launched. For a single item further down the registered drop target is passed over and the
  // item is opened through the class key.
  EXPECT_EQ(g_journal, (std::vector<std::string>{"enter data keys 0 at 0,0 effect 0", "drop data keys 0 at 0,0 effect 0"}));
  EXPECT_TRUE(launches().empty());
  g_journal.clear();
  auto one = data_of({L"a.txt"});
  EXPECT_EQ(handler->Invoke(nullptr, one), S_OK);
  EXPECT_TRUE(g_journal.empty());
  EXPECT_EQ(launches(), (std::vector<std::string>{"ex open | T:\\Docs\\a.txt | show 1 | mask 0x2000483 | class key"}));
  EXPECT_EQ(handler->Invoke(nullptr, nullptr), E_INVALIDARG);

  // The choose-default entry takes one item at most.
  auto set = load(L".txt");
  ATL::CComPtr<IShellUtilsFileAssocHandler> choose;
  ASSERT_EQ(set->GetChooseDefaultHandler(&choose), S_OK);
  win::shell::reset_shell_executes();
  // Refused before a launch, as the empty list below confirms. The single item after it goes out
  // with the verb "openas", the one seeded for the "Unknown" class.
  EXPECT_EQ(choose->Invoke(nullptr, two), E_INVALIDARG);
  EXPECT_TRUE(launches().empty());
  EXPECT_EQ(choose->Invoke(nullptr, one), S_OK);
  EXPECT_EQ(launches(), (std::vector<std::string>{"ex openas | T:\\Docs\\a.txt | show 1 | mask 0x2000483 | class key"}));
}

TEST_F(FileAssociations, AShellHandlerOpensItemsAndURLsThroughItsKey) {
  auto set = load(L".txt");
  ATL::CComPtr<IShellUtilsFileAssocHandler> editor, notes;
  // The indexes follow the order of the .txt list, editor at 0 and notes at 1.
  ASSERT_EQ(set->GetHandler(0, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&editor)), S_OK);
  ASSERT_EQ(set->GetHandler(1, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&notes)), S_OK);
  EXPECT_EQ(notes->Invoke(nullptr, data_of({L"a.txt"})), S_OK);
  EXPECT_EQ(notes->InvokeForPath(nullptr, L"T:\\Docs\\b.txt"), S_OK);
  // These launches have an empty verb and another mask than those of the "Folder" handler, because
  // a handler listed for an extension opens files by the shell's own way for its key.
  EXPECT_EQ(launches(), (std::vector<std::string>{"ex  | T:\\Docs\\a.txt | show 1 | mask 0x3 | class key",
                                                  "ex  | T:\\Docs\\b.txt | show 1 | mask 0x3 | class key"}));
  // A URL opens through the program's class key: from code 10 the one its program id names, below
  // it the "Applications" key of its executable, which notes does not have.
  struct row {
    long code;
    // Borrowed from the smart pointers above, which outlive the table.
    IShellUtilsFileAssocHandler* handler;
    bool opened;
    const wchar_t* verb;
    const wchar_t* program;
  } rows[] = {
      {13, notes, true, L"open", k_notes},
      {13, editor, true, L"Edit", k_editor},
      {7, editor, true, L"Edit", k_editor},
      {7, notes, false, L"", L""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    // The handlers were loaded once, before the codes change. That notes opens the URL under 13
    // and not under 7 shows that the code is looked up when a URL is opened and not when the set
    // is loaded.
    use_code(r.code);
    win::shell::reset_shell_executes();
    HRESULT hr = r.handler->InvokeForPath(nullptr, L"https://example.test/x");
    auto calls = win::shell::recorded_shell_executes();
    // With code 7 notes has no "Applications" key to take a command from, so the call has to fail
    // without a launch, and there is no recorded call to look at.
    if (!r.opened) {
      EXPECT_TRUE(FAILED(hr)) << "the URL names no item to hand to the shell's handler";
      EXPECT_TRUE(calls.empty());
      continue;
    }
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(calls.size(), 1u);
    // For editor this is "Edit", since the "shell" value of its "Applications" key names
    // OpenOnline first and that verb is passed over here too.
    EXPECT_EQ(calls[0].verb, r.verb);
    EXPECT_EQ(calls[0].file, r.program);
    EXPECT_EQ(calls[0].parameters, L"\"https://example.test/x\"");
  }
  EXPECT_EQ(editor->InvokeForPath(nullptr, nullptr), E_INVALIDARG);
  // A plain path has to name an existing item, so the failure comes back as the Win32 error for a
  // missing file.
  EXPECT_EQ(editor->InvokeForPath(nullptr, L"T:\\Docs\\missing.txt"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileAssociations, HostileRegistryContent) {
  std::wstring long_verb(150, L'v');  // 300 bytes, without a terminator
  struct row {
    const char* what;
    // Runs after the common keys are written and changes them, so a row states just what is
    // different. The first one refers to long_verb, which therefore has to live as long as the
    // table.
    std::function<void()> seed;
    const wchar_t* verb;
    const wchar_t* ui_name;
    const wchar_t* icon;
    int index;
  } rows[] = {
      {"a shell value of 300 bytes", [&] { set_bytes(L"Folder\\shell", nullptr, long_verb.c_str(), 300); }, L"open",
       L"Browser", k_browser, 0},
      {"a shell value of blanks", [&] { set(L"Folder\\shell", nullptr, L"   "); }, L"open", L"Browser", k_browser, 0},
      {"no command key", [&] {
         // Removing the complete class also takes its friendly name away. What is left is a verb
         // without a command and an icon, so the UI name falls back to "Open" and the icon comes
         // from DefaultIcon instead of a program.
         remove(L"Folder\\shell\\open\\command");
         remove(L"Folder");
         set(L"Folder\\shell\\open", nullptr, L"");
         set(L"Folder\\DefaultIcon", nullptr, L"C:\\Icons\\folder.ico");
       },
       L"open", L"Open", L"C:\\Icons\\folder.ico", 0},
      {"an icon with its index", [&] {
         // The value is split at the comma, which gives the path C:\Icons\folder.dll and the index
         // -12. The row before has no comma and gets index 0.
         remove(L"Folder");
         set(L"Folder\\shell\\open", nullptr, L"");
         set(L"Folder\\DefaultIcon", nullptr, L"C:\\Icons\\folder.dll,-12");
       },
       L"open", L"Open", L"C:\\Icons\\folder.dll", -12},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    remove(L"Folder");
    set(L"Folder\\shell\\open\\command", nullptr, quoted(k_browser));
    set(L"Folder", L"FriendlyAppName", L"Browser");
    r.seed();
    auto handler = folder_handler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(text_of(handler, &IShellUtilsFileAssocHandler::GetUIName), r.ui_name);
    // The second round must give the same answer as the first, so asking for the icon may not
    // change what the handler holds.
    for (int twice = 0; twice < 2; ++twice) {
      LPWSTR icon = nullptr;
      // Set to 99 again in each round, so an index that a call does not write is noticed.
      int index = 99;
      ASSERT_EQ(handler->GetIconLocation(&icon, &index), S_OK);
      EXPECT_EQ(taken(icon), r.icon);
      EXPECT_EQ(index, r.index);
    }
    win::shell::reset_shell_executes();
    EXPECT_EQ(handler->InvokeForPath(nullptr, L"T:\\Docs\\a.txt"), S_OK);
    // In the first two rows the "shell" value names no usable verb, and the launch still has to
    // use "open", not a cut or garbled piece of that value.
    EXPECT_EQ(only_verb(), r.verb);
  }
  // Without a command the URL has no template and goes to the class key; with a quote it goes
  // nowhere.
  auto handler = folder_handler();
  // The registry still holds the last row's keys, so this handler has the verb "open" but no
  // command.
  ASSERT_TRUE(handler);
  win::shell::reset_shell_executes();
  // The quote is refused even though there is no template it could break out of, and nothing is
  // launched. The escaped %22 in the next call is accepted and reaches the launch unchanged,
  // without being decoded.
  EXPECT_EQ(handler->InvokeForPath(nullptr, L"https://example.test/\"x"), E_INVALIDARG);
  EXPECT_TRUE(launches().empty());
  EXPECT_EQ(handler->InvokeForPath(nullptr, L"https://example.test/%22x"), S_OK);
  EXPECT_EQ(launches(), (std::vector<std::string>{"ex open | https://example.test/%22x | show 1 | mask 0x2000483 | class key"}));
}

}  // namespace
