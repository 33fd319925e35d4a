// The headless file manager's pictures, driven in-process: overlay identifiers read in key order
// (leading blanks first), fifteen kept, each asked once and the first that claims an item marking
// it; thumbnails from a namespace's factory, from registered providers initialised with the item
// or a stream, and the size and alpha the host records; icons through the folders' extractors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tests/shell_host_in_process.h"
#include "platform/shell/icon_overlays.h"
#include "platform/shell/thumbnails.h"
#include "platform/tests/shell_namespace_support.h"
#include "platform/tests/shell_test_classes.h"

namespace {

using namespace shell_test;

call_record g_calls;

constexpr wchar_t k_overlays[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

// An identifier claiming paths that end with `suffix` ("" claims all); one that fails its
// GetOverlayInfo when `fails`.
class test_identifier final : public win::shell::detail::association_object<IShellIconOverlayIdentifier> {
 public:
  test_identifier(std::string name, std::wstring suffix, bool fails) : name_(std::move(name)), suffix_(std::move(suffix)), fails_(fails) {
    g_calls.add(name_ + " created");
  }
  STDMETHODIMP IsMemberOf(LPCWSTR path, DWORD attributes) override {
    const std::wstring p = path ? path : L"";
    g_calls.add(name_ + " IsMemberOf " + win::wide_to_utf8(p) + ((attributes & SFGAO_FILESYSTEM) ? " filesystem" : ""));
    return p.size() >= suffix_.size() && p.compare(p.size() - suffix_.size(), suffix_.size(), suffix_) == 0 ? S_OK : S_FALSE;
  }
  STDMETHODIMP GetOverlayInfo(LPWSTR file, int chars, int* index, DWORD* flags) override {
    g_calls.add(name_ + " GetOverlayInfo");
    if (fails_) return E_FAIL;
    const std::wstring location = L"C:\\Windows\\System32\\shell32.dll";
    if (!file || !index || !flags || chars < static_cast<int>(location.size()) + 1) return E_INVALIDARG;
    std::copy(location.begin(), location.end(), file);
    file[location.size()] = 0;
    *index = 29;
    *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
    return S_OK;
  }
  STDMETHODIMP GetPriority(int* priority) override {
    g_calls.add(name_ + " GetPriority");
    *priority = 10;
    return S_OK;
  }

 private:
  std::string name_;
  std::wstring suffix_;
  bool fails_;
};

// A provider of `side` x side/2 thumbnails, initialised with an item or with a stream.
class test_provider final
    : public win::shell::detail::association_object<IThumbnailProvider, IInitializeWithItem, IInitializeWithStream> {
 public:
  explicit test_provider(bool by_stream) : by_stream_(by_stream) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Offers only the one way of being initialised it was made for.
    if (riid == (by_stream_ ? IID_IInitializeWithItem : IID_IInitializeWithStream)) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return association_object::QueryInterface(riid, ppv);
  }
  STDMETHODIMP Initialize(IShellItem* item, DWORD mode) override {
    LPWSTR name = nullptr;
    if (!item || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) return E_INVALIDARG;
    g_calls.add("provider item " + win::wide_to_utf8(name) + " mode " + std::to_string(mode));
    CoTaskMemFree(name);
    return S_OK;
  }
  STDMETHODIMP Initialize(IStream* stream, DWORD mode) override {
    char bytes[64] = {};
    ULONG read = 0;
    if (!stream || FAILED(stream->Read(bytes, sizeof(bytes) - 1, &read))) return E_INVALIDARG;
    g_calls.add("provider stream " + std::string(bytes, read) + " mode " + std::to_string(mode));
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(UINT side, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override {
    std::vector<DWORD> pixels(static_cast<std::size_t>(side) * (side / 2), 0xFF204060u);
    *bitmap = CreateBitmap(static_cast<int>(side), static_cast<int>(side / 2), 1, 32, pixels.data());
    *alpha = by_stream_ ? WTSAT_RGB : WTSAT_ARGB;
    return S_OK;
  }

 private:
  bool by_stream_;
};

const CLSID k_item_provider = win::guid_from_text("5A0C3E11-7B2D-4F6A-8E19-0D3C4B5A6F01");
const CLSID k_stream_provider = win::guid_from_text("5A0C3E11-7B2D-4F6A-8E19-0D3C4B5A6F02");

CLSID identifier_class(int n) {
  CLSID id = win::guid_from_text("5A0C3E11-7B2D-4F6A-8E19-0D3C4B5A6E00");
  id.Data4[7] = static_cast<BYTE>(n);
  return id;
}

class ShellHostImages : public ShellWithTestNamespace {
 protected:
  ShellHostImages() : ShellWithTestNamespace("platform_shell_host_images", QM_TEST_NAMESPACE_MODULE) {}
  void SetUp() override {
    ShellWithTestNamespace::SetUp();
    if (HasFatalFailure()) return;
    g_calls.clear();
    shell_ = std::make_unique<host_in_process>();
  }
  void TearDown() override {
    shell_.reset();
    for (auto* c : classes_) c->remove();
    ShellWithTestNamespace::TearDown();
  }
  static std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& head) {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.rfind(head, 0) == 0) out.push_back(l);
    return out;
  }

  std::vector<std::string> run(const std::string& line) { return shell_->run(line); }

  std::unique_ptr<host_in_process> shell_;
  std::vector<registered_class*> classes_;
};

TEST_F(ShellHostImages, OverlayIdentifiersInKeyOrderFifteenKeptTheFirstClaimMarks) {
  struct identifier {
    std::string name;
    std::wstring suffix;
    bool fails;
  };
  std::vector<identifier> identifiers = {{"    0Test_A", L"\\a.txt", false}, {"1Test_B", L".txt", false}, {"Test_C", L"", false}};
  for (int i = 1; i <= 11; ++i) identifiers.push_back({"Test_D" + std::string(i < 10 ? "0" : "") + std::to_string(i), L"\\none", false});
  identifiers.push_back({"Test_Fail", L"", true});
  identifiers.push_back({"Test_Z", L"", false});  // the sixteenth
  // Written in reverse: the order is the keys', not the writing's.
  for (int n = static_cast<int>(identifiers.size()) - 1; n >= 0; --n) {
    const auto& id = identifiers[static_cast<std::size_t>(n)];
    classes_.push_back(registered_class::add(identifier_class(n), make_object<test_identifier>(id.name, id.suffix, id.fails)));
    set_registry_text(HKEY_LOCAL_MACHINE, std::wstring(k_overlays) + L"\\" + win::utf8_to_wide(id.name), nullptr,
                      clsid_text(identifier_class(n)));
  }
  run("browse T:\\Docs");
  const auto listed = run("list");
  EXPECT_TRUE(has_line(listed, "overlay a.txt\t    0Test_A"));
  EXPECT_TRUE(has_line(listed, "overlay b.txt\t1Test_B"));
  EXPECT_TRUE(has_line(listed, "overlay Sub\tTest_C"));
  EXPECT_TRUE(has_line(listed, "overlay-identifier     0Test_A C:\\Windows\\System32\\shell32.dll,29 flags 0x3 priority 10"));
  EXPECT_TRUE(has_line(listed, "overlay-dropped Test_Fail 0x80004005"));
  EXPECT_TRUE(has_line(listed, "overlay-limit Test_Z"));
  const auto identified = starting(listed, "overlay-identifier ");
  ASSERT_EQ(identified.size(), 14u);
  EXPECT_EQ(identified[0].substr(0, 31), "overlay-identifier     0Test_A ");
  EXPECT_EQ(identified[1].substr(0, 27), "overlay-identifier 1Test_B ");
  EXPECT_EQ(identified[2].substr(0, 26), "overlay-identifier Test_C ");
  // Each asked once; the sixteenth never made; the dropped one never asked about items.
  const auto calls = g_calls.lines();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "    0Test_A GetOverlayInfo"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "1Test_B GetPriority"), 1);
  EXPECT_FALSE(g_calls.has("Test_Z created"));
  EXPECT_TRUE(g_calls.has("Test_Fail created"));
  for (const auto& line : calls) EXPECT_EQ(line.rfind("Test_Fail IsMemberOf", 0), std::string::npos) << line;
  // Paths and attributes of local files; a claimed item asks no later identifier.
  EXPECT_TRUE(g_calls.has("    0Test_A IsMemberOf T:\\Docs\\a.txt filesystem"));
  EXPECT_FALSE(g_calls.has("1Test_B IsMemberOf T:\\Docs\\a.txt filesystem"));
  EXPECT_TRUE(g_calls.has("1Test_B IsMemberOf T:\\Docs\\b.txt filesystem"));
  // A second listing asks the same objects again, but their information only once.
  g_calls.clear();
  const auto again = run("list");
  EXPECT_TRUE(has_line(again, "overlay a.txt\t    0Test_A"));
  EXPECT_FALSE(g_calls.has("    0Test_A GetOverlayInfo"));
  EXPECT_FALSE(g_calls.has("    0Test_A created"));
  // Items of a namespace are no local files: nothing asked.
  run("browse " + win::wide_to_utf8(k_test_drive));
  g_calls.clear();
  const auto namespace_items = run("list");
  EXPECT_TRUE(starting(namespace_items, "overlay ").empty());
  EXPECT_TRUE(g_calls.lines().empty());
}

