// Calls between real processes over the COM port: an echo server started through the registry,
// every type across the socket, error objects and identity, the death of either peer, and
// malformed frames sent straight to the port.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/class_entries.h"
#include "platform/com/com_port.h"
#include "platform/com/wire.h"
#include "platform/tests/com_remote_echo.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/process_usage.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"

namespace {

using qm_test::text_of;
namespace wire = win::com::wire;

const CLSID k_echo = win::guid_from_text("0C6B7E40-1D2F-4A3B-9C5D-6E7F8091A210");
const CLSID k_free_echo = win::guid_from_text("0C6B7E40-1D2F-4A3B-9C5D-6E7F8091A211");

bool ended_within(DWORD pid, std::chrono::milliseconds limit) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  ::close(fd);
  return ended;
}

struct bstr {
  BSTR text = nullptr;
  bstr() = default;
  explicit bstr(const wchar_t* value) : text(value ? SysAllocString(value) : nullptr) {}
  ~bstr() { SysFreeString(text); }
  bstr(const bstr&) = delete;
  bstr& operator=(const bstr&) = delete;
};

// EchoText of the text, called from a thread of its own in the given apartment: the HRESULT and
// the text that came back.
std::future<std::pair<HRESULT, std::optional<std::wstring>>> echo_on_thread(IRemoteEcho* echo, const wchar_t* text, DWORD model) {
  return std::async(std::launch::async, [echo, text, model] {
    CoInitializeEx(nullptr, model);
    bstr in(text), out;
    const HRESULT hr = echo->EchoText(in.text, &out.text);
    CoUninitialize();
    return std::make_pair(hr, text_of(out.text));
  });
}

class ComPort : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    const std::string root = qm_test::private_environment_root("platform_com_port");
    folder_ = root + "/tmp/com-port-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::mkdir((folder_ + "/objects").c_str(), 0700);
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (folder_ + "/objects").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
    ::setenv("QM_COM_ECHO_ENDS", (folder_ + "/ends").c_str(), 1);
    ::setenv("QUILLMERE_COM_LAUNCH_TIMEOUT_MS", "5000", 1);
    ::setenv("QUILLMERE_COM_CALL_TIMEOUT_MS", "5000", 1);
    ::setenv("QUILLMERE_COM_FRAME_TIMEOUT_MS", "2000", 1);
    run_ = CreateMutexW(nullptr, TRUE, L"Local\\QmComEchoRun");
    ASSERT_NE(run_, nullptr) << GetLastError();
    hold_ = CreateMutexW(nullptr, TRUE, L"Local\\QmComEchoHold");
    ASSERT_NE(hold_, nullptr) << GetLastError();
    const std::string fifo = folder_ + "/blocked";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    blocked_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(blocked_, 0);
    ::setenv("QM_COM_ECHO_BLOCKED", fifo.c_str(), 1);
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER,
                                             L"Software\\Classes\\CLSID\\{0C6B7E40-1D2F-4A3B-9C5D-6E7F8091A210}\\LocalServer32",
                                             0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    const std::wstring text = win::utf8_to_wide(helper_command(""));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(key);
  }
  void TearDown() override {
    ReleaseMutex(hold_);
    ReleaseMutex(run_);
    // Every server that ran ended with its objects gone and nothing left allocated.
    for (DWORD pid : servers_) {
      EXPECT_TRUE(ended_within(pid, std::chrono::seconds(10))) << pid;
      EXPECT_EQ(end_line(pid), std::to_string(pid) + " lock=0 bstrs=0 blocks=0");
    }
    CloseHandle(run_);
    CloseHandle(hold_);
    ::close(blocked_);
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ComBalance::TearDown();
  }

  static std::string helper_command(const char* mode) { return std::string("\"") + QM_COM_ECHO_SERVER + "\" " + mode; }

  std::string end_line(DWORD pid) const {
    std::ifstream in(folder_ + "/ends");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(std::to_string(pid) + " ", 0) == 0) return line;
    return {};
  }

  // Makes an echo object in the server (started when needed) and notes the server's pid.
  IRemoteEcho* make_echo() {
    IRemoteEcho* echo = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(k_echo, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IRemoteEcho>(),
                                     reinterpret_cast<void**>(&echo)));
    win::com::class_entry entry;
    if (win::com::detail::find_class_entry(k_echo, &entry) && std::find(servers_.begin(), servers_.end(), entry.pid) == servers_.end())
      servers_.push_back(entry.pid);
    return echo;
  }

  // Whether the server's blocking call has begun, waiting at most 10 s.
  bool server_blocked() const {
    pollfd p{blocked_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char byte = 0;
    return ::read(blocked_, &byte, 1) == 1;
  }

  std::string folder_;
  HANDLE run_ = nullptr;
  HANDLE hold_ = nullptr;  // held while the server's blocking call is to wait
  int blocked_ = -1;       // the FIFO the server writes to once it blocks

  std::vector<DWORD> servers_;
};

// A packet of a proxy of the server's object, unmarshalled in a third process: its calls reach the
// server through this process, and the packet answers only once.
TEST_F(ComPort, APacketOfAProxyUnmarshalledInAThirdProcessCallsTheServer) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(CoMarshalInterface(stream, win::iid_of<IRemoteEcho>(), echo, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  echo->Release();  // the packet holds the proxy now
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
  std::string hex;
  const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
  for (SIZE_T i = 0; i < GlobalSize(block); ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    hex += pair;
  }
  GlobalUnlock(block);
  stream->Release();

  qm_testing::child_process third({QM_COM_ECHO_SERVER, "unmarshal", hex});
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> line = third.read_line_within(std::chrono::seconds(20));
    if (!line) break;
    lines.push_back(*line);
  }
  EXPECT_EQ(third.wait_exit(), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"unmarshal 0x00000000", "echo 0x00000000 through the packet",
                                             "again 0x800401FD"}));
  EXPECT_EQ(win::com::live_marshal_entries(), 0u);
}

