// The kinds of the item sheet's values against the cloud emulator: what each shows for selections
// of files, folders and both, in and out of the trash and a secure folder, and what the saves write.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/associations.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/property_store.h"
#include "shellext/propsheets/item_kinds.h"
#include "shellext/propsheets/tests/selection_fixture.h"
#include "shellutils/shellutils.h"

namespace {

using namespace propsheets_test;

// Each wide character is cut to its low byte, so a text comes through unchanged only while it is
// ASCII, as the names and fixed texts of these tests are. A null pointer gives an empty string,
// since the loop checks `p` before it reads.
std::string narrow(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; p && *p; ++p) out += static_cast<char>(*p);
  return out;
}

// A value as one line: texts as they are, vectors joined with "|", numbers, booleans.
std::string shown(const PROPVARIANT& v) {
  char number[64];
  switch (v.vt) {
    case VT_LPWSTR:
      return narrow(v.pwszVal);
    case VT_VECTOR | VT_LPWSTR: {
      std::string out;
      // The separator goes in front of each element but the first, so empty elements stay
      // countable: two empty texts read "|", and a link followed by four empty texts reads as the
      // link and "||||". The tests check a vector's length this way as well as its texts.
      for (ULONG i = 0; i < v.calpwstr.cElems; ++i) out += (i ? "|" : "") + narrow(v.calpwstr.pElems[i]);
      return out;
    }
    case VT_VECTOR | VT_I4: {
      std::string out;
      for (ULONG i = 0; i < v.cal.cElems; ++i) out += (i ? "," : "") + std::to_string(v.cal.pElems[i]);
      return out;
    }
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_UI4:
      return std::to_string(v.ulVal);
    case VT_R8:
      // %g drops trailing zeros, so 2.5 reads "2.5" and 0 reads "0".
      std::snprintf(number, sizeof number, "%g", v.dblVal);
      return number;
    case VT_BOOL:
      return v.boolVal ? "true" : "false";
    case VT_UNKNOWN:
      return v.punkVal ? "<collection>" : "<null>";
    default:
      // A type without a case above is named by its number, so a kind that answers with an
      // unexpected type fails the comparison with a readable text and is not mistaken for an empty
      // value.
      return "<type " + std::to_string(v.vt) + ">";
  }
}

// Turns an HRESULT into text so that a failure can stand in the same expected column as a value:
// E_FAIL reads "failed 80004005". The cast is there because %X takes an unsigned number while
// HRESULT is signed.
std::string failure(HRESULT hr) {
  char code[32];
  std::snprintf(code, sizeof code, "failed %08X", static_cast<unsigned>(hr));
  return code;
}

// Gives the tests two routes through a kind: `value_of` loads it and returns the answer as text,
// `save` sets a value, applies it and returns the events heard. The expected texts come from
// helpers that ask the items directly, past the kinds.
class ItemKinds : public Selection {
 protected:
  void SetUp() override {
    Selection::SetUp();
    // A fatal assertion in the base SetUp ends just that function, so without this check the rest
    // would build on a fixture that was not set up.
    if (HasFatalFailure()) return;
    win::shell::seed_associations();
    work_ = emulator_.add_folder(k_ann, "0", "Work");
    // Two files share an extension and the third differs, which gives the type rows both an "All
    // of type" pair and a "Multiple Types" pair.
    for (const char* name : {"one.txt", "two.txt", "three.mp3"}) emulator_.add_file(k_ann, work_, name, "text");
    emulator_.add_folder(k_ann, work_, "Empty");
    // Full holds two files and a subfolder. Its expected links name just the two files, so Inner
    // shows that a subfolder adds no line.
    const std::string full = emulator_.add_folder(k_ann, work_, "Full");
    emulator_.add_file(k_ann, full, "x.txt", "x");
    emulator_.add_file(k_ann, full, "y.txt", "yy");
    emulator_.add_folder(k_ann, full, "Inner");
    for (const char* name : {"P1", "P2", "P3", "Q1", "Q2"}) emulator_.add_folder(k_ann, work_, name);
    // Tree holds A and B, and A holds A1: four folders in all. AccessSaves expects a total of 4,
    // so the file in A1 must not be counted.
    tree_ = emulator_.add_folder(k_ann, work_, "Tree");
    a_ = emulator_.add_folder(k_ann, tree_, "A");
    b_ = emulator_.add_folder(k_ann, tree_, "B");
    a1_ = emulator_.add_folder(k_ann, a_, "A1");
    emulator_.add_file(k_ann, a1_, "leaf.txt", "leaf");
    prepare_account();  // Docs (a.txt, trashed Sub), README, Secure, Granted; Old and old.txt trashed
  }

  // The value of the kind for the selection as a page gets it (or its failure).
  template <class Kind>
  std::string value_of(int id, const std::wstring& folder, const std::vector<std::wstring>& names) {
    recording_handler handler;
    ATL::CComObject<Kind>* value = make_value<Kind>(id, folder, names, &handler);
    PROPVARIANT v;
    const HRESULT hr = load(value, &v, &handler);
    std::string out = hr == S_OK ? shown(v) : failure(hr);
    // The variant is cleared only after S_OK, because it is not initialised here and after a
    // failure nothing in this function vouches for its content.
    if (hr == S_OK) PropVariantClear(&v);
    value->Release();
    return out;
  }
  // Packs a load for later. The closure copies the id, folder and names, so a table row can hold
  // it after the arguments are gone, and nothing loads until the row's `value` is called.
  template <class Kind>
  std::function<std::string()> kind(int id, std::wstring folder, std::vector<std::wstring> names) {
    return [=, this] { return value_of<Kind>(id, folder, names); };
  }

