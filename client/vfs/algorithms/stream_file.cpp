// The stream copy of one file, the MD5 of a local source and the transfer progress adapter.
#include "client/vfs/algorithms/stream_file.h"

#include "client/vfs/algorithms/algorithm_steps.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/local/file.h"
#include "utils/crypto/digest.h"
#include "utils/crypto/hex_string.h"
#include "utils/filesystem/file.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <stdexcept>
#include <vector>

namespace vfs {

namespace {

// Copies one file block by block between two providers, and computes the MD5 of a file.
// stream_copy does one attempt: it opens the source, creates or takes over the target, pumps the
// blocks and closes the target before the source. An exception after the source is open leads to
// one cleanup path in run, which undoes the attempt. stream_file_retrying wraps two such attempts,
// and the caller's overwrite flag carries the user's answer from the first to the second. The
// progress adapter lets a target that accepts callbacks report and ask through the same
// controller.
constexpr int block_size = 20480;
constexpr unsigned hash_block_size = 5242880;
constexpr int state_hashing = 32;

bool is_local(item& subject) { return (subject.get_attributes() & item::attribute_local) != 0; }

// A cloud file the service has only just created shows no size, time or link yet.
bool just_created(file& target) {
  // The local test comes first, so an empty local file never counts as just created and run never
  // deletes a local target.
  return !is_local(target) && target.get_size() == 0 && target.get_modification_time(false) == 0 &&
         target.get_link().get().empty();
}

// Closes a file that failed, keeping nothing of the attempt; errors are of no use any more.
void discard(const boost::shared_ptr<file>& subject) {
  if (!subject) return;
  try {
    // The true discards the attempt, whereas the closes after a successful copy pass false.
    subject->close(0, true);
  } catch (...) {
  }
}

// Removes a cloud target the service had only just created, unless the name now holds something
// else: the service lists an entry whose upload never ended (no size, time or link), and that one
// is this attempt's own leftover, not a file another program gave content meanwhile.
void remove_fresh_target(directory& target_dir, const boost::shared_ptr<file>& target, const std::wstring& name) {
  try {
    const auto listed = boost::dynamic_pointer_cast<file>(target_dir.get_item(name, true));
    // A directory under that name makes the cast null and is left alone. The deletion goes ahead
    // only for a still blank entry with the target's own identifier, or when the name is not found
    // at all; another lookup failure also leaves the target in place.
    if (!listed || !just_created(*listed) || listed->get_id(true).get() != target->get_id(true).get()) return;
  } catch (const item_not_found_exception&) {
  } catch (...) {
    return;
  }
  try {
    target_dir.delete_item(target, false);
  } catch (...) {
  }
}

class stream_copy {
 public:
  stream_copy(const win::path& target_name, boost::shared_ptr<file> source, boost::shared_ptr<directory> target_dir,
              boost::shared_ptr<algorithm_controller> controller, bool& ask_overwrite, bool no_compression)
      : source(std::move(source)),
        target_dir(std::move(target_dir)),
        controller(std::move(controller)),
        ask_overwrite(ask_overwrite),
        no_compression(no_compression) {
    // The member has to be named through this: the parameter of the same name was moved from in
    // the initializer list and is empty by now.
    name = target_name.empty() ? this->source->get_name().get() : target_name.wstring();
  }

  boost::shared_ptr<file> run() {
    // Stands outside the try block, so a source that fails to open goes to the caller without the
    // cleanup below.
    open_source();
    try {
      hash_source();
      open_target();
      copy_blocks();
      return target;
    } catch (...) {
      // The order matters: the adapter comes off while the target is still held, both files are
      // closed next, and only then is the target deleted, since an open one could still be in use.
      detach();
      discard(source);
      discard(target);
      if (fresh) remove_fresh_target(*target_dir, target, name);
      throw;
    }
  }

