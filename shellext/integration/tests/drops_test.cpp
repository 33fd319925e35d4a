// Drops onto cloud folders as the file manager plays them: the effect chosen for each kind of data,
// key and folder, local files copied and moved (the originals deleted only after every upload),
// refusals, virtual files, and the drag source of cloud items.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/devices/folder_devices.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/transfer_formats.h"
#include "shellext/integration/drops.h"
#include "shellutils/shellutils.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"

namespace {

using namespace qm_namespace_test;

// ---- decisions that need no folder ------------------------------------------------------------------

struct effect_row {
  const char* what;
  // The constructor-like helper facts() fills this in; the row then adds only the keys and the
  // mask.
  nse::drop_facts facts;
  // Modifier keys only: the loop below ORs in MK_LBUTTON, since a drag runs with a button held.
  DWORD keys;
  // The DROPEFFECT_ mask the source offers: copy is 1, move 2, link 4.
  DWORD allowed;
  DWORD expected;
};

// The defaults describe outside data over a folder whose flags could be read, so a row spells out
// only what differs from that.
nse::drop_facts facts(bool accepted, DWORD target, bool cloud = false, DWORD source = 0, bool known = true) {
  nse::drop_facts f;
  f.accepted = accepted;
  // Kept apart from the flags themselves: a target with flags 0 is an ordinary folder, while
  // unknown flags must refuse the drop.
  f.targetFlagsKnown = known;
  f.targetFlags = target;
  f.fromCloud = cloud;
  f.sourceFlags = source;
  return f;
}

// Shift swaps the default: outside data goes from copy to move, cloud data from move to copy.
// Cloud data from a shared place starts as a copy instead, and Shift turns the 0x4000 case back
// into a move.
TEST(DropEffects, TheEffectFollowsTheDataTheTargetTheKeysAndWhatTheSourceAllows) {
  constexpr DWORD both = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  // The target flags the rows use. Over `trash` the answer is a move even when the source allows
  // only a link, so the allowed mask is not applied there; over `in_trash` the drop is refused.
  constexpr DWORD trash = 0x10001000, in_trash = 0x100, plain = 0;
  // The fallback is one-sided. A copy that is not allowed becomes a move if that is allowed, but a
  // move that is not allowed becomes nothing, even with copy on offer. Source flags such as
  // 0x80001000 count only as a whole value: 0x80001001 has one bit more and gets the ordinary
  // cloud move.
  const effect_row rows[] = {
      {"not accepted", facts(false, plain), 0, both, DROPEFFECT_NONE},
      {"target flags unknown", facts(true, plain, false, 0, false), 0, both, DROPEFFECT_NONE},
      {"the Trash, whatever the keys", facts(true, trash, true), MK_SHIFT, DROPEFFECT_LINK, DROPEFFECT_MOVE},
      {"inside the Trash", facts(true, in_trash, true), 0, both, DROPEFFECT_NONE},
      {"outside data copies", facts(true, plain), 0, both, DROPEFFECT_COPY},
      {"outside data with Shift moves", facts(true, plain), MK_SHIFT, both, DROPEFFECT_MOVE},
      {"cloud data moves", facts(true, plain, true, 0), 0, both, DROPEFFECT_MOVE},
      {"cloud data with Shift copies", facts(true, plain, true, 0), MK_SHIFT, both, DROPEFFECT_COPY},
      {"from a shared directory copies", facts(true, plain, true, 0x4000), 0, both, DROPEFFECT_COPY},
      {"from a shared directory with Shift moves", facts(true, plain, true, 0x4000), MK_SHIFT, both, DROPEFFECT_MOVE},
      {"from the shares' container", facts(true, plain, true, 0x20001000), 0, both, DROPEFFECT_COPY},
      {"from a shared root", facts(true, plain, true, 0x40001000), 0, both, DROPEFFECT_COPY},
      {"from a user's shared folder", facts(true, plain, true, 0x80001000), 0, both, DROPEFFECT_COPY},
      {"another bit besides: not those", facts(true, plain, true, 0x80001001), 0, both, DROPEFFECT_MOVE},
      {"copy not allowed: the allowed move", facts(true, plain), 0, DROPEFFECT_MOVE, DROPEFFECT_MOVE},
      {"move not allowed, copy and link are: none", facts(true, plain, true), 0, DROPEFFECT_COPY | DROPEFFECT_LINK,
       DROPEFFECT_NONE},
      {"link only: none", facts(true, plain), 0, DROPEFFECT_LINK, DROPEFFECT_NONE},
  };
  // MK_LBUTTON goes in with every row, so the expected effects also show that the button bit does
  // not disturb the choice.
  for (const effect_row& row : rows)
    EXPECT_EQ(nse::ChooseDropEffect(row.facts, row.keys | MK_LBUTTON, row.allowed), row.expected) << row.what;
}

// The result is a sum of bits: 2 is present in every row, 1 is added for a synchronous drop and 4
// for a portable device's name. A synchronous drop from a device thus gives 1 + 2 + 4 = 7, an
// asynchronous one 6.
TEST(DropEffects, OperationFlagsWaitAlwaysAreModalWhenSynchronousAndMarkPortableDevices) {
  struct row {
    BOOL synchronous;
    // May be null, which counts as a name without a device path. The device mark is found in the
    // middle of a longer name too, and in upper or lower case.
    const wchar_t* name;
    UINT expected;
  } rows[] = {
      {TRUE, L"T:\\Up", 3},
      {FALSE, L"T:\\Up", 2},
      {TRUE, nullptr, 3},
      {TRUE, L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\\\\\?\\USB#VID_04E8&PID_6860#R58M#{6AC27878}", 7},
      {FALSE, L"x\\\\?\\usb#vid", 6},
      {TRUE, L"\\?\\usb#vid", 3},  // one backslash is not a device path
  };
  // The message prints a fixed word, not the name, because one row's name is null.
  for (const row& r : rows)
    EXPECT_EQ(nse::DropOperationFlags(r.synchronous, r.name), r.expected) << (r.name ? "named" : "no name");
}

// ---- drops in the file manager ----------------------------------------------------------------------

const std::string k_drive_name =
    "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// Each test starts with an empty cloud folder Inbox, two local files under T:\Up, and the
// extension loaded as if by explorer.exe.
class Drops : public ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the rest would run on a half-built fixture.
    if (HasFatalFailure()) return;
    prepare_account();
    // Added before the module is loaded and the root refreshed, so the folder is in the listing
    // when the drops look it up by name.
    inbox_ = emulator_.add_folder(k_ann, "0", "Inbox");
    load_into(L"explorer.exe");
    held<INSEDirectory> top(root());
    // Fetches the top folder's listing anew, so that Inbox can be opened by its path.
    top->Refresh();
    make_folder("Up");
    // The two contents differ, so a mix-up between the files shows in the uploaded text.
    write("Up/one.txt", "one");
    write("Up/two.txt", "second");
    // Message boxes and drag-image calls are recorded outside the fixture object. Several tests
    // count them exactly, so leftovers of an earlier test would break those counts.
    win::reset_message_boxes();
    win::shell::reset_drag_image_records();
  }
  void TearDown() override {
    // A test may script more answers than are asked for; the unused ones must not reach the next
    // test.
    win::reset_message_boxes();
    ShellFolder::TearDown();
  }
  // Compares whole lines, so "drag enter 1" is not satisfied by a longer line that merely starts
  // the same way.
  static bool has(const std::vector<std::string>& journal, const std::string& line) {
    return std::find(journal.begin(), journal.end(), line) != journal.end();
  }
  // One journal line per row, for failure messages only.
  static std::string joined(const std::vector<std::string>& journal) {
    std::string out;
    for (const auto& line : journal) out += line + "\n";
    return out;
  }
  // A missing item gives nullopt and an empty file gives an empty string, so the comparisons can
  // tell "never arrived" from "arrived empty".
  std::optional<std::string> cloud_content(const std::string& path) {
    const auto item = emulator_.find(k_ann, path);
    if (!item) return std::nullopt;
    return emulator_.content(k_ann, item->id);
  }
  // Takes a path relative to the temporary folder, with forward slashes: "Up/one.txt" is what the
  // host commands call T:\Up\one.txt.
  bool local(const std::string& relative) const { return std::filesystem::exists(TempFolder::host(relative)); }
  // Inbox's drop target as the host's view gets it; with `slow`, every upload waits 700 ms first.
  IDropTarget* inbox_target(win::shell::host::shell_host& shell, bool slow = false) {
    held<IShellFolder2> top(drive_folder());
    held<IShellFolder2> inbox(open(top.p, L"Inbox"));
    // The reference obtained here passes to the caller, who puts it in a `held`. It stays null on
    // failure, which is why callers assert on it before use.
    IDropTarget* target = nullptr;
    EXPECT_EQ(inbox->CreateViewObject(shell.window(), IID_IDropTarget, reinterpret_cast<void**>(&target)), S_OK);
    if (slow) {
      qm_testing::fault delay;
      delay.kind = qm_testing::fault_kind::delay;
      delay.path = "upload/create_file.json";
      // Longer than the 600 ms the callers allow Drop to take, so a Drop that waited for even one
      // upload would miss the limit.
      delay.wait = std::chrono::milliseconds(700);
      emulator_.add_fault(delay);
    }
    return target;
  }

