// Test support: the headless file manager driven in this process, one command at a time, with the
// journal lines each command brought.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/host/shell_host.h"
#include "platform/windows.h"

namespace shell_test {

class host_in_process {
 public:
  // Every journal line also goes to `also` when given (to order them among other records).
  explicit host_in_process(std::function<void(const std::string&)> also = nullptr)
      : host_(std::make_unique<win::shell::host::shell_host>([this, also](const std::string& line) {
          journal_.push_back(line);
          if (also) also(line);
        })) {}

  // The command's journal lines; the last must be "ok <command>".
  std::vector<std::string> run(const std::string& line) {
    const std::vector<std::string> lines = attempt(line);
    const std::string name = line.substr(0, line.find(' '));
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
      EXPECT_EQ(lines.back(), "ok " + name) << line;
    }
    return lines;
  }
  // The command's journal lines, whatever its end.
  std::vector<std::string> attempt(const std::string& line) {
    journal_.clear();
    host_->command(line);
    return journal_;
  }
  win::shell::host::shell_host& operator*() { return *host_; }
  win::shell::host::shell_host* operator->() { return host_.get(); }
  void reset() { host_.reset(); }

 private:
  std::vector<std::string> journal_;
  std::unique_ptr<win::shell::host::shell_host> host_;
};

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A class identifier in the registry's spelling.
inline std::wstring clsid_text(REFCLSID clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return text;
}

}  // namespace shell_test
