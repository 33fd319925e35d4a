// Test support: a cloud session signed in to the emulator by hand, with a hook that may rewrite
// the service's answers before the folders read them.
#pragma once

#include "client/cloud/session.h"
#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <boost/make_shared.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qm_cloud_test {

class emulator_session : public vfs_quillmere::session {
 public:
  using answer_hook = std::function<response_ptr(int command, response_ptr answer)>;

  void sign_in(const std::string& id, const std::string& user_id, const std::string& address) {
    session_id_ = id;
    user_id_ = user_id;
    connection_settings_.ApiAddress = address;
  }
  void set_versioning(bool on) { user_info_.versioning = on; }
  void set_account_user(bool account_user, bool admin) {
    user_info_.is_account_user = account_user;
    user_info_.admin_mode = admin;
  }
  void set_answer_hook(answer_hook hook) { hook_ = std::move(hook); }

  // The parameters of every request in the order the caller built them (the emulator's log keeps
  // them by name only).
  struct sent_request {
    int command = 0;
    std::vector<std::pair<std::string, std::string>> args;
  };
  std::vector<sent_request> sent_requests() {
    std::lock_guard<std::mutex> guard(sent_mutex_);
    return sent_;
  }
  void clear_sent() {
    std::lock_guard<std::mutex> guard(sent_mutex_);
    sent_.clear();
  }

  response_ptr request(int command, const request_args& parameters, bool flag) override {
    sent_request record;
    record.command = command;
    for (const auto& p : parameters) record.args.emplace_back(p->name, p->value);
    {
      std::lock_guard<std::mutex> guard(sent_mutex_);
      sent_.push_back(std::move(record));
    }
    response_ptr answer = session::request(command, parameters, flag);
    return hook_ ? hook_(command, answer) : answer;
  }
  void update_session() override {}

 private:
  answer_hook hook_;
  std::mutex sent_mutex_;
  std::vector<sent_request> sent_;
};

// An emulator with one account, its session and a signed-in client session.
class emulator_account {
 public:
  emulator_account() {
    qm_testing::account_settings account;
    account.user_name = user;
    account.password = "pw";
    user_id = emulator.add_account(account);
    emulator.start();
    session->sign_in(emulator.open_session(user), user_id, emulator.base_address());
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
  }
  ~emulator_account() {
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
  }

  qm_transport_test::session_holder_scope holder;
  qm_testing::cloud_emulator emulator;
  const std::string user = "dana@example.com";
  std::string user_id;
  boost::shared_ptr<emulator_session> session = boost::make_shared<emulator_session>();
};

}  // namespace qm_cloud_test
