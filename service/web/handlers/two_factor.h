// The service's two-factor rendezvous: the sign-in files a token request and waits, the web pages
// show it and deliver the token the user types.
#pragma once

#include <cstdint>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/atl/atlcom.h"
#include "platform/com/unknown.h"

// Texts are UTF-16; returned texts are SHStrDupW copies for the caller to free with CoTaskMemFree.
// A null text given in is the empty text.
struct ISyncService2FA : IUnknown {
  // Blocks until a token is delivered after the request was filed, then hands that token out.
  STDMETHOD(RequestToken)(LPCWSTR pszRequestText, LPWSTR* ppszToken) PURE;
  STDMETHOD(GetRequestText)(LPWSTR* ppszText) PURE;
  STDMETHOD(SetPrevErrorMessage)(LPCWSTR pszText) PURE;
  STDMETHOD(GetPrevErrorMessage)(LPWSTR* ppszText) PURE;
  // Stores the token and wakes every waiting request; a token nobody waits for wakes nobody.
  STDMETHOD(SetToken)(LPCWSTR pszToken) PURE;
  // S_OK while a request waits, S_FALSE otherwise.
  STDMETHOD(IsPending)() PURE;
};
QM_DECLARE_IID(ISyncService2FA, "E0D9C637-13F8-4811-95FA-B1F46AC80CE7");

// The sign-in waits on the worker thread while the web pages run on the HTTP thread, and both
// hold references: the count must be atomic, so the object is of the multi-threaded model.
class CSyncService2FAImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncService2FA {
 public:
  BEGIN_COM_MAP(CSyncService2FAImpl)
  COM_INTERFACE_ENTRY(ISyncService2FA)
  END_COM_MAP()

  STDMETHOD(RequestToken)(LPCWSTR pszRequestText, LPWSTR* ppszToken) override;
  STDMETHOD(GetRequestText)(LPWSTR* ppszText) override;
  STDMETHOD(SetPrevErrorMessage)(LPCWSTR pszText) override;
  STDMETHOD(GetPrevErrorMessage)(LPWSTR* ppszText) override;
  STDMETHOD(SetToken)(LPCWSTR pszToken) override;
  STDMETHOD(IsPending)() override;

  // Ends every waiting request and each later one at once with E_ABORT: the service is stopping
  // and nobody will deliver a token any more.
  void Cancel();

 private:
  // Lock order: request lock before state lock; the state lock is never held while waiting.
  boost::mutex request_lock_;
  boost::mutex state_lock_;
  boost::condition_variable token_signal_;
  std::wstring request_text_;
  std::wstring token_;
  std::wstring prev_error_;
  bool pending_ = false;
  bool cancelled_ = false;
  // Counts deliveries, so that a wait ends only for a delivery made after it began and never on
  // a spurious wake-up.
  std::uint64_t deliveries_ = 0;
};