  // The cloud id of Inbox, needed to list its children; lookups by path do not use it.
  std::string inbox_;
};

// Releasing the left button drops and Escape cancels. With both at once, as in (TRUE, 0), Escape
// wins. Shift plays no part in going on or stopping.
TEST_F(Drops, TheDragSourceDropsOnReleaseCancelsOnEscapeAndUsesTheDefaultCursors) {
  ATL::CComPtr<IDropSource> source;
  ASSERT_EQ(CDropSourceImpl::Create(IID_IDropSource, reinterpret_cast<void**>(&source)), S_OK);
  EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
  EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON | MK_SHIFT), S_OK);
  EXPECT_EQ(source->QueryContinueDrag(FALSE, 0), DRAGDROP_S_DROP);
  EXPECT_EQ(source->QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);
  EXPECT_EQ(source->QueryContinueDrag(TRUE, 0), DRAGDROP_S_CANCEL);
  // The values are none, copy, move and link; each leaves the cursor to OLE.
  for (DWORD effect : {0u, 1u, 2u, 4u}) EXPECT_EQ(source->GiveFeedback(effect), DRAGDROP_S_USEDEFAULTCURSORS);
}

// In the drag command the paths are separated by "|" and the last one is the target. --keys=0
// means no modifier, so outside data gets effect 1, a copy.
TEST_F(Drops, TwoLocalFilesDraggedOntoACloudFolderAreCopiedAndStayWhereTheyWere) {
  const auto journal = run_host({"drag --keys=0 T:\\Up\\one.txt|T:\\Up\\two.txt|" + k_drive_name + "\\Inbox"});
  EXPECT_TRUE(has(journal, "drag enter 1")) << joined(journal);
  EXPECT_TRUE(has(journal, "drag over 1")) << joined(journal);
  // The 0 is the effect Drop hands back. The real result travels through the data object, as the
  // next line checks.
  EXPECT_TRUE(has(journal, "drag drop 0")) << "the source is never told to delete anything itself";
  // Performed and pasted effects are what the target writes into the data object after the work; 1
  // is DROPEFFECT_COPY.
  EXPECT_TRUE(has(journal, "source performed 1 pasted 1")) << joined(journal);
  // 0x00040100 is DRAGDROP_S_DROP: the drag ended in a release and not a cancel.
  EXPECT_TRUE(has(journal, "drag 0x00040100 0")) << joined(journal);
  EXPECT_EQ(cloud_content("Inbox/one.txt"), std::optional<std::string>("one"));
  EXPECT_EQ(cloud_content("Inbox/two.txt"), std::optional<std::string>("second"));
  EXPECT_TRUE(local("Up/one.txt") && local("Up/two.txt"));
  // The drag image was told the copy, with the folder's name for "%1".
  const auto images = win::shell::drag_image_records();
  // The 1 is DROPIMAGE_COPY; the part after the bar is the text inserted for "%1".
  EXPECT_NE(std::find(images.begin(), images.end(), "description 1 Copy to %1|Inbox"), images.end());
}

