// The tray program's registration switches over real hives: what "/RegServer" and the per-user
// switch write, as a table of every key and value, and what unregistration leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/prog_id.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"

namespace {

// Runs the tray program with its registration switches and compares complete dumps of the registry
// hives with tables built here. dump flattens a hive into a map of strings and expected_table
// builds a map of the same form, so one equality check catches missing, extra and changed entries
// alike. registered_table, registered_with_driver and unregistered_table give the states expected
// after each switch. The fixture points both hives at files in a fresh folder through environment
// variables, which the program started by run inherits, so the test and the program work on the
// same hives.
const std::string k_program = QM_TRAY_PROGRAM;
constexpr const wchar_t* k_appid = L"{9132D439-782D-4836-A59B-FB2C6A7B8DED}";
constexpr const wchar_t* k_libid = L"{A13D1808-A66D-49F7-AFF3-83CF2A03A74F}";
constexpr const wchar_t* k_marshaler = L"{00020424-0000-0000-C000-000000000046}";
// Written as dump_key renders binary data. The comparison is of text, so the digits have to stay
// lower case and without separators.
constexpr const wchar_t* k_access_permission =
    L"01000480580000006800000000000000140000000200440003000000000014000700000001010000000000050a00000000001400030000"
    L"0001010000000000051200000000001400030000000101000000000005040000000102000000000005200000002002000001020000000000"
    L"052000000020020000";
constexpr const wchar_t* k_autoplay =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";

// A hive as a table: "key" -> "" for every key, "key|name" -> data for every value ("@" is the
// default value; binary data in lower-case hex, numbers in decimal).
using hive_table = std::map<std::wstring, std::wstring>;

// Adds the key's own row, then its values, then each subkey by recursion. It returns nothing and
// fills a parameter because ASSERT_EQ can be used only in a function returning void.
void dump_key(HKEY key, const std::wstring& path, hive_table& out) {
  // The root has an empty path and gets no row of its own; a value directly under it would appear
  // as "|name".
  if (!path.empty()) out[path] = L"";
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // The lengths are set anew on every turn, because the call overwrites them with the actual
    // sizes and would otherwise take those as the room available for the next value.
    DWORD name_chars = 256, type = 0;
    BYTE data[4096];
    DWORD size = sizeof(data);
    if (RegEnumValueW(key, index, name, &name_chars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::wstring text;
    if (type == REG_SZ) {
      // The stored size covers the terminator, so trailing nulls are removed and the expected
      // tables can use plain text. An empty string becomes "" this way.
      text.assign(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
    } else if (type == REG_DWORD) {
      text = std::to_wstring(*reinterpret_cast<const DWORD*>(data));
    } else {
      // Every type but REG_SZ and REG_DWORD ends up here, strings of other types included, with
      // their terminators kept. A byte 0x5A becomes "5a", high digit first.
      const wchar_t* digits = L"0123456789abcdef";
      for (DWORD i = 0; i < size; ++i) text += {digits[data[i] >> 4], digits[data[i] & 15]};
    }
    // The default value has an empty name and is listed as "@", so a default value under A\B
    // becomes "A\B|@".
    out[path + L"|" + (name_chars ? std::wstring(name, name_chars) : std::wstring(L"@"))] = text;
  }
  std::vector<std::wstring> children;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_chars = 256;
    if (RegEnumKeyExW(key, index, name, &name_chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, name_chars);
  }
  for (const std::wstring& child : children) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS);
    // The root's children start without a separator, which gives "Software" and not "\Software",
    // the form expected_table uses.
    dump_key(sub, path.empty() ? child : path + L"\\" + child, out);
    RegCloseKey(sub);
  }
}

// Wraps dump_key so that a table can be had as a value and compared directly.
hive_table dump(HKEY root) {
  hive_table out;
  dump_key(root, L"", out);
  return out;
}

// The expected table, each value's keys added with it.
class expected_table {
 public:
  // Adds every ancestor as well, as a registry dump lists them: "A\B\C" gives rows for "A", "A\B"
  // and "A\B\C". Adding a key twice changes nothing.
  void key(const std::wstring& path) {
    for (std::size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1))
      table_[path.substr(0, at)] = L"";
    table_[path] = L"";
  }
  // The name is "@" for a default value. Giving the same path and name again replaces the data,
  // which is how an empty kept root and a later value on it fit together.
  void value(const std::wstring& path, const std::wstring& name, const std::wstring& data) {
    key(path);
    table_[path + L"|" + name] = data;
  }
  const hive_table& table() const { return table_; }

