// Data objects on both paths: the ID-list array of a folder and its items, the wrapper that asks a
// caller's object first, 4-byte values, the parent list from each interface, and arrays from
// another program whose counts, offsets or lists reach past their block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shellutils/tests/shell_fixture.h"

namespace {

using namespace shell_test;

class DataObjects : public ShellUtilsOnTempDrive {
 protected:
  // Registering a name again returns the same number, so this matches the format the library
  // registers under that name.
  static CLIPFORMAT id_list_format() { return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)); }
  // Takes the count without the closing null entry: first each list, then the array that held
  // them.
  static void free_lists(PIDLIST_RELATIVE* lists, UINT count) {
    for (UINT i = 0; i < count; ++i) ILFree(lists[i]);
    CoTaskMemFree(lists);
  }
};

TEST_F(DataObjects, AnArrayOfThreeItemsReadsBackWithoutTheFolder) {
  list_holder folder(parse(L"T:\\Docs"));
  list_holder a(parse(L"T:\\Docs\\a.txt")), b(parse(L"T:\\Docs\\b.txt")), sub(parse(L"T:\\Docs\\Sub"));
  // These point into the lists of a, b and sub, so those holders must outlive each use of the
  // array.
  PCUITEMID_CHILD items[] = {ILFindLastID(a.pidl), ILFindLastID(b.pidl), ILFindLastID(sub.pidl)};
  // Code 13 goes through the system's function and code 7 through the library's own path; both
  // must give the same results.
  for (long code : {13L, 7L}) {
    SCOPED_TRACE(code);
    use_code(code);
    ATL::CComPtr<IDataObject> data;
    ASSERT_EQ(ShellUtils::CreateDataObject(folder.pidl, 3, items, nullptr, IID_IDataObject,
                                           reinterpret_cast<void**>(&data)),
              S_OK);
    PIDLIST_RELATIVE* lists = nullptr;
    UINT count = 0;
    ASSERT_EQ(ShellUtils::GetIDListArrayFromObject(data, &lists, &count), S_OK);
    ASSERT_EQ(count, 3u);
    for (UINT i = 0; i < count; ++i) {
      // The sizes must agree before the bytes are compared, or memcmp could read past the shorter
      // list.
      ASSERT_EQ(ILGetSize(lists[i]), ILGetSize(items[i]));
      EXPECT_EQ(std::memcmp(lists[i], items[i], ILGetSize(items[i])), 0) << i;
      // The folder's list is stored in the same array ahead of the items, so an index off by one
      // would show up here.
      EXPECT_FALSE(ILIsEqual(lists[i], folder.pidl));
    }
    EXPECT_EQ(lists[3], nullptr) << "the array ends with a null entry";
    free_lists(lists, count);
    // The same object must also give the folder back, which the item lists leave out.
    PIDLIST_ABSOLUTE parent = nullptr;
    ASSERT_EQ(ShellUtils::GetParentIDListFromObject(data, &parent), S_OK);
    EXPECT_TRUE(ILIsEqual(parent, folder.pidl));
    ILFree(parent);
  }
  EXPECT_EQ(ShellUtils::GetIDListArrayFromObject(nullptr, nullptr, nullptr), E_POINTER);
}

