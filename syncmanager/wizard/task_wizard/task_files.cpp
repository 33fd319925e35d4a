// Task files of the wizard: exporting the shown tasks to an XML file the user names, importing
// such a file into a new wizard, and the default settings that new tasks start from. Installed as
// the wizard's file commands and the sync manager's default-settings loader.
#include <cwchar>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/replace.hpp>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/text.h"
#include "platform/files/drives.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/manager/sync_manager_ui_services.h"
#include "syncmanager/api/task_file.h"
#include "syncmanager/wizard/task_wizard/filter_resources.h"
#include "syncmanager/wizard/task_wizard/step_resources.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"
#include "utils/filesystem/filesystem.h"

// Turns wizard tasks into XML files and back, through property trees that a storage object fills
// from a task or loads into one. Both directions share two helpers: task_element writes one task
// to a "properties" element, and tasks_of builds an array from such elements. Exported files keep
// these elements under a named root, while the default-settings file keeps its single one at the
// top level. File and parse errors travel as exceptions up to the wizard's methods, which turn
// them into HRESULTs. A static initializer installs the commands and the loader, so they are in
// place before anything calls them.
extern "C" const int qm_task_wizard_task_files = 1;

using boost::property_tree::wptree;
using namespace task_wizard;

namespace {

// Both file dialogs offer task files first.
constexpr wchar_t k_filter[] = L"Sync or backup task properties (*.xml)\0*.xml\0All files\0*.*\0";
constexpr wchar_t k_properties[] = L"properties";

// Takes ownership of a string from the COM task allocator: the text is copied, then freed, so the
// caller must not touch the pointer again. Null gives an empty string, and CoTaskMemFree accepts
// null.
std::wstring take_text(LPWSTR text) {
  std::wstring result = text ? text : L"";
  ::CoTaskMemFree(text);
  return result;
}

std::wstring file_name_of(const std::wstring& path) { return win::path(path).filename().wstring(); }

void message(HWND owner, const std::wstring& text, UINT icon) {
  ShowShellMessageBox(owner, text.c_str(), GetNamespaceDisplayName().c_str(), icon);
}

// The message of a count of tasks and a file: `one` for a single task, else `several` with the count.
std::wstring count_message(UINT one, UINT several, UINT count, const std::wstring& file) {
  std::wstring text = LoadStepString(count == 1 ? one : several);
  if (count != 1) {
    // The count goes in before the file name, so a "%u" inside the name is left as it is. With "%u
    // tasks in %s", 3 and a.xml the result is "3 tasks in a.xml".
    const auto at = text.find(L"%u");
    if (at != std::wstring::npos) text.replace(at, 2, std::to_wstring(count));
  }
  // The name goes in as text, never as a format.
  const auto at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, file);
  return text;
}

// Makes a storage that works on the given tree; the tree is shared, so the caller sees what Save
// writes to it.
HRESULT tree_storage(const std::shared_ptr<wptree>& tree, ATL::CComPtr<ISyncTaskPropertiesStorage>& storage) {
  ATL::CComObject<CSyncTaskPropertiesStoragePTreeImpl>* made = nullptr;
  const HRESULT hr = ATL::CComObject<CSyncTaskPropertiesStoragePTreeImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with no references. The smart pointer takes the first one
  // before Init runs, so a failing Init still leaves the object owned and released by the caller.
  storage = made;
  return made->Init(tree);
}

// The task's "properties" element, written by the storage.
HRESULT task_element(ISyncTaskProperties* task, wptree& element) {
  auto tree = std::make_shared<wptree>();
  ATL::CComPtr<ISyncTaskPropertiesStorage> storage;
  HRESULT hr = tree_storage(tree, storage);
  if (SUCCEEDED(hr)) hr = storage->Save(task);
  // The element changes only after a successful save; on failure the caller's tree stays as it
  // was.
  if (SUCCEEDED(hr)) element = std::move(*tree);
  return hr;
}