 private:
  hive_table table_;
};

// What differs between the classes. prog_id is the versioned identifier that CurVer points to,
// independent the one without a version.
struct tray_class {
  const wchar_t* clsid;
  const wchar_t* prog_id;
  const wchar_t* independent;
  const wchar_t* description;
};

// The classes in the object map's order; the AutoPlay class is written by a script of its own.
const tray_class k_classes[] = {
    {L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}", L"Quillmere_Tray.Application.1", L"Quillmere_Tray.Application",
     L"Quillmere Tray Application Class"},
    {L"{F4417095-6095-4590-8DC8-288679B6A4AD}", L"Quillmere_Tray.Session.1", L"Quillmere_Tray.Session",
     L"Quillmere Session Class"},
    {L"{3ADEA2A5-6770-4260-836A-0D68E01105C0}", L"Quillmere_Tray.SyncTask.1", L"Quillmere_Tray.SyncTask",
     L"Quillmere SyncTask Class"},
    {L"{586F1DAE-A9F3-4DC4-B939-20787C1FF504}", L"Quillmere_Tray.InterprocessBackupFro.1",
     L"Quillmere_Tray.InterprocessBackupFromM", L"InterprocessBackupFromMTP Class"},
    {L"{2E8326F9-91B9-4647-A07A-CE99C66F3306}", L"Quillmere_Tray.InterprocessSyncTaskWi.1",
     L"Quillmere_Tray.InterprocessSyncTaskWiz", L"InterprocessSyncTaskWizardImpl Class"},
    {L"{9D261735-3D29-4FDE-ACBF-9BD9A64AE7DA}", L"Quillmere_Tray.Synchronizer.1", L"Quillmere_Tray.Synchronizer",
     L"Quillmere Synchronizer Class"},
    {L"{60F3ECE9-350D-4B63-A4F3-BE7A97CDEAAE}", L"Quillmere_Tray.UserInterface.1", L"Quillmere_Tray.UserInterface",
     L"Quillmere User Interface Class"},
    {L"{33468F68-C67B-4D81-BA3B-075AD66E0233}", L"Quillmere_Tray.SyncTasksArray.1", L"Quillmere_Tray.SyncTasksArray",
     L"Quillmere SyncTasksArray Class"},
};
// Kept out of k_classes because its expected keys differ: it has neither a Programmable key nor a
// ThreadingModel value, but it does have a shell command.
constexpr const wchar_t* k_autoplay_clsid = L"{B7D88F94-67BA-497B-BEDB-4CD8E792A283}";

struct library_interface {
  const wchar_t* iid;
  const wchar_t* name;
};
// Each of these gets a key under Interface that names the type library and its version, so an
// interface added to the library needs a row here.
const library_interface k_interfaces[] = {
    {L"{048D3C48-76D2-403C-86B8-8172D343BDC6}", L"IInterprocessDialog"},
    {L"{FA2D7E09-2588-49C9-A47A-01B3210E6D73}", L"ISyncTask"},
    {L"{533A5369-D6BD-443C-9A16-5389BB245A06}", L"ISyncTasksArray"},
    {L"{DCDFDB99-435A-4369-98C0-3E078020C987}", L"ISession"},
    {L"{7014DE61-3C5A-4D70-AA89-7FFE2BE13533}", L"IUserInterface"},
    {L"{25C1E2DB-19D5-4967-A5F3-CF5C1615EBB9}", L"ISynchronizer"},
    {L"{1DE7E050-076E-478B-9C14-5B843EF38681}", L"IQMTrayApplication"},
    {L"{1055D650-FA03-46B5-B0F2-5464E0439CD3}", L"IAutoPlayHandlerImpl"},
    {L"{FC14533A-1FF0-40A9-AAD1-75270EC5445A}", L"IInterprocessBackupFromMTP"},
    {L"{832AAC87-AF79-40D7-AD46-B064FEC4D9A8}", L"ISyncManagerBinding"},
    {L"{C38187F9-40A4-4AA5-A029-4011791C3BC8}", L"IComPtrArray"},
    {L"{AD9F5708-CFC7-40F7-B8A2-0DD1A115E6E2}", L"ISyncManagerBindingLog"},
    {L"{0F4C5ECD-96E6-42B3-9F3D-2E8A9E4F4BC9}", L"ISyncManagerBindingLogSession"},
};

