// setup::download over a libcurl easy handle.
#include "reporter/setup/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "platform/files/c_runtime_files.h"
#include "reporter/setup/setup.h"
#include "utils/text_conversion.h"

namespace setup {

namespace {

// Performs one blocking transfer, to a file when a destination is given and otherwise into the
// caller's string. download sets up the curl handle step by step, and curl calls append_to_answer
// and report_progress back while curl_easy_perform runs. Failures leave as setup_exception and a
// stop asked for by the progress object as cancelled_exception; the two small holder types release
// the handle and the file on each of these ways out.
constexpr std::size_t k_write_refused = 23;

// curl hands over the body in pieces of any size, without a terminating zero, so each piece is
// appended by length. curl compares the returned count with the piece's size and ends the transfer
// when they differ.
std::size_t append_to_answer(char* data, std::size_t size, std::size_t count, void* target) {
  auto* answer = static_cast<std::string*>(target);
  if (!answer) return k_write_refused;
  answer->append(data, size * count);
  return size * count;
}

int report_progress(void* target, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                    curl_off_t uploaded) {
  auto* progress = static_cast<download_progress*>(target);
  // curl passes the total before the amount done; on_progress takes them the other way round. A
  // non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK.
  const bool go_on = progress->on_progress(static_cast<std::uint64_t>(downloaded), static_cast<std::uint64_t>(download_total),
                                           static_cast<std::uint64_t>(uploaded), static_cast<std::uint64_t>(upload_total));
  return go_on ? 0 : 1;
}

struct easy_handle {
  CURL* handle = curl_easy_init();
  ~easy_handle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct open_file {
  FILE* file = nullptr;
  ~open_file() {
    if (file) std::fclose(file);
  }
};

std::string c_library_text(int error) {
  char buffer[512] = {};
  // The GNU variant may answer a text of its own instead of filling the buffer.
  const char* text = strerror_r(error, buffer, sizeof(buffer) - 1);
  return std::string(text).substr(0, 511);
}

}  // namespace

std::string proxy_address(const vfs::proxy_settings& proxy) {
  std::string address = proxy.server;
  // Port 0 means none given: "host" with 8080 becomes "host:8080", with 0 it stays "host".
  if (proxy.port != 0) address += ":" + std::to_string(proxy.port);
  return address;
}

std::string proxy_credentials(const vfs::proxy_settings& proxy) {
  std::string credentials = proxy.user_name;
  if (!proxy.password.empty()) credentials += ":" + proxy.password;
  return credentials;
}

void download(const vfs::proxy_settings& proxy, const std::string& url, const std::wstring& destination,
              std::string* answer, download_progress* progress) {
  easy_handle easy;
  if (!easy.handle) throw setup_exception("Can't initialize the curl library.");
  CURL* curl = easy.handle;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  open_file target;
  if (!destination.empty()) {
    target.file = _wfopen(destination.c_str(), L"wb");
    if (!target.file) {
      // Saved at once, because building the message below may change errno.
      const int error = errno;
      throw setup_exception("Can't open destination file.\nDestination file: " + utils::wstring_to_utf8(destination) +
                            "\nError: " + c_library_text(error));
    }
    // No write function is set here: curl's default one writes to the FILE* given as its data.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, target.file);
  } else {
    if (answer) answer->clear();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_to_answer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  if (progress) {
    // curl leaves the progress function uncalled unless NOPROGRESS is switched off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &report_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progress);
  }
  const std::string address = proxy_address(proxy);
  const std::string credentials = proxy_credentials(proxy);
  switch (proxy.type) {
    case 0:
      curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 0L);
      curl_easy_setopt(curl, CURLOPT_PROXYTYPE, 0L);
      // An empty proxy text, unlike an unset option, also keeps curl from taking a proxy from the
      // environment variables.
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, "");
      break;
    case 1:
    case 2:
    case 3: {
      // Indexed by type - 1, so the order must match the case labels: type 2 picks entry 1,
      // SOCKS4.
      const long types[] = {CURLPROXY_HTTP, CURLPROXY_SOCKS4, CURLPROXY_SOCKS5};
      curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
      curl_easy_setopt(curl, CURLOPT_PROXYTYPE, types[proxy.type - 1]);
      curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
      break;
    }
    default:
      throw setup_exception("Invalid proxy type");
  }
  curl_easy_setopt(curl, CURLOPT_TRANSFER_ENCODING, 1L);
  // curl unpacks the body before the write function gets it, so the file or string holds plain
  // content.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
  curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, "DEFAULT");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Revocation lists are a Schannel notion; with OpenSSL the option has no effect.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  curl_easy_setopt(curl, CURLOPT_USERNAME, "");
  curl_easy_setopt(curl, CURLOPT_PASSWORD, "");
  const CURLcode result = curl_easy_perform(curl);
  // An HTTP error status such as 404 also arrives here as CURLE_OK, since CURLOPT_FAILONERROR is
  // not set; callers have to judge the content themselves, as cut_version does.
  if (result == CURLE_OK) return;
  if (result == CURLE_ABORTED_BY_CALLBACK) throw cancelled_exception();
  throw setup_exception(std::string("Error occurred while downloading the file: ") + curl_easy_strerror(result));
}

}  // namespace setup