// --keys=4 is MK_SHIFT, which turns the default copy of outside data into a move. The performed
// effect 2 tells the source that it may remove its files.
TEST_F(Drops, WithShiftTheFilesMoveAndTheSourceDeletesThemOnlyAfterEveryUpload) {
  const auto journal = run_host({"drag --keys=4 T:\\Up\\one.txt|T:\\Up\\two.txt|" + k_drive_name + "\\Inbox"});
  EXPECT_TRUE(has(journal, "drag enter 2")) << joined(journal);
  EXPECT_TRUE(has(journal, "source performed 2 pasted 2")) << joined(journal);
  EXPECT_EQ(cloud_content("Inbox/one.txt"), std::optional<std::string>("one"));
  EXPECT_EQ(cloud_content("Inbox/two.txt"), std::optional<std::string>("second"));
  EXPECT_FALSE(local("Up/one.txt"));
  EXPECT_FALSE(local("Up/two.txt"));
  const auto images = win::shell::drag_image_records();
  EXPECT_NE(std::find(images.begin(), images.end(), "description 2 Move to %1|Inbox"), images.end());
}

// Shift asks for a move, but with one of two uploads refused the reported effect drops to 1. The
// source then keeps both files, including the one that did arrive, so nothing is lost.
TEST_F(Drops, AMoveThatLosesOneUploadReportsACopyAndLeavesTheSourceFiles) {
  qm_testing::fault refused;
  refused.kind = qm_testing::fault_kind::service_error;
  refused.path = "upload/create_file.json";
  refused.http_status = 403;
  // Lets the first upload through and refuses from the second on.
  refused.skip = 1;
  // Large enough that repeated tries of the same upload are refused as well.
  refused.times = 50;
  emulator_.add_fault(refused);
  // Ignore passes over the refused file. Answers left over are dropped in TearDown.
  win::script_message_boxes({IDIGNORE, IDIGNORE, IDIGNORE});
  const auto journal = run_host({"drag --keys=4 T:\\Up\\one.txt|T:\\Up\\two.txt|" + k_drive_name + "\\Inbox"});
  EXPECT_TRUE(has(journal, "source performed 1 pasted 1")) << joined(journal);
  EXPECT_TRUE(local("Up/one.txt"));
  EXPECT_TRUE(local("Up/two.txt"));
  EXPECT_EQ(emulator_.children(k_ann, inbox_).size(), 1u) << "the first upload went through";
}

