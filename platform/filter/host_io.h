// File calls of programs routed through the Filter Manager's host: the host runs the loaded
// filter's callbacks around each call, the program performs the call itself. The program's side
// (used by platform/files when QUILLMERE_FLTMGR is set) and the host's server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/errors.h"
#include "platform/core/types.h"

namespace win::flt::host_io {

// "<filter folder>/fltmgr.host": where the host listens.
std::string endpoint();

// ---- The program's side: each answers nothing (and the call goes on unfiltered) when the host
// cannot be reached. ----

struct create_answer {
  DWORD refused = ERROR_SUCCESS;  // the filter completed the open with this error
  std::wstring path;              // what to open instead of the name asked for, or empty
  std::uint64_t id = 0;           // for opened() and, once open, closed()
};
// `disposition` and `options` as the I/O manager passes them (FILE_OPEN..., FILE_DELETE_ON_CLOSE...).
bool create(std::wstring_view full_path, DWORD desired_access, DWORD share_access, DWORD disposition, DWORD options,
            DWORD attributes, create_answer& answer);
void opened(std::uint64_t id, DWORD error);
void closed(std::uint64_t id);

struct rename_answer {
  DWORD refused = ERROR_SUCCESS;
  std::uint64_t id = 0;
};
bool rename(std::wstring_view full_source, std::wstring_view full_target, bool replace_if_exists, rename_answer& answer);
void renamed(std::uint64_t id, DWORD error);

// Before a listing of `folder` with `pattern`; the error the filter completed it with, or 0.
DWORD list(std::wstring_view folder, std::wstring_view pattern);

// ---- The host's side ----

// Serves the endpoint on its own threads until stopped; requests run the filter loaded in this
// process (win::flt::sim) on behalf of the calling program's process and thread.
class server {
 public:
  // Throws std::runtime_error when the endpoint cannot be served.
  static std::unique_ptr<server> start();
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;
  void stop();

  struct impl;

 private:
  explicit server(std::shared_ptr<impl> state);
  std::shared_ptr<impl> impl_;
};

}  // namespace win::flt::host_io