  // What an item call answers, as text.
  std::string item_text(const std::wstring& path, HRESULT (STDMETHODCALLTYPE INSEItem::*call)(LPWSTR*)) {
    // The call is passed as a member pointer, so one helper serves the link, type name and display
    // name. Its "<failed>" differs from what `failure` writes, so a broken expectation cannot
    // match a kind's own failure.
    held<INSEItem> item(at(path));
    LPWSTR text = nullptr;
    if (!item.p || FAILED(((*item.p).*call)(&text))) return "<failed>";
    return narrow(taken(text).c_str());
  }
  std::string file_text(const std::wstring& path, HRESULT (STDMETHODCALLTYPE INSEFile::*call)(LPWSTR*)) {
    held<INSEItem> item(at(path));
    held<INSEFile> file;
    LPWSTR text = nullptr;
    // The order of the conditions matters: the item must exist before it is asked for INSEFile,
    // and `file.p` is dereferenced only once that query has succeeded.
    if (!item.p || FAILED(item->QueryInterface(IID_INSEFile, file.out())) || FAILED(((*file.p).*call)(&text)))
      return "<failed>";
    return narrow(taken(text).c_str());
  }
  // The date is written by ShellUtils::DateToString, so the expected text follows that routine's
  // format. A missing item, a failed call or a value that is not VT_DATE gives "Unknown".
  std::string date_text(const std::wstring& path, const PROPERTYKEY& key) {
    held<INSEItem> item(at(path));
    PROPVARIANT date;
    PropVariantInit(&date);
    if (!item.p || FAILED(item->GetDetailsEx(&key, &date)) || date.vt != VT_DATE) return "Unknown";
    LPWSTR text = nullptr;
    ShellUtils::DateToString(date.date, &text);
    return narrow(taken(text).c_str());
  }

  // Saves `newValue` through the kind as a page does; the events heard.
  template <class Kind>
  std::vector<std::string> save(int id, const std::wstring& folder, const std::vector<std::wstring>& names,
                                const PROPVARIANT& newValue, ATL::CComObject<Kind>** keep = nullptr) {
    ATL::CComObject<Kind>* value = make_value<Kind>(id, folder, names, &save_handler_);
    // Events from creating the value or from an earlier save are dropped, so the returned list
    // starts with this save's own "apply-begin".
    save_handler_.clear();
    EXPECT_EQ(value->SetValue(&newValue), S_OK);
    // Apply answers S_OK even for the saves that go on to fail, such as renaming two items; the
    // error shows up among the events, which are read after `settle`.
    EXPECT_EQ(value->Apply(), S_OK);
    settle(value);
    // With `keep` the caller takes over the reference and must release it, which lets a test apply
    // the same value again.
    if (keep)
      *keep = value;
    else
      value->Release();
    return save_handler_.events();
  }

  std::string work_, tree_, a_, b_, a1_;
  // A member and not a local of `save`, because a value handed out through `keep` still reports to
  // it after `save` has returned.
  recording_handler save_handler_;
};

