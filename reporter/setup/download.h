// Fetching one address with libcurl into a file or a string, through the user's proxy.
#pragma once

#include <cstdint>
#include <string>

#include "client/vfs/records.h"

namespace setup {

// Watches a transfer; answering false stops it (the download then ends cancelled).
class download_progress {
 public:
  virtual ~download_progress() = default;
  virtual bool on_progress(std::uint64_t downloaded, std::uint64_t download_total, std::uint64_t uploaded,
                           std::uint64_t upload_total) = 0;
};

// Fetches `url` into the file at `destination` (a Windows path) or, when that is empty, into
// `answer`, which is emptied first. An HTTP error status is no failure: its body is the answer.
// Throws setup_exception ("Invalid proxy type", "Can't open destination file. ...", "Error
// occurred while downloading the file: " and libcurl's text) or cancelled_exception when
// `progress` stopped the transfer. Without a destination and without a string to write to, the
// transfer fails as a write error.
void download(const vfs::proxy_settings& proxy, const std::string& url, const std::wstring& destination,
              std::string* answer, download_progress* progress = nullptr);

// The proxy as libcurl takes it: the server, with ":" and the port unless the port is 0; the user
// name, with ":" and the password unless the password is empty.
std::string proxy_address(const vfs::proxy_settings& proxy);
std::string proxy_credentials(const vfs::proxy_settings& proxy);

}  // namespace setup
