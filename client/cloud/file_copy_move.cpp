// The cloud file's copy and move into another cloud folder, done by the service in one request.
#include "client/cloud/file.h"

#include "client/cloud/directory.h"
#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/transport/exceptions.h"
#include "utils/text_conversion.h"

namespace vfs_quillmere {

namespace {

constexpr int command_file_move_copy = 40;
constexpr int status_client_side = 422;

}  // namespace

boost::shared_ptr<vfs::file> file::copy(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists, int) {
  return copy_move(std::move(dst_dir), false, overwrite_if_exists, std::wstring());
}

boost::shared_ptr<vfs::file> file::copy(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists,
                                        const std::wstring& new_name) {
  return copy_move(std::move(dst_dir), false, overwrite_if_exists, new_name);
}

boost::shared_ptr<vfs::file> file::move(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists) {
  return copy_move(std::move(dst_dir), true, overwrite_if_exists, std::wstring());
}

boost::shared_ptr<vfs::file> file::copy_move(boost::shared_ptr<vfs::directory> destination, bool move,
                                             bool overwrite_if_exists, const std::wstring& new_name) {
  auto* target = destination ? dynamic_cast<directory*>(destination.get()) : nullptr;
  if (!target || destination->get_type() != vfs::item::type_directory)
    throw argument_exception("Wrong type of destination item");

  auto args = make_request_args("src_");
  args.splice(args.end(), target->make_request_args("dst_"));
  args.push_back(transport::make_bool_request_arg("move", move, false));
  args.push_back(transport::make_bool_request_arg("overwrite_if_exists", overwrite_if_exists, false));
  if (!new_name.empty())
    args.push_back(transport::make_text_request_arg("new_file_name", utils::wstring_to_utf8(new_name), false));

  boost::shared_ptr<transport::request_response> answer;
  try {
    answer = owner().request(command_file_move_copy, args, false);
  } catch (const http_error_code_exception& failure) {
    if (failure.get_code() == status_client_side) throw required_clientside_implementation(failure.what());
    throw;
  }
  const auto row = make_list_parser()->parse(*answer, true);
  const long long time = transport::get_response_int64(*answer, "DirUpdateTime");

  if (overwrite_if_exists) {
    // The entry the service replaced is the one under the name the file arrives with, which is
    // the new name when one is given: the source's own name may belong to an unrelated item.
    const win::path arriving = new_name.empty() ? name_ : win::path(new_name);
    boost::shared_ptr<vfs::item> replaced;
    try {
      replaced = target->get_cached_item(arriving);
    } catch (const vfs::item_not_found_exception&) {
    }
    if (auto* cached = dynamic_cast<vfs_quillmere::item*>(replaced.get())) {
      auto holder = cache();
      if (replaced->get_type() == vfs::item::type_directory)
        holder->remove_directory(cached->get_user_id(), cached->get_server_id(), time);
      else
        holder->remove_file(cached->get_user_id(), cached->get_server_id(), time);
    }
  }
  if (move) {
    const long long time_src = transport::get_response_int64(*answer, "DirUpdateTimeSrc");
    auto holder = cache();
    holder->remove_file(get_user_id(), id_, time_src);
  }
  {
    auto holder = cache();
    try {
      holder->put_file(target->get_user_id(), target->get_server_id(), time, *row);
    } catch (const vdb::constraint_exception&) {
      // The destination's listing already holds the name; it is right again after its next listing.
    }
  }
  return target->create_file_object(*row);
}

}  // namespace vfs_quillmere
