// The sync task wizard's pages and layouts, its Finish commands, the save with its worker, the
// list of open wizards, and its installation as the sync manager's task wizard.
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"

#include <map>
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/library/binding_storage.h"
#include "syncmanager/api/manager/sync_manager_ui_services.h"
#include "syncmanager/api/task_file.h"
#include "syncmanager/wizard/task_wizard/task_wizard_pictures.h"
#include "utils/text_conversion.h"

namespace task_wizard {
namespace {

// The lock and the maps sit in function-local statics, which are built on first use. Makers and
// commands can thus be installed during the static initialisation of another source file, whatever
// the order.
std::mutex& maker_lock() {
  static std::mutex lock;
  return lock;
}
std::map<page_kind, page_maker>& makers() {
  static std::map<page_kind, page_maker> all;
  return all;
}
std::mutex& commands_lock() {
  static std::mutex lock;
  return lock;
}
file_commands& commands() {
  static file_commands installed;
  return installed;
}

// Looks up the maker under the lock but runs a copy of it after releasing the lock, so a maker may
// itself call SetPageMaker without deadlock. A kind without a maker gives E_NOTIMPL.
HRESULT make_page(page_kind kind, bool dirty, ATL::CComPtr<IPropertyPage>& page) {
  page_maker maker;
  {
    std::lock_guard<std::mutex> guard(maker_lock());
    auto found = makers().find(kind);
    if (found != makers().end()) maker = found->second;
  }
  if (!maker) return E_NOTIMPL;
  IPropertyPage* made = nullptr;
  const HRESULT hr = maker(dirty, &made);
  if (FAILED(hr)) return hr;
  if (!made) return E_POINTER;
  // Attach takes over the reference the maker already added; a plain assignment would add a second
  // one and leak the page.
  page.Attach(made);
  return S_OK;
}

// The open wizards' windows: added at initialisation, taken out at destruction or by CloseAll.
std::mutex g_open_lock;
std::list<HWND>& open_wizards() {
  static std::list<HWND> all;
  return all;
}

// States in which Save asks before it writes: 5 is in the list and asks, 6 is not and doesn't.
constexpr int k_running_states[] = {2, 3, 4, 5, 8, 9, 11, 12, 13, 14};

bool is_running(int state) {
  for (int running : k_running_states)
    if (state == running) return true;
  return false;
}

// A storage over the tree, used for one Save or Load.
HRESULT tree_storage(const std::shared_ptr<boost::property_tree::wptree>& tree,
                     ATL::CComPtr<ISyncTaskPropertiesStorage>& storage) {
  ATL::CComObject<CSyncTaskPropertiesStoragePTreeImpl>* made = nullptr;
  const HRESULT hr = ATL::CComObject<CSyncTaskPropertiesStoragePTreeImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance hands out an object with reference count 0. Holding it before Init means a
  // failing Init still gets it released by the caller's pointer.
  storage = made;
  return made->Init(tree);
}

}  // namespace

page_maker SetPageMaker(page_kind kind, page_maker maker) {
  std::lock_guard<std::mutex> guard(maker_lock());
  // Indexing creates an empty entry for a kind not set before, so the first call answers an empty
  // maker. make_page treats that like a missing one, so passing the answer back restores the
  // earlier state.
  page_maker previous = makers()[kind];
  makers()[kind] = std::move(maker);
  return previous;
}

// Answers a copy, so callers run a command without holding the lock and a replacement made
// meanwhile doesn't destroy the one in use.
file_commands GetFileCommands() {
  std::lock_guard<std::mutex> guard(commands_lock());
  return commands();
}

file_commands SetFileCommands(file_commands installed) {
  std::lock_guard<std::mutex> guard(commands_lock());
  return std::exchange(commands(), std::move(installed));
}

// Saves each task into a property tree and loads that tree into a new object, so later changes to
// the source don't reach the copy. It stops at the first failure, and the caller then gets null
// rather than a partial array.
HRESULT CopyTaskProperties(ISyncTaskPropertiesArray* source, ISyncTaskPropertiesArray** copy) {
  if (!source || !copy) return E_POINTER;
  *copy = nullptr;
  UINT count = 0;
  HRESULT hr = source->GetCount(&count);
  if (FAILED(hr)) return hr;
  ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
  hr = ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISyncTaskPropertiesArray> result(array);
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskProperties> original;
    hr = source->GetAt(i, &original);
    if (FAILED(hr)) return hr;
    // A new tree for each task keeps keys of one task from showing up in the next.
    auto tree = std::make_shared<boost::property_tree::wptree>();
    ATL::CComPtr<ISyncTaskPropertiesStorage> storage;
    hr = tree_storage(tree, storage);
    if (SUCCEEDED(hr)) hr = storage->Save(original);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISyncTaskProperties> duplicate;
    hr = CreateTaskPropertiesObject(duplicate);
    if (SUCCEEDED(hr)) hr = tree_storage(tree, storage);
    if (SUCCEEDED(hr)) hr = storage->Load(duplicate);
    if (FAILED(hr)) return hr;
    hr = array->Add(duplicate);
    if (FAILED(hr)) return hr;
  }
  *copy = result.Detach();
  return S_OK;
}

}  // namespace task_wizard