 private:
  // Transport failures that mean the item or the transfer is gone are never offered as retries.
  auto ask(int operation, boost::shared_ptr<item> subject) {
    // The subject is captured by value, which keeps the item alive as long as the returned
    // handler.
    return [this, operation, subject](std::exception_ptr error) {
      if (steps::holds<fatal_transfer_exception>(error) || steps::holds<item_not_found_exception>(error)) return false;
      return controller->ask_retry(operation, error, subject);
    };
  }
  auto ask(int operation, boost::shared_ptr<item> first, boost::shared_ptr<item> second) {
    return [this, operation, first, second](std::exception_ptr error) {
      if (steps::holds<fatal_transfer_exception>(error) || steps::holds<item_not_found_exception>(error)) return false;
      return controller->ask_retry(operation, error, first, second);
    };
  }

  void open_source() {
    const int mode = file::modeRead | (no_compression ? file::modeDisableDeflate : 0);
    steps::retrying([&] { source->open(mode, 0, std::string(), controller); }, ask(5, source));
  }

  // The hash goes with the target's creation when the local provider already knows it. Nothing
  // reads the file a second time for it: the source is read once, and a service that wants the
  // digest gets it with the commit, taken by the cloud file as the bytes go out.
  void hash_source() {
    // For a cloud source the hash stays empty, and the target is created without one.
    if (!is_local(*source)) return;
    hash = source->get_hash().get();
  }

  void open_target() {
    const std::int64_t size = source->get_size();
    // The loop ends by a return or a throw; a handler that does neither leads to another attempt
    // at the creation.
    for (;;) {
      try {
        // While the question is still open, modeOpenExisting is left out, so that an existing file
        // can surface as item_already_exists_exception and reach resolve_conflict.
        const int mode = ask_overwrite ? (file::modeWrite | file::modeTruncate)
                                       : (file::modeWrite | file::modeTruncate | file::modeOpenExisting);
        target = target_dir->open_file(name, mode, size, hash);
        // Taken before the first write, because a target that has received content no longer looks
        // just created.
        fresh = just_created(*target);
        return;
      } catch (const encryption_key_required_exception& e) {
        // A true answer means the creation is tried again, now that the controller has dealt with
        // the key.
        if (!controller->encryption_key_required(4, e, source, target_dir)) throw;
      } catch (const encryption_key_not_set_exception& e) {
        if (!controller->encryption_key_required(4, e, source, target_dir)) throw;
      } catch (const item_already_exists_exception&) {
        if (resolve_conflict(std::current_exception(), size)) return;
      } catch (const algorithm_cancel_exception&) {
        // Placed before the general handler so that a cancel is not offered as a retry.
        throw;
      } catch (const std::exception&) {
        if (!ask(4, source, target_dir)(std::current_exception())) throw;
      }
    }
  }

  // True when the existing file became the target; false to try the creation again.
  bool resolve_conflict(std::exception_ptr conflict, std::int64_t size) {
    auto existing = steps::retrying([&] { return target_dir->get_item(name, true); }, ask(4, source, target_dir));
    auto existing_file = boost::dynamic_pointer_cast<file>(existing);
    // Something other than a file holds the name and cannot be overwritten. If the user wants a
    // retry, a cached listing is refreshed first, or the next lookup could answer the same stale
    // entry.
    if (!existing_file || existing->get_type() != item::type_file) {
      if (!controller->ask_retry(4, conflict, source, target_dir)) std::rethrow_exception(conflict);
      if (auto cached = boost::dynamic_pointer_cast<cacheable_directory>(target_dir))
        steps::retrying([&] { cached->refresh(); }, ask(10, target_dir));
      return false;
    }
    if (ask_overwrite) {
      // A refusal to overwrite ends the copy with the original conflict, not with a new error.
      if (!controller->ask_yesno(overwrite_question(*target_dir), source, target_dir))
        std::rethrow_exception(conflict);
    }
    // Clears the caller's variable too, since the member is a reference.
    ask_overwrite = false;
    // Set before the open, so a failure there still has run close this file; with fresh false it
    // is never deleted, as it existed before the copy.
    target = existing_file;
    fresh = false;
    steps::retrying([&] { target->open(file::modeWrite | file::modeTruncate, size, hash, controller); },
                    ask(6, source));
    return true;
  }

