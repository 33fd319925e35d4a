// The extension module: host flags, clipboard formats, class objects, registration and the
// library's load and unload.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/pending_cloud_client.h"
#include "platform/com/activation.h"
#include "platform/com/inproc_servers.h"
#include "platform/com/marshal.h"
#include "platform/core/text.h"
#include "platform/core/thread_locale.h"
#include "platform/files/drives.h"
#include "platform/kernel/image_name.h"
#include "platform/registry/registry.h"
#include "platform/files/attributes.h"
#include "platform/shell/icon_overlays.h"
#include "platform/shell/icons/extract_icon.h"
#include "platform/ui/gdi/raster.h"
#include "platform/tests/private_environment.h"
#include "platform/ui/session/session.h"
#include "shellext/namespace/quillmere_module.h"
#include "testing/process/child_process.h"

namespace {

// Gives each test its own temporary directory holding a machine hive and a user hive, so keys
// written by one test are never visible to the next. The three variables are process-wide, and the
// next SetUp overwrites them rather than TearDown clearing them.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("shellext_module");
    // mkdtemp rewrites the six X characters in place, so afterwards hives_ holds the real
    // directory name that the hive paths and TearDown are built from. It creates only the last
    // component, so the tmp folder below the private root must already exist.
    hives_ = root + "/tmp/hives-XXXXXX";
    ASSERT_TRUE(::mkdtemp(hives_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (hives_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (hives_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
  }
  // Undoes what outlives the fixture object: the image name the platform keeps for the process,
  // and the module's static client source. Without this a later test could inherit a tray host
  // name or a client that throws.
  void TearDown() override {
    win::reset_image_name();
    CQuillmereModule::set_client_source(nullptr);
    // The error_code overload reports a failed removal here instead of throwing out of TearDown,
    // and the result is dropped because leftover files do not affect the checks.
    std::error_code ignored;
    std::filesystem::remove_all(hives_, ignored);
  }
  std::string hives_;
};

// ---- host flags and formats ---------------------------------------------------------------------

TEST_F(ModuleTest, HostFlagsFollowTheProgramsFileName) {
  struct row {
    std::wstring image;
    int known;
    int tray;
  };
  // 3 characters of drive, 280 of folder and 13 of "\explorer.exe" make 296. The last component is
  // a known host name, yet the table expects 0 for it, so the row pins down that a path this long
  // is not recognised.
  const std::wstring deep = L"C:\\" + std::wstring(280, L'd') + L"\\explorer.exe";
  ASSERT_EQ(deep.size(), 296u);
  // Between them the rows show that matching ignores case, looks only at the last path component
  // and needs the whole name: "Quillmere_Tray.exe.bak" begins with a known name and still gives 0
  // and 0. A tray process is also a known host, while the reverse does not hold.
  const std::vector<row> rows = {
      {L"EXPLORER.EXE", 1, 0},       {L"Quillmere_Tray.exe", 1, 1}, {L"QUILLMERE_TRAY.EXE", 1, 1},
      {L"C:\\Tools\\dllhost.exe", 1, 0}, {L"notepad.exe", 0, 0},       {deep + L"", 0, 0},
      {L"Quillmere_Tray.exe.bak", 0, 0},
  };
  for (const row& r : rows) {
    ::setenv("QUILLMERE_IMAGE_NAME", win::wide_to_utf8(r.image).c_str(), 1);
    // Drops the name kept from the previous row. It has to come after setenv and before the module
    // is built, or the module could still see the earlier program's name.
    win::reset_image_name();
    CQuillmereModule module;
    EXPECT_EQ(module.IsKnownHost(), r.known) << win::wide_to_utf8(r.image);
    EXPECT_EQ(module.IsTrayProcess(), r.tray) << win::wide_to_utf8(r.image);
  }
  ::unsetenv("QUILLMERE_IMAGE_NAME");
}

// A child process registers every name and prints pairs of index and identifier, and the parent
// compares each with what its own module reports. Equal numbers despite the reversed order show
// that an identifier belongs to the name and not to the position or the process.
TEST_F(ModuleTest, FormatsAreTheSessionsAtomsForTheirNamesInOrder) {
  CQuillmereModule module;
  // Another process of the session registers the same names in the opposite order.
  qm_testing::child_process other([] {
    // The condition tests i before decrementing it, so the body sees the last index first and 0
    // last, and the unsigned counter is never used after wrapping.
    for (std::size_t i = k_extension_format_names.size(); i-- > 0;)
      std::printf("%u %u\n", static_cast<unsigned>(i), RegisterClipboardFormatW(k_extension_format_names[i]));
    // Output that does not go to a terminal is held back in a block buffer, and the parent is
    // waiting for these lines.
    std::fflush(stdout);
    return 0;
  });
  std::set<UINT> distinct;
  for (std::size_t n = 0; n < k_extension_format_names.size(); ++n) {
    unsigned index = 0, id = 0;
    ASSERT_EQ(std::sscanf(other.read_line().c_str(), "%u %u", &index, &id), 2);
    // The index arrives as text from the other process, so it is checked before being used as a
    // subscript below.
    ASSERT_LT(index, k_extension_format_names.size());
    // Registered clipboard formats lie in the range 0xC000 to 0xFFFF. A failed registration
    // returns 0 and would be caught here.
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(module.GetClipboardFormat(static_cast<extension_format>(index)), id)
        << win::wide_to_utf8(k_extension_format_names[index]);
    distinct.insert(id);
  }
  // The set drops duplicates, so 11 entries mean that no two names ended up with the same
  // identifier.
  EXPECT_EQ(distinct.size(), 11u);
  EXPECT_EQ(other.wait_exit(), 0);
  EXPECT_EQ(std::wstring(k_extension_format_names.front()), L"FileGroupDescriptorW");
  EXPECT_EQ(std::wstring(k_extension_format_names.back()), L"TargetCLSID");
}

// ---- class objects ------------------------------------------------------------------------------

TEST_F(ModuleTest, ClassObjectsAnswerByTheMapAndAreKeptPerClass) {
  CQuillmereModule module;
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
  // The class and interface are both valid here, so E_POINTER can only come from the missing out
  // pointer.
  EXPECT_EQ(module.DllGetClassObject(CLSID_ShellFolderImpl, IID_IClassFactory, nullptr), E_POINTER);

  struct row {
    const char* what;
    CLSID clsid;
    IID iid;
    HRESULT expected;
  };
  const IID other_iid = win::guid_from_text("00000109-0000-0000-C000-000000000046");
  // The rows separate two kinds of refusal. A class without a class object gives
  // CLASS_E_CLASSNOTAVAILABLE even when IClassFactory is asked for, while a class that has one but
  // is asked for a foreign interface gives E_NOINTERFACE.
  const row rows[] = {
      {"unknown class", win::guid_from_text("0F0E0D0C-0B0A-0908-0706-050403020100"), IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
      {"type-library-only class", CLSID_DataObjectImpl, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"IUnknown", CLSID_ShellOverlayIcon, IID_IUnknown, S_OK},
      {"IClassFactory", CLSID_ThumbnailProviderImpl, IID_IClassFactory, S_OK},
      {"another interface", CLSID_ShellContextMenu, other_iid, E_NOINTERFACE},
  };
  for (const row& r : rows) {
    // Starts from a pointer that is neither null nor valid, so the null check after a failure
    // proves that the call cleared the out parameter and did not just leave it alone.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(module.DllGetClassObject(r.clsid, r.iid, &out), r.expected) << r.what;
    if (SUCCEEDED(r.expected)) {
      ASSERT_NE(out, nullptr);
      // Every COM interface begins with the methods of IUnknown, so this cast works for either
      // requested interface. The Release gives back the reference from the call; without it the
      // S_OK check after the loop would fail.
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr) << r.what;
    }
  }
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK) << "a factory only the module holds keeps nothing alive";

  // Each class has one factory, whichever interface it is asked for.
  for (const extension_class& entry : extension_classes()) {
    // These smart pointers live for one pass only. While they hold the factory the module must
    // answer S_FALSE, and their release at the end of each pass is what lets the check after the
    // loop see S_OK again.
    ATL::CComPtr<IClassFactory> first, second;
    ATL::CComPtr<IUnknown> unknown;
    ASSERT_EQ(module.DllGetClassObject(*entry.clsid, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(module.DllGetClassObject(*entry.clsid, IID_IClassFactory, reinterpret_cast<void**>(&second)), S_OK);
    ASSERT_EQ(module.DllGetClassObject(*entry.clsid, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(first.p, second.p);
    // Pointers to different interfaces of one object need not be equal, so IsEqualObject asks both
    // for IUnknown and compares those. The two IClassFactory pointers above can be compared
    // directly.
    EXPECT_TRUE(first.IsEqualObject(unknown));
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE) << "a factory held by a client holds the library";

    // Only the shell folder may be part of an outer object.
    IUnknown* outer = unknown;
    // The factory itself stands in as the outer object, since any live IUnknown will do.
    // IID_IUnknown is requested because COM allows no other interface when an outer object is
    // given. The value 0x1 again shows whether the out parameter was written.
    void* made = reinterpret_cast<void*>(0x1);
    const HRESULT hr = first->CreateInstance(outer, IID_IUnknown, &made);
    if (entry.aggregatable) {
      // The inner object of the aggregate, which only the outer object holds.
      EXPECT_EQ(hr, S_OK) << win::wide_to_utf8(entry.name);
      ASSERT_NE(made, nullptr);
      EXPECT_NE(made, reinterpret_cast<void*>(0x1));
      // The inner object is let go while the factory playing the outer object is still held by the
      // smart pointers, so the inner one never outlives its outer.
      static_cast<IUnknown*>(made)->Release();
    } else {
      EXPECT_EQ(hr, CLASS_E_NOAGGREGATION) << win::wide_to_utf8(entry.name);
      EXPECT_EQ(made, nullptr);
    }
  }
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);

  // The nine classes in map order.
  const wchar_t* names[] = {L"ShellFolderImpl",       L"PropertiesDriveDlg",  L"PropertiesSyncLocalDlg",
                            L"ShellContextMenu",      L"ShellContextMenuRoot", L"ShellContextMenuWPD",
                            L"ThumbnailProviderImpl", L"ShellOverlayIcon",    L"ShellOverlayIconSyncing"};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(std::wstring(extension_classes()[i].name), names[i]);
  // The global interface table is made once and handed out with a reference each time.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    // The inner block makes both pointers release the table before CoUninitialize closes the
    // apartment. Two separate calls returning one pointer show that the table is kept, and each
    // smart pointer gives back its own reference.
    ATL::CComPtr<IGlobalInterfaceTable> first, second;
    ASSERT_EQ(module.GetGITPtr(&first), S_OK);
    ASSERT_EQ(module.GetGITPtr(&second), S_OK);
    EXPECT_EQ(first.p, second.p);
    EXPECT_EQ(module.GetGITPtr(nullptr), E_POINTER);
  }
  CoUninitialize();
  INSEObjectFactory** null_factory = nullptr;
  EXPECT_EQ(module.GetObjectFactory(null_factory), E_POINTER);
}

// ---- registration ------------------------------------------------------------------------------

class test_client : public vfs::pending_cloud_client {
 public:
  // Both members are static because the module creates the client through make_test_client and the
  // test never sees the instance. They keep their values between tests, so a test that relies on
  // them has to set them first.
  static inline int installs = 0;
  static inline bool fail = false;
  void install() override {
    // Counted before the throw, so an attempt that fails is counted as well.
    ++installs;
    if (fail) throw std::runtime_error("no profile folder");
  }
};

// A plain function, because set_client_source is given its address. Each call makes a new client.
boost::shared_ptr<vfs::client> make_test_client() { return boost::shared_ptr<vfs::client>(new test_client()); }

// Registry key and value names ignore case, so the dump and the expected lines both pass through
// here before they are compared. The data of a value is left as it is, which means a difference in
// its case is still reported.
std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Every key and value of a hive below `root`, as lines: "K path" and "V path|name|value".
void dump_into(HKEY root, const std::wstring& path, std::set<std::wstring>& lines) {
  // An empty path becomes a null subkey, which opens the root itself; the root gets no "K" line of
  // its own. A key that cannot be opened is skipped with everything below it and without an error.
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  if (!path.empty()) lines.insert(L"K " + lower(path));
  // RegEnumValueW overwrites both sizes with the lengths it found, so they are declared inside the
  // loop and start at full capacity each time. Any result but success ends the loop: normally the
  // end of the list, but also a name or data too large for these buffers.
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD name_chars = 512, type = 0;
    BYTE data[4096];
    DWORD size = sizeof(data);
    if (RegEnumValueW(key, i, name, &name_chars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::wstring value;
    // A DWORD is printed in decimal, so 1 becomes "dword:1". A string is built from its byte count
    // and then cut at the first null through c_str(), which keeps a stored terminator out of the
    // line. Other types are recorded by their type number only, not by their content.
    if (type == REG_DWORD)
      value = L"dword:" + std::to_wstring(*reinterpret_cast<DWORD*>(data));
    else if (type == REG_SZ)
      value = std::wstring(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t)).c_str();
    else
      value = L"type:" + std::to_wstring(type);
    lines.insert(L"V " + lower(path) + L"|" + lower(name) + L"|" + value);
  }
  // The child names are collected first so that the key can be closed before the recursion. That
  // way one handle is open at a time, however deep the tree goes.
  std::vector<std::wstring> children;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD chars = 512;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, chars);
  }
  RegCloseKey(key);
  for (const std::wstring& child : children) dump_into(root, path.empty() ? child : path + L"\\" + child, lines);
}

// Covers the machine hive only; what a test writes below HKEY_CURRENT_USER does not show up in
// these dumps.
std::set<std::wstring> dump_machine() {
  std::set<std::wstring> lines;
  dump_into(HKEY_LOCAL_MACHINE, L"", lines);
  return lines;
}

// Builds expected dump lines: a key brings its ancestors.
class expected_hive {
 public:
  // Starts from a dump taken before the action under test, so keys that were already there do not
  // count as differences.
  explicit expected_hive(std::set<std::wstring> base) : lines_(std::move(base)) {}
  // For "A\B\C" the passes add "K a", "K a\b" and "K a\b\c". On the last pass find returns npos,
  // and substr(0, npos) yields the whole path. The set absorbs ancestors that were added before.
  void key(const std::wstring& path) {
    std::size_t at = 0;
    for (;;) {
      at = path.find(L'\\', at);
      lines_.insert(L"K " + lower(path.substr(0, at)));
      if (at == std::wstring::npos) break;
      ++at;
    }
  }
  // The text must have the form dump_into produces, such as "dword:1" for a number. Lines are only
  // ever added: if the base already holds this value with other data, both lines stay in the set.
  void value(const std::wstring& path, const std::wstring& name, const std::wstring& text) {
    key(path);
    lines_.insert(L"V " + lower(path) + L"|" + lower(name) + L"|" + text);
  }
  const std::set<std::wstring>& lines() const { return lines_; }

