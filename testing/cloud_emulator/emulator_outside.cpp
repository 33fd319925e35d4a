// The cloud emulator's requests outside the endpoint table: the API root, the caller-path requests and the update check.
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
  out.body = "<Result><Version>" + options.latest_version + "</Version></Result>";
  return out;
}

}  // namespace qm_testing