// Code 7 is needed because the library joins the two objects itself only below code 9.
TEST_F(DataObjects, TheWrapperPassesACallOnOnlyAfterENotImpl) {
  use_code(7);
  list_holder folder(parse(L"T:\\Docs"));
  list_holder a(parse(L"T:\\Docs\\a.txt"));
  PCUITEMID_CHILD items[] = {ILFindLastID(a.pidl)};
  FORMATETC ids{id_list_format(), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  // The first column is what the inner object answers to both calls, the second what the caller
  // must then see. S_FALSE is included to show that a success code other than S_OK stands as well.
  struct row {
    HRESULT inner;
    HRESULT answer;
  } rows[] = {
      {E_NOTIMPL, S_OK},                  // the ID-list object holds the format
      {DV_E_FORMATETC, DV_E_FORMATETC},  // the inner object's word stands
      {S_FALSE, S_FALSE},
  };
  for (const auto& r : rows) {
    scripted_data inner;
    inner.other_answer = r.inner;
    inner.get_answer = r.inner;
    {
      // This scope ends the wrapper's life before the reference count of inner is checked below;
      // inner is on the stack and has to outlive it.
      ATL::CComPtr<IDataObject> data;
      ASSERT_EQ(ShellUtils::CreateDataObject(folder.pidl, 1, items, &inner, IID_IDataObject,
                                             reinterpret_cast<void**>(&data)),
                S_OK);
      EXPECT_EQ(data->QueryGetData(&ids), r.answer);
      STGMEDIUM medium{};
      EXPECT_EQ(data->GetData(&ids, &medium), r.answer);
      // The medium starts zeroed, so this frees a block only in the row where the ID-list object
      // really delivered one.
      if (medium.tymed == TYMED_HGLOBAL) ReleaseStgMedium(&medium);
      // The exact list also shows that each question reaches the inner object once, with no
      // repeat.
      EXPECT_EQ(inner.calls, (std::vector<std::string>{"QueryGetData", "GetData"})) << "the inner object is asked first";
      ATL::CComPtr<IPersistStream> persist;
      ASSERT_EQ(data->QueryInterface(win::iid_of<IPersistStream>(), reinterpret_cast<void**>(&persist)), S_OK);
      CLSID clsid;
      ULARGE_INTEGER size;
      EXPECT_EQ(persist->GetClassID(&clsid), E_NOTIMPL);
      EXPECT_EQ(persist->IsDirty(), E_NOTIMPL);
      EXPECT_EQ(persist->Load(nullptr), E_NOTIMPL);
      EXPECT_EQ(persist->Save(nullptr, TRUE), E_NOTIMPL);
      EXPECT_EQ(persist->GetSizeMax(&size), E_NOTIMPL);
      // Two interface pointers are held at this point, but they belong to one object, so the
      // module is locked once.
      EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 1) << "the wrapper holds the module";
    }
    // The one reference left is the test's own.
    EXPECT_EQ(inner.refs, 1) << "the wrapper let the inner object go";
  }
  ATL::CComPtr<IDataObject> plain;
  ASSERT_EQ(ShellUtils::CreateDataObject(folder.pidl, 1, items, nullptr, IID_IDataObject,
                                         reinterpret_cast<void**>(&plain)),
            S_OK);
  ATL::CComPtr<IPersistStream> no_persist;
  EXPECT_EQ(plain->QueryInterface(win::iid_of<IPersistStream>(), reinterpret_cast<void**>(&no_persist)), E_NOINTERFACE)
      << "without an inner object the shell's object is handed out as it is";
}

