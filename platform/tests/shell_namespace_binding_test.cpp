// Namespaces registered as in-process servers: parsing names into them (the rest handed to the
// extension's folder with the caller's bind context), naming their items back, the class item's
// name and attributes from the registry, binding, and unloading the server once it may go.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/shell/explorer_command.h"
#include "platform/tests/shell_namespace_support.h"

namespace {

using namespace shell_test;

// Exercises a namespace served by a loadable test module, from parsing and naming through binding,
// listing and items to change notifications and the default view. The module keeps a record of the
// calls it received, and module_record reads that record from the loaded copy, so a test must
// first do something that loads the module. Objects from the module keep it loaded. Whatever a
// test still holds goes when its body ends, before TearDown frees unused servers and expects none
// to be left.
const std::wstring& k_class_text = k_test_class_text;
const std::wstring& k_class_key = k_test_class_key;
const std::wstring& k_user_name_key = k_test_user_name_key;

// The module's record, found in the loaded module; null while it is not loaded.
test_namespace_record* module_record() {
  // RTLD_NOLOAD gives a handle to a module that is already in the process and does not load it, so
  // looking at the record cannot bring the server back.
  void* module = dlopen(QM_TEST_NAMESPACE_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (!module) return nullptr;
  auto record = reinterpret_cast<test_namespace_record_fn>(dlsym(module, "qm_test_namespace_record"));
  // Gives back the reference that dlopen just added; kept, it would hold the module in memory
  // after the server is freed. The record pointer is good while the module stays loaded.
  dlclose(module);
  return record ? record() : nullptr;
}

class ShellNamespaceBinding : public ShellWithTestNamespace {
 protected:
  ShellNamespaceBinding() : ShellWithTestNamespace("platform_shell_namespace_binding", QM_TEST_NAMESPACE_MODULE) {}
  // Frees servers without live objects and then expects an empty list, so a reference leaked by a
  // test shows up here as a failure. This comes before the base class takes its set-up down.
  void TearDown() override {
    CoFreeUnusedLibraries();
    EXPECT_TRUE(win::com::loaded_inproc_servers().empty()) << "the module stayed loaded";
    ShellWithTestNamespace::TearDown();
  }

  // Asks the desktop folder, so the list must be absolute. A failure becomes the text "<failed>",
  // which then fails the caller's comparison.
  static std::wstring name_of(PCIDLIST_ABSOLUTE pidl, SHGDNF flags) {
    ATL::CComPtr<IShellFolder> desktop;
    EXPECT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    STRRET name{};
    const HRESULT hr = desktop->GetDisplayNameOf(pidl, flags, &name);
    if (FAILED(hr)) return L"<failed>";
    EXPECT_EQ(name.uType, STRRET_WSTR);
    return taken(name.pOleStr);
  }
};

TEST_F(ShellNamespaceBinding, NamesParseAndNameBack) {
  win::scoped_drive share(L"\\\\srv\\docs", host_);
  // The class id in lower case. It is as long as the normal spelling in k_test_drive, and the
  // expected parsing names use that spelling.
  const std::wstring lower = std::wstring(k_computer) + L"\\::{6b1e6a2c-3f0d-4c55-9e0a-7c1d2b3e4f50}";
  struct row {
    std::wstring name;
    HRESULT result;
    SFGAOF attributes;  // within SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANCOPY | SFGAO_STREAM
    std::wstring normal, in_folder, parsing, address;
  } rows[] = {
      {L"T:\\Docs", S_OK, SFGAO_FOLDER, L"Docs", L"Docs", L"T:\\Docs", L"T:\\Docs"},
      {L"T:\\DOCS", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0, L"", L"", L"", L""},
      {L"\\\\srv\\docs\\Docs\\a.txt", S_OK, SFGAO_STREAM, L"a.txt", L"a.txt", L"\\\\srv\\docs\\Docs\\a.txt",
       L"\\\\srv\\docs\\Docs\\a.txt"},
      {k_computer, S_OK, SFGAO_FOLDER, L"Computer", L"Computer", k_computer, L"Computer"},
      {lower, S_OK, SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANCOPY, L"Test Drive", L"Test Drive", k_test_drive,
       L"Computer\\Test Drive"},
      {lower + L"\\a\\b", S_OK, SFGAO_FOLDER | SFGAO_HASSUBFOLDER, L"b", L"b", k_test_drive + L"\\a\\b",
       L"Computer\\Test Drive\\a\\b"},
      {lower + L"\\a\\n.txt", S_OK, SFGAO_STREAM, L"n.txt", L"n.txt", k_test_drive + L"\\a\\n.txt",
       L"Computer\\Test Drive\\a\\n.txt"},
      {std::wstring(k_computer) + L"\\::{0F0E0D0C-0B0A-0908-0706-050403020100}", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       0, L"", L"", L"", L""},
      {L"", E_INVALIDARG, 0, L"", L"", L"", L""},
      {L"rel\\x", E_INVALIDARG, 0, L"", L"", L"", L""},
  };
  ATL::CComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name.begin(), r.name.end()));
    ATL::CComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
    // ParseDisplayName takes a writable string, so each row's name is copied first.
    std::wstring name = r.name;
    ULONG eaten = 0;
    // Goes in as the bits asked about and comes back as those the item has, which is why the rows
    // list no others.
    ULONG attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANCOPY | SFGAO_STREAM;
    list_holder list;
    // In the rows T:\DOCS is not found although T:\Docs exists: names on the drive keep their
    // case. A relative or empty name is refused as an argument instead.
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, context, name.data(), &eaten, &list.pidl, &attributes), r.result);
    if (FAILED(r.result)) {
      EXPECT_EQ(list.pidl, nullptr);
      continue;
    }
    // The whole name counts as consumed, also where the extension's folder parsed the rest.
    EXPECT_EQ(eaten, r.name.size());
    EXPECT_EQ(attributes, r.attributes);
    EXPECT_EQ(name_of(list.pidl, SHGDN_NORMAL), r.normal);
    EXPECT_EQ(name_of(list.pidl, SHGDN_INFOLDER), r.in_folder);
    EXPECT_EQ(name_of(list.pidl, SHGDN_FORPARSING), r.parsing);
    // With the address-bar flag, items below the computer folder show display names from there
    // down, as in Computer\Test Drive\a\b, while a drive path stays a path.
    EXPECT_EQ(name_of(list.pidl, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR), r.address);
    // The parsing name parses again to the same item.
    list_holder again;
    std::wstring parsing = r.parsing;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, parsing.data(), nullptr, &again.pidl, nullptr), S_OK);
    EXPECT_TRUE(ILIsEqual(again.pidl, list.pidl));
    // The class item alone has no rest to hand over, so this looks at longer names. The record
    // holds the latest parse, which is the one just made without a context. For k_test_drive\a\b
    // the rest is a\b: substr skips the class item and one backslash.
    if (r.name.size() > lower.size() && r.name.compare(0, lower.size(), lower) == 0) {
      test_namespace_record* record = module_record();
      ASSERT_NE(record, nullptr);
      // The first parse handed the rest over unchanged, with the caller's context.
      EXPECT_EQ(record->parsed_name, parsing.substr(k_test_drive.size() + 1));
      EXPECT_EQ(record->parsed_bind_context, nullptr) << "the second parse had no context";
    }
  }
}

