// The WebDriver client: the driver process, the JSON exchanges of a session and bounded polls.
#include "testing/webdriver/webdriver.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/tests/http_test_client.h"

namespace qm_testing::webdriver {
namespace {

using qm_testing::child_options;
using qm_testing::child_process;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The key under which the standard names an element in JSON.
constexpr const char* k_element_key = "element-6066-11e4-a52e-4f735466cecf";

// The raw result of one request, before any JSON is looked at. The status stays 0 when no HTTP
// response arrived.
struct http_answer {
  long status = 0;
  std::string body;
};

// libcurl may call this several times for one body, so it appends. Returning any other count than
// the one received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One exchange with the driver. Page loads happen inside commands, so the bound is generous.
http_answer exchange(const char* method, const std::string& url, const std::string* body, long timeout_ms) {
  CURL* curl = curl_easy_init();
  if (!curl) throw error("transport", "curl_easy_init failed");
  http_answer answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps libcurl from using signals for its timeouts, which matters in a program with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The driver listens on the loopback address; a proxy set in the environment must not receive
  // these requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (body) {
    // libcurl keeps this pointer without copying, so the caller's string must outlive the
    // transfer. The explicit size spares it a search for a terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Thrown only after the list and the handle are freed. An HTTP status such as 404 is no libcurl
  // failure here and goes on to `value_of`, which needs the body for the error code.
  if (code != CURLE_OK) throw error("transport", std::string(method) + " " + url + ": " + curl_easy_strerror(code));
  return answer;
}

// The "value" of an answer; a refusal becomes an `error` with the driver's code and message.
nlohmann::json value_of(const http_answer& answer) {
  // With exceptions turned off, malformed text gives a discarded value, so the caller sees an
  // `error` and not a parser exception.
  nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    throw error("transport", "answer " + std::to_string(answer.status) + " is no JSON object: " + answer.body.substr(0, 200));
  nlohmann::json value = parsed.contains("value") ? parsed["value"] : nlohmann::json();
  // A 404 with {"value": {"error": "no such element"}} throws that code, which `find` compares by
  // its text. If the fields are missing or no strings, the code stays "unknown error" and the
  // message empty.
  if (answer.status != 200) {
    std::string code = "unknown error", message;
    if (value.is_object()) {
      if (value.contains("error") && value["error"].is_string()) code = value["error"];
      if (value.contains("message") && value["message"].is_string()) message = value["message"];
    }
    throw error(code, message);
  }
  return value;
}

std::string search_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // For "/a:/b" the starts are 0 and 3; the next is 6, past the size of 5, and ends the loop.
  // Empty entries are skipped by `end > start`, so the current folder is not searched for them.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace

programs find_programs() {
  programs found;
  found.chromium = search_path("chromium");
  found.chromedriver = search_path("chromedriver");
  // Only the first missing program is named; an empty `missing` means both were found.
  if (found.chromium.empty()) found.missing = "chromium is not installed (Debian package chromium)";
  else if (found.chromedriver.empty()) found.missing = "chromedriver is not installed (Debian package chromium-driver)";
  return found;
}

// A failed start or a driver that does not become ready is not thrown: it leaves `address_` empty
// and the reason in `error_`, and the session constructor refuses an empty address.
driver_process::driver_process(const programs& found, const std::string& folder, milliseconds limit) {
  const unsigned short port = qm_test::unused_port();
  const std::string output = folder + "/chromedriver.out";
  try {
    // Its output and errors go to one file; killed with the test program.
    process_ = std::make_unique<child_process>(
        std::vector<std::string>{found.chromedriver, "--port=" + std::to_string(port),
                                 "--log-path=" + folder + "/chromedriver.log"},
        child_options{.input_pipe = false, .output_file = output, .error_file = output, .own_group = true,
                      .parent_death_signal = SIGKILL});
  } catch (const std::runtime_error& e) {
    error_ = e.what();
    return;
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  std::string last;
  const bool ready = poll_until(
      [&] {
        // The code "exited" makes `poll_until` give up at once, since a driver that has ended
        // cannot become ready within the limit.
        if (process_->ended()) throw error("exited", "chromedriver ended at start-up; see " + output);
        // While the driver is not listening yet, this throws "transport", which the poll counts as
        // not ready and tries again. The 2-second bound keeps one silent request from using up
        // much of the limit.
        nlohmann::json value = value_of(exchange("GET", address + "/status", nullptr, 2000));
        return value.is_object() && value.value("ready", false);
      },
      limit, &last);
  if (ready) address_ = address;
  else error_ = "chromedriver did not answer on " + address + ": " + last;
}

bool driver_process::stop(milliseconds limit) {
  // After a failed start there is no process, and that counts as stopped.
  return !process_ || process_->stop(limit, SIGINT, true).has_value();
}

driver_process::~driver_process() { stop(); }

session::session(const driver_process& driver, const std::string& chromium, const std::string& profile_folder)
    : base_(driver.address()) {
  if (base_.empty()) throw error("transport", "the driver is not running: " + driver.error_text());
  nlohmann::json args = nlohmann::json::array({"--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                                               "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                                               "--disable-extensions", "--window-size=1280,1024",
                                               "--user-data-dir=" + profile_folder});
  nlohmann::json request = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "chrome"},
          {"pageLoadStrategy", "normal"},
          {"unhandledPromptBehavior", "dismiss and notify"},
          {"goog:chromeOptions", {{"binary", chromium}, {"args", args}}}}}}}};
  const std::string body = request.dump();
  // Calls `exchange` directly because `command` puts `id_` in the path, and the id is known only
  // from this answer.
  nlohmann::json value = value_of(exchange("POST", base_ + "/session", &body, 120000));
  if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string())
    throw error("transport", "no session id in " + value.dump());
  id_ = value["sessionId"];
  // With no implicit wait a search answers at once, and waiting is left to `poll_until`. The page
  // and script limits, 60 and 30 seconds, stay below the 90 seconds of `command`, so the driver
  // can report its own timeout before the transfer is cut off.
  nlohmann::json timeouts = {{"implicit", 0}, {"pageLoad", 60000}, {"script", 30000}};
  command("POST", "/timeouts", &timeouts);
}