TEST_F(DataObjects, FourByteValuesRoundTripAndFailuresLeaveThingsAlone) {
  // A format other than the ID list, so the object has to store a value it did not start with.
  const CLIPFORMAT effect = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Preferred DropEffect"));
  list_holder folder(parse(L"T:\\Docs"));
  for (long code : {13L, 7L}) {
    use_code(code);
    ATL::CComPtr<IDataObject> data;
    // No items are needed here: an object over the folder alone is enough to hold the value.
    ASSERT_EQ(ShellUtils::CreateDataObject(folder.pidl, 0, nullptr, nullptr, IID_IDataObject,
                                           reinterpret_cast<void**>(&data)),
              S_OK);
    // All four bytes differ, so a lost or swapped byte would change the value read back.
    ASSERT_EQ(ShellUtils::SetDataObjectDWORD(data, effect, 0xDEADBEEF), S_OK);
    DWORD value = 0;
    ASSERT_EQ(ShellUtils::GetDataObjectDWORD(data, effect, &value), S_OK);
    EXPECT_EQ(value, 0xDEADBEEFu) << code;
  }
  scripted_data refusing;
  refusing.set_answer = E_ACCESSDENIED;
  EXPECT_EQ(ShellUtils::SetDataObjectDWORD(&refusing, effect, 1), E_ACCESSDENIED);  // the block is freed: see TearDown
  // A marker that no call below may overwrite; it is checked after a missing format and again
  // after a block that is too short.
  DWORD value = 42;
  EXPECT_EQ(ShellUtils::GetDataObjectDWORD(&refusing, effect, &value), DV_E_FORMATETC);
  EXPECT_EQ(value, 42u) << "the value is left alone";
  EXPECT_EQ(ShellUtils::SetDataObjectDWORD(nullptr, effect, 1), E_INVALIDARG);
  EXPECT_EQ(ShellUtils::GetDataObjectDWORD(nullptr, effect, &value), E_INVALIDARG);
  EXPECT_EQ(ShellUtils::GetDataObjectDWORD(&refusing, effect, nullptr), E_POINTER);

  // Another program's block too short for the value.
  ATL::CComPtr<IDataObject> shorter;
  // The loop above ends with code 7 in force, so this object comes from the library's own path.
  ASSERT_EQ(ShellUtils::CreateDataObject(folder.pidl, 0, nullptr, nullptr, IID_IDataObject,
                                         reinterpret_cast<void**>(&shorter)),
            S_OK);
  FORMATETC two_bytes{effect, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  // Two bytes, where a DWORD needs four.
  medium.hGlobal = GlobalAlloc(GMEM_MOVEABLE, 2);
  ASSERT_NE(medium.hGlobal, nullptr);
  // TRUE hands the block over to the data object, so the test must not free it.
  ASSERT_EQ(shorter->SetData(&two_bytes, &medium, TRUE), S_OK);
  EXPECT_EQ(ShellUtils::GetDataObjectDWORD(shorter, effect, &value), E_UNEXPECTED);
  EXPECT_EQ(value, 42u) << "nothing is read past the block";
}

// An object with the chosen persistence interfaces, each answering its own list.
struct persisting : IPersistIDList, IPersistFolder2 {
  // The object lives on the stack: Release only counts and never deletes, and a test expects to
  // find 1 again at the end.
  long refs = 1;
  bool id_list = false, folder = false;
  IDataObject* data = nullptr;
  PCIDLIST_ABSOLUTE list_answer = nullptr;
  PCIDLIST_ABSOLUTE folder_answer = nullptr;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // Both bases bring their own IUnknown, so one of them has to be picked, and always the same
    // one, for the object to keep a single identity.
    if (riid == IID_IUnknown) *ppv = static_cast<IPersistIDList*>(this);
    if (id_list && riid == IID_IPersistIDList) *ppv = static_cast<IPersistIDList*>(this);
    if (folder && riid == IID_IPersistFolder2) *ppv = static_cast<IPersistFolder2*>(this);
    // Passed on to a separate object, which counts its own references; refs here stays as it was.
    if (data && riid == IID_IDataObject) return data->QueryInterface(riid, ppv);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // One body serves both bases, since each of them inherits GetClassID from IPersist.
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
  // The caller frees the answer, so it gets a clone. Leaving list_answer null makes the interface
  // present but failing.
  STDMETHODIMP GetIDList(PIDLIST_ABSOLUTE* out) override {
    *out = list_answer ? ILClone(list_answer) : nullptr;
    return list_answer ? S_OK : E_FAIL;
  }
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
  // Has no failing form, so folder_answer must be set whenever folder is.
  STDMETHODIMP GetCurFolder(PIDLIST_ABSOLUTE* out) override {
    *out = ILClone(folder_answer);
    return S_OK;
  }
};

TEST_F(DataObjects, TheParentListComesFromTheFirstInterfaceTheObjectHas) {
  // Three different folders, one for each interface, so the list that comes back tells which
  // interface was asked.
  list_holder docs(parse(L"T:\\Docs")), sub(parse(L"T:\\Docs\\Sub")), drive(parse(L"T:\\"));
  ATL::CComPtr<IDataObject> data;
  ASSERT_EQ(CIDLData_CreateFromIDArray(drive.pidl, 0, nullptr, &data), S_OK);
  // Each row takes away the interface that answered in the row before, which fixes the order:
  // IPersistIDList, IPersistFolder2, IDataObject, then nothing.
  struct row {
    bool id_list, folder, data;
    HRESULT result;
    PCIDLIST_ABSOLUTE expected;
  } rows[] = {
      {true, true, true, S_OK, docs.pidl},
      {false, true, true, S_OK, sub.pidl},
      {false, false, true, S_OK, drive.pidl},
      {false, false, false, E_NOINTERFACE, nullptr},
  };
  for (const auto& r : rows) {
    persisting object;
    object.id_list = r.id_list;
    object.folder = r.folder;
    object.data = r.data ? data.p : nullptr;
    object.list_answer = docs.pidl;
    object.folder_answer = sub.pidl;
    PIDLIST_ABSOLUTE parent = nullptr;
    // The cast is needed because the object converts to IUnknown through two bases, which would be
    // ambiguous.
    EXPECT_EQ(ShellUtils::GetParentIDListFromObject(static_cast<IPersistIDList*>(&object), &parent), r.result);
    if (r.expected) {
      EXPECT_TRUE(ILIsEqual(parent, r.expected));
    }
    // In the last row this is null, which ILFree accepts.
    ILFree(parent);
    // Whatever the library queried from the object has been released again, on failure too.
    EXPECT_EQ(object.refs, 1);
  }
  persisting failing;
  // With no list_answer GetIDList gives E_FAIL. The data object could still supply a list, but it
  // must not be tried.
  failing.id_list = true;
  failing.data = data.p;
  PIDLIST_ABSOLUTE parent = nullptr;
  EXPECT_EQ(ShellUtils::GetParentIDListFromObject(static_cast<IPersistIDList*>(&failing), &parent), E_FAIL)
      << "the first interface decides even when it fails";
}

// The bytes of an array: the count, the offsets, then the lists.
std::vector<BYTE> array_bytes(UINT count, std::vector<UINT> offsets, std::vector<BYTE> tail) {
  // The count is written as given and not derived from the offsets, so a row can make it lie. With
  // two offsets the header is 4 * 3 = 12 bytes, which is why the first list starts at offset 12.
  std::vector<BYTE> out(sizeof(UINT) * (1 + offsets.size()));
  std::memcpy(out.data(), &count, sizeof(UINT));
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!offsets.empty()) std::memcpy(out.data() + sizeof(UINT), offsets.data(), sizeof(UINT) * offsets.size());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST_F(DataObjects, ArraysReachingPastTheirBlockAreRefused) {
  // A folder list of one 4-byte item and an item list of one 4-byte item, each with its end.
  const std::vector<BYTE> lists = {4, 0, 0xAA, 0xBB, 0, 0, 4, 0, 0xCC, 0xDD, 0, 0};
  // The good block has 24 bytes: the header up to 12, the folder's list at 12 and the item's at
  // 18. A count of 1000 would need 4 + 4 * 1001 = 4008 bytes, and 0xFFFFFFFF plus one wraps to 0
  // in 32 bits. Offset 23 leaves one byte for a two-byte size. An item size of 0x40 at 18 would
  // end at 82, and a size of 1 is less than the size field itself. A count of 0 still needs the
  // folder's offset, 8 bytes in all.
  struct row {
    const char* what;
    std::vector<BYTE> block;
    HRESULT result;
  } rows[] = {
      {"well formed", array_bytes(1, {12, 18}, lists), S_OK},
      {"count larger than the block", array_bytes(1000, {12, 18}, lists), E_INVALIDARG},
      {"count that wraps", array_bytes(0xFFFFFFFF, {12, 18}, lists), E_INVALIDARG},
      {"offset past the end", array_bytes(1, {12, 4000}, lists), E_INVALIDARG},
      {"offset on the last byte", array_bytes(1, {12, 23}, lists), E_INVALIDARG},
      {"list without its terminating zero", array_bytes(1, {12, 18}, {4, 0, 0xAA, 0xBB, 0, 0, 4, 0, 0xCC, 0xDD}),
       E_INVALIDARG},
      {"item size running past the end", array_bytes(1, {12, 18}, {4, 0, 0xAA, 0xBB, 0, 0, 0x40, 0, 0xCC, 0xDD, 0, 0}),
       E_INVALIDARG},
      {"item size below its own field", array_bytes(1, {12, 18}, {4, 0, 0xAA, 0xBB, 0, 0, 1, 0, 0xCC, 0xDD, 0, 0}),
       E_INVALIDARG},
      {"count only, no offsets", array_bytes(0, {}, {}), E_INVALIDARG},
      {"empty block", {}, E_INVALIDARG},
      {"three bytes", {1, 0, 0}, E_INVALIDARG},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    scripted_data data;
    data.has_block = true;
    data.block = r.block;
    PIDLIST_RELATIVE* read = nullptr;
    // A value that no row produces, so a write on a failing path is noticed.
    UINT count = 77;
    EXPECT_EQ(ShellUtils::GetIDListArrayFromObject(&data, &read, &count), r.result);
    if (SUCCEEDED(r.result)) {
      ASSERT_EQ(count, 1u);
      // Four bytes of item and two of terminating zero.
      EXPECT_EQ(ILGetSize(read[0]), 6u);
      free_lists(read, count);
    } else {
      EXPECT_EQ(count, 77u) << "nothing is written out";
    }
    PIDLIST_ABSOLUTE parent = nullptr;
    // The same result is expected although some rows spoil only the item's list: the whole array
    // must hold before the folder's part is handed out.
    EXPECT_EQ(ShellUtils::GetParentIDListFromObject(&data, &parent), r.result);
    if (SUCCEEDED(r.result)) {
      EXPECT_EQ(ILGetSize(parent), 6u);
    }
    // After a refused array this is still null, so the call does nothing.
    ILFree(parent);
  }
}

}  // namespace
