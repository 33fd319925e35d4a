// The shell link object: a link's fields in memory, kept in files of the layer's text format.
#include "platform/com/shell_link.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/attributes.h"
#include "platform/files/file_handle.h"
#include "platform/shell/shell_folder.h"

namespace {

// The first line of every link file; its fields follow as "Name=value" lines.
constexpr char k_header[] = "[Quillmere shell link 1]";

// Values are one line each: "%", CR and LF are written as "%25", "%0D" and "%0A".
std::string escape(const std::wstring& value) {
  std::string out;
  // Works on UTF-8 bytes: those of a multibyte character are 0x80 or above, so none is mistaken
  // for one of the three escaped characters. "50%" followed by a line feed becomes "50%25%0A".
  for (char c : win::wide_to_utf8(value)) {
    if (c == '%')
      out += "%25";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::wstring unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A "%" that starts none of the three codes is kept as it stands, as is one with fewer than
    // two characters after it.
    if (value[i] == '%' && i + 2 < value.size()) {
      std::string code = value.substr(i + 1, 2);
      if (code == "25" || code == "0D" || code == "0A") {
        out += code == "25" ? '%' : code == "0D" ? '\r' : '\n';
        // With the loop's own step this passes the whole code, so decoded text is not decoded
        // again: "%250D" gives "%0D", not a carriage return.
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return win::utf8_to_wide(out);
}

// Truncates without reporting it: "abcdef" into a buffer of 4 stores "abc" and the terminator, and
// the result is still S_OK.
HRESULT copy_out(const std::wstring& value, LPWSTR buffer, int cch) {
  if (!buffer) return E_POINTER;
  if (cch <= 0) return E_INVALIDARG;
  std::size_t n = std::min(value.size(), static_cast<std::size_t>(cch - 1));
  std::memcpy(buffer, value.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return S_OK;
}

HRESULT last_error_result() {
  DWORD e = GetLastError();
  // A failure with no error recorded must not turn into S_OK, which is what ERROR_SUCCESS would
  // map to.
  return HRESULT_FROM_WIN32(e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e);
}

// Two interfaces over one set of fields: IShellLinkW reads and changes them, IPersistFile moves
// them to and from a file. Public methods go through get, set and set_number, which take lock_
// themselves. The mutex is not recursive, so a method already holding it must use copy_out or the
// fields directly. The setters raise dirty_ when a value really changes; Load clears it, as does a
// Save that remembers its file.
class shell_link final : public IShellLinkW, public IPersistFile {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered through the IShellLinkW base whichever interface is asked, since COM
    // compares that pointer to tell whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IShellLinkW)
      *ppv = static_cast<IShellLinkW*>(this);
    else if (riid == IID_IPersistFile || riid == IID_IPersist)
      *ppv = static_cast<IPersistFile*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IShellLinkW
  STDMETHODIMP GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD) override {
    std::lock_guard lock(lock_);
    // The find data is filled before the buffer is checked, and stays all zero when the link has
    // no target or the target is not found.
    if (pfd) {
      std::memset(pfd, 0, sizeof(*pfd));
      if (!path_.empty()) {
        HANDLE find = FindFirstFileW(path_.c_str(), pfd);
        if (find != INVALID_HANDLE_VALUE)
          FindClose(find);
        else
          std::memset(pfd, 0, sizeof(*pfd));
      }
    }
    HRESULT hr = copy_out(path_, pszFile, cch);
    if (FAILED(hr)) return hr;
    // S_FALSE is a success code: the buffer then holds an empty string.
    return path_.empty() ? S_FALSE : S_OK;
  }
  // The target's list as the desktop parses its path; S_FALSE and none for a link without one.
  STDMETHODIMP GetIDList(PIDLIST_ABSOLUTE* ppidl) override {
    if (!ppidl) return E_POINTER;
    *ppidl = nullptr;
    std::wstring path;
    {
      // Only the copy is made under the lock, so parsing the name does not hold up other callers.
      std::lock_guard lock(lock_);
      path = path_;
    }
    if (path.empty()) return S_FALSE;
    return SHParseDisplayName(path.c_str(), nullptr, ppidl, 0, nullptr);
  }
  // The target becomes the list's parsing name, as the desktop names it.
  STDMETHODIMP SetIDList(PCIDLIST_ABSOLUTE pidl) override {
    if (!pidl) return E_INVALIDARG;
    IShellFolder* desktop = nullptr;
    HRESULT hr = SHGetDesktopFolder(&desktop);
    if (FAILED(hr)) return hr;
    STRRET name{};
    hr = desktop->GetDisplayNameOf(pidl, SHGDN_FORPARSING, &name);
    desktop->Release();
    if (FAILED(hr)) return hr;
    LPWSTR text = nullptr;
    hr = StrRetToStrW(&name, pidl, &text);
    if (FAILED(hr)) return hr;
    // set copies the text, so the string from StrRetToStrW is freed right after, whatever the
    // result.
    hr = set(path_, text);
    CoTaskMemFree(text);
    return hr;
  }
  STDMETHODIMP GetDescription(LPWSTR pszName, int cch) override { return get(description_, pszName, cch); }
  STDMETHODIMP SetDescription(LPCWSTR pszName) override { return set(description_, pszName); }
  STDMETHODIMP GetWorkingDirectory(LPWSTR pszDir, int cch) override { return get(working_directory_, pszDir, cch); }
  STDMETHODIMP SetWorkingDirectory(LPCWSTR pszDir) override { return set(working_directory_, pszDir); }
  STDMETHODIMP GetArguments(LPWSTR pszArgs, int cch) override { return get(arguments_, pszArgs, cch); }
  STDMETHODIMP SetArguments(LPCWSTR pszArgs) override { return set(arguments_, pszArgs); }
  STDMETHODIMP GetHotkey(WORD* pwHotkey) override { return get(hotkey_, pwHotkey); }
  STDMETHODIMP SetHotkey(WORD wHotkey) override { return set_number(hotkey_, wHotkey); }
  STDMETHODIMP GetShowCmd(int* piShowCmd) override { return get(show_cmd_, piShowCmd); }
  STDMETHODIMP SetShowCmd(int iShowCmd) override { return set_number(show_cmd_, iShowCmd); }
  STDMETHODIMP GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) override {
    if (!piIcon) return E_POINTER;
    HRESULT hr = get(icon_path_, pszIconPath, cch);
    std::lock_guard lock(lock_);
    *piIcon = icon_index_;
    return hr;
  }
  STDMETHODIMP SetIconLocation(LPCWSTR pszIconPath, int iIcon) override {
    HRESULT hr = set(icon_path_, pszIconPath);
    return FAILED(hr) ? hr : set_number(icon_index_, iIcon);
  }
  STDMETHODIMP SetRelativePath(LPCWSTR pszPathRel, DWORD) override { return set(relative_path_, pszPathRel); }
  // A link whose target exists resolves; a removed target gives the error of looking for it
  // (the layer neither searches for moved targets nor asks the user), and the link keeps its path.
  STDMETHODIMP Resolve(HWND, DWORD) override {
    std::wstring target;
    {
      std::lock_guard lock(lock_);
      target = path_;
    }
    // A link without a target has nothing to look for and counts as resolved.
    if (target.empty()) return S_OK;
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return last_error_result();
    return S_OK;
  }
  STDMETHODIMP SetPath(LPCWSTR pszFile) override { return set(path_, pszFile); }

  // IPersistFile
  STDMETHODIMP GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_ShellLink;
    return S_OK;
  }
  STDMETHODIMP IsDirty() override {
    std::lock_guard lock(lock_);
    // Both results are success codes, so callers must compare with S_OK rather than use SUCCEEDED.
    return dirty_ ? S_OK : S_FALSE;
  }
  STDMETHODIMP Load(LPCOLESTR pszFileName, DWORD) override {
    if (!pszFileName) return E_INVALIDARG;
    HANDLE file = CreateFileW(pszFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error_result();
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    HRESULT hr = S_OK;
    for (;;) {
      if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) {
        // The error is taken before CloseHandle, which could replace the thread's last error.
        hr = last_error_result();
        break;
      }
      if (got == 0) break;
      content.append(chunk, got);
    }
    CloseHandle(file);
    if (FAILED(hr)) return hr;
    // Parsed into a local map first, so a file that cannot be read or has the wrong header leaves
    // the link unchanged. For a repeated name the last line wins.
    std::map<std::string, std::wstring> fields;
    std::size_t at = 0;
    bool first = true;
    while (at < content.size()) {
      std::size_t end = content.find('\n', at);
      // A last line without a line feed still counts; `at` then passes the end and the loop stops.
      if (end == std::string::npos) end = content.size();
      std::string line = content.substr(at, end - at);
      at = end + 1;
      // Drops the CR of the line ending; one that belongs to a value was written as "%0D" and is
      // not affected.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (first) {
        if (line != k_header) return E_FAIL;  // not a link file of this layer
        first = false;
        continue;
      }
      // Split at the first "=", so values may contain more of them: "Arguments=/a=b" gives the
      // value "/a=b". Lines without one are skipped.
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = unescape(line.substr(eq + 1));
    }
    // Still set only when the file was empty and no header line was seen.
    if (first) return E_FAIL;
    std::lock_guard lock(lock_);
    // A name absent from the file yields an empty string here, so loading replaces old values
    // instead of merging with them; names not listed below are ignored.
    path_ = fields["Path"];
    arguments_ = fields["Arguments"];
    description_ = fields["Description"];
    working_directory_ = fields["WorkingDirectory"];
    relative_path_ = fields["RelativePath"];
    icon_path_ = fields["IconPath"];
    icon_index_ = number(fields["IconIndex"], 0);
    hotkey_ = static_cast<WORD>(number(fields["Hotkey"], 0));
    // A missing or unreadable number falls back to the same default as a new link.
    show_cmd_ = number(fields["ShowCmd"], SW_SHOWNORMAL);
    current_file_ = pszFileName;
    dirty_ = false;
    return S_OK;
  }
  STDMETHODIMP Save(LPCOLESTR pszFileName, BOOL fRemember) override {
    // A unique_lock, so it can be dropped for the file work: the whole content is composed under
    // one hold and is a consistent picture of the fields.
    std::unique_lock lock(lock_);
    // A null name means the current file; a link that was never loaded or saved with remembering
    // has none and is refused.
    std::wstring target = pszFileName ? std::wstring(pszFileName) : current_file_;
    if (target.empty()) return E_INVALIDARG;
    std::string content = std::string(k_header) + "\r\n";
    auto field = [&](const char* name, const std::wstring& value) {
      content += std::string(name) + "=" + escape(value) + "\r\n";
    };
    field("Path", path_);
    field("Arguments", arguments_);
    field("Description", description_);
    field("WorkingDirectory", working_directory_);
    field("RelativePath", relative_path_);
    field("IconPath", icon_path_);
    // Numbers are written as decimal text, which number() reads back in Load.
    field("IconIndex", std::to_wstring(icon_index_));
    field("Hotkey", std::to_wstring(hotkey_));
    field("ShowCmd", std::to_wstring(show_cmd_));
    lock.unlock();
    // CREATE_ALWAYS empties an existing file, so no tail of a longer older version remains.
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error_result();
    DWORD written = 0;
    BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    // A short write counts as a failure even when WriteFile reports success.
    HRESULT hr = ok && written == content.size() ? S_OK : last_error_result();
    CloseHandle(file);
    if (FAILED(hr)) return hr;
    lock.lock();
    // Saving under a given name without fRemember writes a copy: the current file and the dirty
    // flag stay as they were.
    if (fRemember || !pszFileName) {
      current_file_ = target;
      dirty_ = false;
    }
    return S_OK;
  }
  STDMETHODIMP SaveCompleted(LPCOLESTR) override { return S_OK; }
  // The file last loaded or saved with remembering; S_FALSE with a null name when there is none.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName) override {
    if (!ppszFileName) return E_POINTER;
    *ppszFileName = nullptr;
    std::lock_guard lock(lock_);
    if (current_file_.empty()) return S_FALSE;
    return SHStrDupW(current_file_.c_str(), ppszFileName);
  }

