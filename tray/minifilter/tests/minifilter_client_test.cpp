// The minifilter client against the scripted driver in a second process, signed in to the cloud
// emulator: the folder commands, one reply per message, command and reply sizes, Stop, the
// driver's absence and death, and the Save As registrations.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/core/text.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/minifilter/tests/minifilter_test_support.h"

namespace {

using qm_minifilter_test::driver_message;
using qm_minifilter_test::scripted_driver;
using bytes = std::vector<std::uint8_t>;

std::uint32_t u32_at(const bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// The empty reply: L = 0 and five bytes after it.
const bytes empty_reply(9, 0);

// Create queries answer with a reply of the length the message's payload byte 100 asks for (in
// units of 256 plus its byte 101), so that a test can pick the size; the others stay unhandled.
class ReplyingClient : public CQMMinifilterClient {
 public:
  ReplyingClient() : CQMMinifilterClient(nullptr) {}
  std::atomic<int> creates{0};
  std::atomic<HRESULT> last_reply{S_OK};
  void ClosePortOnly() { CloseHandle(Port()); }

 protected:
  HRESULT OnCreateQuery(QMMINIFILTER_MESSAGE_UM* message) override {
    ++creates;
    DWORD length = message->Payload[100] * 256u + message->Payload[101];
    if (length == 0) return E_NOTIMPL;
    std::vector<BYTE> data(length, 0x5A);
    HRESULT hr = Reply(message, data.data(), length);
    last_reply = hr;
    return hr;
  }
};

class MinifilterClient : public qm_minifilter_test::SignedInClient {};

TEST_F(MinifilterClient, StartAnnouncesTheDeviceFormOfTheTemporaryFolderTwice) {
  scripted_driver driver;
  CQMMinifilterClient client(nullptr);
  ASSERT_EQ(S_OK, client.Start());
  auto commands = driver.commands();
  ASSERT_EQ(2u, commands.size());
  ASSERT_EQ(L"C:", temp_.substr(0, 2));
  std::wstring expected = L"\\Device\\HarddiskVolume1" + temp_.substr(2) + L"\\";
  ASSERT_EQ(L"\\sa\\", expected.substr(expected.size() - 4));
  auto text = win::wide_to_utf16le(expected, true);
  for (std::uint16_t kind : {1, 2}) {
    const bytes& c = commands[kind - 1];
    ASSERT_EQ(text.size() + 12, c.size());
    EXPECT_EQ(kind, c[0] | c[1] << 8);
    EXPECT_EQ(text.size(), u32_at(c, 4));
    EXPECT_EQ(text, bytes(c.begin() + 8, c.begin() + 8 + static_cast<long>(text.size())));
  }
  EXPECT_EQ(S_OK, client.Stop());
}

TEST_F(MinifilterClient, EveryMessageKindGetsExactlyOneReply) {
  scripted_driver driver;
  CQMMinifilterClient client(nullptr);
  ASSERT_EQ(S_OK, client.Start());
  bytes post_create(9 + 2056, 0);
  post_create[0] = 0x08;  // L = 2056
  post_create[1] = 0x08;
  post_create[4] = 0x08;  // the data's own size
  post_create[5] = 0x08;
  post_create[4 + 2054] = 1;
  post_create[4 + 2055] = 1;
  struct {
    std::uint16_t kind;
    std::uint32_t size;
    std::vector<std::pair<std::size_t, std::uint8_t>> fill;
    bytes reply;
  } cases[] = {
      {2, 16, {}, empty_reply},         {3, 16, {}, empty_reply},          {5, 16, {}, empty_reply},
      {7, 2064, {{12, 'a'}}, empty_reply}, {7, 100, {}, empty_reply},     {11, 4116, {}, empty_reply},
      {16, 2068, {{2063, 1}}, post_create}, {16, 2000, {{1999, 1}}, empty_reply},
      {1, 2084, {{8, 4}}, empty_reply}, {8, 2064, {}, empty_reply},        {12, 4116, {}, empty_reply},
      {13, 4116, {}, empty_reply},      {99, 8, {}, empty_reply},
  };
  for (auto& c : cases) {
    std::string status;
    EXPECT_EQ(c.reply, driver.send(driver_message(c.kind, c.size, c.fill), &status))
        << "kind " << c.kind << " size " << c.size << " status " << status;
  }
  EXPECT_EQ(S_OK, client.Stop());
  EXPECT_EQ(0u, driver.stray_replies());
}

TEST_F(MinifilterClient, CommandsAndRepliesStayWithinTheirSizes) {
  scripted_driver driver;
  ReplyingClient client;
  ASSERT_EQ(S_OK, client.Start());
  EXPECT_EQ(S_OK, client.SendCommand(2, std::wstring(2297, L'x')));
  EXPECT_EQ(E_FAIL, client.SendCommand(2, std::wstring(2298, L'x')));
  auto commands = driver.commands();
  ASSERT_EQ(3u, commands.size());  // the two of Start and the one that fitted
  EXPECT_EQ(4608u, commands[2].size());

  // 4583 data bytes fill the 4608 bytes; one more is refused and the loop answers empty.
  bytes full = driver.send(driver_message(1, 2084, {{100, 17}, {101, 231}}));
  ASSERT_EQ(4583u + 9, full.size());
  EXPECT_EQ(4583u, u32_at(full, 0));
  EXPECT_EQ(0x5A, full[4]);
  EXPECT_EQ(S_OK, client.last_reply.load());
  EXPECT_EQ(empty_reply, driver.send(driver_message(1, 2084, {{100, 17}, {101, 232}})));
  EXPECT_EQ(static_cast<HRESULT>(0x8007000E), client.last_reply.load());
  EXPECT_EQ(S_OK, client.Stop());
  EXPECT_EQ(0u, driver.stray_replies());
}

TEST_F(MinifilterClient, ReplyWithoutDataIsEmptyAndWithoutABufferInvalid) {
  ReplyingClient client;
  EXPECT_EQ(E_INVALIDARG, client.Reply(nullptr, nullptr, 0));
  // A null data pointer ignores the length, so even a huge one is not "too long".
  QMMINIFILTER_MESSAGE_UM message{};
  EXPECT_NE(static_cast<HRESULT>(0x8007000E), client.Reply(&message, nullptr, 100000));
  EXPECT_EQ(static_cast<HRESULT>(0x8007000E), client.Reply(&message, "x", 100000));
}

TEST_F(MinifilterClient, AbortedReadsAreNotAnsweredOrHandledAgain) {
  scripted_driver driver;
  ReplyingClient client;
  ASSERT_EQ(S_OK, client.Start());
  // Five create queries leave an old create query in each of the five buffers.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(empty_reply, driver.send(driver_message(1, 2084)));
  ASSERT_EQ(5, client.creates.load());
  // Closing the port aborts the five reads; their buffers still hold the old queries.
  client.ClosePortOnly();
  EXPECT_EQ(S_OK, client.Stop());
  EXPECT_EQ(5, client.creates.load());
  EXPECT_EQ(0u, driver.stray_replies());
}

TEST_F(MinifilterClient, StopWhileAReadWaitsAndStopWhenClosed) {
  CQMMinifilterClient closed(nullptr);
  EXPECT_EQ(S_OK, closed.Stop());
  scripted_driver driver;
  CQMMinifilterClient client(nullptr);
  ASSERT_EQ(S_OK, client.Start());
  EXPECT_EQ(empty_reply, driver.send(driver_message(2, 16)));
  EXPECT_EQ(S_OK, client.Stop());
  EXPECT_EQ(0u, driver.stray_replies());
  ASSERT_TRUE(driver.wait_for_clients(0));
  // Started again after a stop, it serves again.
  ASSERT_EQ(S_OK, client.Start());
  EXPECT_EQ(empty_reply, driver.send(driver_message(2, 16)));
  EXPECT_EQ(S_OK, client.Stop());
}

TEST_F(MinifilterClient, StartWithoutADriverReturnsTheConnectFailure) {
  CQMMinifilterClient client(nullptr);
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), client.Start());
  EXPECT_EQ(S_OK, client.Stop());
}