TEST_F(ShellNamespaceBinding, TheRestGoesWithTheCallersContext) {
  ATL::CComPtr<IBindCtx> context;
  ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
  list_holder list;
  ASSERT_EQ(SHParseDisplayName((k_test_drive + L"\\a\\b").c_str(), context, &list.pidl, 0, nullptr), S_OK);
  test_namespace_record* record = module_record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->parsed_name, L"a\\b");
  // The very object the caller passed, not a copy of its options.
  EXPECT_EQ(record->parsed_bind_context, context.p);
  // The folder got the class item's absolute list through InitializeEx.
  EXPECT_GE(record->initialize_ex_calls, 1);
  // A folder that offers InitializeEx is not set up through the plain Initialize as well.
  EXPECT_EQ(record->initialize_calls, 0);
  list_holder head;
  ASSERT_EQ(SHParseDisplayName(k_test_drive.c_str(), nullptr, &head.pidl, 0, nullptr), S_OK);
  // The computer item and the class item take 20 bytes each, and the terminator 2.
  EXPECT_EQ(ILGetSize(head.pidl), 42u);
  EXPECT_EQ(record->initialized_list,
            std::vector<BYTE>(reinterpret_cast<const BYTE*>(head.pidl), reinterpret_cast<const BYTE*>(head.pidl) + 42));
  EXPECT_TRUE(ILIsParent(head.pidl, list.pidl, FALSE));
  // The item a\b lies more than one level below the class item, so it is a descendant but not an
  // immediate child.
  EXPECT_FALSE(ILIsParent(head.pidl, list.pidl, TRUE));
}

TEST_F(ShellNamespaceBinding, TheClassItemIsNamedFromTheRegistry) {
  list_holder head;
  ASSERT_EQ(SHParseDisplayName(k_test_drive.c_str(), nullptr, &head.pidl, 0, nullptr), S_OK);
  EXPECT_EQ(name_of(head.pidl, SHGDN_NORMAL), L"Test Drive") << "the user's name first";
  // The same list gives another name once the user's key is gone, so the name is read from the
  // registry when asked for and is not stored in the list.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, k_user_name_key.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(name_of(head.pidl, SHGDN_NORMAL), L"Test Namespace") << "else the class's";
  EXPECT_EQ(name_of(head.pidl, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR), L"Computer\\Test Namespace");
}