 private:
  std::set<std::wstring> lines_;
};

// C and CV end in a backslash so that a key name can be appended directly, while approved is a
// complete key. The order matters: approved is built from CV, and globals of one source file are
// initialised in the order they are defined.
const std::wstring C = L"Software\\Classes\\";
const std::wstring CV = L"Software\\Microsoft\\Windows\\CurrentVersion\\";
const std::wstring approved = CV + L"Shell Extensions\\Approved";
const std::wstring drive = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
// The identifier of the IThumbnailProvider interface, which serves as the key name below ShellEx
// where the shell looks for a thumbnail handler.
const std::wstring thumbs = L"{E357FCCD-A995-4576-B01F-234630154E96}";

// The values shared by the classes registered without a program identifier: a description, the
// path of the library and the apartment threading model. The shell folder and the overlays need
// more keys and spell theirs out.
void expect_inproc(expected_hive& e, const std::wstring& clsid, const std::wstring& name, const std::wstring& module) {
  e.value(C + L"CLSID\\" + clsid, L"", name);
  e.value(C + L"CLSID\\" + clsid + L"\\InprocServer32", L"", module);
  e.value(C + L"CLSID\\" + clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
}

// What the scripts and the type library write, key for key.
std::set<std::wstring> registered_hive(const std::set<std::wstring>& before, const std::wstring& module) {
  expected_hive e(before);
  const std::wstring appid = L"{94606AEB-2398-46B6-9DFC-1072D35058F1}";
  e.value(C + L"AppID\\" + appid, L"", L"Quillmere");
  e.value(C + L"AppID\\Quillmere.DLL", L"AppID", appid);
  // The shell folder.
  const std::wstring folder = C + L"CLSID\\" + drive;
  e.value(folder, L"", L"Quillmere");
  e.value(folder, L"InfoTip", L"Quillmere");
  e.value(folder + L"\\InprocServer32", L"", module);
  e.value(folder + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  e.value(folder + L"\\DefaultIcon", L"", module + L",0");
  e.value(folder + L"\\ProgID", L"", L"Quillmere");
  e.value(folder + L"\\Implemented Categories\\{00021490-0000-0000-C000-000000000046}", L"",
          L"Browsable Shell Extension");
  // The number is 0xFA800149, given in decimal because dump_into prints a DWORD with to_wstring.
  e.value(folder + L"\\ShellFolder", L"Attributes", L"dword:4202692937");
  // This value and the next exist with empty data, so their dump lines end right after the last
  // bar. A missing value would give no line at all, which is how the comparison tells the two
  // apart.
  e.value(folder + L"\\ShellFolder", L"PinToNameSpaceTree", L"");
  e.value(folder + L"\\ShellFolder", L"CallForAttributes", L"");
  e.value(CV + L"Explorer\\MyComputer\\NameSpace\\" + drive, L"", L"Quillmere");
  e.value(approved, drive, L"Quillmere");
  // The drive's property sheet.
  const std::wstring sheet = L"{EAD140F5-1353-4001-915D-26E29BA8C9A8}";
  expect_inproc(e, sheet, L"Quillmere Property Sheet", module);
  // Here the subkey is named by the class identifier and its default value is only a description.
  // The sync sheet and the context menus below do it the other way round: the subkey has a
  // readable name and the default value holds the class identifier.
  e.value(folder + L"\\ShellEx\\PropertySheetHandlers\\" + sheet, L"", L"Quillmere Property Sheet");
  e.value(C + L"Quillmere", L"", L"");
  e.value(C + L"Quillmere\\ShellEx\\PropertySheetHandlers\\" + sheet, L"", L"Quillmere Property Sheet");
  e.value(approved, sheet, L"Quillmere Property Sheet");
  // The local folders' sync sheet.
  const std::wstring sync = L"{44CDC918-DCCF-4A7B-9653-6D545B5530A9}";
  expect_inproc(e, sync, L"Quillmere_Property_Sheet_Sync", module);
  e.value(C + L"AllFileSystemObjects\\ShellEx\\PropertySheetHandlers\\Quillmere_Property_Sheet_Sync", L"", sync);
  // The context menus.
  const std::wstring menu = L"{B01DA3B5-7AAE-4E91-8D0F-01949CF14A58}";
  expect_inproc(e, menu, L"ShellContextMenu Class", module);
  e.value(C + L"AllFileSystemObjects\\ShellEx\\ContextMenuHandlers\\Quillmere_ShellContextMenu", L"", menu);
  e.value(C + L"Folder\\ShellEx\\ContextMenuHandlers\\Quillmere_ShellContextMenu", L"", menu);
  const std::wstring root_menu = L"{336E2EBB-CC8F-442B-80DA-D98060647C2F}";
  expect_inproc(e, root_menu, L"ShellContextMenuRoot Class", module);
  e.value(folder + L"\\ShellEx\\ContextMenuHandlers\\Quillmere_ShellContextMenuRoot", L"", root_menu);
  const std::wstring wpd = L"{B1A85582-B2FA-45DB-8EAA-3D10C8B69121}";
  expect_inproc(e, wpd, L"Quillmere ShellContextMenuWPD Class", module);
  for (const wchar_t* kind : {L"Device", L"Storage", L"Folder"})
    e.value(C + L"WPDContextMenu." + kind + L"\\ShellEx\\ContextMenuHandlers\\Quillmere_ShellContextMenuWPD", L"",
            wpd);
  // Thumbnails.
  const std::wstring thumb = L"{19ACDE5B-1E3A-4E2B-8E88-B74181E8C91D}";
  expect_inproc(e, thumb, L"Quillmere_ThumbnailProvider", module);
  e.value(folder + L"\\ShellEx\\" + thumbs + L"\\" + thumb, L"", L"Quillmere_ThumbnailProvider");
  e.value(C + L"Quillmere\\ShellEx\\" + thumbs + L"\\" + thumb, L"", L"Quillmere_ThumbnailProvider");
  e.value(approved, thumb, L"Quillmere_ThumbnailProvider");
  // The overlays.
  const std::wstring libid = L"{FB02A5A4-B11F-4C9F-AA4C-485D4D03D779}";
  // std::pair{...} deduces plain const wchar_t pointers from the literals, so both pairs have one
  // type although the names differ in length. The loop over the braced list needs that.
  for (auto [name, clsid] : {std::pair{L"ShellOverlayIcon", L"{3268FFAC-39F2-4058-BE09-7396DB121F4A}"},
                             std::pair{L"ShellOverlayIconSyncing", L"{D50AFE3E-88FF-41DA-94F1-1814381BD56F}"}}) {
    // For the first pair prog is "Software\Classes\Quillmere.ShellOverlayIcon". The versioned name
    // adds ".1.3"; CurVer leads from the plain name to the versioned one, and the class key refers
    // back to both.
    const std::wstring cls = name, id = clsid, prog = C + L"Quillmere." + cls;
    e.value(prog + L".1.3", L"", cls + L" Class");
    e.value(prog + L".1.3\\CLSID", L"", id);
    e.value(prog, L"", cls + L" Class");
    e.value(prog + L"\\CLSID", L"", id);
    e.value(prog + L"\\CurVer", L"", L"Quillmere." + cls + L".1.3");
    const std::wstring key = C + L"CLSID\\" + id;
    e.value(key, L"", cls + L" Class");
    e.value(key, L"AppID", appid);
    e.value(key + L"\\ProgID", L"", L"Quillmere." + cls + L".1.3");
    e.value(key + L"\\VersionIndependentProgID", L"", L"Quillmere." + cls);
    // A key without values, so key() is used; value() would expect a default value that is not
    // written.
    e.key(key + L"\\Programmable");
    e.value(key + L"\\InprocServer32", L"", module);
    e.value(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    e.value(key + L"\\TypeLib", L"", libid);
    // The four spaces are part of the key name. The shell takes overlay identifiers in name order
    // and has room for few, and leading spaces sort ahead of letters.
    e.value(CV + L"Explorer\\ShellIconOverlayIdentifiers\\    0Quillmere_" + cls, L"", id);
  }
  // The type library.
  const std::wstring lib = C + L"TypeLib\\" + libid + L"\\1.3";
  e.value(lib, L"", L"QuillmereLib");
  // 409 is the hexadecimal language identifier of US English. The type library is named by the
  // path of the library itself, as it is embedded there.
  e.value(lib + L"\\409\\win64", L"", module);
  e.value(lib + L"\\FLAGS", L"", L"0");
  e.value(lib + L"\\HELPDIR", L"", module.substr(0, module.find_last_of(L'\\')));
  return e.lines();
}

// What stays after unregistration: the keys the scripts never remove.
std::set<std::wstring> unregistered_hive(const std::set<std::wstring>& before) {
  // Apart from the empty default value of the Quillmere key, only containers are expected to stay.
  // The entries the extension put into them must be gone, so any line they leave behind is
  // reported by expect_same as unexpected.
  expected_hive e(before);
  e.key(C + L"AppID");
  e.key(C + L"CLSID");
  e.value(C + L"Quillmere", L"", L"");
  e.key(C + L"Quillmere\\ShellEx\\PropertySheetHandlers");
  e.key(C + L"AllFileSystemObjects\\ShellEx\\PropertySheetHandlers");
  e.key(C + L"AllFileSystemObjects\\ShellEx\\ContextMenuHandlers");
  e.key(C + L"Folder\\ShellEx\\ContextMenuHandlers");
  for (const wchar_t* kind : {L"Device", L"Storage", L"Folder"})
    e.key(C + L"WPDContextMenu." + kind + L"\\ShellEx\\ContextMenuHandlers");
  e.key(C + L"TypeLib");
  e.key(CV + L"Explorer\\MyComputer\\NameSpace");
  e.key(approved);
  e.key(CV + L"Explorer\\ShellIconOverlayIdentifiers");
  return e.lines();
}

// Compares in both directions, so a key that is missing and a key that is too many are both found.
// Each line is its own non-fatal check, which lists all differences at once instead of printing
// two whole hives.
void expect_same(const std::set<std::wstring>& actual, const std::set<std::wstring>& expected) {
  for (const std::wstring& line : expected)
    EXPECT_TRUE(actual.count(line)) << "missing: " << win::wide_to_utf8(line);
  for (const std::wstring& line : actual)
    EXPECT_TRUE(expected.count(line)) << "unexpected: " << win::wide_to_utf8(line);
}

TEST_F(ModuleTest, RegistrationWritesTheScriptsAndUnregistrationTakesBackItsOwn) {
  CQuillmereModule module;
  CQuillmereModule::set_client_source(&make_test_client);
  // These statics may still carry values from an earlier test, and the count of 1 below depends on
  // starting at 0.
  test_client::fail = false;
  test_client::installs = 0;
  const std::wstring path = CQuillmereModule::ModulePath();
  ASSERT_FALSE(path.empty());
  const std::set<std::wstring> before = dump_machine();
  // A locale other than the one the test ends with, so the later checks can tell that registration
  // and unregistration leave the thread with the locale it had.
  ASSERT_TRUE(SetThreadLocale(0x0407));

  ASSERT_EQ(module.DllRegisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  EXPECT_EQ(test_client::installs, 1);
  const std::set<std::wstring> registered = registered_hive(before, path);
  expect_same(dump_machine(), registered);

  // Again: one set of keys, a stale key below a ForceRemove key gone.
  HKEY stale = nullptr;
  // The stale key sits inside the shell folder's own class key. Registering again must give
  // exactly the same dump as the first time, which is only possible if that class key is removed
  // as a whole and written anew.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (C + L"CLSID\\" + drive + L"\\Stale").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);
  // Registers through the other entry point. The command line "user" makes no difference to the
  // result: the expected lines are still those of the machine hive.
  ASSERT_EQ(module.DllInstall(TRUE, L"user"), S_OK);
  expect_same(dump_machine(), registered);

  // Another program's handler and class stay.
  const std::wstring theirs = C + L"Folder\\ShellEx\\ContextMenuHandlers\\TheirMenu";
  const std::wstring their_class = C + L"CLSID\\{0D0E0A0D-0B0E-0E0F-0000-000000000001}";
  for (const std::wstring& key : {theirs, their_class}) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  ASSERT_EQ(module.DllUnregisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  expected_hive left(unregistered_hive(before));
  left.key(theirs);
  left.key(their_class);
  expect_same(dump_machine(), left.lines());
  // DllInstall(FALSE) is unregistration, and finding nothing is no failure.
  EXPECT_EQ(module.DllInstall(FALSE, L""), S_OK);
  expect_same(dump_machine(), left.lines());
  // The locale belongs to the thread, which goes on to run the following tests, so it is set back
  // here.
  SetThreadLocale(LOCALE_EN_US);
}

TEST_F(ModuleTest, AnInstallThatThrowsFailsTheShellFolderAndDllInstallTakesEverythingBack) {
  CQuillmereModule module;
  CQuillmereModule::set_client_source(&make_test_client);
  test_client::fail = true;
  const std::set<std::wstring> before = dump_machine();
  ASSERT_TRUE(SetThreadLocale(0x040C));

  // The runtime_error thrown by test_client::install must not leave the exported function; the
  // caller sees it as E_FAIL.
  EXPECT_EQ(module.DllRegisterServer(), E_FAIL);
  EXPECT_EQ(GetThreadLocale(), 0x040Cu);
  // The application identifier came first; nothing of the shell folder or later classes.
  const std::set<std::wstring> after = dump_machine();
  // The default value has an empty name, so its dump line has two bars in a row before the data.
  EXPECT_TRUE(after.count(L"V " + lower(C + L"AppID\\{94606AEB-2398-46B6-9DFC-1072D35058F1}") + L"||Quillmere"));
  EXPECT_FALSE(after.count(L"K " + lower(C + L"CLSID\\" + drive)));
  EXPECT_FALSE(after.count(L"K " + lower(C + L"CLSID\\{EAD140F5-1353-4001-915D-26E29BA8C9A8}")));

  // Unlike DllRegisterServer, which left the application identifier's values behind above,
  // DllInstall unregisters after a failure. Those earlier values therefore have to be gone as
  // well.
  EXPECT_EQ(module.DllInstall(TRUE, nullptr), E_FAIL);
  EXPECT_EQ(GetThreadLocale(), 0x040Cu);
  // Only the NoRemove key of the application identifier, which the first script made, is left.
  expected_hive left(before);
  left.key(C + L"AppID");
  expect_same(dump_machine(), left.lines());
  // The flag is static and would make install throw in a later test too.
  test_client::fail = false;
  SetThreadLocale(LOCALE_EN_US);
}

// ---- the shared library itself --------------------------------------------------------------------

std::size_t thread_count() {
  // Linux lists one entry per thread of the process in this directory, so counting the entries
  // counts the threads.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

using hresult_fn = HRESULT (*)();

TEST_F(ModuleTest, TheLibraryLoadsQuietlyThroughItsClassKeyAndIsFreedAtLockZero) {
  {
    // RTLD_NOW resolves every symbol at once, so an unresolved one fails here with a message and
    // not in the middle of a later call. The handle is closed before COM loads the library for the
    // checks that follow.
    void* library = ::dlopen(QM_EXTENSION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer",
                             "DllUnregisterServer"})
      EXPECT_NE(::dlsym(library, name), nullptr) << name;
    ::dlclose(library);
  }
  // A host finds the library through a class's InprocServer32 key, as the registration writes it.
  const std::wstring key = C + L"CLSID\\{3268FFAC-39F2-4058-BE09-7396DB121F4A}\\InprocServer32";
  HKEY h = nullptr;
  // The key is written by hand into the user hive, so this test depends on the class lookup but
  // not on the extension's own registration.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  const std::wstring path = win::from_host_path(QM_EXTENSION_LIBRARY).wstring();
  // The size of a REG_SZ value is given in bytes and includes the terminator, hence size() + 1
  // characters times the size of one.
  ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
  std::vector<std::string> unloaded;
  // The observer refers to the local vector, so it has to be removed before the test returns.
  win::com::set_inproc_unload_observer([&](const std::string& host) { unloaded.push_back(host); });
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    // Taken after CoInitializeEx, so that threads COM itself might start are not blamed on the
    // library.
    const std::size_t threads = thread_count();
    ATL::CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_ShellOverlayIcon, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(thread_count(), threads) << "loading starts no thread";
    EXPECT_EQ(win::com::loaded_inproc_servers().size(), 1u);
    // A client's factory holds the library.
    CoFreeUnusedLibraries();
    // CoFreeUnusedLibraries asks the library through DllCanUnloadNow, and the factory held in this
    // block makes it refuse. The same call after the block succeeds because the smart pointer has
    // released the factory by then.
    EXPECT_EQ(win::com::loaded_inproc_servers().size(), 1u);
    EXPECT_TRUE(unloaded.empty());
  }
  // At lock 0 it goes.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(win::com::loaded_inproc_servers().empty());
  ASSERT_EQ(unloaded.size(), 1u);
  EXPECT_NE(unloaded[0].find("libQuillmere.so"), std::string::npos);
  win::com::set_inproc_unload_observer(nullptr);
  CoUninitialize();
}

// The library carries its own seven icon groups, and the overlay identifiers it serves name it: the
// synced overlay is its fourth icon; nobody is signed in within it, so nothing is marked.
TEST_F(ModuleTest, TheLibrarysOverlaysNameItsOwnIcons) {
  const std::wstring path = win::from_host_path(QM_EXTENSION_LIBRARY).wstring();
  for (const wchar_t* clsid : {L"{3268FFAC-39F2-4058-BE09-7396DB121F4A}", L"{D50AFE3E-88FF-41DA-94F1-1814381BD56F}"}) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (C + L"CLSID\\" + clsid + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    struct row {
      CLSID clsid;
      int index;
    };
    // Icon indexes count from 0, so 3 is the fourth icon and 6 the seventh and last.
    for (const row& r : {row{CLSID_ShellOverlayIcon, 3}, row{CLSID_ShellOverlayIconSyncing, 6}}) {
      ATL::CComPtr<IShellIconOverlayIdentifier> identifier;
      ASSERT_EQ(CoCreateInstance(r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellIconOverlayIdentifier,
                                 reinterpret_cast<void**>(&identifier)),
                S_OK);
      wchar_t file[MAX_PATH] = {};
      // Starts at a value that no row expects, so a call that succeeds without setting the index
      // is noticed.
      int index = -1;
      DWORD flags = 0;
      ASSERT_EQ(identifier->GetOverlayInfo(file, MAX_PATH, &index, &flags), S_OK);
      EXPECT_EQ(std::wstring(file), path);
      EXPECT_EQ(index, r.index);
      EXPECT_EQ(identifier->IsMemberOf(L"C:\\Users", FILE_ATTRIBUTE_DIRECTORY), S_FALSE);
      HICON icon = nullptr;
      // Feeds the returned file and index straight back into the shell's extraction, which proves
      // that they name an icon that really exists in the library.
      EXPECT_EQ(SHDefExtractIconW(file, index, 0, &icon, nullptr, 32), S_OK);
      EXPECT_NE(icon, nullptr);
      if (icon) DestroyIcon(icon);
    }
    HICON none = nullptr;
    // With seven groups the valid indexes are 0 to 6, so 7 is the first one past the end and
    // S_FALSE reports that no icon was found.
    EXPECT_EQ(SHDefExtractIconW(path.c_str(), 7, 0, &none, nullptr, 32), S_FALSE) << "seven icon groups";
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
}

// The library's own path goes into the scripts: an apostrophe stays one, and a path that fills the
// 260 characters of its buffer fails every script.
// The machine's identifier as stored, or empty when there is none.
std::wstring stored_machine_identifier() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  wchar_t text[64] = {};
  // Leaves out the last of the 64 characters. The buffer starts zeroed, so the text stays
  // terminated even if the value was stored without a terminator. A value longer than 63
  // characters makes the query fail, and the result is then empty.
  DWORD size = sizeof(text) - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, L"PCID", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  return text;
}

// Accepts the 8-4-4-4-12 layout: 36 characters with hyphens at positions 8, 13, 18 and 23 and
// lower-case hexadecimal digits elsewhere. Upper-case digits and surrounding braces are refused;
// version and variant digits are not examined.
bool is_lower_case_uuid(const std::wstring& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != L'-') return false;
    } else if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
      return false;
    }
  }
  return true;
}

// A fresh machine has no identifier yet: the library's registration makes one, keeps it when it
// registers again, and every class gets its keys.
TEST_F(ModuleTest, TheLibraryRegistersIntoEmptyHivesAndMakesTheMachinesIdentifier) {
  // Depends on the new, empty hives from SetUp. With an identifier already stored, the later
  // checks could not show that registration made one.
  ASSERT_TRUE(stored_machine_identifier().empty());
  void* library = ::dlopen(QM_EXTENSION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto do_register = reinterpret_cast<hresult_fn>(::dlsym(library, "DllRegisterServer"));
  auto unregister = reinterpret_cast<hresult_fn>(::dlsym(library, "DllUnregisterServer"));
  ASSERT_TRUE(do_register && unregister);
  EXPECT_EQ(do_register(), S_OK);
  const std::wstring made = stored_machine_identifier();
  EXPECT_TRUE(is_lower_case_uuid(made)) << win::wide_to_utf8(made);
  HKEY folder = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (C + L"CLSID\\" + drive + L"\\InprocServer32").c_str(), 0, KEY_READ,
                          &folder),
            ERROR_SUCCESS);
  if (folder) RegCloseKey(folder);
  EXPECT_EQ(do_register(), S_OK);
  // An identifier generated anew on every registration would pass the format check above but fail
  // here.
  EXPECT_EQ(stored_machine_identifier(), made);
  EXPECT_EQ(unregister(), S_OK);
  ::dlclose(library);
}