// The tasks of each "properties" child of the element, in document order.
HRESULT tasks_of(const wptree& parent, ISyncTaskPropertiesArray** tasks) {
  ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
  HRESULT hr = ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array);
  if (FAILED(hr)) return hr;
  // Holds the first reference to the new array, so each early return below releases it together
  // with the tasks added so far.
  ATL::CComPtr<ISyncTaskPropertiesArray> result(array);
  for (const auto& [name, child] : parent) {
    // Children with other names are skipped. A parent without any "properties" child therefore
    // gives an empty array and S_OK, not an error.
    if (name != k_properties) continue;
    // The parent is const and the storage wants a shared, writable tree, so it gets a copy of the
    // child.
    auto tree = std::make_shared<wptree>(child);
    ATL::CComPtr<ISyncTaskProperties> task;
    ATL::CComPtr<ISyncTaskPropertiesStorage> storage;
    hr = CreateTaskPropertiesObject(task);
    if (SUCCEEDED(hr)) hr = tree_storage(tree, storage);
    if (SUCCEEDED(hr)) hr = storage->Load(task);
    if (SUCCEEDED(hr)) hr = array->Add(task);
    // One task that fails to load fails the whole call, and the caller's pointer is not set to a
    // partial array.
    if (FAILED(hr)) return hr;
  }
  *tasks = result.Detach();
  return S_OK;
}

wptree read_file(const std::wstring& path) {
  std::ifstream in(win::host_path(win::path(path)), std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open the file '" + win::wide_to_utf8(path) + "'");
  // Only badbit throws: reading up to the end of a file commonly sets failbit and eofbit, which is
  // no error here.
  in.exceptions(std::ios::badbit);
  return ReadSyncTaskFile(in);
}

void write_file(const std::wstring& path, const wptree& document) {
  std::ofstream out(win::host_path(win::path(path)), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot write the file '" + win::wide_to_utf8(path) + "'");
  // Here failbit throws as well, so a write that fails, for example on a full disk, reaches the
  // caller as an exception.
  out.exceptions(std::ios::badbit | std::ios::failbit);
  WriteSyncTaskFile(out, document);
  // Closing explicitly flushes the last data while errors can still throw; the destructor would
  // swallow them.
  out.close();
}

// The name an export of one task proposes for its file, from the task's source.
std::wstring proposed_name(const std::wstring& source) {
  std::wstring name;
  // A root has no file name to use, so its drive letter serves: "C:\" becomes "C Drive". For other
  // sources the last path component is taken and its first dot replaced: "D:\work.old" gives
  // "work_old", and "a.b.c" gives "a_b.c".
  if (utils::filesystem::is_root_path(win::path(source))) {
    name = source;
    boost::algorithm::replace_first(name, L":\\", L" Drive");
  } else {
    name = win::path(source).filename().wstring();
    boost::algorithm::replace_first(name, L".", L"_");
  }
  boost::algorithm::erase_first(name, L"\\");
  boost::algorithm::erase_first(name, L"/");
  return name;
}

// Runs while the module's statics are initialized, so linking this code in is enough to install
// it.
const bool g_installed = [] {
  InstallTaskFiles();
  return true;
}();

}  // namespace

namespace task_wizard {

void InstallTaskFiles() {
  file_commands commands;
  commands.import_tasks = [](CSyncTaskWizard& wizard) { return wizard.OnImport(); };
  commands.export_tasks = [](CSyncTaskWizard& wizard) { return wizard.ExportTasks(); };
  commands.save_default_settings = [](ISyncTaskPropertiesArray* copy) {
    return CSyncTaskWizard::SaveDefaultSettings(CSyncTaskWizard::GetDefaultSettingsPath(), copy);
  };
  SetFileCommands(std::move(commands));
  // Gives S_OK with an array of at least one task, S_FALSE with a null pointer when the file holds
  // none, or the load's error. A caller that tests with SUCCEEDED must still check the pointer.
  sync_manager_ui::SetDefaultSettingsLoader([](ISyncTaskPropertiesArray** properties) -> HRESULT {
    if (!properties) return E_POINTER;
    *properties = nullptr;
    ATL::CComPtr<ISyncTaskPropertiesArray> loaded;
    const HRESULT hr = CSyncTaskWizard::LoadDefaultSettings(CSyncTaskWizard::GetDefaultSettingsPath(), &loaded);
    if (FAILED(hr)) return hr;
    UINT count = 0;
    if (FAILED(loaded->GetCount(&count)) || count == 0) return S_FALSE;
    *properties = loaded.Detach();
    return S_OK;
  });
}

// Reports failure through hr and then returns an empty string. A single task is named after its
// source, as in "Sync properties of work_old.xml"; any other count, zero included, gets the
// general name.
std::wstring ProposedTaskFileName(ISyncTaskPropertiesArray* tasks, HRESULT& hr) {
  UINT count = 0;
  hr = tasks ? tasks->GetCount(&count) : E_INVALIDARG;
  if (FAILED(hr)) return {};
  if (count != 1) return L"Sync properties of multiple tasks.xml";
  ATL::CComPtr<ISyncTaskProperties> task;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  if (FAILED(hr = tasks->GetAt(0, &task))) return {};
  if (FAILED(hr = task->GetProperty(win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&paths)))) return {};
  LPWSTR from = nullptr;
  if (FAILED(hr = paths->GetFrom(&from))) return {};
  return L"Sync properties of " + proposed_name(take_text(from)) + L".xml";
}

}  // namespace task_wizard