TEST_F(ComPort, TextsCrossBetweenProcesses) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(servers_.size(), 1u);
  EXPECT_NE(servers_[0], static_cast<DWORD>(::getpid()));
  const wchar_t* rows[] = {nullptr, L"", L"Quillmere", L"two words\u00e9"};
  for (const wchar_t* text : rows) {
    SCOPED_TRACE(text ? text : L"(null)");
    bstr in(text), out;
    ASSERT_EQ(S_OK, echo->EchoText(in.text, &out.text));
    EXPECT_EQ(text_of(out.text), text ? std::optional<std::wstring>(text) : std::nullopt);
  }
  // A second activation reuses the running server.
  IRemoteEcho* second = make_echo();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(servers_.size(), 1u);
  second->Release();
  echo->Release();
}

TEST_F(ComPort, ValuesArraysRecordsAndInterfacesCross) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  for (LONG lower : {0, 5}) {
    SCOPED_TRACE(lower);
    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, lower, 2);
    BSTR first = SysAllocString(L"a"), second_name = SysAllocString(L"");
    LONG at = lower;
    SafeArrayPutElement(names, &at, first);
    at = lower + 1;
    SafeArrayPutElement(names, &at, second_name);
    SysFreeString(first);
    SysFreeString(second_name);
    SAFEARRAY* back = nullptr;
    ASSERT_EQ(S_OK, echo->EchoNames(names, &back));
    ASSERT_NE(back, nullptr);
    LONG low = -1, high = -1;
    SafeArrayGetLBound(back, 1, &low);
    SafeArrayGetUBound(back, 1, &high);
    EXPECT_EQ(low, lower);
    EXPECT_EQ(high, lower + 1);
    SafeArrayDestroy(names);
    SafeArrayDestroy(back);
  }
  BYTE small = 0;
  SHORT middle = 0;
  LONG value = 0;
  LONG_PTR handle = 0;
  ULONGLONG big = 0;
  RemoteShade shade = remoteShade_light;
  const LONG_PTR wide = static_cast<LONG_PTR>(0x123456789ABCDEF0LL);
  ASSERT_EQ(S_OK, echo->EchoNumbers(0xFE, -3, -70000, wide, 0xFFFFFFFFFFFFFFFEULL, remoteShade_dark, &small, &middle, &value,
                                    &handle, &big, &shade));
  EXPECT_EQ(small, 0xFE);
  EXPECT_EQ(middle, -3);
  EXPECT_EQ(value, -70000);
  EXPECT_EQ(handle, wide);
  EXPECT_EQ(big, 0xFFFFFFFFFFFFFFFEULL);
  EXPECT_EQ(shade, remoteShade_dark);

  REMOTE_RECORD record{};
  record.flag = 1;
  record.window = wide;
  record.inner.code = 9;
  record.inner.label = SysAllocString(L"label");
  record.path = nullptr;
  SHStrDupW(L"C:\\a b", &record.path);
  record.shade = remoteShade_dark;
  record.total = 42;
  REMOTE_RECORD echoed{};
  ASSERT_EQ(S_OK, echo->EchoRecord(&record, &echoed));
  EXPECT_EQ(echoed.window, wide);
  EXPECT_EQ(echoed.inner.code, 9);
  EXPECT_EQ(text_of(echoed.inner.label), std::wstring(L"label"));
  EXPECT_EQ(text_of(echoed.path, echoed.path ? wcslen(echoed.path) : 0), std::wstring(L"C:\\a b"));
  EXPECT_EQ(echoed.total, 42u);
  SysFreeString(record.inner.label);
  CoTaskMemFree(record.path);
  SysFreeString(echoed.inner.label);
  CoTaskMemFree(echoed.path);

  // Out interfaces, null and not: the child is a remote object of its own.
  IRemoteEcho* none = reinterpret_cast<IRemoteEcho*>(1);
  EXPECT_EQ(S_FALSE, echo->Child(0, &none));
  EXPECT_EQ(none, nullptr);
  IRemoteEcho* child = nullptr;
  ASSERT_EQ(S_OK, echo->Child(1, &child));
  ASSERT_NE(child, nullptr);
  bstr in(L"through the child"), out;
  EXPECT_EQ(S_OK, child->EchoText(in.text, &out.text));
  EXPECT_EQ(text_of(out.text), std::wstring(L"through the child"));
  child->Release();
  echo->Release();
}

TEST_F(ComPort, ErrorObjectAndIdentityReachTheClient) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  bstr description(L"The account is signed out.");
  EXPECT_EQ(E_ACCESSDENIED, echo->Fail(description.text));
  IErrorInfo* error = nullptr;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &error));
  ASSERT_NE(error, nullptr);
  bstr text, source;
  error->GetDescription(&text.text);
  error->GetSource(&source.text);
  EXPECT_EQ(text_of(text.text), std::wstring(L"The account is signed out."));
  EXPECT_EQ(text_of(source.text), std::wstring(L"RemoteEcho"));
  error->Release();

  IUnknown* first = nullptr;
  IUnknown* second = nullptr;
  ASSERT_EQ(S_OK, echo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first)));
  ASSERT_EQ(S_OK, echo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)));
  EXPECT_EQ(first, second);
  // The interface's proxy is made once: a second QI gives the same pointer.
  IRemoteEcho* again = nullptr;
  ASSERT_EQ(S_OK, echo->QueryInterface(win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&again)));
  EXPECT_EQ(again, echo);
  again->Release();
  IClassFactory* factory = nullptr;
  EXPECT_EQ(E_NOINTERFACE, echo->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  first->Release();
  second->Release();
  echo->Release();
}

TEST_F(ComPort, ServerKilledMidCallDisconnectsThenIsUnavailable) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(servers_.size(), 1u);
  const DWORD server = servers_[0];
  servers_.clear();  // it will not note its end
  auto call = echo_on_thread(echo, L"block", COINIT_MULTITHREADED);
  ASSERT_TRUE(server_blocked());
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(server), SIGKILL));
  EXPECT_EQ(static_cast<HRESULT>(0x80010108), call.get().first);
  bstr in(L"later"), out;
  EXPECT_EQ(static_cast<HRESULT>(0x800706BA), echo->EchoText(in.text, &out.text));
  EXPECT_EQ(out.text, nullptr);
  echo->Release();
  EXPECT_TRUE(ended_within(server, std::chrono::seconds(5)));
}

