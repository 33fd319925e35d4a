// Local servers between processes: class entries that registrations publish and withdraw, and the
// activator's search, which starts the registered program once and reuses it while it runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/class_entries.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"

namespace {

using win::com::class_entry;
using win::com::detail::find_class_entry;
using win::com::detail::locate_local_server;

// The class the helper serves (its own copy of the value).
const CLSID k_served = win::guid_from_text("5D8E4A11-63B2-4C0F-9A7E-2F1B3C4D5E60");
// The HRESULT form of Win32 error 740 (0x2E4), ERROR_ELEVATION_REQUIRED.
const HRESULT k_elevation_required = static_cast<HRESULT>(0x800702E4);

// Waits at most `limit` for a process (not necessarily a child) to end.
bool ended_within(DWORD pid, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when its process ends, which works for processes that waitpid cannot
  // wait for. If none can be opened, the process is taken to be gone already.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  ::close(fd);
  return ended;
}

// Processes this one has started and not reaped: a launch is seen here as soon as it is made,
// before the program runs far enough to note its start.
std::size_t children() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Entries of /proc that are not processes have no readable stat file, and a process may vanish
    // during the walk; both are skipped.
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid ...: the name may hold blanks, so fields are counted after the last ")".
    std::istringstream after(text.substr(text.rfind(')') + 1));
    // For "412 (a b) S 97 ..." the text after the last ")" is " S 97 ...", which gives state S and
    // parent 97.
    std::string state;
    long ppid = 0;
    if (after >> state >> ppid && ppid == ::getpid()) ++count;
  }
  return count;
}

// Gives each test its own folder for kernel objects, registry hives and the helper's launch notes,
// so nothing registered or running carries over. The tests register the helper program with
// register_server, activate it with locate_local_server, and then compare the returned entry with
// the processes started and the entry file on disk.
class LocalServers : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    const std::string root = qm_test::private_environment_root("platform_com_local_server");
    // mkdtemp replaces the X characters in place, so folder_ holds the real path from the next
    // line on.
    folder_ = root + "/tmp/local-server-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::mkdir((folder_ + "/objects").c_str(), 0700);
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (folder_ + "/objects").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
    ::setenv("QM_COM_SERVER_LAUNCHES", (folder_ + "/launches").c_str(), 1);
    ::setenv("QUILLMERE_COM_LAUNCH_TIMEOUT_MS", "5000", 1);
    // Created already owned, and held while the test runs. TearDown releases it and then expects
    // the helpers to end.
    run_ = CreateMutexW(nullptr, TRUE, L"Local\\QmComServerRun");
    ASSERT_NE(run_, nullptr) << GetLastError();
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }
  // The order matters: the mutex is released first so that the helpers can finish, each noted
  // start is then waited for, and only after that is the folder they use removed.
  void TearDown() override {
    ReleaseMutex(run_);
    for (const auto& start : starts()) EXPECT_TRUE(ended_within(start.pid, std::chrono::seconds(5))) << start.pid;
    CloseHandle(run_);
    CoUninitialize();
    ::unsetenv("QUILLMERE_COM_LAUNCH_TIMEOUT_MS");
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(folder_, ignored);
    ComBalance::TearDown();
  }

  // HKCR CLSID\{k_served}\LocalServer32, for the user, running the helper in a mode.
  static void register_server(const std::string& command) {
    // Written under the user's Software\Classes, which is the per-user part of HKEY_CLASSES_ROOT,
    // so no machine-wide key is needed.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER,
                                             L"Software\\Classes\\CLSID\\{5D8E4A11-63B2-4C0F-9A7E-2F1B3C4D5E60}\\LocalServer32",
                                             0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    const std::wstring text = win::utf8_to_wide(command);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(key);
  }
  // The program path is quoted so that blanks in it do not split it; the mode is the last word,
  // which ActivationCases relies on to work out the expected arguments.
  static std::string helper(const char* mode) { return std::string("\"") + QM_COM_SERVER_HELPER + "\" " + mode; }

  struct start {
    DWORD pid;
    std::string arguments;
  };
  // Every start of the helper so far, in order.
  std::vector<start> starts() const {
    std::vector<start> found;
    std::ifstream in(folder_ + "/launches");
    std::string line;
    while (std::getline(in, line)) {
      // Each line is a pid, a blank and the arguments: "4121 serve -Embedding" gives pid 4121 and
      // "serve -Embedding". A line without a blank gives empty arguments.
      auto blank = line.find(' ');
      found.push_back({static_cast<DWORD>(std::stoul(line.substr(0, blank))),
                       blank == std::string::npos ? "" : line.substr(blank + 1)});
    }
    return found;
  }
  // The starts once `count` are noted, waiting up to 5 s: a program that never publishes may be
  // given up before it has run far enough to note its start.
  std::vector<start> starts_awaited(std::size_t count) const {
    // Returns whatever has been noted when the time is up, so callers must still check the size. A
    // count of 0 returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto found = starts();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      found = starts();
    }
    return found;
  }
  std::string entry_path() const { return folder_ + "/objects/Local/com/classes/{5D8E4A11-63B2-4C0F-9A7E-2F1B3C4D5E60}"; }

  std::string folder_;
  HANDLE run_ = nullptr;
};