// Two ways to get no effect: a target that takes no outside data, and a source whose mask has
// nothing the folder can do.
TEST_F(Drops, ReadOnlyFoldersAndLinkOnlySourcesAreRefused) {
  // The Trash is read-only: data from outside is refused there.
  auto journal = run_host({"drag --keys=0 T:\\Up\\one.txt|" + k_drive_name + "\\Trash"});
  EXPECT_TRUE(has(journal, "drag enter 0")) << joined(journal);
  // The button release still ends the drag with DRAGDROP_S_DROP; only the effect of 0 shows that
  // nothing was dropped.
  EXPECT_TRUE(has(journal, "drag 0x00040100 0")) << joined(journal);
  EXPECT_FALSE(has(journal, "drag drop 0")) << "no effect: the target is left instead";

  // --effects=4 lets the source allow DROPEFFECT_LINK alone, and a link is never chosen, so the
  // effect is 0 even over a writable folder.
  journal = run_host({"drag --keys=0 --effects=4 T:\\Up\\one.txt|" + k_drive_name + "\\Inbox"});
  EXPECT_TRUE(has(journal, "drag enter 0")) << joined(journal);
  EXPECT_TRUE(emulator_.children(k_ann, inbox_).empty());
  EXPECT_TRUE(local("Up/one.txt"));
  const auto images = win::shell::drag_image_records();
  std::string all;
  for (const auto& image : images) all += image + "\n";
  // -1 is DROPIMAGE_INVALID. The text is empty while the folder's name is still supplied as the
  // insert.
  EXPECT_NE(std::find(images.begin(), images.end(), "description -1 |Inbox"), images.end()) << all;
}

// --on-item reaches Inbox through its item in the parent's view instead of through its own view.
// The drop-files command names the target first and the files after it.
TEST_F(Drops, FilesDroppedOnAFolderItemOfItsParentsViewGoIntoThatFolder) {
  const auto journal = run_host({"drag --keys=0 --on-item T:\\Up\\one.txt|" + k_drive_name + "\\Inbox",
                                 "drop-files " + k_drive_name + "\\Docs|T:\\Up\\two.txt"});
  EXPECT_EQ(cloud_content("Inbox/one.txt"), std::optional<std::string>("one")) << joined(journal);
  EXPECT_EQ(cloud_content("Docs/two.txt"), std::optional<std::string>("second")) << joined(journal);
  EXPECT_TRUE(local("Up/one.txt") && local("Up/two.txt"));
}

// A program offering virtual files: descriptors and a content stream for each.
IDataObject* virtual_files(const std::vector<std::pair<std::wstring, std::string>>& files,
                           PCIDLIST_ABSOLUTE folder = nullptr) {
  // Returned with one reference that the caller must release. A non-null `folder` becomes the
  // folder the data object says its items come from.
  IDataObject* data = nullptr;
  EXPECT_EQ(SHCreateDataObject(folder, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
  std::vector<FILEDESCRIPTORW> records;
  for (const auto& file : files) {
    FILEDESCRIPTORW d{};
    // These flags tell a reader which fields of the descriptor are filled in; the size would be
    // ignored without FD_FILESIZE.
    d.dwFlags = FD_ATTRIBUTES | FD_FILESIZE | FD_UNICODE;
    // FILE_ATTRIBUTE_NORMAL.
    d.dwFileAttributes = 0x80;
    d.nFileSizeLow = static_cast<DWORD>(file.second.size());
    win::shell::set_utf16_field(d.cFileName, file.first);
    records.push_back(d);
  }
  // One block describes all files, so lindex is -1. The file contents below use lindex to say
  // which file they belong to.
  FORMATETC descriptors{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW)), nullptr,
                        DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM block{TYMED_HGLOBAL, {win::shell::make_file_group_descriptor(records)}, nullptr};
  // TRUE gives the memory block to the data object, so it is not freed here.
  EXPECT_EQ(data->SetData(&descriptors, &block, TRUE), S_OK);
  // The index must match the order of the descriptors: contents with lindex 1 belong to the second
  // record.
  for (std::size_t i = 0; i < files.size(); ++i) {
    HGLOBAL bytes = GlobalAlloc(GMEM_MOVEABLE, files[i].second.size());
    std::memcpy(GlobalLock(bytes), files[i].second.data(), files[i].second.size());
    GlobalUnlock(bytes);
    IStream* stream = nullptr;
    // TRUE makes the stream own the memory and free it on its last release.
    EXPECT_EQ(CreateStreamOnHGlobal(bytes, TRUE, &stream), S_OK);
    FORMATETC contents{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILECONTENTS)), nullptr,
                       DVASPECT_CONTENT, static_cast<LONG>(i), TYMED_ISTREAM};
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream;
    // Ownership of the stream goes over as well, hence no Release on it here.
    EXPECT_EQ(data->SetData(&contents, &medium, TRUE), S_OK);
  }
  return data;
}