TEST_F(ShellNamespaceBinding, BoundFoldersHoldTheServerUntilReleased) {
  std::vector<std::string> unloaded;
  // The observer holds unloaded by reference, so it is taken off again before the test ends.
  win::com::set_inproc_unload_observer([&](const std::string& path) { unloaded.push_back(path); });
  list_holder folder_list;
  ASSERT_EQ(SHParseDisplayName((k_test_drive + L"\\a").c_str(), nullptr, &folder_list.pidl, 0, nullptr), S_OK);
  ATL::CComPtr<IShellFolder> desktop, bound;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  // Binding to a list below the class item gives a folder object of the module, and this object is
  // what must keep the server loaded.
  ASSERT_EQ(desktop->BindToObject(folder_list.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&bound)), S_OK);
  ATL::CComPtr<IPersistFolder2> persist;
  ASSERT_EQ(bound->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist)), S_OK);
  PIDLIST_ABSOLUTE current = nullptr;
  ASSERT_EQ(persist->GetCurFolder(&current), S_OK);
  EXPECT_TRUE(ILIsEqual(current, folder_list.pidl)) << "the bound folder stands over the whole list";
  // GetCurFolder returns a list that the caller owns.
  ILFree(current);
  // persist is a second reference to the same folder. With it gone, bound alone decides whether
  // the server may go.
  persist.Release();

  CoFreeUnusedLibraries();
  ASSERT_EQ(win::com::loaded_inproc_servers().size(), 1u) << "a live folder keeps its server";
  EXPECT_TRUE(unloaded.empty());
  bound.Release();
  // The same call as before, now with no live folder, so the module unloads and the observer is
  // told its path.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(win::com::loaded_inproc_servers().empty());
  ASSERT_EQ(unloaded.size(), 1u);
  EXPECT_EQ(unloaded[0], std::string(QM_TEST_NAMESPACE_MODULE));
  win::com::set_inproc_unload_observer(nullptr);
}

TEST_F(ShellNamespaceBinding, ActivationFailuresOfInprocServers) {
  const std::wstring other = L"{0F0E0D0C-0B0A-0908-0706-050403020101}";
  // This class is registered, but its module does not exist. That must give the loader's error,
  // not the "not registered" answer that the next class id gets.
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + other + L"\\InprocServer32", nullptr,
           L"T:\\missing-module.so");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(other.c_str(), &clsid), S_OK);
  ATL::CComPtr<IUnknown> made;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&made)),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  CLSID unknown{};
  ASSERT_EQ(CLSIDFromString(L"{0F0E0D0C-0B0A-0908-0706-050403020102}", &unknown), S_OK);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&made)),
            REGDB_E_CLASSNOTREG);
  // The class is registered and its module can be loaded, but the request asks for a server in
  // another process.
  EXPECT_EQ(CoCreateInstance(k_test_namespace_class, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&made)),
            REGDB_E_CLASSNOTREG)
      << "an in-process server serves in-process requests only";
}

