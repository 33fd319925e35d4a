// Data protection: round trips in both scopes, tampering, other keys, key files, elevation, other accounts and racing creators.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<BYTE>;

// Used as the group id too.
constexpr uid_t k_other_account = 65534;  // "nobody"

// Outcome of one call: `error` is the last error read straight after it, and `data` stays empty
// when `ok` is false.
struct result {
  BOOL ok;
  DWORD error;
  bytes data;
};

// Protects `plain` and returns the blob as a vector. Without entropy the API gets a null pointer,
// not an empty blob. The const_casts are there because DATA_BLOB has no const form.
result protect(const bytes& plain, DWORD flags, const bytes* entropy = nullptr) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
  DATA_BLOB salt{entropy ? static_cast<DWORD>(entropy->size()) : 0, entropy ? const_cast<BYTE*>(entropy->data()) : nullptr};
  DATA_BLOB out{0, nullptr};
  // Clears what an earlier call left, so that the error in the result belongs to this one.
  SetLastError(0);
  // Braced initialisers are evaluated from left to right, so GetLastError runs after the call.
  // With parentheses that order would not be guaranteed.
  result r{CryptProtectData(&in, nullptr, entropy ? &salt : nullptr, nullptr, nullptr, flags, &out), GetLastError(), {}};
  if (r.ok) {
    // The API allocates the output for the caller; it is copied first and then released with
    // LocalFree.
    r.data.assign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
  }
  return r;
}

// Counterpart of protect. It takes no scope flag, since the blob itself says which key it needs.
result unprotect(const bytes& blob, const bytes* entropy = nullptr) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB salt{entropy ? static_cast<DWORD>(entropy->size()) : 0, entropy ? const_cast<BYTE*>(entropy->data()) : nullptr};
  DATA_BLOB out{0, nullptr};
  SetLastError(0);
  result r{CryptUnprotectData(&in, nullptr, entropy ? &salt : nullptr, nullptr, nullptr, 0, &out), GetLastError(), {}};
  if (r.ok) {
    r.data.assign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
  }
  return r;
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

void write_file(const std::string& path, const bytes& data) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

// A file that cannot be opened gives an empty vector, which unprotect then reports as invalid
// data.
bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a forked child as another account; its answer is the exit code (99: could not
// become that account).
int as_other_account(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Groups and gid go before the uid, because after setuid the process no longer has the right
    // to change them. All three calls need root. The child leaves through _exit, so it runs
    // neither the test framework's teardown nor the parent's exit handlers.
    if (::setgroups(0, nullptr) != 0 || ::setgid(k_other_account) != 0 || ::setuid(k_other_account) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 98 means the child did not exit by itself, for example because a signal ended it. A body
  // should keep its own codes away from 98 and 99.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Gives each test a fresh folder with no keys in it and points both hives there through
// environment variables; the key files are made beside the hives. Tests start elevated so that
// they can make the machine's key.
class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/qm-dpapi-test-XXXXXX";
    // mkdtemp makes the folder with mode 0700. The chmod that follows lets another account pass
    // through it to reach the machine's key.
    folder_ = ::mkdtemp(pattern);
    ::chmod(folder_.c_str(), 0755);
    use_hives("user", "machine");
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_ELEVATED");
    fs::remove_all(folder_);
  }
  // Changing a name stands for another user or another machine. The earlier keys stay in the
  // folder, so going back to a name brings its old key back. The new paths have to count from the
  // next call on.
  void use_hives(const std::string& user, const std::string& machine) {
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/" + user + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/" + machine + "/machine.db3").c_str(), 1);
  }
  std::string folder_;
};

TEST_F(DataProtection, RoundTripsInBothScopesWithAndWithoutEntropy) {
  const bytes entropy = text_bytes("salt of the caller");
  for (DWORD flags : {DWORD{0}, CRYPTPROTECT_LOCAL_MACHINE, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN}) {
    for (const bytes& plain : {bytes{}, bytes{0}, text_bytes("password"), bytes(5000, 0xA5)}) {
      // The cast gives both elements of the list the same type; a bare nullptr would not compile
      // here.
      for (const bytes* salt : {static_cast<const bytes*>(nullptr), &entropy}) {
        result p = protect(plain, flags, salt);
        ASSERT_TRUE(p.ok) << p.error;
        // The text does not grow: empty input gives a blob of 38 bytes, "password" one of 46.
        EXPECT_EQ(p.data.size(), plain.size() + 38) << "version, scope, key id, nonce and tag before the text";
        // An empty text matches anywhere and a single byte can turn up in the blob by chance, so
        // only longer texts are searched for.
        if (plain.size() > 4) {
          EXPECT_EQ(std::search(p.data.begin(), p.data.end(), plain.begin(), plain.end()), p.data.end());
        }
        result u = unprotect(p.data, salt);
        ASSERT_TRUE(u.ok) << u.error;
        EXPECT_EQ(u.data, plain);
      }
    }
  }
  EXPECT_NE(protect(text_bytes("same"), 0).data, protect(text_bytes("same"), 0).data) << "a fresh nonce every time";
}