// This data object offers no asynchronous operation, so Drop waits for the uploads and the cloud
// can be checked right after it returns.
TEST_F(Drops, VirtualFilesOfAnotherProgramAreUploadedAndTheResultReportedBack) {
  std::vector<std::string> journal;
  // The callback writes to `journal` by reference, so the journal is declared first and outlives
  // the host.
  win::shell::host::shell_host shell([&journal](const std::string& line) { journal.push_back(line); });
  held<IDropTarget> target(inbox_target(shell));
  ASSERT_TRUE(target.p);
  // Two sizes, so that each content must be matched to its own name and arrive whole.
  held<IDataObject> data(virtual_files({{L"v1.txt", "virtual one"}, {L"v2.txt", std::string(5000, 'v')}}));
  POINTL at{3, 4};
  // In and out: the mask of allowed effects goes in and the chosen effect comes back.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(target->DragEnter(data.p, MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  // DragEnter has overwritten the mask with the chosen copy, so it is set again before Drop.
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(target->Drop(data.p, 0, at, &effect), S_OK);
  // None, although the files were copied; the outcome is read from the data object below.
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(cloud_content("Inbox/v1.txt"), std::optional<std::string>("virtual one"));
  EXPECT_EQ(cloud_content("Inbox/v2.txt"), std::optional<std::string>(std::string(5000, 'v')));
  DWORD performed = 0, pasted = 0;
  EXPECT_EQ(ShellUtils::GetDataObjectDWORD(data.p, static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PERFORMEDDROPEFFECT)),
                                           &performed),
            S_OK);
  EXPECT_EQ(ShellUtils::GetDataObjectDWORD(data.p, static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PASTESUCCEEDED)),
                                           &pasted),
            S_OK);
  EXPECT_EQ(performed, DROPEFFECT_COPY);
  EXPECT_EQ(pasted, DROPEFFECT_COPY);
  const auto images = win::shell::drag_image_records();
  // 3 is copy and move together, the mask passed to Drop, not the chosen copy, which would be 1.
  EXPECT_NE(std::find(images.begin(), images.end(), "target drop 3"), images.end()) << images.size();
}

// A source that lets the drop finish after Drop returned: the data of another object, and the
// asynchronous-operation calls it receives.
struct async_source : IDataObject, IAsyncOperation {
  // Borrows `inner` without adding a reference, so the wrapped object must outlive this one.
  explicit async_source(IDataObject* inner) : inner(inner) {}
  // The object lives on the test's stack: Release counts down but does not delete. It must
  // therefore stay in scope until the last user has let go.
  std::atomic<long> refs{1};
  IDataObject* inner;
  // Atomic because the end of the operation may be reported from the worker's thread.
  std::atomic<int> started{0}, ended{0};
  // E_FAIL here and 0xFF below are values the test does not expect, so a missing EndOperation
  // cannot pass for success.
  std::atomic<HRESULT> endResult{E_FAIL};
  std::atomic<DWORD> endEffect{0xFF};

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is answered through the IDataObject base. Both bases derive from IUnknown, and COM
    // identity needs the same pointer each time.
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *ppv = static_cast<IDataObject*>(this);
    } else if (riid == win::iid_of<IAsyncOperation>()) {
      *ppv = static_cast<IAsyncOperation*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // Counted only on success; the refusal above leaves a null pointer and no reference.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetData(FORMATETC* f, STGMEDIUM* m) override { return inner->GetData(f, m); }
  STDMETHODIMP GetDataHere(FORMATETC* f, STGMEDIUM* m) override { return inner->GetDataHere(f, m); }
  STDMETHODIMP QueryGetData(FORMATETC* f) override { return inner->QueryGetData(f); }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* f, FORMATETC* o) override { return inner->GetCanonicalFormatEtc(f, o); }
  STDMETHODIMP SetData(FORMATETC* f, STGMEDIUM* m, BOOL r) override { return inner->SetData(f, m, r); }
  STDMETHODIMP EnumFormatEtc(DWORD d, IEnumFORMATETC** e) override { return inner->EnumFormatEtc(d, e); }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  STDMETHODIMP SetAsyncMode(BOOL) override { return S_OK; }
  // TRUE is what allows the target to return from Drop before the work is done.
  STDMETHODIMP GetAsyncMode(BOOL* mode) override {
    *mode = TRUE;
    return S_OK;
  }
  STDMETHODIMP StartOperation(IBindCtx*) override {
    ++started;
    return S_OK;
  }
  // True between a start and its matching end: with started 1 and ended 0 the operation is
  // running.
  STDMETHODIMP InOperation(BOOL* in) override {
    *in = started > ended;
    return S_OK;
  }
  // The result and effect are stored before the counter rises, so whoever sees the new count also
  // sees the values that go with it.
  STDMETHODIMP EndOperation(HRESULT hr, IBindCtx*, DWORD effect) override {
    endResult = hr;
    endEffect = effect;
    ++ended;
    return S_OK;
  }
};