// Subkey names under WPD\Source. Registration puts a value into each of them, and unregistration
// takes the value away but leaves the key.
const wchar_t* const k_wpd_sources[] = {
    L"{EF2107D5-A52A-4243-A26B-62D4176D7603}", L"{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}",
    L"{9261B03C-3D78-4519-85E3-02C5E1F50BB9}", L"{680ADF52-950A-4041-9B41-65E393648155}",
    L"{75793148-15F5-4A30-A813-54ED8A37E226}", L"{AA18737E-5009-48FA-AE21-85F24383B4E6}",
    L"{012B0DB7-D4C1-45D6-B081-94B87779614F}"};
const wchar_t* const k_media_events[] = {L"ShowPicturesOnArrival", L"PlayMusicFilesOnArrival",
                                         L"PlayVideoFilesOnArrival", L"MixedContentOnArrival"};

// The keys that unregistration keeps: the roots the scripts mark NoRemove, and the roots the
// registrar and the type library write below.
void add_kept_roots(expected_table& e) {
  e.key(L"Software\\Classes\\AppID");
  e.key(L"Software\\Classes\\CLSID");
  e.key(L"Software\\Classes\\TypeLib");
  e.key(L"Software\\Classes\\Interface");
  // The event keys stay after unregistration, but without the Quillmere values in them;
  // registered_table adds those values on top of the same keys.
  const std::wstring events = std::wstring(k_autoplay) + L"\\EventHandlers";
  for (const wchar_t* event : k_media_events) e.key(events + L"\\" + event);
  e.key(events + L"\\MTPMediaPlayerArrival");
  for (const wchar_t* source : k_wpd_sources) e.key(events + L"\\WPD\\Source\\" + source);
  e.key(std::wstring(k_autoplay) + L"\\Handlers");
}

