// The per-thread error object.
#include "platform/com/error_info.h"

namespace {

// Releases what the thread still holds when it ends.
struct thread_error {
  IErrorInfo* info = nullptr;
  ~thread_error() {
    if (info) info->Release();
  }
};

thread_local thread_error t_error;

}  // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo) {
  if (perrinfo) perrinfo->AddRef();
  IErrorInfo* old = t_error.info;
  t_error.info = perrinfo;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_POINTER;
  *pperrinfo = t_error.info;
  t_error.info = nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
}