TEST_F(DataProtection, KeyFilesLieBesideTheHivesWithTheirModes) {
  // SetUp only names the two hive folders. The first protect in each scope must create the folder
  // as well as the key.
  ASSERT_TRUE(protect(text_bytes("x"), 0).ok);
  ASSERT_TRUE(protect(text_bytes("x"), CRYPTPROTECT_LOCAL_MACHINE).ok);
  EXPECT_EQ(win::user_protection_key_path(), folder_ + "/user/user.db3.key");
  EXPECT_EQ(win::machine_protection_key_path(), folder_ + "/machine/machine.db3.key");
  struct stat st {};
  ASSERT_EQ(::stat(win::user_protection_key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(win::machine_protection_key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "every local account reads the machine's key";
  EXPECT_EQ(st.st_size, 32);
  // The two keys have to be independent, otherwise holding the machine's key would open user
  // blobs.
  EXPECT_NE(read_file(win::user_protection_key_path()), read_file(win::machine_protection_key_path()));
}

TEST_F(DataProtection, AnyChangedByteOrEntropyGivesInvalidData) {
  const bytes entropy = text_bytes("entropy");
  for (DWORD flags : {DWORD{0}, CRYPTPROTECT_LOCAL_MACHINE}) {
    result p = protect(text_bytes("secret text"), flags, &entropy);
    ASSERT_TRUE(p.ok);
    for (std::size_t i = 0; i < p.data.size(); ++i) {
      bytes changed = p.data;
      // Flips one bit in each byte in turn, in the header as well as in the text: 11 characters +
      // 38 = 49 variants per scope. A changed version, scope or key id must give the same error as
      // a changed text.
      changed[i] ^= 0x01;
      result u = unprotect(changed, &entropy);
      EXPECT_FALSE(u.ok) << "byte " << i;
      EXPECT_EQ(u.error, static_cast<DWORD>(ERROR_INVALID_DATA)) << "byte " << i;
    }
    // One differs only in its last letter, the other has the right entropy as its prefix, so
    // neither a partial comparison nor a cut-off length would pass.
    const bytes other = text_bytes("entropx"), longer = text_bytes("entropy!");
    for (const bytes* salt : {static_cast<const bytes*>(nullptr), &other, &longer}) {
      result u = unprotect(p.data, salt);
      EXPECT_FALSE(u.ok);
      EXPECT_EQ(u.error, static_cast<DWORD>(ERROR_INVALID_DATA));
    }
    // 37 is one byte short of the fixed 38, so no complete header and tag can be there; the last
    // size loses one byte of a blob that is otherwise whole.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{37}, p.data.size() - 1}) {
      result u = unprotect(bytes(p.data.begin(), p.data.begin() + static_cast<long>(size)), &entropy);
      EXPECT_FALSE(u.ok) << size;
      EXPECT_EQ(u.error, static_cast<DWORD>(ERROR_INVALID_DATA)) << size;
    }
  }
}

TEST_F(DataProtection, TheScopeComesFromTheBlobAndOtherKeysFail) {
  result user_blob = protect(text_bytes("mine"), 0);
  result machine_blob = protect(text_bytes("ours"), CRYPTPROTECT_LOCAL_MACHINE);
  ASSERT_TRUE(user_blob.ok && machine_blob.ok);
  // Another user of this machine: the machine's blob opens, the user's does not.
  use_hives("other-user", "machine");
  // Makes the other user's key first, so the failure below comes from a wrong key and not from a
  // missing one.
  ASSERT_TRUE(protect(text_bytes("theirs"), 0).ok);
  EXPECT_TRUE(unprotect(machine_blob.data).ok);
  result u = unprotect(user_blob.data);
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.error, static_cast<DWORD>(ERROR_INVALID_DATA));
  // The same user on another machine: the reverse.
  use_hives("user", "other-machine");
  // Makes the other machine's key for the same reason.
  ASSERT_TRUE(protect(text_bytes("theirs"), CRYPTPROTECT_LOCAL_MACHINE).ok);
  EXPECT_TRUE(unprotect(user_blob.data).ok);
  u = unprotect(machine_blob.data);
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.error, static_cast<DWORD>(ERROR_INVALID_DATA));
  // A machine whose key was never made cannot open it either, and unprotecting makes no key.
  use_hives("user", "fresh-machine");
  u = unprotect(machine_blob.data);
  EXPECT_EQ(u.error, static_cast<DWORD>(ERROR_INVALID_DATA));
  // The path follows the current hive, so this looks in the fresh-machine folder.
  EXPECT_FALSE(fs::exists(win::machine_protection_key_path()));
}

