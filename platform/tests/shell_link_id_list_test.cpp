// Shell links by ID list (the target as the desktop parses and names it) and the profile folder
// through SHGetSpecialFolderPathW.
#include <gtest/gtest.h>

#include "platform/tests/shell_test_support.h"

namespace {

using namespace shell_test;

// Sets a link's target from an ID list and reads it back both as a path and as a list, then
// compares the profile folder given by two shell calls. The list_holder objects own the lists, and
// parse makes the ones that go in.
class ShellLinkLists : public ShellOnTempDrive {};

TEST_F(ShellLinkLists, TargetsGoInAndOutAsLists) {
  ATL::CComPtr<IShellLinkW> link;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)),
            S_OK);
  // Not null at first, so the check below shows that GetIDList clears it.
  PIDLIST_ABSOLUTE none = reinterpret_cast<PIDLIST_ABSOLUTE>(&none);
  EXPECT_EQ(link->GetIDList(&none), S_FALSE) << "a link without a target";
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(link->SetIDList(nullptr), E_INVALIDARG);

  struct row {
    std::wstring target;
  } rows[] = {{L"T:\\Docs\\a.txt"}, {L"T:\\Docs"}, {std::wstring(k_cloud) + L"\\Photos\\cat.jpg"}};
  // One link serves the three rows, so each SetIDList has to replace the target before it.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.target.begin(), r.target.end()));
    list_holder list{parse(r.target)};
    ASSERT_EQ(link->SetIDList(list.pidl), S_OK);
    wchar_t path[MAX_PATH] = {};
    ASSERT_EQ(link->GetPath(path, MAX_PATH, nullptr, 0), S_OK);
    EXPECT_EQ(std::wstring(path), r.target);
    list_holder back;
    ASSERT_EQ(link->GetIDList(&back.pidl), S_OK);
    EXPECT_TRUE(ILIsEqual(back.pidl, list.pidl));
  }
  // SetPath takes a path with nothing behind it; the failure comes later, when GetIDList has to
  // make a list from it.
  ASSERT_EQ(link->SetPath(L"T:\\Docs\\gone.txt"), S_OK);
  list_holder missing;
  EXPECT_EQ(link->GetIDList(&missing.pidl), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.pidl, nullptr);
}

TEST_F(ShellLinkLists, TheProfileFolderBySpecialFolderPath) {
  wchar_t special[MAX_PATH] = {}, folder[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, special, CSIDL_PROFILE, FALSE));
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, folder), S_OK);
  EXPECT_STREQ(special, folder);
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, special, 0x7777, FALSE));
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, nullptr, CSIDL_PROFILE, FALSE));
}

}  // namespace
