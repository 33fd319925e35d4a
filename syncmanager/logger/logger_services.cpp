// The replaceable task object factory, filter texts and cloud client of the run loggers.
#include "syncmanager/logger/logger_services.h"

#include <mutex>
#include <utility>

#include "client/vfs/entry_points.h"
#include "platform/com/allocators.h"
#include "syncmanager/api/task_texts.h"

namespace quillmere::sync {

namespace {

// Installed once at start-up and read on the run threads.
std::mutex& services_mutex() {
  // A function-local static is built on first use and its initialisation is thread-safe, so a
  // service can be installed even while other globals are still being set up.
  static std::mutex mutex;
  return mutex;
}

binding_object_factory& factory() {
  // Starts empty, so CreateBindingObject answers E_NOTIMPL until a factory is installed.
  static binding_object_factory current;
  return current;
}

// The task texts' own until a test installs another.
filter_text_formatter& formatter() {
  static filter_text_formatter current = [](const boost::shared_ptr<filter>& matched, LPWSTR* text) {
    // The leading :: is needed: without it the name would find this namespace's own
    // FormatFilterText, which calls this formatter again and would recurse without end.
    return ::FormatFilterText(matched, text);
  };
  return current;
}

cloud_client_provider& provider() {
  static cloud_client_provider current;
  return current;
}

}  // namespace

binding_object_factory SetBindingObjectFactory(binding_object_factory replacement) {
  std::lock_guard<std::mutex> lock(services_mutex());
  // The swap happens under the lock, so a reader on a run thread copies either the old factory or
  // the new one, never one half replaced.
  return std::exchange(factory(), std::move(replacement));
}

filter_text_formatter SetFilterTextFormatter(filter_text_formatter replacement) {
  std::lock_guard<std::mutex> lock(services_mutex());
  return std::exchange(formatter(), std::move(replacement));
}

cloud_client_provider SetCloudClientProvider(cloud_client_provider replacement) {
  std::lock_guard<std::mutex> lock(services_mutex());
  return std::exchange(provider(), std::move(replacement));
}

HRESULT CreateBindingObject(const boost::shared_ptr<binding>& task, ISyncManagerBinding** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The factory is copied under the lock and called after its release. A slow factory then holds
  // up no other thread, one that calls back into these functions does not deadlock on the
  // non-recursive mutex, and the copy stays alive if the factory is replaced during the call.
  binding_object_factory current;
  {
    std::lock_guard<std::mutex> lock(services_mutex());
    current = factory();
  }
  return current ? current(task, object) : E_NOTIMPL;
}

HRESULT FormatFilterText(const boost::shared_ptr<filter>& matched, LPWSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  filter_text_formatter current;
  {
    std::lock_guard<std::mutex> lock(services_mutex());
    current = formatter();
  }
  // Calling an empty std::function would throw; the out pointer is already null here.
  if (!current) return E_NOTIMPL;
  const HRESULT hr = current(matched, text);
  // A failure hands out nothing, whatever the formatter left behind.
  if (FAILED(hr) && *text) {
    CoTaskMemFree(*text);
    *text = nullptr;
  }
  return hr;
}

boost::shared_ptr<vfs::client> GetCloudClient() {
  cloud_client_provider current;
  {
    std::lock_guard<std::mutex> lock(services_mutex());
    current = provider();
  }
  // The fallback depends on whether a provider is installed, not on its answer: a provider that
  // returns null hands null to the caller.
  return current ? current() : vfs::quillmere();
}

}  // namespace quillmere::sync