// What every kind shows for the selections a page meets.
TEST_F(ItemKinds, DisplayedValues) {
  // Facts the expectations are made of, read from the items themselves.
  const std::string txtType = item_text(L"Work\\one.txt", &INSEItem::GetTypeName);
  // The name is asked for with SHGDN_FORADDRESSBAR, the flag that LocationNamedByStringNumber
  // expects from the location kind, so both sides get the same form of the name.
  const std::string workName = [&] {
    held<INSEDirectory> work(folder_at(L"Work"));
    LPWSTR name = nullptr;
    work->GetDisplayNameOf(SHGDN_FORADDRESSBAR, &name);
    return narrow(taken(name).c_str());
  }();
  // With equal type names the "Multiple Types" row would not be testing a mixed selection at all.
  ASSERT_NE(txtType, item_text(L"Work\\three.mp3", &INSEItem::GetTypeName));
  // The link value of one item has five texts in this order: link, direct, stream, embed, edit. A
  // folder fills the first and leaves the other four empty.
  const std::string oneLinks = item_text(L"Work\\one.txt", &INSEItem::GetLink) + "|" +
                               file_text(L"Work\\one.txt", &INSEFile::GetDirectLink2) + "|" +
                               file_text(L"Work\\one.txt", &INSEFile::GetStreamLink2) + "|" +
                               file_text(L"Work\\one.txt", &INSEFile::GetHtmlEmbed) + "|" +
                               file_text(L"Work\\one.txt", &INSEFile::GetEditLink);
  // Here the vector has two texts, the files' links and then their direct links, with a line break
  // after each link. Without files both are empty, which is why the row for Empty expects just
  // "|".
  const std::string fullLinks = item_text(L"Work\\Full\\x.txt", &INSEItem::GetLink) + "\r\n" +
                                item_text(L"Work\\Full\\y.txt", &INSEItem::GetLink) + "\r\n|" +
                                file_text(L"Work\\Full\\x.txt", &INSEFile::GetDirectLink2) + "\r\n" +
                                file_text(L"Work\\Full\\y.txt", &INSEFile::GetDirectLink2) + "\r\n";
  const std::string created = date_text(L"Work\\one.txt", win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 15));
  const std::string modified = date_text(L"Work\\one.txt", PKEY_DateModified);
  const std::string deleted =
      date_text(L"Trash\\old.txt", win::shell::detail::key("BCA39617-1148-4922-B920-A353DC561CA1", 100));
  // Since date_text answers "Unknown" on any failure, this makes sure that the expected date was
  // really read from the trashed file.
  ASSERT_NE(deleted, "Unknown");
  const std::string origin = [&] {
    held<INSEItem> item(at(L"Trash\\old.txt"));
    held<INSETrashedItem> trashed;
    item->QueryInterface(IID_INSETrashedItem, trashed.out());
    LPWSTR text = nullptr;
    trashed->GetOriginalLocation(&text);
    return narrow(taken(text).c_str());
  }();
  // The table expects E_NOINTERFACE where an item is of the wrong sort for the kind, such as the
  // folder permissions of a file, and E_FAIL where the selection has no such value, such as the
  // modified date of two files.
  const std::string notFile = failure(E_NOINTERFACE);
  const std::string fail = failure(E_FAIL);
  const std::vector<std::wstring> files = {L"one.txt", L"two.txt"};
  const std::vector<std::wstring> mixed = {L"one.txt", L"two.txt", L"three.mp3", L"Empty", L"Full"};

  struct row {
    const char* name;
    std::function<std::string()> value;
    std::string expected;
  };
  // An empty folder path stands for the top of the account, where Work and Secure lie. The
  // expected texts are computed while the table is built, the kinds' answers only when the loop
  // below calls them.
  const std::vector<row> rows = {
      {"name of one file", kind<CAsyncPropGeneralName>(0, L"Work", {L"one.txt"}), "one.txt"},
      {"name of a mixed selection", kind<CAsyncPropGeneralName>(0, L"Work", mixed), "3 Files, 2 Folders"},
      {"type of one file", kind<CAsyncPropGeneralType>(2, L"Work", {L"one.txt"}), txtType},
      {"type of two alike", kind<CAsyncPropGeneralType>(2, L"Work", files), "All of type " + txtType},
      {"type of two kinds", kind<CAsyncPropGeneralType>(2, L"Work", {L"one.txt", L"three.mp3"}), "Multiple Types"},
      {"location of one", kind<CAsyncPropGeneralLocation>(1, L"Work", {L"one.txt"}), workName},
      {"location of several", kind<CAsyncPropGeneralLocation>(1, L"Work", files), "All in " + workName},
      {"modified", kind<CAsyncPropGeneralDateModified>(4, L"Work", {L"one.txt"}), modified},
      {"created", kind<CAsyncPropGeneralDateCreated>(5, L"Work", {L"one.txt"}), created},
      {"modified of two", kind<CAsyncPropGeneralDateModified>(4, L"Work", files), fail},
      {"deleted outside the trash", kind<CAsyncPropGeneralDateDel>(6, L"Work", {L"one.txt"}), fail},
      {"deleted in the trash", kind<CAsyncPropGeneralDateDel>(6, L"Trash", {L"old.txt"}), deleted},
      {"links of a file", kind<CAsyncPropGeneralLink>(7, L"Work", {L"one.txt"}), oneLinks},
      {"links of a folder", kind<CAsyncPropGeneralLink>(7, L"", {L"Work"}),
       item_text(L"Work", &INSEItem::GetLink) + "||||"},
      {"links of a folder's files", kind<CAsyncPropGeneralLinksOfDir>(8, L"Work", {L"Full"}), fullLinks},
      {"links of a folder without files", kind<CAsyncPropGeneralLinksOfDir>(8, L"Work", {L"Empty"}), "|"},
      {"links of a file's files", kind<CAsyncPropGeneralLinksOfDir>(8, L"Work", {L"one.txt"}), fail},
      {"access of files alike", kind<CAsyncPropGeneralPerm>(9, L"Work", files), "0"},
      {"folder permissions of a file", kind<CAsyncPropGeneralPermOfDir>(10, L"Work", {L"one.txt"}), notFile},
      {"description", kind<CAsyncPropGeneralDesc>(11, L"Work", files), ""},
      {"price of files", kind<CAsyncPropGeneralPrice>(12, L"Work", files), "0"},
      {"price with a folder", kind<CAsyncPropGeneralPrice>(12, L"Work", {L"one.txt", L"Empty"}), notFile},
      {"password of a plain file", kind<CAsyncPropGeneralPassword>(13, L"Work", {L"one.txt"}), ""},
      {"password of two", kind<CAsyncPropGeneralPassword>(13, L"Work", files), fail},
      {"original location", kind<CAsyncPropGeneralOriginalLocation>(20, L"Trash", {L"old.txt"}), origin},
      {"original location of two", kind<CAsyncPropGeneralOriginalLocation>(20, L"Trash", {L"old.txt", L"Old"}),
       "Unavailable for multiple items"},
      {"original location outside the trash", kind<CAsyncPropGeneralOriginalLocation>(20, L"Work", {L"one.txt"}),
       notFile},
      {"versions of a file", kind<CAsyncPropVersions>(100, L"Work", {L"one.txt"}), "<collection>"},
      {"versions of a folder", kind<CAsyncPropVersions>(100, L"Work", {L"Empty"}), notFile},
      {"versioning of the account", kind<CAsyncPropVersioningEnabled>(101, L"Work", {L"one.txt"}), "false"},
      {"name of the secure folder", kind<CAsyncPropGeneralName>(0, L"", {L"Secure"}),
       item_text(L"Secure", &INSEItem::GetDisplayName)},
      {"type of the secure folder and a file", kind<CAsyncPropGeneralType>(2, L"", {L"Secure", L"README"}),
       "Multiple Types"},
      {"name of the trash's items", kind<CAsyncPropGeneralName>(0, L"Trash", {L"old.txt", L"Old"}),
       "1 Files, 1 Folders"},
      {"deleted of a trashed folder", kind<CAsyncPropGeneralDateDel>(6, L"Trash", {L"Old"}),
       date_text(L"Trash\\Old", win::shell::detail::key("BCA39617-1148-4922-B920-A353DC561CA1", 100))},
  };
  for (const row& r : rows) EXPECT_EQ(r.value(), r.expected) << r.name;
}

