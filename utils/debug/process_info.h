// Information about a process: the security identifier of its owner; records of loaded modules.
#pragma once

#include <memory>
#include <string>

#include "platform/core/types.h"

namespace utils::debug {

class process_info {
 public:
  // The calling process.
  process_info();
  virtual ~process_info();

  // The SID of the process's token user in its string form ("S-1-5-18", "S-1-5-21-..."), UTF-8.
  std::string get_owner_sid() const;

 private:
  DWORD m_process_id;
};

// A module of a process, filled by the crash-report code of the x64 programs. loaded_here says the
// record loaded the module itself; freeing it belongs to that code, which has the module functions.
struct module_info {
  virtual ~module_info();
  bool loaded_here = false;
  std::wstring path;
  HMODULE handle = nullptr;
};

// Version texts of a module, filled by the crash-report code.
struct module_version_info {
  virtual ~module_version_info();
  std::wstring text;
  std::shared_ptr<void> data;
  std::wstring second_text;
};

}  // namespace utils::debug
