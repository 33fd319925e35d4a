// CreateUniqueTempFile: the wanted name, then numbered forms of it, each created new.
#include "utils/filesystem/unique_temp_file.h"

#include <boost/format.hpp>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

// Creates an empty file in the temporary folder by trying candidate names until one can be made
// new. The loop passes its counter to the name function, which puts the number before the last
// dot: "a.tar.gz" with counter 2 gives "a.tar (2).gz". An existing file moves the loop on; other
// standard exceptions end in the error box and E_FAIL.
std::wstring UniqueTempFileName(const std::wstring& name, unsigned counter) {
  if (counter == 0) return name;
  const auto dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return (boost::wformat(L"%1% (%2%)") % name % counter).str();
  return (boost::wformat(L"%1% (%2%).%3%") % name.substr(0, dot) % counter % name.substr(dot + 1)).str();
}

HRESULT CreateUniqueTempFile(HWND owner, const std::wstring& name, std::wstring& path) {
  if (name.empty()) return E_INVALIDARG;
  try {
    const win::path folder = utils::filesystem::get_temp_directory(win::path());
    for (unsigned counter = 0;; ++counter) {
      const win::path candidate = folder / UniqueTempFileName(name, counter);
      utils::filesystem::file created;
      try {
        // Testing for the name and taking it are one step here, so two processes cannot both get
        // the same file.
        created.open(candidate, utils::filesystem::file_write | utils::filesystem::file_create_new);
      } catch (const utils::item_already_exists_exception&) {
        // Another step would wrap the counter to 0 and start the search over.
        if (counter == 0xFFFFFFFFu) throw;
        continue;
      }
      created.close();
      path = candidate.wstring();
      return S_OK;
    }
  } catch (const std::exception& e) {
    const std::wstring caption = GetNamespaceDisplayName();
    ShowShellMessageBox(owner, utils::utf8_to_wstring(e.what()).c_str(), caption.c_str(), MB_ICONERROR);
    return E_FAIL;
  }
}