// The table for one hive, built from the path of the registered program. It holds for the
// machine's and the user's hive alike, since all paths begin at Software; the driver's service is
// not part of it.
hive_table registered_table(const std::wstring& module) {
  expected_table e;
  add_kept_roots(e);
  const std::wstring classes = L"Software\\Classes\\";
  // Command lines and icon locations take the path in quotes, so that a space in it does not split
  // it; the type library's entries below use the bare path.
  const std::wstring quoted = L"\"" + module + L"\"";
  const std::wstring appid = classes + L"AppID\\" + k_appid;
  e.value(appid, L"@", L"Quillmere_Tray");
  e.value(appid, L"AccessPermission", k_access_permission);
  e.value(appid, L"RunAs", L"Interactive User");
  e.value(classes + L"AppID\\Quillmere_Tray.EXE", L"AppID", k_appid);
  // Adds what all classes share, the two program identifiers and the CLSID key that refer to each
  // other, and returns the CLSID key's path so that the caller can add what is particular to its
  // class.
  auto prog_ids = [&](const wchar_t* clsid, const wchar_t* prog_id, const wchar_t* independent, const wchar_t* text) {
    e.value(classes + prog_id, L"@", text);
    e.value(classes + prog_id + L"\\CLSID", L"@", clsid);
    e.value(classes + independent, L"@", text);
    e.value(classes + independent + L"\\CLSID", L"@", clsid);
    // Leads from the identifier without a version to the versioned one, for example from
    // Quillmere_Tray.Session to Quillmere_Tray.Session.1.
    e.value(classes + independent + L"\\CurVer", L"@", prog_id);
    const std::wstring key = classes + L"CLSID\\" + clsid;
    e.value(key, L"@", text);
    e.value(key + L"\\ProgID", L"@", prog_id);
    e.value(key + L"\\VersionIndependentProgID", L"@", independent);
    e.value(key + L"\\LocalServer32", L"@", quoted);
    e.value(key, L"AppID", k_appid);
    e.value(key + L"\\TypeLib", L"@", k_libid);
    return key;
  };
  for (const tray_class& c : k_classes) {
    const std::wstring key = prog_ids(c.clsid, c.prog_id, c.independent, c.description);
    e.key(key + L"\\Programmable");
    e.value(key + L"\\LocalServer32", L"ThreadingModel", L"Apartment");
  }
  prog_ids(k_autoplay_clsid, L"Quillmere.AutoPlayHandler.1", L"Quillmere.AutoPlayHandler", L"Quillmere AutoPlay Handler");
  // The "%1" has quotes of its own, so a path with spaces reaches the program as a single argument
  // after /SyncFrom.
  e.value(classes + L"Quillmere.AutoPlayHandler\\Shell\\syncfrom\\Command", L"@", quoted + L" /SyncFrom \"%1\"");
  const std::wstring events = std::wstring(k_autoplay) + L"\\EventHandlers";
  // The value's name is what matters here and its data is empty: it names the key under Handlers
  // that describes the handler.
  for (const wchar_t* event : k_media_events) e.value(events + L"\\" + event, L"QuillmereEventHandler", L"");
  e.value(events + L"\\MTPMediaPlayerArrival", L"QuillmereEventHandlerMTP", L"");
  for (const wchar_t* source : k_wpd_sources)
    e.value(events + L"\\WPD\\Source\\" + source, L"QuillmereEventHandlerMTP", L"");
  const std::wstring handlers = std::wstring(k_autoplay) + L"\\Handlers\\";
  e.value(handlers + L"QuillmereEventHandlerMTP", L"Action", L"Backup to Quillmere");
  e.value(handlers + L"QuillmereEventHandlerMTP", L"DefaultIcon", quoted + L", 0");
  e.value(handlers + L"QuillmereEventHandlerMTP", L"ProgID", L"Quillmere.AutoPlayHandler");
  e.value(handlers + L"QuillmereEventHandlerMTP", L"Provider", L"Quillmere");
  e.value(handlers + L"QuillmereEventHandler", L"Action", L"Synchronize or Backup to Quillmere");
  e.value(handlers + L"QuillmereEventHandler", L"DefaultIcon", quoted + L", 0");
  e.value(handlers + L"QuillmereEventHandler", L"InvokeProgID", L"Quillmere.AutoPlayHandler");
  // The verb has to match the Shell\syncfrom\Command key above. The MTP handler has no verb and
  // names its class by ProgID instead.
  e.value(handlers + L"QuillmereEventHandler", L"InvokeVerb", L"syncfrom");
  e.value(handlers + L"QuillmereEventHandler", L"Provider", L"Quillmere");
  const std::wstring version = classes + L"TypeLib\\" + k_libid + L"\\1.7";
  e.value(version, L"@", L"Quillmere_Tray 1.7 Type Library");
  e.value(version + L"\\409\\win64", L"@", module);
  e.value(version + L"\\FLAGS", L"@", L"0");
  // The folder without a trailing backslash: C:\T\tray.exe gives C:\T.
  e.value(version + L"\\HELPDIR", L"@", module.substr(0, module.find_last_of(L'\\')));
  for (const library_interface& i : k_interfaces) {
    const std::wstring key = classes + L"Interface\\" + i.iid;
    e.value(key, L"@", i.name);
    e.value(key + L"\\ProxyStubClsid32", L"@", k_marshaler);
    e.value(key + L"\\ProxyStubClsid", L"@", k_marshaler);
    e.value(key + L"\\TypeLib", L"@", k_libid);
    // Has to equal the version in the library's key above, since the two together lead from an
    // interface to its type library.
    e.value(key + L"\\TypeLib", L"Version", L"1.7");
  }
  return e.table();
}

// Renders the characters as dump_key renders data that is neither REG_SZ nor REG_DWORD: the bytes
// as they lie in memory, two digits each. Nothing is added, so the caller has to pass the
// terminators that the stored value contains.
std::wstring hex_of(const std::wstring& text_with_terminators) {
  std::wstring hex;
  const wchar_t* digits = L"0123456789abcdef";
  const auto* bytes = reinterpret_cast<const BYTE*>(text_with_terminators.data());
  for (std::size_t i = 0; i < text_with_terminators.size() * sizeof(wchar_t); ++i)
    hex += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return hex;
}

