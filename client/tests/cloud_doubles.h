// Test doubles of cloud directories and files: in-memory items derived from the cloud classes, so
// the algorithms take their server-side paths, with a log of the requests the service received.
#pragma once

#include "client/cloud/items.h"
#include "client/vfs/exceptions.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace cloud_double {

// This one is a struct of its own because it has to answer is_flagged itself; the plain aliases
// below keep whatever default_exception_impl provides.
struct exists_error : default_exception_impl<vfs::item_already_exists_exception> {
  using default_exception_impl::default_exception_impl;
  bool is_flagged() const override { return false; }
};
using not_found_error = default_exception_impl<vfs::item_not_found_exception>;
using clientside_error = default_exception_impl<vfs::required_clientside_implementation>;
using positioning_error = default_exception_impl<vfs::file_positioning_exception>;
using busy_error = default_exception_impl<vfs::folder_busy_exception>;

// Being noreturn lets overrides with a return type consist of this call alone. An algorithm that
// reaches such an override gets a std::logic_error instead of a made-up value.
[[noreturn]] inline void unused() { throw std::logic_error("not used by the algorithms"); }

// What the service was asked, in order, and the failures it is told to answer with.
struct service {
  // Guards the request log and the failure counters. It is not recursive, so code holding it must
  // not call log or log_copy.
  std::mutex lock;
  std::vector<std::string> requests;
  bool refuse_copies = false;        // status 422: the client must copy through the streams
  // Each read that finds this above zero takes one off and throws. With 1, the first read fails
  // and the next one delivers bytes.
  int positioning_failures = 0;      // downloads rejected for their position
  // Counted down by file copies and moves, not by folder operations, and looked at before
  // refuse_copies. With 2 set, two transfers answer busy and the third goes on to the remaining
  // checks.
  int busy_failures = 0;             // folder busy answers
  bool moves_meet_names = false;     // folder moves answer that the name exists in the target
  std::wstring failing_copy;         // the folder whose server-side copy fails
  void log(const std::string& request) {
    std::lock_guard<std::mutex> guard(lock);
    requests.push_back(request);
  }
  // Returns a copy made under the lock, so a test can examine it while other threads still log.
  std::vector<std::string> log_copy() {
    std::lock_guard<std::mutex> guard(lock);
    return requests;
  }
};

