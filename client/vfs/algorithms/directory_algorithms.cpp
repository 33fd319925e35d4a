// The directory tree algorithms: one level at a time, on the server where both sides are cloud
// folders of one kind, else by creating each target directory and transferring its files in
// parallel.
#include "client/vfs/algorithms/directory_algorithms.h"

#include "client/cloud/items.h"
#include "client/vfs/algorithms/algorithm_steps.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/algorithms/file_jobs.h"

#include <boost/pointer_cast.hpp>


namespace vfs {

namespace {

constexpr int default_threads = 4;

template <class T>
bool is(const boost::shared_ptr<directory>& subject) {
  return boost::dynamic_pointer_cast<T>(subject) != nullptr;
}

// Both cloud folders, neither inside a share, and of one kind: the service can do the level.
bool server_can_take(const boost::shared_ptr<directory>& source, const boost::shared_ptr<directory>& target) {
  return is<vfs_quillmere::directory>(source) && is<vfs_quillmere::directory>(target) &&
         !is<vfs_quillmere::shared_directory>(source) && !is<vfs_quillmere::shared_directory>(target) &&
         is<vfs_quillmere::encrypted_directory>(source) == is<vfs_quillmere::encrypted_directory>(target);
}

boost::shared_ptr<item_list> list(const boost::shared_ptr<directory>& subject, algorithm_controller& controller) {
  return steps::retrying([&] { return subject->get_items(); }, steps::ask_retry(controller, 10, subject));
}

// The state one level works with.
struct level {
  bool move;
  boost::shared_ptr<directory> source;
  boost::shared_ptr<directory> parent;
  boost::shared_ptr<algorithm_controller> controller;
  boost::shared_ptr<group_stat_node> node;
  std::uint64_t total_bytes;
  std::uint64_t total_count;
  std::uint64_t done_bytes;
  std::uint64_t done_count;
  bool ask;
  win::path source_path;
  int threads;

  // Each subdirectory in listing order into `target`; a failed one may be skipped. Either way its
  // whole subtree counts as done.
  void descend(const item_list& entries, const boost::shared_ptr<directory>& target, const win::path& target_path) {
    for (const auto& entry : entries) {
      if (entry->get_type() != item::type_directory) continue;
      auto child = node->get_child(entry->get_id(true).get());
      try {
        process_directory(move, boost::dynamic_pointer_cast<directory>(entry), source, target, controller, child,
                          total_bytes, total_count, done_bytes, done_count, ask, source_path, target_path, threads);
      } catch (const algorithm_cancel_exception&) {
        throw;
      } catch (const std::exception&) {
        if (!controller->ask_yesno(3, entry)) throw;
      }
      done_bytes += child->total_size();
      done_count += child->total_count() + 1;
      controller->set_progress_bytes(done_bytes, total_bytes, false);
      controller->set_progress_count(done_count, total_count);
    }
  }

  // The service copied the level's files with the level itself: they count as done now, so the
  // progress still reaches the totals.
  void count_files_copied_by_server(const item_list& entries) {
    bool any = false;
    for (const auto& entry : entries) {
      if (entry->get_type() != item::type_file) continue;
      done_bytes += node->get_child(entry->get_id(true).get())->total_size();
      done_count += 1;
      any = true;
    }
    if (!any) return;
    controller->set_progress_bytes(done_bytes, total_bytes, false);
    controller->set_progress_count(done_count, total_count);
  }

  // The files of the level on up to `threads` workers; the first failure not skipped ends the level.
  void transfer_level_files(const item_list& entries, const boost::shared_ptr<directory>& target,
                            const win::path& target_path) {
    transfer_files(entries, source, target, controller, move, source_path, target_path,
                   batch_figures{total_bytes, total_count, &done_bytes, &done_count}, threads);
  }

