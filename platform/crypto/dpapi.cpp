// The Data Protection API over AES-256-GCM, with 32-byte key files beside the registry hives.
#include "platform/crypto/dpapi.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/memory.h"
#include "platform/kernel/process.h"
#include "platform/registry/registry.h"

namespace {

// Blob: version, scope, key id, nonce, tag, then the cipher text. Everything before the tag and
// the caller's entropy are authenticated, so no byte of the blob can change unnoticed.
constexpr BYTE k_version = 1;
constexpr std::size_t k_key_id_size = 8;
constexpr std::size_t k_nonce_size = 12;
constexpr std::size_t k_tag_size = 16;
constexpr std::size_t k_scope_at = 1;
constexpr std::size_t k_key_id_at = 2;
// The offsets build on each other: nonce at 2 + 8 = 10, tag at 10 + 12 = 22, header size 22 + 16 =
// 38. A blob is thus 38 bytes longer than the data it protects.
constexpr std::size_t k_nonce_at = k_key_id_at + k_key_id_size;
constexpr std::size_t k_tag_at = k_nonce_at + k_nonce_size;
constexpr std::size_t k_header_size = k_tag_at + k_tag_size;
constexpr std::size_t k_key_size = 32;

// The values go into the blob's second byte, so renumbering them would make existing blobs ask for
// the wrong key.
enum class scope : BYTE { user = 0, machine = 1 };

using key_bytes = std::array<unsigned char, k_key_size>;

std::string key_path(scope s) {
  return s == scope::machine ? win::machine_protection_key_path() : win::user_protection_key_path();
}

// ERROR_SUCCESS with the key; ERROR_FILE_NOT_FOUND when there is none; ERROR_ACCESS_DENIED when the
// file is not one this account may trust: anything but a plain 32-byte file, owned by someone other
// than this account or root, writable by others, or (the user's key) readable by others.
DWORD read_key(scope s, key_bytes& key) {
  const std::string path = key_path(s);
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, which then
  // counts as ERROR_ACCESS_DENIED.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  struct stat st {};
  DWORD status = ERROR_SUCCESS;
  // A machine key of mode 0644 passes, as 0644 & 022 is 0; a user key of that mode is refused, as
  // 0644 & 077 leaves 044.
  const mode_t forbidden = s == scope::machine ? 022 : 077;
  // The checks use the open descriptor, so they concern the very file that is read even if its
  // name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(k_key_size) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & forbidden) != 0)
    status = ERROR_ACCESS_DENIED;
  else if (::pread(fd, key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
    status = ERROR_ACCESS_DENIED;
  ::close(fd);
  return status;
}

// For "/a/b/c.key" this makes "/a" and then "/a/b", but not the last name. Results are ignored
// because the folders usually exist; a folder that could not be made shows up when the caller
// creates its file.
void make_parents(const std::string& file, mode_t mode) {
  for (std::size_t pos = 1; pos < file.size(); ++pos)
    if (file[pos] == '/') ::mkdir(file.substr(0, pos).c_str(), mode);
}

// Makes the key when it is missing. Racing creators each write a private file and link it under
// the key's name, which only one of them can do; all then read the one that won.
DWORD get_or_create_key(scope s, key_bytes& key) {
  DWORD status = read_key(s, key);
  // Only a missing file leads to a new key. One that read_key refuses is reported and left in
  // place.
  if (status != ERROR_FILE_NOT_FOUND) return status;
  if (s == scope::machine && !win::is_elevated()) return ERROR_ACCESS_DENIED;
  const std::string path = key_path(s);
  make_parents(path, s == scope::machine ? 0755 : 0700);
  key_bytes fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return ERROR_NOT_ENOUGH_MEMORY;
  // The temporary file lies in the key's own folder because a hard link cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return win::error_from_errno(errno, ERROR_ALREADY_EXISTS);
  // Mode, content and fsync all come before the link, so the key's name never stands for a
  // half-written file.
  bool written = ::fchmod(fd, s == scope::machine ? 0644 : 0600) == 0 &&
                 ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd) == 0;
  // Kept now, since close and unlink may change errno before it is turned into an error code.
  int saved = errno;
  ::close(fd);
  // EEXIST means another creator linked its key first. That is no failure: this fresh key is
  // dropped and read_key below returns the winner's.
  if (written && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    saved = errno;
    written = false;
  }
  ::unlink(temp.c_str());
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (!written) return win::error_from_errno(saved, ERROR_ALREADY_EXISTS);
  return read_key(s, key);
}

// The first 8 bytes of the key's SHA-256. They let CryptUnprotectData recognise a different key
// before it decrypts anything.
std::array<unsigned char, k_key_id_size> key_id(const key_bytes& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(key.data(), key.size(), digest);
  std::array<unsigned char, k_key_id_size> id{};
  std::memcpy(id.data(), digest, id.size());
  return id;
}

// A null pointer is accepted only with a zero length, which is how empty data or entropy may be
// passed.
bool valid_blob(const DATA_BLOB* blob) { return blob && (blob->pbData || blob->cbData == 0); }

// Runs AES-256-GCM one way or the other over `in`, authenticating the header and the entropy.
bool run_gcm(bool encrypt, const key_bytes& key, BYTE* header, const DATA_BLOB* entropy, const BYTE* in,
             std::size_t size, BYTE* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0;
  // The nonce length must be set before the key and nonce are given. An update with a null output
  // only authenticates: here the 22 bytes before the tag.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_size), nullptr) == 1 &&
            EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), header + k_nonce_at, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &len, header, static_cast<int>(k_tag_at)) == 1;
  // Missing and empty entropy both skip this step, so a blob made with one opens with the other.
  if (ok && entropy && entropy->cbData)
    ok = EVP_CipherUpdate(ctx, nullptr, &len, entropy->pbData, static_cast<int>(entropy->cbData)) == 1;
  if (ok && size) ok = EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(size)) == 1;
  // The expected tag has to be in place before the final call, which compares it. Until that call
  // succeeds, the text already written to `out` is unverified.
  if (ok && !encrypt)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(k_tag_size), header + k_tag_at) == 1;
  // With no data, len still holds the count from the header or entropy call, so it must not serve
  // as an offset.
  if (ok) ok = EVP_CipherFinal_ex(ctx, out + (size ? len : 0), &len) == 1;
  // The tag exists only after the final call. It is stored into the header, which is why that
  // parameter is not const.
  if (ok && encrypt)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(k_tag_size), header + k_tag_at) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

