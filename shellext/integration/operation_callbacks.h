// The callbacks of long operations: the progress dialog and question box of one operation, the
// questions the client raises while it runs, and the count of its change notifications in a folder.
#pragma once

#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "shellext/integration/operation_model.h"
#include "shellutils/extended_message_box.h"
#include "shellutils/progress_dialog.h"

class CNSEDefaultOperationCBImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                   public INSEOperationCB,
                                   public INSEOpCBNotificationFilter {
 public:
  BEGIN_COM_MAP(CNSEDefaultOperationCBImpl)
  COM_INTERFACE_ENTRY(INSEOperationCB)
  COM_INTERFACE_ENTRY(INSEOpCBNotificationFilter)
  END_COM_MAP()

  virtual ~CNSEDefaultOperationCBImpl();

  // Keeps the owner and the flags; without user interface nothing more. Otherwise makes the
  // question box (remembered answers forgotten, "Apply to all" offered) and starts the progress
  // dialog of the kind. The first failure is answered; what was made stays with the object.
  HRESULT CreateUI(HWND owner, BOOL modal, BOOL noUserInterface, BOOL severalItems, int progressKind);

  // INSEOperationCB
  STDMETHOD(AskReplace)(int kind, LPCWSTR itemName, LPCWSTR destinationName, BOOL* yes) override;
  STDMETHOD(AskOverwrite)(LPCWSTR itemName, LPCWSTR destinationFolderName, FILETIME sourceTime,
                          FILETIME destinationTime, BOOL* yes) override;
  STDMETHOD(AskRetry)(int operation, LPCWSTR itemName, LPCWSTR otherName, LPCWSTR errorText, BOOL* retry) override;
  STDMETHOD(ShowError)(LPCWSTR text) override;
  STDMETHOD(Notify)(int status, int operation, LPCWSTR path, LPCWSTR secondPath) override;
  STDMETHOD(HasUserCancelled)(BOOL* cancelled) override;
  STDMETHOD(IsPaused)(BOOL* paused) override;
  STDMETHOD(SetCurrentItem)(LPCWSTR path, LPCWSTR destination) override;
  STDMETHOD(SetItemsProgress)(ULONGLONG done, ULONGLONG total) override;
  STDMETHOD(SetSizeProgress)(ULONGLONG done, ULONGLONG total) override;
  STDMETHOD(SetCachingProgress)(ULONGLONG done, ULONGLONG total) override;
  STDMETHOD(SetHashProgress)(ULONGLONG done, ULONGLONG total) override;
  STDMETHOD(GetOwnerWindow)(HWND* window) override;
  STDMETHOD(AskKey)(int operation, LPCWSTR itemName, LPCWSTR folderName, LPCWSTR errorText, LPWSTR* key) override;
  STDMETHOD(AskNewKey)(int operation, LPCWSTR itemName, LPCWSTR folderName, LPCWSTR errorText, LPWSTR* key) override;
  STDMETHOD(PauseTimer)() override;
  STDMETHOD(ResumeTimer)() override;

  // INSEOpCBNotificationFilter
  STDMETHOD(AddStatus)(int status) override;
  STDMETHOD(AddOperation)(int operation) override;
  STDMETHOD(SetFolder)(LPCWSTR folder) override;
  STDMETHOD(GetCount)(int* count) override;
  STDMETHOD(Enable)(BOOL enable) override;

 protected:
  // The window that owns a box: the dialog's (or the set-up owner), else the foreground window
  // when `foreground_fallback`; a failure otherwise.
  HRESULT MessageOwner(bool foreground_fallback, HWND* owner);
  // Shows a question in the question box with this operation's button set (Yes/No or
  // Yes/No/Cancel) and maps the answer; `other` is the result of a button that is none of them.
  HRESULT AskYesNo(const std::wstring& text, int question, HRESULT other, BOOL* yes);
  HRESULT ShowPercent(UINT textId, ULONGLONG done, ULONGLONG total);
  HRESULT QueryKey(BOOL newPassword, LPWSTR* key);

  HWND ownerWindow = nullptr;
  BOOL severalItems = FALSE;
  BOOL noUserInterface = FALSE;
  IShellUtilsProgressDialog* progressDialog = nullptr;
  IShellUtilsExtendedMessageBox* questionBox = nullptr;
  std::vector<int> acceptedStatus;
  std::vector<int> acceptedOperations;
  std::wstring filterFolder;
  int notificationCount = 0;
  BOOL filterEnabled = FALSE;
};

class CNSEDeleteOperationCBImpl : public CNSEDefaultOperationCBImpl {};
class CNSERestoreOperationCBImpl : public CNSEDefaultOperationCBImpl {};
class CNSEDropOperationCBImpl : public CNSEDefaultOperationCBImpl {};

// Downloads to the computer: a newer cloud file replaces the local one without a question, and
// the destination always reads "Computer".
class CNSEDownloadOperationCBImpl : public CNSEDefaultOperationCBImpl {
 public:
  STDMETHOD(AskOverwrite)(LPCWSTR itemName, LPCWSTR destinationFolderName, FILETIME sourceTime,
                          FILETIME destinationTime, BOOL* yes) override;
  STDMETHOD(SetCurrentItem)(LPCWSTR path, LPCWSTR destination) override;
};

// Makes a callback of the class and sets it up with CreateUI; its INSEOperationCB with one
// reference, or the failure (the object released).
template <class T>
HRESULT CreateOperationCB(HWND owner, BOOL modal, BOOL noUserInterface, BOOL severalItems, int progressKind,
                          INSEOperationCB** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  ATL::CComObject<T>* object = nullptr;
  HRESULT hr = ATL::CComObject<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->AddRef();
  hr = object->CreateUI(owner, modal, noUserInterface, severalItems, progressKind);
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_INSEOperationCB, reinterpret_cast<void**>(result));
  object->Release();
  return hr;
}

HRESULT CreateDownloadOperationCB(HWND owner, BOOL modal, BOOL severalItems, INSEOperationCB** result);

// The string resources of the operations.
namespace nse_operation_strings {
constexpr UINT overwrite_in_folder = 1720;
constexpr UINT retry_question = 1721;
constexpr UINT merge_folder = 1722;
constexpr UINT new_version = 1723;
constexpr UINT overwrite_file = 1724;
constexpr UINT file_in_sync = 1725;
constexpr UINT caching = 1726;
constexpr UINT hashing = 1727;
constexpr UINT no_stream_player = 1851;
}  // namespace nse_operation_strings

namespace nse {
// A printf-style format of the module's strings filled with wide texts and numbers ("%s" wide).
std::wstring FormatString(UINT id, ...);
}  // namespace nse
