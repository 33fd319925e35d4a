// The session holder and the reading of its user-settings block.
#include "client/vfs/session_holder.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/vfs/object_names.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/interprocess/named_shared_memory.h"

namespace vfs {

namespace {

using utils::interprocess::named_mutex;
using utils::interprocess::named_shared_memory;

// What the holder keeps; empty until started. Start, check and stop run on one thread at start-up
// and shut-down, so this needs no lock.
struct holder_state {
  // Created with create_only before anything else in start_session_holder, so this name existing
  // is what turns a second holder away.
  std::shared_ptr<named_mutex> session_block_mutex;
  std::shared_ptr<named_shared_memory> session_block;
  std::shared_ptr<named_shared_memory> transfer_block;
  std::shared_ptr<named_mutex> transfer_block_mutex;
  std::shared_ptr<named_shared_memory> user_settings_block;
};
// Shared by start_session_holder and stop_session_holder. A null pointer means not held, which is
// also the state after a start that failed early.
constinit holder_state holder;

// Creates a block, fills it with zeros and keeps it; failure_text is the complaint when it has no view.
std::shared_ptr<named_shared_memory> create_block(const std::wstring& name, unsigned size, const char* failure_text) {
  // The first flag asks for a new block where true opens an existing one; the second asks for a
  // view that can be written, which the fill below needs.
  auto block = std::make_shared<named_shared_memory>(name, size, false, false);
  if (!block->get_buffer()) throw std::runtime_error(failure_text);
  // Clears the full size, so a reader that comes before any text is written finds an empty string.
  std::memset(block->get_buffer(), 0, size);
  return block;
}

}  // namespace

// An exception part-way leaves the objects created so far in the holder. The caller must then run
// stop_session_holder, or the next start is refused by this process's own mutex.
void start_session_holder(const win::path& temporary_root) {
  ensure_object_names();
  // Comes before the blocks: if another holder runs, this throws before create_block can zero the
  // memory that holder is sharing.
  holder.session_block_mutex = std::make_shared<named_mutex>(session_block_mutex_name, utils::interprocess::create_only);
  holder.session_block =
      create_block(session_block_name, session_block_size, "Can't create interprocess storage: Error mapping view");
  // Only the buffer is given up. The block object stays in the holder, so other processes can
  // still open it by name.
  holder.session_block->release_buffer();
  holder.transfer_block = create_block(transfer_block_name, transfer_block_size,
                                       "Can't create interprocess storage for http streams: Error mapping view");
  holder.transfer_block->release_buffer();
  holder.transfer_block_mutex =
      std::make_shared<named_mutex>(transfer_block_mutex_name, utils::interprocess::create_only);
  holder.user_settings_block = create_block(user_settings_block_name, user_settings_block_size,
                                            "Can't create interprocess storage for system settings: Error mapping view");

  std::string settings = utils::filesystem::path_to_utf8(utils::filesystem::get_settings_directory(L"Quillmere"));
  // The system folder is asked for without a subfolder, because "Quillmere" is appended below for
  // both choices.
  win::path temporary = temporary_root.empty() ? utils::filesystem::get_temp_directory(win::path()) : temporary_root;
  // A bare "D:" becomes "D:\" here, so the join gives "D:\Quillmere" and not a path relative to
  // the current directory of that drive.
  if (utils::filesystem::is_root_path(temporary)) {
    const std::wstring& text = temporary.wstring();
    if (!text.empty() && text.back() != L'\\') temporary = win::path(text + L"\\");
  }
  temporary /= L"Quillmere";
  std::string temp = utils::filesystem::path_to_utf8(temporary);
  // Counts both terminators and one spare byte. With 30 bytes of settings, temp may have 2015: 30
  // + 2015 + 3 = 2048 still passes, and 2016 throws.
  if (temp.size() + settings.size() + 3 > user_settings_block_size)
    throw std::runtime_error("Can't create interprocess storage for system settings: Too large data");

  auto* bytes = static_cast<char*>(holder.user_settings_block->get_buffer());
  // The extra byte copies the terminator, which is how get_temp_directory finds where the second
  // text starts.
  std::memcpy(bytes, settings.c_str(), settings.size() + 1);
  std::memcpy(bytes + settings.size() + 1, temp.c_str(), temp.size() + 1);
  holder.user_settings_block->release_buffer();
}

void check_session_holder() {
  ensure_object_names();
  // Opens existing blocks only, so a missing one throws. A holder in this same process passes the
  // check too.
  named_shared_memory session(session_block_name, session_block_size, true, false);
  named_shared_memory transfer(transfer_block_name, transfer_block_size, true, false);
  session.close();
  transfer.close();
}

void stop_session_holder() {
  // The pointers are tested because stop may follow a start that never ran or failed half-way.
  if (holder.session_block) holder.session_block->release_buffer();
  if (holder.transfer_block) holder.transfer_block->release_buffer();
  // The session block mutex goes last, so a new holder cannot get past its first step while this
  // one still has its blocks.
  holder.user_settings_block.reset();
  holder.transfer_block.reset();
  holder.transfer_block_mutex.reset();
  holder.session_block.reset();
  holder.session_block_mutex.reset();
}

safe_data_between_modules<win::path> get_temp_directory() {
  ensure_object_names();
  try {
    // Only a missing block leads to the fallback below; other exceptions pass on to the caller.
    named_shared_memory block(user_settings_block_name, user_settings_block_size, true, true);
    const char* bytes = static_cast<const char*>(block.get_buffer());
    // Both texts are read within the block, whatever it holds.
    std::size_t settings_length = strnlen(bytes, user_settings_block_size);
    // With 30 bytes of settings the second text starts at 31. If no terminator is found, start is
    // the block size and the second read has length 0, giving an empty path.
    std::size_t start = settings_length < user_settings_block_size ? settings_length + 1 : user_settings_block_size;
    std::string temp(bytes + start, strnlen(bytes + start, user_settings_block_size - start));
    win::path result = utils::filesystem::utf8_to_path(temp);
    block.close();
    return safe_data_between_modules<win::path>(result);
  } catch (const utils::item_not_found_exception&) {
    return safe_data_between_modules<win::path>(utils::filesystem::get_temp_directory(L"Quillmere"));
  }
}

}  // namespace vfs
