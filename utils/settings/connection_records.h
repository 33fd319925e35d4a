// The connection and proxy records: what the settings store fills and the client library connects with.
#pragma once

#include <string>

namespace vfs {

// How the service is reached through a proxy. Copied by value wherever it is kept.
struct proxy_settings {
  int type = 0;  // 0 none, 1 HTTP, 2 SOCKS4, 3 SOCKS5
  std::string server;
  int port = 0;  // 0: none given
  std::string user_name;
  std::string password;
};

// Where the service's API lives and how requests are logged. Copied by value wherever it is kept.
struct connection_settings {
  std::string ApiAddress;  // scheme and host, without a trailing slash
  std::string api_partner_id;  // sent with the sign-in request
  bool DisableVerifyHost = false;
  bool HttpClientLog = false;
  std::wstring HttpClientLogPath;
  std::wstring second_path;  // carried with the record for whoever reads it
  bool SpeedStatistics = false;
  std::wstring SpeedStatisticsLogPath;
  std::string PinnedApiAddress;  // empty when not pinned
  int PinnedApiPort = 0;
  std::string UploadAddress1;
  std::string UploadAddress2;
  std::string UploadAddress3;
  int UploadMethod = 0;  // 1 selects the second chunk command
};

}  // namespace vfs
