// Registry values over real hives: defaults, the number cache, texts, protected values, the legacy form and the saved-users map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "utils/settings/protection_keys.h"
#include "utils/settings/registry_value.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

using ATL::CStringW;
using bytes = std::vector<BYTE>;
using qm_test::SettingsTest;

// Checks the registry value templates from both sides: through the objects, and as raw bytes put
// into or taken from the hives by the fixture's helpers. Two builders make stored forms by hand,
// the older scrambled one and the protected one, so that damaged or foreign values can be fed to a
// reader. The cache tests move the clock with advance() and count registry reads instead of
// waiting. The later tests cover the saved-users map, whose entries are length-prefixed UTF-16
// texts inside one protected value. Fresh objects are built wherever a cached number or an already
// loaded map would hide what is stored.
constexpr wchar_t k_key[] = L"SOFTWARE\\Quillmere\\Test";
// HRESULT_FROM_WIN32(ERROR_MORE_DATA), the answer to a size request or a short buffer.
constexpr HRESULT k_more_data = static_cast<HRESULT>(0x800700EA);

bytes utf16le(const std::wstring& text, bool terminator) { return win::wide_to_utf16le(text, terminator); }

// A value in the scrambled form older versions wrote: each byte XORed with the key stream, then
// the trailer of the whole length.
bytes legacy_value(const bytes& plain) {
  bytes stored(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) stored[i] = plain[i] ^ settings_protection::legacy_key_byte(i);
  // The trailer is made for the length including its own two bytes: "ab" with its terminator is 6
  // bytes, so the trailer is that of 8.
  const auto trailer = settings_protection::legacy_trailer(plain.size() + 2);
  stored.push_back(trailer[0]);
  stored.push_back(trailer[1]);
  return stored;
}

bytes protected_value(const bytes& plain) {
  DWORD size = 0;
  // The first call has no buffer and only learns the size; the second one fills a buffer of that
  // size.
  EXPECT_EQ(EncryptSecureBlob(plain.data(), static_cast<DWORD>(plain.size()), nullptr, &size), k_more_data);
  bytes out(size);
  EXPECT_EQ(EncryptSecureBlob(plain.data(), static_cast<DWORD>(plain.size()), out.data(), &size), S_OK);
  return out;
}

using RegistryValues = SettingsTest;

// A number of the other width is not converted: a stored DWORD leaves the 64-bit reader at its
// default 9, and a stored QWORD leaves the 32-bit reader at 7. Four bytes of REG_BINARY are
// refused as well, although the length fits.
TEST_F(RegistryValues, NumbersReadTheirDefaultUnlessTheStoredTypeFits) {
  const DWORD dword = 42;
  const ULONGLONG qword = 0x1122334455667788ull;
  struct Case {
    const char* what;
    std::function<void()> store;
    DWORD expected_dword;
    ULONGLONG expected_qword;
  } cases[] = {
      {"missing", [] {}, 7, 9},
      {"a DWORD", [&] { set_dword(k_key, L"N", dword); }, 42, 9},
      {"a QWORD", [&] { set_raw(k_key, L"N", REG_QWORD, &qword, sizeof(qword)); }, 7, qword},
      {"a text", [] { set_text(k_key, L"N", L"42"); }, 7, 9},
      {"binary of four bytes", [&] { set_raw(k_key, L"N", REG_BINARY, &dword, sizeof(dword)); }, 7, 9},
  };
  // The cases share one value, each overwriting the one before, so "missing" has to come first.
  for (const Case& c : cases) {
    c.store();
    // New objects in each round: an object kept from the round before would answer from its cache.
    CRegistryValue<DWORD> number(k_key, L"N", 7);
    CRegistryValue<ULONGLONG> wide(k_key, L"N", 9);
    EXPECT_EQ(number.GetValue(), c.expected_dword) << c.what;
    EXPECT_EQ(wide.GetValue(), c.expected_qword) << c.what;
  }
}