// Values of several items: differing access gives -1, folder permission bits per bit, a protected
// file's mask, equal and differing descriptions.
TEST_F(ItemKinds, ValuesOfSeveralItems) {
  const auto set_access = [&](const std::wstring& path, int access) {
    held<INSEItem> item(at(path));
    EXPECT_EQ(item->SetAccess(access), S_OK);
  };
  set_access(L"Work\\one.txt", 1);
  set_access(L"Work\\two.txt", 1);
  set_access(L"Work\\three.mp3", 2);
  // The accesses 1, 1 and 2 differ, so the answer is -1, while the two files with 1 give 1. An
  // empty selection has no common access and gives -1 too.
  EXPECT_EQ(value_of<CAsyncPropGeneralPerm>(9, L"Work", {L"one.txt", L"two.txt", L"three.mp3"}), "-1");
  EXPECT_EQ(value_of<CAsyncPropGeneralPerm>(9, L"Work", {L"one.txt", L"two.txt"}), "1");
  EXPECT_EQ(value_of<CAsyncPropGeneralPerm>(9, L"Work", {}), "-1");

  const std::string folders[] = {"P1", "P2", "P3"};
  // Bit 0 is set on all three folders and reads 1, bit 1 is set on P3 alone and reads -1, and bits
  // 2 and 3 are clear everywhere and read 0: "1,-1,0,0".
  const DWORD bits[] = {0x1, 0x1, 0x3};
  for (int i = 0; i < 3; ++i) {
    held<INSEDirectory> folder(folder_at(L"Work\\" + std::wstring(folders[i].begin(), folders[i].end())));
    ASSERT_EQ(folder->SetPermissions(bits[i]), S_OK);
  }
  EXPECT_EQ(value_of<CAsyncPropGeneralPermOfDir>(10, L"Work", {L"P1", L"P2", L"P3"}), "1,-1,0,0");
  // An empty selection gives zeros here, unlike the access value, which answers -1.
  EXPECT_EQ(value_of<CAsyncPropGeneralPermOfDir>(10, L"Work", {}), "0,0,0,0");

  {
    held<INSEItem> item(at(L"Work\\two.txt"));
    held<INSEFile> file;
    ASSERT_EQ(item->QueryInterface(IID_INSEFile, file.out()), S_OK);
    ASSERT_EQ(file->SetPassword(L"hunter2"), S_OK);
  }
  // The mask has eight asterisks though the password has seven characters, so its length does not
  // follow the password's.
  EXPECT_EQ(value_of<CAsyncPropGeneralPassword>(13, L"Work", {L"two.txt"}), "********");

  for (const wchar_t* name : {L"Work\\one.txt", L"Work\\two.txt"}) {
    held<INSEItem> item(at(name));
    ASSERT_EQ(item->SetDescription(L"shared text"), S_OK);
  }
  EXPECT_EQ(value_of<CAsyncPropGeneralDesc>(11, L"Work", {L"one.txt", L"two.txt"}), "shared text");
  // The third file has no description, and one differing item is enough to turn the shared text
  // into an empty one.
  EXPECT_EQ(value_of<CAsyncPropGeneralDesc>(11, L"Work", {L"one.txt", L"two.txt", L"three.mp3"}), "");
}