// The source takes part in the asynchronous protocol, so Drop returns at once and the result comes
// through EndOperation instead.
TEST_F(Drops, AnAsynchronousSourceGetsItsDropAnsweredAtOnceAndTheResultAtTheEnd) {
  std::vector<std::string> journal;
  held<IDataObject> files(virtual_files({{L"late.txt", "later"}}));
  // Declared outside the inner scope because the worker still uses it after Drop has returned, up
  // to the host's end.
  async_source data(files.p);
  {
    win::shell::host::shell_host shell([&journal](const std::string& line) { journal.push_back(line); });
    held<IDropTarget> target(inbox_target(shell, true));
    ASSERT_TRUE(target.p);
    POINTL at{0, 0};
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->DragEnter(&data, MK_LBUTTON, at, &effect), S_OK);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(target->Drop(&data, 0, at, &effect), S_OK);
    // The upload alone is held back for 700 ms, so returning within 600 ms proves that Drop did
    // not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(600)) << "Drop did not wait";
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    // The host waits for the worker, which holds its process object, before it goes.
  }
  // One start and one end: a missing end would leave the source waiting, and a second would report
  // the result twice.
  EXPECT_EQ(data.started.load(), 1);
  EXPECT_EQ(data.ended.load(), 1);
  EXPECT_EQ(data.endResult.load(), S_OK);
  EXPECT_EQ(data.endEffect.load(), DROPEFFECT_COPY);
  EXPECT_EQ(cloud_content("Inbox/late.txt"), std::optional<std::string>("later"));
}

// Unlike the asynchronous source above, this data makes Drop wait while it pumps messages. A
// WM_QUIT met there must end the wait, yet still reach the loop that called Drop.
TEST_F(Drops, AQuitDuringASynchronousDropEndsTheWaitAndIsLeftForTheCallersLoopOnce) {
  std::vector<std::string> journal;
  // Outside the inner scope, since the work goes on reading it after Drop has returned.
  held<IDataObject> data(virtual_files({{L"q.txt", "quit"}}));
  int quits = 0;
  {
    win::shell::host::shell_host shell([&journal](const std::string& line) { journal.push_back(line); });
    held<IDropTarget> target(inbox_target(shell, true));
    ASSERT_TRUE(target.p);
    POINTL at{0, 0};
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->DragEnter(data.p, MK_LBUTTON, at, &effect), S_OK);
    // Posted before Drop, so the wait meets it while the 700 ms upload is still pending.
    PostQuitMessage(7);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(target->Drop(data.p, 0, at, &effect), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(600)) << "the quit ended the wait";
    MSG msg;
    // Stands in for the caller's message loop. A count of 0 would mean Drop swallowed the quit, 2
    // that it was posted twice; the exit code 7 must survive too.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      if (msg.message == WM_QUIT) {
        ++quits;
        EXPECT_EQ(msg.wParam, 7u);
      }
  }
  EXPECT_EQ(quits, 1);
  // Checked after the scope has closed, because the host's end waits for the worker.
  EXPECT_EQ(cloud_content("Inbox/q.txt"), std::optional<std::string>("quit")) << "the drop went on by itself";
}

TEST_F(Drops, FilesFromAPortableDeviceComeFromAFolderNamedByItsDevicePathAndArrive) {
  const std::filesystem::path device = std::filesystem::path(folder_) / "phone";
  std::filesystem::create_directories(device / "Internal storage");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the device is attached.
  std::ofstream(device / "device.json")
      << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#a1b2c3#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
             "friendly_name": "Phone"})";
  const std::wstring id = win::devices::attach(device);
  // The id is the interface path from the JSON, with the JSON escapes undone.
  ASSERT_EQ(id, L"\\\\?\\usb#vid_05c6&pid_9039#a1b2c3#{6ac27878-a6fa-4155-ba85-f98f491d4f33}");
  std::vector<std::string> journal;
  {
    win::shell::host::shell_host shell([&journal](const std::string& line) { journal.push_back(line); });
    // The device's place in the namespace is the computer folder followed by the device path,
    // which is how the path ends up inside a longer parsing name.
    idl phone(parse(std::wstring(shell_test::k_computer) + L"\\" + id));
    ASSERT_TRUE(phone.p);
    // The device's item list goes in as the data's folder; this is what the source folder is
    // worked out from.
    held<IDataObject> data(virtual_files({{L"IMG_0001.JPG", "picture"}}, phone.p));
    // The folder the drop's work starts from, and the flags its name gives.
    held<INSEObjectFactory> factory;
    ASSERT_EQ(module_->GetObjectFactory(factory.put()), S_OK);
    held<INSEDirectory> source;
    // Derives the source folder from the data object alone, with no path given.
    ASSERT_EQ(factory->CreateFromDataObject(data.p, source.put()), S_OK);
    LPWSTR name = nullptr;
    ASSERT_EQ(source->GetDisplayNameOf(SHGDN_FORPARSING, &name), S_OK);
    const std::wstring parsing = taken(name);
    // 7 = 1 for synchronous, 2 in every case and 4 for the device path found within the name.
    EXPECT_EQ(nse::DropOperationFlags(TRUE, parsing.c_str()), 7u) << win::wide_to_utf8(parsing);

    held<IDropTarget> target(inbox_target(shell));
    ASSERT_TRUE(target.p);
    POINTL at{0, 0};
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->DragEnter(data.p, MK_LBUTTON, at, &effect), S_OK);
    ASSERT_EQ(effect, DROPEFFECT_COPY);
    ASSERT_EQ(target->Drop(data.p, 0, at, &effect), S_OK);
  }
  // Detached only after the host is gone, so the device stays present while the drop's work may
  // use it.
  win::devices::detach(id);
  EXPECT_EQ(cloud_content("Inbox/IMG_0001.JPG"), std::optional<std::string>("picture"));
}

