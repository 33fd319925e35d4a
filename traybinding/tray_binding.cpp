// The tray binding: activation of the tray's application object and the start of an elevated tray.
#include "traybinding/tray_binding.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/guid_text.h"
#include "platform/com/prog_id.h"
#include "platform/core/last_error.h"
#include "platform/shell/shell_execute_ex.h"
#include "shellutils/shellutils.h"

namespace {

constexpr LPCWSTR k_prog_id = L"Quillmere_Tray.Application";
// The Win32 error ERROR_ELEVATION_REQUIRED (740, 0x2E4) as an HRESULT. Only this activation result
// leads to starting the tray; any other failure goes back to the caller.
constexpr HRESULT k_elevation_required = static_cast<HRESULT>(0x800702E4);
constexpr int k_attempts_after_start = 20;

// Two window threads that fail at once must not both start the tray.
std::mutex g_start_lock;

// On failure `*object` ends up null, because `app` starts null and CoCreateInstance nulls its
// output when it fails. GetTrayApplication relies on that for its early returns and its final
// Release.
HRESULT create(IUnknown** object) {
  IQMTrayApplication* app = nullptr;
  const HRESULT hr = CreateTrayApplication(&app);
  *object = app;
  return hr;
}

}  // namespace

HRESULT CreateTrayApplication(IQMTrayApplication** app) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(k_prog_id, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, win::iid_of<IQMTrayApplication>(), reinterpret_cast<void**>(app));
}

HRESULT GetTrayLocalServerPath(ATL::CStringW& path) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(k_prog_id, &clsid);
  if (FAILED(hr)) return hr;
  wchar_t text[50] = {};
  StringFromGUID2(clsid, text, 50);
  const std::wstring key = std::wstring(L"CLSID\\") + text + L"\\LocalServer32";
  DWORD type = 0, size = 0;
  hr = ShellUtils::GetRegValue(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &type, nullptr, &size);
  if (FAILED(hr)) return hr;
  if (type != REG_SZ) return E_FAIL;
  // `size` is in bytes: "abc" with its NUL is 8 bytes and gets 5 elements. The extra zero element
  // terminates a value stored without a NUL.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  hr = ShellUtils::GetRegValue(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &type, buffer.data(), &size);
  if (FAILED(hr)) return hr;
  if (type != REG_SZ) return E_FAIL;
  path = buffer.data();  // cut at the first NUL
  return S_OK;
}

HRESULT GetTrayApplication(IQMTrayApplication** app) {
  if (!app) return E_POINTER;
  *app = nullptr;
  IUnknown* object = nullptr;
  HRESULT hr = create(&object);
  if (hr == k_elevation_required) {
    std::lock_guard guard(g_start_lock);
    // Another thread may have started the tray while this one waited for the lock, so activation
    // is tried again before launching.
    hr = create(&object);
    if (hr == k_elevation_required) {
      ATL::CStringW path;
      hr = GetTrayLocalServerPath(path);
      if (FAILED(hr)) return hr;
      SHELLEXECUTEINFOW info{};
      info.cbSize = sizeof(info);
      info.lpFile = path.GetString();
      info.nShow = SW_SHOWNORMAL;
      if (!ShellExecuteExW(&info)) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        if (FAILED(hr)) return hr;
      }
      // Success or a different failure ends the loop early; if every attempt still asks for
      // elevation, that result is returned.
      for (int attempt = 0; attempt < k_attempts_after_start; ++attempt) {
        hr = create(&object);
        if (hr != k_elevation_required) break;
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::nanoseconds(500000));
      }
    }
  }
  // QueryInterface takes the caller's reference; the Release below drops the one from activation,
  // whether or not the query succeeded.
  if (SUCCEEDED(hr)) hr = object->QueryInterface(win::iid_of<IQMTrayApplication>(), reinterpret_cast<void**>(app));
  if (object) object->Release();
  return hr;
}
