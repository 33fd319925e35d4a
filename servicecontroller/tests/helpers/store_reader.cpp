// Second identity of the store tests: prints the service store's protected values as this process reads them.
#include <cstdio>

#include "servicecontroller/service_store.h"

int main() {
  CSyncServiceLoginSettings login;
  CSyncServiceKeySetting key;
  CSyncServiceHttpSettings http;
  std::printf("user=%s\n", win::wide_to_utf8(static_cast<const wchar_t*>(login.UserName.GetValue())).c_str());
  std::printf("password=%s\n", win::wide_to_utf8(static_cast<const wchar_t*>(login.Password.GetValue())).c_str());
  std::printf("key=%s\n", win::wide_to_utf8(static_cast<const wchar_t*>(key.Key.GetValue())).c_str());
  std::printf("port=%lu\n", static_cast<unsigned long>(http.HttpPort.GetValue()));
  return 0;
}
