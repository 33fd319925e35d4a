// What the reporter's dialog and program tests share: the account, registry values, the scripted
// tray registered over COM, and reading back the zip archives the emulator received.
#pragma once

#include <zip.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/drives.h"
#include "platform/registry/registry.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"

namespace qm_reporter_test {

inline const std::wstring k_tray_clsid = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";
inline const std::string k_user = "reporter@example.com";
inline const std::string k_password = "report secret";

inline void set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

inline std::string utf16le(const std::wstring& text) {
  std::string out = "\xFF\xFE";
  for (wchar_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return out;
}

// The entries of a zip archive held in memory: name -> bytes, in the archive's order.
inline std::vector<std::pair<std::string, std::string>> unzip(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return entries;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    ADD_FAILURE() << "not a zip archive";
    return entries;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(static_cast<std::size_t>(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file) {
      zip_fread(file, content.data(), stat.size);
      zip_fclose(file);
    }
    entries.emplace_back(stat.name, content);
  }
  zip_close(archive);
  return entries;
}
inline std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}
inline std::string entry(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.first == name) return e.second;
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// The tray's application class registered for the current user with the scripted tray as its
// server, and that server running with the script; the calls it took are read from its record.
class scripted_tray {
 public:
  // `folder`: a host folder of the test for the script and the record.
  scripted_tray(const std::string& fake_tray, const std::string& folder, const std::string& script)
      : record_(folder + "/record") {
    set_text(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", nullptr, k_tray_clsid);
    set_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + k_tray_clsid + L"\\LocalServer32", nullptr,
             win::from_host_path(fake_tray).wstring());
    const std::string script_file = folder + "/script";
    std::ofstream(script_file) << script;
    process_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{fake_tray, "--script", script_file, "--record", record_});
    const auto ready = process_->read_line_within(std::chrono::seconds(10));
    ready_ = ready && ready->rfind("ready", 0) == 0;
    EXPECT_TRUE(ready_) << process_->status();
  }
  bool ready() const { return ready_; }
  // The session's calls, in order ("ISession::Method args -> 0xHRESULT").
  std::vector<std::string> session_calls() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("ISession::", 0) == 0) lines.push_back(line);
    return lines;
  }

 private:
  std::string record_;
  std::unique_ptr<qm_testing::child_process> process_;
  bool ready_ = false;
};

}  // namespace qm_reporter_test