// Each row sets the registered command, the launch timeout and the caller's elevation, then checks
// the result, the time taken, the number of launches and the pid in the entry.
TEST_F(LocalServers, ActivationCases) {
  struct row {
    const char* name;
    std::string command;  // empty: no LocalServer32
    const char* timeout_ms;
    bool elevated_caller;
    HRESULT expected;
    size_t starts;
  };
  const row rows[] = {
      {"no LocalServer32", "", "5000", false, REGDB_E_CLASSNOTREG, 0},
      {"a program that is not there", "\"" + std::string(QM_COM_SERVER_HELPER) + ".missing\"", "5000", false,
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0},
      {"a server that never registers", helper("silent"), "300", false, CO_E_SERVER_EXEC_FAILURE, 1},
      {"a server that ends without registering", helper("exit"), "20000", false, CO_E_SERVER_EXEC_FAILURE, 1},
      {"elevated entry, unelevated caller", helper("elevated"), "5000", false, k_elevation_required, 1},
      {"elevated entry, elevated caller", helper("elevated"), "5000", true, S_OK, 1},
      {"server not running", helper("serve"), "5000", false, S_OK, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Runs the fixture's own steps between rows, so each row begins with an empty registry and no
    // server from the row before. The pair stays balanced because the framework calls SetUp before
    // the first row and TearDown after the last.
    TearDown();
    SetUp();
    if (!r.command.empty()) register_server(r.command);
    ::setenv("QUILLMERE_COM_LAUNCH_TIMEOUT_MS", r.timeout_ms, 1);
    win::scoped_elevation caller(r.elevated_caller);
    class_entry entry;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(locate_local_server(k_served, &entry), r.expected);
    const auto took = std::chrono::steady_clock::now() - began;
    // The row whose helper exits has a 20 s timeout, so finishing within 3 s shows that the
    // activator noticed the exit and did not wait the time out. The silent helper is given up
    // after 300 ms.
    EXPECT_LT(took, std::chrono::seconds(3)) << "a launch that cannot succeed ends early";
    // Checked before waiting for the notes: children() sees a launch at once, while starts_awaited
    // depends on the helper having run far enough to write its line.
    EXPECT_EQ(children(), r.starts);
    auto started = starts_awaited(r.starts);
    ASSERT_EQ(started.size(), r.starts);
    if (r.starts) {
      // Takes the mode after the last blank of the command, so a command ending in "elevated" must
      // have been started with "elevated -Embedding".
      EXPECT_EQ(started[0].arguments, r.command.substr(r.command.rfind(' ') + 1) + " -Embedding");
    }
    // A failed activation must leave the pid at 0, even where a program was started.
    EXPECT_EQ(entry.pid, r.expected == S_OK ? started[0].pid : 0u);
  }
}

TEST_F(LocalServers, ASecondActivationReusesTheRunningServer) {
  register_server(helper("serve"));
  class_entry first, second;
  ASSERT_EQ(S_OK, locate_local_server(k_served, &first));
  ASSERT_EQ(S_OK, locate_local_server(k_served, &second));
  EXPECT_EQ(first.pid, second.pid);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(LocalServers, ARefusalHookAnswersBeforeAnyServerIsLookedFor) {
  register_server(helper("serve"));
  int asked = 0;
  // The hook captures a local by reference, so it has to be taken out again before the test
  // returns. S_OK lets the activation go on; a failure code becomes its result.
  win::com::set_activation_refusal_hook([&](REFCLSID clsid) -> HRESULT {
    ++asked;
    return clsid == k_served ? k_elevation_required : S_OK;
  });
  class_entry entry;
  EXPECT_EQ(locate_local_server(k_served, &entry), k_elevation_required);
  EXPECT_EQ(entry.pid, 0u);
  EXPECT_EQ(children(), 0u) << "a refused activation starts nothing";
  // Another class goes its usual way, and without the hook this one is served again.
  EXPECT_EQ(locate_local_server(win::guid_from_text("0A0B0C0D-0000-4000-8000-000000000001"), &entry),
            REGDB_E_CLASSNOTREG);
  // Both activations made with the hook in place asked it, including the one for a class that is
  // not registered.
  EXPECT_EQ(asked, 2);
  win::com::set_activation_refusal_hook(nullptr);
  EXPECT_EQ(locate_local_server(k_served, &entry), S_OK);
  EXPECT_EQ(starts_awaited(1).size(), 1u);
}

TEST_F(LocalServers, SimultaneousActivatorsStartOneServer) {
  register_server(helper("serve"));
  constexpr int k_activators = 4;
  class_entry entries[k_activators];
  HRESULT results[k_activators];
  // Holds the threads until all four have arrived, so their searches overlap and compete to start
  // the server.
  std::latch ready(k_activators);
  std::vector<std::thread> activators;
  for (int i = 0; i < k_activators; ++i)
    activators.emplace_back([&, i] {
      ready.arrive_and_wait();
      // Each thread writes only its own slots, and they are read after the joins, so no lock is
      // needed.
      results[i] = locate_local_server(k_served, &entries[i]);
    });
  for (auto& t : activators) t.join();
  EXPECT_EQ(children(), 1u);
  for (int i = 0; i < k_activators; ++i) {
    EXPECT_EQ(results[i], S_OK) << i;
    EXPECT_EQ(entries[i].pid, entries[0].pid) << i;
  }
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(LocalServers, AKilledServersEntryIsRemovedAndTheNextActivationStartsAnother) {
  register_server(helper("serve"));
  class_entry first;
  ASSERT_EQ(S_OK, locate_local_server(k_served, &first));
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(first.pid), SIGKILL));
  // SIGKILL takes effect asynchronously, so the end is awaited before the checks that depend on a
  // dead server.
  ASSERT_TRUE(ended_within(first.pid, std::chrono::seconds(5)));
  EXPECT_TRUE(std::filesystem::exists(entry_path())) << "a killed server cannot remove its entry";
  class_entry none;
  // The lookup has a side effect here: it finds the entry's process gone, reports no entry and
  // deletes the file, as the check after it confirms.
  EXPECT_FALSE(find_class_entry(k_served, &none));
  EXPECT_FALSE(std::filesystem::exists(entry_path())) << "whoever meets a dead server's entry removes it";
  class_entry second;
  ASSERT_EQ(S_OK, locate_local_server(k_served, &second));
  EXPECT_NE(second.pid, first.pid);
  // The launch notes keep the killed server's line too, so two starts are expected.
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(LocalServers, TheModulesDefaultLoopServesUntilItsLastLockGoes) {
  ::setenv("QM_COM_SERVER_ENDS", (folder_ + "/ends").c_str(), 1);
  register_server(helper("module"));
  class_entry entry;
  ASSERT_EQ(S_OK, locate_local_server(k_served, &entry));
  EXPECT_TRUE(std::filesystem::exists(entry_path())) << "the loop shows its classes";
  // The helper then takes and drops a lock: the module's last, so the monitor ends the loop.
  ReleaseMutex(run_);
  ASSERT_TRUE(ended_within(entry.pid, std::chrono::seconds(5)));
  EXPECT_FALSE(std::filesystem::exists(entry_path())) << "the classes are revoked";
  // Read only after the process has ended, so the helper's line is complete. It holds the pid the
  // activator returned, followed by 0.
  std::ifstream ends(folder_ + "/ends");
  std::string line;
  std::getline(ends, line);
  EXPECT_EQ(line, std::to_string(entry.pid) + " 0");
  ::unsetenv("QM_COM_SERVER_ENDS");
}

// The idle factory of this process's registrations.
class local_factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The reference counts are constants because the factory is a local of the test and is never
  // deleted through Release; QueryInterface can therefore skip AddRef.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Creates no object: the test looks only at whether the class is published, not at activation
  // through the factory.
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// Follows one class through three registrations. An entry is published while at least one
// local-server registration is visible, whichever one it is, and is withdrawn when the last is
// suspended or revoked.
TEST_F(LocalServers, RegistrationsPublishWhileVisibleAndWithdrawOtherwise) {
  local_factory factory;
  const auto published = [&] {
    class_entry entry;
    // The pid is compared as well, so an entry published by some other process would not count.
    return find_class_entry(k_served, &entry) && entry.pid == GetCurrentProcessId();
  };
  DWORD inproc = 0, suspended = 0, visible = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(k_served, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &inproc));
  EXPECT_FALSE(published()) << "an in-process registration is not for other processes";
  ASSERT_EQ(S_OK, CoRegisterClassObject(k_served, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                        &suspended));
  EXPECT_FALSE(published()) << "suspended";
  EXPECT_EQ(S_OK, CoResumeClassObjects());
  EXPECT_TRUE(published());
  // Registered without REGCLS_SUSPENDED, so it needs no resume and keeps the class published when
  // the first local-server registration is revoked next.
  ASSERT_EQ(S_OK, CoRegisterClassObject(k_served, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &visible));
  EXPECT_EQ(S_OK, CoRevokeClassObject(suspended));
  EXPECT_TRUE(published()) << "one registration of the class still stands";
  EXPECT_EQ(S_OK, CoSuspendClassObjects());
  EXPECT_FALSE(published());
  EXPECT_EQ(S_OK, CoResumeClassObjects());
  EXPECT_TRUE(published());
  // The server process's last reason to live hides its classes at once.
  CoAddRefServerProcess();
  // Brings the process count from 1 back to 0, which suspends the class objects. The registrations
  // themselves remain, so the later resume publishes the class again.
  CoReleaseServerProcess();
  EXPECT_FALSE(published());
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
  EXPECT_EQ(S_OK, CoResumeClassObjects());
  EXPECT_TRUE(published());
  // Revokes the last local-server registration, which withdraws the entry. The in-process one must
  // go too, before the factory leaves scope.
  EXPECT_EQ(S_OK, CoRevokeClassObject(visible));
  EXPECT_EQ(S_OK, CoRevokeClassObject(inproc));
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
}

}  // namespace
