// Second process of the killed-run checks: one whole run of a task against the emulator, in a
// process the check may kill at any moment and start again.
//
// Arguments: <API address> <user> <password> <task database folder> <type> <source> <destination>.
// The task database holds one task; the first start makes it with the type and the two folders,
// later starts run the task found there, as a restarted service does. Prints "ready" once signed
// in with the task loaded, then "done <result>" when the run has ended.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "client/vfs/entry_points.h"
#include "platform/tests/helpers/helper_io.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/engine/binding_impl.h"
#include "utils/pc_id.h"
#include "utils/text_conversion.h"

namespace {

using namespace quillmere;

int run(char** argv) {
  const std::string api = argv[1], user = argv[2], password = argv[3];
  const win::path database(utils::utf8_to_wstring(argv[4]));
  const int type = std::stoi(argv[5]);
  const win::path source(utils::utf8_to_wstring(argv[6])), destination(utils::utf8_to_wstring(argv[7]));

  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  utils::init_pc_id();
  ::unsetenv("QUILLMERE_ELEVATED");
  vfs::start_session_holder(win::path());
  vfs::proxy_settings proxy;
  vfs::connection_settings connection;
  connection.ApiAddress = api;
  connection.api_partner_id = "partner-7";
  auto cloud = vfs::quillmere();
  cloud->login(user, password, proxy, connection, nullptr);
  sync::set_root_name_source([] { return std::string("Cloud Drive"); });

  auto container = boost::make_shared<sync::sync_db_locking_container>(database);
  auto tasks = sync::binding_impl::load_bindings(container, nullptr);
  if (tasks.empty()) {
    sync::binding_impl::create_binding(type, container, nullptr);
    tasks = sync::binding_impl::load_bindings(container, nullptr);
    if (tasks.empty()) throw std::runtime_error("the new task was not stored");
    tasks.front()->set_src_path(source);
    tasks.front()->set_dst_path(destination);
  }
  auto task = tasks.front();
  // The result of this run is told apart from the last one's by starting from none.
  boost::dynamic_pointer_cast<sync::binding_base>(task)->set_last_sync_result(0);
  boost::static_pointer_cast<sync::binding_impl>(task)->start_worker({});
  qm_test::say("ready");
  task->start_sync(true);
  while (task->get_last_sync_result() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The result is stored before the run commits its last item states and lets its tasks go: the
  // run is over once the task shows an idle state again.
  for (int state = task->get_sync_state(); state != 0 && state != 1 && state != 6 && state != 7;
       state = task->get_sync_state())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  qm_test::say("done " + std::to_string(task->get_last_sync_result()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::cerr << "usage: run_helper <api> <user> <password> <task database folder> <type> <source> <destination>\n";
    return 2;
  }
  try {
    const int code = run(argv);
    // What the run wrote is committed; the objects' teardown is not what is checked here.
    std::cout.flush();
    std::_Exit(code);
  } catch (const std::exception& error) {
    std::cerr << "run_helper: " << error.what() << std::endl;
    std::_Exit(1);
  }
}
