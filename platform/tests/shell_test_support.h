// Test support for the shell: drive T: with folders and files, a registered namespace, ID lists
// that go with their holders, a scripted data object, and the balance of task memory, global
// blocks and the module lock at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/com_drive_support.h"
#include "platform/windows.h"

namespace shell_test {

inline constexpr wchar_t k_computer[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
inline constexpr wchar_t k_cloud[] =
    L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
inline constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");

// An ID list that goes with its holder.
struct list_holder {
  PIDLIST_ABSOLUTE pidl = nullptr;
  list_holder() = default;
  explicit list_holder(PIDLIST_ABSOLUTE p) : pidl(p) {}
  list_holder(const list_holder&) = delete;
  list_holder& operator=(const list_holder&) = delete;
  ~list_holder() { ILFree(pidl); }
};

// The text, freed; "<null>" for none.
inline std::wstring taken(LPWSTR text) {
  std::wstring out = text ? text : L"<null>";
  CoTaskMemFree(text);
  return out;
}

// T:\Docs with a.txt ("alpha"), b.txt and Sub; the namespace "Cloud" with Photos, Photos\cat.jpg
// and Notes.txt.
class ShellOnTempDrive : public ComOnTempDrive {
 protected:
  void SetUp() override {
    ComOnTempDrive::SetUp();
    blocks_ = win::live_movable_blocks();
    make_folder("Docs/Sub");
    write("Docs/a.txt", "alpha");
    write("Docs/b.txt", "beta");
    win::shell::register_namespace(k_cloud_class, [](const std::wstring& rest, win::shell::namespace_item& out) {
      if (rest.empty()) out = {L"Cloud", SFGAO_FOLDER};
      else if (rest == L"\\Photos") out = {L"Photos", SFGAO_FOLDER};
      else if (rest == L"\\Photos\\cat.jpg") out = {L"cat.jpg", SFGAO_STREAM};
      else if (rest == L"\\Notes.txt") out = {L"Notes.txt", SFGAO_STREAM};
      else return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      return S_OK;
    });
  }
  void TearDown() override {
    win::shell::register_namespace(k_cloud_class, nullptr);
    win::reset_reported_version();
    win::restore_builtin_libraries();
    EXPECT_EQ(win::live_movable_blocks(), blocks_) << "a global block was not freed";
    ComOnTempDrive::TearDown();
  }

  static PIDLIST_ABSOLUTE parse(const std::wstring& name) {
    PIDLIST_ABSOLUTE list = nullptr;
    EXPECT_EQ(SHParseDisplayName(name.c_str(), nullptr, &list, 0, nullptr), S_OK)
        << std::string(name.begin(), name.end());
    return list;
  }

  std::size_t blocks_ = 0;
};

// A data object that answers GetData with a copy of exactly its block's bytes (so that a read past
// them is a read outside the allocation) or with get_answer, answers the formats it holds (any
// when format is 0) in QueryGetData, records the calls it gets and answers the rest as set.
struct scripted_data : IDataObject {
  long refs = 1;
  CLIPFORMAT format = 0;
  std::vector<BYTE> block;
  bool has_block = false;
  HRESULT get_answer = DV_E_FORMATETC;
  HRESULT other_answer = E_NOTIMPL;
  HRESULT set_answer = E_NOTIMPL;
  std::vector<std::string> calls;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *ppv = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetData(FORMATETC* asked, STGMEDIUM* medium) override {
    calls.push_back("GetData");
    if (!has_block || (format && asked->cfFormat != format)) return get_answer;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, block.size());
    if (!block.empty()) {
      std::memcpy(GlobalLock(copy), block.data(), block.size());
      GlobalUnlock(copy);
    }
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return record("GetDataHere"); }
  STDMETHODIMP QueryGetData(FORMATETC* asked) override {
    if (format) {
      calls.push_back("QueryGetData");
      return asked->cfFormat == format ? S_OK : DV_E_FORMATETC;
    }
    return record("QueryGetData");
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return record("GetCanonicalFormatEtc"); }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override {
    calls.push_back("SetData");
    return set_answer;
  }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return record("EnumFormatEtc"); }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return record("DAdvise"); }
  STDMETHODIMP DUnadvise(DWORD) override { return record("DUnadvise"); }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return record("EnumDAdvise"); }

 private:
  HRESULT record(const char* call) {
    calls.push_back(call);
    return other_answer;
  }
};

}  // namespace shell_test