// The synchronous values answer at once on the caller's thread and refuse every change.
TEST_F(ItemKinds, SynchronousValues) {
  const auto answer = [&](auto* kind, int id, IUnknown* source) {
    // ATL's CreateInstance leaves the count at zero, so this AddRef makes the lambda the owner and
    // the Release at its end destroys the object.
    kind->AddRef();
    kind->Initialize(id, source);
    PROPVARIANT v;
    PropVariantInit(&v);
    const HRESULT hr = kind->GetValue(&v);
    std::string out = hr == S_OK ? shown(v) : failure(hr);
    // Clearing leaves the variant as VT_EMPTY, so it is still valid when SetValue below is asked
    // to refuse it.
    PropVariantClear(&v);
    int got = -1;
    EXPECT_EQ(kind->GetId(&got), S_OK);
    EXPECT_EQ(got, id);
    EXPECT_EQ(kind->SetEventHandler(nullptr), S_OK);
    EXPECT_EQ(kind->Apply(), E_NOTIMPL);
    EXPECT_EQ(kind->Cancel(), E_NOTIMPL);
    EXPECT_EQ(kind->SetValue(&v), E_NOTIMPL);
    EXPECT_EQ(kind->IsDirty(), E_NOTIMPL);
    EXPECT_EQ(kind->Reset(), E_NOTIMPL);
    kind->Release();
    return out;
  };
  // The kind travels as a std::type_identity value, which lets the lambda deduce the class from an
  // ordinary argument. The object comes back with a count of zero and relies on `answer` to own
  // it.
  auto make = [](auto type) {
    using K = typename decltype(type)::type;
    ATL::CComObject<K>* k = nullptr;
    ATL::CComObject<K>::CreateInstance(&k);
    return k;
  };
  held<INSEDirectory> trash(folder_at(L"Trash")), work(folder_at(L"Work")), drive(root());
  held<INSEItemArray> mixed(selection(L"Work", {L"one.txt", L"Empty"})), one(selection(L"Work", {L"one.txt"}));
  // Docs with Trash leaves only the common properties, Docs with Secure does not: the trash in the
  // selection makes the difference, a secure folder does not.
  held<INSEItemArray> special(selection(L"", {L"Docs", L"Trash"})), plain(selection(L"", {L"Docs", L"Secure"}));
  EXPECT_EQ(answer(make(std::type_identity<CAsyncPropGeneralItemDeleted>{}), 14, trash.p), "true");
  EXPECT_EQ(answer(make(std::type_identity<CAsyncPropGeneralItemDeleted>{}), 14, work.p), "false");
  EXPECT_EQ(answer(make(std::type_identity<CAsyncPropGeneralOnlyCommonProperties>{}), 15, special.p), "true");
  EXPECT_EQ(answer(make(std::type_identity<CAsyncPropGeneralOnlyCommonProperties>{}), 15, plain.p), "false");
  EXPECT_EQ(answer(make(std::type_identity<CAsyncPropGeneralMultiple>{}), 16, mixed.p), "true");
  EXPECT_EQ(answer(make(std::type_identity<CAsyncPropGeneralMultiple>{}), 16, one.p), "false");
  EXPECT_EQ(answer(make(std::type_identity<CAsyncPropGeneralItemsCount>{}), 17, mixed.p), "2");
  // The root is a folder and no item array, so the count has nothing to work on and reports
  // E_NOINTERFACE.
  EXPECT_EQ(answer(make(std::type_identity<CAsyncPropGeneralItemsCount>{}), 17, drive.p), failure(E_NOINTERFACE));
}

// Renaming one item renames it in the cloud and tells the shell; a selection of several refuses.
TEST_F(ItemKinds, NameSave) {
  PROPVARIANT renamed = text_value(L"renamed.txt");
  win::shell::reset_change_notifications();
  EXPECT_EQ(save<CAsyncPropGeneralName>(0, L"Work", {L"one.txt"}, renamed),
            (std::vector<std::string>{"apply-begin 0", "progress 0 0/1", "progress 0 1/1", "apply-end 0"}));
  EXPECT_TRUE(emulator_.find(k_ann, "Work/renamed.txt").has_value());
  EXPECT_FALSE(emulator_.find(k_ann, "Work/one.txt").has_value());
  const auto notes = win::shell::recorded_change_notifications();
  ASSERT_FALSE(notes.empty());
  // The rename has to be the last notification; others may come before it.
  EXPECT_EQ(notes.back().event, SHCNE_RENAMEITEM);
  // The refusal comes before any progress: begin, E_FAIL, end. The file two.txt must keep its
  // name.
  EXPECT_EQ(save<CAsyncPropGeneralName>(0, L"Work", {L"two.txt", L"Empty"}, renamed),
            (std::vector<std::string>{"apply-begin 0", "error 0 80004005", "apply-end 0"}));
  EXPECT_TRUE(emulator_.find(k_ann, "Work/two.txt").has_value());
}

