// The shell link class: its fields through a saved and loaded link file, resolution and the file format.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/atl/atlbase.h"
#include "platform/tests/com_drive_support.h"
#include "platform/windows.h"

namespace {

// Sets fields on IShellLinkW, saves and loads them through the same object's IPersistFile, and
// looks at both the fields and the text in the file. Loading goes into a fresh link, so what is
// read back can come from the file alone. Several tests depend on the link's state between calls:
// whether it has changed since the last save, and which file is its current one. That state
// decides what Save with a null name does.
class ShellLink : public ComOnTempDrive {
 protected:
  ATL::CComPtr<IShellLinkW> new_link() {
    ATL::CComPtr<IShellLinkW> link;
    EXPECT_EQ(link.CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    return link;
  }
  ATL::CComPtr<IShellLinkW> load(const wchar_t* file) {
    auto link = new_link();
    ATL::CComQIPtr<IPersistFile> persist(link);
    EXPECT_EQ(persist->Load(file, STGM_READ), S_OK);
    return link;
  }
  static std::wstring path_of(IShellLinkW* link, int cch = MAX_PATH) {
    // The filler '?' would show if the call wrote no terminator. Returning c_str() cuts the copy
    // at the first null, so a 4-character buffer for T:\abcdef gives T:\.
    std::wstring buffer(static_cast<std::size_t>(cch), L'?');
    // SUCCEEDED lets S_FALSE through as well, the answer of a link without a path.
    EXPECT_TRUE(SUCCEEDED(link->GetPath(buffer.data(), cch, nullptr, SLGP_SHORTPATH)));
    return buffer.c_str();
  }
};

TEST_F(ShellLink, FieldsSurviveSaveAndLoad) {
  write("target.exe");
  auto link = new_link();
  ASSERT_EQ(link->SetPath(L"T:\\target.exe"), S_OK);
  ASSERT_EQ(link->SetArguments(L"/StartTaskManually {A} 100%"), S_OK);
  ASSERT_EQ(link->SetDescription(L"two\r\nlines and %0A as written"), S_OK);
  ASSERT_EQ(link->SetWorkingDirectory(L"T:\\"), S_OK);
  ASSERT_EQ(link->SetIconLocation(L"T:\\target.exe", -3), S_OK);
  ASSERT_EQ(link->SetHotkey(0x0241), S_OK);
  ASSERT_EQ(link->SetShowCmd(SW_SHOWMINNOACTIVE), S_OK);
  ATL::CComQIPtr<IPersistFile> persist(link);
  ASSERT_TRUE(persist);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  // TRUE makes the saved file the current one, and with that the link counts as unchanged: IsDirty
  // goes from S_OK to S_FALSE.
  ASSERT_EQ(persist->Save(L"T:\\Start task (x).lnk", TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);

  auto loaded = load(L"T:\\Start task (x).lnk");
  EXPECT_EQ(path_of(loaded), L"T:\\target.exe") << "no short names: the long path";
  wchar_t text[MAX_PATH];
  ASSERT_EQ(loaded->GetArguments(text, MAX_PATH), S_OK);
  EXPECT_STREQ(text, L"/StartTaskManually {A} 100%");
  ASSERT_EQ(loaded->GetDescription(text, MAX_PATH), S_OK);
  EXPECT_STREQ(text, L"two\r\nlines and %0A as written");
  ASSERT_EQ(loaded->GetWorkingDirectory(text, MAX_PATH), S_OK);
  EXPECT_STREQ(text, L"T:\\");
  int icon = 0;
  ASSERT_EQ(loaded->GetIconLocation(text, MAX_PATH, &icon), S_OK);
  EXPECT_STREQ(text, L"T:\\target.exe");
  EXPECT_EQ(icon, -3);
  WORD hotkey = 0;
  int show = 0;
  ASSERT_EQ(loaded->GetHotkey(&hotkey), S_OK);
  ASSERT_EQ(loaded->GetShowCmd(&show), S_OK);
  EXPECT_EQ(hotkey, 0x0241);
  EXPECT_EQ(show, SW_SHOWMINNOACTIVE);

  ATL::CComQIPtr<IPersistFile> loaded_persist(loaded);
  LPOLESTR current = nullptr;
  ASSERT_EQ(loaded_persist->GetCurFile(&current), S_OK);
  EXPECT_STREQ(current, L"T:\\Start task (x).lnk");
  // GetCurFile hands out a task-memory string that the caller frees.
  CoTaskMemFree(current);
  CLSID clsid{};
  ASSERT_EQ(loaded_persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ShellLink);
}

TEST_F(ShellLink, FileIsTheDocumentedText) {
  auto link = new_link();
  link->SetPath(L"T:\\Grüße\\a.txt");
  link->SetArguments(L"a%b");
  ATL::CComQIPtr<IPersistFile>(link)->Save(L"T:\\x.lnk", TRUE);
  std::string content = read("x.lnk");
  // rfind from position 0 can match at the start of the text alone, so this tests the first line.
  EXPECT_EQ(content.rfind("[Quillmere shell link 1]\r\n", 0), 0u) << content;
  EXPECT_NE(content.find("\r\nPath=T:\\Grüße\\a.txt\r\n"), std::string::npos) << content;
  // The percent sign is itself written as an escape, a%b becoming a%25b, so that reading can tell
  // it from one.
  EXPECT_NE(content.find("\r\nArguments=a%25b\r\n"), std::string::npos) << content;
  // No show command was set, so this is the default, SW_SHOWNORMAL.
  EXPECT_NE(content.find("\r\nShowCmd=1\r\n"), std::string::npos) << content;
}

TEST_F(ShellLink, ResolvingFindsAnExistingTargetOnly) {
  write("target.txt", "hello");
  auto link = new_link();
  link->SetPath(L"T:\\target.txt");
  ATL::CComQIPtr<IPersistFile>(link)->Save(L"T:\\t.lnk", TRUE);

  auto loaded = load(L"T:\\t.lnk");
  EXPECT_EQ(loaded->Resolve(nullptr, 0), S_OK);
  WIN32_FIND_DATAW found{};
  wchar_t path[MAX_PATH];
  ASSERT_EQ(loaded->GetPath(path, MAX_PATH, &found, SLGP_SHORTPATH), S_OK);
  EXPECT_STREQ(found.cFileName, L"target.txt");
  // The five bytes of "hello".
  EXPECT_EQ(found.nFileSizeLow, 5u);

  std::filesystem::remove(host("target.txt"));
  auto removed = load(L"T:\\t.lnk");
  EXPECT_EQ(removed->Resolve(nullptr, SLR_NO_UI), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The failed Resolve leaves the stored path alone, so a caller can still show where the target
  // was.
  EXPECT_EQ(path_of(removed), L"T:\\target.txt") << "the link keeps the path it holds";
  ASSERT_EQ(removed->GetPath(path, MAX_PATH, &found, 0), S_OK);
  // found still holds target.txt from the earlier link, so an empty name shows that the call
  // cleared it.
  EXPECT_EQ(found.cFileName[0], L'\0') << "no target, no find data";
}

// Callers that take a path which may be a link keep the path when loading fails.
TEST_F(ShellLink, LoadingSomethingElseFails) {
  write("plain.txt", "just text\r\n");
  auto link = new_link();
  ATL::CComQIPtr<IPersistFile> persist(link);
  // A file that can be read but is not a link gives E_FAIL; files that cannot be found give the
  // Win32 error, which tells a missing file from a missing folder.
  EXPECT_EQ(persist->Load(L"T:\\plain.txt", STGM_READ), E_FAIL);
  write("empty.lnk", "");
  EXPECT_EQ(persist->Load(L"T:\\empty.lnk", STGM_READ), E_FAIL);
  EXPECT_EQ(persist->Load(L"T:\\missing.lnk", STGM_READ), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(persist->Load(L"T:\\no\\missing.lnk", STGM_READ), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(persist->Load(nullptr, STGM_READ), E_INVALIDARG);
  LPOLESTR current = reinterpret_cast<LPOLESTR>(0x1);
  // None of the failed loads became the current file, so there is no name to give, and S_FALSE
  // comes with a null pointer.
  EXPECT_EQ(persist->GetCurFile(&current), S_FALSE);
  EXPECT_EQ(current, nullptr);
  wchar_t path[MAX_PATH];
  EXPECT_EQ(link->GetPath(path, MAX_PATH, nullptr, SLGP_SHORTPATH), S_FALSE) << "an empty link has no path";
  EXPECT_STREQ(path, L"");
}

TEST_F(ShellLink, ArgumentErrorsAndShortBuffers) {
  auto link = new_link();
  link->SetPath(L"T:\\abcdef");
  EXPECT_EQ(path_of(link, 4), L"T:\\") << "cut to the buffer with its terminator";
  EXPECT_EQ(link->GetPath(nullptr, MAX_PATH, nullptr, 0), E_POINTER);
  EXPECT_EQ(link->SetPath(nullptr), E_INVALIDARG);
  EXPECT_EQ(link->GetHotkey(nullptr), E_POINTER);
  EXPECT_EQ(link->GetShowCmd(nullptr), E_POINTER);
  ATL::CComQIPtr<IPersistFile> persist(link);
  // A null name means the current file, and this link has neither loaded nor saved one.
  EXPECT_EQ(persist->Save(nullptr, TRUE), E_INVALIDARG) << "no file to save to yet";
  EXPECT_EQ(persist->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(persist->Save(L"T:\\nofolder\\x.lnk", TRUE), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(link->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // COM identity: asking two interfaces of one object for IUnknown must give the same pointer.
  ATL::CComPtr<IUnknown> a, b;
  link->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a.p, b.p);
}

TEST_F(ShellLink, SavingWithoutRememberingKeepsTheCurrentFile) {
  auto link = new_link();
  link->SetPath(L"T:\\a");
  ATL::CComQIPtr<IPersistFile> persist(link);
  ASSERT_EQ(persist->Save(L"T:\\first.lnk", TRUE), S_OK);
  link->SetPath(L"T:\\b");
  // FALSE writes a copy: first.lnk stays the current file and the link still counts as changed.
  ASSERT_EQ(persist->Save(L"T:\\copy.lnk", FALSE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  ASSERT_EQ(persist->Save(nullptr, FALSE), S_OK) << "null saves to the current file";
  // first.lnk was written with T:\a; the save with a null name replaced that with T:\b.
  EXPECT_EQ(path_of(load(L"T:\\first.lnk")), L"T:\\b");
  EXPECT_EQ(path_of(load(L"T:\\copy.lnk")), L"T:\\b");
}

}  // namespace
