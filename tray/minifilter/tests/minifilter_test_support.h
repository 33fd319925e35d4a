// Test support for the minifilter client: private hives, filter folder and temporary folders, the
// process's cloud client signed in to the emulator, and the scripted driver in a second process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "platform/filter/peer/fltport_peer_lines.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace qm_minifilter_test {

// The scripted driver: a kernel side of the client's port in another process.
class scripted_driver {
 public:
  scripted_driver() : peer_({QM_FLTPORT_PEER, "serve", "\\Quillmere_minifilterPort", "1"}) {
    EXPECT_EQ("ready", peer_.read_line());
  }
  // Sends one message and answers the reply's bytes ("" when it failed: `status` says why). The
  // driver gives the tray two minutes for a reply; a decision that fetches a file from the emulator
  // takes well over five seconds on a loaded machine, so the scripted driver waits one minute.
  std::vector<std::uint8_t> send(const std::vector<std::uint8_t>& message, std::string* status = nullptr) {
    peer_.write_line("send 4608 60000 " + win::flt::peer_lines::to_hex(message));
    std::istringstream line(peer_.read_line());
    std::string word, code, hex;
    line >> word >> code >> hex;
    if (status) *status = code;
    return code == "00000000" ? win::flt::peer_lines::from_hex(hex) : std::vector<std::uint8_t>{};
  }
  std::vector<std::vector<std::uint8_t>> commands() {
    peer_.write_line("commands");
    std::istringstream head(peer_.read_line());
    std::string word;
    std::size_t count = 0;
    head >> word >> count;
    std::vector<std::vector<std::uint8_t>> result;
    for (std::size_t i = 0; i < count; ++i) {
      std::istringstream line(peer_.read_line());
      std::string hex;
      line >> word >> hex;
      result.push_back(win::flt::peer_lines::from_hex(hex));
    }
    return result;
  }
  std::size_t stray_replies() {
    peer_.write_line("stray");
    std::istringstream line(peer_.read_line());
    std::string word;
    std::size_t n = 0;
    line >> word >> n;
    return n;
  }
  // True once the driver counts `n` clients (5 s at most): a closed client port is counted out
  // by the driver's side a moment after the close returns.
  bool wait_for_clients(std::size_t n) {
    peer_.write_line("clients " + std::to_string(n));
    return peer_.read_line() == "clients " + std::to_string(n);
  }
  void kill() { peer_.kill_hard(); }

 private:
  qm_testing::child_process peer_;
};

// A message as the driver sends it: kind, payload size, then the payload whose first u32 repeats
// the size; `fill` sets payload bytes.
inline std::vector<std::uint8_t> driver_message(std::uint16_t kind, std::uint32_t payload_size,
                                                std::vector<std::pair<std::size_t, std::uint8_t>> fill = {}) {
  std::vector<std::uint8_t> bytes(8 + std::max<std::uint32_t>(payload_size, 4), 0);
  bytes[0] = static_cast<std::uint8_t>(kind);
  bytes[1] = static_cast<std::uint8_t>(kind >> 8);
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = static_cast<std::uint8_t>(payload_size >> (8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(payload_size >> (8 * i));
  }
  for (auto [offset, value] : fill) bytes.at(8 + offset) = value;
  return bytes;
}

// A message as the driver sends it with a payload of its own layout.
template <class Payload>
std::vector<std::uint8_t> driver_message_of(std::uint16_t kind, const Payload& payload,
                                            std::uint32_t size = sizeof(Payload)) {
  std::vector<std::uint8_t> bytes = driver_message(kind, size);
  std::memcpy(bytes.data() + 8, &payload, std::min<std::size_t>(size, sizeof(Payload)));
  return bytes;
}

// The data of a reply as the driver reads it ({u32 L, data}); empty for the empty reply.
inline std::vector<std::uint8_t> reply_data(const std::vector<std::uint8_t>& reply) {
  if (reply.size() < 4) return {};
  std::uint32_t length = 0;
  std::memcpy(&length, reply.data(), 4);
  if (reply.size() < 4 + static_cast<std::size_t>(length)) return {};
  return std::vector<std::uint8_t>(reply.begin() + 4, reply.begin() + 4 + length);
}

class SignedInClient : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/minifilter-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    std::filesystem::create_directories(folder_ + "/filter");
    ::setenv("QUILLMERE_FLTMGR_DIR", (folder_ + "/filter").c_str(), 1);
    qm_testing::account_settings account;
    account.user_name = user_;
    account.password = "mf secret";
    emulator_.add_account(account);
    emulator_.start();
    CClientSettings().ApiAddress.SetValue(ATL::CStringW(utils::utf8_to_wstring(emulator_.base_address()).c_str()));
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator_.base_address();
    vfs::quillmere()->login(user_, "mf secret", proxy, connection, boost::shared_ptr<vfs::login_callback>());
    temp_ = vfs::quillmere()->get_user_temp_directory(1).get().wstring();
    session_temp_ = vfs::quillmere()->get_user_temp_directory(0).get().wstring();
  }
  void TearDown() override {
    try {
      if (vfs::quillmere()->logged_in()) vfs::quillmere()->logoff();
    } catch (const std::exception&) {
    }
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    emulator_.stop();
    ::unsetenv("QUILLMERE_FLTMGR_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::string user_ = "mf@example.com";
  qm_transport_test::session_holder_scope holder_;
  qm_testing::cloud_emulator emulator_;
  std::string folder_;
  std::wstring temp_;          // the user temporary folder ("...\sa")
  std::wstring session_temp_;  // the session temporary folder
};

}  // namespace qm_minifilter_test