TEST_F(RegistryValues, NumbersAreReadAtMostOncePerTenSeconds) {
  // A text where a number is expected: every read reaches the value and fails.
  set_text(k_key, L"N", L"not a number");
  // Two objects on the same value, each with its own cache, so a write through one shows when the
  // other looks again.
  CRegistryValue<DWORD> reader(k_key, L"N", 1);
  CRegistryValue<DWORD> writer(k_key, L"N", 1);
  long before = win::registry_value_queries();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(reader.GetValue(), 1u);
  EXPECT_EQ(win::registry_value_queries() - before, 1) << "one read for a thousand asks";

  // The failed read is remembered as long as a value would be.
  writer.SetValue(5);
  // The reader's only read was at second 0. At 9 it still answers from its cache, and the one
  // second added below reaches the limit of 10.
  advance(9);
  before = win::registry_value_queries();
  EXPECT_EQ(reader.GetValue(), 1u) << "another writer's change is not seen before 10 s";
  EXPECT_EQ(win::registry_value_queries(), before);
  advance(1);
  EXPECT_EQ(reader.GetValue(), 5u) << "after 10 s it is";
  EXPECT_EQ(win::registry_value_queries() - before, 1);

  // The writer's own change shows at once.
  writer.SetValue(6);
  // The write through this object shows without moving the clock, while the reader keeps the 5 it
  // read a moment ago until ten more seconds have passed.
  EXPECT_EQ(writer.GetValue(), 6u);
  EXPECT_EQ(reader.GetValue(), 5u);
  advance(10);
  EXPECT_EQ(reader.GetValue(), 6u);

  CRegistryValue<ULONGLONG> wide(k_key, L"W", 3);
  EXPECT_EQ(wide.GetValue(), 3u);
  // 2^40 needs more than 32 bits, so a value cut to a DWORD on the way would come back as 0.
  wide.SetValue(1ull << 40);
  EXPECT_EQ(wide.GetValue(), 1ull << 40);
}

