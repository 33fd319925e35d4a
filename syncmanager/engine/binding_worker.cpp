// The worker interface's destructor and the factory behind create_binding_worker: the worker kinds
// unless another factory is installed.
#include "syncmanager/engine/binding_worker.h"

#include "syncmanager/engine/binding_worker_kinds.h"

#include <boost/thread/mutex.hpp>

namespace quillmere::sync {

namespace {

// Gives each request for a worker to the installed factory, or to make_binding_worker while none
// is installed. The mutex and the factory are function-local statics, so they are ready even for a
// call made during static initialisation.
boost::mutex& factory_mutex() {
  static boost::mutex mutex;
  return mutex;
}

// Hands out a reference, so the caller must hold factory_mutex() for as long as it uses it.
binding_worker_factory& installed_factory() {
  static binding_worker_factory factory;
  return factory;
}

}  // namespace

binding_worker::~binding_worker() = default;

boost::shared_ptr<binding_worker> create_binding_worker(
    int mode, int type, boost::weak_ptr<binding> task,
    boost::shared_ptr<binding_impl::activate_extra_parameters> parameters) {
  binding_worker_factory factory;
  {
    // Only the copy is made under the lock; a factory that itself calls set_binding_worker_factory
    // would otherwise deadlock.
    boost::mutex::scoped_lock lock(factory_mutex());
    factory = installed_factory();
  }
  if (!factory) return make_binding_worker(mode, type, std::move(task), std::move(parameters));
  return factory(mode, type, std::move(task), std::move(parameters));
}

binding_worker_factory set_binding_worker_factory(binding_worker_factory factory) {
  boost::mutex::scoped_lock lock(factory_mutex());
  binding_worker_factory previous = installed_factory();
  installed_factory() = std::move(factory);
  return previous;
}

}  // namespace quillmere::sync
