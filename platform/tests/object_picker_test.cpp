// The object picker answered from its script: its settings recorded, a cancel giving S_FALSE and
// no data, a chosen account handed over as a selection list with its "WinNT://" path, single
// selection keeping one item, and a data object without the list refusing to give it.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows.h"

namespace {

// Answers are scripted and dialogs recorded through functions in win::shell rather than through
// the picker, so that state is reset both before and after each test. Otherwise an answer left
// over from one test could be used up by the next.
class ObjectPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    win::shell::reset_object_pickers();
    ASSERT_EQ(CoCreateInstance(CLSID_DsObjectPicker, nullptr, CLSCTX_INPROC_SERVER, IID_IDsObjectPicker,
                               reinterpret_cast<void**>(&picker_)),
              S_OK);
  }
  void TearDown() override {
    // The count must reach zero here, so a test that leaves an extra reference on the picker
    // fails. The pointer is null when SetUp stopped early, and the release has to come before
    // CoUninitialize.
    if (picker_) { EXPECT_EQ(picker_->Release(), 0u); }
    win::shell::reset_object_pickers();
    CoUninitialize();
  }
  // The account picker's settings: one scope of users in the "WinNT://" form, single selection.
  HRESULT initialize(ULONG options = 0) {
    // The scope is a member because info holds only a pointer to it. The size fields have to be
    // filled in, as a wrong cbSize is refused.
    scope_.cbSize = sizeof scope_;
    scope_.flType = 0x37F;
    scope_.flScope = DSOP_SCOPE_FLAG_WANT_PROVIDER_WINNT;
    scope_.FilterFlags.Uplevel.flBothModes = DSOP_FILTER_USERS;
    scope_.FilterFlags.flDownlevel = 0x800C0001;
    DSOP_INIT_INFO info{};
    info.cbSize = sizeof info;
    info.cDsScopeInfos = 1;
    info.aDsScopeInfos = &scope_;
    info.flOptions = options;
    return picker_->Initialize(&info);
  }
  // The first selected item's path, read as a caller reads it; the failure when it cannot be.
  static HRESULT first_path(IDataObject* data, std::wstring& path, ULONG& count) {
    // The selection list has no fixed format number; it is registered by name and the number
    // looked up at run time. An lindex of -1 asks for the whole content, and TYMED_HGLOBAL for a
    // global memory block.
    FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST)), nullptr, DVASPECT_CONTENT,
                     -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    const HRESULT hr = data->GetData(&format, &medium);
    // Returns before touching path or count, so the caller's values survive a failure. The last
    // test relies on this.
    if (FAILED(hr)) return hr;
    const auto* list = static_cast<const DS_SELECTION_LIST*>(GlobalLock(medium.hGlobal));
    count = list->cItems;
    // An empty list has no first element to read. The text is copied into the caller's string now,
    // because the list must not be used once the block is unlocked and released.
    if (count) path = list->aDsSelection[0].pwzADsPath;
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return S_OK;
  }
  IDsObjectPicker* picker_ = nullptr;
  DSOP_SCOPE_INIT_INFO scope_{};
};

TEST_F(ObjectPicker, AChosenAccountGivesOneItemWithItsPath) {
  ASSERT_EQ(initialize(), S_OK);
  win::shell::script_object_picker({{false,
                                     {{L"alice", L"WinNT://WORKGROUP/HOST/alice", L"user", L""},
                                      {L"bob", L"WinNT://WORKGROUP/HOST/bob", L"user", L""}}}});
  // A made-up handle value that is only compared with the owner in the record.
  HWND owner = reinterpret_cast<HWND>(0x1234);
  IDataObject* data = nullptr;
  ASSERT_EQ(picker_->InvokeDialog(owner, &data), S_OK);
  ASSERT_NE(data, nullptr);
  std::wstring path;
  ULONG count = 0;
  EXPECT_EQ(first_path(data, path, count), S_OK);
  EXPECT_EQ(count, 1u) << "single selection keeps the first";
  EXPECT_EQ(path, L"WinNT://WORKGROUP/HOST/alice");
  // Zero shows that first_path, which asked for the list and released its medium, left no
  // reference behind on the data object.
  EXPECT_EQ(data->Release(), 0u);
  const auto records = win::shell::recorded_object_pickers();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].owner, owner);
  ASSERT_EQ(records[0].scopes.size(), 1u);
  EXPECT_EQ(records[0].scopes[0].flType, 0x37Fu);
  EXPECT_EQ(records[0].scopes[0].FilterFlags.flDownlevel, 0x800C0001u);
  EXPECT_EQ(records[0].result, S_OK);
}