// Narrows character by character, which equals UTF-8 for ASCII text only. Names given to the
// doubles have to be ASCII for the logged requests and ids to match them.
inline std::string utf8(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The files below need only a pointer to their folder. Their close and transfer call into it, so
// those two are defined after the folder classes, where this type is complete.
class directory_base;

// An in-memory file that keeps its committed content apart from the bytes being written. Writing
// runs open, write, close; until a close without discard, readers still get the old content. The
// service is held by reference and the folder by raw pointer, so both must outlive the file.
// Per-file state has no lock of its own.
template <class Base, int Attributes>
class memory_file : public Base {
 public:
  // The base gets a null session and an empty row, so whatever the algorithms ask for has to come
  // from the overrides here. A null parent makes a file that stands alone and is listed nowhere.
  memory_file(service& server, directory_base* parent, std::wstring name, std::string content, std::int64_t time)
      : Base(boost::shared_ptr<vfs_quillmere::session>(), vfs_quillmere::directory_cache_storage_db::record_files()),
        server_(server), parent_(parent), name_(std::move(name)), content_(std::move(content)), time_(time) {}

  // Counts successful opens only, as an attempt on an already open file throws before the
  // increment.
  int opens = 0;  // how often the content was opened

  // The item.
  vfs::safe_data_between_modules<std::wstring> get_name() override { return vfs::safe_data_between_modules<std::wstring>(name_); }
  vfs::safe_data_between_modules<std::string> get_id(bool) override {
    return vfs::safe_data_between_modules<std::string>("file:" + utf8(name_));
  }
  vfs::safe_data_between_modules<std::string> get_description() override { return {}; }
  void set_description(const std::string&) override { unused(); }
  int get_type() override { return vfs::item::type_file; }
  boost::shared_ptr<vfs::item::item_thumbnail> get_thumbnail() override { unused(); }
  void set_access(int) override { unused(); }
  int get_access() override { return 0; }
  vfs::safe_data_between_modules<std::string> get_link() override {
    return vfs::safe_data_between_modules<std::string>(committed_ ? "https://link/" + utf8(name_) : "");
  }
  std::int64_t get_creation_time() override { return time_; }
  std::int64_t get_modification_time(bool) override { return time_; }
  std::int64_t get_deletion_time() override { return 0; }
  void restore() override { unused(); }
  int get_attributes() override { return Attributes; }
  void set_attributes(int) override { unused(); }
  int get_user_access_mode() override { return 0; }

  // The file.
  vfs::safe_data_between_modules<std::string> get_direct_link() override { return text("direct"); }
  vfs::safe_data_between_modules<std::string> get_direct_link2() override { return text("direct2"); }
  vfs::safe_data_between_modules<std::string> get_stream_link() override { return text("stream"); }
  vfs::safe_data_between_modules<std::string> get_stream_link2() override { return text("stream2"); }
  vfs::safe_data_between_modules<std::string> get_html_embed() override { unused(); }
  vfs::safe_data_between_modules<std::string> get_edit_link() override { unused(); }
  boost::shared_ptr<vfs::file> copy(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite, int) override {
    return transfer("copy", dst_dir, overwrite);
  }
  boost::shared_ptr<vfs::file> move(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite) override {
    return transfer("move", dst_dir, overwrite);
  }
  double get_price() override { return 0; }
  void set_price(double) override { unused(); }
  bool has_password() override { return false; }
  void set_password(const std::string&) override { unused(); }
  // A nonzero mode_ marks the file as open, so the mode passed in must not be zero. Opening for
  // writing empties the buffer and records the hash and size at once, but leaves content_
  // untouched, so a discarded upload loses nothing of the old content.
  void open(int mode, std::int64_t size, const std::string& hash, boost::shared_ptr<vfs::algorithm_controller>) override {
    if (mode_) throw std::runtime_error("File is already opened");
    ++opens;
    mode_ = mode;
    pos_ = 0;
    if (mode & vfs::file::modeWrite) {
      buffer_.clear();
      hash_ = hash;
      declared_size_ = size;
    }
  }
  void close(std::int64_t time, bool discard) override;
  bool is_bof() override { return pos_ == 0; }
  // The end is measured against the committed content, not against bytes written since the open.
  bool is_eof() override { return pos_ >= content_.size(); }
  int get_open_mode() override { return mode_; }
  std::int64_t get_pos() override { return static_cast<std::int64_t>(pos_); }
  // The second argument is ignored and the offset counts from the start of the file. It has to lie
  // between zero and the content size, because read subtracts the position from that size.
  void seek(std::int64_t offset, int) override { pos_ = static_cast<std::size_t>(offset); }
  // Returns at most what is left: 13 bytes read with a length of 8 give 8, then 5, then 0. An
  // injected failure is thrown before the position moves, so a repeated read starts at the same
  // byte.
  int read(char* buffer, int length) override {
    {
      // The block releases the service's lock before the content is copied; only the counter needs
      // it.
      std::lock_guard<std::mutex> guard(server_.lock);
      if (server_.positioning_failures > 0) {
        --server_.positioning_failures;
        throw positioning_error("Wrong position");
      }
    }
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), content_.size() - pos_);
    content_.copy(buffer, n, pos_);
    pos_ += n;
    return static_cast<int>(n);
  }
  // Appends to the buffer whatever the position is and accepts the full length. The progress
  // report pairs the size declared at open with the bytes buffered so far, so a wrong declared
  // size shows up in the callback's total.
  int write(const char* data, int length) override {
    buffer_.append(data, static_cast<std::size_t>(length));
    // A cloud file's upload reports its bytes through the attached callback, as the transport does.
    if (progress_) progress_->on_bytes_transferred(declared_size_, static_cast<std::int64_t>(buffer_.size()));
    return length;
  }
  // The callback stays attached across close and later opens until another one, or null, replaces
  // it.
  void set_transfer_callback(boost::shared_ptr<vfs::file_transfer_progress_callback> callback) override {
    progress_ = std::move(callback);
  }
  // Zero until the first commit. While a committed file is being rewritten, this is still the size
  // of the old content.
  std::int64_t get_size() override { return committed_ ? static_cast<std::int64_t>(content_.size()) : 0; }
  std::int64_t get_access_time() override { return time_; }
  void set_modification_time(std::int64_t time) override { time_ = time; }
  int get_version() override { return 0; }
  boost::shared_ptr<std::list<vfs::file::version_info>> get_versions() override { unused(); }
  boost::shared_ptr<vfs::file> get_version_file(const vfs::file::version_info&) override { unused(); }
  void remove_file_version(const vfs::file::version_info&) override { unused(); }
  // Hands back the hash given to the latest open for writing; nothing is computed from the
  // content. A file made directly with content has an empty hash.
  vfs::safe_data_between_modules<std::string> get_hash() override { return vfs::safe_data_between_modules<std::string>(hash_); }

  boost::shared_ptr<vfs_quillmere::session> get_session() override { return {}; }
  std::string get_server_id() override { return "file:" + utf8(name_); }
  std::string get_user_id() override { return {}; }
  vfs_quillmere::transport::request_args make_request_args(const std::string&) override { unused(); }
  void set_name(const win::path&) override { unused(); }

  std::string content() const { return content_; }
  std::string received_hash() const { return hash_; }
  // Turns a freshly made file into one whose upload is unfinished: no link, size zero and time
  // zero. The close that commits it sets the time only if it is given one above zero.
  void set_uncommitted() { committed_ = false; time_ = 0; }

 private:
  vfs::safe_data_between_modules<std::string> text(const char* kind) {
    return vfs::safe_data_between_modules<std::string>(std::string(kind) + ":" + utf8(name_));
  }
  boost::shared_ptr<vfs::file> transfer(const char* kind, const boost::shared_ptr<vfs::directory>& dst_dir,
                                        bool overwrite);

  service& server_;
  directory_base* parent_;
  std::wstring name_;
  std::string content_;
  std::int64_t time_;
  // True from the start because files made with content count as present on the service; open_file
  // clears it for the ones it creates.
  bool committed_ = true;
  int mode_ = 0;
  std::size_t pos_ = 0;
  // Bytes of the upload in progress. They become content_ in close, or are left behind on discard
  // and cleared by the next open for writing.
  std::string buffer_;
  std::string hash_;
  boost::shared_ptr<vfs::file_transfer_progress_callback> progress_;
  std::int64_t declared_size_ = 0;
};

