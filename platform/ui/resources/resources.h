// Raw resources of modules: resource tables registered by the module that holds them, and
// FindResourceW, LoadResource, LockResource and SizeofResource over them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/types.h"
#include "platform/kernel/string_resources.h"

struct HRSRC__;
using HRSRC = HRSRC__*;

// A resource number travels in a name's pointer, as on Windows: values up to 0xFFFF are numbers.
inline LPWSTR MAKEINTRESOURCEW(WORD i) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(i)); }
inline LPSTR MAKEINTRESOURCEA(WORD i) { return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(i)); }
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0; }

inline const LPWSTR RT_CURSOR = MAKEINTRESOURCEW(1);
inline const LPWSTR RT_BITMAP = MAKEINTRESOURCEW(2);
inline const LPWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPWSTR RT_MENU = MAKEINTRESOURCEW(4);
inline const LPWSTR RT_DIALOG = MAKEINTRESOURCEW(5);
inline const LPWSTR RT_STRING = MAKEINTRESOURCEW(6);
inline const LPWSTR RT_RCDATA = MAKEINTRESOURCEW(10);
inline const LPWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline const LPWSTR RT_VERSION = MAKEINTRESOURCEW(16);
inline const LPWSTR RT_MANIFEST = MAKEINTRESOURCEW(24);
inline const LPWSTR RT_DLGINIT = MAKEINTRESOURCEW(240);

// The resource of that type and name in the module's tables (a null module: the program). Names
// and types are numbers, "#123" for a number, or texts compared without case. NULL with
// ERROR_RESOURCE_TYPE_NOT_FOUND when the module has no resource of that type (or none at all),
// ERROR_RESOURCE_NAME_NOT_FOUND when it has the type but not the name.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// The resource's bytes, which live as long as the module's table; NULL with ERROR_INVALID_HANDLE
// for a handle FindResourceW did not give.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
// The bytes' address: what LoadResource gave.
LPVOID LockResource(HGLOBAL hResData);
// The bytes' count; 0 with ERROR_INVALID_HANDLE for a handle FindResourceW did not give.
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

namespace win {

// A resource type or name: a number or a text.
struct resource_id {
  resource_id(WORD number) : number(number) {}
  resource_id(const wchar_t* name);
  WORD number = 0;      // 0: named by text
  std::wstring text;

  // Whether the name a caller passes (a number in a pointer, "#123" or a text) is this one.
  bool matches(LPCWSTR name) const;
};

struct resource {
  resource_id type;
  resource_id name;
  std::vector<BYTE> bytes;
};

// A module's raw resources: the resource compiler's output, written as a static object in the
// module that holds them. Like win::string_table, it registers itself under the module that
// contains it for the module's life.
class resource_table {
 public:
  resource_table(std::initializer_list<resource> resources);
  explicit resource_table(std::vector<resource> resources);
  ~resource_table();
  resource_table(const resource_table&) = delete;
  resource_table& operator=(const resource_table&) = delete;

  HMODULE module() const { return module_; }

 private:
  HMODULE module_ = nullptr;
  std::vector<resource> resources_;
};

// The bytes of every resource of that type the module holds, by name, in registration order.
std::vector<std::pair<resource_id, std::vector<BYTE>>> module_resources(HMODULE module, LPCWSTR type);

}  // namespace win