TEST_F(ComPort, ClientKilledMidCallReleasesItsObjects) {
  // The client process starts the server; the server's end line shows its module lock.
  std::wstring line = win::utf8_to_wide(helper_command("client"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION client{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &client));
  ASSERT_TRUE(server_blocked());
  win::com::class_entry entry;
  ASSERT_TRUE(win::com::detail::find_class_entry(k_echo, &entry));
  servers_.push_back(entry.pid);
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(client.dwProcessId), SIGKILL));
  WaitForSingleObject(client.hProcess, 5000);
  CloseHandle(client.hThread);
  CloseHandle(client.hProcess);
  ReleaseMutex(hold_);
  // TearDown lets the server end and checks that its lock went back to 0.
}

TEST_F(ComPort, CallsAreServedWhileTheServerSitsInAModalLoop) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  // The call that opens the loop comes from a single-threaded apartment of this process.
  auto modal = echo_on_thread(echo, L"modal", COINIT_APARTMENTTHREADED);
  ASSERT_TRUE(server_blocked());
  // The same connection carries the next calls while the first waits in the server's loop.
  for (const wchar_t* text : {L"during the loop", L"leave"}) {
    bstr in(text), out;
    EXPECT_EQ(S_OK, echo->EchoText(in.text, &out.text)) << text;
    EXPECT_EQ(text_of(out.text), std::wstring(text));
  }
  const auto [hr, echoed] = modal.get();
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(echoed, std::wstring(L"modal"));
  echo->Release();
}

TEST_F(ComPort, TheMultithreadedClassIsServedWhileTheApartmentIsBusy) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  auto blocked = echo_on_thread(echo, L"block", COINIT_MULTITHREADED);
  ASSERT_TRUE(server_blocked());
  IRemoteEcho* free_echo = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(k_free_echo, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IRemoteEcho>(),
                                   reinterpret_cast<void**>(&free_echo)));
  bstr in(L"served"), out;
  EXPECT_EQ(S_OK, free_echo->EchoText(in.text, &out.text));
  EXPECT_EQ(text_of(out.text), std::wstring(L"served (free)"));
  free_echo->Release();
  ReleaseMutex(hold_);
  EXPECT_EQ(S_OK, blocked.get().first);
  echo->Release();
}

TEST_F(ComPort, TheClassObjectOfALocalServerMakesObjectsThere) {
  IRemoteEcho* echo = make_echo();  // notes the server for the checks at the end
  ASSERT_NE(echo, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, CoGetClassObject(k_echo, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  ASSERT_NE(factory, nullptr);
  IUnknown* outer = reinterpret_cast<IUnknown*>(echo);
  IRemoteEcho* made = nullptr;
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&made)));
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&made)));
  factory->Release();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, echo);
  bstr in(L"made by the class object"), out;
  EXPECT_EQ(S_OK, made->EchoText(in.text, &out.text));
  EXPECT_EQ(text_of(out.text), std::wstring(L"made by the class object"));
  made->Release();
  echo->Release();
  // A class nobody registered, in a context without local servers, is still unknown.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoGetClassObject(k_echo, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&factory)));
}