// Descriptions, prices and passwords go to every selected item with progress per item.
TEST_F(ItemKinds, DescriptionPriceAndPasswordSaves) {
  PROPVARIANT text = text_value(L"new words");
  EXPECT_EQ(save<CAsyncPropGeneralDesc>(11, L"Work", {L"one.txt", L"two.txt"}, text),
            (std::vector<std::string>{"apply-begin 11", "progress 11 0/2", "progress 11 1/2", "progress 11 2/2",
                                      "apply-end 11"}));
  EXPECT_EQ(emulator_.find(k_ann, "Work/one.txt")->description, "new words");
  EXPECT_EQ(emulator_.find(k_ann, "Work/two.txt")->description, "new words");

  PROPVARIANT price;
  PropVariantInit(&price);
  price.vt = VT_R8;
  price.dblVal = 2.5;
  EXPECT_EQ(save<CAsyncPropGeneralPrice>(12, L"Work", {L"one.txt", L"two.txt"}, price),
            (std::vector<std::string>{"apply-begin 12", "progress 12 0/2", "progress 12 1/2", "progress 12 2/2",
                                      "apply-end 12"}));
  // The file takes the price and moves the progress to 1/2, then the folder fails with
  // E_NOINTERFACE. The save still closes with "apply-end", as a successful one does.
  EXPECT_EQ(save<CAsyncPropGeneralPrice>(12, L"Work", {L"one.txt", L"Empty"}, price),
            (std::vector<std::string>{"apply-begin 12", "progress 12 0/2", "progress 12 1/2",
                                      "error 12 80004002", "apply-end 12"}));

  // The page shows the mask; an unchanged mask is never written, a new text is.
  ATL::CComObject<CAsyncPropGeneralPassword>* password =
      make_value<CAsyncPropGeneralPassword>(13, L"Work", {L"three.mp3"}, &save_handler_);
  PROPVARIANT v;
  ASSERT_EQ(load(password, &v), S_OK);
  EXPECT_EQ(shown(v), "");
  PropVariantClear(&v);
  // This file has no password, so the loaded text is already empty and setting an empty text
  // leaves the value unchanged. The Apply that follows must send no settings request.
  PROPVARIANT same = text_value(L"");
  EXPECT_EQ(password->SetValue(&same), S_OK);
  EXPECT_EQ(password->IsDirty(), S_FALSE);
  emulator_.clear_requests();
  EXPECT_EQ(password->Apply(), S_OK);
  settle(password);
  EXPECT_EQ(emulator_.request_count("file/filesettings.json"), 0);
  PROPVARIANT secret = text_value(L"s3cret");
  EXPECT_EQ(password->SetValue(&secret), S_OK);
  save_handler_.clear();
  EXPECT_EQ(password->Apply(), S_OK);
  settle(password);
  EXPECT_EQ(save_handler_.events(), (std::vector<std::string>{"apply-begin 13", "progress 13 0/1", "progress 13 1/1",
                                                              "apply-end 13"}));
  // The requests were last cleared before the first Apply, so this one request covers both: none
  // from the unchanged text and one from the new password.
  EXPECT_EQ(emulator_.request_count("file/filesettings.json"), 1);
  password->Release();
  EXPECT_EQ(value_of<CAsyncPropGeneralPassword>(13, L"Work", {L"three.mp3"}), "********");
}

// Access: on a file the value without the tree bits; with the tree bits on a folder every folder of
// its tree once, with a total that grows as subfolders are found.
TEST_F(ItemKinds, AccessSaves) {
  PROPVARIANT access;
  PropVariantInit(&access);
  access.vt = VT_I4;
  // This is access 2 in the low bits with the tree bits 0xF000 above it. A file has no tree, so
  // the request must carry a plain "2".
  access.lVal = 0xF002;
  emulator_.clear_requests();
  EXPECT_EQ(save<CAsyncPropGeneralPerm>(9, L"Work", {L"one.txt"}, access),
            (std::vector<std::string>{"apply-begin 9", "progress 9 0/1", "progress 9 1/1", "apply-end 9"}));
  auto requests = emulator_.requests();
  // Asserted before the loop, which would check nothing if no request had this path.
  ASSERT_EQ(emulator_.request_count("file/access.json"), 1);
  for (const auto& r : requests)
    if (r.path == "file/access.json") {
      EXPECT_EQ(r.args.at("file_ispublic"), "2");
    }
  EXPECT_EQ(value_of<CAsyncPropGeneralPerm>(9, L"Work", {L"one.txt"}), "2");

  access.lVal = 0xF001;
  emulator_.clear_requests();
  // The events in between count the folders of the tree; the last one, "1/1", counts the selected
  // items again, of which there is one.
  const auto events = save<CAsyncPropGeneralPerm>(9, L"Work", {L"Tree"}, access);
  // Tree set (0 of 1); A and B found (total 3); A set; A1 found (total 4) and set; B; the end.
  EXPECT_EQ(events, (std::vector<std::string>{"apply-begin 9", "progress 9 0/1", "progress 9 0/1", "progress 9 1/3",
                                              "progress 9 1/3", "progress 9 2/4", "progress 9 2/4", "progress 9 3/4",
                                              "progress 9 3/4", "progress 9 3/4", "progress 9 3/4", "progress 9 4/4",
                                              "progress 9 4/4", "progress 9 1/1", "apply-end 9"}));
  // Comparing the whole map shows both that each of the four folders was written once and that no
  // other folder was.
  std::map<std::string, int> written;
  for (const auto& r : emulator_.requests()) {
    if (r.path != "folder/setaccess.json") continue;
    ++written[r.args.at("folder_id")];
    EXPECT_EQ(r.args.at("folder_is_public"), "1");
  }
  EXPECT_EQ(written, (std::map<std::string, int>{{tree_, 1}, {a_, 1}, {b_, 1}, {a1_, 1}}));
}

