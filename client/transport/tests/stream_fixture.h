// Test fixture of the transfer stream tests: the emulator with one signed-in account, the settings
// that reach it, counted retry pauses, and scripted faults.
#pragma once

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/records.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace qm_stream_test {

class emulator_streams : public ::testing::Test {
protected:
    explicit emulator_streams(std::string user_name) : user(std::move(user_name)) {
        qm_testing::account_settings account;
        account.user_name = user;
        account.password = "pw";
        emulator.add_account(account);
        emulator.start();
        session = emulator.open_session(user);
        connection.ApiAddress = emulator.base_address();
        // Retries pause for 3 to 7 seconds; here they are only counted.
        vfs_quillmere::transport::https::set_retry_sleeper([this](int seconds) {
            EXPECT_GE(seconds, 3);
            EXPECT_LE(seconds, 7);
            ++pauses;
        });
    }
    ~emulator_streams() override {
        vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
        emulator.clear_faults();
        emulator.release_waits();
    }

    qm_transport_test::session_holder_scope holder;
    qm_testing::cloud_emulator emulator;
    const std::string user;
    std::string session;
    vfs::connection_settings connection;
    std::atomic<int> pauses{0};
};

// A fault that answers the next `times` requests of the path as the kind says ("scripted" is the
// message of the failure answers).
inline qm_testing::fault scripted_fault(qm_testing::fault_kind kind, const std::string& path, int status, int times) {
    qm_testing::fault f;
    f.kind = kind;
    f.path = path;
    f.http_status = status;
    f.message = "scripted";
    f.times = times;
    return f;
}

} // namespace qm_stream_test