// Needs at least one task. A failing save dialog ends the export with E_FAIL whatever its own code
// was, before anything is written. The success message is shown only after WriteTasks has closed
// the file.
HRESULT CSyncTaskWizard::ExportTasks() {
  UINT count = 0;
  if (!m_spTaskProperties || FAILED(m_spTaskProperties->GetCount(&count)) || count == 0) return E_FAIL;
  HRESULT hr = S_OK;
  const std::wstring proposed = ProposedTaskFileName(m_spTaskProperties, hr);
  if (FAILED(hr)) return hr;
  LPWSTR chosen = nullptr;
  if (FAILED(ShellUtils::SaveFileDialog(m_hWnd, LoadStepString(IDS_SAVE_TASK_FILE).c_str(), proposed.c_str(), k_filter,
                                        &chosen)))
    return E_FAIL;
  const std::wstring path = take_text(chosen);
  if (FAILED(hr = WriteTasks(path, m_spTaskProperties))) return hr;
  message(m_hWnd, count_message(IDS_TASK_EXPORTED, IDS_TASKS_EXPORTED, count, file_name_of(path)), MB_ICONINFORMATION);
  return S_OK;
}

HRESULT CSyncTaskWizard::WriteTasks(const std::wstring& path, ISyncTaskPropertiesArray* tasks) {
  if (!tasks) return E_INVALIDARG;
  try {
    wptree document;
    // The root reference points into the document, so elements pushed to it below become part of
    // what write_file gets.
    wptree& root = document.put_child(k_sync_task_file_root, wptree());
    UINT count = 0;
    HRESULT hr = tasks->GetCount(&count);
    if (FAILED(hr)) return hr;
    for (UINT i = 0; i < count; ++i) {
      ATL::CComPtr<ISyncTaskProperties> task;
      wptree element;
      if (FAILED(hr = tasks->GetAt(i, &task)) || FAILED(hr = task_element(task, element))) return hr;
      root.push_back({k_properties, std::move(element)});
    }
    // The file is opened, and so truncated, only once every task has been converted. A task that
    // fails to convert leaves an existing file untouched.
    write_file(path, document);
    return S_OK;
  } catch (const std::exception& error) {
    message(m_hWnd, win::utf8_to_wide(error.what()), MB_ICONERROR);
    return E_FAIL;
  }
}

HRESULT CSyncTaskWizard::ImportTasks(const std::wstring& path, ISyncTaskPropertiesArray** tasks) {
  if (!tasks) return E_POINTER;
  *tasks = nullptr;
  try {
    const wptree document = read_file(path);
    // get_child throws when the root element is absent, so a well-formed XML file of another kind
    // ends in the handler below with a message and E_FAIL.
    return tasks_of(document.get_child(k_sync_task_file_root), tasks);
  } catch (const std::exception& error) {
    message(m_hWnd, win::utf8_to_wide(error.what()), MB_ICONERROR);
    return E_FAIL;
  }
}