  void copy_blocks() {
    if (auto callback_target = boost::dynamic_pointer_cast<callback_file>(target)) {
      // From here on the adapter reports the bytes, and the loop below stays silent about them so
      // that the two do not overwrite each other's figures.
      adapter = boost::make_shared<algorithm_file_transfer_progress_callback>(controller);
      callback_target->set_transfer_callback(adapter);
      attached = callback_target;
    }
    const bool local_target = is_local(*target);
    const std::uint64_t total = static_cast<std::uint64_t>(source->get_size());
    std::vector<char> buffer(block_size);
    std::uint64_t done = 0;
    controller->set_progress_bytes(0, total, false);
    for (;;) {
      steps::wait_while_paused(*controller);
      const int n = steps::retrying([&] { return source->read(buffer.data(), block_size); },
                                    [&](std::exception_ptr error) {
                                      // No question is asked for unreadable download data: the
                                      // exception has to reach stream_file_retrying, which starts
                                      // over without compression.
                                      if (steps::holds<download_read_error_exception>(error)) return false;
                                      return ask(7, source)(error);
                                    });
      // Zero marks the end: with full reads, 50000 bytes arrive as 20480, 20480 and 9040, and a
      // fourth read gives 0.
      if (n == 0) break;
      controller->interruption_point();
      // Only a local write is repeated here. A failed cloud write leaves the loop at once;
      // questions during its transfer come through the adapter's on_error.
      if (local_target)
        steps::retrying([&] { target->write(buffer.data(), n); }, ask(8, target));
      else
        target->write(buffer.data(), n);
      done += static_cast<std::uint64_t>(n);
      if (!adapter) controller->set_progress_bytes(done, total, false);
      controller->interruption_point();
    }
    // The target goes first because close_target still reads the modification time from the
    // source.
    close_target();
    steps::retrying([&] { source->close(0, false); }, ask(9, source));
    // The adapter stays attached during the closes, so a transfer finished by the target's close
    // can still report and be cancelled.
    detach();
  }

  // The target takes the source's modification time; between two local files to the 100 ns both
  // keep, since other programs compare the times exactly and would see a changed file.
  void close_target() {
    auto local_source = boost::dynamic_pointer_cast<vfs_local::file>(source);
    auto local_target = boost::dynamic_pointer_cast<vfs_local::file>(target);
    // Both casts succeed only when the two files are local; any cloud side takes the coarser time
    // below.
    if (local_source && local_target) {
      const FILETIME time = local_source->get_modification_filetime();
      steps::retrying([&] { local_target->close_at(time, false); }, ask(9, target));
      return;
    }
    const std::int64_t time = source->get_modification_time(false);
    steps::retrying([&] { target->close(time, false); }, ask(9, target));
  }

  void detach() {
    if (!attached) return;
    // The member is emptied before the call, so if the call throws, the second detach in run's
    // cleanup does nothing.
    auto callback_target = std::move(attached);
    attached.reset();
    callback_target->set_transfer_callback(boost::shared_ptr<file_transfer_progress_callback>());
  }

  boost::shared_ptr<file> source;
  boost::shared_ptr<directory> target_dir;
  boost::shared_ptr<algorithm_controller> controller;
  // Refers to the caller's variable, which must outlive the copy.
  bool& ask_overwrite;
  bool no_compression;
  std::wstring name;
  std::string hash;
  boost::shared_ptr<file> target;
  bool fresh = false;
  boost::shared_ptr<algorithm_file_transfer_progress_callback> adapter;
  boost::shared_ptr<callback_file> attached;
};

}  // namespace

algorithm_file_transfer_progress_callback::algorithm_file_transfer_progress_callback(
    boost::shared_ptr<algorithm_controller> controller)
    : controller(std::move(controller)) {}

void algorithm_file_transfer_progress_callback::on_progress(std::int64_t, std::int64_t) {}

// The callback receives the total first, the controller wants the done bytes first.
void algorithm_file_transfer_progress_callback::on_bytes_transferred(std::int64_t total, std::int64_t done) {
  if (controller)
    controller->set_progress_bytes(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total), false);
}

bool algorithm_file_transfer_progress_callback::on_error(int operation, std::exception_ptr error) {
  if (!controller) return false;
  return controller->ask_retry(operation, error, boost::shared_ptr<item>());
}

