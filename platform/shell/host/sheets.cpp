// The headless file manager's property sheets and the handlers that add pages to them.
#include "platform/shell/host/sheets.h"

#include <cstdio>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/shell/data_object.h"
#include "platform/shell/extension_handlers.h"
#include "platform/shell/shell_file_info.h"
#include "platform/shell/shell_sheet_ext.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/windows.h"

namespace win::shell::host {

namespace {

// Keeps at most one modeless property sheet open for items of a shell folder. run() hands
// "properties" to show(), which parses the items, fills the texts of the host's own page, lets
// each registered handler add pages through add_page() and creates the sheet from the collected
// handles. The page list, the limit and the name being added for are shared state that add_page()
// reaches through its LPARAM. The texts and handler objects outlive show() because the pages use
// them, so close() destroys the window before it lets them go.
constexpr int k_name_field = 1001;
constexpr int k_type_field = 1002;
constexpr int k_location_field = 1003;

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The General page's template: the item's name, type and location.
const std::vector<BYTE>& general_template() {
  // Built on the first call and kept from then on, so the pointer that show() puts into pResource
  // stays valid for as long as a sheet is open.
  static const std::vector<BYTE> bytes = [] {
    win::ui::dialog_template d;
    d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
    d.cx = 227;
    d.cy = 215;
    d.point_size = 8;
    d.face = L"MS Shell Dlg";
    d.caption = L"General";
    const DWORD label = WS_CHILD | WS_VISIBLE;
    // SS_NOPREFIX shows an ampersand in a name as it is; without it "A&B" would appear as "AB"
    // with the B underlined.
    const DWORD field = WS_CHILD | WS_VISIBLE | SS_NOPREFIX;
    d.controls = {
        {0xFFFF, L"Static", L"Name:", 7, 10, 50, 8, label, 0, 0, {}},
        {k_name_field, L"Static", L"", 60, 10, 160, 8, field, 0, 0, {}},
        {0xFFFF, L"Static", L"Type:", 7, 26, 50, 8, label, 0, 0, {}},
        {k_type_field, L"Static", L"", 60, 26, 160, 8, field, 0, 0, {}},
        {0xFFFF, L"Static", L"Location:", 7, 42, 50, 8, label, 0, 0, {}},
        {k_location_field, L"Static", L"", 60, 42, 160, 8, field, 0, 0, {}},
    };
    return win::ui::build_dialog_template(d);
  }();
  return bytes;
}

// The page holds only a raw pointer to this, so it must stay alive and in place until the sheet's
// window is gone.
struct general_texts {
  std::wstring name, type, location;
  std::function<void(const std::string&)> tell;
};

INT_PTR general_page(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // For a property page, WM_INITDIALOG brings the page structure in lParam; that structure's own
    // lParam is the pointer show() stored.
    const auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    const auto* texts = reinterpret_cast<const general_texts*>(page->lParam);
    // Kept for PSN_APPLY, which arrives without the page structure.
    SetWindowLongPtrW(window, DWLP_USER, page->lParam);
    SetDlgItemTextW(window, k_name_field, texts->name.c_str());
    SetDlgItemTextW(window, k_type_field, texts->type.c_str());
    SetDlgItemTextW(window, k_location_field, texts->location.c_str());
    return TRUE;
  }
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_APPLY) {
    if (const auto* texts = reinterpret_cast<const general_texts*>(GetWindowLongPtrW(window, DWLP_USER)))
      texts->tell("sheet-general apply");
    // A dialog procedure gives a notification's answer through DWLP_MSGRESULT; TRUE alone only
    // says that the message was handled.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_NOERROR);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

struct sheet_commands::state {
  journal_fn journal;
  // The most pages add_page() takes in all; a negative value means no limit.
  int limit = -1;
  HWND window = nullptr;
  std::unique_ptr<general_texts> general;
  struct handler {
    std::string name;
    ATL::CComPtr<IShellPropSheetExt> object;
  };
  // The handlers whose AddPages succeeded.
  std::vector<handler> handlers;
  // What the add-page callback works on while a handler adds its pages.
  std::vector<HPROPSHEETPAGE> pages;
  std::string adding;

  void tell(const std::string& line) {
    if (journal) journal(line);
  }

  // Called by handlers from inside AddPages, with the state as lParam. TRUE means the list has
  // taken the page, FALSE leaves it with the caller. With a limit of 2, General and one handler
  // page fill the list, so the next page meets 2 >= 2 and is refused.
  static BOOL add_page(HPROPSHEETPAGE page, LPARAM lParam) {
    auto* self = reinterpret_cast<state*>(lParam);
    if (!page) return FALSE;
    if (self->limit >= 0 && self->pages.size() >= static_cast<std::size_t>(self->limit)) {
      self->tell("sheet-page-refused " + self->adding);
      return FALSE;
    }
    self->pages.push_back(page);
    return TRUE;
  }

  HRESULT show(IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list, HWND owner, const std::string& item_name);
  void close();
};

HRESULT sheet_commands::state::show(IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list, HWND owner,
                                    const std::string& item_name) {
  // The fields below serve one sheet only, so an open one and its handlers go first.
  if (window) close();
  // Several items come separated by tabs, as a file manager's selection; the first names the sheet.
  struct lists_holder {
    // Frees the parsed lists on each way out, the early returns included.
    std::vector<PCUITEMID_CHILD> items;
    ~lists_holder() {
      for (auto list : items) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(const_cast<PITEMID_CHILD>(list)));
    }
  } holder;
  HRESULT hr = S_OK;
  // The <= lets an empty last piece be seen: "a\tb\t" has size 4 and at reaches 4, so the empty
  // text is refused. For "a\tb" at goes 0, 2, 4 and ends the loop with two items. A normal end
  // thus leaves at least one item for front().
  for (std::size_t at = 0; at <= item_name.size();) {
    std::size_t tab = item_name.find('\t', at);
    if (tab == std::string::npos) tab = item_name.size();
    std::wstring text = win::utf8_to_wide(item_name.substr(at, tab - at));
    at = tab + 1;
    if (text.empty()) return E_INVALIDARG;
    PIDLIST_RELATIVE parsed = nullptr;
    hr = folder->ParseDisplayName(owner, nullptr, text.data(), nullptr, &parsed, nullptr);
    if (FAILED(hr)) return hr;
    holder.items.push_back(reinterpret_cast<PCUITEMID_CHILD>(parsed));
  }
  PCUITEMID_CHILD item = holder.items.front();

  // The host's own page.
  general = std::make_unique<general_texts>();
  general->name = win::shell::item_display_name(folder, item, SHGDN_INFOLDER);
  general->location = win::shell::item_display_name(folder, item, SHGDN_FORPARSING);
  {
    SFGAOF attributes = SFGAO_FOLDER;
    folder->GetAttributesOf(1, &item, &attributes);
    SHFILEINFOW info{};
    // SHGFI_USEFILEATTRIBUTES takes the type from the name and the folder-or-file attribute passed
    // in, without looking at the item itself. If this fails the type stays empty.
    if (SHGetFileInfoW(general->location.c_str(), (attributes & SFGAO_FOLDER) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
                       &info, sizeof(info), SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES))
      general->type = info.szTypeName;
  }
  general->tell = [this](const std::string& line) { tell(line); };
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof(page);
  page.dwFlags = PSP_DLGINDIRECT;
  page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(general_template().data());
  page.pfnDlgProc = general_page;
  page.lParam = reinterpret_cast<LPARAM>(general.get());
  pages.clear();
  adding = "host";
  add_page(CreatePropertySheetPageW(&page), reinterpret_cast<LPARAM>(this));

  // The handlers' pages after it.
  ATL::CComPtr<IDataObject> data;
  win::shell::selection_data_object(folder_list, static_cast<UINT>(holder.items.size()), holder.items.data(), &data);
  std::vector<win::shell::extension_handler> entries =
      win::shell::class_handlers(win::shell::item_handler_classes(folder, item, true), L"ShellEx\\PropertySheetHandlers");
  for (const auto& entry : entries) {
    const auto skip = [&](const char* why, HRESULT failure) {
      tell("sheet-handler " + entry.name + " skipped " + why + " " + hex(failure));
    };
    if (!entry.registered) {
      skip("unregistered", REGDB_E_CLASSNOTREG);
      continue;
    }
    adding = entry.name;
    ATL::CComPtr<IShellExtInit> init;
    ATL::CComPtr<IShellPropSheetExt> extension;
    // The difference after AddPages is what this handler added: 1 page before and 3 after gives
    // "added 2".
    const std::size_t before = pages.size();
    // Names the step under way for the skip line, so any failure of CoCreateInstance reads
    // "unregistered", with its own code beside it.
    const char* stage = "unregistered";
    try {
      hr = CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, reinterpret_cast<void**>(&init));
      if (SUCCEEDED(hr)) {
        stage = "initialize";
        hr = init->Initialize(folder_list, data, entry.class_key);
      }
      if (SUCCEEDED(hr)) {
        stage = "add-pages";
        hr = init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&extension));
        if (SUCCEEDED(hr)) hr = extension->AddPages(add_page, reinterpret_cast<LPARAM>(this));
      }
    } catch (...) {
      // An exception costs only this handler its place; the loop goes on with the next.
      stage = "throw";
      hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
      // Pages it handed over before failing stay with the sheet, which owns them now.
      skip(stage, hr);
      continue;
    }
    tell("sheet-handler " + entry.name + " added " + std::to_string(pages.size() - before));
    handlers.push_back({entry.name, extension});
  }
  // Initialize was given each entry's class key, so the keys are closed only after the last
  // handler.
  win::shell::close_handler_keys(entries);

  const std::wstring caption = general->name + L" Properties";
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof(header);
  // Without PSH_PROPSHEETPAGE, phpage is read as an array of page handles, which is what
  // add_page() collected.
  header.dwFlags = PSH_MODELESS;
  header.hwndParent = owner;
  header.pszCaption = caption.c_str();
  header.nPages = static_cast<UINT>(pages.size());
  header.phpage = pages.data();
  const INT_PTR shown = PropertySheetW(&header);
  // The handles are the sheet's to destroy now, so the list merely forgets them.
  pages.clear();
  // window is not set yet and close() would return at once, so the handlers and texts are let go
  // here.
  if (shown == -1 || shown == 0) {
    for (auto& h : handlers) tell("sheet-handler " + h.name + " released");
    handlers.clear();
    general.reset();
    return E_FAIL;
  }
  window = reinterpret_cast<HWND>(shown);
  char window_text[32];
  std::snprintf(window_text, sizeof(window_text), "0x%llX", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)));
  // Asked of the sheet's own tab control, so the line tells what the sheet holds, not what it was
  // offered.
  const LRESULT count = SendDlgItemMessageW(window, IDC_PROPSHEET_TABS, TCM_GETITEMCOUNT, 0, 0);
  tell(std::string("sheet-shown ") + window_text + " pages " + std::to_string(count));
  return S_OK;
}

