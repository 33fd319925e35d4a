// The headless file manager's icons, overlays and thumbnails.
#include "platform/shell/host/images.h"

#include <cstdio>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/guid_text.h"
#include "platform/core/text.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/explorer_command.h"
#include "platform/shell/extension_handlers.h"
#include "platform/shell/icon_overlays.h"
#include "platform/shell/icons/extract_icon.h"
#include "platform/shell/shell_file_info.h"
#include "platform/shell/thumbnails.h"
#include "platform/windows.h"

namespace win::shell::host {

namespace {

// Runs three image passes over shell items, namely overlay handlers, icons and thumbnails, and
// reports each step as a line of text to a journal callback. A command enters through run(), which
// picks the pass by name; mark() is the separate path that looks up the overlay of one listed
// item. Both share the loaded overlay handlers in the state object: mark() loads them on first
// need, the "overlays" command reloads them, and release() drops them so that the next mark()
// loads afresh. Items arrive as names and are parsed into child ID lists before a handler sees
// them.
constexpr wchar_t k_overlay_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
// Caps the handlers created in one load, not the ones kept; read_overlays() counts them.
constexpr std::size_t k_overlay_limit = 15;

// The cast to unsigned makes a negative HRESULT print as its eight hex digits, so E_FAIL gives
// "0x80004005"; that is ten characters and fits the buffer with its terminator.
std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }

std::string parsing_name(IShellFolder* folder, PCUITEMID_CHILD item) {
  return narrow(win::shell::item_display_name(folder, item, SHGDN_FORPARSING));
}

// Empty fields are kept and an empty text gives no fields. For "a\t" the first round takes "a" and
// sets at to 2, which equals the size, so one more round adds an empty second field; "a\tb" ends
// with at 4, past the size of 3.
std::vector<std::string> tab_separated(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (!text.empty() && at <= text.size()) {
    std::size_t tab = text.find('\t', at);
    if (tab == std::string::npos) tab = text.size();
    parts.push_back(text.substr(at, tab - at));
    at = tab + 1;
  }
  return parts;
}

// A child of the folder by its name relative to it.
HRESULT child_of(IShellFolder* folder, HWND window, const std::string& name, PITEMID_CHILD* child) {
  *child = nullptr;
  if (!folder) return E_UNEXPECTED;
  // ParseDisplayName takes a writable buffer, hence the local copy passed through data().
  std::wstring text = win::utf8_to_wide(name);
  PIDLIST_RELATIVE list = nullptr;
  const HRESULT hr = folder->ParseDisplayName(window, nullptr, text.data(), nullptr, &list, nullptr);
  if (SUCCEEDED(hr)) *child = reinterpret_cast<PITEMID_CHILD>(list);
  return hr;
}

// Owns the list that child_of() hands out, so the early returns and continues in the passes below
// still free it.
struct child_holder {
  PITEMID_CHILD list = nullptr;
  ~child_holder() { ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list)); }
};

}  // namespace

// The journal is optional: tell() drops the line when none was given. Entries in overlays stay in
// registry order, and mark() relies on that order to choose between handlers.
struct image_passes::state {
  journal_fn journal;
  struct identifier {
    std::string name;
    ATL::CComPtr<IShellIconOverlayIdentifier> object;
  };
  std::vector<identifier> overlays;
  bool overlays_read = false;

  void tell(const std::string& line) {
    if (journal) journal(line);
  }

  HRESULT read_overlays();
  HRESULT icons(IShellFolder* folder, HWND window, const std::string& argument);
  HRESULT thumbnail(IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list, HWND window, const std::string& argument);
};