TEST_F(RegistryValues, AFailedWriteStillDropsTheCache) {
  CRegistryValue<DWORD> number(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QuillmereSyncService", L"Port", 80);
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  // Puts the default 80 into the object's cache, which the failed write below has to drop.
  EXPECT_EQ(number.GetValue(), 80u);
  EXPECT_FALSE(number.WriteValue(8080)) << "the machine hive needs elevation";
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  // Another object stores 81 while the clock stands still. If the failed write had kept the cache,
  // the first object would go on answering 80.
  CRegistryValue<DWORD>(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QuillmereSyncService", L"Port", 80).SetValue(81);
  // Counted from here, so that the other object's reads are left out.
  const long before = win::registry_value_queries();
  EXPECT_EQ(number.GetValue(), 81u) << "the next read went to the registry";
  EXPECT_EQ(win::registry_value_queries() - before, 1);
}

TEST_F(RegistryValues, TextsAreReadAtEveryCallAndWrittenOnlyWhenTheyChange) {
  CRegistryValue<CStringW> text(L"SOFTWARE\\%APP_NAME%\\Texts", L"Name", L"default");
  EXPECT_EQ(text.GetValue(), CStringW(L"default"));
  // The value does not exist and reads as the default, so setting that same text must not even
  // create the key.
  text.SetValue(L"default");
  EXPECT_FALSE(key_exists(L"SOFTWARE\\Quillmere\\Texts")) << "a text equal to the default creates nothing";
  text.SetValue(L"Ünïcödé 😀");
  DWORD type = 0;
  bytes stored;
  ASSERT_TRUE(get_raw(L"SOFTWARE\\Quillmere\\Texts", L"Name", type, stored)) << "macros expanded in the path";
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(text.GetValueName(), CStringW(L"Name"));
  const long before = win::registry_value_queries();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text.GetValue(), CStringW(L"Ünïcödé 😀"));
  // At least three, because one reading of a text may query the registry more than once.
  EXPECT_GE(win::registry_value_queries() - before, 3) << "texts are never cached";
  set_text(L"SOFTWARE\\Quillmere\\Texts", L"Name", L"changed elsewhere");
  EXPECT_EQ(text.GetValue(), CStringW(L"changed elsewhere"));
  set_dword(L"SOFTWARE\\Quillmere\\Texts", L"Name", 3);
  EXPECT_EQ(text.GetValue(), CStringW(L"default")) << "another type reads as the default";
  EXPECT_TRUE(text.DeleteValue());
  // The second deletion finds nothing and says so.
  EXPECT_FALSE(text.DeleteValue());
}

TEST_F(RegistryValues, ProtectedTextsRoundTripAsUtf16) {
  CRegistryValue<CStringW, CSecureRegistryValueBase> secret(k_key, L"Secret", L"");
  const CStringW text = L"pässwörd 😀";
  secret.SetValue(text);
  EXPECT_EQ(secret.GetValue(), text);
  DWORD type = 0;
  bytes stored;
  ASSERT_TRUE(get_raw(k_key, L"Secret", type, stored));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  // An assertion that stops the test, since the comparison below reads the first 11 bytes, the
  // length of "qmprotect:1".
  ASSERT_GT(stored.size(), 11u);
  EXPECT_EQ(std::string(stored.begin(), stored.begin() + 11), "qmprotect:1");
  const bytes plain = utf16le(text.GetString(), true);
  EXPECT_EQ(plain.size(), (9u + 2u + 1u) * 2u) << "nine characters, a surrogate pair and the terminator";
  // The first eight bytes, four UTF-16 units, are enough to show a stretch of readable text.
  EXPECT_EQ(std::search(stored.begin(), stored.end(), plain.begin(), plain.begin() + 8), stored.end())
      << "nothing of the text in the clear";
  DWORD size = 0;
  // The stored type is REG_BINARY, yet the protected value answers a request for REG_SZ, with the
  // plain bytes and their terminator.
  ASSERT_TRUE(secret.QueryValue(REG_SZ, nullptr, &size));
  bytes read(size);
  ASSERT_TRUE(secret.QueryValue(REG_SZ, read.data(), &size));
  EXPECT_EQ(read, plain);
}

TEST_F(RegistryValues, ProtectedValuesThatCannotBeReadGiveTheDefault) {
  const bytes plain = utf16le(L"secret", true);
  struct Case {
    // value builds the bytes and then runs once they are stored, so a case can write under one set
    // of hives and read under another. after puts the usual hives back for the next case.
    const char* what;
    std::function<bytes()> value;
    std::function<void()> then = [] {};
    std::function<void()> after = [] {};
  };
  Case cases[] = {
      {"version digit 0",
       [&] {
         bytes v = protected_value(plain);
         // Offset 10 is the last byte of the 11-byte header, the version digit; only '1' is
         // accepted.
         v[10] = '0';
         return v;
       }},
      {"version digit 2",
       [&] {
         bytes v = protected_value(plain);
         v[10] = '2';
         return v;
       }},
      {"a bad header",
       [&] {
         bytes v = protected_value(plain);
         v[3] = 'X';
         return v;
       }},
      {"a changed byte",
       [&] {
         bytes v = protected_value(plain);
         // One flipped bit near the end of the blob must make the whole value unreadable, not just
         // alter some of the text.
         v[v.size() - 3] ^= 0x40;
         return v;
       }},
      {"one byte", [] { return bytes{'q'}; }},
      {"a header without blob", [] { return bytes{'q', 'm', 'p', 'r', 'o', 't', 'e', 'c', 't', ':', '1'}; }},
      // A protected value whose last two bytes equal the legacy trailer is still read as protected.
      {"a header and the legacy trailer",
       [] {
         // The bytes after the header are no real blob. If the trailer were looked at first, they
         // would be unscrambled into some text instead of giving the default.
         bytes v = {'q', 'm', 'p', 'r', 'o', 't', 'e', 'c', 't', ':', '1', 'a', 0, 'b', 0, 0, 0};
         const auto trailer = settings_protection::legacy_trailer(v.size() + 2);
         v.push_back(trailer[0]);
         v.push_back(trailer[1]);
         return v;
       }},
      {"another machine's key", [&] { return protected_value(plain); }, [this] { use_hives("user", "other-machine"); },
       [this] { use_hives("user", "machine"); }},
      {"another account's own key",
       [&] {
         DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())}, out{0, nullptr};
         // The blob is made under the other account's hives, and without flags it is bound to that
         // account. The usual hives must be back before the loop stores the value, or it would
         // land in the wrong user's registry.
         use_hives("other-user", "machine");
         EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
         use_hives("user", "machine");
         bytes v = {'q', 'm', 'p', 'r', 'o', 't', 'e', 'c', 't', ':', '1'};
         // The header is put on by hand, so that the value fails at the decryption and not at the
         // header check. CryptProtectData allocates the blob, hence the LocalFree.
         v.insert(v.end(), out.pbData, out.pbData + out.cbData);
         LocalFree(out.pbData);
         return v;
       }},
  };
  for (const Case& c : cases) {
    const bytes value = c.value();
    set_binary(k_key, L"Secret", value);
    c.then();
    // A default that is not empty tells a refused value from one that was read as an empty text.
    CRegistryValue<CStringW, CSecureRegistryValueBase> secret(k_key, L"Secret", L"fallback");
    EXPECT_EQ(secret.GetValue(), CStringW(L"fallback")) << c.what;
    c.after();
  }
  set_text(k_key, L"Secret", L"secret");
  EXPECT_EQ((CRegistryValue<CStringW, CSecureRegistryValueBase>(k_key, L"Secret", L"fallback").GetValue()),
            CStringW(L"fallback"))
      << "a plain text is no protected value";
}

