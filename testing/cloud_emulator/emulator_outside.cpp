// The cloud emulator's requests outside the endpoint table: the API root, the caller-path requests, the update check and plain pages.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <fcntl.h>
#include <unistd.h>

namespace qm_testing {

namespace {

// The first bytes of a spooled part, at most `limit`.
std::string read_spooled(const std::string& path, std::size_t limit) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[8192];
  ssize_t n;
  while (out.size() < limit && (n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// The name of a document's root element, after its declaration; empty when there is none.
std::string root_element(const std::string& document) {
  std::size_t at = 0;
  for (;;) {
    at = document.find('<', at);
    if (at == std::string::npos || at + 1 >= document.size()) return std::string();
    if (document[at + 1] != '?' && document[at + 1] != '!') break;
    ++at;
  }
  std::size_t end = at + 1;
  while (end < document.size() &&
         (std::isalnum(static_cast<unsigned char>(document[end])) || document[end] == '_' || document[end] == '-' ||
          document[end] == '.' || document[end] == ':'))
    ++end;
  return document.substr(at + 1, end - at - 1);
}

}  // namespace

// The POST to the API root itself: the service takes what it is sent.
answer cloud_emulator::impl::h_api_root(call&) { return ok(); }

// Requests with the caller's own path, which is the API address's version prefix alone: a GET
// with its parameters in the query, answered in JSON, and a POST whose form carries an XML
// document as "file_data", answered in tags (the answer reader of such documents takes the root
// element's children; a document is the one thing it cannot read as an answer).
answer cloud_emulator::impl::caller_path(const incoming_request& req, const std::string&, call& c) {
  if (req.method == "GET") return ok();
  if (req.method != "POST") fail(404, "Unknown endpoint");
  if (!c.has_file_data) fail(400, "Missing parameter file_data");
  const std::string document = read_spooled(c.file_data_path, 1 << 20);
  const std::string root = root_element(document);
  if (document.rfind("<?xml", 0) != 0 || root.empty()) fail(400, "Malformed request body");
  answer out;
  out.content_type = "text/xml";
  out.body = "<response><result>true</result><document>" + root + "</document></response>";
  return out;
}

// The update server's version query, "qm_update.php?fnc=version&os=Win64" (or "Win32"): the
// answer is exactly the two tags around the version.
answer cloud_emulator::impl::update_check(const std::string& query) const {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) values.emplace(url_decode(pair.substr(0, eq), true), url_decode(pair.substr(eq + 1), true));
    start = end + 1;
  }
  if (values["fnc"] != "version" || (values["os"] != "Win64" && values["os"] != "Win32"))
    return failure_answer(404, 404, "Unknown endpoint");
  answer out;
  out.content_type = "text/xml";
  out.body = options.version_answer ? *options.version_answer
                                    : "<Result><Version>" + options.latest_version + "</Version></Result>";
  return out;
}

// Plain web pages below "/pages/", as any web server answers them, for the client's simple
// downloads: "setup.exe" the update's setup (emulator_options::setup_program); "bytes/N" is N
// bytes of the letters a to z over and over; "status/CODE" an HTML error page with that status;
// "redirect/N/PAGE" a chain of N redirects ending at "/pages/PAGE".
answer cloud_emulator::impl::plain_page(const std::string& path) const {
  auto number = [](const std::string& text) -> std::int64_t {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(text);
  };
  answer out;
  out.content_type = "text/html";
  const std::size_t slash = path.find('/');
  const std::string kind = path.substr(0, slash);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  if (kind == "setup.exe" && rest.empty() && !options.setup_program.empty()) {
    const std::string program = read_spooled(options.setup_program, 64 << 20);
    if (!program.empty()) {
      out.content_type = "application/octet-stream";
      out.body = program;
      return out;
    }
  } else if (kind == "bytes") {
    const std::int64_t size = number(rest);
    if (size >= 0 && size <= (64 << 20)) {
      out.content_type = "application/octet-stream";
      out.body.resize(static_cast<std::size_t>(size));
      for (std::size_t i = 0; i < out.body.size(); ++i) out.body[i] = static_cast<char>('a' + i % 26);
      return out;
    }
  } else if (kind == "status") {
    const std::int64_t code = number(rest);
    if (code >= 200 && code <= 599) {
      out.status = static_cast<int>(code);
      out.body = "<html><body><h1>Error " + rest + "</h1></body></html>\n";
      return out;
    }
  } else if (kind == "redirect") {
    const std::size_t next = rest.find('/');
    const std::int64_t count = number(rest.substr(0, next));
    if (count >= 1 && next != std::string::npos) {
      const std::string target = rest.substr(next + 1);
      out.status = 302;
      out.location = address() + "/pages/" +
                     (count == 1 ? target : "redirect/" + std::to_string(count - 1) + "/" + target);
      return out;
    }
  }
  out.status = 404;
  out.body = "<html><body><h1>Not found</h1></body></html>\n";
  return out;
}

}  // namespace qm_testing