HRESULT image_passes::state::read_overlays() {
  overlays.clear();
  // Set before the key is opened, so a missing key counts as a finished load with no handlers and
  // mark() does not try again for each item.
  overlays_read = true;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_overlay_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return S_OK;
  // Sub-keys as the registry lists them: leading blanks sort first and stay part of the name.
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256] = {};
    DWORD chars = 256;
    const LSTATUS status = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    // The length returned by the call sets the string's size. A name too long for the buffer is
    // passed over and the enumeration goes on; another status, normally the end of the list, stops
    // it.
    if (status == ERROR_SUCCESS) names.emplace_back(name, chars);
    else if (status != ERROR_MORE_DATA) break;
  }
  std::size_t created = 0;
  for (const auto& name : names) {
    const std::string shown = narrow(name);
    // Once the limit is reached the remaining names are only reported, without looking at their
    // CLSID.
    if (created == k_overlay_limit) {
      tell("overlay-limit " + shown);
      continue;
    }
    std::wstring clsid_text;
    CLSID clsid{};
    if (!win::read_value_text(key, name.c_str(), nullptr, clsid_text) || FAILED(CLSIDFromString(clsid_text.c_str(), &clsid))) {
      tell("overlay-skipped " + shown + " " + hex(REGDB_E_CLASSNOTREG));
      continue;
    }
    identifier entry{shown, nullptr};
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellIconOverlayIdentifier,
                                  reinterpret_cast<void**>(&entry.object));
    if (FAILED(hr)) {
      tell("overlay-skipped " + shown + " " + hex(hr));
      continue;
    }
    // Counted before the handler is asked anything, so one that fails GetOverlayInfo still uses up
    // a slot. With 16 creatable handlers of which the third fails there, 14 are kept and the
    // sixteenth is reported as over the limit.
    ++created;
    wchar_t file[MAX_PATH] = {};
    int index = 0;
    DWORD flags = 0;
    // Handlers are outside code: an exception becomes a failure of this one entry, so the loop
    // goes on to the other names and still reaches RegCloseKey.
    try {
      hr = entry.object->GetOverlayInfo(file, MAX_PATH, &index, &flags);
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
      tell("overlay-dropped " + shown + " " + hex(hr));
      continue;
    }
    // The priority is only journaled; it does not reorder the list. A handler that fails or throws
    // here is kept, with priority 0.
    int priority = 0;
    try {
      if (FAILED(entry.object->GetPriority(&priority))) priority = 0;
    } catch (...) {
      priority = 0;
    }
    // Guards the conversion below against a handler that filled the whole buffer without a
    // terminator.
    file[MAX_PATH - 1] = 0;
    char flag_text[16];
    std::snprintf(flag_text, sizeof(flag_text), "0x%lX", static_cast<unsigned long>(flags));
    tell("overlay-identifier " + shown + " " + narrow(file) + "," + std::to_string(index) + " flags " + flag_text +
         " priority " + std::to_string(priority));
    overlays.push_back(std::move(entry));
  }
  RegCloseKey(key);
  return S_OK;
}

// The argument is a tab-separated list of names. The first item that fails ends the pass with its
// error, while the lines already journaled for earlier items stand.
HRESULT image_passes::state::icons(IShellFolder* folder, HWND window, const std::string& argument) {
  for (const auto& name : tab_separated(argument)) {
    child_holder child;
    HRESULT hr = child_of(folder, window, name, &child.list);
    if (FAILED(hr)) return hr;
    PCUITEMID_CHILD item = child.list;
    ATL::CComPtr<IExtractIconW> extractor;
    if (FAILED(folder->GetUIObjectOf(window, 1, &item, IID_IExtractIconW, nullptr, reinterpret_cast<void**>(&extractor)))) {
      // GetAttributesOf reads this value as the set of attributes asked for and writes the answer
      // back into it, so it must be preset with the folder bit.
      SFGAOF attributes = SFGAO_FOLDER;
      folder->GetAttributesOf(1, &item, &attributes);
      SHFILEINFOW info{};
      // SHGFI_USEFILEATTRIBUTES makes the lookup work from the name and the attribute passed in,
      // without touching the file itself.
      if (!SHGetFileInfoW(win::utf8_to_wide(parsing_name(folder, item)).c_str(),
                          (attributes & SFGAO_FOLDER) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info,
                          sizeof(info), SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES))
        return E_FAIL;
      tell("icon " + name + " system " + std::to_string(info.iIcon));
      continue;
    }
    wchar_t location[MAX_PATH] = {};
    int index = 0;
    UINT flags = 0;
    hr = extractor->GetIconLocation(GIL_FORSHELL | GIL_ASYNC, location, MAX_PATH, &index, &flags);
    // E_PENDING answers the GIL_ASYNC flag, meaning the location would take time. The second call
    // leaves the flag out, so the handler has to work it out now.
    if (hr == E_PENDING) {
      tell("icon-pending " + name);
      hr = extractor->GetIconLocation(GIL_FORSHELL, location, MAX_PATH, &index, &flags);
    }
    if (FAILED(hr)) return hr;
    HICON large = nullptr, small = nullptr;
    // The low word of the size is the large icon and the high word the small one, so 32 and 16
    // pixels are requested. A failure here is journaled with the item and does not end the pass.
    HRESULT extracted = extractor->Extract(location, static_cast<UINT>(index), &large, &small, MAKELONG(32, 16));
    // S_FALSE from Extract leaves the extraction to the caller, which loads the icon from the
    // location. A location starting with '*' does not name a file to load from, so it is left
    // alone.
    if (extracted == S_FALSE && location[0] != L'*')
      extracted = SHDefExtractIconW(location, index, 0, &large, &small, MAKELONG(32, 16));
    // Gives the icon's width as text, or "-" when there is no icon, so a full pair reads "32/16".
    // GetIconInfo creates new bitmaps that belong to the caller, which is why they are deleted
    // here.
    const auto side = [](HICON icon) {
      ICONINFO info{};
      if (!icon || !GetIconInfo(icon, &info)) return std::string("-");
      BITMAP bitmap{};
      GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
      DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
      return std::to_string(bitmap.bmWidth);
    };
    char flag_text[16];
    std::snprintf(flag_text, sizeof(flag_text), "0x%X", flags);
    tell("icon " + name + " " + narrow(location) + "," + std::to_string(index) + " flags " + flag_text + " extract " +
         hex(extracted) + " " + side(large) + "/" + side(small));
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
  }
  return S_OK;
}