// Folder permissions: per bit, 0 clears, 1 sets, anything else keeps each folder's own.
TEST_F(ItemKinds, FolderPermissionSaves) {
  // 0x5 is 0101 and 0xA is 1010 in binary. They differ in each bit, so each element of the saved
  // vector meets one folder with its bit set and one with it clear.
  for (const auto& [name, bits] : {std::pair{L"Q1", 0x5u}, std::pair{L"Q2", 0xAu}}) {
    held<INSEDirectory> folder(folder_at(std::wstring(L"Work\\") + name));
    ASSERT_EQ(folder->SetPermissions(bits), S_OK);
  }
  PROPVARIANT bits;
  PropVariantInit(&bits);
  LONG elements[] = {1, 0, -1, -1};
  bits.vt = VT_VECTOR | VT_I4;
  bits.cal.cElems = 4;
  // The vector points at an array on the stack, so this variant must not go to PropVariantClear,
  // which would free the elements as task memory.
  bits.cal.pElems = elements;
  EXPECT_EQ(save<CAsyncPropGeneralPermOfDir>(10, L"Work", {L"Q1", L"Q2"}, bits),
            (std::vector<std::string>{"apply-begin 10", "progress 10 0/2", "progress 10 1/2", "progress 10 2/2",
                                      "apply-end 10"}));
  const auto permissions = [&](const wchar_t* path) {
    held<INSEDirectory> folder(folder_at(path));
    DWORD p = 0;
    EXPECT_EQ(folder->GetPermissions(&p), S_OK);
    return p;
  };
  EXPECT_EQ(permissions(L"Work\\Q1"), 0x5u);
  // Bit 0 is set, bit 1 cleared and bits 2 and 3 kept: 1010 becomes 1001, which is 0x9. The other
  // folder's 0101 already has bit 0 set and bit 1 clear, so it stays 0x5.
  EXPECT_EQ(permissions(L"Work\\Q2"), 0x9u);
}

// A save that fails on the second of three items leaves the first written and reports the error;
// the next Apply writes all three again from the first.
TEST_F(ItemKinds, FailedSaveRetriesFromTheFirst) {
  PROPVARIANT text = text_value(L"third time");
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.path = "file/filesettings.json";
  f.http_status = 403;
  // One matching request passes, the next is refused and later ones pass again, so the second file
  // fails and the retry meets no fault.
  f.skip = 1;
  f.times = 1;
  emulator_.add_fault(f);
  ATL::CComObject<CAsyncPropGeneralDesc>* value = nullptr;
  const std::vector<std::wstring> three = {L"one.txt", L"two.txt", L"three.mp3"};
  EXPECT_EQ(save<CAsyncPropGeneralDesc>(11, L"Work", three, text, &value),
            (std::vector<std::string>{"apply-begin 11", "progress 11 0/3", "progress 11 1/3", "error 11 80004005",
                                      "apply-end 11"}));
  EXPECT_EQ(emulator_.find(k_ann, "Work/one.txt")->description, "third time");
  EXPECT_EQ(emulator_.find(k_ann, "Work/two.txt")->description, "");
  EXPECT_EQ(emulator_.find(k_ann, "Work/three.mp3")->description, "");
  emulator_.clear_requests();
  save_handler_.clear();
  // No SetValue comes in between: the value still holds the new text after the failure, and it
  // writes the first file again although that one already has it.
  EXPECT_EQ(value->Apply(), S_OK);
  settle(value);
  EXPECT_EQ(save_handler_.events().back(), "apply-end 11");
  EXPECT_EQ(emulator_.request_count("file/filesettings.json"), 3) << "from the first item again";
  for (const char* path : {"Work/one.txt", "Work/two.txt", "Work/three.mp3"})
    EXPECT_EQ(emulator_.find(k_ann, path)->description, "third time") << path;
  value->Release();
}

// A value whose load fails at every request, with a page that asks again at every OnLoadEnd: seven
// computations start in the first two minutes of the clock; once the service answers again, the
// next computation's value reaches the page.
TEST_F(ItemKinds, PersistentFailureIsRetriedWithPauses) {
  auto clock = std::make_shared<manual_clock>(true);
  std::vector<long long> begun;
  // The mutex guards `begun` and `ends`, which the handlers may change on another thread while the
  // test waits for them.
  boost::mutex m;
  boost::condition_variable cv;
  int ends = 0;
  recording_handler page;
  page.on_begin = [&](int) {
    boost::lock_guard<boost::mutex> guard(m);
    begun.push_back(clock->now().count());
    return S_OK;
  };
  page.on_end = [&](int) {
    boost::lock_guard<boost::mutex> guard(m);
    ++ends;
    cv.notify_all();
    return S_OK;
  };
  const auto await_ends = [&](int n) {
    boost::unique_lock<boost::mutex> guard(m);
    return cv.wait_for(guard, boost::chrono::seconds(k_patience.count()), [&] { return ends >= n; });
  };
  ATL::CComObject<CAsyncPropVersions>* value = make_value<CAsyncPropVersions>(100, L"Work", {L"one.txt"}, &page);
  // Set before the first GetValue, so that no computation pauses on the real clock.
  value->SetClock(clock);
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.http_status = 403;
  f.times = 1000;
  emulator_.add_fault(f);
  PROPVARIANT out;
  ASSERT_EQ(value->GetValue(&out), E_PENDING);
  // Each round waits for one computation to end and then asks again as a page would, which starts
  // the next. One start before the loop and seven inside it make eight.
  for (int asked = 1; asked <= 7; ++asked) {
    ASSERT_TRUE(await_ends(asked));
    settle(value);
    EXPECT_EQ(value->GetValue(&out), E_PENDING);
  }
  ASSERT_TRUE(await_ends(8));
  settle(value);
  {
    boost::lock_guard<boost::mutex> guard(m);
    int inTwoMinutes = 0;
    // Each comparison adds 0 or 1. Seven of the eight starts lie within the first 120000 ms, so
    // the eighth must have waited until after the two minutes.
    for (long long at : begun) inTwoMinutes += at <= 120000;
    EXPECT_EQ(inTwoMinutes, 7);
    EXPECT_EQ(begun.size(), 8u);
  }
  EXPECT_EQ(page.count("error 100 80004005"), 8);
  emulator_.clear_faults();
  EXPECT_EQ(value->GetValue(&out), E_PENDING);
  ASSERT_TRUE(await_ends(9));
  settle(value);
  ASSERT_EQ(value->GetValue(&out), S_OK);
  EXPECT_EQ(shown(out), "<collection>");
  PropVariantClear(&out);
  value->Release();
}