using namespace task_wizard;

// Icons loaded without LR_SHARED belong to the wizard and have to be destroyed by it.
CSyncTaskWizard::~CSyncTaskWizard() {
  if (m_hSmallIcon) ::DestroyIcon(m_hSmallIcon);
  if (m_hBigIcon) ::DestroyIcon(m_hBigIcon);
}

// Icons already loaded are kept, so a repeated call doesn't leak handles. A failed load leaves the
// handle null and still answers S_OK: the wizard opens without that icon.
HRESULT CSyncTaskWizard::LoadIcons() {
  const HINSTANCE module = TaskWizardPictures().module();
  if (!m_hSmallIcon)
    m_hSmallIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(IDI_WIZARD), IMAGE_ICON,
                                                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  if (!m_hBigIcon)
    m_hBigIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(IDI_WIZARD), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  return S_OK;
}

// Has to run before the dialog opens, since OnInitDialog and BuildPages read the mode, layout,
// icons and properties set here. The bindings in m_tasks and the entries of m_spTaskProperties
// must keep the same order, because SaveTasksThread pairs them by index.
HRESULT CSyncTaskWizard::Initialize(const std::vector<boost::shared_ptr<sync::binding>>& tasks, bool export_only) {
  m_bPropertiesLayout = true;
  m_bStartOnSecondPage = false;
  m_bExportOnly = export_only;
  m_hrSaveResult = S_OK;
  m_nMode = sync_manager_ui::wizard_edit;
  LoadIcons();
  m_tasks = tasks;
  std::list<boost::shared_ptr<sync::binding>> list(tasks.begin(), tasks.end());
  // CComPtr's address operator expects an empty pointer; a pointer left from an earlier call would
  // otherwise leak.
  m_spTaskProperties.Release();
  return CreateSyncTaskPropertiesArray(nullptr, nullptr, list, &m_spTaskProperties);
}

LRESULT CSyncTaskWizard::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CDialogWizard::OnInitDialog(message, wParam, lParam, handled);
  const HINSTANCE pictures = TaskWizardPictures().module();
  m_nBackgroundMode = 3;
  m_imgBackground.LoadFromResource(pictures, MAKEINTRESOURCEW(IDR_WIZARD_BACKGROUND), L"PNG");
  DropBackgroundBrush();
  m_header.m_nBackgroundMode = 3;
  m_header.m_imgBackground.LoadFromResource(pictures, MAKEINTRESOURCEW(IDR_HEADER_BACKGROUND), L"PNG");
  m_header.DropBackgroundBrush();
  {
    std::lock_guard<std::mutex> guard(g_open_lock);
    // From here on CloseAll can end this wizard, even before its pages are built.
    open_wizards().push_back(m_hWnd);
  }
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hBigIcon));
  // Lets this message pass the filter that user interface privilege isolation puts on messages
  // from processes of lower integrity.
  ShellUtils::ChangeWindowMessageFilter(m_hWnd, Common::UI::WM_UI_BRING_TO_FRONT, MSGFLT_ADD);

  // 665 by 480 is the client area before scaling. The frame is added first and the sum scaled, so
  // with 16 pixels of frame width and a factor of 1.5 the window is 681 * 1.5 = 1021 pixels wide,
  // the fraction cut off.
  RECT frame{0, 0, 665, 480};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)));
  const int width = static_cast<int>((frame.right - frame.left) * m_pixels.m_dFactorX);
  const int height = static_cast<int>((frame.bottom - frame.top) * m_pixels.m_dFactorY);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOZORDER);

  if (HWND button = GetDlgItem(IDC_IMPORT_EXPORT)) {
    if (m_nMode == sync_manager_ui::wizard_edit || m_nMode == sync_manager_ui::wizard_new) {
      // Measured after the resize above, as the button hangs on the bottom edge. With a client
      // height of 600, a button 23 high and a factor of 1, its top is at 600 - 23 - 11 = 566.
      RECT client{}, place{};
      ::GetClientRect(m_hWnd, &client);
      ::GetWindowRect(button, &place);
      const int button_height = place.bottom - place.top;
      ::SetWindowPos(button, nullptr, static_cast<int>(11 * m_pixels.m_dFactorX),
                     client.bottom - button_height - static_cast<int>(11 * m_pixels.m_dFactorY), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      ::SetWindowTextW(button, LoadWizardString(m_nMode == sync_manager_ui::wizard_edit ? IDS_EXPORT : IDS_IMPORT).c_str());
    } else {
      ::ShowWindow(button, SW_HIDE);
    }
  }
  // Centring depends on the final size, so it follows the resize.
  CenterWindow(::GetWindow(m_hWnd, GW_OWNER));
  ::PostMessageW(m_hWnd, Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);

  const HRESULT hr = BuildPages();
  handled = TRUE;
  return FAILED(hr) ? static_cast<LRESULT>(hr) : TRUE;
}