// Tries the folder's handler factory, then the provider registered for the type, then the older
// image extractor. The argument is a name with an optional size after a tab: "a.png" asks for 96
// pixels and "a.png\t256" for 256. A size that is not a number parses as 0 and is refused.
HRESULT image_passes::state::thumbnail(IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list, HWND window,
                                       const std::string& argument) {
  const std::vector<std::string> parts = tab_separated(argument);
  if (parts.empty()) return E_INVALIDARG;
  UINT size = 96;
  if (parts.size() > 1) size = static_cast<UINT>(std::strtoul(parts[1].c_str(), nullptr, 10));
  if (size == 0) return E_INVALIDARG;
  child_holder child;
  HRESULT hr = child_of(folder, window, parts[0], &child.list);
  if (FAILED(hr)) return hr;
  PCUITEMID_CHILD item = child.list;
  ATL::CComPtr<IThumbnailProvider> provider;
  // The namespace's own handlers first.
  ATL::CComPtr<IThumbnailHandlerFactory> factory;
  if (SUCCEEDED(folder->QueryInterface(IID_IThumbnailHandlerFactory, reinterpret_cast<void**>(&factory)))) {
    hr = factory->GetThumbnailHandler(item, nullptr, IID_IThumbnailProvider, reinterpret_cast<void**>(&provider));
    tell("thumbnail-handler factory " + hex(hr));
    // An empty provider is what sends the code on to the next source.
    if (FAILED(hr)) provider.Release();
  }
  // Then the provider registered for the item's type.
  if (!provider) {
    const std::wstring path = win::utf8_to_wide(parsing_name(folder, item));
    const LPCWSTR extension = PathFindExtensionW(path.c_str());
    std::vector<std::wstring> classes;
    if (extension && *extension) {
      // The extension's own key is tried before the class named by its default value, for example
      // ".txt" and then "txtfile".
      classes.push_back(extension);
      std::wstring prog_id;
      if (win::read_value_text(HKEY_CLASSES_ROOT, extension, nullptr, prog_id) && !prog_id.empty())
        classes.push_back(prog_id);
    }
    for (const auto& class_path : classes) {
      std::wstring clsid_text;
      CLSID clsid{};
      if (!win::read_value_text(HKEY_CLASSES_ROOT, (class_path + L"\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}").c_str(),
                                nullptr, clsid_text) ||
          FAILED(CLSIDFromString(clsid_text.c_str(), &clsid)))
        continue;
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IThumbnailProvider, reinterpret_cast<void**>(&provider));
      if (FAILED(hr)) {
        tell("thumbnail-handler registered " + narrow(clsid_text) + " create " + hex(hr));
        continue;
      }
      // Initialization with a shell item is preferred to a stream. A provider offering neither
      // keeps the success code of its creation, so it is journaled as "none" and used as it is.
      std::string how = "none";
      ATL::CComPtr<IInitializeWithItem> with_item;
      ATL::CComPtr<IInitializeWithStream> with_stream;
      if (SUCCEEDED(provider->QueryInterface(IID_IInitializeWithItem, reinterpret_cast<void**>(&with_item)))) {
        how = "item";
        // The child list is relative to the folder, and the shell item needs an absolute one. The
        // joined list is a new allocation, freed as soon as the item has been made.
        PIDLIST_ABSOLUTE whole = ILCombine(folder_list, item);
        ATL::CComPtr<IShellItem> shell_item;
        hr = whole ? SHCreateItemFromIDList(whole, IID_IShellItem, reinterpret_cast<void**>(&shell_item)) : E_OUTOFMEMORY;
        ILFree(whole);
        if (SUCCEEDED(hr)) hr = with_item->Initialize(shell_item, STGM_READ);
      } else if (SUCCEEDED(provider->QueryInterface(IID_IInitializeWithStream, reinterpret_cast<void**>(&with_stream)))) {
        how = "stream";
        ATL::CComPtr<IStream> stream;
        hr = folder->BindToObject(item, nullptr, win::iid_of<IStream>(), reinterpret_cast<void**>(&stream));
        if (SUCCEEDED(hr)) hr = with_stream->Initialize(stream, STGM_READ);
      }
      tell("thumbnail-handler registered " + narrow(clsid_text) + " init " + how + " " + hex(hr));
      if (SUCCEEDED(hr)) break;
      // Emptied so that the next class can fill the pointer, or, after the last class, so that the
      // extractor below is used.
      provider.Release();
    }
  }
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  if (provider) {
    hr = provider->GetThumbnail(size, &bitmap, &alpha);
  } else {
    // The older extractor, asked as the file manager asks it: once asynchronously.
    ATL::CComPtr<IExtractImage> extractor;
    hr = folder->GetUIObjectOf(window, 1, &item, IID_IExtractImage, nullptr, reinterpret_cast<void**>(&extractor));
    if (FAILED(hr)) return hr;
    wchar_t location[MAX_PATH] = {};
    DWORD priority = 0, flags = IEIFLAG_ASYNC | IEIFLAG_ORIGSIZE;
    const SIZE wanted{static_cast<LONG>(size), static_cast<LONG>(size)};
    hr = extractor->GetLocation(location, MAX_PATH, &priority, &wanted, 32, &flags);
    tell("thumbnail-handler extract-image " + hex(hr));
    // E_PENDING is an accepted answer to IEIFLAG_ASYNC, not a failure, so Extract is still called,
    // on this same thread.
    if (FAILED(hr) && hr != E_PENDING) return hr;
    hr = extractor->Extract(&bitmap);
  }
  if (FAILED(hr)) return hr;
  BITMAP info{};
  // A handler can report success without giving a usable bitmap; GetObjectW returning the full
  // structure size confirms that the handle is one.
  if (!bitmap || GetObjectW(bitmap, sizeof(info), &info) != sizeof(info)) return E_FAIL;
  // The extractor path has no alpha type to report, so it prints the initial WTSAT_UNKNOWN, which
  // is 0.
  tell("thumbnail " + std::to_string(info.bmWidth) + "x" + std::to_string(info.bmHeight) + " alpha " +
       std::to_string(static_cast<int>(alpha)));
  DeleteObject(bitmap);
  return S_OK;
}