// The driver's service as the machine's registration creates it (its file is not beside the test's
// program, so it is not started).
void add_driver_service(expected_table& e, const std::wstring& module) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\Quillmere_minifilter";
  // The driver's path is built from the folder of the tray program, so the expected table follows
  // wherever the program was built.
  const std::wstring folder = module.substr(0, module.find_last_of(L'\\'));
  // Numbers are given as decimal text, the form dump_key gives to a REG_DWORD.
  e.value(key, L"Type", L"2");
  e.value(key, L"Start", L"2");
  e.value(key, L"ErrorControl", L"1");
  // This value appears in hex, so its single terminator is spelled out; a REG_SZ would have had it
  // removed.
  e.value(key, L"ImagePath",
          hex_of(folder + L"\\Quillmere_FSMinifilter\\Quillmere_FSMinifilter.sys" + std::wstring(1, L'\0')));
  e.value(key, L"DisplayName", L"Quillmere_minifilter");
  e.value(key, L"ObjectName", L"LocalSystem");
  // Six letters and two nulls, the end of the string and the end of the list. The length of 8 has
  // to be given, because a string built from the bare literal would stop at the first null.
  e.value(key, L"DependOnService", hex_of(std::wstring(L"FltMgr\0\0", 8)));
  e.value(key, L"Group", L"FSFilter Activity Monitor");
  e.value(key, L"Tag", L"1");
  e.value(key, L"Description", L"Quillmere Mini-Filter Driver");
  e.value(key, L"QMMinifilterPort", L"\\Quillmere_minifilterPort");
  e.value(key, L"DebugFlags", L"0");
  // Names the subkey of Instances that holds the altitude, so the two spellings have to agree.
  e.value(key + L"\\Instances", L"DefaultInstance", L"Quillmere_minifilter Instance");
  e.value(key + L"\\Instances\\Quillmere_minifilter Instance", L"Altitude", L"360050");
  e.value(key + L"\\Instances\\Quillmere_minifilter Instance", L"Flags", L"0");
}

hive_table registered_with_driver(const std::wstring& module) {
  expected_table e;
  for (const auto& [path, data] : registered_table(module)) {
    // Splits a row back into its parts: "K|AppID" becomes key K and value AppID, and a row without
    // a bar is a key alone. Splitting at the first bar relies on no key path containing one.
    const std::size_t bar = path.find(L'|');
    if (bar == std::wstring::npos) e.key(path);
    else e.value(path.substr(0, bar), path.substr(bar + 1), data);
  }
  add_driver_service(e, module);
  return e.table();
}

// What unregistration leaves: the kept roots, the services' root once the driver's service is gone
// (machine only), and the compatibility layers' key, which the removal of the tray's value opens by
// creating it, as the settings store always has.
constexpr const wchar_t* k_layers = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// The flags add the two roots that are not left in every case: layers where the compatibility key
// could be opened, services_root where the driver's service had been installed.
hive_table unregistered_table(bool layers, bool services_root = false) {
  expected_table e;
  add_kept_roots(e);
  if (layers) e.key(k_layers);
  if (services_root) e.key(L"SYSTEM\\CurrentControlSet\\Services");
  return e.table();
}

