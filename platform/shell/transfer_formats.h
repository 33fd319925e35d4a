// The records data transfers carry in global blocks (DROPFILES of CF_HDROP, FILEGROUPDESCRIPTORW,
// DROPDESCRIPTION), the names of the shell's clipboard formats, DragQueryFileW, and the layer's
// bounded readers and writers of those blocks.
#pragma once

#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/shell/data_object.h"
#include "platform/shell/execute_command.h"

constexpr UINT CF_HDROP = 15;

inline constexpr wchar_t CFSTR_FILEDESCRIPTORW[] = L"FileGroupDescriptorW";
inline constexpr wchar_t CFSTR_FILECONTENTS[] = L"FileContents";
inline constexpr wchar_t CFSTR_PREFERREDDROPEFFECT[] = L"Preferred DropEffect";
inline constexpr wchar_t CFSTR_PERFORMEDDROPEFFECT[] = L"Performed DropEffect";
inline constexpr wchar_t CFSTR_LOGICALPERFORMEDDROPEFFECT[] = L"Logical Performed DropEffect";
inline constexpr wchar_t CFSTR_PASTESUCCEEDED[] = L"Paste Succeeded";
inline constexpr wchar_t CFSTR_TARGETCLSID[] = L"TargetCLSID";
inline constexpr wchar_t CFSTR_DROPDESCRIPTION[] = L"DropDescription";

// The block of CF_HDROP: this header, then at pFiles the paths, each ending in a zero, and one more
// zero; with fWide the paths are UTF-16LE.
struct DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};
static_assert(sizeof(DROPFILES) == 20);
using HDROP = HANDLE;

// A path of a CF_HDROP block. iFile 0xFFFFFFFF: the number of paths. A null buffer: the length of
// path iFile without its terminator. Else copies up to cch - 1 units and a terminator and answers
// the units copied. 0 for an index past the last path, and for a block that is not a well-formed
// CF_HDROP inside its GlobalSize (its offset or a path running past the end), which has no paths.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);
// The drop point of the block; FALSE when it was dropped outside a client area (fNC) or the block
// is too small.
BOOL DragQueryPoint(HDROP hDrop, POINT* ppt);
// Frees the block.
void DragFinish(HDROP hDrop);

struct SIZEL {
  LONG cx;
  LONG cy;
};

// Which fields of a FILEDESCRIPTORW hold values.
constexpr DWORD FD_CLSID = 0x00000001;
constexpr DWORD FD_SIZEPOINT = 0x00000002;
constexpr DWORD FD_ATTRIBUTES = 0x00000004;
constexpr DWORD FD_CREATETIME = 0x00000008;
constexpr DWORD FD_ACCESSTIME = 0x00000010;
constexpr DWORD FD_WRITESTIME = 0x00000020;
constexpr DWORD FD_FILESIZE = 0x00000040;
constexpr DWORD FD_PROGRESSUI = 0x00004000;
constexpr DWORD FD_LINKUI = 0x00008000;
constexpr DWORD FD_UNICODE = 0x80000000u;

// Names are UTF-16LE in 260 units, terminator included, as every reader of the block expects.
struct FILEDESCRIPTORW {
  DWORD dwFlags;
  CLSID clsid;
  SIZEL sizel;
  POINTL pointl;
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char16_t cFileName[260];
};
static_assert(sizeof(FILEDESCRIPTORW) == 592);

struct FILEGROUPDESCRIPTORW {
  UINT cItems;
  FILEDESCRIPTORW fgd[1];
};
static_assert(sizeof(FILEGROUPDESCRIPTORW) == 596);

enum DROPIMAGETYPE : int {
  DROPIMAGE_INVALID = -1,
  DROPIMAGE_NONE = 0,
  DROPIMAGE_COPY = 1,
  DROPIMAGE_MOVE = 2,
  DROPIMAGE_LINK = 4,
  DROPIMAGE_LABEL = 6,
  DROPIMAGE_WARNING = 7,
  DROPIMAGE_NOIMAGE = 8,
};

// What a drop target shows under the cursor; the message may hold "%1", replaced by szInsert.
struct DROPDESCRIPTION {
  DROPIMAGETYPE type;
  char16_t szMessage[260];
  char16_t szInsert[260];
};
static_assert(sizeof(DROPDESCRIPTION) == 1044);

namespace win::shell {

// A fixed UTF-16 field from wide text, cut to leave room for the terminator; the rest is zeros.
template <std::size_t N>
void set_utf16_field(char16_t (&field)[N], std::wstring_view text) {
  const std::u16string units = win::wide_to_utf16(text);
  const std::size_t kept = units.size() < N ? units.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < kept ? units[i] : u'\0';
}
// The text of a fixed UTF-16 field, up to its terminator or its end.
template <std::size_t N>
std::wstring utf16_field(const char16_t (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != u'\0') ++length;
  return win::utf16_to_wide(std::u16string_view(field, length));
}

// A new CF_HDROP block of the paths (wide, in GMEM_MOVEABLE memory); null when out of memory.
HGLOBAL make_drop_files(const std::vector<std::wstring>& paths, POINT pt = {0, 0}, bool non_client = false);
// The paths of a CF_HDROP block; empty for a block DragQueryFileW finds no paths in.
std::vector<std::wstring> drop_file_paths(HDROP block);

// A new FileGroupDescriptorW block of the descriptors; null when out of memory or for none.
HGLOBAL make_file_group_descriptor(const std::vector<FILEDESCRIPTORW>& descriptors);
// The descriptors of a block; E_INVALIDARG when its count does not fit its GlobalSize.
HRESULT read_file_group_descriptor(HGLOBAL block, std::vector<FILEDESCRIPTORW>* descriptors);

// The lists of a "Shell IDList Array" block: the folder's first, then the items' (copies, freed
// with ILFree). E_INVALIDARG, with nothing read outside the block, when the count, an offset or a
// list does not lie inside its GlobalSize.
HRESULT read_id_list_array(HGLOBAL block, std::vector<PIDLIST_RELATIVE>* lists);

// A new block holding one DWORD, for the DWORD formats ("Preferred DropEffect" and the like).
HGLOBAL make_dword_block(DWORD value);
// The DWORD at the start of a block; false when it holds fewer than 4 bytes.
bool read_dword_block(HGLOBAL block, DWORD* value);

}  // namespace win::shell