image_passes::image_passes(journal_fn journal) : s_(std::make_unique<state>()) { s_->journal = std::move(journal); }

// Defined here because destroying the state needs its complete type, which this source file
// defines.
image_passes::~image_passes() = default;

// Must name the same commands that run() dispatches.
bool image_passes::handles(const std::string& name) { return name == "overlays" || name == "icons" || name == "thumbnail"; }

HRESULT image_passes::run(const std::string& name, const std::string& argument, IShellFolder* folder,
                          PCIDLIST_ABSOLUTE folder_list, HWND window) {
  // Loading overlays needs no folder, so it comes before the null check. It reads the registry
  // again on each call, even when the handlers are already loaded.
  if (name == "overlays") return s_->read_overlays();
  if (!folder) return E_UNEXPECTED;
  if (name == "icons") return s_->icons(folder, window, argument);
  if (name == "thumbnail") return s_->thumbnail(folder, folder_list, window, argument);
  return E_INVALIDARG;
}

void image_passes::mark(IShellFolder* folder, PCUITEMID_CHILD item, SFGAOF attributes, const std::string& name) {
  // Items outside the file system are skipped before the handlers are loaded, so a listing of
  // purely virtual items does not trigger the load.
  if (!(attributes & SFGAO_FILESYSTEM)) return;
  if (!s_->overlays_read) s_->read_overlays();
  const std::wstring path = win::utf8_to_wide(parsing_name(folder, item));
  for (const auto& identifier : s_->overlays) {
    HRESULT hr = S_FALSE;
    try {
      hr = identifier.object->IsMemberOf(path.c_str(), attributes);
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    // The first handler to answer S_OK wins, so an item gets at most one overlay. S_FALSE, an
    // error or an exception all count as no, and the next handler is asked.
    if (hr == S_OK) {
      s_->tell("overlay " + name + "\t" + identifier.name);
      return;
    }
  }
}

void image_passes::release() {
  s_->overlays.clear();
  // Cleared together with the list; otherwise mark() would take the empty list for a finished load
  // and show no overlays.
  s_->overlays_read = false;
}

}  // namespace win::shell::host
