// The cloud emulator's transfers: uploads in chunks, downloads and thumbnails.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <zlib.h>

namespace qm_testing {

namespace {

// Inflates a zlib stream as the client's deflate filter writes it.
bool inflate_zlib(const std::string& in, std::string& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  char buffer[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;  // truncated input
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

// A 1x1 PNG: the thumbnail of files without one of their own.
const unsigned char default_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

// ---- transfers -----------------------------------------------------------------------------------

std::string cloud_emulator::impl::new_upload(const node& file) {
  std::string temp = "upload-" + std::to_string(next_upload++);
  uploads[temp] = pending_upload{file.owner, file.id, std::string()};
  return temp;
}

answer cloud_emulator::impl::h_create_file(call& c) {
  account& a = require_session(c);
  node& parent = require_folder(a, c.require("folder_id"));
  if (in_trash(parent)) fail(403, "Folder is in the trash");
  std::string name = c.require("file_name");
  check_name(name);
  node* file = sibling_named(parent.id, name);
  if (file && (file->folder || c.get("open_if_exists") != "1")) fail(409, "An item with this name already exists");
  if (!file) file = &make_node(parent.owner, parent.id, name, false);
  std::int64_t stamp = tick();
  touch_folder(parent.id, stamp);
  json_value v = file_record(*file);
  v.merge(options_record(new_upload(*file), c.get("file_hash")));
  return with_time(v, stamp);
}

answer cloud_emulator::impl::h_open_upload(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"));
  if (in_trash(file)) fail(403, "File is in the trash");
  return json_answer(options_record(new_upload(file), c.get("file_hash")));
}

pending_upload& cloud_emulator::impl::require_upload(const account& a, const call& c) {
  auto it = uploads.find(c.require("temp_location"));
  if (it == uploads.end() || it->second.owner != lower_ascii(a.settings.user_name)) fail(404, "Upload not found");
  return it->second;
}

answer cloud_emulator::impl::h_upload_chunk(call& c) {
  account& a = require_session(c);
  pending_upload& up = require_upload(a, c);
  std::int64_t offset = to_int64(c.require("chunk_offset"), "chunk_offset");
  std::int64_t size = to_int64(c.require("chunk_size"), "chunk_size");
  if (offset < 0 || static_cast<std::size_t>(offset) > up.data.size()) fail(400, "Chunk offset out of order");
  if (static_cast<std::size_t>(size) != c.file_data.size()) fail(400, "Chunk size mismatch");
  // A chunk sent again replaces what it sent before.
  up.data.resize(static_cast<std::size_t>(offset));
  up.data += c.file_data;
  json_value v = json_value::object();
  v.set("TotalWritten", static_cast<std::int64_t>(c.file_data.size()));
  return json_answer(v);
}

answer cloud_emulator::impl::h_close_upload(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"));
  std::string data;
  if (c.has("temp_location")) {
    pending_upload& up = require_upload(a, c);
    if (up.file_id != file.id) fail(400, "Upload belongs to another file");
    if (c.get("file_compressed") == "1") {
      if (!inflate_zlib(up.data, data)) fail(400, "Compressed data is damaged");
    } else {
      data = up.data;
    }
  } else {
    auto known = known_content.find(lower_ascii(c.require("file_hash")));
    if (known == known_content.end()) fail(400, "Unknown file hash");
    data = known->second;
  }
  if (to_int64(c.require("file_size"), "file_size") != static_cast<std::int64_t>(data.size()))
    fail(400, "File size mismatch");
  if (c.has("file_hash") && !c.get("file_hash").empty() && lower_ascii(c.get("file_hash")) != md5_hex(data))
    fail(400, "File hash mismatch");
  if (c.has("temp_location")) uploads.erase(c.get("temp_location"));
  commit_content(file, std::move(data), c.has("file_time") ? to_int64(c.get("file_time"), "file_time") : 0);
  std::int64_t stamp = tick();
  touch_folder(file.parent, stamp);
  return with_time(file_record(file), stamp);
}

answer cloud_emulator::impl::h_download(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"), true);
  std::int64_t offset = c.has("offset") ? to_int64(c.get("offset"), "offset") : 0;
  if (offset < 0 || static_cast<std::size_t>(offset) > file.content.size()) fail(400, "Offset out of range");
  answer out;
  out.content_type = "application/octet-stream";
  out.body = file.content.substr(static_cast<std::size_t>(offset));
  return out;
}

answer cloud_emulator::impl::h_thumbnail(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"));
  answer out;
  out.content_type = "image/png";
  auto it = thumbnails.find(file.id);
  out.body = it != thumbnails.end() ? it->second
                                    : std::string(reinterpret_cast<const char*>(default_png), sizeof default_png);
  return out;
}

void cloud_emulator::set_thumbnail(const std::string& file_id, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->thumbnails[file_id] = bytes;
}

void cloud_emulator::set_upload_options(const upload_options& options) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->upload = options;
}

}  // namespace qm_testing
