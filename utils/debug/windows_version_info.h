// The name, edition and version of the system, as the process reports describe it.
#pragma once

#include <string>

#include "platform/core/types.h"

namespace utils::detail {

class windows_version_info {
 public:
  // Reads the extended version record, or the basic one where the system refuses the extended;
  // when both fail, the utility library's error for the Win32 error.
  windows_version_info();
  virtual ~windows_version_info();

  // "<name> <edition> <architecture> <service pack> (version <major>.<minor> build <build>)".
  std::string get_description() const;
  std::string get_name() const;
  std::string get_edition() const;
  // "x86", "ia64", "amd64" or empty, by the native processor where the system tells it.
  static std::string get_architecture();

  DWORD major() const { return m_major; }
  DWORD minor() const { return m_minor; }
  DWORD build() const { return m_build; }

 private:
  DWORD m_major = 0;
  DWORD m_minor = 0;
  DWORD m_build = 0;
  DWORD m_platform = 0;
  std::wstring m_service_pack;
  WORD m_service_pack_major = 0;
  WORD m_service_pack_minor = 0;
  WORD m_suite_mask = 0;
  BYTE m_product_type = 0;
};

}  // namespace utils::detail
