// Test support: plain libcurl requests to the emulator and the checks of its answers' fields.
#pragma once

#include <curl/curl.h>
#include <openssl/evp.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/transport/json_parser.h"
#include "client/transport/request_encoding.h"
#include "client/transport/request_response.h"
#include "testing/cloud_emulator/cloud_emulator.h"

namespace qm_testing::wire {

using fields = std::vector<std::pair<std::string, std::string>>;

struct result {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case; the first of each wins

  bool flagged_failure() const { return headers.count("qmdexception") && headers.at("qmdexception") == "True"; }
};

inline vfs_quillmere::transport::request_args to_args(const fields& parameters) {
  vfs_quillmere::transport::request_args args;
  for (const auto& [name, value] : parameters)
    args.push_back(vfs_quillmere::transport::make_text_request_arg(name, value, true));
  return args;
}

// name=value pairs joined by "&", both sides escaped, with the project's own encoder.
inline std::string query(const fields& parameters) {
  return vfs_quillmere::transport::build_query_string(to_args(parameters), nullptr,
                                                      vfs_quillmere::transport::select_all);
}

// A JSON object of string members, as the client writes its POST and PUT bodies.
inline std::string json_body(const fields& parameters) {
  return vfs_quillmere::transport::build_json_body(to_args(parameters), vfs_quillmere::transport::select_all);
}

// A folder under TMPDIR for one test, removed with it.
struct temp_folder {
  temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm_emulator_test_XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~temp_folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  std::string path;
};

// One connection to the emulator; requests on it reuse the connection as the client's do.
// The MD5 of some bytes in lower-case hexadecimal, as the service reports content hashes.
inline std::string md5_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  static const char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// libcurl callbacks that collect an answer's body and its headers (names in lower case).
inline size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
inline size_t collect_header(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of("\r\n \t") + 1);
    static_cast<result*>(user)->headers.emplace(name, value);
  }
  return size * count;
}

class client {
 public:
  explicit client(std::string base) : base_(std::move(base)), handle_(curl_easy_init()) {}
  ~client() { curl_easy_cleanup(handle_); }
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // path is below /v1/ and may carry segments and a query.
  result get(const std::string& path) { return perform("GET", path, nullptr, {}); }
  result del(const std::string& path) { return perform("DELETE", path, nullptr, {}); }
  result post(const std::string& path, const fields& parameters) {
    std::string body = json_body(parameters);
    return perform("POST", path, &body, {});
  }
  // A POST whose body is the given text, sent as JSON.
  result post_text(const std::string& path, const std::string& body) { return perform("POST", path, &body, {}); }
  result put(const std::string& path, const fields& parameters) {
    std::string body = json_body(parameters);
    return perform("PUT", path, &body, {});
  }
  // A multipart form: the "file_data" part first (when given), then the fields, then "submit".
  result post_form(const std::string& path, const fields& form, const std::string* file_data) {
    curl_mime* mime = curl_mime_init(handle_);
    if (file_data) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, "file_data");
      curl_mime_filename(part, "file.data");
      curl_mime_type(part, "binary/octet-stream");
      curl_mime_data(part, file_data->data(), file_data->size());
    }
    fields all = form;
    all.emplace_back("submit", "send");
    for (const auto& [name, value] : all) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name.c_str());
      curl_mime_data(part, value.data(), value.size());
    }
    result r = perform("POST", path, nullptr, {}, mime);
    curl_mime_free(mime);
    return r;
  }

  void set_timeout_ms(long ms) { timeout_ms_ = ms; }
  // HTTPS: whether the peer and host are verified, and the trust anchor to verify them with.
  void set_tls(bool verify, std::string ca_file) {
    verify_ = verify;
    ca_file_ = std::move(ca_file);
  }

 private:
  result perform(const char* method, const std::string& path, const std::string* json, const fields&,
                 curl_mime* mime = nullptr) {
    result r;
    curl_easy_reset(handle_);
    std::string url = base_ + "/v1/" + path;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, timeout_ms_);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, verify_ ? 1L : 0L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, verify_ ? 2L : 0L);
    if (!ca_file_.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_file_.c_str());
    curl_slist* headers = nullptr;
    if (json) {
      headers = curl_slist_append(headers, "Accept: application/json");
      headers = curl_slist_append(headers, "Content-Type: application/json; charsets=utf-8");
      curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(json->size()));
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, json->c_str());
    }
    if (mime) curl_easy_setopt(handle_, CURLOPT_MIMEPOST, mime);
    if (std::string(method) == "PUT" || std::string(method) == "DELETE")
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method);
    r.code = curl_easy_perform(handle_);
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(headers);
    return r;
  }

  std::string base_;
  CURL* handle_;
  long timeout_ms_ = 20000;
  bool verify_ = true;
  std::string ca_file_;
};