 private:
  HRESULT get(const std::wstring& field, LPWSTR buffer, int cch) {
    std::lock_guard lock(lock_);
    return copy_out(field, buffer, cch);
  }
  template <class T>
  HRESULT get(const T& field, T* out) {
    // Checked before locking, as it needs no shared state.
    if (!out) return E_POINTER;
    std::lock_guard lock(lock_);
    *out = field;
    return S_OK;
  }
  template <class T>
  HRESULT set_number(T& field, T value) {
    std::lock_guard lock(lock_);
    // Or-ed in, so setting an equal value neither marks the link changed nor hides an earlier
    // change.
    dirty_ |= field != value;
    field = value;
    return S_OK;
  }
  HRESULT set(std::wstring& field, LPCWSTR value) {
    // Null is refused; an empty string is the way to clear a field.
    if (!value) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    dirty_ |= field != value;
    field = value;
    return S_OK;
  }
  static int number(const std::wstring& text, int fallback) {
    try {
      // stoi throws for text without a leading number or beyond int, and both give the fallback;
      // "12x" reads as 12.
      return text.empty() ? fallback : std::stoi(text);
    } catch (const std::exception&) {
      return fallback;
    }
  }

  // Starts at zero, so whoever creates the object must take a reference before using it.
  std::atomic<ULONG> refs_{0};
  std::mutex lock_;
  // current_file_ is not a field of the link: it records where the link lives and is not written
  // to the file.
  std::wstring path_, arguments_, description_, working_directory_, relative_path_, icon_path_, current_file_;
  int icon_index_ = 0;
  WORD hotkey_ = 0;
  int show_cmd_ = SW_SHOWNORMAL;
  bool dirty_ = false;
};

}  // namespace

namespace win::com::detail {

HRESULT create_shell_link(IUnknown*, REFIID riid, void** ppv) {
  auto* link = new (std::nothrow) shell_link();
  if (!link) return E_OUTOFMEMORY;
  // Holds the object during QueryInterface. On success the caller's reference remains after the
  // Release; on failure that Release brings the count to zero and deletes the link.
  link->AddRef();
  HRESULT hr = link->QueryInterface(riid, ppv);
  link->Release();
  return hr;
}

}  // namespace win::com::detail