TEST_F(ObjectPicker, MultipleSelectionKeepsEveryItem) {
  ASSERT_EQ(initialize(DSOP_FLAG_MULTISELECT), S_OK);
  // Two items are scripted as in the previous test, but the flag passed to initialize lets both
  // through: the count is 2 here and 1 there.
  win::shell::script_object_picker({{false, {{L"a", L"WinNT://D/a", L"user", L""}, {L"b", L"WinNT://D/b", L"user", L""}}}});
  IDataObject* data = nullptr;
  ASSERT_EQ(picker_->InvokeDialog(nullptr, &data), S_OK);
  std::wstring path;
  ULONG count = 0;
  EXPECT_EQ(first_path(data, path, count), S_OK);
  EXPECT_EQ(count, 2u);
  data->Release();
}

TEST_F(ObjectPicker, CancelGivesSFalseAndNoData) {
  ASSERT_EQ(initialize(), S_OK);
  win::shell::script_object_picker({{true, {}}});
  for (int i = 0; i < 2; ++i) {  // scripted, then with no answer left
    // Starts as a non-null value, so the null check below proves that InvokeDialog itself cleared
    // the pointer. One answer is scripted for two rounds, so the second round shows that an empty
    // script also counts as a cancel.
    IDataObject* data = reinterpret_cast<IDataObject*>(1);
    EXPECT_EQ(picker_->InvokeDialog(nullptr, &data), S_FALSE);
    EXPECT_EQ(data, nullptr);
  }
}

// The picker is never initialized successfully here. The refused settings are, in turn, a null
// pointer, a structure with no scopes, and one scope whose cbSize of 4 is too small for its type.
TEST_F(ObjectPicker, WrongSettingsAndOrderAreRefused) {
  IDataObject* data = nullptr;
  EXPECT_EQ(picker_->InvokeDialog(nullptr, &data), E_UNEXPECTED);
  EXPECT_EQ(picker_->Initialize(nullptr), E_INVALIDARG);
  DSOP_INIT_INFO none{};
  none.cbSize = sizeof none;
  EXPECT_EQ(picker_->Initialize(&none), E_INVALIDARG);
  DSOP_SCOPE_INIT_INFO short_scope{};
  short_scope.cbSize = 4;
  none.cDsScopeInfos = 1;
  none.aDsScopeInfos = &short_scope;
  EXPECT_EQ(picker_->Initialize(&none), E_INVALIDARG);
  // Still without a successful Initialize, the result is E_POINTER and not E_UNEXPECTED, so the
  // missing output pointer is reported ahead of the wrong order of calls.
  EXPECT_EQ(picker_->InvokeDialog(nullptr, nullptr), E_POINTER);
}

TEST_F(ObjectPicker, ADataObjectWithoutTheListGivesTheCallersFailure) {
  IDataObject* other = nullptr;
  // Created with no folder and no items, this is a working data object that was never given a
  // selection list.
  ASSERT_EQ(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&other)), S_OK);
  std::wstring path = L"unchanged";
  ULONG count = 0;
  EXPECT_EQ(first_path(other, path, count), DV_E_FORMATETC);
  EXPECT_EQ(path, L"unchanged");
  other->Release();
}

}  // namespace