TEST_F(ShellNamespaceBinding, BindContextsKeepOptionsAndObjects) {
  ATL::CComPtr<IBindCtx> context;
  ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
  // Not null beforehand, so the check shows that the refused call clears it.
  IBindCtx* refused = reinterpret_cast<IBindCtx*>(&refused);
  // The first argument is reserved and must be 0.
  EXPECT_EQ(CreateBindCtx(1, &refused), E_INVALIDARG);
  EXPECT_EQ(refused, nullptr);
  BIND_OPTS options{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_EQ(context->GetBindOptions(&options), S_OK);
  // A new context starts with STGM_READWRITE, which is 2.
  EXPECT_EQ(options.grfMode, 2u);
  options.grfMode = STGM_CREATE;
  ASSERT_EQ(context->SetBindOptions(&options), S_OK);
  BIND_OPTS read{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_EQ(context->GetBindOptions(&read), S_OK);
  // STGM_CREATE, read into a second structure so that the value must come from the context.
  EXPECT_EQ(read.grfMode, 0x1000u);
  // The first field gives the structure's size, and 4 bytes have room for that field alone.
  BIND_OPTS short_options{4, 0, 0, 0};
  EXPECT_EQ(context->GetBindOptions(&short_options), E_INVALIDARG);

  // A second bind context, used here simply as some COM object to store under a key.
  ATL::CComPtr<IBindCtx> object;
  ASSERT_EQ(CreateBindCtx(0, &object), S_OK);
  wchar_t key[] = L"Key";
  wchar_t other_key[] = L"key";
  ASSERT_EQ(context->RegisterObjectParam(key, object), S_OK);
  ATL::CComPtr<IUnknown> found;
  ASSERT_EQ(context->GetObjectParam(key, &found), S_OK);
  EXPECT_EQ(found.p, static_cast<IUnknown*>(object.p));
  // Emptied before its address is passed again, because ATL expects a CComPtr to be null when it
  // receives an out pointer.
  found.Release();
  EXPECT_EQ(context->GetObjectParam(other_key, &found), E_FAIL) << "names keep their case";
  EXPECT_EQ(context->RevokeObjectParam(key), S_OK);
  // Removing a key that is no longer there is not an error: S_FALSE says that nothing was removed.
  EXPECT_EQ(context->RevokeObjectParam(key), S_FALSE);
  EXPECT_EQ(context->GetObjectParam(key, &found), E_FAIL);
}

// The children an enumerator gives, each as its folder names it in the folder.
std::vector<std::wstring> listed_names(IShellFolder* folder, SHCONTF flags) {
  std::vector<std::wstring> names;
  ATL::CComPtr<IEnumIDList> children;
  const HRESULT hr = folder->EnumObjects(nullptr, flags, &children);
  EXPECT_TRUE(SUCCEEDED(hr));
  // S_FALSE is a success without an enumerator, so children is null and the folder counts as
  // empty.
  if (hr != S_OK) return names;
  PITEMID_CHILD child = nullptr;
  while (children->Next(1, &child, nullptr) == S_OK) {
    STRRET name{};
    // The two flags together give the parsing name relative to the folder: Sub, not T:\Docs\Sub.
    EXPECT_EQ(folder->GetDisplayNameOf(child, SHGDN_INFOLDER | SHGDN_FORPARSING, &name), S_OK);
    names.push_back(taken(name.pOleStr));
    // Next hands over each child list, and the caller frees it.
    ILFree(child);
  }
  return names;
}

TEST_F(ShellNamespaceBinding, TheComputerAndFileSystemFoldersList) {
  ATL::CComPtr<IShellFolder> desktop, computer, docs;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  EXPECT_EQ(listed_names(desktop, SHCONTF_FOLDERS), std::vector<std::wstring>{k_computer});
  list_holder computer_list{parse(k_computer)};
  ASSERT_EQ(desktop->BindToObject(computer_list.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&computer)),
            S_OK);
  // Searched for single names and not compared as a whole, since the test does not fix which other
  // drives exist.
  const std::vector<std::wstring> drives = listed_names(computer, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);
  EXPECT_NE(std::find(drives.begin(), drives.end(), L"T:\\"), drives.end());
  EXPECT_NE(std::find(drives.begin(), drives.end(), L"::" + k_class_text), drives.end()) << "the registered namespace";
  EXPECT_EQ(std::find(drives.begin(), drives.end(), std::wstring(L"::{5FA947B5-650A-4374-8A9A-5EFA4F126834}")),
            drives.end())
      << "a hook namespace not under NameSpace is not listed";

  write("Docs/.hidden", "h");
  ASSERT_TRUE(SetFileAttributesW(L"T:\\Docs\\.hidden", FILE_ATTRIBUTE_HIDDEN));
  list_holder docs_list{parse(L"T:\\Docs")};
  ASSERT_EQ(desktop->BindToObject(docs_list.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&docs)), S_OK);
  struct row {
    SHCONTF flags;
    // The names are sorted by character code, since no order of enumeration is promised: the dot
    // comes before letters, and Sub before a.txt because capitals come first.
    std::vector<std::wstring> names;  // sorted
  } rows[] = {
      {SHCONTF_FOLDERS, {L"Sub"}},
      {SHCONTF_NONFOLDERS, {L"a.txt", L"b.txt"}},
      {SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, {L"Sub", L"a.txt", L"b.txt"}},
      {SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, {L".hidden", L"a.txt", L"b.txt"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flags);
    std::vector<std::wstring> names = listed_names(docs, r.flags);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, r.names);
  }
  IEnumIDList* none = nullptr;
  // INCLUDEHIDDEN widens a choice but makes none itself. With neither folders nor files asked for
  // there is nothing to list, so S_FALSE comes with a null enumerator.
  EXPECT_EQ(docs->EnumObjects(nullptr, SHCONTF_INCLUDEHIDDEN, &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  // The listed child names the same file as its parsed list.
  ATL::CComPtr<IEnumIDList> children;
  ASSERT_EQ(docs->EnumObjects(nullptr, SHCONTF_NONFOLDERS, &children), S_OK);
  list_holder parsed{parse(L"T:\\Docs\\a.txt")};
  bool found = false;
  // The child is freed in the loop's last clause, after the body has used it and before Next
  // overwrites the pointer.
  for (PITEMID_CHILD child = nullptr; children->Next(1, &child, nullptr) == S_OK; ILFree(child)) {
    // An enumerated child is relative to its folder, so it is joined to the folder's list before
    // it can be compared with an absolute one.
    list_holder whole{ILCombine(docs_list.pidl, child)};
    found = found || ILIsEqual(whole.pidl, parsed.pidl);
  }
  EXPECT_TRUE(found);
}

TEST_F(ShellNamespaceBinding, ItemsOfARegisteredNamespaceComeFromTheirLists) {
  list_holder list;
  ASSERT_EQ(SHParseDisplayName((k_test_drive + L"\\a\\n.txt").c_str(), nullptr, &list.pidl, 0, nullptr), S_OK);
  ATL::CComPtr<IShellItem> item;
  ASSERT_EQ(SHCreateItemFromIDList(list.pidl, IID_IShellItem, reinterpret_cast<void**>(&item)), S_OK);
  LPWSTR text = nullptr;
  ASSERT_EQ(item->GetDisplayName(SIGDN_NORMALDISPLAY, &text), S_OK);
  EXPECT_EQ(taken(text), L"n.txt");
  ASSERT_EQ(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), k_test_drive + L"\\a\\n.txt");
  // The item belongs to the namespace and has no path in the file system, so this name form is
  // refused.
  EXPECT_EQ(item->GetDisplayName(SIGDN_FILESYSPATH, &text), E_INVALIDARG);
  SFGAOF attributes = 0;
  EXPECT_EQ(item->GetAttributes(SFGAO_STREAM, &attributes), S_OK);
  // One of the two bits is missing, which gives S_FALSE, and the one that is set is still
  // returned.
  EXPECT_EQ(item->GetAttributes(SFGAO_STREAM | SFGAO_FOLDER, &attributes), S_FALSE);
  EXPECT_EQ(attributes, SFGAO_STREAM);
  ATL::CComPtr<IShellItem> parent;
  ASSERT_EQ(item->GetParent(&parent), S_OK);
  ASSERT_EQ(parent->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), k_test_drive + L"\\a");
  ATL::CComPtr<IShellFolder> folder;
  // The parent is a folder item, and this handler gives its IShellFolder, which then lists the
  // file the test started from.
  ASSERT_EQ(parent->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  EXPECT_EQ(listed_names(folder, SHCONTF_NONFOLDERS), std::vector<std::wstring>{L"n.txt"});
  int order = 0;
  // S_FALSE says that the two items differ; an order of 1 puts the item after its own parent.
  EXPECT_EQ(item->Compare(parent, 0, &order), S_FALSE);
  EXPECT_EQ(order, 1);
  // The class item itself is named by the layer.
  ATL::CComPtr<IShellItem> top;
  ASSERT_EQ(parent->GetParent(&top), S_OK);
  ASSERT_EQ(top->GetDisplayName(SIGDN_NORMALDISPLAY, &text), S_OK);
  EXPECT_EQ(taken(text), L"Test Drive");
  // An item of a namespace that is not registered gives no item.
  std::vector<BYTE> foreign = win::shell::detail::class_item_list(win::guid_from_text("0F0E0D0C-0B0A-0908-0706-050403020100"));
  // Goes in before the two terminator bytes. The item is 4 bytes long: two for its size, the
  // marker and one character.
  foreign.insert(foreign.end() - 2, {4, 0, k_test_namespace_marker, 'x'});
  ATL::CComPtr<IShellItem> none;
  EXPECT_EQ(SHCreateItemFromIDList(reinterpret_cast<PCIDLIST_ABSOLUTE>(foreign.data()), IID_IShellItem,
                                   reinterpret_cast<void**>(&none)),
            E_INVALIDARG);
  folder.Release();
}

TEST_F(ShellNamespaceBinding, ItemsBindToTheViewObjectsOfTheirFolders) {
  ATL::CComPtr<IShellItem> folder_item, file_item;
  ASSERT_EQ(SHCreateItemFromParsingName((k_test_drive + L"\\a").c_str(), nullptr, IID_IShellItem,
                                        reinterpret_cast<void**>(&folder_item)),
            S_OK);
  ASSERT_EQ(SHCreateItemFromParsingName((k_test_drive + L"\\a\\n.txt").c_str(), nullptr, IID_IShellItem,
                                        reinterpret_cast<void**>(&file_item)),
            S_OK);
  // The namespace's folder gives views (and a command provider), nothing else.
  ATL::CComPtr<IShellView> view;
  ASSERT_EQ(folder_item->BindToHandler(nullptr, BHID_SFViewObject, IID_IShellView, reinterpret_cast<void**>(&view)),
            S_OK);
  EXPECT_NE(view.p, nullptr);
  ATL::CComPtr<IExplorerCommandProvider> provider;
  EXPECT_EQ(folder_item->BindToHandler(nullptr, BHID_SFViewObject, IID_IExplorerCommandProvider,
                                       reinterpret_cast<void**>(&provider)),
            S_OK);
  // A value other than null, so the check after the refusal shows that the pointer was cleared.
  IDropTarget* none = reinterpret_cast<IDropTarget*>(1);
  EXPECT_EQ(folder_item->BindToHandler(nullptr, BHID_SFViewObject, IID_IDropTarget, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The view object of the item's own folder: what the namespace's folder for the file answers.
  ATL::CComPtr<IShellView> file_view;
  EXPECT_EQ(file_item->BindToHandler(nullptr, BHID_SFViewObject, IID_IShellView, reinterpret_cast<void**>(&file_view)),
            S_OK);
  ATL::CComPtr<IDropTarget> no_target;
  EXPECT_EQ(file_item->BindToHandler(nullptr, BHID_SFViewObject, IID_IDropTarget, reinterpret_cast<void**>(&no_target)),
            E_NOINTERFACE);
  // Emptied so that it can receive the next answer.
  file_view.Release();
  // An unsupported kind of handler gives E_NOTIMPL; an interface missing from a supported one gave
  // E_NOINTERFACE above.
  EXPECT_EQ(folder_item->BindToHandler(nullptr, BHID_Stream, IID_IShellView, reinterpret_cast<void**>(&file_view)),
            E_NOTIMPL);
  // The computer folder's own item binds through the desktop as well.
  ATL::CComPtr<IShellItem> computer;
  ASSERT_EQ(SHCreateItemFromParsingName(L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", nullptr, IID_IShellItem,
                                        reinterpret_cast<void**>(&computer)),
            S_OK);
  ATL::CComPtr<IShellView> computer_view;
  EXPECT_EQ(computer->BindToHandler(nullptr, BHID_SFViewObject, IID_IShellView, reinterpret_cast<void**>(&computer_view)),
            S_OK);
  view.Release();
  provider.Release();
  computer_view.Release();
}

TEST_F(ShellNamespaceBinding, ParsingNamesBelowTheClassItemGiveTheItemsOfTheirLists) {
  ATL::CComPtr<IShellItem> item;
  ASSERT_EQ(SHCreateItemFromParsingName((k_test_drive + L"\\a\\n.txt").c_str(), nullptr, IID_IShellItem,
                                        reinterpret_cast<void**>(&item)),
            S_OK);
  LPWSTR text = nullptr;
  ASSERT_EQ(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), k_test_drive + L"\\a\\n.txt");
  // The parent-relative form is the last part alone, where the absolute form above starts at the
  // computer folder.
  ASSERT_EQ(item->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, &text), S_OK);
  EXPECT_EQ(taken(text), L"n.txt");
  // Below a class nobody registered there is still nothing.
  ATL::CComPtr<IShellItem> none;
  EXPECT_EQ(SHCreateItemFromParsingName(
                L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{0F0E0D0C-0B0A-0908-0706-050403020100}\\x", nullptr,
                IID_IShellItem, reinterpret_cast<void**>(&none)),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(none.p, nullptr);
}

// Notifications posted to a window of the test's thread.
struct notified {
  // The list lives as long as the process and is shared by the window procedure and the test, so a
  // test clears it before use.
  static std::vector<std::pair<LONG, std::wstring>>& got() {
    static std::vector<std::pair<LONG, std::wstring>> list;
    return list;
  }
  static LRESULT procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The number must be the one given to SHChangeNotifyRegister, since other messages go to the
    // default procedure.
    if (message != WM_APP + 7) return DefWindowProcW(hwnd, message, wParam, lParam);
    PIDLIST_ABSOLUTE* lists = nullptr;
    LONG event = 0;
    // With the new delivery the message carries a handle and a process id, which are passed on to
    // the lock call to reach the lists and the event.
    HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(wParam), static_cast<DWORD>(lParam), &lists, &event);
    EXPECT_NE(lock, nullptr);
    if (!lock) return 0;
    // The lists belong to the lock, so the name is taken from them before unlocking.
    got().emplace_back(event, win::shell::parsing_name_of(lists[0]));
    EXPECT_TRUE(SHChangeNotification_Unlock(lock));
    // Unlocking also ends the notification: the same handle and process id must not open it twice.
    EXPECT_EQ(SHChangeNotification_Lock(reinterpret_cast<HANDLE>(wParam), static_cast<DWORD>(lParam), &lists, &event),
              nullptr)
        << "unlocked, the notification is gone";
    return 0;
  }
  static HWND window() {
    // Static, so the class is registered once however many windows are made; registering the same
    // name again would fail.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = procedure;
      wc.lpszClassName = L"qm_notified";
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, L"qm_notified", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  // Dispatches what is queued for windows of this thread and returns when the queue is empty,
  // without waiting. Posted notifications arrive here and not earlier.
  static void pump() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
};

TEST_F(ShellNamespaceBinding, NotificationsArePostedNeverCalled) {
  HWND hwnd = notified::window();
  ASSERT_NE(hwnd, nullptr);
  notified::got().clear();
  win::shell::reset_change_notifications();
  list_holder docs{parse(L"T:\\Docs")};
  const SHChangeNotifyEntry entry{docs.pidl, FALSE};
  const ULONG id = SHChangeNotifyRegister(hwnd, SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_CREATE | SHCNE_DELETE,
                                          WM_APP + 7, 1, &entry);
  ASSERT_NE(id, 0u);
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, L"T:\\Docs\\c.txt", nullptr);
  EXPECT_TRUE(notified::got().empty()) << "no window procedure runs inside SHChangeNotify";
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, L"T:\\Docs", nullptr);  // not an event it asked for
  SHChangeNotify(SHCNE_DELETE, SHCNF_IDLIST, docs.pidl, nullptr);
  SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, L"T:\\Docs\\Sub\\deep.txt", nullptr);  // below its level
  // A DWORD event names no item, so there is no folder to match it against.
  SHChangeNotify(SHCNE_CREATE, SHCNF_DWORD, reinterpret_cast<LPCVOID>(1), nullptr);  // recorded only
  notified::pump();
  // Two of the five calls arrive. One was an event not asked for, one too deep, and one without an
  // item.
  const std::vector<std::pair<LONG, std::wstring>> expected = {{SHCNE_CREATE, L"T:\\Docs\\c.txt"},
                                                               {SHCNE_DELETE, L"T:\\Docs"}};
  EXPECT_EQ(notified::got(), expected);
  const auto recorded = win::shell::recorded_change_notifications();
  // Recording does not depend on a listener: the five calls are there, including the three that
  // were not delivered.
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[0].flags, SHCNF_PATHW | SHCNF_FLUSH);
  EXPECT_EQ(recorded[0].name1, L"T:\\Docs\\c.txt") << "a path of an item that is not there yet";
  // The last entry is the DWORD event, which has no item list.
  EXPECT_TRUE(recorded[4].item1.empty());
  EXPECT_TRUE(SHChangeNotifyDeregister(id));
  EXPECT_FALSE(SHChangeNotifyDeregister(id));
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, L"T:\\Docs\\d.txt", nullptr);
  notified::pump();
  EXPECT_EQ(notified::got().size(), 2u) << "nothing after deregistering";
  // Asks for no events and leaves out the new delivery flag; the answer is 0, which is no valid
  // id.
  EXPECT_EQ(SHChangeNotifyRegister(hwnd, SHCNRF_ShellLevel, 0, WM_APP + 7, 1, &entry), 0u);
  DestroyWindow(hwnd);
}

