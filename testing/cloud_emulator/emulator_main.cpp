// The cloud emulator as a program: serves one account on a free loopback port until signalled.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/cloud_emulator/cloud_emulator.h"

namespace {

// Writes to the error stream, so that standard output carries nothing but the address. It does not
// exit; callers return 2 after it.
void usage() {
  std::cerr << "usage: quillmere_cloud_emulator [--user NAME] [--password TEXT | --password-file FILE]\n"
               "       [--token DIGITS] [--tls FOLDER]\n"
               "       [--state FOLDER] [--federation URI] [--account-user NAME:PASSWORD[:admin]]\n"
               "       [--grant NAME:FOLDER] [--notification TYPE|TITLE|TEXT|URL] [--latest-version VERSION]\n"
               "       [--version-answer TEXT] [--require-compression] [--require-hash] [--require-hash-only]\n"
               "       [--hash-only-when-known] [--speed-limit BYTES] [--use-same-server] [--preferred-server HOST] [--head-timeout MS]\n"
               "       [--upload-lifetime SECONDS]\n"
               "Prints the API address on its first line and serves until SIGINT or SIGTERM.\n"
               "--password-file reads the account's password from the first line of FILE, so it never shows\n"
               "  in the process list.\n"
               "--token turns on the second factor for the account.\n"
               "--tls writes a self-signed certificate and its key into FOLDER and serves HTTPS.\n"
               "--state keeps the service's state in FOLDER across runs (and across kills).\n"
               "--federation lets the identity provider URI sign the account in.\n"
               "--account-user adds an account user of the company (\":admin\" for admin mode); --grant lets\n"
               "  it reach the account's folder FOLDER (a path below the root, made when missing).\n"
               "--notification adds a notification of the service (repeatable).\n"
               "--latest-version is the version the update check answers; --version-answer its whole body.\n"
               "The upload options are those the service answers when an upload is opened.\n";
}

// Splits at the first `count - 1` separators; the last part keeps the rest.
std::vector<std::string> split(const std::string& text, char separator, std::size_t count) {
  // With a count of 3, "a:b:c:d" gives "a", "b" and "c:d". There is always at least one part, even
  // for empty text, so callers may read parts[0] unchecked.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < count) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// out counts only when the result is true: "12x" returns false but has already stored 12. An
// overflow also gives false.
bool whole_number(const std::string& text, std::int64_t& out) {
  try {
    std::size_t used = 0;
    out = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// The first line of a file, without its line break; nothing when the file cannot be read or the
// line is empty.
std::optional<std::string> first_line_of(const char* file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // A file with CRLF line breaks would otherwise add a carriage return to the password. Blanks are
  // kept as part of it.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

// Returns 2 for bad arguments, 1 when setting up, serving or stopping fails with an exception, and
// 0 after a stop by signal.
int main(int argc, char** argv) {
  qm_testing::account_settings account;
  std::vector<qm_testing::account_settings> account_users;
  std::vector<std::pair<std::string, std::string>> grants;  // account user, folder path
  std::vector<qm_testing::notification> notifications;
  qm_testing::upload_options upload;
  qm_testing::emulator_options options;
  std::string tls_folder;
  account.user_name = "user@example.com";
  account.password = "secret";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option whose value is missing matches no branch and ends in the usage text. Whatever
    // follows is taken as the value, even if it starts with dashes.
    const bool has_value = i + 1 < argc;
    std::int64_t number = 0;
    if (arg == "--user" && has_value) {
      account.user_name = argv[++i];
    } else if (arg == "--password" && has_value) {
      account.password = argv[++i];
    } else if (arg == "--password-file" && has_value) {
      const auto password = first_line_of(argv[++i]);
      if (!password) {
        // The index already stands on the file name here, as it was advanced when the file was
        // read.
        std::cerr << "quillmere_cloud_emulator: cannot read a password from " << argv[i] << "\n";
        return 2;
      }
      account.password = *password;
    } else if (arg == "--state" && has_value) {
      options.state_folder = argv[++i];
    } else if (arg == "--tls" && has_value) {
      tls_folder = argv[++i];
    } else if (arg == "--token" && has_value) {
      account.second_factor = true;
      account.token = argv[++i];
    } else if (arg == "--federation" && has_value) {
      account.federation_uri = argv[++i];
    } else if (arg == "--account-user" && has_value) {
      // The password cannot contain a colon: "bob:a:b" splits into three parts, and the last one
      // is not "admin", so it is refused.
      const auto parts = split(argv[++i], ':', 3);
      if (parts.size() < 2 || parts[0].empty() || (parts.size() == 3 && parts[2] != "admin")) {
        usage();
        return 2;
      }
      qm_testing::account_settings user;
      user.user_name = parts[0];
      user.password = parts[1];
      user.is_account_user = true;
      user.admin_mode = parts.size() == 3;
      account_users.push_back(user);
    } else if (arg == "--grant" && has_value) {
      // Only the first colon splits, so "bob:docs:old" grants the folder "docs:old".
      const auto parts = split(argv[++i], ':', 2);
      if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
        usage();
        return 2;
      }
      grants.emplace_back(parts[0], parts[1]);
    } else if (arg == "--notification" && has_value) {
      // The first three fields cannot contain the separator, but the URL, being the last part,
      // can.
      const auto parts = split(argv[++i], '|', 4);
      if (parts.size() != 4 || !whole_number(parts[0], number)) {
        usage();
        return 2;
      }
      notifications.push_back({static_cast<int>(number), parts[1], parts[2], parts[3]});
    } else if (arg == "--latest-version" && has_value) {
      options.latest_version = argv[++i];
    } else if (arg == "--version-answer" && has_value) {
      options.version_answer = argv[++i];
    } else if (arg == "--require-compression") {
      upload.require_compression = true;
    } else if (arg == "--require-hash") {
      upload.require_hash = true;
    } else if (arg == "--require-hash-only") {
      upload.require_hash_only = true;
    } else if (arg == "--hash-only-when-known") {
      upload.hash_only_when_known = true;
    } else if (arg == "--use-same-server") {
      upload.use_same_server = true;
    } else if (arg == "--preferred-server" && has_value) {
      upload.preferred_server = argv[++i];
    } else if (arg == "--speed-limit" && has_value && whole_number(argv[i + 1], number) && number >= 0) {
      // The condition only peeks at the value, so the index moves on here. A bad number fails the
      // condition and falls through to the usage text. A speed limit of 0 is accepted, while the
      // two times below must be positive.
      ++i;
      upload.speed_limit = number;
    } else if (arg == "--head-timeout" && has_value && whole_number(argv[i + 1], number) && number > 0) {
      ++i;
      options.head_timeout = std::chrono::milliseconds(number);
    } else if (arg == "--upload-lifetime" && has_value && whole_number(argv[i + 1], number) && number > 0) {
      ++i;
      options.upload_lifetime = number;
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
  // New threads inherit this mask. Without it a signal could reach a server thread, where the
  // default action ends the process before stop() runs. A signal that arrives during the setup
  // stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  options.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  try {
    // Has to happen before the emulator is constructed, because the options are handed over there.
    if (!tls_folder.empty()) options.tls = qm_testing::make_tls_files(tls_folder);
  } catch (const std::exception& e) {
    std::cerr << "quillmere_cloud_emulator: " << e.what() << "\n";
    return 1;
  }
  qm_testing::cloud_emulator emulator(options);
  try {
    emulator.start();
    // A kept state may already hold the accounts.
    if (!emulator.has_account(account.user_name)) emulator.add_account(account);
    for (const auto& user : account_users)
      if (!emulator.has_account(user.user_name)) emulator.add_account(user);
    // Grants come after both kinds of accounts have been added, since they name an account user
    // and the main account.
    for (const auto& [user, path] : grants) {
      // For "docs/old" the first round finds or makes "docs" below "0", and the second does the
      // same for "old" below the id just obtained. A path of slashes alone leaves "0", the root.
      std::string folder = "0", walked;
      for (const std::string& name : split(path, '/', 1000)) {
        if (name.empty()) continue;
        walked += (walked.empty() ? "" : "/") + name;
        auto found = emulator.find(account.user_name, walked);
        // add_folder throws when a name is taken, so the search comes first; a second run on a
        // kept state would otherwise fail here.
        folder = found ? found->id : emulator.add_folder(account.user_name, folder, name);
      }
      emulator.grant_access(user, account.user_name, folder);
    }
    emulator.set_upload_options(upload);
    for (const auto& n : notifications) emulator.add_notification(n);
  } catch (const std::exception& e) {
    std::cerr << "quillmere_cloud_emulator: " << e.what() << "\n";
    return 1;
  }
  // Printed only once accounts, grants and options are in place, so a program that reads this line
  // can connect at once. std::endl flushes, which matters when the output is a pipe.
  std::cout << emulator.base_address() << std::endl;

  int received = 0;
  // Holds the main thread until one of the two signals arrives, while the emulator answers on its
  // own threads.
  sigwait(&signals, &received);
  try {
    // Stopping explicitly lets an error be reported and turned into exit code 1.
    emulator.stop();
  } catch (const std::exception& e) {
    std::cerr << "quillmere_cloud_emulator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
