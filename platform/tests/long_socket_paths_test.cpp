// Local sockets whose paths are longer than a socket address holds (a deep checkout or test
// folder): the Filter Manager's host and a window port are served and reached there.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/filter/host_io.h"
#include "platform/windows.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/process_usage.h"
#include "platform/ui/session/port.h"

namespace {

// A folder below the test's own whose entries' paths do not fit in a socket address.
std::string deep_folder(const char* name) {
  const std::string root = qm_test::private_environment_root("platform_long_socket_paths");
  const std::string deep = root + "/tmp/" + name + "-" + std::string(110, 'd');
  std::filesystem::create_directories(deep);
  ::chmod(deep.c_str(), 0700);
  return deep;
}

TEST(LongSocketPaths, TheFilterHostIsServedAndReached) {
  const std::string deep = deep_folder("filter");
  ::setenv("QUILLMERE_FLTMGR_DIR", deep.c_str(), 1);
  const std::string endpoint = win::flt::host_io::endpoint();
  ASSERT_GT(endpoint.size(), sizeof(sockaddr_un::sun_path));
  const long threads_before = qm_test::usage_of(::getpid()).threads;
  std::unique_ptr<win::flt::host_io::server> host;
  ASSERT_NO_THROW(host = win::flt::host_io::server::start());
  EXPECT_TRUE(std::filesystem::exists(endpoint));
  // Programs' routed calls reach it and are answered (with no filter loaded, they go on); each
  // calling thread has a connection, and the host a thread for it.
  const long before = qm_test::usage_of(::getpid()).descriptors;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([] {
      win::flt::host_io::create_answer answer;
      EXPECT_TRUE(win::flt::host_io::create(L"C:\\nowhere.txt", GENERIC_READ, 0, 1, 0, 0, answer));
      EXPECT_EQ(answer.refused, static_cast<DWORD>(ERROR_SUCCESS));
    });
  for (auto& caller : callers) caller.join();
  host->stop();
  // Once stopped, no thread of the host runs: one still ending while the program exits would
  // meet the libraries' exit-time clean-up.
  EXPECT_EQ(qm_test::usage_of(::getpid()).threads, threads_before);
  long now = 0;
  EXPECT_TRUE(qm_test::await_condition([&] { return (now = qm_test::usage_of(::getpid()).descriptors) <= before; },
                                       std::chrono::seconds(10)))
      << now << " descriptors, " << before << " before";
  ::unsetenv("QUILLMERE_FLTMGR_DIR");
}

TEST(LongSocketPaths, AWindowPortIsBoundAndServed) {
  const std::string path = win::ui::session::port_path(deep_folder("session"), 7);
  ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));
  const int listener = win::ui::session::open_port(path);
  ASSERT_GE(listener, 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  std::thread server([&] { win::ui::session::serve_port(listener, stop); });
  const int fd = qm_test::connect_within(path, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  const std::uint64_t one = 1;
  EXPECT_EQ(static_cast<ssize_t>(sizeof one), ::write(stop, &one, sizeof one));
  server.join();
  ::close(stop);
}

}  // namespace
