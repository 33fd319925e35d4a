// Structured storage: a tree of streams and storages on global memory copied into a second one,
// committed and read back, element names and existing elements, docfiles that delete themselves,
// and bytes that hold no storage.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/tests/files_test_support.h"
#include "platform/windows.h"

namespace {

// With STGM_CREATE an existing element or file is replaced. Passing k_open to a create call leaves
// that flag out, which is how the tests provoke STG_E_FILEALREADYEXISTS.
constexpr DWORD k_create = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD k_open = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr CLSID k_class = win::guid_from_text("8f9e0d1c-2b3a-4c5d-8e7f-0a1b2c3d4e5f");

// A failed assertion leaves only this helper; the calling test goes on.
void put_text(IStream* stream, const std::string& text) {
  ULONG written = 0;
  ASSERT_EQ(stream->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
}

// Reads from the stream's current position in pieces of up to 16 bytes and appends only the bytes
// received, until a read brings none.
std::string read(IStream* stream) {
  std::string text;
  char buffer[16];
  ULONG got = 0;
  while (stream->Read(buffer, sizeof buffer, &got) == S_OK && got) text.append(buffer, got);
  return text;
}

std::string stream_text(IStorage* storage, const wchar_t* name) {
  ATL::CComPtr<IStream> stream;
  // A marker that differs from the empty string, so an absent stream is not mistaken for an empty
  // one.
  if (storage->OpenStream(name, nullptr, k_open, 0, &stream) != S_OK) return "<none>";
  return read(stream);
}

class Storage : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = win::live_movable_blocks(); }
  // Runs after the locals of the test body are gone, so their pointers have already released the
  // blocks they owned.
  void TearDown() override { EXPECT_EQ(win::live_movable_blocks(), blocks_) << "a global block was not freed"; }
  std::size_t blocks_ = 0;
};