void sheet_commands::state::close() {
  if (!window) return;
  // The pages go with the sheet; the handlers, which their pages may still call, after them.
  DestroyWindow(window);
  window = nullptr;
  for (auto& h : handlers) {
    h.object.Release();
    tell("sheet-handler " + h.name + " released");
  }
  handlers.clear();
  general.reset();
  tell("sheet-closed");
}

sheet_commands::sheet_commands(journal_fn journal) : s_(std::make_unique<state>()) { s_->journal = std::move(journal); }

sheet_commands::~sheet_commands() { s_->close(); }

bool sheet_commands::handles(const std::string& name) {
  return name == "properties" || name == "sheet-limit" || name == "sheet-close";
}

HRESULT sheet_commands::run(const std::string& name, const std::string& argument, IShellFolder* folder,
                            PCIDLIST_ABSOLUTE folder_list, HWND owner) {
  // Closes a sheet that has ended before the command runs, so its closing lines come ahead of the
  // command's own.
  idle();
  if (name == "sheet-close") {
    s_->close();
    return S_OK;
  }
  if (name == "sheet-limit") {
    char* end = nullptr;
    const long limit = std::strtol(argument.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves end on the x and is
    // refused.
    if (argument.empty() || *end) return E_INVALIDARG;
    s_->limit = limit < 0 ? -1 : static_cast<int>(limit);
    return S_OK;
  }
  if (!folder || !folder_list) return E_UNEXPECTED;
  if (argument.empty()) return E_INVALIDARG;
  return s_->show(folder, folder_list, owner, argument);
}

void sheet_commands::idle() {
  // A modeless sheet's window remains after OK or Cancel; a null current page is its sign that it
  // wants to be destroyed.
  if (s_->window && !SendMessageW(s_->window, PSM_GETCURRENTPAGEHWND, 0, 0)) s_->close();
}

HWND sheet_commands::sheet() const { return s_->window; }

}  // namespace win::shell::host
