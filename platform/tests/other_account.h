// Test support: a program run under a second Unix account, for tests (run as root) of what the
// layer's sockets refuse to another account.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process/child_process.h"

namespace qm_test {

struct account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// An account other than root's: "nobody", else "qmpeer", made with useradd when missing. Nothing,
// with the reason in *why, when the test does not run as root or no account can be had.
inline std::optional<account> other_account(std::string* why) {
  if (::geteuid() != 0) {
    *why = "acting as another account needs root";
    return std::nullopt;
  }
  for (const char* name : {"nobody", "qmpeer"}) {
    if (const passwd* found = ::getpwnam(name); found && found->pw_uid != 0) return account{found->pw_uid, found->pw_gid};
  }
  if (std::system("useradd --system --no-create-home --shell /usr/sbin/nologin qmpeer >/dev/null 2>&1") != 0 &&
      !::getpwnam("qmpeer")) {
    *why = "no account other than root's, and useradd could not make one";
    return std::nullopt;
  }
  if (const passwd* made = ::getpwnam("qmpeer")) return account{made->pw_uid, made->pw_gid};
  *why = "the account made by useradd cannot be found";
  return std::nullopt;
}

struct run_outcome {
  int code = -1;  // the exit code, 128 + a signal, or -1 when it ran past its time
  std::string out;
  std::string err;
};

// Runs the program (a path) under the account with only the given environment, its output and
// errors collected in files of `folder`; at most 30 s.
inline run_outcome run_as(const account& who, const std::vector<std::string>& args, const std::vector<std::string>& environment,
                          const std::string& folder) {
  std::vector<char*> argv, envp;
  std::vector<std::string> arg_copy = args, env_copy = environment;
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  qm_testing::child_options options;
  options.input_pipe = false;
  options.output_file = folder + "/run-as.out";
  options.error_file = folder + "/run-as.err";
  run_outcome outcome;
  {
    qm_testing::child_process child(
        [&]() -> int {
          if (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0) return 126;
          ::execve(argv[0], argv.data(), envp.data());
          return 127;
        },
        options);
    outcome.code = child.wait_exit_within(std::chrono::seconds(30)).value_or(-1);
  }
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  outcome.out = slurp(options.output_file);
  outcome.err = slurp(options.error_file);
  return outcome;
}

}  // namespace qm_test
