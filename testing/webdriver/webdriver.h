// A small W3C WebDriver client for browser tests: chromedriver in a process group of its own, and a
// session that drives headless Chromium over JSON on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/process/child_process.h"

namespace qm_testing::webdriver {

// A refusal of the driver ("no such element", "stale element reference", ...) or a failed exchange
// (error "transport"), with the driver's message.
class error : public std::runtime_error {
 public:
  error(std::string code, const std::string& message)
      : std::runtime_error(code + ": " + message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// An element of the current page, as the driver names it.
struct element {
  std::string id;
};

// Where the browser and its driver are; the reason they cannot run when one is missing.
struct programs {
  std::string chromium;
  std::string chromedriver;
  std::string missing;  // empty when both were found
};
// Looks for "chromium" and "chromedriver" on PATH.
programs find_programs();

// chromedriver on a free loopback port, started in a process group of its own so that the browsers
// it starts end with it. The destructor interrupts the group, waits a bounded time, then kills it.
class driver_process {
 public:
  // `folder` receives the driver's log; the driver answers within `limit` or `error()` says why not.
  driver_process(const programs& found, const std::string& folder,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~driver_process();
  driver_process(const driver_process&) = delete;
  driver_process& operator=(const driver_process&) = delete;

  const std::string& address() const { return address_; }  // "http://127.0.0.1:<port>"
  const std::string& error_text() const { return error_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // Interrupts the whole group and waits for it; true when it ended without being killed.
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::unique_ptr<qm_testing::child_process> process_;
  std::string address_;
  std::string error_;
};

// One browser session. Every call throws `error` when the driver refuses or cannot be reached.
class session {
 public:
  // Opens headless Chromium with its profile in `profile_folder`.
  session(const driver_process& driver, const std::string& chromium, const std::string& profile_folder);
  // Ends the session (the browser closes); a failure there is not thrown.
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  void navigate(const std::string& url);
  std::string current_url();
  std::string title();
  void refresh();

  // The first element the CSS selector matches, nothing when none does.
  std::optional<element> find(const std::string& css);
  // Like `find`, but a missing element is an error naming the selector.
  element get(const std::string& css);
  std::vector<element> find_all(const std::string& css);
  std::vector<element> find_all(const element& within, const std::string& css);

  void click(const element& e);
  void clear(const element& e);
  void send_keys(const element& e, const std::string& text);
  std::string text(const element& e);
  // The DOM property (a JSON value: text, number, flag or null).
  nlohmann::json property(const element& e, const std::string& name);

  // Runs a function body in the page; elements among the arguments are passed as `element` JSON.
  nlohmann::json execute(const std::string& script, const std::vector<nlohmann::json>& args = {});
  static nlohmann::json reference(const element& e);

  std::string page_source();
  // The visible viewport as PNG bytes.
  std::string screenshot_png();

  const std::string& id() const { return id_; }

 private:
  nlohmann::json command(const char* method, const std::string& path, const nlohmann::json* body = nullptr);
  std::string element_path(const element& e, const std::string& what) const;

  std::string base_;
  std::string id_;
};

// Asks `condition` until it holds or `limit` passes, `interval` apart. Errors of the driver thrown
// by the condition (a page that reloads under it) count as "not yet"; the last is kept in `last`.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::string* last = nullptr, std::chrono::milliseconds interval = std::chrono::milliseconds(50));

}  // namespace qm_testing::webdriver
