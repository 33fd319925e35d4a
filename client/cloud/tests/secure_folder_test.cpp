// Secure folders against the emulator: setting the password up, unlocking with the right one,
// the refused proof of a wrong one, and the key check in front of every content operation.
#include "client/cloud/tests/secure_support.h"

#include "client/transport/exceptions.h"
#include "utils/crypto/qm_crypt_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using namespace qm_cloud_test;

// Brings the test framework together with an account that has a secure folder. secure_folder(n)
// gives a folder object whose row has n as its "Encrypted" value. The key belongs to the session,
// not to that object, so tests can set the password up through one object and unlock through
// another.
class SecureFolder : public ::testing::Test, public secure_account {};

TEST_F(SecureFolder, InitializeStoresOneBlockOfRandomBytesAndTheirDigest) {
  auto safe = secure_folder(0);
  safe->initialize("correct horse");
  const auto sent = requests_to("securefolders/init.json");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].args.at("folder_id"), safe_id);
  const std::string data = sent[0].args.at("data"), hash = sent[0].args.at("hash");
  // The bytes travel as lower-case hex, two characters each: 186 bytes give 372 characters, and
  // the 32 bytes of a SHA-256 digest give 64.
  ASSERT_EQ(data.size(), 372u);  // one 186-byte block
  ASSERT_EQ(hash.size(), 64u);
  EXPECT_EQ(data.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The block deciphers with the password's key to 128 bytes whose digest is the hash.
  cryptography crypto;
  const byte_string block = from_hex(data), key = key_of("correct horse");
  // The first call has no output buffer and only tells how much room is needed. The second
  // deciphers and returns the real length, to which the buffer is then cut, because the room asked
  // for may be larger than the 128 bytes of content.
  byte_string plain(crypto.decrypt(block.data(), 186, nullptr, 0, nullptr, 0));
  plain.resize(crypto.decrypt(block.data(), 186, plain.data(), static_cast<std::uint32_t>(plain.size()), key.data(), 32));
  ASSERT_EQ(plain.size(), 128u);
  EXPECT_EQ(to_hex(sha256(plain)), hash);
  // Setting up does not unlock.
  EXPECT_TRUE(session_key().empty());
}

TEST_F(SecureFolder, AnEmptyPasswordIsRefusedWithoutARequest) {
  auto safe = secure_folder(0);
  emulator.clear_requests();
  try {
    safe->initialize("");
    FAIL() << "no failure";
  } catch (const std::invalid_argument& e) {
    // The refusal is an invalid_argument raised before anything is sent, as the empty request log
    // below confirms.
    EXPECT_STREQ(e.what(), "Password can not be empty.");
  }
  EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(SecureFolder, TheRightPasswordUnlocksAndTheKeyIsTheDigestOfThePassword) {
  secure_folder(0)->initialize("s3cret");
  emulator.add_file(user, safe_id, "inside.bin", "");
  auto safe = secure_folder(1);
  // The folder is known to be secure and the session has no key yet, so even listing it fails.
  EXPECT_THROW(safe->get_items(), vfs::encryption_key_not_set_exception);
  emulator.clear_requests();

  safe->authorize("s3cret");
  const auto sent = emulator.requests();
  // Unlocking takes two requests: step 0 fetches the challenge, and step 1 posts the digest that
  // proves it could be deciphered.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "securefolders/auth.json");
  EXPECT_EQ(sent[0].args.at("step"), "0");
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].args.at("step"), "1");
  EXPECT_EQ(sent[1].args.at("hash").size(), 64u);
  EXPECT_EQ(session_key(), key_of("s3cret"));

  // Unlocked: the listing passes the check, and its files are encrypted files.
  auto items = safe->get_items();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_TRUE(boost::dynamic_pointer_cast<encrypted_file>(items->front()));
  EXPECT_TRUE(safe->get_item(L"inside.bin", false));
}

TEST_F(SecureFolder, AWrongPasswordProvesZerosAndIsRefusedByTheService) {
  secure_folder(0)->initialize("right");
  auto safe = secure_folder(1);
  // The session is given a good key first, so that the failed attempt below has something it could
  // overwrite.
  safe->authorize("right");
  emulator.clear_requests();

  try {
    safe->authorize("wrong");
    FAIL() << "no failure";
  } catch (const vfs::encryption_key_required_exception& e) {
    EXPECT_NE(std::string(e.what()).find("Wrong password"), std::string::npos) << e.what();
  }
  // The challenge (186 bytes) did not decipher: the proof is the digest of 176 zero bytes.
  const auto proofs = requests_to("securefolders/auth.json");
  // Both requests are sent even with a wrong password. The failure to decipher is not reported
  // locally; the service decides when it sees the proof.
  ASSERT_EQ(proofs.size(), 2u);
  // 176 equals the 186 bytes of the challenge less 10, the length of the bare header in the
  // malformed challenges further down.
  EXPECT_EQ(proofs[1].args.at("hash"), to_hex(sha256(byte_string(176, 0))));
  // A refused proof leaves the key the session had.
  EXPECT_EQ(session_key(), key_of("right"));
}