TEST_F(RegistryValues, TheLegacyScrambledFormIsRead) {
  // The empty text still has its two terminator bytes, so four bytes are stored. The last text
  // starts with the header's characters, but they are stored scrambled and as UTF-16, so they must
  // not be taken for the header.
  for (const wchar_t* text : {L"", L"ab", L"old password", L"qmprotect:1 lookalike"}) {
    set_binary(k_key, L"Old", legacy_value(utf16le(text, true)));
    CRegistryValue<CStringW, CSecureRegistryValueBase> old(k_key, L"Old", L"fallback");
    EXPECT_EQ(old.GetValue(), CStringW(text)) << "a legacy text";
    // Reading accepts the old form, and the next write replaces it with the protected one.
    old.SetValue(L"new");
    DWORD type = 0;
    bytes stored;
    ASSERT_TRUE(get_raw(k_key, L"Old", type, stored));
    EXPECT_EQ(std::string(stored.begin(), stored.begin() + 11), "qmprotect:1") << "rewritten in the new form";
  }
}

TEST_F(RegistryValues, TheSizeProtocolsOfProtectionAndReading) {
  const bytes plain = utf16le(L"size me", true);
  const bytes whole = protected_value(plain);
  const DWORD needed = static_cast<DWORD>(whole.size());
  // Eight bytes more than needed, for the case with room to spare, where the returned size must
  // shrink to the bytes really written.
  bytes buffer(needed + 8);
  struct Case {
    const char* what;
    bool encrypt;
    bool null_input;
    bool null_size;
    bool null_buffer;
    DWORD size;
    HRESULT expected;
    DWORD expected_size;
  };
  const DWORD plain_size = static_cast<DWORD>(plain.size());
  // A null buffer has two meanings: with too small a size it asks for the length and gets the
  // more-data code, with enough size it is an invalid argument. Both report the needed size, as a
  // buffer one byte short does.
  const Case cases[] = {
      {"protect: no input", true, true, false, false, needed, E_INVALIDARG, needed},
      {"protect: no size", true, false, true, false, 0, E_INVALIDARG, 0},
      {"protect: size request", true, false, false, true, 0, k_more_data, needed},
      {"protect: one byte short", true, false, false, false, needed - 1, k_more_data, needed},
      {"protect: room but no buffer", true, false, false, true, needed, E_INVALIDARG, needed},
      {"protect: room to spare", true, false, false, false, needed + 8, S_OK, needed},
      {"unprotect: no input", false, true, false, false, plain_size, E_INVALIDARG, plain_size},
      {"unprotect: no size", false, false, true, false, 0, E_INVALIDARG, 0},
      {"unprotect: size request", false, false, false, true, 0, k_more_data, plain_size},
      {"unprotect: one byte short", false, false, false, false, plain_size - 1, k_more_data, plain_size},
      {"unprotect: room but no buffer", false, false, false, true, plain_size, E_INVALIDARG, plain_size},
      {"unprotect: exact room", false, false, false, false, plain_size, S_OK, plain_size},
  };
  for (const Case& c : cases) {
    DWORD size = c.size;
    // A separate pointer, so that a case can leave the size out while the local variable stays at
    // hand for the check below.
    DWORD* size_ptr = c.null_size ? nullptr : &size;
    BYTE* out = c.null_buffer ? nullptr : buffer.data();
    // Decryption starts after the 11 header bytes, which protection adds but decryption does not
    // expect.
    HRESULT hr = c.encrypt ? EncryptSecureBlob(c.null_input ? nullptr : plain.data(), plain_size, out, size_ptr)
                           : DecryptSecureBlob(c.null_input ? nullptr : whole.data() + 11, needed - 11, out, size_ptr);
    EXPECT_EQ(hr, c.expected) << c.what;
    if (!c.null_size) {
      EXPECT_EQ(size, c.expected_size) << c.what;
    }
    if (hr == S_OK && c.encrypt) {
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 11), "qmprotect:1");
    }
    if (hr == S_OK && !c.encrypt) {
      EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + plain_size), plain);
    }
  }
  // The plain text is 16 bytes (seven characters and a terminator), so 64 is ample and the failure
  // comes from the header, not from a lack of room.
  DWORD size = 64;
  EXPECT_EQ(DecryptSecureBlob(whole.data(), needed, buffer.data(), &size), HRESULT_FROM_WIN32(ERROR_INVALID_DATA))
      << "the header is not part of the blob";

  // The protected value's reads follow the same protocol in plain bytes.
  set_binary(k_key, L"Sized", whole);
  CSecureRegistryValueBase value(k_key, L"Sized");
  size = 0;
  // Unlike DecryptSecureBlob, a size request succeeds here; a buffer that is too short fails but
  // still reports the full size.
  EXPECT_TRUE(value.QueryValue(REG_BINARY, nullptr, &size));
  EXPECT_EQ(size, plain_size);
  size = plain_size - 1;
  EXPECT_FALSE(value.QueryValue(REG_BINARY, buffer.data(), &size));
  EXPECT_EQ(size, plain_size);
  size = plain_size + 10;
  EXPECT_TRUE(value.QueryValue(REG_BINARY, buffer.data(), &size));
  EXPECT_EQ(size, plain_size);
  EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + plain_size), plain);
}