TEST_F(Storage, ATreeCopiedIntoASecondStorageAndCommittedReadsBackFromItsBlock) {
  ATL::CComPtr<ILockBytes> first_bytes, second_bytes;
  // TRUE makes the lock bytes own their memory block and free it with their last release.
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &first_bytes), S_OK);
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &second_bytes), S_OK);
  ATL::CComPtr<IStorage> first, second;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(first_bytes, k_create, 0, &first), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(second_bytes, k_create, 0, &second), S_OK);
  {
    ATL::CComPtr<IStream> contents;
    ASSERT_EQ(first->CreateStream(L"Contents", k_create, 0, 0, &contents), S_OK);
    put_text(contents, "hello");
    ATL::CComPtr<IStream> again;
    EXPECT_EQ(first->CreateStream(L"Contents", k_open, 0, 0, &again), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(static_cast<unsigned>(STG_E_FILEALREADYEXISTS), 0x80030050u);
    ATL::CComPtr<IStorage> sub;
    ASSERT_EQ(first->CreateStorage(L"Sub", k_create, 0, 0, &sub), S_OK);
    // Set so that the copy can be shown to carry a storage's class along with its elements; it is
    // checked through Stat further down.
    EXPECT_EQ(sub->SetClass(k_class), S_OK);
    ATL::CComPtr<IStream> inner;
    ASSERT_EQ(sub->CreateStream(L"inner", k_create, 0, 0, &inner), S_OK);
    put_text(inner, "world");
    ATL::CComPtr<IStorage> twice;
    EXPECT_EQ(first->CreateStorage(L"Sub", k_open, 0, 0, &twice), STG_E_FILEALREADYEXISTS);
  }
  // With no exclusions the whole tree is copied, nested storages included. The Commit that follows
  // writes it to the second block, which is then examined directly.
  ASSERT_EQ(first->CopyTo(0, nullptr, nullptr, second), S_OK);
  ASSERT_EQ(second->Commit(STGC_DEFAULT), S_OK);

  HGLOBAL block = nullptr;
  // The handle is only borrowed: second_bytes still owns the block.
  ASSERT_EQ(GetHGlobalFromILockBytes(second_bytes, &block), S_OK);
  ASSERT_GE(GlobalSize(block), 4u);
  // The length is given because the signature is not followed by a terminator.
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(block)), 4), "QMST");
  GlobalUnlock(block);

  ATL::CComPtr<IStorage> reopened;
  ASSERT_EQ(StgOpenStorageOnILockBytes(second_bytes, nullptr, k_open, nullptr, 0, &reopened), S_OK);
  EXPECT_EQ(stream_text(reopened, L"Contents"), "hello");
  ATL::CComPtr<IStorage> sub;
  ASSERT_EQ(reopened->OpenStorage(L"Sub", nullptr, k_open, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(stream_text(sub, L"inner"), "world");
  STATSTG stat{};
  // STATFLAG_DEFAULT also asks for the name, which is allocated for the caller and must be freed.
  ASSERT_EQ(sub->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, STGTY_STORAGE);
  EXPECT_TRUE(stat.clsid == k_class);
  EXPECT_EQ(std::wstring(stat.pwcsName), L"Sub");
  CoTaskMemFree(stat.pwcsName);

  ATL::CComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(reopened->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG listed[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist, so the answer is S_FALSE with a count of 2. Only those two
  // entries hold names to free.
  EXPECT_EQ(elements->Next(3, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::wstring(listed[0].pwcsName), L"Contents");
  EXPECT_EQ(listed[0].type, STGTY_STREAM);
  EXPECT_EQ(listed[0].cbSize.QuadPart, 5u);
  EXPECT_EQ(listed[1].type, STGTY_STORAGE);
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(listed[i].pwcsName);

  // Copies leave out what they are told to.
  ATL::CComPtr<ILockBytes> third_bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &third_bytes), S_OK);
  ATL::CComPtr<IStorage> third;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(third_bytes, k_create, 0, &third), S_OK);
  // Excluding IID_IStorage leaves out the nested storages, while the streams at the top are still
  // copied.
  ASSERT_EQ(first->CopyTo(1, &IID_IStorage, nullptr, third), S_OK);
  EXPECT_EQ(stream_text(third, L"Contents"), "hello");
  ATL::CComPtr<IStorage> absent;
  EXPECT_EQ(third->OpenStorage(L"Sub", nullptr, k_open, nullptr, 0, &absent), STG_E_FILENOTFOUND);
}

TEST_F(Storage, NamesAndElementsAreChecked) {
  ATL::CComPtr<ILockBytes> bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
  ATL::CComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, k_create, 0, &root), S_OK);
  // An empty name, the characters a name may not hold, and a name of 32 characters. The limit is
  // 31, which the name after this loop just meets.
  for (const wchar_t* bad : {L"", L"a\\b", L"a/b", L"a:b", L"!a", L"abcdefghijabcdefghijabcdefghij12"}) {
    ATL::CComPtr<IStream> stream;
    EXPECT_EQ(root->CreateStream(bad, k_create, 0, 0, &stream), STG_E_INVALIDNAME);
  }
  ATL::CComPtr<IStream> longest;
  EXPECT_EQ(root->CreateStream(L"abcdefghijabcdefghijabcdefghij1", k_create, 0, 0, &longest), S_OK);
  ATL::CComPtr<IStorage> folder;
  ASSERT_EQ(root->CreateStorage(L"folder", k_create, 0, 0, &folder), S_OK);
  ATL::CComPtr<IStream> missing;
  EXPECT_EQ(root->OpenStream(L"missing", nullptr, k_open, 0, &missing), STG_E_FILENOTFOUND);
  // A name is looked up together with its kind, so opening a storage as a stream fails just like
  // an absent name.
  EXPECT_EQ(root->OpenStream(L"folder", nullptr, k_open, 0, &missing), STG_E_FILENOTFOUND) << "a storage";
  EXPECT_EQ(root->RenameElement(L"folder", L"renamed"), S_OK);
  EXPECT_EQ(root->DestroyElement(L"renamed"), S_OK);
  EXPECT_EQ(root->DestroyElement(L"renamed"), STG_E_FILENOTFOUND);
  // With STGM_CREATE an element is replaced by a new, empty one.
  put_text(longest.p, "old");
  ATL::CComPtr<IStream> replaced;
  ASSERT_EQ(root->CreateStream(L"abcdefghijabcdefghijabcdefghij1", k_create, 0, 0, &replaced), S_OK);
  EXPECT_EQ(stream_text(root, L"abcdefghijabcdefghijabcdefghij1"), "");
}

class Docfiles : public TempDrive {};