// The listing and file creation every double folder shares.
class directory_base {
 public:
  virtual ~directory_base() = default;
  service& server;
  std::wstring name;
  // Not owned, and null for a folder that was not created under another one. Moving a folder uses
  // it without a check, so only a folder listed in a parent can be moved.
  directory_base* parent = nullptr;
  // Guards listed and pending. It is not recursive, and most methods here take it themselves, so
  // it must not be held while calling them on the same folder.
  std::mutex lock;
  std::map<std::wstring, boost::shared_ptr<vfs::item>> listed;
  // Lookups and listings do not see these files. One leaves when its close commits it, or when its
  // name is removed; a discarded upload stays here, unlisted.
  std::map<std::wstring, boost::shared_ptr<vfs::file>> pending;  // created, not yet committed

  directory_base(service& s, std::wstring n) : server(s), name(std::move(n)) {}
  // Only builds the file. The caller decides whether it goes to listed, as add does, or to
  // pending, as open_file does.
  virtual boost::shared_ptr<vfs::file> make_file(const std::wstring& file_name, std::string content,
                                                  std::int64_t time) = 0;
  // A new empty folder of the same kind below this one.
  virtual boost::shared_ptr<vfs::directory> make_folder(const std::wstring& folder_name) = 0;

  // Lists the file as committed and replaces any item of that name without asking. Overwriting
  // transfers rely on this, so the check for an existing name belongs to the caller.
  boost::shared_ptr<vfs::file> add(const std::wstring& file_name, std::string content, std::int64_t time = 1000) {
    auto f = make_file(file_name, std::move(content), time);
    std::lock_guard<std::mutex> guard(lock);
    listed[file_name] = f;
    return f;
  }
  boost::shared_ptr<vfs::directory> add_folder(const std::wstring& folder_name) {
    auto d = make_folder(folder_name);
    std::lock_guard<std::mutex> guard(lock);
    listed[folder_name] = d;
    return d;
  }
  // Lists an existing object under a name, without copying it or changing its parent pointer; a
  // folder move updates that pointer separately.
  void adopt(const std::wstring& item_name, const boost::shared_ptr<vfs::item>& subject) {
    std::lock_guard<std::mutex> guard(lock);
    listed[item_name] = subject;
  }
  boost::shared_ptr<vfs::item> find_item(const std::wstring& item_name) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = listed.find(item_name);
    return found == listed.end() ? nullptr : found->second;
  }
  // Null when the name is missing and also when it belongs to a folder, which is how open_file
  // tells the two kinds apart.
  boost::shared_ptr<vfs::file> find(const std::wstring& file_name) {
    return boost::dynamic_pointer_cast<vfs::file>(find_item(file_name));
  }
  boost::shared_ptr<directory_base> folder(const std::wstring& folder_name) {
    return boost::dynamic_pointer_cast<directory_base>(find_item(folder_name));
  }
  // Makes a finished upload visible. A file rewritten in place has no pending entry and is already
  // listed, so finding nothing is normal and ends quietly.
  void commit(const std::wstring& file_name) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = pending.find(file_name);
    if (found == pending.end()) return;
    listed[file_name] = found->second;
    pending.erase(found);
  }
  // Clears both maps, so an unfinished upload of that name goes too. An unknown name is no error.
  void remove(const std::wstring& item_name) {
    std::lock_guard<std::mutex> guard(lock);
    listed.erase(item_name);
    pending.erase(item_name);
  }
  // Names come out sorted by the map's key order, not in the order they were added, so expected
  // lists in tests have to be sorted too.
  std::vector<std::wstring> names() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::wstring> result;
    for (const auto& [n, i] : listed) result.push_back(n);
    return result;
  }
};