TEST_F(ShellNamespaceBinding, TheDefaultViewAsksItsCallback) {
  std::vector<std::string> events;
  // Turns view events into short texts, so one comparison covers their order, event numbers and
  // item counts. It holds events by reference and is removed before the test ends.
  win::shell::set_view_observer([&](const win::shell::view_event& e) {
    if (e.kind == win::shell::view_event::notified) events.push_back("notified " + std::to_string(e.event));
    if (e.kind == win::shell::view_event::listed) events.push_back("listed " + std::to_string(e.items));
  });
  list_holder head;
  ASSERT_EQ(SHParseDisplayName(k_test_drive.c_str(), nullptr, &head.pidl, 0, nullptr), S_OK);
  ATL::CComPtr<IShellFolder> desktop, folder;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  ASSERT_EQ(desktop->BindToObject(head.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  test_namespace_record* record = module_record();
  ASSERT_NE(record, nullptr);
  // Drops what was recorded before the view is made, so the lists compared below start with the
  // view's own messages.
  record->view_messages.clear();
  ATL::CComPtr<IShellView> view;
  ASSERT_EQ(folder->CreateViewObject(nullptr, IID_IShellView, reinterpret_cast<void**>(&view)), S_OK);
  HWND hwnd = nullptr;
  FOLDERSETTINGS settings{};
  ASSERT_EQ(view->CreateViewWindow(nullptr, &settings, nullptr, nullptr, &hwnd), S_OK);
  ASSERT_NE(hwnd, nullptr);
  // A view has one window at a time, so asking for a second one fails.
  EXPECT_EQ(view->CreateViewWindow(nullptr, &settings, nullptr, nullptr, &hwnd), E_UNEXPECTED);
  using sent = std::vector<std::pair<UINT, WPARAM>>;
  // The pairs are message number and WPARAM, in the order the callback received them.
  EXPECT_EQ(record->view_messages, (sent{{49, 0}, {58, 0}}));
  ATL::CComPtr<IFolderView> items;
  ASSERT_EQ(view->QueryInterface(IID_IFolderView, reinterpret_cast<void**>(&items)), S_OK);
  int count = 0;
  ASSERT_EQ(items->ItemCount(SVGIO_ALLVIEW, &count), S_OK);
  EXPECT_EQ(count, 3);

  // Clears both logs, so the window's creation, which listed the items once already, does not
  // count in the checks after the refresh.
  win::shell::reset_change_notifications();
  events.clear();
  ASSERT_EQ(view->Refresh(), S_OK);
  // The record was not cleared, so the first two messages are still there. Refresh adds message 17
  // twice, first with 1 and then with 0.
  EXPECT_EQ(record->view_messages, (sent{{49, 0}, {58, 0}, {17, 1}, {17, 0}}));
  const auto recorded = win::shell::recorded_change_notifications();
  ASSERT_EQ(recorded.size(), 1u) << "one update, sent after the refresh";
  EXPECT_EQ(recorded[0].event, SHCNE_UPDATEDIR);
  EXPECT_EQ(recorded[0].name1, k_test_drive);
  // The update was posted, not called, so the view hears of it when the queue is pumped. The
  // events are then the listing by Refresh, the notification (4096 is SHCNE_UPDATEDIR, 0x1000) and
  // the new listing it causes.
  notified::pump();
  EXPECT_EQ(events, (std::vector<std::string>{"listed 3", "notified 4096", "listed 3"}))
      << "the view follows the folder it was told to watch";

  PITEMID_CHILD second = nullptr;
  // Positions count from 0, so this is the second of three items. The list returned is the
  // caller's to free.
  ASSERT_EQ(items->Item(1, &second), S_OK);
  // Editing marks the item, and deselecting the others leaves a selection of one; the two counts
  // below check both.
  ASSERT_EQ(view->SelectItem(second, SVSI_EDIT | SVSI_DESELECTOTHERS), S_OK);
  ILFree(second);
  int marked = -1;
  EXPECT_EQ(items->GetSelectionMarkedItem(&marked), S_OK);
  EXPECT_EQ(marked, 1);
  ASSERT_EQ(items->ItemCount(SVGIO_SELECTION, &count), S_OK);
  EXPECT_EQ(count, 1);
  // head is the absolute list of the folder, not a child that the folder listed.
  EXPECT_EQ(view->SelectItem(head.pidl, SVSI_SELECT), E_INVALIDARG) << "not an item of the view, listed anew or not";

  // The second view interface selects the same way; the view is its own folder-view service.
  ATL::CComPtr<IShellView2> view2;
  ASSERT_EQ(view->QueryInterface(IID_IShellView2, reinterpret_cast<void**>(&view2)), S_OK);
  PITEMID_CHILD first = nullptr;
  ASSERT_EQ(items->Item(0, &first), S_OK);
  // Moves the mark from position 1 to 0. The null point asks for no position.
  EXPECT_EQ(view2->SelectAndPositionItem(first, SVSI_EDIT | SVSI_ENSUREVISIBLE, nullptr), S_OK);
  ILFree(first);
  EXPECT_EQ(items->GetSelectionMarkedItem(&marked), S_OK);
  EXPECT_EQ(marked, 0);
  EXPECT_EQ(view2->HandleRename(nullptr), E_NOTIMPL);
  ATL::CComPtr<IServiceProvider> services;
  ASSERT_EQ(view->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services)), S_OK);
  ATL::CComPtr<IFolderView> served;
  EXPECT_EQ(services->QueryService(SID_SFolderView, IID_IFolderView, reinterpret_cast<void**>(&served)), S_OK);
  // The service is the view itself, so the pointer equals the one from QueryInterface.
  EXPECT_EQ(served.p, items.p);
  ATL::CComPtr<IUnknown> other;
  // An id that is not SID_SFolderView is refused, even when the interface asked for is IUnknown.
  EXPECT_EQ(services->QueryService(IID_IShellView, IID_IUnknown, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  served.Release();
  services.Release();
  view2.Release();

  // The window goes first, while the view that owns it is still alive.
  ASSERT_EQ(view->DestroyViewWindow(), S_OK);
  EXPECT_FALSE(IsWindow(hwnd));
  // The last references to the view and the folder must go before the module's live objects are
  // counted; one left here would make the count differ from 0.
  items.Release();
  view.Release();
  folder.Release();
  win::shell::set_view_observer(nullptr);
  // The module has no live objects now but is still loaded, since unused servers are freed later,
  // in TearDown. That is why its record can still be read.
  EXPECT_EQ(module_record()->live_objects, 0) << "the callback went with the view, its list freed once";
}

}  // namespace
