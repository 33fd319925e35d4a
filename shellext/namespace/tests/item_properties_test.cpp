// A cloud file's and folder's property stores, association objects and info tips, as the file
// manager gets them from the drive's shell folder over the real client and the cloud emulator.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/com/propvariant.h"
#include "platform/kernel/version.h"
#include "platform/shell/associations.h"
#include "platform/shell/property_store.h"
#include "shellext/namespace/item_properties.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "shellutils/shellutils.h"
#include "utils/text_conversion.h"

namespace {

using namespace qm_namespace_test;

constexpr PROPERTYKEY k_local_copy_key = win::shell::detail::key("49EB6558-C09C-46DC-8668-1F848C290D0B", 3);
// A key no item serves.
constexpr PROPERTYKEY k_unserved_key = win::shell::detail::key("0D6F1A3E-2B4C-4E5D-8F70-91A2B3C4D5E6", 9);

class ItemProperties : public ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    if (HasFatalFailure()) return;
    prepare_account();
    load_into(L"explorer.exe");
    win::shell::seed_associations();
    drive_ = drive_folder();
    docs_ = open(drive_, L"Docs");
  }
  void TearDown() override {
    if (docs_) docs_->Release();
    if (drive_) drive_->Release();
    ShellFolder::TearDown();
  }
  // An object the folder binds for its child.
  template <class I>
  HRESULT bound(IShellFolder* folder, const std::wstring& name, REFIID riid, I** out) {
    idl list(child(folder, name));
    return folder->BindToObject(list.p, nullptr, riid, reinterpret_cast<void**>(out));
  }
  template <class I>
  HRESULT ui_object(IShellFolder* folder, const std::wstring& name, REFIID riid, I** out) {
    idl list(child(folder, name));
    PCUITEMID_CHILD items[] = {reinterpret_cast<PCUITEMID_CHILD>(list.p)};
    return folder->GetUIObjectOf(nullptr, 1, items, riid, nullptr, reinterpret_cast<void**>(out));
  }

  IShellFolder2* drive_ = nullptr;
  IShellFolder2* docs_ = nullptr;
};

// Every key the store lists answers exactly what the item's own GetDetailsEx answers; the count is
// the item's key list; nothing can be written.
TEST_F(ItemProperties, StoresListTheItemsKeysAndAnswerItsValues) {
  struct row {
    IShellFolder2* folder;
    std::wstring item, path;
    DWORD count;
  };
  const row rows[] = {{docs_, L"a.txt", L"Docs\\a.txt", 33}, {drive_, L"Docs", L"Docs", 30}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.item.begin(), r.item.end()));
    held<IPropertyStoreFactory> factory;
    ASSERT_EQ(bound(r.folder, r.item, IID_IPropertyStoreFactory, factory.put()), S_OK);
    held<IPropertyStore> store, direct;
    ASSERT_EQ(factory->GetPropertyStore(GPS_DEFAULT, nullptr, IID_IPropertyStore, store.out()), S_OK);
    ASSERT_EQ(bound(r.folder, r.item, IID_IPropertyStore, direct.put()), S_OK);
    held<INSEItem> item(at(r.path));
    for (IPropertyStore* s : {store.p, direct.p}) {
      DWORD count = 0;
      ASSERT_EQ(s->GetCount(&count), S_OK);
      EXPECT_EQ(count, r.count);
      PROPERTYKEY key{};
      EXPECT_EQ(s->GetAt(count, &key), E_INVALIDARG);
      EXPECT_EQ(s->GetAt(0, nullptr), E_POINTER);
      EXPECT_EQ(s->GetCount(nullptr), E_POINTER);
      for (DWORD i = 0; i < count; ++i) {
        ASSERT_EQ(s->GetAt(i, &key), S_OK);
        PROPVARIANT from_store, from_item;
        PropVariantInit(&from_item);
        const HRESULT hr = s->GetValue(key, &from_store);
        EXPECT_EQ(hr, item->GetDetailsEx(&key, &from_item)) << "key " << i;
        EXPECT_EQ(from_store.vt, from_item.vt) << "key " << i;
        if (SUCCEEDED(hr) && from_store.vt == from_item.vt && from_store.vt != VT_EMPTY) {
          EXPECT_EQ(PropVariantCompareEx(from_store, from_item, 0, 0), 0) << "key " << i;
        }
        PropVariantClear(&from_store);
        PropVariantClear(&from_item);
      }
      PROPVARIANT value;
      EXPECT_EQ(s->GetValue(k_unserved_key, &value), E_NOTIMPL) << "not an empty value";
      EXPECT_EQ(s->GetValue(k_unserved_key, nullptr), E_POINTER);
      EXPECT_EQ(s->SetValue(PKEY_Size, value), E_NOTIMPL);
      EXPECT_EQ(s->Commit(), E_NOTIMPL);
    }
  }
}