TEST_F(SecureFolder, AWrongPasswordOfAFreshSessionStoresNoKey) {
  secure_folder(0)->initialize("right");
  auto safe = secure_folder(1);
  // "Right" differs from the password only in case. The empty password ends the same way here,
  // whereas initialize() rejects it as an invalid argument.
  EXPECT_THROW(safe->authorize("Right"), vfs::encryption_key_required_exception);
  EXPECT_THROW(safe->authorize(""), vfs::encryption_key_required_exception);
  EXPECT_TRUE(session_key().empty());
  EXPECT_THROW(safe->refresh(), vfs::encryption_key_not_set_exception);
}

TEST_F(SecureFolder, ALockedFolderRefusesContentOperationsBeforeAnyRequest) {
  // Each entry pairs a label for failure messages with one call. The copy passes a null target on
  // purpose: the key check has to come before the target is touched.
  const std::vector<std::pair<const char*, std::function<void(encrypted_directory&)>>> operations = {
      {"get_items", [](encrypted_directory& d) { d.get_items(); }},
      {"get_item", [](encrypted_directory& d) { d.get_item(L"x", true); }},
      {"refresh", [](encrypted_directory& d) { d.refresh(); }},
      {"create_file", [](encrypted_directory& d) { d.create_file(L"x"); }},
      {"create_file_alloc", [](encrypted_directory& d) { d.create_file(L"x", 10); }},
      {"create_and_open_file", [](encrypted_directory& d) { d.open_file(L"x", 6, 10, ""); }},
      {"create_directory", [](encrypted_directory& d) { d.create_directory(L"x", 0); }},
      {"copy", [](encrypted_directory& d) { d.copy(nullptr, true); }},
  };
  // "Encrypted" 1 in the row: known secure, the key is "not set"; otherwise it is "required".
  const struct {
    // The values 2 and -2 show that the comparison is with exactly 1 and not with "anything but
    // zero".
    int encrypted;
    bool not_set;
  } rows[] = {{1, true}, {0, false}, {-1, false}, {2, false}, {-2, false}};
  for (const auto& row : rows) {
    auto safe = secure_folder(row.encrypted);
    for (const auto& [name, operation] : operations) {
      emulator.clear_requests();
      try {
        operation(*safe);
        ADD_FAILURE() << name << " passed";
      } catch (const vfs::encryption_key_not_set_exception& e) {
        // Both kinds of exception are caught, and each handler checks that it is the right one for
        // this row; the text alone is not enough.
        EXPECT_TRUE(row.not_set) << name << " " << row.encrypted;
        EXPECT_STREQ(e.what(), "Encryption key not set");
      } catch (const vfs::encryption_key_required_exception& e) {
        EXPECT_FALSE(row.not_set) << name << " " << row.encrypted;
        EXPECT_STREQ(e.what(), "Encryption key required");
      }
      EXPECT_TRUE(emulator.requests().empty()) << name;
    }
  }
}

TEST_F(SecureFolder, KindsAttributesAndChildren) {
  auto safe = secure_folder();
  EXPECT_EQ(safe->get_attributes(), 24);
  EXPECT_EQ(safe->get_directory_type(), 0);
  // The pointer is first reduced to the general directory interface, as a caller would hold it,
  // and the secure folder must still be recognisable from there.
  EXPECT_TRUE(dynamic_cast<vfs::encrypted_directory*>(static_cast<vfs::directory*>(safe.get())));
  try {
    safe->create_file_type("txt");
    FAIL() << "no failure";
  } catch (const vfs::not_implemented_exception& e) {
    // No key has been set in this test, yet the answer is "not implemented" and not a key error:
    // this operation is refused whether the folder is locked or not.
    EXPECT_STREQ(e.what(), "encrypted_directory::create_file_type(): Operation not implemented");
  }

  // A folder inside a secure folder is made as an encrypted one whatever its own row says, even
  // with 0.
  for (int encrypted : {0, 1, -1}) {
    secure_account::dirs_row folder_row;
    folder_row.id.set("77");
    folder_row.encrypted.set(encrypted);
    EXPECT_TRUE(boost::dynamic_pointer_cast<encrypted_directory>(safe->make_directory(folder_row))) << encrypted;
  }
  // Files do follow their row: 0 gives a plain file, and each other value tried, 5 and -1
  // included, an encrypted one. That differs from the lock check, where only 1 counts as known
  // secure.
  const struct {
    int encrypted;
    bool encrypted_file;
  } files[] = {{0, false}, {1, true}, {-1, true}, {5, true}};
  for (const auto& f : files) {
    directory_cache_storage_db::record_files file_row;
    file_row.id.set("88");
    file_row.encrypted.set(f.encrypted);
    auto made = safe->create_file_object(file_row);
    EXPECT_EQ(boost::dynamic_pointer_cast<encrypted_file>(made) != nullptr, f.encrypted_file) << f.encrypted;
    EXPECT_EQ(made->get_attributes(), f.encrypted_file ? 16 : 0);
  }
}