  // The end of a move: the source directory goes once nothing that matters is left in it. After a
  // client-side level that is anything (a skipped file, a subdirectory that kept something); after
  // the service copied the level, its files are copies and only subdirectories count.
  void remove_moved_source(bool files_copied_by_server) {
    if (!parent) return;
    auto rest = list(source, *controller);
    for (const auto& entry : *rest) {
      if (!files_copied_by_server || entry->get_type() == item::type_directory) return;
    }
    steps::retrying([&] { parent->delete_item(source, false); }, steps::ask_retry(*controller, 14, source));
    controller->notify(false, 14, source, source_path);
  }

  // One request to the service, offered again (operation 13) when it fails; empty when the name
  // exists in the target.
  template <class Request>
  boost::shared_ptr<directory> ask_server(const boost::shared_ptr<directory>& target, Request request) {
    for (;;) {
      steps::wait_while_paused(*controller);
      try {
        return request();
      } catch (const item_already_exists_exception&) {
        return nullptr;
      } catch (const algorithm_cancel_exception&) {
        throw;
      } catch (const std::exception&) {
        if (!controller->ask_retry(13, std::current_exception(), source, target)) throw;
      }
    }
  }

  // The whole tree in one request.
  boost::shared_ptr<directory> move_on_server(const boost::shared_ptr<directory>& target) {
    return ask_server(target, [&] { return source->move(target); });
  }

  // The service copies this level (its files); subdirectories follow one by one. Empty when the
  // name exists there.
  boost::shared_ptr<directory> copy_on_server(const boost::shared_ptr<directory>& target,
                                              const win::path& target_path) {
    auto copy = ask_server(target, [&] { return source->copy(target, false); });
    if (!copy) return nullptr;
    auto entries = list(source, *controller);
    descend(*entries, copy, target_path / copy->get_name().get());
    count_files_copied_by_server(*entries);
    controller->notify(false, 12, source, target, source_path, target_path);
    // A move that met an existing name comes here; the source goes once its subtrees have moved.
    if (move) remove_moved_source(true);
    return copy;
  }

  // The target directory of a client-side level: created, or the existing one to merge into.
  boost::shared_ptr<directory> create_target(const boost::shared_ptr<directory>& target) {
    const int operation = 12 + (move ? 1 : 0);
    const std::wstring name = source->get_name().get();
    for (;;) {
      steps::wait_while_paused(*controller);
      try {
        return target->create_directory(name, 0);
      } catch (const encryption_key_required_exception& e) {
        if (!controller->encryption_key_required(operation, e, source, target)) throw;
      } catch (const encryption_key_not_set_exception& e) {
        if (!controller->encryption_key_required(operation, e, source, target)) throw;
      } catch (const item_already_exists_exception&) {
        const std::exception_ptr conflict = std::current_exception();
        boost::shared_ptr<item> existing;
        bool vanished = false;
        for (;;) {
          try {
            existing = target->get_item(name, true);
            break;
          } catch (const item_not_found_exception&) {
            if (!controller->ask_retry(operation, std::current_exception(), source, target)) throw;
            vanished = true;
            break;
          } catch (const algorithm_cancel_exception&) {
            throw;
          } catch (const std::exception&) {
            if (!controller->ask_retry(operation, std::current_exception(), source, target)) throw;
          }
        }
        if (vanished) continue;
        auto existing_dir = boost::dynamic_pointer_cast<directory>(existing);
        if (!existing_dir || existing->get_type() != item::type_directory) {
          if (!controller->ask_retry(operation, conflict, source, target)) std::rethrow_exception(conflict);
          if (auto cached = boost::dynamic_pointer_cast<cacheable_directory>(target))
            steps::retrying([&] { cached->refresh(); }, steps::ask_retry(*controller, 10, target));
          continue;
        }
        if (ask) {
          if (!controller->ask_yesno(2, source, target)) std::rethrow_exception(conflict);
          ask = false;
        }
        return existing_dir;
      } catch (const algorithm_cancel_exception&) {
        throw;
      } catch (const std::exception&) {
        if (!controller->ask_retry(11, std::current_exception(), source, target)) throw;
      }
    }
  }

