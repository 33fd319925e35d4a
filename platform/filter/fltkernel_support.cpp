// The kernel routines beside the Filter Manager: pool with per-tag counts, debug output, counted
// strings, process objects, the registry by kernel path and security descriptors.
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/case_fold.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/files/dos_devices.h"
#include "platform/files/drives.h"
#include "platform/filter/flt_sim.h"
#include "platform/filter/fltkernel_internal.h"

namespace {

// ---- Pool ----

constexpr std::uint64_t k_live_mark = 0x6c6f6f5020746c46ull;  // tells a live block from a freed or foreign one
// Blocks taken without a tag are counted under this one, so they show up in pool_live_tags beside
// the tagged ones.
constexpr ULONG k_untagged = win::flt::pool_tag("None");

// Sits directly before the address the caller gets. Its size is a multiple of 16, so the caller's
// bytes keep the alignment malloc gave, and stepping back one block_head from the block finds it
// again.
struct alignas(16) block_head {
  std::uint64_t mark;
  ULONG tag;
  ULONG pool;
};

std::mutex& pool_lock() {
  static std::mutex lock;
  return lock;
}
// Reached under pool_lock. A tag has an entry while at least one of its blocks is live.
std::map<ULONG, std::size_t>& pool_counts() {
  static std::map<ULONG, std::size_t> counts;
  return counts;
}

// The lowest byte is the first character: 0x656E6F4E gives "None". Bytes outside printable ASCII
// become '?'.
std::string tag_text(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

// Never returns, and release relies on that: after each failed check it would go on to use the
// block.
[[noreturn]] void bug_check(const char* what, ULONG tag) {
  std::fprintf(stderr, "kernel stand-in: %s (tag %s)\n", what, tag_text(tag).c_str());
  std::abort();
}

// The bytes are not cleared. On a failed malloc nothing has been counted yet, and the pool type is
// only recorded in the header.
PVOID allocate(POOL_TYPE pool_type, SIZE_T bytes, ULONG tag) {
  void* raw = std::malloc(sizeof(block_head) + bytes);
  if (!raw) return nullptr;
  auto* head = static_cast<block_head*>(raw);
  head->mark = k_live_mark;
  head->tag = tag;
  head->pool = static_cast<ULONG>(pool_type);
  std::lock_guard guard(pool_lock());
  ++pool_counts()[tag];
  return head + 1;
}

// An empty tag means the caller named none, and the tag comparison is skipped. The count is taken
// from the tag in the header, the one allocate counted under.
void release(PVOID block, std::optional<ULONG> tag) {
  if (!block) bug_check("freeing a null block", tag.value_or(0));
  auto* head = static_cast<block_head*>(block) - 1;
  if (head->mark != k_live_mark) bug_check("freeing a block that is not live", tag.value_or(0));
  if (tag && *tag != head->tag) bug_check("freeing a block with another tag", *tag);
  {
    std::lock_guard guard(pool_lock());
    auto it = pool_counts().find(head->tag);
    // A live block was counted by allocate, so the entry exists. Erasing it at zero keeps
    // pool_live_tags to tags that still hold blocks.
    if (--it->second == 0) pool_counts().erase(it);
  }
  head->mark = 0;
  std::free(head);
}

// ---- Debug output ----

std::mutex& output_lock() {
  static std::mutex lock;
  return lock;
}
// Reached under output_lock, and grows until clear_debug_output empties it.
std::vector<std::string>& output() {
  static std::vector<std::string> lines;
  return lines;
}

std::string utf8_of(std::u16string_view text) { return win::wide_to_utf8(win::utf16_to_wide(text)); }

std::u16string_view terminated(const char16_t* text) {
  if (!text) return {};
  std::size_t n = 0;
  while (text[n]) ++n;
  return {text, n};
}

// Reads the arguments in the kernel's sizes, which the host's printf would not: there %ld takes 64
// bits and wide strings are not UTF-16. The list comes by reference and is used up as the
// conversions are met.
std::string format(const char* spec, va_list& args) {
  std::string out;
  for (const char* p = spec; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Kept so that an unknown or unfinished conversion can be written out as it stands in the
    // spec.
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      continue;
    }
    std::string flags;
    while (*p && std::strchr("-+ #0", *p)) flags += *p++;
    std::string width;
    while (*p >= '0' && *p <= '9') width += *p++;
    std::string precision;
    if (*p == '.') {
      precision = *p++;
      while (*p >= '0' && *p <= '9') precision += *p++;
    }
    int size = 32;  // h, none and l are 32 bits, as the kernel's ULONG and LONG are
    if (*p == 'h') {
      ++p;
    } else if (*p == 'l' && p[1] == 'l') {
      size = 64;
      p += 2;
    } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
      size = 64;
      p += 3;
    } else if ((*p == 'w' || *p == 'l') && (p[1] == 's' || p[1] == 'Z')) {
      // Takes %wZ, %ws, %ls and %lZ. It has to come before the plain l below, or %ls would reach
      // the 's' case and be read as char text. Flags, width and precision are dropped here.
      ++p;
      if (*p == 'Z') {
        auto* text = va_arg(args, PCUNICODE_STRING);
        // Length counts bytes, so 10 means 5 characters, and the text needs no terminator.
        out += text && text->Buffer ? utf8_of({text->Buffer, text->Length / 2u}) : std::string();
      } else {
        auto* text = va_arg(args, const char16_t*);
        out += text ? utf8_of(terminated(text)) : std::string("(null)");
      }
      continue;
    } else if (*p == 'l') {
      ++p;
    }
    // The spec ended inside a conversion, as in "50%". What there is of it is copied, and leaving
    // the loop here keeps p from stepping past the terminator.
    if (!*p) {
      out += start;
      break;
    }
    const char conversion = *p;
    // The conversion is rebuilt with the host's length modifier: "%08lx" becomes "%08x" and
    // "%I64x" becomes "%llx".
    std::string piece = "%" + flags + width + precision;
    char buffer[128];
    switch (conversion) {
      case 'd':
      case 'i':
        if (size == 64) std::snprintf(buffer, sizeof(buffer), (piece + "lld").c_str(), va_arg(args, long long));
        else std::snprintf(buffer, sizeof(buffer), (piece + "d").c_str(), va_arg(args, int));
        out += buffer;
        break;
      case 'u':
      case 'x':
      case 'X':
        if (size == 64)
          std::snprintf(buffer, sizeof(buffer), (piece + "ll" + conversion).c_str(), va_arg(args, unsigned long long));
        else
          std::snprintf(buffer, sizeof(buffer), (piece + conversion).c_str(), va_arg(args, unsigned));
        out += buffer;
        break;
      case 'p':
        // Pointers come out as 16 upper-case digits whatever flags or width were given: 0x1A2B
        // prints as 0000000000001A2B.
        std::snprintf(buffer, sizeof(buffer), "%016llX", static_cast<unsigned long long>(
                                                            reinterpret_cast<std::uintptr_t>(va_arg(args, void*))));
        out += buffer;
        break;
      case 'c':
        out += static_cast<char>(va_arg(args, int));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        out += text ? text : "(null)";
        break;
      }
      case 'S': {
        auto* text = va_arg(args, const char16_t*);
        out += text ? utf8_of(terminated(text)) : std::string("(null)");
        break;
      }
      case 'Z': {
        auto* text = va_arg(args, PCUNICODE_STRING);
        out += text && text->Buffer ? utf8_of({text->Buffer, text->Length / 2u}) : std::string();
        break;
      }
      default:
        out.append(start, p + 1);
    }
  }
  return out;
}

