// The exported entry points of Quillmere_Client: provider factories and the provider choice by path.
#include "client/vfs/entry_points.h"

#include "client/cloud/client.h"
#include "client/transport/request_opening.h"
#include "client/vfs/local/client.h"
#include "utils/filesystem/filesystem.h"

#include <mutex>

namespace vfs {

namespace {

// Runs once when the library is loaded: the first path conversion sets up the text conversion it
// needs, so no thread pays for it later (and none races another doing it).
const bool conversion_ready = [] {
  win::path dummy("dummy");
  return !dummy.empty();
}();

// Each factory has its own lock; the object is a function-local static living until process exit.
template <class Provider>
boost::shared_ptr<client> provider(std::mutex& lock) {
  std::lock_guard<std::mutex> guard(lock);
  static const boost::shared_ptr<client> instance(new Provider());
  return instance;
}

std::mutex local_lock;
std::mutex quillmere_lock;

boost::shared_ptr<client> provider_for(const win::path& path) {
  return utils::filesystem::is_local_path(path) ? local() : quillmere();
}

}  // namespace

boost::shared_ptr<client> local() { return provider<vfs_local::client>(local_lock); }

boost::shared_ptr<client> quillmere() {
  // An upload request that goes to another address pins it through the process's cloud client.
  static std::once_flag pin_handler_set;
  std::call_once(pin_handler_set, [] {
    vfs_quillmere::transport::https::set_address_pin_handler(
        [](const std::string& address, int port) { quillmere()->set_api_address_resolve(address, port); });
  });
  return provider<vfs_quillmere::client>(quillmere_lock);
}

boost::shared_ptr<directory> get_directory(const win::path& path, bool create) {
  return provider_for(path)->get_directory(path, create);
}

bool create_directories_recursive(const win::path& path) { return provider_for(path)->create_directories(path); }

}  // namespace vfs