// The answer as the client reads it: through the project's own JSON answer parser.
inline vfs_quillmere::transport::response_ptr parse(const result& r) {
  auto server_id = r.headers.count("serverid") ? r.headers.at("serverid") : std::string();
  return vfs_quillmere::transport::json_to_response_section(r.body, server_id, "127.0.0.1", 0);
}

using vfs_quillmere::transport::get_response_int;
using vfs_quillmere::transport::get_response_int64;
using vfs_quillmere::transport::request_response_section;

// The truth value the client reads: false for "0" and "false" in any case, true otherwise.
inline bool as_bool(const request_response_section& s, const std::string& name) {
  std::string v = s.get_value(name);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(v == "0" || v == "false");
}

// The values the listing parsers read from a file entry or a file answer, converted as they
// convert them; a missing required value fails the test.
inline void expect_file_entry(const request_response_section& s) {
  EXPECT_NO_THROW({
    s.get_value("FileId");
    s.get_value("Name");
    get_response_int64(s, "Size");
    get_response_int64(s, "DateModified");
    get_response_int(s, "Access");
    s.get_value("Link");
    s.get_value("TempStreamingLink");
    s.get_value("StreamingLink");
    s.get_value("DownloadLink");
    s.get_value("GroupID");
    get_response_int(s, "Version");
    get_response_int(s, "Encrypted");
    get_response_int64(s, "DateTrashed");
    s.get_value("FileHash");
    s.get_value("Description");
    s.get_value("Password");
  }) << "file entry misses a value the client reads";
}

inline void expect_folder_entry(const request_response_section& s) {
  EXPECT_NO_THROW({
    s.get_value("FolderID");
    s.get_value("Name");
    get_response_int64(s, "DateCreated");
    get_response_int64(s, "DateModified");
    s.get_value("Shared");
    get_response_int(s, "Access");
    get_response_int(s, "Encrypted");
    get_response_int64(s, "DateTrashed");
    s.get_value("Link");
    s.get_value("Description");
    s.get_value("DisplaySubfolders");
    s.get_value("PublicContent");
    s.get_value("PublicDownload");
    s.get_value("PublicUpload");
  }) << "folder entry misses a value the client reads";
}

// What every sign-in, session restore and account answer must carry.
inline void expect_user_info(const request_response_section& s) {
  EXPECT_NO_THROW({
    get_response_int64(s, "UserID");
    get_response_int(s, "IsAccountUser");
    s.get_value("UserName");
    s.get_value("UserLang");
    get_response_int(s, "UserLevel");
    s.get_value("UserPlan");
    s.get_value("FVersioning");
    s.get_value("DriveName");
  }) << "account answer misses a value the client reads";
}

// A standard account and a started emulator for the tests of one file.
// Started in the constructor, so that members of derived fixtures can use the address.
class emulator_fixture : public ::testing::Test {
 protected:
  emulator_fixture() {
    account_settings settings;
    settings.user_name = user;
    settings.password = password;
    user_id = emulator.add_account(settings);
    emulator.start();
    session = emulator.open_session(user);
  }

  static constexpr const char* user = "ann@example.com";
  static constexpr const char* password = "pa ss\"word";
  cloud_emulator emulator;
  std::string user_id;
  std::string session;
};

}  // namespace qm_testing::wire
