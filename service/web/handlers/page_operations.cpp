// Page templates of the web interface: loading from the template folder, filling, rendering to a
// temporary file, and files sent as answers.
#include "service/web/handlers/page_operations.h"

#include <cstdio>
#include <vector>

#include "service/http_server/http_response.h"
#include "servicecontroller/service_store.h"
#include "utils/exceptions.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace {

// SendFileToResponse uses this both as its buffer size and as the mark of a full read, so the
// buffer, the read request and the end test have to keep sharing one value.
constexpr long piece_size = 1048576;

}  // namespace

HRESULT GetTemplateDirectory(win::path& folder) {
  try {
    CSyncServiceHttpSettings settings;
    ATL::CStringW text = settings.HtmlTemplateDirectory.GetValue();
    folder = win::path(std::wstring(static_cast<const wchar_t*>(text)));
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// The template folder is looked up first, and its failure is returned before `page` is touched. A
// failed load clears `page`, so the caller is not left holding a template from an earlier call.
HRESULT LoadPageTemplate(const wchar_t* file_name, std::shared_ptr<html_template_engine::html_template>& page) {
  if (!file_name) return E_INVALIDARG;
  win::path folder;
  HRESULT hr = GetTemplateDirectory(folder);
  if (FAILED(hr)) return hr;
  try {
    page = html_template_engine::load_template(folder / win::path(file_name));
    return S_OK;
  } catch (const std::exception&) {
    page.reset();
    return E_FAIL;
  }
}

// A null text is refused, while an empty one is a valid value that clears the variable. The
// separate code for an unknown name is what SetOptionalPageVariable relies on to ignore only that
// case.
HRESULT SetPageVariable(html_template_engine::html_node* node, const char* name, const wchar_t* text) {
  if (!node || !name || !text) return E_INVALIDARG;
  try {
    node->variable(name)->set_value(utils::wstring_to_utf8(text));
    return S_OK;
  } catch (const html_template_engine::item_not_found_exception&) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT SetPageFlagVariable(html_template_engine::html_node* node, const char* name, bool flag) {
  return SetPageVariable(node, name, flag ? L"1" : L"");
}

HRESULT SetPageNumberVariable(html_template_engine::html_node* node, const char* name, unsigned long long number) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits, so with the terminator 21 of
  // the 32 places are used.
  wchar_t digits[32];
  std::swprintf(digits, 32, L"%llu", number);
  return SetPageVariable(node, name, digits);
}

HRESULT SetOptionalPageVariable(html_template_engine::html_node* node, const char* name, const wchar_t* text) {
  HRESULT hr = SetPageVariable(node, name, text);
  return hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) ? S_OK : hr;
}

HRESULT RenderPageToResponse(html_template_engine::html_template* page, IHttpResponse* response) {
  if (!page || !response) return E_INVALIDARG;
  // Declared outside the try block so that the handler can delete a half-written file. An empty
  // path there means the failure came before a name was chosen.
  win::path file;
  try {
    win::path folder = utils::filesystem::get_temp_directory(win::path());
    do {
      // The "html" given here matters beyond the name: SendFileToResponse derives the content type
      // from the extension.
      file = folder / utils::filesystem::unique_temp_name("html");
    } while (utils::filesystem::exists(file));
    page->render(file);
  } catch (const std::exception&) {
    if (!file.empty()) {
      try {
        utils::filesystem::remove(file, false);
      } catch (const std::exception&) {
      }
    }
    return E_FAIL;
  }
  HRESULT hr = SendFileToResponse(file, response);
  try {
    utils::filesystem::remove(file, false);
  } catch (const std::exception&) {
  }
  // The exact send error is not passed on: a temporary file that has vanished gives E_FAIL here,
  // not the "file not found" code that callers of SendFileToResponse can receive.
  return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT SendFileToResponse(const win::path& path, IHttpResponse* response) {
  if (!response) return E_INVALIDARG;
  try {
    utils::filesystem::file file;
    file.open(path, utils::filesystem::file_read);
    std::string type = http_server::mime_type_by_extension(path.extension().string());
    HRESULT hr = response->AddHeader(L"Content-Type", utils::utf8_to_wstring(type).c_str());
    if (FAILED(hr)) return hr;
    // The size is announced before the first piece is read, so the header must already be added
    // and the file is expected to keep its length while it is sent.
    hr = response->BeginWrite(FALSE, static_cast<ULONGLONG>(file.get_size()));
    if (FAILED(hr)) return hr;
    std::vector<char> piece(piece_size);
    while (true) {
      long got = file.read(piece.data(), piece_size);
      hr = response->Write(reinterpret_cast<const BYTE*>(piece.data()), static_cast<ULONG>(got));
      if (FAILED(hr)) return hr;
      // A short read ends the loop. A file of 2.5 MiB takes two full pieces and one of 0.5 MiB;
      // one of exactly 2 MiB needs a third read of 0 bytes, which is passed to Write as an empty
      // piece.
      if (got < piece_size) break;
    }
    return response->EndWrite();
  } catch (const utils::item_not_found_exception&) {
    // Handlers are tried in order, so the missing file has to be caught before the general case to
    // keep its own code.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