// Makes the pages, gives them the tasks, then adds them to the sheet. In the new-task layout the
// pages start dirty, so a page like the task type page writes its values even if the user changes
// nothing. In the properties layout they start clear, and an untouched page leaves the tasks
// alone.
HRESULT CSyncTaskWizard::BuildPages() {
  const bool new_layout = !m_bPropertiesLayout;
  ATL::CComPtr<IPropertyPage> schedule, filter, notifications, options, first, second;
  HRESULT hr = make_page(page_kind::schedule, new_layout, schedule);
  if (SUCCEEDED(hr)) hr = make_page(page_kind::filter, new_layout, filter);
  if (SUCCEEDED(hr)) hr = make_page(page_kind::notifications, new_layout, notifications);
  if (SUCCEEDED(hr)) hr = make_page(page_kind::options, new_layout, options);
  if (FAILED(hr)) return hr;
  if (!m_spTaskProperties) return E_UNEXPECTED;
  UINT count = 0;
  hr = m_spTaskProperties->GetCount(&count);
  if (FAILED(hr)) return hr;
  // The one object handed over is the whole task array. The pages work on the same array, which is
  // how a choice on one page reaches the others and finally Save.
  IUnknown* objects[] = {m_spTaskProperties};
  auto hand_over = [&](std::initializer_list<IPropertyPage*> order) {
    for (IPropertyPage* page : order) {
      const HRESULT set = page->SetObjects(1, objects);
      if (FAILED(set)) return set;
    }
    return S_OK;
  };
  auto add = [&](std::initializer_list<IPropertyPage*> order) {
    for (IPropertyPage* page : order) {
      const HRESULT added = AddPage(page, nullptr);
      if (FAILED(added)) return added;
    }
    return S_OK;
  };
  if (m_bPropertiesLayout) {
    ::SetWindowTextW(m_hWnd, LoadWizardString(count > 1 ? IDS_TASKS_PROPERTIES : IDS_TASK_PROPERTIES).c_str());
    hr = make_page(page_kind::type_and_path, false, first);
    if (FAILED(hr)) return hr;
    // The pages get their tasks before the first one is added, so none is activated without them.
    // The order of this list isn't the display order; the one given to add is.
    hr = hand_over({first, schedule, filter, notifications, options});
    if (FAILED(hr)) return hr;
    hr = add({first, options, schedule, filter, notifications});
    if (FAILED(hr)) return hr;
    return SetActivePage(0);
  }
  ::SetWindowTextW(m_hWnd, LoadWizardString(count > 1 ? IDS_NEW_TASKS : IDS_NEW_TASK).c_str());
  hr = make_page(page_kind::task_type, true, first);
  if (FAILED(hr)) return hr;
  // One task gets the page for a single source and destination, two or more get the page for
  // multiple sources.
  hr = make_page(count < 2 ? page_kind::source_destination : page_kind::multiple_sources, true, second);
  if (FAILED(hr)) return hr;
  hr = hand_over({first, second, schedule, filter, notifications, options});
  if (FAILED(hr)) return hr;
  hr = add({first, second, options, schedule, filter, notifications});
  if (FAILED(hr)) return hr;
  // Index 1 is the source page. The task type page remains in the sheet at index 0.
  return SetActivePage(m_bStartOnSecondPage ? 1 : 0);
}

LRESULT CSyncTaskWizard::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // A close-all holding the list takes every entry out itself.
  std::unique_lock<std::mutex> guard(g_open_lock, std::try_to_lock);
  if (guard.owns_lock()) open_wizards().remove(m_hWnd);
  handled = FALSE;
  return 0;
}