TEST_F(Drops, CloudItemsDraggedOntoTheTrashGoThereAfterTheQuestionAndNotOntoTheirOwnFolder) {
  emulator_.add_file(k_ann, docs_, "b.txt", "bravo");
  emulator_.add_file(k_ann, docs_, "c.txt", "charlie");
  // The files were added behind the extension's back, so the folder is listed anew before the host
  // names them.
  relist(L"Docs");
  // Back onto the folder they come from: no drop.
  auto journal = run_host({"drag --keys=0 " + k_drive_name + "\\Docs\\a.txt|" + k_drive_name + "\\Docs"});
  // Moving items into the folder they already sit in would change nothing, so the effect is 0.
  EXPECT_TRUE(has(journal, "drag enter 0")) << joined(journal);
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/a.txt"));

  // Two items, and the user says no: nothing happens.
  win::script_message_boxes({IDNO});
  journal = run_host({"drag --keys=0 " + k_drive_name + "\\Docs\\b.txt|" + k_drive_name + "\\Docs\\c.txt|" +
                      k_drive_name + "\\Trash"});
  EXPECT_TRUE(has(journal, "drag enter 2")) << "always a move onto the Trash\n" << joined(journal);
  auto boxes = win::recorded_message_boxes();
  // One question for both items, not one for each.
  ASSERT_EQ(boxes.size(), 1u) << joined(journal);
  EXPECT_EQ(boxes[0].caption, L"Delete Multiple Items");
  EXPECT_EQ(boxes[0].text, L"Are you sure you want to move these 2 items to the Trash?");
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/b.txt") && emulator_.find(k_ann, "Docs/c.txt"));

  // One file, with Shift held (it changes nothing there), and the user agrees.
  win::reset_message_boxes();
  win::script_message_boxes({IDYES});
  journal = run_host({"drag --keys=4 " + k_drive_name + "\\Docs\\a.txt|" + k_drive_name + "\\Trash"});
  boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u) << joined(journal);
  EXPECT_EQ(boxes[0].caption, L"Delete File");
  EXPECT_EQ(boxes[0].text, L"Are you sure you want to move this file to the Trash?");
  EXPECT_FALSE(emulator_.find(k_ann, "Docs/a.txt"));
  bool trashed = false;
  // Looked up by name in the trash listing: the file must have been moved there, not erased.
  for (const auto& item : emulator_.trash(k_ann)) trashed = trashed || item.name == "a.txt";
  EXPECT_TRUE(trashed);
  EXPECT_FALSE(has(journal, "source performed 2 pasted 2")) << "cloud data is not told the result";
}

TEST_F(Drops, CloudItemsMoveBetweenCloudFoldersAndTheirLeavingIsAnnouncedAfterTheMove) {
  // Drops the notifications raised while the fixture was set up, which could hold a deletion of
  // their own.
  win::shell::reset_change_notifications();
  const auto journal = run_host({"drag --keys=0 " + k_drive_name + "\\Docs\\a.txt|" + k_drive_name + "\\Inbox"});
  EXPECT_TRUE(has(journal, "drag enter 2")) << joined(journal);
  EXPECT_EQ(cloud_content("Inbox/a.txt"), std::optional<std::string>("alpha")) << joined(journal);
  EXPECT_FALSE(emulator_.find(k_ann, "Docs/a.txt"));
  bool deleted = false;
  for (const auto& note : win::shell::recorded_change_notifications()) deleted = deleted || note.event == SHCNE_DELETE;
  EXPECT_TRUE(deleted);
}

// The last listing a shown view journaled; -1 when it never listed.
int last_listing(const std::vector<std::string>& journal) {
  // Later lines overwrite earlier ones: after "view-listed 3" and then "view-listed 1" the result
  // is 1. The prefix is 12 characters long, so the number starts at index 12.
  int listed = -1;
  for (const auto& line : journal)
    if (line.rfind("view-listed ", 0) == 0) listed = std::stoi(line.substr(12));
  return listed;
}

