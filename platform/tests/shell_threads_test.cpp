// Threads started for the shell: the host's process object held while they run (so the host waits
// for them before it ends), the callback run before the caller goes on, the apartment asked for,
// and the answers outside a host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/windows.h"

namespace {

using namespace std::chrono_literals;

struct thread_data {
  std::promise<void> go;
  std::shared_future<void> may_finish;
  std::atomic<bool> called_back{false};
  std::atomic<bool> ran{false};
  std::atomic<int> apartment{-1};
  std::thread::id callback_thread, procedure_thread;
  std::promise<void> done;  // the procedure's last step
};

DWORD procedure(void* parameter) {
  auto* data = static_cast<thread_data*>(parameter);
  data->procedure_thread = std::this_thread::get_id();
  data->apartment = win::com::apartment_depth();
  data->may_finish.wait();
  data->ran = true;
  data->done.set_value();
  return 0;
}

DWORD callback(void* parameter) {
  auto* data = static_cast<thread_data*>(parameter);
  data->callback_thread = std::this_thread::get_id();
  data->called_back = true;
  return 0;
}

TEST(ShellThreads, OutsideAHostThereIsNoProcessObject) {
  IUnknown* process = reinterpret_cast<IUnknown*>(&process);
  EXPECT_EQ(SHGetInstanceExplorer(&process), E_FAIL);
  EXPECT_EQ(process, nullptr);
  thread_data data;
  data.may_finish = data.go.get_future().share();
  EXPECT_FALSE(SHCreateThread(&procedure, &data, CTF_PROCESS_REF, &callback));
  EXPECT_FALSE(data.called_back);
}

TEST(ShellThreads, AThreadHoldsTheHostUntilItEnds) {
  win::shell::process_reference* host = win::shell::process_reference::create();
  SHSetInstanceExplorer(host);
  IUnknown* found = nullptr;
  ASSERT_EQ(SHGetInstanceExplorer(&found), S_OK);
  EXPECT_EQ(found, static_cast<IUnknown*>(host));
  found->Release();

  thread_data data;
  data.may_finish = data.go.get_future().share();
  ASSERT_TRUE(SHCreateThread(&procedure, &data, CTF_PROCESS_REF | CTF_COINIT, &callback));
  EXPECT_TRUE(data.called_back) << "the callback ran before the caller went on";
  EXPECT_NE(data.callback_thread, std::this_thread::get_id());

  // The host ends: it gives up its process object and waits for the threads holding it.
  SHSetInstanceExplorer(nullptr);
  EXPECT_FALSE(host->wait_for_others(0ms)) << "the thread still holds the host";
  EXPECT_FALSE(data.ran);
  data.go.set_value();
  EXPECT_TRUE(host->wait_for_others(10s));
  EXPECT_TRUE(data.ran);
  EXPECT_EQ(data.procedure_thread, data.callback_thread);
  EXPECT_EQ(data.apartment, 1) << "CTF_COINIT runs the thread in an apartment";
  EXPECT_EQ(host->Release(), 0u);
}

TEST(ShellThreads, WithoutFlagsTheThreadNeedsNoHost) {
  thread_data data;
  data.may_finish = data.go.get_future().share();
  data.go.set_value();
  std::future<void> done = data.done.get_future();
  ASSERT_TRUE(SHCreateThread(&procedure, &data, 0, nullptr));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(data.ran);
  EXPECT_EQ(data.apartment, 0);
  EXPECT_FALSE(SHCreateThread(nullptr, &data, 0, nullptr));
}

}  // namespace