session::~session() {
  try {
    // The answer is not passed to `value_of`, so a refusal is ignored. A transport failure must be
    // caught here, because an exception leaving a destructor ends the program.
    exchange("DELETE", base_ + "/session/" + id_, nullptr, 30000);
  } catch (const error&) {
    // The driver's process group is stopped after this anyway.
  }
}

nlohmann::json session::command(const char* method, const std::string& path, const nlohmann::json* body) {
  // The protocol wants a JSON object with every POST, so commands without parameters, such as a
  // click or a refresh, send "{}". GET goes out without a body.
  const std::string text = body ? body->dump() : std::string(std::string(method) == "POST" ? "{}" : "");
  return value_of(exchange(method, base_ + "/session/" + id_ + path, text.empty() ? nullptr : &text, 90000));
}

std::string session::element_path(const element& e, const std::string& what) const {
  // An id of "7" with "click" gives "/element/7/click".
  return "/element/" + e.id + (what.empty() ? "" : "/" + what);
}

void session::navigate(const std::string& url) {
  nlohmann::json body = {{"url", url}};
  command("POST", "/url", &body);
}

// Here and in the other text getters, an answer that is no string throws nlohmann's type error,
// not `error`, so handlers for `error` do not see it.
std::string session::current_url() { return command("GET", "/url").get<std::string>(); }
std::string session::title() { return command("GET", "/title").get<std::string>(); }
void session::refresh() { command("POST", "/refresh"); }

