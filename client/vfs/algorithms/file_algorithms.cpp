// Copying and moving one file: the choice between the server and the streams, and the retries of
// transport failures around either.
#include "client/vfs/algorithms/file_algorithms.h"

#include "client/cloud/items.h"
#include "client/vfs/algorithms/algorithm_steps.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/algorithms/stream_file.h"

#include <boost/pointer_cast.hpp>

namespace vfs {

namespace {

// A transfer whose position the service rejects starts over without a question, as the transport
// retries its own failures: ten times, and then the rejection stands.
constexpr int positioning_restarts = 10;

// Copies or moves on the service, replacing an existing target when `overwrite`.
boost::shared_ptr<file> server_request(int operation, vfs_quillmere::file& source,
                                       const boost::shared_ptr<vfs_quillmere::directory>& target_dir, bool overwrite) {
  return operation == 1 ? source.move(target_dir, overwrite) : source.copy(target_dir, overwrite, 0);
}

}  // namespace

// The first request never overwrites, so an existing target shows up as an exception and the
// question can be put before anything is replaced. The loop goes round again only when the
// controller agreed to a retry.
boost::shared_ptr<file> transfer_on_server(int operation, boost::shared_ptr<vfs_quillmere::file> source,
                                           boost::shared_ptr<vfs_quillmere::directory> target_dir,
                                           boost::shared_ptr<algorithm_controller> controller, bool& ask_overwrite) {
  auto ask_again = [&](std::exception_ptr error) {
    return controller->ask_retry(operation, error, source, target_dir);
  };
  for (;;) {
    steps::wait_while_paused(*controller);
    try {
      return server_request(operation, *source, target_dir, false);
    } catch (const item_already_exists_exception&) {
      // With the flag already false the question is skipped and the replacement goes ahead; a
      // refusal passes the "already exists" failure on to the caller.
      if (ask_overwrite && !controller->ask_yesno(overwrite_question(*target_dir), source, target_dir)) throw;
      // The flag is the caller's own variable, so a later attempt in process_file, on either
      // route, starts with the agreement already given.
      ask_overwrite = false;
      // This request runs inside a handler, where the sibling handlers of the same try no longer
      // apply, so it needs retries of its own.
      return steps::retrying([&] { return server_request(operation, *source, target_dir, true); },
                             [&](std::exception_ptr error) {
                               // A missing item answers false before the controller is asked, in
                               // line with the handler below that passes it on.
                               return !steps::holds<item_not_found_exception>(error) && ask_again(error);
                             });
    } catch (const item_not_found_exception&) {
      // process_file puts the retry question for this failure; handled by the general case below,
      // it would be asked here first.
      throw;
    } catch (const required_clientside_implementation&) {
      // Not a failure to ask about: it tells process_file to switch to the streams.
      throw;
    } catch (const algorithm_cancel_exception&) {
      throw;
    } catch (const std::exception&) {
      if (!ask_again(std::current_exception())) throw;
    }
  }
}

// The route is picked before the loop, and `server_side` can only change from true to false, so
// once the streams take over, later attempts stay with them. Two counters of patience exist side
// by side: rejected positions restart silently up to a limit, while transport failures repeat for
// as long as the controller agrees.
boost::shared_ptr<file> process_file(const win::path& target_name, boost::shared_ptr<file> source,
                                     boost::shared_ptr<directory> source_dir, boost::shared_ptr<directory> target_dir,
                                     boost::shared_ptr<algorithm_controller> controller, int operation,
                                     const win::path& source_path_prefix, const win::path& target_path,
                                     bool ask_overwrite) {
  const std::wstring name = source->get_name().get();
  const win::path source_path = source_path_prefix / name;
  controller->set_items(source, target_dir, source_path, target_path);
  controller->set_progress_count(0, 1);

  auto cloud_source = boost::dynamic_pointer_cast<vfs_quillmere::file>(source);
  auto cloud_target = boost::dynamic_pointer_cast<vfs_quillmere::directory>(target_dir);
  // Both ends must be cloud items, and both encrypted or both not. An encrypted file going to a
  // plain cloud directory compares true with false and takes the streams, as does any pair with a
  // local end, whose cast gives null.
  bool server_side = cloud_source && cloud_target &&
                     (boost::dynamic_pointer_cast<vfs_quillmere::encrypted_file>(source) != nullptr) ==
                         (boost::dynamic_pointer_cast<vfs_quillmere::encrypted_directory>(target_dir) != nullptr);
  // A renaming copy always goes through the streams.
  if (!target_name.empty() && target_name.wstring() != name) server_side = false;
  if (server_side) controller->set_progress_bytes(0, static_cast<std::uint64_t>(source->get_size()), false);

  boost::shared_ptr<file> result;
  // The allowance covers the whole call; a retry the controller agreed to does not refill it.
  int restarts_left = positioning_restarts;
  for (;;) {
    // Kept outside the handlers so that one question after them serves every kind of failure, and
    // a refusal can still rethrow the original exception.
    std::exception_ptr failure;
    try {
      if (server_side) {
        try {
          result = transfer_on_server(operation, cloud_source, cloud_target, controller, ask_overwrite);
          controller->notify(false, 1, source, target_dir, source_path, target_path);
        } catch (const required_clientside_implementation&) {
          // Falls through to the streams in the same pass, without a question. For a move it also
          // makes the deletion after the loop this function's task.
          server_side = false;
        }
      }
      if (!server_side) {
        result = stream_file_retrying(target_name, source, target_dir, controller, ask_overwrite);
        controller->notify(false, 0, source, target_dir, source_path, target_path);
      }
      break;
    } catch (const file_positioning_exception&) {
      // The value is tested before it is lowered: the tenth rejection still finds 1 and restarts,
      // the eleventh finds 0 and leaves, so at most eleven attempts end this way.
      if (restarts_left-- == 0) throw;
      continue;
    } catch (const couldnt_connect_to_server_exception&) {
      failure = std::current_exception();
    } catch (const server_on_maintenance_exception&) {
      failure = std::current_exception();
    } catch (const too_many_connections_exception&) {
      failure = std::current_exception();
    } catch (const folder_busy_exception&) {
      failure = std::current_exception();
    } catch (const fatal_transfer_exception&) {
      failure = std::current_exception();
    } catch (const item_not_found_exception&) {
      failure = std::current_exception();
    }
    // Only the transport failures above are offered again; every other failure has left.
    if (!controller->ask_retry(operation, failure, source, target_dir)) std::rethrow_exception(failure);
  }
  // The streams only copy, so the source is deleted here, and only after the loop has produced a
  // complete result. Standing outside the loop, a failed deletion repeats the deletion alone and
  // not the transfer.
  if (operation == 1 && !server_side) {
    steps::retrying([&] { source_dir->delete_item(source, false); }, steps::ask_retry(*controller, 2, source));
    controller->notify(false, 2, source, source_path);
  }
  // Taken from the new file rather than the source, and used as both done and total, so the
  // progress ends full even if the two sizes differ.
  const auto size = static_cast<std::uint64_t>(result->get_size());
  controller->set_progress_bytes(size, size, false);
  controller->set_progress_count(1, 1);
  return result;
}

boost::shared_ptr<file> copy_file(boost::shared_ptr<file> source, boost::shared_ptr<directory> target_dir,
                                  boost::shared_ptr<algorithm_controller> controller, bool ask_overwrite) {
  // The empty name keeps the source's own. The null source directory is harmless because operation
  // 0 never reaches the deletion that uses it.
  return process_file(win::path(), std::move(source), boost::shared_ptr<directory>(), std::move(target_dir),
                      std::move(controller), 0, win::path(), win::path(), ask_overwrite);
}

boost::shared_ptr<file> copy_file2(boost::shared_ptr<file> source, boost::shared_ptr<directory> target_dir,
                                   const win::path& target_name, boost::shared_ptr<algorithm_controller> controller,
                                   bool ask_overwrite) {
  // A name that differs from the source's rules out the server route; an equal or empty one leaves
  // it open.
  return process_file(target_name, std::move(source), boost::shared_ptr<directory>(), std::move(target_dir),
                      std::move(controller), 0, win::path(), win::path(), ask_overwrite);
}

boost::shared_ptr<file> move_file(boost::shared_ptr<file> source, boost::shared_ptr<directory> source_dir,
                                  boost::shared_ptr<directory> target_dir,
                                  boost::shared_ptr<algorithm_controller> controller, bool ask_overwrite) {
  // The source directory is needed here because a move through the streams deletes the source from
  // it.
  return process_file(win::path(), std::move(source), std::move(source_dir), std::move(target_dir),
                      std::move(controller), 1, win::path(), win::path(), ask_overwrite);
}

}  // namespace vfs
