// The recording stand-in pages of the item sheet's tests: what they record and their dialog.
#include "shellext/propsheets/tests/stand_in_page.h"

#include <array>
#include <mutex>

#include "platform/com/propvariant.h"
#include "platform/ui/resources/dialog_template.h"
#include "shellext/namespace/item_model.h"
#include "shellext/propsheets/item_page_factories.h"

namespace item_sheet {

namespace {

constexpr WORD k_stand_in_dialog = 3990;
constexpr int k_caption = 3991;

// The caption is the dialog's sole control, and its text starts empty because OnInitDialog fills
// it once the page knows its kind. The template is registered below under k_stand_in_dialog, the
// same id the page names as IDD, so the two must stay equal for the window to be created.
win::ui::dialog_template stand_in_dialog() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  d.cx = 250;
  d.cy = 227;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.controls = {{k_caption, L"Static", L"", 11, 10, 228, 8, WS_CHILD | WS_VISIBLE, 0, 0, {}}};
  return d;
}

const win::resource_table g_stand_in_resources{win::ui::dialog_resource(k_stand_in_dialog, stand_in_dialog())};

// Guards both the log and the Apply results. It is not recursive, so Record must not be called
// while it is held.
std::mutex g_log_lock;
std::vector<std::string> g_log;
// Value-initialised to zero, which is S_OK, and indexed by page_kind.
std::array<HRESULT, k_page_kinds> g_apply_results{};

// The kind's numeric value is the index, so the names must stand in the order of page_kind.
const char* NameOf(page_kind kind) {
  static const char* const names[k_page_kinds] = {"General (files)", "General (folders)", "Permissions",    "Links",
                                                  "Versions",        "Sharing",           "Sync and Backup"};
  return names[kind];
}
// Widens char by char, which is right as long as the names stay plain ASCII.
std::wstring WideNameOf(page_kind kind) {
  const std::string name = NameOf(kind);
  return std::wstring(name.begin(), name.end());
}

void Record(page_kind kind, const std::string& call) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log.push_back(std::string(NameOf(kind)) + " " + call);
}

class CStandInPage : public CItemValuePage<CStandInPage> {
 public:
  enum { IDD = k_stand_in_dialog };
  using PageBase = CItemPropertyPage<CStandInPage>;

  QM_ITEM_VALUE_PAGE_COM_MAP(CStandInPage)
  BEGIN_MSG_MAP(CStandInPage)
  MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
  CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  ~CStandInPage() override { Record(kind_, "released"); }

  // Must run before SetContext, whose log line starts with the kind's name and picks its details
  // by kind. Until then the page counts as general_files.
  void SetKind(page_kind kind) {
    kind_ = kind;
    this->m_dwTitleID = TitleStringOf(kind);
  }
  // Logs the parts of the context that matter to the kind: a links page given a folder yields
  // "Links made folder", a versions page with a folder but no items "Versions made folder
  // no-items".
  void SetContext(const page_context& context) override {
    PageBase::SetContext(context);
    std::string line = "made";
    if (kind_ == permissions) line += context.folders_only ? " folders-only" : " not-folders-only";
    if (kind_ == links) line += context.has_folder ? " folder" : " file";
    if (kind_ == versions || kind_ == sharing || kind_ == sync_backup)
      line += std::string(context.folder ? " folder" : " no-folder") + (context.items ? " items" : " no-items");
    Record(kind_, line);
  }

  // Counts the kind's values that the objects' list hands out, then lets the base do the real
  // work. One object offering two of them logs "SetObjects 1 values 2"; a call with count 0 logs
  // just "SetObjects 0".
  STDMETHOD(SetObjects)(ULONG count, IUnknown** objects) override {
    unsigned values = 0;
    if (ATL::CComPtr<IAsyncPropertiesList> list = FindValueList(objects, count)) {
      for (int id : ValueIdsOf(kind_)) {
        ATL::CComPtr<IAsyncProperty> value;
        if (SUCCEEDED(list->GetProperty(static_cast<unsigned>(id), reinterpret_cast<void**>(&value)))) ++values;
      }
    }
    Record(kind_, "SetObjects " + std::to_string(count) + (count ? " values " + std::to_string(values) : ""));
    return CItemValuePage<CStandInPage>::SetObjects(count, objects);
  }
  STDMETHOD(Activate)(HWND parent, LPCRECT rect, BOOL modal) override {
    Record(kind_, "Activate");
    return CItemValuePage<CStandInPage>::Activate(parent, rect, modal);
  }
  STDMETHOD(Deactivate)() override {
    // Without a window there is nothing to take down, so such a call goes unlogged though the base
    // still receives it.
    if (m_hWnd) Record(kind_, "Deactivate");
    return CItemValuePage<CStandInPage>::Deactivate();
  }
  // Answers with the preset result and does not call the base. The inner scope drops the lock
  // before Record takes it again; holding it across that call would deadlock.
  STDMETHOD(Apply)() override {
    HRESULT result;
    {
      std::lock_guard<std::mutex> hold(g_log_lock);
      result = g_apply_results[kind_];
    }
    Record(kind_, FAILED(result) ? "Apply failed" : "Apply");
    return result;
  }

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    ::SetDlgItemTextW(m_hWnd, k_caption, (L"Stand-in: " + WideNameOf(kind_)).c_str());
    return TRUE;
  }

 private:
  page_kind kind_ = general_files;
};

}  // namespace

std::vector<std::string> TakeStandInLog() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  return std::exchange(g_log, {});
}

void SetStandInApplyResult(page_kind kind, HRESULT result) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_apply_results[kind] = result;
}

HRESULT CreateStandInPage(page_kind kind, const page_context& context, IPropertyPage** page) {
  if (!page) return E_POINTER;
  *page = nullptr;
  (void)g_stand_in_resources;
  ATL::CComObject<CStandInPage>* object = nullptr;
  if (FAILED(ATL::CComObject<CStandInPage>::CreateInstance(&object)) || !object) return E_OUTOFMEMORY;
  // CreateInstance returns the object with a count of zero. This reference keeps it alive through
  // the setup calls, and the Release below leaves the caller's as the one from QueryInterface; had
  // that failed, the Release destroys the page and logs "released".
  object->AddRef();
  object->SetKind(kind);
  object->SetContext(context);
  const HRESULT hr = object->QueryInterface(win::iid_of<IPropertyPage>(), reinterpret_cast<void**>(page));
  object->Release();
  return hr;
}

}  // namespace item_sheet