// Joins two views of one folder: the algorithms use the cloud directory interface from Base, while
// the doubles work on the directory_base part. File fixes the type of the files created here and
// of those that a folder copy picks up.
template <class Base, int Attributes, class File>
class memory_directory : public Base, public cloud_double::directory_base {
 public:
  // The cloud folder part is built from an empty row and no session: every operation the
  // algorithms use is answered here.
  memory_directory(service& s, std::wstring n)
      : Base(nullptr, vfs_quillmere::directory_cache_storage_db::record_directories()),
        cloud_double::directory_base(s, std::move(n)) {}

  // Passes this folder as the file's parent, which is how a later close or move finds the listing
  // to change.
  boost::shared_ptr<vfs::file> make_file(const std::wstring& file_name, std::string content,
                                         std::int64_t time) override {
    return boost::make_shared<File>(server, this, file_name, std::move(content), time);
  }
  // Creates the same kind of folder, so one made below an encrypted folder is encrypted as well.
  // The constructor takes no parent, so it is set right after.
  boost::shared_ptr<vfs::directory> make_folder(const std::wstring& folder_name) override {
    auto made = boost::make_shared<memory_directory>(server, folder_name);
    made->parent = this;
    return made;
  }

  vfs::safe_data_between_modules<std::wstring> get_name() override { return vfs::safe_data_between_modules<std::wstring>(name); }
  vfs::safe_data_between_modules<std::string> get_id(bool) override {
    return vfs::safe_data_between_modules<std::string>("dir:" + utf8(name));
  }
  vfs::safe_data_between_modules<std::string> get_description() override { return {}; }
  void set_description(const std::string&) override { unused(); }
  int get_type() override { return vfs::item::type_directory; }
  boost::shared_ptr<vfs::item::item_thumbnail> get_thumbnail() override { unused(); }
  void set_access(int) override { unused(); }
  int get_access() override { return 0; }
  vfs::safe_data_between_modules<std::string> get_link() override { return {}; }
  std::int64_t get_creation_time() override { return 0; }
  std::int64_t get_modification_time(bool) override { return 0; }
  std::int64_t get_deletion_time() override { return 0; }
  void restore() override { unused(); }
  int get_attributes() override { return Attributes; }
  void set_attributes(int) override { unused(); }
  int get_user_access_mode() override { return 0; }

