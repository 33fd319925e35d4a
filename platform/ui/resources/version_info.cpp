// Version blocks: built from a module's record, read back from the record in its file.
#include "platform/ui/resources/version_info.h"

#include <elf.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/core/case_fold.h"
#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/drives.h"

namespace {

// Builds version blocks as a tree of nodes and answers queries on them. GetFileVersionInfoSizeW
// and GetFileVersionInfoW both go through block_of_file, which resolves the path, reads the record
// from the ELF section and has version_block lay it out; nothing is kept between calls, so each
// reads the file again. VerQueryValueW works on the caller's buffer alone, going down from the
// root with find_child and read_node. The building and reading sides must agree on the 4-byte
// alignment and on how value lengths are counted.
constexpr char k_magic[8] = {'Q', 'M', 'V', 'E', 'R', 'S', '0', '1'};
constexpr const char* k_section = "qm_version";

void put16(std::vector<BYTE>& out, std::size_t at, WORD value) {
  out[at] = static_cast<BYTE>(value);
  out[at + 1] = static_cast<BYTE>(value >> 8);
}
void append16(std::vector<BYTE>& out, WORD value) {
  out.push_back(static_cast<BYTE>(value));
  out.push_back(static_cast<BYTE>(value >> 8));
}
void append32(std::vector<BYTE>& out, DWORD value) {
  append16(out, static_cast<WORD>(value));
  append16(out, static_cast<WORD>(value >> 16));
}
void pad4(std::vector<BYTE>& out) {
  while (out.size() % 4) out.push_back(0);
}
WORD get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// One node: wLength, wValueLength, wType, the key, the value, then the children made by `children`.
template <typename Children>
void node(std::vector<BYTE>& out, std::wstring_view key, WORD type, const std::vector<BYTE>& value,
          WORD value_length, Children&& children) {
  // Padding comes before the start is taken, so it counts in the parent's length but not in the
  // previous sibling's. Alignment is measured from the start of the vector, so a whole tree has to
  // be appended to one vector.
  pad4(out);
  std::size_t start = out.size();
  // A placeholder for the length, which is not known until the children are written.
  append16(out, 0);
  append16(out, value_length);
  append16(out, type);
  auto units = win::wide_to_utf16le(key, true);
  out.insert(out.end(), units.begin(), units.end());
  pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  children(out);
  // The start is kept as an offset because appending may move the vector's storage. Written after
  // the children, the length covers the whole subtree.
  put16(out, start, static_cast<WORD>(out.size() - start));
}

struct no_children {
  void operator()(std::vector<BYTE>&) const {}
};

std::wstring hex8(WORD language, WORD code_page) {
  // Eight digits and the terminator: 0x0409 and 0x04B0 give "040904B0".
  wchar_t text[9];
  std::swprintf(text, 9, L"%04X%04X", language, code_page);
  return text;
}

// The record in the "qm_version" section of an ELF file; ERROR_SUCCESS or the error to report.
DWORD read_record(const std::string& host, win::version_record& record) {
  std::ifstream in(host, std::ios::binary);
  if (!in) return win::error_from_errno_at(errno, host);
  Elf64_Ehdr header{};
  // Requiring the name table's index to be below the section count also refuses a file without
  // sections, so the indexing of sections further down stays in range.
  if (!in.read(reinterpret_cast<char*>(&header), sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum)
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  in.seekg(static_cast<std::streamoff>(header.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // The size comes from the file, so it is limited to 16 MiB before memory is taken for it.
  if (names.sh_size > (1u << 24)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  std::string name_table(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!in.read(name_table.data(), static_cast<std::streamsize>(name_table.size()))) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  for (const auto& section : sections) {
    // The offset is checked before the comparison, which then stops at the string's own terminator
    // at the latest.
    if (section.sh_name >= name_table.size() || std::strcmp(name_table.c_str() + section.sh_name, k_section) != 0) continue;
    // A longer section is accepted and its first record read. A section with the right name but
    // unfit content ends the search; later sections are not tried.
    if (section.sh_type != SHT_PROGBITS || section.sh_size < sizeof(record)) break;
    in.seekg(static_cast<std::streamoff>(section.sh_offset));
    // The record is read as raw memory, so a change to the layout of version_record makes records
    // in existing files unreadable.
    if (!in.read(reinterpret_cast<char*>(&record), sizeof(record)) || std::memcmp(record.magic, k_magic, 8) != 0) break;
    // Ends the strings inside the array even when the file's record filled it to the last byte.
    record.strings[sizeof(record.strings) - 1] = '\0';
    return ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

DWORD block_of_file(LPCWSTR file, std::vector<BYTE>& block) {
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  std::string host;
  if (DWORD error = win::detail::resolve_for_open(file, false, host); error != ERROR_SUCCESS) return error;
  win::version_record record{};
  if (DWORD error = read_record(host, record); error != ERROR_SUCCESS) return error;
  block = win::version_block(record);
  return ERROR_SUCCESS;
}

// Room behind the block for the wide copies: a text at byte offset o of the block goes to
// size + 2 * o, where its characters (four bytes each against two) fit without overlap.
DWORD buffer_size(const std::vector<BYTE>& block) { return static_cast<DWORD>(block.size() * 3); }

// The children of a node: their offsets in the block.
struct node_view {
  std::size_t start = 0;
  WORD length = 0;
  WORD value_length = 0;
  WORD type = 0;
  std::wstring key;
  std::size_t value = 0;     // offset of the value
  std::size_t children = 0;  // offset of the first child
};

// Reads the node at a byte offset and checks that its header, key and value lie inside its length,
// and its length inside the block. On false, out may be partly filled.
bool read_node(const BYTE* block, std::size_t size, std::size_t at, node_view& out) {
  if (at + 6 > size) return false;
  out.start = at;
  out.length = get16(block + at);
  out.value_length = get16(block + at + 2);
  out.type = get16(block + at + 4);
  // The minimum of 6 also guarantees that find_child moves forward from one sibling to the next.
  if (out.length < 6 || at + out.length > size) return false;
  std::size_t p = at + 6;
  out.key.clear();
  for (;; p += 2) {
    if (p + 2 > at + out.length) return false;
    WORD c = get16(block + p);
    if (!c) break;
    out.key.push_back(static_cast<wchar_t>(c));
  }
  p += 2;
  // "Translation" takes 24 bytes with its terminator, so in a node at offset 0 the key ends at 30
  // and the value starts at 32.
  p = (p + 3) & ~std::size_t{3};
  out.value = p;
  // A text node counts its value in UTF-16 units, the other nodes in bytes.
  std::size_t value_bytes = out.type == 1 ? out.value_length * 2u : out.value_length;
  // For a node without children this can lie at or past the node's end, and find_child's loop then
  // does not run.
  out.children = (p + value_bytes + 3) & ~std::size_t{3};
  return out.value + value_bytes <= at + out.length;
}

bool find_child(const BYTE* block, std::size_t size, const node_view& parent, std::wstring_view key, node_view& out) {
  std::size_t at = parent.children;
  std::size_t end = parent.start + parent.length;
  while (at < end) {
    if (!read_node(block, size, at, out)) return false;
    if (win::equal_ignoring_case(out.key, key)) return true;
    // A sibling's length leaves out the padding behind it: from offset 40 with length 30, the next
    // one is at 72, not 70.
    at = (at + out.length + 3) & ~std::size_t{3};
  }
  return false;
}

}  // namespace

namespace win {

std::vector<BYTE> version_block(const version_record& record) {
  // Thirteen DWORDs, 52 bytes, in the order of VS_FIXEDFILEINFO. VerQueryValueW hands these bytes
  // out in place, so order and count must follow the struct.
  std::vector<BYTE> fixed;
  append32(fixed, VS_FFI_SIGNATURE);
  append32(fixed, VS_FFI_STRUCVERSION);
  // Two version parts share a DWORD, the first in the high half: 1 and 2 give 0x00010002.
  append32(fixed, (DWORD{record.file_version[0]} << 16) | record.file_version[1]);
  append32(fixed, (DWORD{record.file_version[2]} << 16) | record.file_version[3]);
  append32(fixed, (DWORD{record.product_version[0]} << 16) | record.product_version[1]);
  append32(fixed, (DWORD{record.product_version[2]} << 16) | record.product_version[3]);
  append32(fixed, VS_FFI_FILEFLAGSMASK);
  append32(fixed, 0);
  append32(fixed, VOS_NT_WINDOWS32);
  append32(fixed, VFT_APP);
  append32(fixed, 0);
  append32(fixed, 0);
  append32(fixed, 0);

  std::vector<std::pair<std::wstring, std::wstring>> strings;
  const char* p = record.strings;
  const char* end = record.strings + sizeof(record.strings);
  while (p < end && *p) {
    // Both lengths are bounded by the array's end, so a list without its closing empty name still
    // stops there. A name with no room left for a value is dropped.
    std::size_t name_length = strnlen(p, static_cast<std::size_t>(end - p));
    const char* value = p + name_length + 1;
    if (value >= end) break;
    std::size_t value_length = strnlen(value, static_cast<std::size_t>(end - value));
    strings.emplace_back(utf8_to_wide(std::string_view(p, name_length)), utf8_to_wide(std::string_view(value, value_length)));
    p = value + value_length + 1;
  }

  std::vector<BYTE> block;
  node(block, L"VS_VERSION_INFO", 0, fixed, static_cast<WORD>(fixed.size()), [&](std::vector<BYTE>& out) {
    node(out, L"StringFileInfo", 1, {}, 0, [&](std::vector<BYTE>& out) {
      node(out, hex8(record.language, record.code_page), 1, {}, 0, [&](std::vector<BYTE>& out) {
        for (const auto& [name, value] : strings) {
          auto text = wide_to_utf16le(value, true);
          // The length counts units with the terminator, so "1.0" has 4. An empty value has 1,
          // which keeps it apart from a node without a value in VerQueryValueW.
          node(out, name, 1, text, static_cast<WORD>(text.size() / 2), no_children{});
        }
      });
    });
    std::vector<BYTE> translation;
    append16(translation, record.language);
    append16(translation, record.code_page);
    // Being last, this branch ends the block with a 4-byte value at an aligned offset. The root's
    // length is therefore the size of the whole block, which VerQueryValueW relies on.
    node(out, L"VarFileInfo", 1, {}, 0, [&](std::vector<BYTE>& out) {
      node(out, L"Translation", 0, translation, 4, no_children{});
    });
  });
  pad4(block);
  return block;
}

resource version_resource(const version_record& record) { return resource{RT_VERSION, 1, version_block(record)}; }

}  // namespace win

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<BYTE> block;
  if (DWORD error = block_of_file(lptstrFilename, block); error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return buffer_size(block);
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> block;
  if (DWORD error = block_of_file(lptstrFilename, block); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // Room for the block alone is not enough, since VerQueryValueW later writes behind it without
  // being told the buffer's length.
  if (dwLen < buffer_size(block)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block.data(), block.size());
  std::memset(static_cast<BYTE*>(lpData) + block.size(), 0, buffer_size(block) - block.size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The const is cast away because text queries write their wide copies into the caller's buffer,
  // which must be writable and of the size GetFileVersionInfoSizeW gave.
  auto* block = static_cast<BYTE*>(const_cast<void*>(pBlock));
  std::size_t size = get16(block);
  node_view current;
  if (!read_node(block, size, 0, current)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::wstring_view path = lpSubBlock;
  std::size_t pos = 0;
  // Each turn goes down one level, so "\VarFileInfo\Translation" takes two. A path that is empty
  // or made of backslashes stays at the root, whose value is the fixed information.
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == L'\\') ++pos;
    if (pos >= path.size()) break;
    std::size_t next = path.find(L'\\', pos);
    if (next == std::wstring_view::npos) next = path.size();
    // A separate node, because find_child overwrites its result while it still reads the parent.
    node_view child;
    if (!find_child(block, size, current, path.substr(pos, next - pos), child)) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    current = child;
    pos = next;
  }
  // Nodes that just group others, such as "StringFileInfo", have no value and are reported like a
  // missing path.
  if (current.value_length == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (current.type == 1) {
    // A text: its wide copy in the room behind the block.
    std::u16string units;
    for (std::size_t i = 0; i < current.value_length; ++i) {
      char16_t c = static_cast<char16_t>(get16(block + current.value + 2 * i));
      if (!c) break;
      units.push_back(c);
    }
    std::wstring text = win::utf16_to_wide(units);
    // The place depends on the text's offset alone: asking again rewrites the same copy, and
    // copies of other texts handed out earlier stay intact.
    auto* wide = reinterpret_cast<wchar_t*>(block + size + 2 * current.value);
    std::copy(text.begin(), text.end(), wide);
    wide[text.size()] = L'\0';
    *lplpBuffer = wide;
    *puLen = static_cast<UINT>(text.size() + 1);
    return TRUE;
  }
  *lplpBuffer = block + current.value;
  *puLen = current.value_length;
  return TRUE;
}