// ---- Processes ----

std::mutex& process_lock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed: drivers keep these pointers, and callbacks may still run while the process exits.
std::map<std::uint32_t, EPROCESS>& processes() {
  static auto* table = new std::map<std::uint32_t, EPROCESS>();
  return *table;
}
// The process this thread acts for, set and restored by acting_for. Null means the process the
// code really runs in.
thread_local PEPROCESS t_current = nullptr;

// ---- Registry ----

struct root_prefix {
  // Ends in a backslash, so what follows it in a path is the subkey to open under root.
  std::u16string_view prefix;
  HKEY root;
};

// Errors without a case of their own all become STATUS_UNSUCCESSFUL, so a caller can tell only a
// missing name and a refused access apart from the rest.
NTSTATUS status_of(LSTATUS error) {
  switch (error) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// Values of these types are converted from wchar_t to UTF-16 by ZwQueryValueKey; the others pass
// through byte for byte.
bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// What a security descriptor holds here: whether a DACL was set, and which.
struct security_descriptor {
  // False differs from true with a null dacl: connecting_sids answers the first with its default
  // list and the second with no list at all.
  bool dacl_present = false;
  // Borrowed, not copied: the ACL must stay alive as long as the descriptor is read, and freeing
  // the descriptor leaves it alone.
  PACL dacl = nullptr;
};
constexpr ULONG k_descriptor_tag = win::flt::pool_tag("FltS");

// A SID with room for its sub-authorities, laid out as SID is.
template <int N>
struct sid_storage {
  // Revision and count must stay the first two bytes, because valid_sid and RtlLengthSid read them
  // by position.
  BYTE revision = 1;
  BYTE count = N;
  SID_IDENTIFIER_AUTHORITY authority;
  DWORD sub[N];
};
// These four are S-1-1-0, S-1-5-4, S-1-5-18 and S-1-5-32-544 as text. The authority is six bytes
// with the highest first, so its value stands in the last one.
sid_storage<1> g_world{1, 1, {{0, 0, 0, 0, 0, 1}}, {0}};
sid_storage<1> g_interactive{1, 1, {{0, 0, 0, 0, 0, 5}}, {4}};
sid_storage<1> g_system{1, 1, {{0, 0, 0, 0, 0, 5}}, {18}};
sid_storage<2> g_admins{1, 2, {{0, 0, 0, 0, 0, 5}}, {32, 544}};
SE_EXPORTS g_exports{&g_world, &g_interactive, &g_system, &g_admins};

// The text forms of g_system, g_admins and g_interactive. They must agree with those, since
// account_admitted compares a descriptor's SIDs as text.
constexpr const wchar_t* k_system_sid = L"S-1-5-18";
constexpr const wchar_t* k_admins_sid = L"S-1-5-32-544";
constexpr const wchar_t* k_interactive_sid = L"S-1-5-4";

// Looks at the first two bytes only. Whether the sub-authorities lie within the caller's memory is
// for the caller to check, as connecting_sids does against the size of the ACE.
bool valid_sid(PSID sid) {
  auto* head = static_cast<const BYTE*>(sid);
  return head && head[0] == 1 && head[1] <= SID_MAX_SUB_AUTHORITIES;
}

// Gives empty text when the conversion fails; account_admitted skips such entries. The converted
// string belongs to the caller and is released with LocalFree once copied.
std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text) || !text) return {};
  std::wstring out = text;
  LocalFree(text);
  return out;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE pool_type, SIZE_T bytes, ULONG tag) { return allocate(pool_type, bytes, tag); }