// The flag combinations are refused before the item is touched; keys the item does not serve only
// with GPS_BESTEFFORT; given keys become the store's list; the local-copy key makes the copy first.
TEST_F(ItemProperties, StoresForKeysByFlags) {
  // A factory without folder or child: every refusal below comes before it would need the item.
  held<IPropertyStoreFactory> unbound;
  ASSERT_EQ(CreateChildObject<CPropertyStoreFactoryImpl>(nullptr, nullptr, IID_IPropertyStoreFactory, unbound.out()), S_OK);
  const PROPERTYKEY size_key = PKEY_Size;
  struct flag_row {
    GETPROPERTYSTOREFLAGS flags;
    HRESULT unbound, bound;
  };
  const flag_row flag_rows[] = {
      {GPS_HANDLERPROPERTIESONLY | GPS_FASTPROPERTIESONLY, E_INVALIDARG, E_INVALIDARG},
      {GPS_READWRITE | GPS_BESTEFFORT, E_INVALIDARG, E_INVALIDARG},
      {GPS_DELAYCREATION | GPS_HANDLERPROPERTIESONLY, E_INVALIDARG, E_INVALIDARG},
      {GPS_DELAYCREATION | GPS_READWRITE, E_INVALIDARG, E_INVALIDARG},
      {GPS_DELAYCREATION, E_UNEXPECTED, S_OK},
      {GPS_DEFAULT, E_UNEXPECTED, S_OK},
      {GPS_BESTEFFORT | GPS_FASTPROPERTIESONLY, E_UNEXPECTED, S_OK},
  };
  held<IPropertyStoreFactory> factory;
  ASSERT_EQ(bound(docs_, L"a.txt", IID_IPropertyStoreFactory, factory.put()), S_OK);
  for (const flag_row& r : flag_rows) {
    void* out = nullptr;
    EXPECT_EQ(unbound->GetPropertyStoreForKeys(&size_key, 1, r.flags, IID_IPropertyStore, &out), r.unbound)
        << std::hex << r.flags;
    held<IPropertyStore> store;
    EXPECT_EQ(factory->GetPropertyStoreForKeys(&size_key, 1, r.flags, IID_IPropertyStore, store.out()), r.bound)
        << std::hex << r.flags;
  }
  void* out = nullptr;
  EXPECT_EQ(unbound->GetPropertyStore(GPS_DEFAULT, nullptr, IID_IPropertyStore, &out), E_UNEXPECTED);

  // Served and unserved keys.
  const PROPERTYKEY mixed[] = {PKEY_Size, k_unserved_key, PKEY_ItemNameDisplay};
  held<IPropertyStore> refused, best;
  EXPECT_EQ(factory->GetPropertyStoreForKeys(mixed, 3, GPS_DEFAULT, IID_IPropertyStore, refused.out()), E_INVALIDARG);
  ASSERT_EQ(factory->GetPropertyStoreForKeys(mixed, 3, GPS_BESTEFFORT, IID_IPropertyStore, best.out()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(best->GetCount(&count), S_OK);
  EXPECT_EQ(count, 3u);
  PROPERTYKEY key{};
  ASSERT_EQ(best->GetAt(1, &key), S_OK);
  EXPECT_TRUE(key == k_unserved_key);
  PROPVARIANT value;
  EXPECT_EQ(best->GetValue(k_unserved_key, &value), E_NOTIMPL);
  ASSERT_EQ(best->GetValue(PKEY_Size, &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI8);
  EXPECT_EQ(value.uhVal.QuadPart, 5u);
  // The list does not limit GetValue.
  ASSERT_EQ(best->GetValue(PKEY_ItemTypeText, &value), S_OK);
  PropVariantClear(&value);
  // No keys: the item's own list; a null array with a count: refused.
  held<IPropertyStore> all;
  ASSERT_EQ(factory->GetPropertyStoreForKeys(nullptr, 0, GPS_DEFAULT, IID_IPropertyStore, all.out()), S_OK);
  ASSERT_EQ(all->GetCount(&count), S_OK);
  EXPECT_EQ(count, 33u);
  EXPECT_EQ(factory->GetPropertyStoreForKeys(nullptr, 2, GPS_DEFAULT, IID_IPropertyStore, &out), E_INVALIDARG);
  // The local-copy key alone: the copy's path is made first, then a store of that one key.
  held<IPropertyStore> local;
  ASSERT_EQ(factory->GetPropertyStoreForKeys(&k_local_copy_key, 1, GPS_DEFAULT, IID_IPropertyStore, local.out()), S_OK);
  ASSERT_EQ(local->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  // A factory that resolved its item hands stores that item.
  held<IPropertyStore> after;
  ASSERT_EQ(factory->GetPropertyStore(GPS_DEFAULT, nullptr, IID_IPropertyStore, after.out()), S_OK);
  ASSERT_EQ(after->GetCount(&count), S_OK);
  EXPECT_EQ(count, 33u);
}

// The tip and tile lists are the extension's own texts with the buffer rule; the thumbnail
// provider's extension is refused; everything else is the system's answer for the type.
TEST_F(ItemProperties, AssociationsAndInfoTips) {
  struct row {
    IShellFolder2* folder;
    std::wstring item, text, system_type;
  };
  const row rows[] = {{docs_, L"a.txt", L"prop:Type;Size;", L".txt"}, {drive_, L"Docs", L"prop:Type;", L"folder"}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.item.begin(), r.item.end()));
    held<IQueryAssociations> assoc;
    ASSERT_EQ(ui_object(r.folder, r.item, IID_IQueryAssociations, assoc.put()), S_OK);
    const DWORD length = static_cast<DWORD>(r.text.size());
    for (ASSOCSTR str : {ASSOCSTR_INFOTIP, ASSOCSTR_QUICKTIP, ASSOCSTR_TILEINFO}) {
      std::vector<wchar_t> buffer(length + 4, L'#');
      DWORD size = length;
      EXPECT_EQ(assoc->GetString(0, str, nullptr, buffer.data(), &size), E_POINTER);
      EXPECT_EQ(buffer[0], L'#');
      size = length + 1;
      ASSERT_EQ(assoc->GetString(0, str, nullptr, buffer.data(), &size), S_OK);
      EXPECT_EQ(std::wstring(buffer.data()), r.text);
      EXPECT_EQ(size, length + 1);
      size = 0;
      ASSERT_EQ(assoc->GetString(0, str, nullptr, nullptr, &size), S_OK);
      EXPECT_EQ(size, length + 1);
      EXPECT_EQ(assoc->GetString(0, str, nullptr, buffer.data(), nullptr), E_POINTER);
    }
    DWORD size = 64;
    wchar_t text[64];
    EXPECT_EQ(assoc->GetString(0, static_cast<ASSOCSTR>(16), L"{E357FCCD-A995-4576-B01F-234630154E96}", text, &size),
              E_NOTIMPL);
    EXPECT_EQ(assoc->Init(0, L".txt", nullptr, nullptr), E_NOTIMPL);
    // The rest as the system's object for the type answers it.
    wchar_t mine[128] = {}, system[128] = {};
    DWORD mine_size = 128, system_size = 128;
    const HRESULT hr = assoc->GetString(0, ASSOCSTR_FRIENDLYDOCNAME, nullptr, mine, &mine_size);
    EXPECT_EQ(hr, AssocQueryStringW(0, ASSOCSTR_FRIENDLYDOCNAME, r.system_type.c_str(), nullptr, system, &system_size));
    EXPECT_EQ(std::wstring(mine), std::wstring(system));
  }

  // Info tips: only before Vista, one item at a time; a file's has its size line.
  held<IQueryInfo> none;
  EXPECT_EQ(ui_object(docs_, L"a.txt", IID_IQueryInfo, none.put()), E_NOINTERFACE);
  win::windows_version xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  win::set_reported_version(xp);
  SHELLDETAILS type{};
  idl a(child(docs_, L"a.txt"));
  ASSERT_EQ(docs_->GetDetailsOf(a.p, 1, &type), S_OK);
  LPWSTR size_text = nullptr;
  ASSERT_EQ(ShellUtils::SizeToString(5, 0, 4, 1, &size_text), S_OK);
  held<IQueryInfo> file_tip, folder_tip;
  ASSERT_EQ(ui_object(docs_, L"a.txt", IID_IQueryInfo, file_tip.put()), S_OK);
  ASSERT_EQ(ui_object(drive_, L"Docs", IID_IQueryInfo, folder_tip.put()), S_OK);
  LPWSTR tip = nullptr;
  ASSERT_EQ(file_tip->GetInfoTip(0, &tip), S_OK);
  EXPECT_EQ(taken(tip), L"Type: " + taken(type.str.pOleStr) + L"\nSize: " + taken(size_text));
  idl docs(child(drive_, L"Docs"));
  ASSERT_EQ(drive_->GetDetailsOf(docs.p, 1, &type), S_OK);
  ASSERT_EQ(folder_tip->GetInfoTip(0, &tip), S_OK);
  EXPECT_EQ(taken(tip), L"Type: " + taken(type.str.pOleStr));
  EXPECT_EQ(folder_tip->GetInfoTip(0, nullptr), E_POINTER);
  DWORD flags = 0;
  EXPECT_EQ(folder_tip->GetInfoFlags(&flags), E_NOTIMPL);
  PCUITEMID_CHILD two[] = {reinterpret_cast<PCUITEMID_CHILD>(a.p), reinterpret_cast<PCUITEMID_CHILD>(a.p)};
  void* out = nullptr;
  EXPECT_EQ(docs_->GetUIObjectOf(nullptr, 2, two, IID_IQueryInfo, nullptr, &out), E_INVALIDARG);
  win::reset_reported_version();
}

// The host's Details view of a file: the folder's column texts, every key of the file's store with
// the item's own value, the read-write best-effort refusal, and an info tip only before Vista.
TEST_F(ItemProperties, TheHostsDetailsViewShowsTheItemsValues) {
  const std::string drive = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
  const auto details = [&] {
    std::vector<std::string> out;
    for (const std::string& line : run_host({"browse " + drive + "\\Docs", "details a.txt"}))
      if (line.rfind("column ", 0) == 0 || line.rfind("property ", 0) == 0 || line.rfind("store ", 0) == 0 ||
          line.rfind("infotip ", 0) == 0)
        out.push_back(line);
    return out;
  };
  const auto text_of = [](const PROPVARIANT& value) {
    PROPVARIANT text;
    PropVariantInit(&text);
    if (FAILED(PropVariantChangeType(&text, value, 0, VT_LPWSTR))) return std::string("<none>");
    std::string out = utils::wstring_to_utf8(text.pwszVal ? text.pwszVal : L"");
    PropVariantClear(&text);
    return out;
  };
  std::vector<std::string> expected;
  idl a(child(docs_, L"a.txt"));
  for (UINT column = 0;; ++column) {
    SHELLDETAILS header{}, value{};
    if (FAILED(docs_->GetDetailsOf(nullptr, column, &header))) break;
    const std::string text =
        SUCCEEDED(docs_->GetDetailsOf(a.p, column, &value)) ? utils::wstring_to_utf8(taken(value.str.pOleStr)) : "";
    expected.push_back("column " + std::to_string(column) + " " + utils::wstring_to_utf8(taken(header.str.pOleStr)) +
                       " = " + text);
  }
  held<INSEItem> item(at(L"Docs\\a.txt"));
  PROPERTYKEY* keys = nullptr;
  UINT count = 0;
  ASSERT_EQ(item->GetPropertyKeys(&keys, &count), S_OK);
  ASSERT_EQ(count, 33u);
  for (UINT i = 0; i < count; ++i) {
    PROPVARIANT value;
    PropVariantInit(&value);
    const std::string shown = SUCCEEDED(item->GetDetailsEx(&keys[i], &value)) ? text_of(value) : "<none>";
    PropVariantClear(&value);
    wchar_t fmtid[40];
    StringFromGUID2(keys[i].fmtid, fmtid, 40);
    expected.push_back("property " + utils::wstring_to_utf8(fmtid) + "," + std::to_string(keys[i].pid) + " = " + shown);
  }
  CoTaskMemFree(keys);
  expected.push_back("store readwrite-besteffort 0x80070057");
  const std::vector<std::string> shown = details();
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "column 2 Size = 5"), 1);
}

}  // namespace