TEST_F(ComPort, NamedObjectsAreDuplicatedIntoAndOutOfAnotherProcess) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  HANDLE server = OpenProcess(PROCESS_DUP_HANDLE, FALSE, servers_[0]);
  ASSERT_NE(server, nullptr);
  const std::wstring name = L"Local\\QmDuplicated" + std::to_wstring(::getpid());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  HANDLE theirs = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, server, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS)) << GetLastError();
  ASSERT_NE(theirs, nullptr);
  const auto wait_there = [echo](HANDLE handle, LONG milliseconds) {
    LONG result = -1;
    const HRESULT hr = echo->WaitOn(reinterpret_cast<LONG_PTR>(handle), milliseconds, &result);
    return hr == S_OK ? static_cast<DWORD>(result) : static_cast<DWORD>(hr);
  };
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), wait_there(theirs, 0));
  // The server waits on its handle; this process's SetEvent wakes it.
  auto waited = std::async(std::launch::async, [&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const DWORD result = wait_there(theirs, 5000);
    CoUninitialize();
    return result;
  });
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, waited.get());

  // Taken back out of the server, whose handle closes.
  HANDLE back = nullptr;
  ASSERT_TRUE(DuplicateHandle(server, theirs, GetCurrentProcess(), &back, 0, FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  ASSERT_TRUE(ResetEvent(back));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
  EXPECT_EQ(WAIT_FAILED, wait_there(theirs, 0));
  CloseHandle(back);

  // A mapping handed on with less access keeps that access on its way back.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, (name + L"Map").c_str());
  ASSERT_NE(mapping, nullptr);
  HANDLE read_only = nullptr, returned = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), mapping, server, &read_only, FILE_MAP_READ, FALSE, 0));
  ASSERT_TRUE(DuplicateHandle(server, read_only, GetCurrentProcess(), &returned, 0, FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_EQ(MapViewOfFile(returned, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  void* view = MapViewOfFile(returned, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(view, nullptr);
  if (view) UnmapViewOfFile(view);
  CloseHandle(returned);
  CloseHandle(mapping);

  // A client that activated a server has a port of its own: the server hands it a handle.
  LONG_PTR handed = 0;
  bstr event_name(name.c_str());
  ASSERT_EQ(S_OK, echo->HandTo(event_name.text, static_cast<LONG>(::getpid()), &handed));
  ASSERT_NE(handed, 0);
  ASSERT_TRUE(ResetEvent(event));
  ASSERT_TRUE(SetEvent(reinterpret_cast<HANDLE>(handed)));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "the handed handle names the same event";
  CloseHandle(reinterpret_cast<HANDLE>(handed));

  // What cannot be duplicated into another process.
  int hold[2];
  ASSERT_EQ(0, ::pipe2(hold, O_CLOEXEC));
  const pid_t portless = ::fork();
  ASSERT_GE(portless, 0);
  if (portless == 0) {
    ::close(hold[1]);
    char byte;
    [[maybe_unused]] const ssize_t got = ::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  HANDLE no_port = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(portless));
  ASSERT_NE(no_port, nullptr);
  HANDLE unnamed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct row {
    const char* what;
    HANDLE source;
    HANDLE target_process;
    DWORD error;
  };
  const row rows[] = {
      {"an unnamed object", unnamed, server, ERROR_NOT_SUPPORTED},
      {"a process without a port", event, no_port, ERROR_INVALID_HANDLE},
      {"a closed handle", theirs, server, ERROR_INVALID_HANDLE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    HANDLE made = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), r.source, r.target_process, &made, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), r.error);
    EXPECT_EQ(made, nullptr);
  }
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(portless, ::waitpid(portless, &status, 0));
  HANDLE made = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, no_port, &made, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "a process that has ended";
  CloseHandle(no_port);
  CloseHandle(unnamed);
  CloseHandle(event);
  CloseHandle(server);
  echo->Release();
}

// A connection of its own to the server's port, as a peer that writes what it likes.
int connect_raw(const std::string& port) {
  const auto slash = port.rfind('/');
  const int folder = ::open(port.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + port.substr(slash);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(folder);
  if (!connected && fd >= 0) ::close(fd);
  return connected ? fd : -1;
}

std::vector<std::uint8_t> frame_of(wire::op kind, std::uint64_t object, const IID& iid, std::uint32_t method,
                                   const std::vector<std::uint8_t>& body) {
  wire::frame_header header;
  header.kind = kind;
  header.object_id = object;
  header.iid = iid;
  header.method = method;
  header.call_id = 7;
  header.length = static_cast<std::uint32_t>(wire::k_header_size + body.size());
  std::uint8_t head[wire::k_header_size];
  wire::put_header(head, header);
  std::vector<std::uint8_t> frame(head, head + sizeof head);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Reads the next whole reply, bounded: the values after the header, or nothing when the peer closed
// instead.
std::optional<std::vector<std::uint8_t>> read_reply(int fd) {
  std::vector<std::uint8_t> got;
  std::size_t wanted = wire::k_header_size;
  while (got.size() < wanted) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
    std::uint8_t bytes[4096];
    const ssize_t n = ::read(fd, bytes, std::min(sizeof bytes, wanted - got.size()));
    if (n <= 0) return std::nullopt;
    got.insert(got.end(), bytes, bytes + n);
    if (got.size() == wire::k_header_size) {
      std::uint32_t length = 0;
      std::memcpy(&length, got.data(), sizeof length);
      wanted = length;
    }
  }
  return std::vector<std::uint8_t>(got.begin() + wire::k_header_size, got.end());
}

bool write_raw(int fd, const std::vector<std::uint8_t>& frame) {
  return ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// Writes the frame and reads its whole reply (see read_reply).
std::optional<std::vector<std::uint8_t>> exchange_raw(int fd, const std::vector<std::uint8_t>& frame) {
  if (!write_raw(fd, frame)) return std::nullopt;
  return read_reply(fd);
}

// Reads until the peer closes, bounded: true when it closed (what it answered first is skipped).
bool closed_by_peer(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char bytes[256];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0) return true;
  }
}

TEST_F(ComPort, MalformedFramesCloseTheConnectionAndTheServerLives) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  win::com::class_entry entry;
  ASSERT_TRUE(win::com::detail::find_class_entry(k_echo, &entry));
  ASSERT_FALSE(entry.port.empty());
  const IID& echo_iid = win::iid_of<IRemoteEcho>();

  // A CREATE over a raw connection gives an object id for the cases that need a real object.
  const auto with_object = [&](int fd) -> std::uint64_t {
    auto create = frame_of(wire::op::create, 0, k_echo, 0, {});
    if (::write(fd, create.data(), create.size()) != static_cast<ssize_t>(create.size())) return 0;
    std::uint8_t reply[wire::k_header_size + 12];
    std::size_t got = 0;
    while (got < sizeof reply) {
      const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
      if (n <= 0) return 0;
      got += static_cast<std::size_t>(n);
    }
    std::uint64_t id = 0;
    std::memcpy(&id, reply + wire::k_header_size + 4, sizeof id);
    return id;
  };
  struct row {
    const char* name;
    bool needs_object;
    std::function<std::vector<std::uint8_t>(std::uint64_t)> bytes;
  };
  const row rows[] = {
      {"a length below the header", false,
       [&](std::uint64_t) {
         auto f = frame_of(wire::op::query, 1, echo_iid, 0, {});
         f[0] = 10;
         return f;
       }},
      {"a length past the limit", false,
       [&](std::uint64_t) {
         auto f = frame_of(wire::op::query, 1, echo_iid, 0, {});
         f[3] = 0x7F;
         return f;
       }},
      {"a query claiming more than a request of its kind holds", false,
       [&](std::uint64_t) {
         auto f = frame_of(wire::op::query, 1, echo_iid, 0, {});
         const std::uint32_t claimed = 1024 * 1024;
         std::memcpy(f.data(), &claimed, sizeof claimed);
         return f;
       }},
      {"an unknown op", false,
       [&](std::uint64_t) {
         auto f = frame_of(wire::op::query, 1, echo_iid, 0, {});
         f[4] = 10;  // one past the last op
         return f;
       }},
      {"a reply sent to the server", false, [&](std::uint64_t) { return frame_of(wire::op::reply, 0, echo_iid, 0, {0, 0, 0, 0}); }},
      {"an unknown object id", false, [&](std::uint64_t) { return frame_of(wire::op::query, 999, echo_iid, 0, {}); }},
      {"a release of an unknown object", false, [&](std::uint64_t) { return frame_of(wire::op::release, 999, echo_iid, 0, {}); }},
      {"a count past the frame", true,
       [&](std::uint64_t id) { return frame_of(wire::op::call, id, echo_iid, 7, {0x00, 0x10, 0x00, 0x00, 'a', 0}); }},
      {"an unknown method slot", true, [&](std::uint64_t id) { return frame_of(wire::op::call, id, echo_iid, 99, {}); }},
      {"bytes left after a query", true, [&](std::uint64_t id) { return frame_of(wire::op::query, id, echo_iid, 0, {1}); }},
      {"bytes left after an unmarshal", false,
       [&](std::uint64_t) { return frame_of(wire::op::unmarshal, 1, echo_iid, 0, {1}); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int fd = connect_raw(entry.port);
    ASSERT_GE(fd, 0);
    std::uint64_t id = 0;
    if (r.needs_object) {
      ASSERT_NE(0u, id = with_object(fd));
    }
    const auto bytes = r.bytes(id);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
    EXPECT_TRUE(closed_by_peer(fd));
    ::close(fd);
    // The server lives and serves the connection it had.
    bstr in(L"still here"), out;
    EXPECT_EQ(S_OK, echo->EchoText(in.text, &out.text));
    EXPECT_EQ(text_of(out.text), std::wstring(L"still here"));
  }
  echo->Release();
}

TEST_F(ComPort, AnObjectHandedOutAgainWhileItsReleaseTravelsStays) {
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  win::com::class_entry entry;
  ASSERT_TRUE(win::com::detail::find_class_entry(k_echo, &entry));
  const IID& echo_iid = win::iid_of<IRemoteEcho>();
  const int fd = connect_raw(entry.port);
  ASSERT_GE(fd, 0);
  auto created = exchange_raw(fd, frame_of(wire::op::create, 0, k_echo, 0, {}));
  ASSERT_TRUE(created);
  wire::reader made(created->data(), created->size());
  std::int32_t hr = -1;
  std::uint64_t parent = 0;
  ASSERT_TRUE(made.get(&hr) && made.get(&parent) && made.complete());
  ASSERT_EQ(S_OK, hr);
  // Child(2), slot 12 after IDispatch's seven, hands out the same kept object each time.
  const auto child_call = frame_of(wire::op::call, parent, echo_iid, 12, {2, 0, 0, 0});
  std::uint64_t child = 0;
  for (int round = 0; round < 2; ++round) {
    auto reply = exchange_raw(fd, child_call);
    ASSERT_TRUE(reply);
    wire::reader in(reply->data(), reply->size());
    std::uint64_t id = 0;
    IID iid{};
    ASSERT_TRUE(in.get(&hr) && in.get_interface(&id, &iid));
    ASSERT_EQ(S_OK, hr);
    if (round == 1) {
      EXPECT_EQ(id, child);
    }
    child = id;
  }
  // A RELEASE of the first receipt (sent before the second reply was read) leaves the object;
  // the RELEASE of the second takes it away.
  const auto release_one = frame_of(wire::op::release, child, echo_iid, 0, {1, 0, 0, 0});
  ASSERT_EQ(static_cast<ssize_t>(release_one.size()), ::write(fd, release_one.data(), release_one.size()));
  const std::vector<std::uint8_t> call_text = {2, 0, 0, 0, 'o', 0, 'k', 0};
  auto answered = exchange_raw(fd, frame_of(wire::op::call, child, echo_iid, 7, call_text));
  ASSERT_TRUE(answered);
  wire::reader text_reply(answered->data(), answered->size());
  ASSERT_TRUE(text_reply.get(&hr));
  EXPECT_EQ(S_OK, hr);
  ASSERT_EQ(static_cast<ssize_t>(release_one.size()), ::write(fd, release_one.data(), release_one.size()));
  EXPECT_FALSE(exchange_raw(fd, frame_of(wire::op::call, child, echo_iid, 7, call_text)));
  ::close(fd);
  // Proxies of this process receive the object twice as well and give both receipts back.
  IRemoteEcho* first = nullptr;
  IRemoteEcho* second = nullptr;
  ASSERT_EQ(S_OK, echo->Child(2, &first));
  ASSERT_EQ(S_OK, echo->Child(2, &second));
  EXPECT_EQ(first, second);
  first->Release();
  second->Release();
  IRemoteEcho* again = nullptr;
  ASSERT_EQ(S_OK, echo->Child(2, &again));
  bstr in(L"again"), out;
  EXPECT_EQ(S_OK, again->EchoText(in.text, &out.text));
  again->Release();
  echo->Release();
}

// An object of a class this process serves itself, counting how many are alive.
class counted_object final : public IUnknown {
 public:
  static inline std::atomic<int> alive{0};
  counted_object() { ++alive; }
  ~counted_object() { --alive; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

class counted_factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* made = new counted_object();
    made->AddRef();
    const HRESULT hr = made->QueryInterface(riid, ppv);
    made->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  std::atomic<ULONG> refs{0};
};

// A peer's RELEASE and CREATE that reach a single-threaded apartment after its message loop has
// ended are never served there; when the apartment's thread ends, the object and the class
// object they hold are let go all the same, and the creation is answered as disconnected.
TEST_F(ComPort, WhatAnApartmentNeverServesBeforeItEndsIsReleasedWithIt) {
  const CLSID k_counted = win::guid_from_text("0C6B7E40-1D2F-4A3B-9C5D-6E7F8091A212");
  counted_factory factory;
  HANDLE loop_left = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE may_end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::promise<DWORD> registered;
  std::thread apartment([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(k_counted, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    registered.set_value(SUCCEEDED(hr) ? GetCurrentThreadId() : 0);
    MSG msg;
    while (SUCCEEDED(hr) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    SetEvent(loop_left);
    WaitForSingleObject(may_end, 10000);
    if (cookie) CoRevokeClassObject(cookie);
    CoUninitialize();
  });
  const DWORD thread = registered.get_future().get();
  win::com::class_entry entry;
  const int fd = thread && win::com::detail::find_class_entry(k_counted, &entry) ? connect_raw(entry.port) : -1;
  std::optional<std::vector<std::uint8_t>> created;
  if (fd >= 0) created = exchange_raw(fd, frame_of(wire::op::create, 0, k_counted, 0, {}));
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
  const bool left = WaitForSingleObject(loop_left, 10000) == WAIT_OBJECT_0;
  std::int32_t hr = -1;
  std::uint64_t id = 0;
  if (created) {
    wire::reader made(created->data(), created->size());
    EXPECT_TRUE(made.get(&hr) && made.get(&id) && made.complete());
  }
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(counted_object::alive.load(), 1);
  EXPECT_TRUE(left);
  // The peer lets go of its object and asks for another; then a request the connection answers
  // itself, whose answer tells that both before it are with the apartment.
  if (fd >= 0 && id != 0) {
    EXPECT_TRUE(write_raw(fd, frame_of(wire::op::release, id, IID_IUnknown, 0, {1, 0, 0, 0})));
    EXPECT_TRUE(write_raw(fd, frame_of(wire::op::create, 0, k_counted, 0, {})));
    const auto answered = exchange_raw(fd, frame_of(wire::op::release_marshal, 0xFFFF, IID_NULL, 0, {}));
    ASSERT_TRUE(answered);
    wire::reader in(answered->data(), answered->size());
    std::int32_t unknown_entry = 0;
    EXPECT_TRUE(in.get(&unknown_entry) && in.complete());
    EXPECT_EQ(CO_E_OBJNOTCONNECTED, unknown_entry);
    EXPECT_EQ(counted_object::alive.load(), 1) << "the apartment has not served the release";
  }
  SetEvent(may_end);
  apartment.join();
  EXPECT_EQ(counted_object::alive.load(), 0) << "the object went with its apartment";
  EXPECT_EQ(factory.refs.load(), 0u) << "so did the class object the unserved creation held";
  if (fd >= 0 && id != 0) {
    const auto disconnected = read_reply(fd);
    ASSERT_TRUE(disconnected);
    wire::reader in(disconnected->data(), disconnected->size());
    std::int32_t second = 0;
    std::uint64_t second_id = 1;
    EXPECT_TRUE(in.get(&second) && in.get(&second_id) && in.complete());
    EXPECT_EQ(RPC_E_DISCONNECTED, second);
    EXPECT_EQ(0u, second_id);
  }
  if (fd >= 0) ::close(fd);
  CloseHandle(loop_left);
  CloseHandle(may_end);
}

TEST_F(ComPort, PeerOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  IRemoteEcho* echo = make_echo();
  ASSERT_NE(echo, nullptr);
  win::com::class_entry entry;
  ASSERT_TRUE(win::com::detail::find_class_entry(k_echo, &entry));
  const std::string port = entry.port;
  // The child connects as "nobody" (the socket's folder reached through a descriptor opened
  // before) and reports whether it was closed
  // without an answer to its CREATE.
  // The socket and its folder are opened to everyone here, so only the port's own check stands in the way.
  ASSERT_EQ(0, ::chmod(port.c_str(), 0777));
  ASSERT_EQ(0, ::chmod(port.substr(0, port.rfind('/')).c_str(), 0711));
  const int folder = ::open(port.substr(0, port.rfind('/')).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + port.substr(port.rfind('/'));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto create = frame_of(wire::op::create, 0, k_echo, 0, {});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Dumpable again after the change of account, or /proc/self stays closed to it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    [[maybe_unused]] const ssize_t sent = ::send(fd, create.data(), create.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) ::_exit(4);
    char byte = 0;
    ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ::close(folder);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: no other account, 3: no connection, 4: kept open";
  echo->Release();
}

// The server as a raw peer sees it: its pid and the path of its port.
struct served_port {
  DWORD pid = 0;
  std::string path;
};

class ComPortFloods : public ComPort {
 protected:
  served_port serve() {
    echo_ = make_echo();
    EXPECT_NE(echo_, nullptr);
    win::com::class_entry entry;
    EXPECT_TRUE(win::com::detail::find_class_entry(k_echo, &entry));
    return {entry.pid, entry.port};
  }
  void TearDown() override {
    for (int fd : flood_) ::close(fd);
    if (echo_) echo_->Release();
    ComPort::TearDown();
  }
  // The server still answers this process's calls.
  void expect_serving() {
    bstr in(L"after the flood"), out;
    EXPECT_EQ(S_OK, echo_->EchoText(in.text, &out.text));
    EXPECT_EQ(text_of(out.text), std::wstring(L"after the flood"));
  }
  // Everything the flood made is gone: threads and descriptors as before, memory near it.
  void expect_back_to(DWORD pid, const qm_test::process_usage& start) {
    for (int fd : flood_) ::close(fd);
    flood_.clear();
    qm_test::process_usage now;
    const bool back = qm_test::await_condition(
        [&] {
          now = qm_test::usage_of(static_cast<pid_t>(pid));
          return now.threads <= start.threads + 2 && now.descriptors <= start.descriptors + 1;
        },
        std::chrono::seconds(15));
    EXPECT_TRUE(back) << "before " << qm_test::describe(start) << ", after " << qm_test::describe(now);
    if (qm_test::k_memory_measurable) {
      EXPECT_LE(now.resident_kib, start.resident_kib + 16 * 1024)
          << "before " << qm_test::describe(start) << ", after " << qm_test::describe(now);
    }
  }

  // Opens `count` connections to the port, each sending the header of a CALL that claims a whole
  // frame (16 MiB) and nothing more yet.
  void claim_whole_frames(const served_port& port, int count) {
    auto header = frame_of(wire::op::call, 1, win::iid_of<IRemoteEcho>(), 7, {});
    const std::uint32_t claimed = wire::k_frame_limit;
    std::memcpy(header.data(), &claimed, sizeof claimed);
    const auto connect_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < count; ++i) {
      const int fd = qm_test::connect_within(port.path, connect_by);
      ASSERT_GE(fd, 0) << i;
      flood_.push_back(fd);
      ASSERT_EQ(static_cast<ssize_t>(header.size()), ::send(fd, header.data(), header.size(), MSG_NOSIGNAL));
    }
  }

  IRemoteEcho* echo_ = nullptr;
  std::vector<int> flood_;
};

// Headers that claim whole frames (16 MiB each) and send nothing more reserve nothing in the
// server, and each such frame is dropped with its connection once its time is up.
TEST_F(ComPortFloods, HeadersClaimingWholeFramesHoldNoMemoryAndTimeOut) {
  const served_port port = serve();
  ASSERT_NE(port.pid, 0u);
  const auto start = qm_test::usage_of(static_cast<pid_t>(port.pid));
  ASSERT_NO_FATAL_FAILURE(claim_whole_frames(port, 40));
  // Every header has been read: the server is waiting for the bytes they announce.
  ASSERT_TRUE(qm_test::await_condition(
      [&] { return std::all_of(flood_.begin(), flood_.end(), [](int fd) { return qm_test::peer_has_read_all(fd); }); },
      std::chrono::seconds(10)));
  const auto during = qm_test::usage_of(static_cast<pid_t>(port.pid));
  if (qm_test::k_memory_measurable) {
    EXPECT_LT(during.resident_kib, start.resident_kib + 32 * 1024)
        << "before " << qm_test::describe(start) << ", during " << qm_test::describe(during);
  }
  // The frame time-out (2 s here) closes each of them.
  EXPECT_TRUE(qm_test::await_condition(
      [&] { return std::all_of(flood_.begin(), flood_.end(), [](int fd) { return qm_test::closed_by_peer_now(fd); }); },
      std::chrono::seconds(10)));
  expect_back_to(port.pid, start);
  expect_serving();
}

// Frames sent almost whole (15 MiB of the 16 MiB each claims, then nothing more) take no more of
// the server's memory between them than the port's budget of 64 MiB, however many there are; the
// ones waiting for their share go at their frame's time-out like the others, every byte goes back
// when they are dropped, and a large call is served afterwards.
TEST_F(ComPortFloods, FramesSentAlmostWholeTakeNoMoreThanTheBudgetAndGiveItAllBack) {
  // Time enough for every byte to arrive whatever the load: the frames end by the budget, not by
  // a slow flood.
  ::setenv("QUILLMERE_COM_FRAME_TIMEOUT_MS", "8000", 1);
  const served_port port = serve();
  ASSERT_NE(port.pid, 0u);
  const auto start = qm_test::usage_of(static_cast<pid_t>(port.pid));
  constexpr int k_count = 16;
  constexpr std::size_t k_sent = 15 * 1024 * 1024;
  ASSERT_NO_FATAL_FAILURE(claim_whole_frames(port, k_count));
  for (int fd : flood_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Each connection pushes its bytes as fast as the server takes them, until it has sent them all
  // or the server has closed it; the server's memory is read all along.
  const std::vector<std::uint8_t> bytes(256 * 1024, 0x5A);
  std::vector<std::size_t> sent(k_count, 0);
  std::vector<bool> over(k_count, false);
  long peak = start.resident_kib;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::count(over.begin(), over.end(), false) > 0 && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> writable;
    for (int i = 0; i < k_count; ++i) {
      if (over[i]) continue;
      const ssize_t n = ::send(flood_[i], bytes.data(), std::min(bytes.size(), k_sent - sent[i]), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent[i] += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || sent[i] == k_sent) over[i] = true;
      if (!over[i]) writable.push_back({flood_[i], POLLOUT, 0});
    }
    peak = std::max(peak, qm_test::usage_of(static_cast<pid_t>(port.pid)).resident_kib);
    if (!writable.empty()) ::poll(writable.data(), writable.size(), 20);
  }
  ASSERT_EQ(std::count(over.begin(), over.end(), false), 0) << "the flood could not finish in time";
  // The frame time-out closes every one of them.
  EXPECT_TRUE(qm_test::await_condition(
      [&] {
        peak = std::max(peak, qm_test::usage_of(static_cast<pid_t>(port.pid)).resident_kib);
        return std::all_of(flood_.begin(), flood_.end(), [](int fd) { return qm_test::closed_by_peer_now(fd); });
      },
      std::chrono::seconds(20)));
  if (qm_test::k_memory_measurable) {
    EXPECT_LT(peak, start.resident_kib + (64 + 32) * 1024)
        << "before " << qm_test::describe(start) << ", at most " << peak / 1024 << " MiB";
  }
  expect_back_to(port.pid, start);
  // The budget is whole again: a call of 4 MiB is taken in and answered, in time whatever the load.
  ::setenv("QUILLMERE_COM_CALL_TIMEOUT_MS", "60000", 1);
  const std::wstring large(2 * 1024 * 1024, L'q');
  bstr in(large.c_str()), out;
  EXPECT_EQ(S_OK, echo_->EchoText(in.text, &out.text));
  EXPECT_TRUE(text_of(out.text) == large) << "the text did not come back whole";
}

// Connections that never send a byte: at most the port's cap are served at once (a thread each),
// the ones past it are told the server is too busy, and the silent ones are closed after the time
// a first frame has.
TEST_F(ComPortFloods, IdleConnectionsAreCappedToldAndClosed) {
  const served_port port = serve();
  ASSERT_NE(port.pid, 0u);
  const auto start = qm_test::usage_of(static_cast<pid_t>(port.pid));
  constexpr int k_count = 300;
  long most_threads = start.threads;
  const auto connect_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < k_count; ++i) {
    const int fd = qm_test::connect_within(port.path, connect_by);
    ASSERT_GE(fd, 0) << i;
    flood_.push_back(fd);
    if (i % 20 == 0) most_threads = std::max(most_threads, qm_test::usage_of(static_cast<pid_t>(port.pid)).threads);
  }
  // A refused connection reads a REPLY that answers no call, with the reason.
  std::optional<std::int32_t> told;
  std::vector<bool> closed(flood_.size(), false);
  const bool all_closed = qm_test::await_condition(
      [&] {
        most_threads = std::max(most_threads, qm_test::usage_of(static_cast<pid_t>(port.pid)).threads);
        bool all = true;
        for (std::size_t i = 0; i < flood_.size(); ++i) {
          if (closed[i]) continue;
          pollfd p{flood_[i], POLLIN, 0};
          if (!told && ::poll(&p, 1, 0) > 0) {
            std::uint8_t reply[wire::k_header_size + 4];
            if (::recv(flood_[i], reply, sizeof reply, MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof reply)) {
              std::uint64_t call = 1;
              std::memcpy(&call, reply + 12, sizeof call);
              std::int32_t hr = 0;
              std::memcpy(&hr, reply + wire::k_header_size, sizeof hr);
              if (reply[4] == static_cast<std::uint8_t>(wire::op::reply) && call == 0) told = hr;
            }
          }
          closed[i] = qm_test::closed_by_peer_now(flood_[i]);
          all = all && closed[i];
        }
        return all;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(all_closed) << std::count(closed.begin(), closed.end(), false) << " connections still open";
  EXPECT_LE(most_threads, start.threads + 128 + 4) << "at most the cap of connections is served at once";
  ASSERT_TRUE(told) << "some connection past the cap was refused with its reason";
  EXPECT_EQ(*told, win::com::remote::k_server_too_busy);
  expect_back_to(port.pid, start);
  expect_serving();
}

// Running out of descriptors in the middle of a flood delays accepting but never ends it: once
// the flood has gone, a new connection is served.
TEST_F(ComPortFloods, AcceptingGoesOnAfterRunningOutOfDescriptors) {
  const served_port port = serve();
  ASSERT_NE(port.pid, 0u);
  const auto start = qm_test::usage_of(static_cast<pid_t>(port.pid));
  rlimit before{};
  ASSERT_EQ(0, ::prlimit(static_cast<pid_t>(port.pid), RLIMIT_NOFILE, nullptr, &before));
  rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(start.descriptors + 12);
  ASSERT_EQ(0, ::prlimit(static_cast<pid_t>(port.pid), RLIMIT_NOFILE, &low, nullptr));
  const auto connect_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 40; ++i) {
    const int fd = qm_test::connect_within(port.path, connect_by);
    if (fd < 0) break;  // the queue is full: the server has stopped taking them in
    flood_.push_back(fd);
  }
  // The server holds all the descriptors it may, and connections wait in its queue.
  EXPECT_TRUE(qm_test::await_condition(
      [&] { return qm_test::usage_of(static_cast<pid_t>(port.pid)).descriptors >= static_cast<long>(low.rlim_cur); },
      std::chrono::seconds(10)));
  for (int fd : flood_) ::close(fd);
  flood_.clear();
  // Under the same limit, a new connection is taken in and its CREATE answered.
  const int fd = qm_test::connect_within(port.path, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_GE(fd, 0);
  const auto created = [&]() -> std::optional<std::vector<std::uint8_t>> {
    const auto frame = frame_of(wire::op::create, 0, k_echo, 0, {});
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return std::nullopt;
    std::vector<std::uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < wire::k_header_size + 12 && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      std::uint8_t bytes[64];
      const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
      if (n <= 0) return std::nullopt;
      got.insert(got.end(), bytes, bytes + n);
    }
    if (got.size() < wire::k_header_size + 12) return std::nullopt;
    return std::vector<std::uint8_t>(got.begin() + wire::k_header_size, got.end());
  }();
  ::close(fd);
  ASSERT_EQ(0, ::prlimit(static_cast<pid_t>(port.pid), RLIMIT_NOFILE, &before, nullptr));
  ASSERT_TRUE(created) << "the port no longer takes connections in";
  std::int32_t hr = -1;
  std::memcpy(&hr, created->data(), sizeof hr);
  EXPECT_EQ(S_OK, hr);
  expect_serving();
}

// A process's socket goes when the process ends cleanly; one left by a killed process is removed
// by the next process that opens its port in the folder.
TEST_F(ComPortFloods, SocketsGoWithTheirProcessOrWithTheNextPort) {
  const served_port first = serve();
  ASSERT_NE(first.pid, 0u);
  ASSERT_TRUE(std::filesystem::exists(first.path));
  echo_->Release();
  echo_ = nullptr;
  servers_.clear();  // killed: it notes no end
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(first.pid), SIGKILL));
  ASSERT_TRUE(ended_within(first.pid, std::chrono::seconds(10)));
  EXPECT_TRUE(std::filesystem::exists(first.path)) << "a killed process cannot remove its socket";
  // The next server (a new process) sweeps it away when it opens its port.
  const served_port second = serve();
  ASSERT_NE(second.pid, 0u);
  ASSERT_NE(second.pid, first.pid);
  EXPECT_FALSE(std::filesystem::exists(first.path)) << first.path;
  EXPECT_TRUE(std::filesystem::exists(second.path));
  // A clean end removes its own.
  echo_->Release();
  echo_ = nullptr;
  ReleaseMutex(run_);
  ASSERT_TRUE(ended_within(second.pid, std::chrono::seconds(15)));
  EXPECT_FALSE(std::filesystem::exists(second.path)) << second.path;
}

// Ports in a folder whose socket paths are longer than an address holds: this process serves one
// there, and calls towards a process without one leave no descriptor behind, however many.
TEST_F(ComPort, PortsOnLongPathsServeAndLeaveNoDescriptorBehind) {
  const std::string deep = folder_ + "/objects-" + std::string(120, 'd');
  ASSERT_EQ(0, ::mkdir(deep.c_str(), 0700));
  const std::string kept = std::getenv("QUILLMERE_KERNEL_OBJECTS");
  ::setenv("QUILLMERE_KERNEL_OBJECTS", deep.c_str(), 1);
  const std::string port = win::com::remote::own_port();
  ASSERT_FALSE(port.empty());
  ASSERT_GT(port.size(), sizeof(sockaddr_un::sun_path));
  // A request straight to it is answered.
  const int fd = qm_test::connect_within(port, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_GE(fd, 0);
  auto answer = exchange_raw(fd, frame_of(wire::op::release_marshal, 12345, IID_NULL, 0, {}));
  ::close(fd);
  ASSERT_TRUE(answer);
  std::int32_t hr = 0;
  ASSERT_EQ(answer->size(), sizeof hr);
  std::memcpy(&hr, answer->data(), sizeof hr);
  EXPECT_EQ(CO_E_OBJNOTCONNECTED, hr);
  // A process with no port there.
  int hold[2];
  ASSERT_EQ(0, ::pipe2(hold, O_CLOEXEC));
  const pid_t portless = ::fork();
  ASSERT_GE(portless, 0);
  if (portless == 0) {
    ::close(hold[1]);
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Local\\QmDeepEvent");
  ASSERT_NE(event, nullptr) << GetLastError();
  HANDLE target = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(portless));
  ASSERT_NE(target, nullptr) << GetLastError();
  const auto descriptors = [] { return qm_test::usage_of(::getpid()).descriptors; };
  HANDLE first = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, target, &first, 0, FALSE, DUPLICATE_SAME_ACCESS));
  const long before = descriptors();
  for (int i = 0; i < 20; ++i) {
    HANDLE made = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, target, &made, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // Connections of earlier tests may still be closing meanwhile: fewer is fine, more is a leak.
  EXPECT_LE(descriptors(), before);
  ::close(hold[1]);
  ::close(hold[0]);
  int status = 0;
  ::waitpid(portless, &status, 0);
  CloseHandle(target);
  CloseHandle(event);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", kept.c_str(), 1);
}

}  // namespace