namespace win {

std::string user_protection_key_path() { return user_hive_path() + ".key"; }

std::string machine_protection_key_path() { return machine_hive_path() + ".key"; }

}  // namespace win

BOOL CryptProtectData(DATA_BLOB* data_in, LPCWSTR, DATA_BLOB* entropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                      DWORD flags, DATA_BLOB* data_out) {
  if (!valid_blob(data_in) || !data_out || (entropy && !valid_blob(entropy))) return fail(ERROR_INVALID_PARAMETER);
  // The largest input is 0x7FFFFFFF - 38 bytes, so the size fits the int that run_gcm passes on
  // and the total fits a DWORD.
  if (data_in->cbData > 0x7FFFFFFFu - k_header_size) return fail(ERROR_INVALID_PARAMETER);
  const scope s = (flags & CRYPTPROTECT_LOCAL_MACHINE) ? scope::machine : scope::user;
  key_bytes key{};
  if (DWORD status = get_or_create_key(s, key); status != ERROR_SUCCESS) return fail(status);
  const std::size_t total = k_header_size + data_in->cbData;
  auto* out = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, total));
  if (!out) return fail(ERROR_NOT_ENOUGH_MEMORY);
  // Version, scope, key id and nonce must be filled in before run_gcm, which authenticates them;
  // run_gcm itself adds the tag.
  out[0] = k_version;
  out[k_scope_at] = static_cast<BYTE>(s);
  const auto id = key_id(key);
  std::memcpy(out + k_key_id_at, id.data(), id.size());
  // Each call draws a new nonce, because GCM loses its protection when one repeats under the same
  // key. Equal data therefore gives different blobs.
  if (RAND_bytes(out + k_nonce_at, static_cast<int>(k_nonce_size)) != 1 ||
      !run_gcm(true, key, out, entropy, data_in->pbData, data_in->cbData, out + k_header_size)) {
    OPENSSL_cleanse(key.data(), key.size());
    LocalFree(out);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  OPENSSL_cleanse(key.data(), key.size());
  data_out->pbData = out;
  data_out->cbData = static_cast<DWORD>(total);
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* data_in, LPWSTR* description, DATA_BLOB* entropy, PVOID,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* data_out) {
  if (!valid_blob(data_in) || !data_out || (entropy && !valid_blob(entropy))) return fail(ERROR_INVALID_PARAMETER);
  // The length test comes first so that bytes 0 and 1 are read only when they exist. Exactly 38
  // bytes is a valid length: a blob of empty data.
  if (data_in->cbData < k_header_size || data_in->pbData[0] != k_version || data_in->pbData[k_scope_at] > 1)
    return fail(ERROR_INVALID_DATA);
  const scope s = static_cast<scope>(data_in->pbData[k_scope_at]);
  key_bytes key{};
  // No key is made here, since a new one could not open an old blob. A missing key is reported
  // like a wrong one.
  if (DWORD status = read_key(s, key); status != ERROR_SUCCESS)
    return fail(status == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_DATA : status);
  const auto id = key_id(key);
  if (std::memcmp(id.data(), data_in->pbData + k_key_id_at, id.size()) != 0) {
    OPENSSL_cleanse(key.data(), key.size());
    return fail(ERROR_INVALID_DATA);
  }
  const std::size_t size = data_in->cbData - k_header_size;
  auto* out = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size));
  // run_gcm wants a writable header, so it gets a copy and the caller's blob stays untouched.
  std::array<BYTE, k_header_size> header{};
  std::memcpy(header.data(), data_in->pbData, header.size());
  const bool ok = out && run_gcm(false, key, header.data(), entropy, data_in->pbData + k_header_size, size, out);
  OPENSSL_cleanse(key.data(), key.size());
  // After a failed tag check `out` may hold decrypted but unverified bytes, so it is wiped before
  // it is freed.
  if (!ok) {
    if (out) {
      OPENSSL_cleanse(out, size);
      LocalFree(out);
    }
    return fail(out ? ERROR_INVALID_DATA : ERROR_NOT_ENOUGH_MEMORY);
  }
  // One zeroed character is the empty text. If it cannot be allocated the whole call fails, and
  // the plain text is wiped and freed before data_out is set.
  if (description) {
    *description = static_cast<LPWSTR>(LocalAlloc(LMEM_ZEROINIT, sizeof(wchar_t)));
    if (!*description) {
      OPENSSL_cleanse(out, size);
      LocalFree(out);
      return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  data_out->pbData = out;
  data_out->cbData = static_cast<DWORD>(size);
  return TRUE;
}