void ExFreePoolWithTag(PVOID block, ULONG tag) { release(block, tag); }
PVOID ExAllocatePool(POOL_TYPE pool_type, SIZE_T bytes) { return allocate(pool_type, bytes, k_untagged); }
void ExFreePool(PVOID block) { release(block, std::nullopt); }

ULONG DbgPrint(PCSTR spec, ...) {
  va_list args;
  va_start(args, spec);
  std::string text = spec ? format(spec, args) : std::string();
  va_end(args);
  // Held over both the file and the list, so texts from several threads land in the same order in
  // each.
  std::lock_guard guard(output_lock());
  // A kernel debugger for a driver loaded by another process: each text on a line of its own.
  if (const char* log = std::getenv("QUILLMERE_FLT_DEBUG_OUTPUT"); log && *log) {
    // Opened for appending and closed again for each text, so another process can read it at once.
    // If it can't be opened, the text still goes into the list.
    if (FILE* out = std::fopen(log, "a")) {
      // Trimmed on a copy: the recorded text keeps its own line end.
      std::string line = text;
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      std::fprintf(out, "%s\n", line.c_str());
      std::fclose(out);
    }
  }
  output().push_back(std::move(text));
  return STATUS_SUCCESS;
}

// Copies nothing: destination points into source, which must outlive it. "abc" gives Length 6 and
// MaximumLength 8, the terminator counted only in the second; a null source gives zero for both.
void RtlInitUnicodeString(PUNICODE_STRING destination, const char16_t* source) {
  const auto text = terminated(source);
  destination->Buffer = const_cast<PWCH>(source);
  destination->Length = static_cast<USHORT>(text.size() * 2);
  destination->MaximumLength = source ? static_cast<USHORT>(destination->Length + 2) : 0;
}