HRESULT CSyncTaskWizard::OnImport() {
  LPWSTR chosen = nullptr;
  HRESULT hr = ShellUtils::OpenFileDialog(m_hWnd, LoadStepString(IDS_OPEN_TASK_FILE).c_str(), nullptr, k_filter, &chosen);
  if (FAILED(hr)) return hr;
  const std::wstring path = take_text(chosen);
  ATL::CComPtr<ISyncTaskPropertiesArray> imported;
  if (FAILED(hr = ImportTasks(path, &imported))) return hr;
  UINT count = 0;
  imported->GetCount(&count);
  // EndDialog does not destroy the window at once: that happens when its modal loop regains
  // control. Until this method returns, m_hWnd can still be queried, hidden and used as the
  // message's owner.
  EndDialog(IDCANCEL);
  // The imported wizard takes this one's place under the same key: this one leaves the screen and
  // stops answering to the key, or the new one would wait for it.
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  ::ShowWindow(m_hWnd, SW_HIDE);
  Common::UI::detail::UnmarkGlobalDialog(m_hWnd, m_marker);
  message(m_hWnd, count_message(IDS_TASK_IMPORTED, IDS_TASKS_IMPORTED, count, file_name_of(path)), MB_ICONINFORMATION);
  CSyncTaskWizard next;
  // The imported tasks open as new ones, yet in the properties layout that the launcher otherwise
  // picks for editing.
  next.m_nMode = sync_manager_ui::wizard_new_for_paths;
  next.m_bPropertiesLayout = true;
  next.m_bStartOnSecondPage = false;
  next.m_spTaskProperties = imported;
  next.LoadIcons();
  next.SetDialogKey(L"SyncTaskWizard");
  // Blocks until the imported wizard closes. It is owned by this wizard's owner rather than by
  // this hidden window, and its result then becomes this dialog's own through the second
  // EndDialog.
  const INT_PTR result = next.DoModal(owner);
  EndDialog(static_cast<int>(result));
  return S_OK;
}

// Without a client, or when asking it for the directory throws, the bare file name is returned,
// which resolves against the current directory.
std::wstring CSyncTaskWizard::GetDefaultSettingsPath() {
  win::path directory;
  try {
    if (auto client = vfs::quillmere()) directory = client->get_user_settings_directory().get();
  } catch (const std::exception&) {
    directory = win::path();
  }
  if (directory.empty()) return k_sync_default_settings_file;
  return (directory / win::path(k_sync_default_settings_file)).wstring();
}

// Shows no message, unlike ImportTasks: a missing or unreadable file is just E_FAIL, and the
// caller decides what that means.
HRESULT CSyncTaskWizard::LoadDefaultSettings(const std::wstring& path, ISyncTaskPropertiesArray** tasks) {
  if (!tasks) return E_POINTER;
  *tasks = nullptr;
  try {
    return tasks_of(read_file(path), tasks);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Defaults come from exactly one task; with none or several the call fails before the file is
// touched.
HRESULT CSyncTaskWizard::SaveDefaultSettings(const std::wstring& path, ISyncTaskPropertiesArray* tasks) {
  if (!tasks) return E_INVALIDARG;
  UINT count = 0;
  HRESULT hr = tasks->GetCount(&count);
  if (FAILED(hr)) return hr;
  if (count != 1) return E_FAIL;
  try {
    // The caller's task keeps its paths and type: the defaults are made from a copy.
    ATL::CComPtr<ISyncTaskPropertiesArray> copy;
    ATL::CComPtr<ISyncTaskProperties> task;
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
    if (FAILED(hr = CopyTaskProperties(tasks, &copy)) || FAILED(hr = copy->GetAt(0, &task)) ||
        FAILED(hr = task->GetProperty(win::iid_of<ISyncTaskTypeProperty>(), reinterpret_cast<void**>(&type))) ||
        FAILED(hr = task->GetProperty(win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&paths))))
      return hr;
    // Type, both paths and the name are cleared before the task is written, so new tasks do not
    // start with another task's folders.
    if (FAILED(hr = type->SetType(0)) || FAILED(hr = paths->SetFrom(L"")) || FAILED(hr = paths->SetTo(L"")) ||
        FAILED(hr = paths->SetName(L"")))
      return hr;
    wptree document, element;
    if (FAILED(hr = task_element(task, element))) return hr;
    document.push_back({k_properties, std::move(element)});
    write_file(path, document);
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
