// Test support for secure folders: an emulator account with one folder to secure, the secure
// folder object over it, the key a password yields, and hexadecimal helpers.
#pragma once

#include "client/cloud/cryptography.h"
#include "client/cloud/encrypted_directory.h"
#include "client/cloud/items.h"
#include "client/cloud/tests/cloud_test_session.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace qm_cloud_test {

using byte_string = std::vector<unsigned char>;

inline std::string to_hex(const byte_string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high four bits go first, so 0xaf gives "af" and 0x05 gives "05". A byte yields exactly
    // two digits, which is the pairing from_hex reads back.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline byte_string from_hex(const std::string& text) {
  byte_string out;
  // Comparing i + 1 with the size keeps empty text out of the loop without an unsigned underflow,
  // and drops an unpaired last digit: "0aff7" gives 0x0a and 0xff. A pair such as "zz" makes
  // std::stoi throw.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

inline byte_string sha256(const byte_string& bytes) {
  byte_string out(SHA256_DIGEST_LENGTH);
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

inline byte_string key_of(const std::string& password) { return sha256(byte_string(password.begin(), password.end())); }

// The answer with one top-level value replaced (or added).
inline vfs_quillmere::transport::response_ptr with_value(const vfs_quillmere::transport::response_ptr& answer, const std::string& name, const std::string& value) {
  // The variables are gathered in a new list, so the given answer keeps its own. Each variable of
  // that name is left out, duplicates included, and the new one goes to the end, so its position
  // may change.
  vfs_quillmere::transport::variable_list variables;
  for (const auto& v : answer->get_variables())
    if (v->get_name() != name) variables.push_back(v);
  variables.push_back(boost::make_shared<vfs_quillmere::transport::request_response_variable>(name, value));
  return boost::make_shared<vfs_quillmere::transport::request_response>(
      answer->get_sections(), variables, answer->get_server_id(), answer->get_server_address(),
      answer->get_server_port());
}

class secure_account : public emulator_account {
 public:
  using dirs_row = vfs_quillmere::directory_cache_storage_db::record_directories;

  secure_account() { safe_id = emulator.add_folder(user, "0", "Safe"); }

  // The folder as a listing row gives it; `encrypted` < -1 leaves the column NULL.
  boost::shared_ptr<vfs_quillmere::encrypted_directory> secure_folder(int encrypted = 1) {
    dirs_row row;
    row.id.set(safe_id);
    row.name.set("Safe");
    // -1 is stored as a value of its own, while -2 leaves the column unset.
    if (encrypted >= -1) row.encrypted.set(encrypted);
    row.short_info.set(false);
    return boost::make_shared<vfs_quillmere::encrypted_directory>(session, row);
  }

  std::vector<qm_testing::logged_request> requests_to(const std::string& path) {
    std::vector<qm_testing::logged_request> found;
    for (const auto& r : emulator.requests())
      if (r.path == path) found.push_back(r);
    return found;
  }

  byte_string session_key() {
    const vfs_quillmere::key_buffer key = session->get_encryption_key();
    // The bytes are copied out of the buffer. A session that holds no key gives an empty vector,
    // so a test can compare the result with key_of or with an empty one.
    return key.size ? byte_string(key.data.get(), key.data.get() + key.size) : byte_string();
  }

  std::string safe_id;
};

}  // namespace qm_cloud_test