TEST_F(RegistryValues, ThreadsProtectingAtOnceReadEachOther) {
  constexpr int k_threads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread counts in its own element, so no lock is
  // needed. The counts are checked after the joins.
  std::vector<int> failures(k_threads, 0);
  for (int t = 0; t < k_threads; ++t) {
    // t is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([t, &failures] {
      const std::wstring name = L"Value" + std::to_wstring(t);
      CRegistryValue<CStringW, CSecureRegistryValueBase> mine(k_key, name.c_str(), L"");
      for (int i = 0; i < 10; ++i) {
        const std::wstring text = L"thread " + std::to_wstring(t) + L" round " + std::to_wstring(i);
        mine.SetValue(text.c_str());
        if (mine.GetValue() != CStringW(text.c_str())) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < k_threads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    const std::wstring name = L"Value" + std::to_wstring(t);
    CRegistryValue<CStringW, CSecureRegistryValueBase> other(k_key, name.c_str(), L"");
    // Round 9 is the last of the ten, read through a new object to show that it reached the
    // registry.
    EXPECT_EQ(other.GetValue(), CStringW((L"thread " + std::to_wstring(t) + L" round 9").c_str()));
  }
}

using SavedUsers = SettingsTest;
using secure_map = CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>;

// One entry of the stored map: key, then value, each as a 4-byte length, low byte first, and the
// UTF-16 bytes without a terminator. The key "ab" gives 04 00 00 00 61 00 62 00.
bytes entry(const std::wstring& key, const std::wstring& value) {
  bytes out;
  for (const bytes& part : {utf16le(key, false), utf16le(value, false)}) {
    const auto length = static_cast<std::uint32_t>(part.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(length >> (8 * i)));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST_F(SavedUsers, TheMapRoundTripsInItsByteLayout) {
  secure_map users(k_key, L"Users");
  users.SetAt(L"alice", L"pässwörd");
  users.SetAt(L"bob 😀", L"");
  DWORD size = 0;
  ASSERT_TRUE(users.QueryValue(REG_BINARY, nullptr, &size));
  bytes plain(size);
  ASSERT_TRUE(users.QueryValue(REG_BINARY, plain.data(), &size));
  const bytes alice = entry(L"alice", L"pässwörd"), bob = entry(L"bob 😀", L"");
  // The order of the entries in the map is not fixed, so each is searched for; the sum of the
  // sizes shows that nothing else is stored.
  EXPECT_EQ(plain.size(), alice.size() + bob.size());
  // Five units make 10 bytes and eight make 16, which with two lengths of 4 gives 34.
  EXPECT_EQ(alice.size(), 4u + 10u + 4u + 16u) << "lengths are UTF-16 units times two";
  EXPECT_NE(std::search(plain.begin(), plain.end(), alice.begin(), alice.end()), plain.end());
  EXPECT_NE(std::search(plain.begin(), plain.end(), bob.begin(), bob.end()), plain.end());

  secure_map again(k_key, L"Users");
  EXPECT_EQ(again.GetCount(), 2u);
  EXPECT_EQ(again[L"alice"], CStringW(L"pässwörd"));
  EXPECT_EQ(again[L"bob 😀"], CStringW(L""));
  EXPECT_TRUE(again[L"carol"].IsEmpty());
  // Looking up an unknown name with [] inserts it with an empty text, so a mere lookup changes the
  // count of that object.
  EXPECT_EQ(again.GetCount(), 3u) << "index access adds the key in memory";
  EXPECT_EQ(secure_map(k_key, L"Users").GetCount(), 2u) << "but not in the registry";
}

// Each write comes from a new object that has loaded nothing yet, so SetAt must bring in the
// stored entries first or each write would wipe out the others. A repeated name replaces its
// password and adds no entry.
TEST_F(SavedUsers, SetAtKeepsTheStoredEntries) {
  secure_map(k_key, L"Users").SetAt(L"alice", L"one");
  secure_map(k_key, L"Users").SetAt(L"bob", L"two");
  secure_map(k_key, L"Users").SetAt(L"alice", L"three");
  secure_map users(k_key, L"Users");
  EXPECT_EQ(users.GetCount(), 2u);
  EXPECT_EQ(users[L"alice"], CStringW(L"three"));
  EXPECT_EQ(users[L"bob"], CStringW(L"two"));
}

TEST_F(SavedUsers, DamagedSerialisationsKeepTheEntriesBeforeTheDamage) {
  const bytes first = entry(L"alice", L"one"), second = entry(L"bob", L"two");
  struct Case {
    const char* what;
    bytes tail;
    std::size_t expected;
  } cases[] = {
      {"whole", second, 2},
      {"cut in the key length", bytes(second.begin(), second.begin() + 2), 1},
      {"cut in the key", bytes(second.begin(), second.begin() + 6), 1},
      {"cut in the value length", bytes(second.begin(), second.begin() + 11), 1},
      {"cut in the value", bytes(second.begin(), second.end() - 1), 1},
      {"a key length with its top bit", {0x02, 0x00, 0x00, 0x80, 'x', 0}, 1},
      {"a value length with its top bit", {0x02, 0x00, 0x00, 0x00, 'x', 0, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
  };
  for (const Case& c : cases) {
    bytes plain = first;
    plain.insert(plain.end(), c.tail.begin(), c.tail.end());
    set_binary(k_key, L"Users", protected_value(plain));
    secure_map users(k_key, L"Users");
    // Damage in the tail is not a failed load: what was read before it is kept, and Load() still
    // says true.
    EXPECT_TRUE(users.Load()) << c.what;
    EXPECT_EQ(users.GetCount(), c.expected) << c.what;
    EXPECT_EQ(users[L"alice"], CStringW(L"one")) << c.what;
  }
}

// Serialize appends to one buffer and returns the total so far, so the sums build on each other:
// 14, then 1222, then 5230 bytes. The first long text alone is over a kilobyte, and the second
// needs several more at once.
TEST_F(SavedUsers, SerialiseGrowsTheBufferByKilobytes) {
  secure_map users(k_key, L"Users");
  EXPECT_EQ(users.Serialize(L"ab", L"c"), 4u + 4u + 4u + 2u);
  const std::wstring long_key(600, L'k');
  EXPECT_EQ(users.Serialize(long_key.c_str(), L""), 14u + 4u + 1200u + 4u);
  const std::wstring huge(2000, L'v');
  EXPECT_EQ(users.Serialize(L"", huge.c_str()), 1222u + 8u + 4000u);
  users.SetAt(long_key.c_str(), huge.c_str());
  // Reads both long texts back through a new object, to show that nothing was cut while the buffer
  // grew.
  EXPECT_EQ(secure_map(k_key, L"Users")[long_key.c_str()], CStringW(huge.c_str()));
}

TEST_F(SavedUsers, TheMapIsLoadedOncePerObject) {
  secure_map first(k_key, L"Users");
  first.SetAt(L"alice", L"one");
  // This object loads alice's entry and stores both, yet the first one keeps the map it already
  // holds.
  secure_map(k_key, L"Users").SetAt(L"bob", L"two");
  EXPECT_EQ(first.GetCount(), 1u) << "another writer's change is not seen by a loaded map";
  // Load() on a value that does not exist reports false, unlike one with a damaged tail.
  EXPECT_FALSE(secure_map(k_key, L"Missing").Load());
}

}  // namespace