// Gives every test empty hives of its own and a service manager, and runs the real program against
// them. A test may change the environment before a run, as the one without the machine's rights
// does.
class TrayRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_test::private_environment_root("tray-registration") + "/hives-XXXXXX";
    // mkdtemp replaces the six X characters in place, so folder_ holds the real name afterwards
    // and the hive paths have to be built after this call.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
    // The machine's registration installs the driver's service through this manager.
    manager_ = std::make_unique<win::services::manager>();
  }
  void TearDown() override {
    // The manager goes first, while the folder with the hives still exists.
    manager_.reset();
    // The error code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The program's exit status (its HRESULT's low byte) for one switch.
  static int run(const std::string& argument) {
    // The command goes through the shell, hence the single quotes around the program's path. The
    // child inherits the environment, and with it the hives.
    const int status = std::system(("'" + k_program + "' " + argument).c_str());
    // A program ended by a signal has no exit status; -1 stands for that, and no real status from
    // 0 to 255 equals it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::wstring module_path() { return win::from_host_path(k_program).wstring(); }

  std::string folder_;
  std::unique_ptr<win::services::manager> manager_;
};

TEST_F(TrayRegistration, SwitchesWriteTheClassesAppIdAutoPlayHandlersAndTypeLibraryAndTakeThemAway) {
  struct row {
    const char* reg;
    const char* unreg;
    HKEY written;
    HKEY untouched;
  };
  // The per-user switches, also without the machine's rights, are the next test's.
  const row rows[] = {{"/RegServer", "-unregserver", HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.reg);
    // The other hive is compared with its own state before the run, which shows that the switch
    // kept to one hive.
    const hive_table untouched_before = dump(r.untouched);
    ASSERT_EQ(run(r.reg), 0);
    const hive_table expected = registered_with_driver(module_path());
    const hive_table written = dump(r.written);
    EXPECT_EQ(written, expected);
    // These two loops only name the keys that differ, which are hard to find in the output of two
    // whole tables. Changed data under an existing key is reported by the comparison above alone.
    for (const auto& [key, value] : expected)
      if (!written.count(key)) ADD_FAILURE() << "missing: " << std::string(key.begin(), key.end());
    for (const auto& [key, value] : written)
      if (!expected.count(key)) ADD_FAILURE() << "unexpected: " << std::string(key.begin(), key.end());
    EXPECT_EQ(dump(r.untouched), untouched_before);

    // The classes resolve by ProgID through the merged classes root.
    CLSID clsid{};
    // Looks up the identifier without a version, so the keys are tested as COM reads them and not
    // just as text.
    EXPECT_EQ(CLSIDFromProgID(L"Quillmere_Tray.Application", &clsid), S_OK);
    EXPECT_EQ(clsid, win::guid_from_text("E82D2FC3-59E6-4F42-8E07-F28FF480A027"));

    // A second registration leaves the existing service as it is and still registers the classes.
    EXPECT_EQ(run(r.reg), 0);
    EXPECT_EQ(dump(r.written), expected);

    ASSERT_EQ(run(r.unreg), 0);
    EXPECT_EQ(dump(r.written), unregistered_table(true, true));
    // The user's compatibility value is looked for too, since the machine had none.
    hive_table untouched_after = untouched_before;
    // Built through expected_table so that the ancestors of the key come with it; the rows are
    // then laid over the earlier dump.
    expected_table layers;
    layers.key(k_layers);
    for (const auto& [path, data] : layers.table()) untouched_after[path] = data;
    EXPECT_EQ(dump(r.untouched), untouched_after);
    // With the identifier's key removed the same lookup has to fail, which shows that neither hive
    // still offers the class.
    EXPECT_EQ(CLSIDFromProgID(L"Quillmere_Tray.Application", &clsid), CO_E_CLASSSTRING);
  }
}

TEST_F(TrayRegistration, AFailingStepEndsTheRunWithItsCodeAndPerUserNeedsNoMachineRights) {
  // Without the machine's rights the AppID, the first step, cannot be written: the run ends there.
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  const hive_table machine_before = dump(HKEY_LOCAL_MACHINE);
  // An exit status keeps only the low byte of the HRESULT: E_ACCESSDENIED is 0x80070005, so 5 is
  // expected.
  EXPECT_EQ(run("/RegServer"), static_cast<int>(E_ACCESSDENIED & 0xFF));
  EXPECT_EQ(dump(HKEY_LOCAL_MACHINE), machine_before);
  // Per user, AutoPlay handlers included, nothing needs them; only the user's hive changes.
  EXPECT_EQ(run("-regserverperuser"), 0);
  // The plain table is used, without the driver: a service belongs to the machine's hive, and the
  // per-user switch installs none.
  EXPECT_EQ(dump(HKEY_CURRENT_USER), registered_table(module_path()));
  EXPECT_EQ(dump(HKEY_LOCAL_MACHINE), machine_before);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(L"Quillmere_Tray.InterprocessBackupFromM", &clsid), S_OK);
  // The lookup now succeeds from the user's hive alone, since the machine's was just shown to be
  // unchanged.
  EXPECT_EQ(clsid, win::guid_from_text("586F1DAE-A9F3-4DC4-B939-20787C1FF504"));
  EXPECT_EQ(run("/UnregServerPerUser"), 0);
  EXPECT_EQ(dump(HKEY_LOCAL_MACHINE), machine_before);
  // Without the machine's rights neither the service nor the machine's compatibility value can be
  // reached, so the user's is kept too.
  EXPECT_EQ(dump(HKEY_CURRENT_USER), unregistered_table(false));
}

}  // namespace