void CSyncTaskWizard::CloseAll() {
  std::lock_guard<std::mutex> guard(g_open_lock);
  while (!open_wizards().empty()) {
    HWND wizard = open_wizards().front();
    // Taken out before the window is ended, so the loop moves on whether or not the window still
    // exists.
    open_wizards().pop_front();
    if (::IsWindow(wizard)) ::EndDialog(wizard, IDCANCEL);
  }
}

LRESULT CSyncTaskWizard::OnImportExport(WORD, WORD, HWND, BOOL&) {
  const file_commands installed = GetFileCommands();
  // The reference points into the local copy, which must therefore live until the command returns.
  const auto& command = m_nMode == sync_manager_ui::wizard_edit ? installed.export_tasks : installed.import_tasks;
  return command ? command(*this) : E_NOTIMPL;
}

LRESULT CSyncTaskWizard::OnFinishCommand(WORD, WORD id, HWND, BOOL&) {
  // Set before ApplyAll because Save reads it after the tasks are written.
  if (id == ID_FINISH_SAVE_DEFAULT) m_bSaveAsDefault = true;
  const HRESULT hr = ApplyAll();
  // The wizard stays open after a failed save so the user can correct it and try again. After a
  // cancelled save, Save has already ended the dialog with IDCANCEL, and returning here keeps the
  // Finish id from being used.
  if (FAILED(hr)) return hr;
  EndDialog(id);
  return 0;
}

LRESULT CSyncTaskWizard::OnFinishDropDown(int, LPNMHDR header, BOOL&) {
  const auto* drop = reinterpret_cast<const NMBCDROPDOWN*>(header);
  HMENU menu = ::LoadMenuW(ATL::detail::module_of(&qm_task_wizard_resources), MAKEINTRESOURCEW(IDR_FINISH_MENU));
  if (!menu) return 0;
  // The rectangle arrives in the button's client coordinates, while TrackPopupMenuEx needs screen
  // coordinates. It is also the area to exclude, which keeps the menu from covering the button.
  RECT button = drop->rcButton;
  ::MapWindowPoints(header->hwndFrom, nullptr, reinterpret_cast<POINT*>(&button), 2);
  TPMPARAMS params{};
  params.cbSize = sizeof(params);
  params.rcExclude = button;
  ::TrackPopupMenuEx(::GetSubMenu(menu, 0), 0, button.left, button.bottom, m_hWnd, &params);
  ::DestroyMenu(menu);
  return 0;
}

HRESULT CSyncTaskWizard::Save() {
  // The base version is named explicitly: this class's ApplyAll calls Save, so an unqualified call
  // would recurse without end.
  HRESULT hr = SheetBase::ApplyAll();
  if (FAILED(hr)) return hr;
  // Reset for each save, since the wizard can stay open after a failure and save again.
  m_bSaveCancelled = false;
  m_nTasksWritten = 0;

  // New tasks have no bindings yet, so there is nothing that could be running.
  if (!m_tasks.empty()) {
    bool running = false;
    try {
      for (const auto& task : m_tasks)
        if (task && is_running(task->get_sync_state())) {
          running = true;
          break;
        }
    } catch (const std::exception&) {
      // A state that can't be read doesn't block the save; it goes on without the question.
      running = false;
    }
    if (running) {
      UINT count = 0;
      if (m_spTaskProperties) m_spTaskProperties->GetCount(&count);
      const std::wstring text = LoadWizardString(count <= 1 ? IDS_TASK_IN_PROGRESS : IDS_TASKS_IN_PROGRESS);
      const std::wstring caption = GetNamespaceDisplayName();
      // No leaves the wizard open with no task written, though the pages' values are already in
      // the shared properties.
      if (ShowShellMessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDNO)
        return E_ABORT;
    }
  }

  ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress;
  hr = ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(), reinterpret_cast<void**>(&progress));
  if (FAILED(hr)) return hr;
  progress->SetTitle(LoadWizardString(IDS_APPLYING).c_str());
  progress->SetLine(1, LoadWizardString(IDS_APPLYING_LINE).c_str(), FALSE);
  hr = progress->Start(m_hWnd, TRUE);
  if (FAILED(hr)) return hr;

  // The progress dialog is running from here on, so each way out of this method has to stop it.
  m_spMessageBox.Release();
  hr = ShellUtils::CreateExtendedMessageBox(win::iid_of<IShellUtilsExtendedMessageBox>(),
                                            reinterpret_cast<void**>(&m_spMessageBox));
  if (FAILED(hr)) {
    progress->Stop();
    return hr;
  }

  try {
    // The worker uses this object and the progress dialog, so Save must not leave before it has
    // ended. The loop waits up to a millisecond at a time and then dispatches messages; a blocking
    // join could hang if the worker sent a message to a window of this thread. The worker's result
    // members are read only after the join.
    boost::thread worker([this, dialog = progress.p] { SaveTasksThread(dialog); });
    // The wizard's thread keeps serving its windows and the progress dialog's owner meanwhile.
    while (worker.joinable() && !worker.try_join_for(boost::chrono::microseconds(1000))) {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  } catch (const std::exception& error) {
    ShowShellMessageBox(m_hWnd, utils::utf8_to_wstring(error.what()).c_str(), GetNamespaceDisplayName().c_str(),
                        MB_ICONERROR);
    // A failure to stop the dialog takes precedence over the general E_FAIL.
    const HRESULT stopped = progress->Stop();
    return FAILED(stopped) ? stopped : E_FAIL;
  }

  // Defaults only after every task was written, from a copy the wizard no longer touches.
  if (m_bSaveAsDefault && SUCCEEDED(m_hrSaveResult)) {
    const file_commands installed = GetFileCommands();
    ATL::CComPtr<ISyncTaskPropertiesArray> copy;
    // Failing to copy or store the defaults doesn't change the result, as the tasks themselves are
    // already written.
    if (installed.save_default_settings && SUCCEEDED(CopyTaskProperties(m_spTaskProperties, &copy)))
      installed.save_default_settings(copy);
  }
  const HRESULT stopped = progress->Stop();
  if (FAILED(stopped)) return stopped;
  if (m_bSaveCancelled) {
    // The caller must not take the tasks that were not written for created: the wizard ends as
    // cancelled, after telling how many were.
    UINT count = 0;
    m_spTaskProperties->GetCount(&count);
    wchar_t text[512] = {};
    // The resource text has to take two unsigned numbers in this order: cancelled before the third
    // of five tasks, it gets 2 and 5.
    swprintf(text, 512, LoadWizardString(IDS_SAVE_CANCELLED).c_str(), m_nTasksWritten, count);
    ShowShellMessageBox(m_hWnd, text, GetNamespaceDisplayName().c_str(), MB_ICONINFORMATION);
    EndDialog(IDCANCEL);
  }
  return m_hrSaveResult;
}