// Challenges the service should never send: refused locally, and no proof goes out.
TEST_F(SecureFolder, MalformedChallengesAreRefusedWithoutAProof) {
  secure_folder(0)->initialize("pw");
  auto safe = secure_folder(1);
  // The empty text already fails when the hex is decoded. The others decode to 1, 10 and 57 bytes
  // and are then turned down by the decryption because of their size.
  const struct {
    const char* data;
    const char* message;
  } cases[] = {
      {"", "hex_string: invalid argument"},
      {"0a", "Decryption: Invalid block size"},
      {"0a000000000100000000", "Decryption: Invalid block size"},  // a bare header
      {"3900000000010102030400000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000",
       "Decryption: Invalid block size"},  // 57 bytes
  };
  for (const auto& c : cases) {
    // Only the answer to command 17, which carries the challenge, gets its "Data" replaced. The
    // hook is set anew on each turn because it refers to the current case.
    session->set_answer_hook([&](int command, transport::response_ptr answer) {
      return command == 17 ? with_value(answer, "Data", c.data) : answer;
    });
    emulator.clear_requests();
    try {
      safe->authorize("pw");
      ADD_FAILURE() << c.data;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.data;
    }
    // The single request is the one for the challenge; a proof would have made it two.
    EXPECT_EQ(requests_to("securefolders/auth.json").size(), 1u) << c.data;
  }
  EXPECT_TRUE(session_key().empty());

  // An answer without "Data" fails as a missing answer value.
  session->set_answer_hook([](int command, transport::response_ptr answer) {
    if (command != 17) return answer;
    // The sections of the answer are kept and its variables are dropped, so "Data" is absent,
    // which is not the same as the empty "Data" tried above.
    return boost::make_shared<transport::request_response>(answer->get_sections(), transport::variable_list(), "", "", 0);
  });
  EXPECT_THROW(safe->authorize("pw"), transport::item_not_found_exception);
}

TEST_F(SecureFolder, ServiceFailuresOfTheProofOtherThanARefusalPassThrough) {
  secure_folder(0)->initialize("pw");
  auto safe = secure_folder(1);
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  // The fault applies to POST only. The challenge is still fetched normally, and just the proof
  // that follows it fails.
  f.method = "POST";
  f.path = "securefolders/auth.json";
  f.http_status = 400;
  f.message = "Bad proof format";
  emulator.add_fault(f);
  try {
    safe->authorize("pw");
    FAIL() << "no failure";
  } catch (const vfs::encryption_key_required_exception&) {
    FAIL() << "a 400 is no wrong password";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Bad proof format"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(session_key().empty());
}

// An account whose secure folder has no block at the service (its stored data is empty): the
// service answers the challenge with 404. The unlock fails at once with the service's text, after
// that one request and without a proof; it is not taken for a wrong password.
TEST_F(SecureFolder, AFolderWithoutItsBlockAtTheServiceFailsToUnlockAtOnce) {
  // No initialize() comes before this, so the password has never been set up for the folder.
  auto safe = secure_folder(1);
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.method = "GET";
  f.path = "securefolders/auth.json";
  f.http_status = 404;
  f.message = "Secure folders are not set up";
  // Far more often than the test asks, so that a repeated request would meet the same fault and
  // show up in the counts below.
  f.times = 1000;
  emulator.add_fault(f);
  // The second attempt shows that the first failure left nothing behind that changes the outcome.
  for (int attempt = 0; attempt < 2; ++attempt) {
    emulator.clear_requests();
    try {
      safe->authorize("pw");
      FAIL() << "unlocked without a block";
    } catch (const vfs::encryption_key_required_exception&) {
      FAIL() << "a missing block is no wrong password";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("Secure folders are not set up"), std::string::npos) << e.what();
    }
    EXPECT_EQ(requests_to("securefolders/auth.json").size(), 1u);
    // Together with the check above, this shows that the one request for the challenge is all that
    // was sent, to any path.
    EXPECT_EQ(emulator.requests().size(), 1u);
  }
  EXPECT_TRUE(session_key().empty());
  EXPECT_THROW(safe->get_items(), vfs::encryption_key_not_set_exception);
}

}  // namespace