  boost::shared_ptr<directory> on_client(const boost::shared_ptr<directory>& target, const win::path& target_path) {
    auto target_dir = create_target(target);
    const win::path inner_target_path = target_path / target_dir->get_name().get();
    auto entries = list(source, *controller);
    transfer_level_files(*entries, target_dir, inner_target_path);
    descend(*entries, target_dir, inner_target_path);
    controller->notify(false, 12, source, target_dir, source_path, inner_target_path);
    if (move) remove_moved_source(false);
    return target_dir;
  }
};

// Deletion and trashing: one request to the parent, which removes the whole tree.
void remove_tree(const boost::shared_ptr<directory>& subject, const boost::shared_ptr<directory>& parent,
                 algorithm_controller& controller, bool to_trash) {
  const int operation = to_trash ? 15 : 14;
  // A directory that is gone (even before its name could be read) is no failure, and no notice.
  try {
    const win::path path(subject->get_name().get());
    controller.set_item(subject, path);
    steps::retrying(
        [&] {
          steps::wait_while_paused(controller);
          parent->delete_item(subject, to_trash);
          controller.notify(false, operation, subject, path);
        },
        [&](std::exception_ptr error) {
          // Gone already: nothing to ask about.
          if (steps::holds<item_not_found_exception>(error)) return false;
          return controller.ask_retry(operation, error, subject);
        });
  } catch (const item_not_found_exception&) {
  }
}

boost::shared_ptr<directory> copy_or_move(bool move, const boost::shared_ptr<directory>& source,
                                          const boost::shared_ptr<directory>& source_parent,
                                          const boost::shared_ptr<directory>& target,
                                          const boost::shared_ptr<algorithm_controller>& controller) {
  auto entries = list(source, *controller);
  auto root = build_group_stat(*entries, controller, true);
  return process_directory(move, source, source_parent, target, controller, root, root->total_size(),
                           root->total_count(), 0, 0, true, win::path(), win::path(), default_threads);
}

}  // namespace

boost::shared_ptr<directory> process_directory(bool move, boost::shared_ptr<directory> source,
                                               boost::shared_ptr<directory> source_parent,
                                               boost::shared_ptr<directory> target,
                                               boost::shared_ptr<algorithm_controller> controller,
                                               boost::shared_ptr<group_stat_node> node, std::uint64_t total_bytes,
                                               std::uint64_t total_count, std::uint64_t done_bytes,
                                               std::uint64_t done_count, bool ask, const win::path& source_path,
                                               const win::path& target_path, int threads) {
  level current{move,
                source,
                source_parent,
                controller,
                node,
                total_bytes,
                total_count,
                done_bytes,
                done_count,
                ask,
                source_path / source->get_name().get(),
                threads > 0 ? threads : default_threads};
  controller->set_items(source, target, current.source_path, target_path);
  if (server_can_take(source, target)) {
    if (move) {
      if (auto moved = current.move_on_server(target)) return moved;
    }
    if (auto copied = current.copy_on_server(target, target_path)) return copied;
  }
  return current.on_client(target, target_path);
}

boost::shared_ptr<directory> copy_directory(boost::shared_ptr<directory> source, boost::shared_ptr<directory> target,
                                            boost::shared_ptr<algorithm_controller> controller) {
  return copy_or_move(false, source, boost::shared_ptr<directory>(), target, controller);
}

boost::shared_ptr<directory> move_directory(boost::shared_ptr<directory> source,
                                            boost::shared_ptr<directory> source_parent,
                                            boost::shared_ptr<directory> target,
                                            boost::shared_ptr<algorithm_controller> controller) {
  return copy_or_move(true, source, source_parent, target, controller);
}

void delete_directory(boost::shared_ptr<directory> subject, boost::shared_ptr<directory> parent,
                      boost::shared_ptr<algorithm_controller> controller) {
  remove_tree(subject, parent, *controller, false);
}

void move_directory_to_trash(boost::shared_ptr<directory> subject, boost::shared_ptr<directory> parent,
                             boost::shared_ptr<algorithm_controller> controller) {
  remove_tree(subject, parent, *controller, true);
}

}  // namespace vfs
