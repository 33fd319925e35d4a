// A second process of the account for the sign-in tests. Without arguments it asks for the login
// sheet (a session object of its own, Login without an owner) and prints "result <hresult>" when
// Login has returned; with "sign-in <user> <password>" it signs the client library in at the
// stored service address and prints "result <hresult>".
#include <cstdio>
#include <exception>
#include <string>

#include "client/vfs/entry_points.h"
#include "platform/windows.h"
#include "tray/login/session/session.h"
#include "utils/settings/settings_groups.h"

namespace {

HRESULT sign_in(const char* user, const char* password) {
  try {
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    LoadClientSettings(connection);
    vfs::quillmere()->login(user, password, proxy, connection, nullptr);
    return S_OK;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return E_FAIL;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (FAILED(CoInitialize(nullptr))) return 2;
  HRESULT hr = E_FAIL;
  if (argc == 4 && std::string(argv[1]) == "sign-in") {
    hr = sign_in(argv[2], argv[3]);
  } else {
    ATL::CComPtr<ISession> session;
    hr = CreateTraySession(&session);
    if (SUCCEEDED(hr)) hr = session->Login(0);
  }
  std::printf("result %08X\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  CoUninitialize();
  return 0;
}