TEST_F(MinifilterClient, TheDriversDeathEndsTheLoopAndStopReturns) {
  auto driver = std::make_unique<scripted_driver>();
  CQMMinifilterClient client(nullptr);
  ASSERT_EQ(S_OK, client.Start());
  driver->kill();
  EXPECT_EQ(S_OK, client.Stop());
}

TEST_F(MinifilterClient, SaveAsRegistrationsCountPerPathWithCase) {
  CQMMinifilterClient client(nullptr);
  std::wstring path = temp_ + L"\\Report.docx";
  EXPECT_EQ(S_OK, client.SetFileAddedInSaveAs(path));
  EXPECT_EQ(S_OK, client.SetFileAddedInSaveAs(path));
  EXPECT_EQ(E_FAIL, client.ConsumeSaveAsFile(win::path(temp_ + L"\\report.docx")));
  EXPECT_EQ(S_OK, client.ConsumeSaveAsFile(win::path(path)));
  EXPECT_EQ(S_OK, client.ConsumeSaveAsFile(win::path(path)));
  EXPECT_EQ(E_FAIL, client.ConsumeSaveAsFile(win::path(path)));
  // Start forgets them.
  EXPECT_EQ(S_OK, client.SetFileAddedInSaveAs(path));
  scripted_driver driver;
  ASSERT_EQ(S_OK, client.Start());
  EXPECT_EQ(E_FAIL, client.ConsumeSaveAsFile(win::path(path)));
  EXPECT_EQ(S_OK, client.Stop());
}

}  // namespace