// Runs on the worker thread and reports through m_hrSaveResult, m_nTasksWritten and
// m_bSaveCancelled. It stops at the first failure; tasks written before that stay written.
void CSyncTaskWizard::SaveTasksThread(IShellUtilsSimpleProgressDialog* progress) {
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> dialog(progress);
  UINT count = 0;
  m_hrSaveResult = m_spTaskProperties ? m_spTaskProperties->GetCount(&count) : E_UNEXPECTED;
  if (FAILED(m_hrSaveResult)) return;
  dialog->SetProgress(0, count);
  if (count > 1) m_spMessageBox->Reset(TRUE);
  HWND owner = nullptr;
  dialog->GetWindow(&owner);
  for (UINT i = 0; i < count; ++i) {
    BOOL cancelled = FALSE;
    // Checked between tasks, so a task whose writing has begun is finished before a cancel takes
    // effect.
    if (SUCCEEDED(dialog->HasUserCancelled(&cancelled)) && cancelled) {
      m_bSaveCancelled = true;
      m_hrSaveResult = E_ABORT;
      return;
    }
    boost::shared_ptr<sync::binding> task;
    if (!m_tasks.empty()) {
      // Where bindings exist, each property set needs its own. With two bindings and three
      // property sets the first two are written and the third ends the save with E_FAIL.
      if (i >= m_tasks.size()) {
        m_hrSaveResult = E_FAIL;
        return;
      }
      task = m_tasks[i];
    }
    ATL::CComPtr<ISyncTaskProperties> properties;
    m_hrSaveResult = m_spTaskProperties->GetAt(i, &properties);
    if (FAILED(m_hrSaveResult)) return;
    ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>* storage = nullptr;
    m_hrSaveResult = ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>::CreateInstance(&storage);
    if (FAILED(m_hrSaveResult)) return;
    // Takes the first reference before Init, so the early returns below release the storage.
    ATL::CComPtr<ISyncTaskPropertiesStorage> held(storage);
    // For a new task the binding passed here is empty.
    m_hrSaveResult = storage->Init(owner, task, 1, m_spMessageBox);
    if (FAILED(m_hrSaveResult)) return;
    m_hrSaveResult = held->Save(properties);
    if (FAILED(m_hrSaveResult)) return;
    // Counted only after a successful Save, so the cancel message doesn't include a failed task.
    ++m_nTasksWritten;
    dialog->SetProgress(i + 1, count);
  }
  // Reached also with no tasks at all, and it replaces any other success code left by the last
  // Save.
  m_hrSaveResult = S_OK;
}