// The reverse of `session::reference`: takes the id out of the object that stands for an element
// in JSON.
static element element_of(const nlohmann::json& value) {
  if (!value.is_object() || !value.contains(k_element_key)) throw error("transport", "no element in " + value.dump());
  return element{value[k_element_key].get<std::string>()};
}

std::optional<element> session::find(const std::string& css) {
  nlohmann::json body = {{"using", "css selector"}, {"value", css}};
  try {
    return element_of(command("POST", "/element", &body));
  } catch (const error& e) {
    // Only this code means that nothing matched; others, such as "invalid selector", go on to the
    // caller.
    if (e.code() == "no such element") return std::nullopt;
    throw;
  }
}

element session::get(const std::string& css) {
  auto found = find(css);
  // The selector goes into the message, so a failing test shows what was looked for.
  if (!found) throw error("no such element", "nothing matches " + css);
  return *found;
}

std::vector<element> session::find_all(const std::string& css) {
  nlohmann::json body = {{"using", "css selector"}, {"value", css}};
  std::vector<element> found;
  // No match is an empty array here and not a refusal, so the result is then empty and nothing is
  // thrown.
  for (const auto& item : command("POST", "/elements", &body)) found.push_back(element_of(item));
  return found;
}

std::vector<element> session::find_all(const element& within, const std::string& css) {
  nlohmann::json body = {{"using", "css selector"}, {"value", css}};
  std::vector<element> found;
  for (const auto& item : command("POST", element_path(within, "elements"), &body)) found.push_back(element_of(item));
  return found;
}

void session::click(const element& e) { command("POST", element_path(e, "click")); }
void session::clear(const element& e) { command("POST", element_path(e, "clear")); }

void session::send_keys(const element& e, const std::string& text) {
  nlohmann::json body = {{"text", text}};
  command("POST", element_path(e, "value"), &body);
}

std::string session::text(const element& e) { return command("GET", element_path(e, "text")).get<std::string>(); }

nlohmann::json session::property(const element& e, const std::string& name) {
  // The JSON type is kept: "checked" comes back as a boolean, "value" as a string.
  return command("GET", element_path(e, "property/" + name));
}

nlohmann::json session::execute(const std::string& script, const std::vector<nlohmann::json>& args) {
  // The script is run as a function body, so it needs `return` to give a result. Elements among
  // the arguments must be passed through `reference`, or the page receives a plain string.
  nlohmann::json body = {{"script", script}, {"args", nlohmann::json(args)}};
  return command("POST", "/execute/sync", &body);
}

nlohmann::json session::reference(const element& e) { return {{k_element_key, e.id}}; }

std::string session::page_source() { return command("GET", "/source").get<std::string>(); }

std::string session::screenshot_png() {
  const std::string encoded = command("GET", "/screenshot").get<std::string>();
  // Four characters decode to three bytes; the extra three leave room should the length not be a
  // multiple of four.
  std::string bytes(encoded.size() / 4 * 3 + 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (length < 0) throw error("transport", "the screenshot is no base64");
  // The block decoder counts the padding as zero bytes.
  std::size_t padding = 0;
  // "QUJDRA==" has 8 characters and decodes to 6 bytes; the two '=' are taken off again, which
  // leaves the 4 bytes "ABCD".
  for (auto it = encoded.rbegin(); it != encoded.rend() && *it == '=' && padding < 2; ++it) ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// The condition runs at least once, even with a limit of zero. The time is checked only between
// attempts, so the call can outlast the limit by one interval and one run of the condition.
// Exceptions other than `error` pass through.
bool poll_until(const std::function<bool()>& condition, milliseconds limit, std::string* last, milliseconds interval) {
  auto deadline = steady_clock::now() + limit;
  for (;;) {
    try {
      if (condition()) return true;
    } catch (const error& e) {
      if (e.code() == "exited") {
        if (last) *last = e.what();
        return false;
      }
      // Overwritten by each later error, so after a timeout the caller sees the most recent one.
      if (last) *last = e.what();
    }
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace qm_testing::webdriver