  // The double's listing is always current.
  bool refresh() override { return false; }
  // A new list on each call, holding the same item objects. Later additions or removals do not
  // alter a list already handed out, and unfinished uploads are not in it.
  boost::shared_ptr<vfs::item_list> get_items() override {
    auto items = boost::make_shared<vfs::item_list>();
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [n, f] : listed) items->push_back(f);
    return items;
  }
  bool is_empty() override {
    std::lock_guard<std::mutex> guard(lock);
    return listed.empty();
  }
  bool is_homefolder() override { return false; }
  bool is_share() override { return false; }
  bool is_versioning_supported() override { return true; }
  bool is_virtual() override { return false; }
  int get_permissions() override { return 0; }
  void set_permissions(int) override { unused(); }
  int get_directory_type() override { return 0; }
  // Throws for a missing name, where find_item returns null; code that only wants to probe should
  // use the latter.
  boost::shared_ptr<vfs::item> get_item(const std::wstring& item_name, bool) override {
    auto f = find_item(item_name);
    if (!f) throw not_found_error("Item not found");
    return f;
  }
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string&, bool) override { unused(); }
  void rename_item(const std::wstring&, const std::wstring&) override { unused(); }
  void rename_item(boost::shared_ptr<vfs::item>, const std::wstring&) override { unused(); }
  // Logged whether or not the item exists, and a missing one raises no error. The trash flag
  // affects neither the log nor the result.
  void delete_item(const std::wstring& item_name, bool) override {
    server.log("delete " + utf8(item_name));
    remove(item_name);
  }
  // Goes by the child's name, so whatever is listed here under that name is removed, even if it is
  // a different object.
  void delete_item(boost::shared_ptr<vfs::item> child, bool to_trash) override {
    delete_item(child->get_name().get(), to_trash);
  }
  boost::shared_ptr<vfs::file> create_file(const std::wstring&) override { unused(); }
  boost::shared_ptr<vfs::file> create_file(const std::wstring&, std::int64_t) override { unused(); }
  // An existing file is reopened in place if the mode allows it; otherwise a new one is made and
  // waits in pending. In both cases the file is returned already open, and the caller must close
  // it for the content to take effect.
  boost::shared_ptr<vfs::file> open_file(const std::wstring& file_name, int mode, std::int64_t size,
                                         const std::string& hash) override {
    server.log("create " + utf8(file_name) + " mode=" + std::to_string(mode) + " size=" + std::to_string(size) +
               " hash=" + hash);
    // A folder holding the name is refused whatever the mode says, since modeOpenExisting only
    // applies to files.
    if (find_item(file_name) && !find(file_name)) throw exists_error("Item already exists");
    if (auto existing = find(file_name)) {
      if (!(mode & vfs::file::modeOpenExisting)) throw exists_error("Item already exists");
      // Only the low three bits of the mode reach the file; the log line above keeps the full
      // value.
      existing->open(mode & 7, size, hash, nullptr);
      return existing;
    }
    auto created = boost::static_pointer_cast<File>(make_file(file_name, std::string(), 0));
    // Must come before the file is handed out, because a new file otherwise reports itself as
    // committed, with a link.
    created->set_uncommitted();
    created->open(mode & 7, size, hash, nullptr);
    // Locked only now: find_item and find take the same mutex, so holding it from the start would
    // deadlock.
    std::lock_guard<std::mutex> guard(lock);
    pending[file_name] = created;
    return created;
  }
  boost::shared_ptr<vfs::file> create_file_type(const std::string&) override { unused(); }
  boost::shared_ptr<vfs::directory> create_directory(const std::wstring& folder_name, int) override {
    server.log("mkdir " + utf8(folder_name));
    if (find_item(folder_name)) throw exists_error("Item already exists");
    return add_folder(folder_name);
  }
  // The whole tree in one request.
  boost::shared_ptr<vfs::directory> move(boost::shared_ptr<vfs::directory> dst_dir) override {
    // Logged before any check, so a refused move also shows up in the requests.
    server.log("move folder " + utf8(name));
    auto target = dynamic_cast<cloud_double::directory_base*>(dst_dir.get());
    // The switch forces this answer even when the target has no such name. Nothing has been
    // changed yet, so both folders stay as they were.
    if (server.moves_meet_names || target->find_item(name)) throw exists_error("Item already exists");
    // Fetches the shared pointer that owns this folder. It keeps the object alive when the old
    // parent drops its entry and is also what the call returns.
    auto self = parent->find_item(name);
    target->adopt(name, self);
    parent->remove(name);
    // Changed last, because the two uses of the old parent above still need it.
    parent = target;
    return boost::dynamic_pointer_cast<vfs::directory>(self);
  }
  // This level with its files; subfolders only when recursive.
  boost::shared_ptr<vfs::directory> copy(boost::shared_ptr<vfs::directory> dst_dir, bool recursive) override {
    server.log("copy folder " + utf8(name) + " recursive=" + (recursive ? "1" : "0"));
    // Fails before anything is created, so the target holds no half-made folder afterwards.
    if (name == server.failing_copy) throw busy_error("Folder busy");
    auto target = dynamic_cast<cloud_double::directory_base*>(dst_dir.get());
    if (target->find_item(name)) throw exists_error("Item already exists");
    // The target creates the new folder, so the copy is of the target's kind rather than this
    // folder's.
    auto made = target->add_folder(name);
    auto made_base = dynamic_cast<cloud_double::directory_base*>(made.get());
    // Holds only this folder's lock; each add in the loop takes the new folder's own one, a
    // different mutex.
    std::lock_guard<std::mutex> guard(lock);
    // Only items of this folder's File type are carried over, each as a new file with the same
    // content and modification time.
    for (const auto& [n, i] : listed)
      if (auto f = boost::dynamic_pointer_cast<File>(i)) made_base->add(n, f->content(), f->get_modification_time(false));
    return made;
  }
  void sharing(const std::string&) override { unused(); }
  void set_share_mode(const std::string&, int) override { unused(); }
  void delete_sharing_with_user(const std::string&) override { unused(); }
  boost::shared_ptr<std::list<boost::shared_ptr<vfs::directory::sharewith_item>>> get_sharewith_items(bool) override {
    unused();
  }
  void set_access_with_child_files(int) override { unused(); }

  boost::shared_ptr<vfs_quillmere::session> get_session() override { return {}; }
};

