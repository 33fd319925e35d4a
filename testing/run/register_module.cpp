// `quillmere_register_module MODULE`: registers an in-process COM server as an installer does, by
// loading it and calling its DllRegisterServer; the launcher registers the shell extension with it.
#include <dlfcn.h>

#include <cstdio>

#include "platform/windows.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmere_register_module MODULE\n");
    return 2;
  }
  // A program of its own, as the system's registration tool is: the module's start-up and its
  // client's globals stay out of the launcher.
  void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "quillmere_register_module: %s\n", ::dlerror());
    return 1;
  }
  using register_fn = HRESULT (*)();
  auto do_register = reinterpret_cast<register_fn>(::dlsym(module, "DllRegisterServer"));
  if (!do_register) {
    std::fprintf(stderr, "quillmere_register_module: %s exports no DllRegisterServer\n", argv[1]);
    return 1;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  const HRESULT hr = do_register();
  CoUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "quillmere_register_module: DllRegisterServer of %s answered 0x%08X\n", argv[1],
                 static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}