// Cuts the text to the room there is and reports no error. With a Length of 10 and a MaximumLength
// of 8, 8 bytes are copied and no terminator is written; with 12, all 10 are copied and the
// terminator goes to Buffer[5].
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (!source || !source->Buffer) {
    destination->Length = 0;
    return;
  }
  const USHORT bytes = std::min<USHORT>(source->Length, destination->MaximumLength);
  std::memmove(destination->Buffer, source->Buffer, bytes);
  destination->Length = bytes;
  if (bytes + 2 <= destination->MaximumLength) destination->Buffer[bytes / 2] = u'\0';
}

// Compares code unit by code unit, without regard to language, and answers -1, 0 or 1. When one
// string begins the other, the shorter comes first.
LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN case_insensitive) {
  const auto a = win::flt::detail::view(string1);
  const auto b = win::flt::detail::view(string2);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t x = a[i], y = b[i];
    if (case_insensitive) {
      // Folding to upper case also decides the order: 'a' comes after '_' when case counts, but
      // before it here, as 'A' does.
      x = win::upcase(x);
      y = win::upcase(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The handle is just the id widened to pointer size, not an open object, so there is nothing to
// close.
HANDLE PsGetThreadId(PETHREAD thread) {
  return thread ? reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(thread->id)) : nullptr;
}
PEPROCESS IoThreadToProcess(PETHREAD thread) { return thread ? thread->process : nullptr; }
HANDLE PsGetProcessId(PEPROCESS process) {
  return process ? reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(process->id)) : nullptr;
}
// Process objects are unique per id, so the result can be compared by pointer with the other
// process objects.
PEPROCESS PsGetCurrentProcess() {
  return t_current ? t_current : win::flt::detail::process_object(static_cast<std::uint32_t>(::getpid()));
}

// Only ObjectName is read from the attributes. "\Registry\Machine\Software\X" opens Software\X
// under HKEY_LOCAL_MACHINE; a path under neither root is reported as not found.
NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK desired_access, POBJECT_ATTRIBUTES attributes) {
  if (!key || !attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
  const std::u16string_view path = win::flt::detail::view(attributes->ObjectName);
  static const root_prefix roots[] = {{u"\\Registry\\Machine\\", HKEY_LOCAL_MACHINE}, {u"\\Registry\\User\\", HKEY_USERS}};
  for (const auto& r : roots) {
    // Without this a path shorter than the prefix would be compared by its whole length.
    if (path.size() < r.prefix.size()) continue;
    const std::wstring head = win::utf16_to_wide(path.substr(0, r.prefix.size()));
    if (!win::equal_ignoring_case(head, win::utf16_to_wide(r.prefix))) continue;
    const std::wstring rest = win::utf16_to_wide(path.substr(r.prefix.size()));
    HKEY opened = nullptr;
    // Kernel code reads what it is allowed to; the stand-in asks for reading only.
    (void)desired_access;
    LSTATUS error = RegOpenKeyExW(r.root, rest.c_str(), 0, KEY_READ, &opened);
    if (error != ERROR_SUCCESS) return status_of(error);
    *key = opened;
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Callers may ask twice: a first call without a buffer gives STATUS_BUFFER_TOO_SMALL and the size
// in result_length, a second one with that much room gets the data.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING value_name, KEY_VALUE_INFORMATION_CLASS information_class,
                         PVOID information, ULONG length, PULONG result_length) {
  if (!result_length) return STATUS_INVALID_PARAMETER;
  if (information_class != KeyValuePartialInformation) return STATUS_NOT_SUPPORTED;
  const std::wstring name = win::utf16_to_wide(win::flt::detail::view(value_name));
  auto* hkey = static_cast<HKEY>(key);
  DWORD type = 0, size = 0;
  // The first read asks only for the size, the second fetches the bytes.
  LSTATUS error = RegQueryValueExW(hkey, name.c_str(), nullptr, &type, nullptr, &size);
  if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return status_of(error);
  std::vector<BYTE> data(size);
  error = RegQueryValueExW(hkey, name.c_str(), nullptr, &type, data.data(), &size);
  if (error != ERROR_SUCCESS) return status_of(error);
  data.resize(size);
  if (is_string_type(type)) {
    // The hive keeps UTF-16LE; the layer's reader hands it over as wchar_t.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    // wchar_t takes four bytes here, so "abc" with its terminator shrinks from 16 bytes to 8. The
    // conversion must come before the sizes below are worked out.
    std::u16string wide = win::wide_to_utf16(text);
    data.assign(reinterpret_cast<const BYTE*>(wide.data()), reinterpret_cast<const BYTE*>(wide.data() + wide.size()));
  }
  // The offset of Data, not the size of the struct, which counts padding too. With a 12-byte head,
  // a REG_DWORD needs 12 + 4 = 16 bytes.
  const ULONG head = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  const ULONG needed = head + static_cast<ULONG>(data.size());
  *result_length = needed;
  if (!information || length < head) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(information);
  out->TitleIndex = 0;
  out->Type = type;
  out->DataLength = static_cast<ULONG>(data.size());
  // The caller has the type and the data length by now, but none of the data is copied unless all
  // of it fits.
  if (length < needed) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(out->Data, data.data(), data.size());
  return STATUS_SUCCESS;
}

namespace {

struct symbolic_link {
  std::u16string target;
};
std::mutex& link_lock() {
  static std::mutex lock;
  return lock;
}
// Holds the links now open, under link_lock. It is how ZwClose tells a link from a registry key,
// and a handle is looked up here before it is used as a pointer to a link.
std::set<symbolic_link*>& links() {
  static std::set<symbolic_link*> open;
  return open;
}

// "X:" -> "\Device\HarddiskVolumeN", empty for an unmapped letter.
std::u16string device_of_drive(std::wstring_view drive) {
  // QueryDosDeviceW may return several strings one after another; the conversion stops at the
  // first terminator and so takes the first.
  wchar_t target[256];
  if (QueryDosDeviceW(std::wstring(drive).c_str(), target, 256) == 0) return {};
  return win::wide_to_utf16(target);
}

}  // namespace

NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE link, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
  if (!link || !attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
  std::wstring name = win::utf16_to_wide(win::flt::detail::view(attributes->ObjectName));
  for (std::wstring_view prefix : {std::wstring_view(L"\\??\\"), std::wstring_view(L"\\GLOBAL??\\")}) {
    if (name.size() != prefix.size() + 2 || !win::equal_ignoring_case(name.substr(0, prefix.size()), prefix)) continue;
    std::u16string target = device_of_drive(std::wstring_view(name).substr(prefix.size()));
    if (target.empty()) break;
    auto* made = new symbolic_link{std::move(target)};
    std::lock_guard guard(link_lock());
    links().insert(made);
    *link = made;
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// The lock is held until the copy is done, so a ZwClose on another thread can't delete the link
// meanwhile. The target gets no terminator: "\Device\HarddiskVolume3" has 23 characters and needs
// 46 bytes.
NTSTATUS ZwQuerySymbolicLinkObject(HANDLE link, PUNICODE_STRING target, PULONG returned_length) {
  if (!target) return STATUS_INVALID_PARAMETER;
  std::lock_guard guard(link_lock());
  auto it = links().find(static_cast<symbolic_link*>(link));
  if (it == links().end()) return STATUS_INVALID_PARAMETER;
  const std::u16string& text = (*it)->target;
  const ULONG bytes = static_cast<ULONG>(text.size() * 2);
  // Set before the room is checked, so a caller whose buffer was too small learns the size to come
  // back with.
  if (returned_length) *returned_length = bytes;
  if (!target->Buffer || target->MaximumLength < bytes) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(target->Buffer, text.data(), bytes);
  target->Length = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

// Follows the process's exe link in /proc, turns the host path into a Windows one and puts the
// volume's device in place of the drive: "C:\Apps\a.exe" becomes, say,
// "\Device\HarddiskVolume3\Apps\a.exe". The caller releases the name with ExFreePool.
NTSTATUS SeLocateProcessImageName(PEPROCESS process, PUNICODE_STRING* image_name) {
  if (!process || !image_name) return STATUS_INVALID_PARAMETER;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(process->id) + "/exe", error);
  if (error) return STATUS_NOT_FOUND;
  const auto windows = win::try_from_host_path(program.string());
  if (!windows) return STATUS_NOT_FOUND;
  const std::wstring path = windows->wstring();
  // Only a path that starts with a drive letter has a device to put in its place.
  if (path.size() < 3 || path[1] != L':') return STATUS_NOT_FOUND;
  const std::u16string full = device_of_drive(std::wstring_view(path).substr(0, 2)) + win::wide_to_utf16(path.substr(2));
  if (full.size() == path.size() - 2) return STATUS_NOT_FOUND;
  const SIZE_T bytes = full.size() * 2;
  if (bytes > 0xFFFE) return STATUS_NOT_FOUND;
  // One block holds the UNICODE_STRING and, right behind it, the text with its terminator, so a
  // single free releases both.
  void* block = ExAllocatePool(PagedPool, sizeof(UNICODE_STRING) + bytes + 2);
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  auto* name = static_cast<UNICODE_STRING*>(block);
  auto* text = reinterpret_cast<char16_t*>(name + 1);
  std::memcpy(text, full.c_str(), bytes + 2);
  *name = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes + 2), text};
  *image_name = name;
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  {
    std::lock_guard guard(link_lock());
    // Links are tried first, and the pointer is followed only if the set knew it. Any other handle
    // is taken for a registry key.
    if (links().erase(static_cast<symbolic_link*>(handle))) {
      delete static_cast<symbolic_link*>(handle);
      return STATUS_SUCCESS;
    }
  }
  return RegCloseKey(static_cast<HKEY>(handle)) == ERROR_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// The new descriptor has no DACL, which connecting_sids reads as the system and administrators;
// the access mask plays no part. It is released with FltFreeSecurityDescriptor.
NTSTATUS FltBuildDefaultSecurityDescriptor(PSECURITY_DESCRIPTOR* descriptor, ACCESS_MASK) {
  if (!descriptor) return STATUS_INVALID_PARAMETER;
  void* block = ExAllocatePoolWithTag(PagedPool, sizeof(security_descriptor), k_descriptor_tag);
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  *descriptor = new (block) security_descriptor();
  return STATUS_SUCCESS;
}

void FltFreeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  // The null check matters, because release ends the process on a null block, and the tag must be
  // the one used when the descriptor was built.
  if (descriptor) ExFreePoolWithTag(descriptor, k_descriptor_tag);
}

PSE_EXPORTS SeExports = &g_exports;

ULONG RtlLengthSid(PSID sid) {
  // Eight fixed bytes (revision, count and the six of the authority) and four for each
  // sub-authority: g_admins has two, which makes 16. An invalid SID gives 0.
  return valid_sid(sid) ? 8 + 4 * static_cast<ULONG>(static_cast<const BYTE*>(sid)[1]) : 0;
}

// Writes the header of an empty ACL and must come before any entry is added. The size is rounded
// down to a multiple of four, so 50 bytes count as 48, and it must fit the 16-bit AclSize.
NTSTATUS RtlCreateAcl(PACL acl, ULONG length, ULONG revision) {
  if (!acl || length < sizeof(ACL)) return STATUS_BUFFER_TOO_SMALL;
  if (revision != ACL_REVISION) return STATUS_UNKNOWN_REVISION;
  if (length > 0xFFFF) return STATUS_INVALID_PARAMETER;
  *acl = {static_cast<UCHAR>(revision), 0, static_cast<USHORT>(length & ~3u), 0, 0};
  return STATUS_SUCCESS;
}

// An ACL keeps no note of where its free space begins, so the entries are walked to their end and
// the new one is put there. The SID is copied in and need not outlive the call.
NTSTATUS RtlAddAccessAllowedAce(PACL acl, ULONG revision, ACCESS_MASK mask, PSID sid) {
  if (!acl || acl->AclRevision != ACL_REVISION || revision != ACL_REVISION) return STATUS_INVALID_ACL;
  if (!valid_sid(sid)) return STATUS_INVALID_SID;
  auto* bytes = reinterpret_cast<BYTE*>(acl);
  std::size_t end = sizeof(ACL);
  for (USHORT i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    if (end + sizeof(header) > acl->AclSize) return STATUS_INVALID_ACL;
    std::memcpy(&header, bytes + end, sizeof(header));
    // A size of zero would keep the walk on the same entry, and any size below the header's can't
    // be right.
    if (header.AceSize < sizeof(header)) return STATUS_INVALID_ACL;
    end += header.AceSize;
  }
  const ULONG sid_size = RtlLengthSid(sid);
  // Eight bytes before the SID plus the SID itself: 8 + 16 = 24 for g_admins, so an ACL with that
  // one entry needs 8 + 24 = 32.
  const std::size_t size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid_size;
  if (end + size > acl->AclSize) return STATUS_ALLOTTED_SPACE_EXCEEDED;
  ACCESS_ALLOWED_ACE entry{{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<USHORT>(size)}, mask, 0};
  // Stops short of SidStart, which is only the place where the SID begins; the next copy fills it.
  std::memcpy(bytes + end, &entry, offsetof(ACCESS_ALLOWED_ACE, SidStart));
  std::memcpy(bytes + end + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sid_size);
  // Raised last, so the entry is complete before it counts.
  ++acl->AceCount;
  return STATUS_SUCCESS;
}

NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, BOOLEAN dacl_present, PACL dacl, BOOLEAN) {
  if (!descriptor) return STATUS_INVALID_PARAMETER;
  auto* sd = static_cast<security_descriptor*>(descriptor);
  sd->dacl_present = dacl_present != 0;
  sd->dacl = dacl;
  return STATUS_SUCCESS;
}

namespace win::flt::detail {

// Lists, as text, the SIDs whose entries grant FLT_PORT_CONNECT. A list that came out empty is not
// the same as none: account_admitted lets nobody in on it.
std::optional<std::vector<std::wstring>> connecting_sids(PSECURITY_DESCRIPTOR descriptor) {
  if (!descriptor) return std::nullopt;
  const auto* sd = static_cast<const security_descriptor*>(descriptor);
  // The default descriptor: the system and administrators.
  if (!sd->dacl_present) return std::vector<std::wstring>{k_system_sid, k_admins_sid};
  if (!sd->dacl) return std::nullopt;
  std::vector<std::wstring> sids;
  const auto* bytes = reinterpret_cast<const BYTE*>(sd->dacl);
  std::size_t at = sizeof(ACL);
  for (USHORT i = 0; i < sd->dacl->AceCount && at + sizeof(ACCESS_ALLOWED_ACE) <= sd->dacl->AclSize; ++i) {
    ACCESS_ALLOWED_ACE entry;
    std::memcpy(&entry, bytes + at, sizeof(entry));
    // An entry too small or reaching past the ACL ends the walk; the SIDs gathered before it are
    // kept.
    if (entry.Header.AceSize < sizeof(ACE_HEADER) || at + entry.Header.AceSize > sd->dacl->AclSize) break;
    PSID sid = const_cast<BYTE*>(bytes + at + offsetof(ACCESS_ALLOWED_ACE, SidStart));
    // valid_sid comes before the length is taken, since RtlLengthSid gives 0 for a bad SID and the
    // size test would then pass. That test keeps sid_text from reading beyond the entry.
    if (entry.Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (entry.Mask & FLT_PORT_CONNECT) && valid_sid(sid) &&
        offsetof(ACCESS_ALLOWED_ACE, SidStart) + RtlLengthSid(sid) <= entry.Header.AceSize)
      sids.push_back(sid_text(sid));
    at += entry.Header.AceSize;
  }
  return sids;
}

bool account_admitted(const std::vector<std::wstring>& sids, unsigned uid) {
  // What every account holds: its own SID, everyone (S-1-1-0) and authenticated users (S-1-5-11).
  std::vector<std::wstring> held = {win::account_sid(uid), L"S-1-1-0", L"S-1-5-11"};
  // Root is tested first, so it keeps the administrators' SID even when this process runs as root.
  // The user this process runs as counts as the system but not as an administrator, which is
  // enough for the default descriptor.
  if (uid == 0) held.insert(held.end(), {k_system_sid, k_admins_sid, k_interactive_sid});
  else if (uid == ::geteuid()) held.insert(held.end(), {k_system_sid, k_interactive_sid});
  for (const auto& sid : sids)
    for (const auto& own : held)
      if (!sid.empty() && win::equal_ignoring_case(sid, own)) return true;
  return false;
}

}  // namespace win::flt::detail

namespace win::flt {

std::size_t pool_live_count(ULONG tag) {
  std::lock_guard guard(pool_lock());
  // Looked up with find, because indexing would leave a zero entry behind for pool_live_tags to
  // list.
  auto it = pool_counts().find(tag);
  return it == pool_counts().end() ? 0 : it->second;
}

std::map<std::string, std::size_t> pool_live_tags() {
  std::lock_guard guard(pool_lock());
  std::map<std::string, std::size_t> out;
  for (const auto& [tag, count] : pool_counts()) out[tag_text(tag)] = count;
  return out;
}

std::vector<std::string> debug_output() {
  std::lock_guard guard(output_lock());
  // Returns a copy made under the lock, so other threads may go on printing while the caller reads
  // it.
  return output();
}

void clear_debug_output() {
  std::lock_guard guard(output_lock());
  output().clear();
}

namespace detail {

// Creates the object the first time an id is asked for, without checking that such a process
// exists.
PEPROCESS process_object(std::uint32_t id) {
  std::lock_guard guard(process_lock());
  // Map nodes keep their address: drivers compare these pointers.
  return &processes().try_emplace(id, EPROCESS{id}).first->second;
}

// Remembers the process set before, so scopes can nest. One must end on the thread it began on,
// because t_current belongs to the thread.
acting_for::acting_for(PEPROCESS process) : previous_(t_current) { t_current = process; }
acting_for::~acting_for() { t_current = previous_; }

// Borrows the caller's buffer and goes by Length, in bytes, so the text needs no terminator. A
// null string or buffer reads as empty.
std::u16string_view view(PCUNICODE_STRING text) {
  if (!text || !text->Buffer) return {};
  return {text->Buffer, text->Length / 2u};
}

}  // namespace detail
}  // namespace win::flt