TEST_F(Docfiles, ADeleteOnReleaseDocfileLeavesNoFileAndAPlainOneStays) {
  {
    ATL::CComPtr<IStorage> kept;
    ASSERT_EQ(StgCreateDocfile(L"T:\\kept.stg", k_create, 0, &kept), S_OK);
    ATL::CComPtr<IStream> stream;
    ASSERT_EQ(kept->CreateStream(L"s", k_create, 0, 0, &stream), S_OK);
    put_text(stream, "kept");
  }
  // Nothing commits this docfile, so its signature must be in the file by the time the last
  // reference is gone.
  EXPECT_EQ(qm_test::read_file(host("kept.stg")).substr(0, 4), "QMST");
  ATL::CComPtr<IStorage> refused;
  EXPECT_EQ(StgCreateDocfile(L"T:\\kept.stg", k_open, 0, &refused), STG_E_FILEALREADYEXISTS);

  {
    ATL::CComPtr<IStorage> passing;
    ASSERT_EQ(StgCreateDocfile(L"T:\\passing.stg", k_create | STGM_DELETEONRELEASE, 0, &passing), S_OK);
    // Shows that the file was really there, so its absence after the block is due to the release.
    // The Commit below must not save it either.
    EXPECT_TRUE(std::filesystem::exists(host("passing.stg")));
    ATL::CComPtr<IStream> stream;
    ASSERT_EQ(passing->CreateStream(L"s", k_create, 0, 0, &stream), S_OK);
    EXPECT_EQ(passing->Commit(STGC_DEFAULT), S_OK);
  }
  EXPECT_FALSE(std::filesystem::exists(host("passing.stg")));

  // Declared outside the block because the name is needed after the storage is gone.
  std::wstring temporary;
  {
    ATL::CComPtr<IStorage> unnamed;
    // Without a name the storage picks a file of its own, and Stat is how the test learns which.
    ASSERT_EQ(StgCreateDocfile(nullptr, k_create | STGM_DELETEONRELEASE, 0, &unnamed), S_OK);
    STATSTG stat{};
    ASSERT_EQ(unnamed->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(stat.pwcsName, nullptr);
    temporary = stat.pwcsName;
    CoTaskMemFree(stat.pwcsName);
    EXPECT_NE(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Storage, BytesThatHoldNoStorageAreRefused) {
  ATL::CComPtr<ILockBytes> good;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &good), S_OK);
  {
    ATL::CComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(good, k_create, 0, &root), S_OK);
    ATL::CComPtr<IStream> stream;
    ASSERT_EQ(root->CreateStream(L"data", k_create, 0, 0, &stream), S_OK);
    put_text(stream, "0123456789");
  }
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromILockBytes(good, &block), S_OK);
  // A private copy of a valid image, taken once the root is released. Every damaged case is
  // derived from it, and the block in good stays unchanged.
  std::vector<BYTE> image(GlobalSize(block));
  std::memcpy(image.data(), GlobalLock(block), image.size());
  GlobalUnlock(block);

  struct bad_case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  // Keeps the first size bytes, which must not be more than the image has.
  auto cut = [&](std::size_t size) { return std::vector<BYTE>(image.begin(), image.begin() + size); };
  auto changed = [&](std::size_t at, BYTE value) {
    auto b = image;
    b[at] = value;
    return b;
  };
  // The root is at 6: kind, name length (0), class, child count 1, then the stream "data".
  const std::size_t stream_size_at = 6 + 1 + 4 + 16 + 4 + 1 + 4 + 8;
  // The header is 6 bytes, so 5 cut it short. Offset 48 is the fifth byte of the stream's size,
  // which makes the size far larger than the image. Offset 32 is the low byte of the child's name
  // length, and 200 is well over the 31 characters allowed.
  const bad_case cases[] = {
      {"empty", {}},
      {"another signature", changed(0, 'X')},
      {"cut in the header", cut(5)},
      {"cut in the stream", cut(image.size() - 3)},
      {"a stream longer than the bytes", changed(stream_size_at + 4, 0x7F)},
      {"a name longer than any", changed(6 + 1 + 4 + 16 + 4 + 1, 200)},
      {"an unknown kind", changed(6, 9)},
  };
  for (const auto& c : cases) {
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, c.bytes.size());
    // The empty case gets a block of size zero, which has no memory to lock or copy into.
    if (!c.bytes.empty()) {
      std::memcpy(GlobalLock(copy), c.bytes.data(), c.bytes.size());
      GlobalUnlock(copy);
    }
    ATL::CComPtr<ILockBytes> bytes;
    // The lock bytes take over the block and free it at the end of each pass, so its size can
    // still be asked for below.
    ASSERT_EQ(CreateILockBytesOnHGlobal(copy, TRUE, &bytes), S_OK);
    ATL::CComPtr<IStorage> storage;
    EXPECT_EQ(StgOpenStorageOnILockBytes(bytes, nullptr, k_open, nullptr, 0, &storage), STG_E_INVALIDHEADER) << c.what;
    EXPECT_EQ(storage, nullptr) << c.what;
    EXPECT_EQ(GlobalSize(copy), c.bytes.size()) << c.what << ": a refused image is left as it was";
  }
  // The undamaged image still opens, so the refusals above come from the changes made to the
  // copies.
  ATL::CComPtr<IStorage> reopened;
  ASSERT_EQ(StgOpenStorageOnILockBytes(good, nullptr, k_open, nullptr, 0, &reopened), S_OK);
  EXPECT_EQ(stream_text(reopened, L"data"), "0123456789");
}

}  // namespace
