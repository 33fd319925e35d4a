// Free loopback ports and an HTTP probe for the launcher.
#include "testing/run/loopback.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qm_run {

namespace {

// Binds the way a listener does (address reuse, so connections still closing on the port do not
// count as taken) and lets go at once.
bool can_bind(int family, const sockaddr* address, socklen_t length) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return family == AF_INET6;  // no IPv6 on this host: nothing can take the port there
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  const bool bound = ::bind(fd, address, length) == 0;
  const int error = errno;
  ::close(fd);
  if (bound) return true;
  // ::1 missing from the host is no claim on the port.
  return family == AF_INET6 && (error == EADDRNOTAVAIL || error == EAFNOSUPPORT);
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool port_free(unsigned short port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  return can_bind(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4) &&
         can_bind(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

std::optional<unsigned short> first_free_port(unsigned short start) {
  if (start == 0) return std::nullopt;
  for (unsigned port = start; port <= 65535; ++port)
    if (port_free(static_cast<unsigned short>(port))) return static_cast<unsigned short>(port);
  return std::nullopt;
}

bool answers_http(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  long code = 0;
  const bool answered = curl_easy_perform(curl) == CURLE_OK &&
                        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0;
  curl_easy_cleanup(curl);
  return answered;
}

}  // namespace qm_run