// A location whose folder answers a string number shows that string.
class number_named_folder : public INSEItem {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_INSEItem) {
      *ppv = static_cast<INSEItem*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count is only kept, and nothing is deleted at zero, because the object lives on the test's
  // stack. The test reads the count at the end.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // The answer is a small number inside a pointer, the way Windows passes string resource ids.
  // Reading or freeing it as a text would touch an invalid address, so the kind has to recognise
  // it; here it ends as "Unknown".
  STDMETHODIMP GetDisplayNameOf(SHGDNF flags, LPWSTR* name) override {
    asked = flags;
    *name = reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(1352));
    return S_OK;
  }
// Gives the remaining methods a body that answers E_NOTIMPL, so the class can be instantiated and
// a call to one of them comes back as an error.
#define QM_NOT_HERE(...) override { return E_NOTIMPL; }
  STDMETHODIMP IsFolder(BOOL*) QM_NOT_HERE()
  STDMETHODIMP GetChildIDList(PITEMID_CHILD*) QM_NOT_HERE()
  STDMETHODIMP GetAbsoluteIDList(PIDLIST_ABSOLUTE*) QM_NOT_HERE()
  STDMETHODIMP GetAttributes(SFGAOF, SFGAOF*) QM_NOT_HERE()
  STDMETHODIMP GetDisplayName(LPWSTR*) QM_NOT_HERE()
  STDMETHODIMP GetTypeName(LPWSTR*) QM_NOT_HERE()
  STDMETHODIMP GetDetailsEx(const PROPERTYKEY*, PROPVARIANT*) QM_NOT_HERE()
  STDMETHODIMP GetPropertyKeys(PROPERTYKEY**, UINT*) QM_NOT_HERE()
  STDMETHODIMP GetLink(LPWSTR*) QM_NOT_HERE()
  STDMETHODIMP GetAccess(int*) QM_NOT_HERE()
  STDMETHODIMP SetAccess(int) QM_NOT_HERE()
  STDMETHODIMP GetDescription(LPWSTR*) QM_NOT_HERE()
  STDMETHODIMP SetDescription(LPCWSTR) QM_NOT_HERE()
  STDMETHODIMP GetExtractIcon(UINT, REFIID, void**) QM_NOT_HERE()
  STDMETHODIMP GetIconLocation(LPWSTR*, int*) QM_NOT_HERE()
  STDMETHODIMP GetShareIconLocation(LPWSTR*, int*) QM_NOT_HERE()
  STDMETHODIMP GetExtractImage(UINT_PTR, REFIID, void**) QM_NOT_HERE()
  STDMETHODIMP IsActive(BOOL*) QM_NOT_HERE()
  STDMETHODIMP GetUserAccessMode(int*) QM_NOT_HERE()
  STDMETHODIMP GetLocalTempPath(LPWSTR*, BOOL) QM_NOT_HERE()
  STDMETHODIMP GetCacheInfo(ULONGLONG*) QM_NOT_HERE()
#undef QM_NOT_HERE
  long refs = 0;
  SHGDNF asked = 0;
};

TEST_F(ItemKinds, LocationNamedByStringNumber) {
  number_named_folder folder;
  held<INSEItemArray> items(selection(L"Work", {L"one.txt", L"two.txt"}));
  ATL::CComObject<CAsyncPropGeneralLocation>* value = nullptr;
  ASSERT_EQ(ATL::CComObject<CAsyncPropGeneralLocation>::CreateInstance(&value), S_OK);
  value->AddRef();
  value->Initialize(1, &folder, items.p);
  PROPVARIANT v;
  ASSERT_EQ(load(value, &v), S_OK);
  EXPECT_EQ(shown(v), "All in Unknown");
  EXPECT_EQ(folder.asked, SHGDN_FORADDRESSBAR);
  PropVariantClear(&v);
  value->Release();
  // The value has to give back each reference it took, as one left over would point at a stack
  // object that is about to go.
  EXPECT_EQ(folder.refs, 0);
}

}  // namespace
