// HTTPS with a certificate made at test time, verified and unverified.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

// Serves the emulator over HTTPS with certificate files written to a temporary folder, then
// connects with clients that skip verification, trust that certificate, or verify without being
// given it. The folder belongs to the fixture, so the files outlast the emulator, which is a local
// of the test body. A second test names absent files and expects the start to fail.
class emulator_tls_test : public ::testing::Test {
 protected:
  emulator_tls_test() {
    char pattern[] = "/tmp/qm_emulator_tls_XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "";
  }
  ~emulator_tls_test() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
};

TEST_F(emulator_tls_test, ServesHttpsWithAndWithoutVerification) {
  ASSERT_FALSE(folder_.empty());
  emulator_options options;
  options.tls = make_tls_files(folder_);
  cloud_emulator emulator(options);
  account_settings settings;
  settings.user_name = "tls@example.com";
  settings.password = "pw";
  emulator.add_account(settings);
  emulator.start();
  // rfind with position 0 can match just at the start, so this tests the prefix and leaves the
  // port open.
  ASSERT_EQ(emulator.base_address().rfind("https://127.0.0.1:", 0), 0u);
  const fields login = {{"username", "tls@example.com"}, {"passwd", "pw"}};

  client unverified(emulator.base_address());
  unverified.set_tls(false, "");
  result r = unverified.post("session/login.json", login);
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(parse(r)->get_value("SessionID").empty());

  client trusted(emulator.base_address());
  trusted.set_tls(true, options.tls.certificate);
  EXPECT_EQ(trusted.post("session/login.json", login).status, 200);
  // The certificate names localhost as well.
  client by_name("https://localhost:" + std::to_string(emulator.port()));
  by_name.set_tls(true, options.tls.certificate);
  EXPECT_EQ(by_name.post("session/login.json", login).status, 200);

  client untrusted(emulator.base_address());
  untrusted.set_tls(true, "");
  // The connection fails before any HTTP exchange, so the check is on curl's code and not on a
  // status.
  EXPECT_EQ(untrusted.post("session/login.json", login).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(emulator_tls_test, RefusesMissingCertificates) {
  emulator_options options;
  options.tls = {folder_ + "/none.pem", folder_ + "/none-key.pem"};
  cloud_emulator emulator(options);
  // Constructing with absent files succeeds; it is start() that throws, and the emulator stays not
  // running.
  EXPECT_THROW(emulator.start(), std::runtime_error);
  EXPECT_FALSE(emulator.running());
}

}  // namespace
}  // namespace qm_testing::wire
