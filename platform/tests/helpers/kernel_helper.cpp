// Second process for the kernel-object tests: holds, reads and changes named objects on command.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <cstring>
#include <string>

#include "platform/tests/helpers/helper_io.h"
#include "platform/windows.h"

namespace {

std::wstring wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

using qm_test::say;
using qm_test::wait_for_stdin_close;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  if (command == "hold-mutex" && argc == 3) {
    // Creates (or opens) the mutex, takes it and keeps it until stdin closes.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(argv[2]).c_str());
    if (!mutex) return 3;
    DWORD result = WaitForSingleObject(mutex, INFINITE);
    say(result == WAIT_OBJECT_0 ? "locked" : "wait " + std::to_string(result));
    wait_for_stdin_close();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
  }
  if (command == "wait-event" && argc == 3) {
    // Opens the named event, says so and waits for it, bounded.
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, wide(argv[2]).c_str());
    if (!event) {
      say("open error " + std::to_string(GetLastError()));
      return 0;
    }
    say("waiting");
    const DWORD result = WaitForSingleObject(event, 10000);
    say(result == WAIT_OBJECT_0 ? "signalled" : "wait " + std::to_string(result));
    CloseHandle(event);
    return 0;
  }
  if (command == "try-mutex" && argc == 3) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, wide(argv[2]).c_str());
    if (!mutex) {
      say("open error " + std::to_string(GetLastError()));
      return 0;
    }
    DWORD result = WaitForSingleObject(mutex, 0);
    say(result == WAIT_TIMEOUT ? "busy" : result == WAIT_ABANDONED ? "abandoned" : result == WAIT_OBJECT_0 ? "acquired" : "failed");
    return 0;
  }
  if (command == "hold-mapping" && argc == 5) {
    // Creates the mapping, writes the text at its start and keeps it until stdin closes.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(std::stoul(argv[3])), wide(argv[2]).c_str());
    if (!mapping) return 3;
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!view) return 4;
    std::strcpy(view, argv[4]);
    say(existed ? "existed" : "created");
    wait_for_stdin_close();
    say(view);  // what the test wrote meanwhile
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 0;
  }
  if (command == "read-mapping" && argc == 3) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, wide(argv[2]).c_str());
    if (!mapping) {
      say("open error " + std::to_string(GetLastError()));
      return 0;
    }
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!view) return 4;
    say(std::string("text ") + view);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 0;
  }
  if (command == "add" && argc == 4) {
    // Adds 1 to the 64-bit number of a mapping, under a mutex of the same name, n times.
    std::wstring name = wide(argv[2]);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (name + L"_Mutex").c_str());
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, (name + L"_Memory").c_str());
    if (!mutex || !mapping) return 3;
    auto* value = static_cast<volatile unsigned long long*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 8));
    say("ready");
    wait_for_stdin_close();  // the test closes stdin to start all helpers together
    int n = std::stoi(argv[3]);
    for (int i = 0; i < n; ++i) {
      WaitForSingleObject(mutex, INFINITE);
      unsigned long long v = *value;
      *value = v + 1;
      ReleaseMutex(mutex);
    }
    say("done");
    return 0;
  }
  if (command == "reg-set" && argc == 4) {
    // Writes n DWORD values named "<prefix>_<i>" into HKCU\Software\QuillmereTest, each in its own call.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QuillmereTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return 3;
    say("ready");
    wait_for_stdin_close();
    int n = std::stoi(argv[3]);
    for (DWORD i = 0; i < static_cast<DWORD>(n); ++i) {
      std::wstring name = wide(argv[2]) + L"_" + std::to_wstring(i);
      if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof(i)) != ERROR_SUCCESS) {
        say("failed");
        return 4;
      }
    }
    RegCloseKey(key);
    say("done");
    return 0;
  }
  if (command == "reg-set-in-locale" && argc == 4) {
    // As a program that takes its locale from the environment: creates HKCU\<key> and sets the
    // value <name> in it (names in UTF-8), then reports how its locale upper-cases "é".
    const char* locale = std::setlocale(LC_ALL, "");
    if (!locale) {
      say("no-locale");
      return 0;
    }
    std::wstring key_name = win::utf8_to_wide(argv[2]);
    std::wstring value_name = win::utf8_to_wide(argv[3]);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return 3;
    const wchar_t text[] = L"made";
    if (RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)) !=
        ERROR_SUCCESS)
      return 4;
    RegCloseKey(key);
    say(std::string("made in ") + locale + (std::towupper(L'\u00e9') == L'\u00c9' ? " folding" : " not folding"));
    return 0;
  }
  if (command == "map-and-die" && argc == 4) {
    // Creates the mapping, fills it and dies without closing anything, as a crashing holder would.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(std::stoul(argv[3])), wide(argv[2]).c_str());
    if (!mapping) {
      say("error " + std::to_string(GetLastError()));
      return 0;
    }
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!view) return 4;
    std::memset(view, 'x', std::stoul(argv[3]));
    say("filled");
    wait_for_stdin_close();
    std::_Exit(0);
  }
  if (command == "reg-get" && argc == 4) {
    // Reads a text value of HKLM\<key> as this process's identity sees it: "value <text>", or the
    // code of the open or the query that failed.
    HKEY key = nullptr;
    if (LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::utf8_to_wide(argv[2]).c_str(), 0, KEY_READ, &key)) {
      say("open " + std::to_string(rc));
      return 0;
    }
    wchar_t text[256] = L"";
    DWORD size = sizeof(text);
    DWORD type = 0;
    LSTATUS rc = RegQueryValueExW(key, win::utf8_to_wide(argv[3]).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    say(rc ? "query " + std::to_string(rc) : "value " + win::wide_to_utf8(text));
    return 0;
  }
  if (command == "sid") {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 3;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return 4;
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return 5;
    std::wstring w = text;
    LocalFree(text);
    CloseHandle(token);
    say(std::string(w.begin(), w.end()));
    return 0;
  }
  return 2;
}