template <class Base, int Attributes>
void memory_file<Base, Attributes>::close(std::int64_t time, bool discard) {
  // Closing a file that is not open does nothing, so a second close neither commits nor logs
  // again.
  if (!mode_) return;
  const bool writing = (mode_ & vfs::file::modeWrite) != 0;
  // Reset before the early return below, so the file can be opened again after reading or a
  // discarded write.
  mode_ = 0;
  // After a discard the old content, time and commit state remain, and a new file stays out of its
  // folder's listing.
  if (!writing || discard) return;
  // Replaces the content as a whole: a shorter upload leaves no tail of the older, longer one.
  content_ = buffer_;
  // Zero or a negative time means none was given, and the earlier one is kept.
  if (time > 0) time_ = time;
  committed_ = true;
  server_.log("commit " + utf8(name_));
  // A file without a folder is complete at this point; otherwise the folder moves it from pending
  // to listed.
  if (parent_) parent_->commit(name_);
}

template <class Base, int Attributes>
boost::shared_ptr<vfs::file> memory_file<Base, Attributes>::transfer(const char* kind,
                                                                    const boost::shared_ptr<vfs::directory>& dst_dir,
                                                                    bool overwrite) {
  // Logged before the lock below is taken, since log locks the same mutex. Refused attempts are
  // therefore counted as well: one busy answer followed by a success leaves two entries.
  server_.log(std::string(kind) + " " + utf8(name_) + " overwrite=" + (overwrite ? "1" : "0"));
  {
    std::lock_guard<std::mutex> guard(server_.lock);
    if (server_.busy_failures > 0) {
      --server_.busy_failures;
      throw busy_error("Folder busy");
    }
    if (server_.refuse_copies) throw clientside_error("The service cannot copy this file");
  }
  // The destination has to be one of the double folders, as the result of the cast is used
  // unchecked.
  auto target = dynamic_cast<directory_base*>(dst_dir.get());
  if (target->find(name_) && !overwrite) throw exists_error("Item already exists");
  // Creates a new file of the target's kind instead of passing this object on. Content and time go
  // along; the recorded hash and the count of opens do not.
  auto result = target->add(name_, content_, time_);
  // The source entry goes only after the target has its file. For a file without a folder there is
  // nothing to remove, and a move then acts like a copy.
  if (std::string(kind) == "move" && parent_) parent_->remove(name_);
  return result;
}

using plain_file = memory_file<vfs_quillmere::file, 0>;
using secure_file = memory_file<vfs_quillmere::encrypted_file, vfs::item::attribute_encrypted>;
using plain_folder = memory_directory<vfs_quillmere::directory, vfs::item::attribute_directory, plain_file>;
using secure_folder = memory_directory<vfs_quillmere::encrypted_directory,
                                       vfs::item::attribute_directory | vfs::item::attribute_encrypted, secure_file>;
using shared_folder = memory_directory<vfs_quillmere::shared_directory, vfs::item::attribute_directory, plain_file>;

}  // namespace cloud_double