TEST_F(ShellHostImages, ThumbnailsFromANamespacesFactoryAndRegisteredProviders) {
  classes_.push_back(registered_class::add(k_item_provider, make_object<test_provider>(false)));
  classes_.push_back(registered_class::add(k_stream_provider, make_object<test_provider>(true)));
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\.qpic\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}",
                    nullptr, clsid_text(k_item_provider));
  // The stream provider is registered on the type's class, which the extension names.
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\.qstr", nullptr, L"QuillmereStreamPicture");
  set_registry_text(HKEY_CURRENT_USER,
                    L"Software\\Classes\\QuillmereStreamPicture\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}", nullptr,
                    clsid_text(k_stream_provider));
  write("Docs/photo.qpic", "picture");
  write("Docs/scan.qstr", "stream bytes");
  run("browse T:\\Docs");
  const auto by_item = run("thumbnail photo.qpic\t64");
  EXPECT_TRUE(has_line(by_item, "thumbnail-handler registered " + win::wide_to_utf8(clsid_text(k_item_provider)) + " init item 0x00000000"));
  EXPECT_TRUE(has_line(by_item, "thumbnail 64x32 alpha 2"));
  EXPECT_TRUE(g_calls.has("provider item T:\\Docs\\photo.qpic mode 0"));
  const auto by_stream = run("thumbnail scan.qstr");
  EXPECT_TRUE(has_line(by_stream, "thumbnail-handler registered " + win::wide_to_utf8(clsid_text(k_stream_provider)) + " init stream 0x00000000"));
  EXPECT_TRUE(has_line(by_stream, "thumbnail 96x48 alpha 1"));
  EXPECT_TRUE(g_calls.has("provider stream stream bytes mode 0"));
  // No handler at all: the item's own extractor is asked, and there is none.
  EXPECT_EQ(shell_->attempt("thumbnail a.txt").back(), "error thumbnail 0x80004002");
  // A namespace's own factory.
  run("browse " + win::wide_to_utf8(k_test_drive));
  const auto from_factory = run("thumbnail cat.jpg\t32");
  EXPECT_TRUE(has_line(from_factory, "thumbnail-handler factory 0x00000000"));
  EXPECT_TRUE(has_line(from_factory, "thumbnail 40x30 alpha 2"));
}

TEST_F(ShellHostImages, IconsOfLocalItemsAreTheirTypesInTheSystemLists) {
  win::shell::seed_associations();
  run("browse T:\\Docs");
  const auto icons = run("icons a.txt\tb.txt\tSub");
  const auto lines = starting(icons, "icon ");
  ASSERT_EQ(lines.size(), 3u);
  const auto index_of = [](const std::string& line) { return line.substr(line.rfind(' ') + 1); };
  EXPECT_EQ(index_of(lines[0]), index_of(lines[1])) << "one index per type";
  EXPECT_NE(index_of(lines[0]), index_of(lines[2]));
  EXPECT_EQ(lines[0].rfind("icon a.txt system ", 0), 0u) << lines[0];
  // A namespace's extractor: asked again without GIL_ASYNC after E_PENDING; its S_FALSE leaves the
  // extraction to the host.
  run("browse " + win::wide_to_utf8(k_test_drive));
  const auto extracted = run("icons cat.jpg");
  EXPECT_TRUE(has_line(extracted, "icon-pending cat.jpg"));
  EXPECT_TRUE(has_line(extracted, "icon cat.jpg C:\\Windows\\System32\\shell32.dll,3 flags 0x2 extract 0x00000000 32/16"));
}

}  // namespace