bool algorithm_file_transfer_progress_callback::is_cancelled() {
  if (!controller) return false;
  try {
    // The controller signals a cancel by throwing, while the transfer expects a bool. Other
    // exceptions are swallowed and count as not cancelled.
    controller->interruption_point();
  } catch (const algorithm_cancel_exception&) {
    return true;
  } catch (const std::exception&) {
  }
  return false;
}

boost::shared_ptr<file> stream_file(const win::path& target_name, boost::shared_ptr<file> source,
                                    boost::shared_ptr<directory> target_dir,
                                    boost::shared_ptr<algorithm_controller> controller, bool& ask_overwrite,
                                    bool no_compression) {
  return stream_copy(target_name, std::move(source), std::move(target_dir), std::move(controller), ask_overwrite,
                     no_compression)
      .run();
}

boost::shared_ptr<file> stream_file_retrying(const win::path& target_name, boost::shared_ptr<file> source,
                                             boost::shared_ptr<directory> target_dir,
                                             boost::shared_ptr<algorithm_controller> controller,
                                             bool& ask_overwrite) {
  try {
    // The pointers are copied, not moved, because the second attempt needs them again.
    return stream_file(target_name, source, target_dir, controller, ask_overwrite, false);
  } catch (const download_read_error_exception&) {
    return stream_file(target_name, source, target_dir, controller, ask_overwrite, true);
  }
}

std::string compute_file_hash(boost::shared_ptr<file> source, boost::shared_ptr<algorithm_controller> controller) {
  unsigned char digest[64];
  const unsigned length = compute_file_md5(digest, sizeof digest, std::move(source), std::move(controller));
  qm_crypt::hex_string_encode encoder;
  char text[2 * sizeof digest + 1];
  int extra = 0;
  const unsigned written = encoder.process_data_final(digest, length, text, sizeof text, &extra);
  // The last written character is left off: 16 digest bytes give 32 digits, so a count of 33 keeps
  // 32.
  return std::string(text, written > 0 ? written - 1 : 0);
}

// The controller must not be empty, as the loop dereferences it for pauses and cancels even when
// progress goes to the callback.
unsigned compute_file_md5(unsigned char* output, unsigned size, boost::shared_ptr<file> source,
                          boost::shared_ptr<algorithm_controller> controller) {
  qm_crypt::md5 digest;
  // Checked before the file is touched, so a short buffer leaves it as it was.
  if (size < digest.get_digest_size()) throw std::runtime_error("buffer too small");
  // Remembers who opened the file: one the caller already had open for reading is not closed at
  // the end.
  const bool opened_here = source->get_open_mode() != file::modeRead;
  if (opened_here) source->open(file::modeRead, 0, std::string(), boost::shared_ptr<algorithm_controller>());
  // The controller may also be a file callback; if so, that interface gets the state changes and
  // the progress instead.
  auto callback = boost::dynamic_pointer_cast<utils::filesystem::file_callback>(controller);
  if (callback) callback->notify(state_hashing);
  const std::int64_t position = source->get_pos();
  std::vector<char> buffer(hash_block_size);
  const std::int64_t total = source->get_size();
  std::int64_t done = 0;
  for (;;) {
    steps::wait_while_paused(*controller);
    const int n = source->read(buffer.data(), static_cast<int>(hash_block_size));
    digest.update(buffer.data(), static_cast<unsigned>(n));
    done += n;
    if (callback)
      callback->progress(total, done);
    else
      controller->set_progress_bytes(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total), false);
    controller->interruption_point();
    // A short block is the last one: 12000000 bytes arrive as 5242880, 5242880 and 1514240. A file
    // of exactly 5242880 takes a second read of 0 bytes, which adds nothing to the digest.
    if (static_cast<unsigned>(n) < hash_block_size) break;
  }
  digest.final(output, size);
  source->seek(position, 0);
  if (opened_here) source->close(0, false);
  if (callback) callback->notify(utils::filesystem::file_callback::state_done);
  return digest.get_digest_size();
}

int overwrite_question(directory& target_dir) {
  // A local folder is settled without asking for the account.
  if (target_dir.get_attributes() & item::attribute_local) return 0;
  // An account whose answer cannot be read is treated as one without versions: the plain question
  // is the safe one to ask.
  try {
    auto info = quillmere()->get_user_info();
    // Missing account information also gives the plain question.
    return info && info->versioning ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace vfs
