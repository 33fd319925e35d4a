// The secure folder: key checks in front of the ordinary folder, and the password protocol.
#include "client/cloud/encrypted_directory.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/transport/request_arg.h"
#include "client/vfs/cryptography.h"
#include "utils/crypto/hex_string.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vfs_quillmere {

namespace {

// Puts key checks in front of an ordinary cloud folder and runs the two exchanges that set up and
// prove its password. The guarded operations call check_key, which asks the session for a key and
// throws while there is none, and then hand over to the base directory. initialize sends an
// encrypted random block together with the digest of its plain bytes. authorize fetches a block,
// decrypts it with the key made from the given password and sends back the digest of the result.
// An accepted proof puts the key into the session; initialize on its own unlocks nothing.
constexpr std::uint32_t challenge_size = 128;

// Two characters are written per byte, and the buffer has one more than that. The result is cut to
// exactly twice the count, so 3 bytes use a buffer of 7 and give a string of 6.
std::string to_hex(const unsigned char* bytes, std::uint32_t count) {
  std::vector<char> text(2 * static_cast<std::size_t>(count) + 1);
  qm_crypt::hex_string_encode encoder;
  encoder.process_data_final(bytes, count, text.data(), static_cast<unsigned>(text.size()), nullptr);
  return std::string(text.data(), 2 * static_cast<std::size_t>(count));
}

// The first hash call has no output buffer and only answers the digest's size; the second fills
// it. Building the string from pointer and count keeps zero bytes that a C string would stop at,
// which matters for the random bytes hashed here.
std::vector<unsigned char> digest_of(vfs::cryptography& crypto, const unsigned char* bytes, std::uint32_t count) {
  std::vector<unsigned char> digest(crypto.hash(std::string(), nullptr, 0));
  crypto.hash(std::string(reinterpret_cast<const char*>(bytes), count), digest.data(),
              static_cast<std::uint32_t>(digest.size()));
  return digest;
}

// The folder key: the digest of the password's bytes.
std::vector<unsigned char> key_of(vfs::cryptography& crypto, const std::string& password) {
  // initialize and authorize must both derive the key here: the same password has to give the same
  // bytes each time, or a block encrypted at setup could not be opened later.
  return digest_of(crypto, reinterpret_cast<const unsigned char*>(password.data()),
                   static_cast<std::uint32_t>(password.size()));
}

// The step travels as the enumerator's integer value in decimal text, so renumbering
// authorization_step would change what the service receives.
transport::request_arg_ptr step_arg(vfs::encrypted_directory::authorization_step step) {
  return boost::make_shared<transport::request_arg>("step", boost::lexical_cast<std::string>(static_cast<int>(step)),
                                                    true, transport::request_arg::kind_number);
}

}  // namespace

// A null column and any value other than 1 both leave the flag false. That does not open the
// folder; it only changes which exception check_key throws.
encrypted_directory::encrypted_directory(const boost::shared_ptr<session>& session, const record_directories& row)
    : directory(session, row), encrypted_flag_(!row.encrypted.is_null() && row.encrypted.get() == 1) {}

encrypted_directory::~encrypted_directory() = default;

int encrypted_directory::get_attributes() {
  return vfs::item::attribute_directory | vfs::item::attribute_encrypted;
}

// The session is asked on each call and nothing is remembered here, so a key stored through
// another folder of the same session counts at once. With no key, a folder whose row was marked
// gets the "not set" exception and any other gets "required".
void encrypted_directory::check_key() {
  if (get_session()->get_encryption_key().size != 0) return;
  if (encrypted_flag_) throw encryption_key_not_set_exception("Encryption key not set");
  throw encryption_key_required_exception("Encryption key required");
}

boost::shared_ptr<vfs::item_list> encrypted_directory::get_items() {
  check_key();
  return directory::get_items();
}

boost::shared_ptr<vfs::item> encrypted_directory::get_item(const std::wstring& name, bool ask_server) {
  check_key();
  return directory::get_item(name, ask_server);
}

boost::shared_ptr<vfs::file> encrypted_directory::create_file(const std::wstring& name) {
  check_key();
  return directory::create_file(name);
}

boost::shared_ptr<vfs::file> encrypted_directory::create_file(const std::wstring& name, std::int64_t size) {
  check_key();
  return directory::create_file(name, size);
}

boost::shared_ptr<vfs::file> encrypted_directory::open_file(const std::wstring& name, int mode, std::int64_t size,
                                                            const std::string& hash) {
  check_key();
  return directory::open_file(name, mode, size, hash);
}

boost::shared_ptr<vfs::directory> encrypted_directory::create_directory(const std::wstring& name, int flags) {
  check_key();
  return directory::create_directory(name, flags);
}

boost::shared_ptr<vfs::directory> encrypted_directory::copy(boost::shared_ptr<vfs::directory> dst_dir, bool recursive) {
  check_key();
  return directory::copy(std::move(dst_dir), recursive);
}

bool encrypted_directory::refresh() {
  check_key();
  return directory::refresh();
}

