// Test support for sign-in and account tests: a session that shows its state, a scripted second-factor
// callback, a reader of the traffic log and a fixture with the emulator, a sandboxed home, temp
// root and machine hive.
#pragma once

#include "client/cloud/session.h"
#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/session_holder.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "utils/filesystem/filesystem.h"
#include "utils/pc_id.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qm_sign_in_test {

// A session whose protected state the tests read.
class test_session : public vfs_quillmere::session {
public:
    void update_session() override {}
    HANDLE directory_handle() const { return directory_handle_; }
    bool account_user() const { return is_account_user_; }
    const vfs::proxy_settings& proxy() const { return proxy_settings_; }
    vfs::user_info& cached_info() { return user_info_; }
    // Poses as signed in with a session the service opened some other way.
    void adopt(const std::string& id, const vfs::connection_settings& settings) {
        session_id_ = id;
        connection_settings_ = settings;
    }
};

// The caller's second-factor hook: answers the scripted tokens in turn (an empty list cancels) and
// records what it was asked. A step may run first, as a caller asking for an SMS would.
class scripted_callback : public vfs::login_callback {
public:
    explicit scripted_callback(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

    vfs::safe_data_between_modules<std::string> request_2fa_token(const std::string& session_id,
                                                                   const std::string& message) override {
        asked.emplace_back(session_id, message);
        if (before_answer)
            before_answer(session_id);
        if (asked.size() > tokens_.size())
            throw vfs::algorithm_cancel_exception();
        return vfs::safe_data_between_modules<std::string>(tokens_[asked.size() - 1]);
    }

    std::vector<std::pair<std::string, std::string>> asked;  // (session id, message) per call
    std::function<void(const std::string&)> before_answer;

private:
    std::vector<std::string> tokens_;
};

// The "Arguments:" lines the traffic log wrote for the first request to a path, as name and value.
inline std::vector<std::pair<std::string, std::string>> logged_arguments(const std::string& log, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream lines(log);
    std::string line;
    bool in_request = false, in_arguments = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Every line starts with its time stamp and ": ".
        const std::size_t stamp_end = line.find(": ");
        if (stamp_end == std::string::npos)
            continue;
        const std::string body = line.substr(stamp_end + 2);
        if (body.rfind("URL: ", 0) == 0) {
            if (!found.empty())
                break;
            in_request = body.find(path) != std::string::npos;
            in_arguments = false;
        } else if (in_request && body == "Arguments:") {
            in_arguments = true;
        } else if (in_arguments) {
            const std::size_t colon = body.find(": ");
            const std::string name = colon == std::string::npos ? std::string() : body.substr(0, colon);
            if (name.empty() || name.find(' ') != std::string::npos)
                break;
            found.emplace_back(name, body.substr(colon + 2));
        }
    }
    return found;
}

// The emulator with one account and everything a sign-in needs around it (sandboxed home, temp
// root, machine hive). Fixtures of other areas mix it into their own.
class emulator_environment {
public:
    emulator_environment() {
        // The machine identifier lives in the machine hive, which must not be the host's.
        ::setenv("QUILLMERE_MACHINE_HIVE", (qm_transport_test::sandbox() + "/machine.db3").c_str(), 1);
        ::setenv("QUILLMERE_USER_HIVE", (qm_transport_test::sandbox() + "/user.db3").c_str(), 1);
        ::setenv("QUILLMERE_ELEVATED", "1", 1);
        utils::init_pc_id();
        ::unsetenv("QUILLMERE_ELEVATED");
        // The product's temp root exists once the client has run; user temp folders go below it.
        // Each test starts without the folders an earlier one of the same program made.
        temp_root = vfs::get_temp_directory().get();
        settings_root = utils::filesystem::get_settings_directory(win::path(L"Quillmere"));
        std::filesystem::remove_all(win::host_path(temp_root));
        std::filesystem::remove_all(win::host_path(settings_root));
        utils::filesystem::create_directories(temp_root);

        qm_testing::account_settings account;
        account.user_name = user;
        account.password = password;
        user_id = emulator.add_account(account);
        emulator.start();
        connection.ApiAddress = emulator.base_address();
        connection.api_partner_id = "partner-7";
        vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    }
    virtual ~emulator_environment() {
        vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
        vfs_quillmere::transport::https::reset_https_client();
    }

    // Sends the traffic log of every later request to a file of the sandbox.
    void log_traffic() {
        std::filesystem::remove(traffic_log_file());
        connection.HttpClientLog = true;
        connection.HttpClientLogPath = win::from_host_path(traffic_log_file()).wstring();
    }
    static std::string traffic_log_file() { return qm_transport_test::sandbox() + "/tmp/traffic.log"; }
    // The logged arguments of the first request to path, once the log holds them.
    std::vector<std::pair<std::string, std::string>> logged(const std::string& path) const {
        std::vector<std::pair<std::string, std::string>> found;
        qm_transport_test::await([&] {
            found = logged_arguments(qm_transport_test::read_file(traffic_log_file()), path);
            return !found.empty();
        });
        return found;
    }

    // The requests to one endpoint, in order.
    std::vector<qm_testing::logged_request> requests_to(const std::string& path) const {
        std::vector<qm_testing::logged_request> found;
        for (const qm_testing::logged_request& r : emulator.requests())
            if (r.path == path)
                found.push_back(r);
        return found;
    }

    qm_transport_test::session_holder_scope holder;
    qm_testing::cloud_emulator emulator;
    const std::string user = "ann@example.com";
    const std::string password = "correct horse";
    std::string user_id;
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    win::path temp_root;
    win::path settings_root;
};

class signed_in_fixture : public ::testing::Test, public emulator_environment {};

} // namespace qm_sign_in_test