// Three items dragged from one cloud folder to another, the second move refused and passed over:
// the view of the folder they left shows what left, and the target's view what arrived.
TEST_F(Drops, AMoveThatFailsPartWayLeavesBothFoldersViewsShowingWhatMoved) {
  // With a.txt from the fixture, Docs now holds three files.
  emulator_.add_file(k_ann, docs_, "b.txt", "bravo");
  emulator_.add_file(k_ann, docs_, "c.txt", "charlie");
  relist(L"Docs");
  qm_testing::fault refused;
  refused.kind = qm_testing::fault_kind::service_error;
  refused.path = "file/move_copy.json";
  refused.http_status = 403;
  refused.message = "Move refused";
  // The first move passes and the second is refused.
  refused.skip = 1;
  emulator_.add_fault(refused);
  win::script_message_boxes({IDIGNORE});
  const std::string docs = k_drive_name + "\\Docs";
  // All three commands run in one host, so the view of Docs is open while the items leave and has
  // to list again by itself.
  auto journal = run_host({"browse " + docs, "view", "drag --keys=0 " + docs + "\\a.txt|" + docs + "\\b.txt|" + docs +
                                                          "\\c.txt|" + k_drive_name + "\\Inbox"});
  EXPECT_TRUE(has(journal, "drag enter 2")) << joined(journal);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u) << joined(journal);
  EXPECT_NE(win::recorded_message_boxes()[0].text.find(L"Move refused"), std::wstring::npos);
  // The items may move in any order: one of them, whichever came second, stayed.
  ASSERT_EQ(emulator_.children(k_ann, docs_).size(), 1u);
  EXPECT_EQ(emulator_.children(k_ann, inbox_).size(), 2u);
  // The item that stayed must not have been copied over either.
  EXPECT_FALSE(emulator_.find(k_ann, "Inbox/" + emulator_.children(k_ann, docs_)[0].name));
  // Three items less the two that moved leaves 1.
  EXPECT_EQ(last_listing(journal), 1) << "the source's view still shows what left it\n" << joined(journal);
  // A second host run opens Inbox and lists the two arrivals.
  journal = run_host({"browse " + k_drive_name + "\\Inbox", "view"});
  EXPECT_EQ(last_listing(journal), 2) << joined(journal);
}

// A folder gives its own target through CreateViewObject and a child folder's through
// GetUIObjectOf, which accepts exactly one item for this.
TEST_F(Drops, TheFolderHandsOutTargetsForItselfAndItsChildFoldersOnly) {
  held<IShellFolder2> top(drive_folder());
  held<IShellFolder2> docs(open(top.p, L"Docs"));
  held<IDropTarget> target;
  EXPECT_EQ(docs->CreateViewObject(nullptr, IID_IDropTarget, target.out()), S_OK);
  EXPECT_TRUE(target.p);
  idl a_txt(child(docs.p, L"a.txt"));
  PCUITEMID_CHILD file = reinterpret_cast<PCUITEMID_CHILD>(a_txt.p);
  void* none = nullptr;
  EXPECT_TRUE(FAILED(docs->GetUIObjectOf(nullptr, 1, &file, IID_IDropTarget, nullptr, &none))) << "a file is no target";
  // A refusal must leave the output pointer null, so that a caller cannot release garbage.
  EXPECT_EQ(none, nullptr);
  idl inbox(child(top.p, L"Inbox"));
  PCUITEMID_CHILD folder = reinterpret_cast<PCUITEMID_CHILD>(inbox.p);
  held<IDropTarget> child_target;
  EXPECT_EQ(top->GetUIObjectOf(nullptr, 1, &folder, IID_IDropTarget, nullptr, child_target.out()), S_OK);
  // The same item twice: it is the count of 2 that is refused, not the kind of item.
  PCUITEMID_CHILD two[] = {folder, folder};
  EXPECT_EQ(top->GetUIObjectOf(nullptr, 2, two, IID_IDropTarget, nullptr, &none), E_INVALIDARG);
  held<IDropSource> source;
  // A drop source does not depend on any item, so a count of 0 is accepted.
  EXPECT_EQ(docs->GetUIObjectOf(nullptr, 0, nullptr, IID_IDropSource, nullptr, source.out()), S_OK);
  EXPECT_TRUE(source.p);
  POINTL at{0, 0};
  DWORD effect = DROPEFFECT_COPY;
  // Null data and a null effect pointer are answered with E_POINTER instead of being followed.
  EXPECT_EQ(target->DragEnter(nullptr, 0, at, &effect), E_POINTER);
  EXPECT_EQ(target->DragOver(0, at, nullptr), E_POINTER);
  EXPECT_EQ(target->Drop(nullptr, 0, at, &effect), E_POINTER);
  // Leaving succeeds although no DragEnter went through before it.
  EXPECT_EQ(target->DragLeave(), S_OK);
}

}  // namespace