boost::shared_ptr<vfs::file> encrypted_directory::create_file_type(const std::string&) {
  throw not_implemented_exception("encrypted_directory::create_file_type(): Operation not implemented");
}

// The row's own mark does not choose the class: a child whose column is null or 0 still becomes an
// encrypted_directory with the same checks. Only its flag is false, so a missing key is reported
// there as "required".
boost::shared_ptr<vfs::directory> encrypted_directory::make_directory(const record_directories& row) {
  return boost::make_shared<encrypted_directory>(session_, row);
}

void encrypted_directory::initialize(const std::string& password) {
  if (password.empty()) throw std::invalid_argument("Password can not be empty.");
  const auto crypto = vfs::get_cryptography();
  unsigned char random_bytes[challenge_size];
  crypto->generate_random(random_bytes, challenge_size);
  // This digest is taken from the plain random bytes, before encryption. It is the value authorize
  // has to reproduce after decrypting the block.
  const std::vector<unsigned char> expected = digest_of(*crypto, random_bytes, challenge_size);
  const std::vector<unsigned char> key = key_of(*crypto, password);
  // Called without an output buffer, encrypt only answers the size needed; the second call does
  // the work into a block of that size.
  std::vector<unsigned char> block(crypto->encrypt(random_bytes, challenge_size, nullptr, 0, nullptr, 0));
  crypto->encrypt(random_bytes, challenge_size, block.data(), static_cast<std::uint32_t>(block.size()), key.data(),
                  static_cast<std::uint32_t>(key.size()));

  // The request comes after all the cryptography, so a failure while generating or encrypting
  // throws before anything reaches the service.
  auto args = make_request_args(std::string());
  args.push_back(transport::make_text_request_arg("data", to_hex(block.data(), static_cast<std::uint32_t>(block.size())),
                                                  false));
  args.push_back(
      transport::make_text_request_arg("hash", to_hex(expected.data(), static_cast<std::uint32_t>(expected.size())), false));
  get_session()->request(19, args, false);
}

void encrypted_directory::authorize(const std::string& password) {
  auto args = make_request_args(std::string());
  args.push_back(step_arg(vfs::encrypted_directory::challenge));
  const std::string data = get_session()->request(17, args, false)->get_variable("Data")->get_value();

  // Two hex digits make one byte, so 256 characters of text become a block of 128 bytes.
  std::vector<unsigned char> block(data.size() / 2);
  qm_crypt::hex_string_decode decoder;
  decoder.process_data_final(data.data(), static_cast<unsigned>(data.size()), block.data(),
                             static_cast<unsigned>(block.size()), nullptr);

  const auto crypto = vfs::get_cryptography();
  const std::vector<unsigned char> key = key_of(*crypto, password);
  const auto block_size = static_cast<std::uint32_t>(block.size());
  // A challenge too short to be a block is refused here, before anything is proved.
  std::vector<unsigned char> plain(crypto->decrypt(block.data(), block_size, nullptr, 0, nullptr, 0));
  std::uint32_t plain_size = 0;
  try {
    plain_size = crypto->decrypt(block.data(), block_size, plain.data(), static_cast<std::uint32_t>(plain.size()),
                                 key.data(), static_cast<std::uint32_t>(key.size()));
  } catch (const vfs::cryptography_exception&) {
    // A wrong password is not judged here: the service refuses the proof of these zero bytes.
    std::fill(plain.begin(), plain.end(), 0);
    // The decrypt that threw never assigned plain_size, which is still 0. Without this line the
    // digest would cover no bytes instead of the zeroed buffer.
    plain_size = static_cast<std::uint32_t>(plain.size());
  }
  // The digest covers the count that decrypt returned, not the buffer's size, because any extra
  // byte would change the digest and spoil a correct password's proof.
  const std::vector<unsigned char> answer = digest_of(*crypto, plain.data(), plain_size);

  // The list is built afresh so that the challenge step of the first request is not sent again
  // beside the proof step.
  args = make_request_args(std::string());
  args.push_back(step_arg(vfs::encrypted_directory::proof));
  args.push_back(
      transport::make_text_request_arg("hash", to_hex(answer.data(), static_cast<std::uint32_t>(answer.size())), true));
  // Only status 403 means a refused password and is translated. Other codes are rethrown as they
  // are, so a service failure is not mistaken for a wrong password.
  try {
    get_session()->request(18, args, false);
  } catch (const http_error_code_exception& e) {
    if (e.get_code() == 403) throw encryption_key_required_exception(e.what());
    throw;
  }

  // Reached only when the proof request did not throw, so a refused password leaves the session's
  // key untouched. The bytes are copied into their own allocation because the local key vector is
  // gone when this method returns.
  key_buffer stored;
  stored.size = static_cast<std::uint32_t>(key.size());
  stored.data.reset(new unsigned char[key.size()]);
  std::memcpy(stored.data.get(), key.data(), key.size());
  get_session()->set_encryption_key(stored);
}

}  // namespace vfs_quillmere
