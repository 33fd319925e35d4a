// A second process asking for the login sheet: a session object of its own and its Login without
// an owner; prints "result <hresult>" when Login has returned.
#include <cstdio>

#include "platform/windows.h"
#include "tray/login/session/session.h"

int main() {
  if (FAILED(CoInitialize(nullptr))) return 2;
  HRESULT hr = E_FAIL;
  {
    ATL::CComPtr<ISession> session;
    hr = CreateTraySession(&session);
    if (SUCCEEDED(hr)) hr = session->Login(0);
  }
  std::printf("result %08X\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  CoUninitialize();
  return 0;
}
