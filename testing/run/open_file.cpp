// `open PATH` of a run: opens a file as a user's program does, with its own window active and its
// file calls passing the file-system filter, and copies the file's bytes to standard output.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/windows.h"

namespace {

// A Windows path as it stands ("C:\...", "\\server\share\..."); any other text is a path of the
// host, relative to the current folder, named by its drive.
std::wstring windows_path(const std::string& given) {
  const bool drive = given.size() >= 2 && given[1] == ':';
  const bool share = given.rfind("\\\\", 0) == 0;
  if (drive || share) return win::utf8_to_wide(given);
  const auto named = win::try_from_host_path(std::filesystem::absolute(given).lexically_normal().string());
  return named ? named->wstring() : std::wstring();
}

int fail(const std::string& path, DWORD code) {
  wchar_t text[512] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                          FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                      nullptr, code, 0, text, 512, nullptr);
  std::string told = length ? win::wide_to_utf8(std::wstring(text, length)) : "unknown error";
  while (!told.empty() && (told.back() == ' ' || told.back() == '\r' || told.back() == '\n')) told.pop_back();
  std::fprintf(stderr, "open: %s: error %lu: %s\n", path.c_str(), static_cast<unsigned long>(code), told.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: open PATH\nOpens the file as a user's program does and writes its bytes to standard output.\n");
    return 2;
  }
  const std::string given = argv[1];
  const std::wstring path = windows_path(given);
  if (path.empty()) return fail(given, ERROR_PATH_NOT_FOUND);
  // The filter's client asks which program opens a file through the active window of the opening
  // thread: a document window of this program, as an editor has.
  HMODULE self = nullptr;
  GetModuleHandleExW(0, nullptr, &self);
  HWND window = CreateWindowExW(0, L"Static", L"Document", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                reinterpret_cast<HINSTANCE>(self), nullptr);
  if (window) SetActiveWindow(window);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(given, GetLastError());
  char buffer[65536];
  DWORD got = 0;
  int code = 0;
  for (;;) {
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      code = fail(given, GetLastError());
      break;
    }
    if (got == 0) break;
    for (DWORD done = 0; done < got;) {
      const ssize_t written = ::write(STDOUT_FILENO, buffer + done, got - done);
      if (written <= 0) {
        CloseHandle(file);
        return 1;
      }
      done += static_cast<DWORD>(written);
    }
  }
  CloseHandle(file);
  if (window) DestroyWindow(window);
  return code;
}
