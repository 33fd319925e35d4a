// The cloud emulator as a program: serves one account on a free loopback port until signalled.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "testing/cloud_emulator/cloud_emulator.h"

namespace {

void usage() {
  std::cerr << "usage: quillmere_cloud_emulator [--user NAME] [--password TEXT] [--token DIGITS] [--tls FOLDER]\n"
               "       [--state FOLDER]\n"
               "Prints the API address on its first line and serves until SIGINT or SIGTERM.\n"
               "--token turns on the second factor for the account.\n"
               "--tls writes a self-signed certificate and its key into FOLDER and serves HTTPS.\n"
               "--state keeps the service's state in FOLDER across runs.\n";
}

}  // namespace

int main(int argc, char** argv) {
  qm_testing::account_settings account;
  std::string tls_folder;
  std::string state_folder;
  account.user_name = "user@example.com";
  account.password = "secret";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--user" && has_value) {
      account.user_name = argv[++i];
    } else if (arg == "--password" && has_value) {
      account.password = argv[++i];
    } else if (arg == "--state" && has_value) {
      state_folder = argv[++i];
    } else if (arg == "--tls" && has_value) {
      tls_folder = argv[++i];
    } else if (arg == "--token" && has_value) {
      account.second_factor = true;
      account.token = argv[++i];
    } else {
      usage();
      return 2;
    }
  }

  // Signals are taken by sigwait below; block them before the server's threads exist.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  qm_testing::emulator_options options;
  options.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  options.state_folder = state_folder;
  try {
    if (!tls_folder.empty()) options.tls = qm_testing::make_tls_files(tls_folder);
  } catch (const std::exception& e) {
    std::cerr << "quillmere_cloud_emulator: " << e.what() << "\n";
    return 1;
  }
  qm_testing::cloud_emulator emulator(options);
  try {
    emulator.start();
    // A kept state may already hold the account.
    if (!emulator.has_account(account.user_name)) emulator.add_account(account);
  } catch (const std::exception& e) {
    std::cerr << "quillmere_cloud_emulator: " << e.what() << "\n";
    return 1;
  }
  std::cout << emulator.base_address() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  try {
    emulator.stop();
  } catch (const std::exception& e) {
    std::cerr << "quillmere_cloud_emulator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