TEST_F(ModuleTest, TheLibrarysPathDecidesWhatTheScriptsWrite) {
  const std::string base = hives_ + "/lib";
  // The apostrophe, the space and the braces are the interesting part: registration scripts use
  // quotes and braces as syntax, so the path has to be escaped to reach the registry unchanged.
  const std::string quoted = base + "/Bob's {extension}";
  std::filesystem::create_directories(quoted);
  // Each pass appends the 14 characters of "/deeper_folder" until the library's path has at least
  // 262 characters, which is past the 260 of the buffer. The length is measured on the Windows
  // form of the path, which can differ from that of the host path.
  std::string deep = base;
  while (win::from_host_path(deep + "/libQuillmere.so").wstring().size() < 262) deep += "/deeper_folder";
  std::filesystem::create_directories(deep);

  struct row {
    std::string folder;
    HRESULT expected;
  };
  // 0x8007007A is the HRESULT form of ERROR_INSUFFICIENT_BUFFER, Win32 error 122. The literal does
  // not fit a signed 32-bit value, hence the cast.
  for (const row& r : {row{quoted, S_OK}, row{deep, static_cast<HRESULT>(0x8007007A)}}) {
    const std::string copy = r.folder + "/libQuillmere.so";
    // The library writes the path it was loaded from, so each row needs a real copy in its own
    // folder.
    std::filesystem::copy_file(QM_EXTENSION_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);
    void* library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto do_register = reinterpret_cast<hresult_fn>(::dlsym(library, "DllRegisterServer"));
    auto unregister = reinterpret_cast<hresult_fn>(::dlsym(library, "DllUnregisterServer"));
    ASSERT_TRUE(do_register && unregister);
    // Taken anew for each row, because unregistering in the first row leaves container keys
    // behind. The second row must be compared with the hive as it finds it.
    const std::set<std::wstring> before = dump_machine();
    EXPECT_EQ(do_register(), r.expected) << copy;
    const std::wstring inproc = C + L"CLSID\\" + drive + L"\\InprocServer32";
    if (SUCCEEDED(r.expected)) {
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, inproc.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
      wchar_t text[1024] = {};
      DWORD size = sizeof(text);
      EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
                ERROR_SUCCESS);
      RegCloseKey(key);
      EXPECT_EQ(std::wstring(text), win::from_host_path(copy).wstring());
      EXPECT_EQ(unregister(), S_OK);
    } else {
      // Nothing at all was written: the first script already failed.
      expect_same(dump_machine(), before);
    }
    ::dlclose(library);
  }
}

}  // namespace