TEST_F(DataProtection, OnlyAnElevatedProcessMakesTheMachineKey) {
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  // The folder is new, so this call would have to create the machine's key, which is the step that
  // needs elevation.
  result p = protect(text_bytes("x"), CRYPTPROTECT_LOCAL_MACHINE);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(fs::exists(win::machine_protection_key_path()));
  EXPECT_TRUE(protect(text_bytes("x"), 0).ok) << "the user's own key needs no elevation";
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  ASSERT_TRUE(protect(text_bytes("x"), CRYPTPROTECT_LOCAL_MACHINE).ok);
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  p = protect(text_bytes("y"), CRYPTPROTECT_LOCAL_MACHINE);
  ASSERT_TRUE(p.ok) << "once made, every process uses it";
  EXPECT_TRUE(unprotect(p.data).ok);
}

// Spoils one key file at a time, expects both directions to be refused, then restores the file.
// Giving a file to another account needs root.
TEST_F(DataProtection, KeyFilesThisAccountMayNotTrustAreRefused) {
  result user_blob = protect(text_bytes("mine"), 0);
  result machine_blob = protect(text_bytes("ours"), CRYPTPROTECT_LOCAL_MACHINE);
  ASSERT_TRUE(user_blob.ok && machine_blob.ok);
  const std::string user_key = win::user_protection_key_path(), machine_key = win::machine_protection_key_path();
  // Kept so that each case can put the good key back; without that, the next case would start from
  // a spoilt file.
  const bytes user_bytes = read_file(user_key), machine_bytes = read_file(machine_key);
  struct Case {
    const char* what;
    bool machine;
    // Receives the path of the key file and changes the file, its mode or its owner.
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"user key readable by others", false, [](const std::string& p) { ::chmod(p.c_str(), 0644); }},
      {"user key writable by the group", false, [](const std::string& p) { ::chmod(p.c_str(), 0620); }},
      {"user key of another account", false, [](const std::string& p) { (void)::chown(p.c_str(), k_other_account, k_other_account); }},
      {"user key cut short", false, [](const std::string& p) { fs::resize_file(p, 31); }},
      {"user key a link", false,
       [](const std::string& p) {
         fs::rename(p, p + ".real");
         fs::create_symlink(p + ".real", p);
       }},
      {"machine key writable by others", true, [](const std::string& p) { ::chmod(p.c_str(), 0666); }},
      {"machine key of another account", true, [](const std::string& p) { (void)::chown(p.c_str(), k_other_account, k_other_account); }},
      {"machine key a folder", true,
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
  };
  for (const Case& c : cases) {
    const std::string& key = c.machine ? machine_key : user_key;
    c.spoil(key);
    result p = protect(text_bytes("x"), c.machine ? CRYPTPROTECT_LOCAL_MACHINE : 0);
    EXPECT_FALSE(p.ok) << c.what;
    // Access denied, not invalid data: in most cases the file still holds the right bytes, so it
    // is its owner, mode or type that is refused.
    EXPECT_EQ(p.error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    result u = unprotect(c.machine ? machine_blob.data : user_blob.data);
    EXPECT_FALSE(u.ok) << c.what;
    EXPECT_EQ(u.error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    // Clears whatever the case left, be it a file, a folder or a link. remove_all deletes a link
    // and not its target, so the renamed original goes separately; removing a name that does not
    // exist is harmless.
    fs::remove_all(key);
    fs::remove(key + ".real");
    // Writing a new file also undoes a change of owner. Its mode comes from the umask, so it is
    // set explicitly afterwards.
    write_file(key, c.machine ? machine_bytes : user_bytes);
    ::chmod(key.c_str(), c.machine ? 0644 : 0600);
    EXPECT_TRUE(unprotect(c.machine ? machine_blob.data : user_blob.data).ok) << c.what << ": the good key again";
  }
}

TEST_F(DataProtection, ASecondAccountSharesOnlyTheMachineKey) {
  result user_blob = protect(text_bytes("root's own"), 0);
  result machine_blob = protect(text_bytes("for everyone"), CRYPTPROTECT_LOCAL_MACHINE);
  ASSERT_TRUE(user_blob.ok && machine_blob.ok);
  const std::string shared = folder_ + "/shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  write_file(shared + "/user.blob", user_blob.data);
  write_file(shared + "/machine.blob", machine_blob.data);
  fs::create_directories(folder_ + "/nobody");
  // The child must be able to make its own user key in this folder.
  ASSERT_EQ(::chown((folder_ + "/nobody").c_str(), k_other_account, k_other_account), 0);
  // Set before the fork, so that the child inherits these paths and the missing elevation.
  use_hives("nobody", "machine");
  ::unsetenv("QUILLMERE_ELEVATED");

  // The child cannot report through the test framework, as its failures would stay in its own copy
  // of the process. Each return code names the step that went wrong.
  const int answer = as_other_account([&] {
    if (!unprotect(read_file(shared + "/machine.blob")).ok) return 1;
    result theirs = unprotect(read_file(shared + "/user.blob"));
    // The second account has no user key yet, and that must look the same as a wrong one.
    if (theirs.ok || theirs.error != ERROR_INVALID_DATA) return 2;
    result own = protect(text_bytes("nobody's"), CRYPTPROTECT_LOCAL_MACHINE);
    if (!own.ok) return 3;
    write_file(shared + "/from-nobody.blob", own.data);
    if (!protect(text_bytes("nobody's own"), 0).ok) return 4;
    // Reading the other account's user key directly is refused by its mode.
    if (::access((folder_ + "/user/user.db3.key").c_str(), R_OK) == 0) return 5;
    ::setenv("QUILLMERE_MACHINE_HIVE", (shared + "/new-machine/machine.db3").c_str(), 1);
    // The shared folder has mode 0777, so the file system would allow a new key there; the refusal
    // has to come from the missing elevation.
    result made = protect(text_bytes("x"), CRYPTPROTECT_LOCAL_MACHINE);
    if (made.ok || made.error != ERROR_ACCESS_DENIED) return 6;
    return 0;
  });
  EXPECT_EQ(answer, 0);
  use_hives("user", "machine");
  // The blob the other account made with the machine's key opens here, which shows that the key is
  // shared in both directions.
  result back = unprotect(read_file(shared + "/from-nobody.blob"));
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.data, text_bytes("nobody's"));
}

TEST_F(DataProtection, RacingCreatorsAgreeOnOneKey) {
  // Threads of one process.
  std::vector<bytes> blobs(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that already has its full size, so no lock
  // is needed.
  for (std::size_t i = 0; i < blobs.size(); ++i)
    threads.emplace_back([&, i] { blobs[i] = protect(text_bytes("thread " + std::to_string(i)), 0).data; });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    // No user key existed when the threads started. Had two of them kept different keys, at least
    // one blob would fail to open now.
    result u = unprotect(blobs[i]);
    ASSERT_TRUE(u.ok) << i;
    EXPECT_EQ(u.data, text_bytes("thread " + std::to_string(i)));
  }
  // Processes, each the first to want the machine's key.
  std::vector<pid_t> children;
  // The threads above used only the user scope, so the machine's key is still to be made. They are
  // joined before the fork, since a child copies only the forking thread and would keep any lock
  // another one held.
  for (int i = 0; i < 6; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      result p = protect(text_bytes("process " + std::to_string(i)), CRYPTPROTECT_LOCAL_MACHINE);
      if (p.ok) write_file(folder_ + "/blob" + std::to_string(i), p.data);
      ::_exit(p.ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Waits for all the children before their blobs are read.
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < 6; ++i) {
    result u = unprotect(read_file(folder_ + "/blob" + std::to_string(i)));
    ASSERT_TRUE(u.ok) << i;
    EXPECT_EQ(u.data, text_bytes("process " + std::to_string(i)));
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder_ + "/machine")) files += entry.path().filename() != "machine.db3.key";
  EXPECT_EQ(files, 0u) << "no private file of a creator is left behind";
}

TEST_F(DataProtection, ParametersAndDescription) {
  // One byte, without the terminator of the literal.
  DATA_BLOB in{1, const_cast<BYTE*>(reinterpret_cast<const BYTE*>("x"))}, out{0, nullptr};
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A length without a pointer has to be refused before it is read.
  DATA_BLOB bad_entropy{4, nullptr};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, &bad_entropy, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(CryptProtectData(&in, L"ignored", nullptr, nullptr, nullptr, 0, &out));
  LPWSTR description = nullptr;
  DATA_BLOB plain{0, nullptr};
  ASSERT_TRUE(CryptUnprotectData(&out, &description, nullptr, nullptr, nullptr, 0, &plain));
  ASSERT_NE(description, nullptr);
  // The description given to CryptProtectData is accepted but not kept. What comes back is an
  // empty string, not null, and the caller still has to free it.
  EXPECT_STREQ(description, L"");
  LocalFree(description);
  LocalFree(plain.pbData);
  EXPECT_FALSE(CryptUnprotectData(&out, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  LocalFree(out.pbData);
}

}  // namespace
