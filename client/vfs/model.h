// The virtual file system model: items, directories, files, providers and their mix-in interfaces.
#pragma once
// Other programs call these interfaces through their virtual tables, so the order of the virtual
// operations of every class below is part of the library's interface, slot for slot: never
// reorder, insert or remove one.

#include "client/vfs/records.h"
#include "client/vfs/safe_data.h"
#include "platform/files/path.h"

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace vfs {

// Declares the abstract interfaces through which callers reach a file system without knowing its
// provider. A client hands out directories, and directories list, create and open further items,
// nearly all passed on in shared pointers. Directory and file both extend item, so its sixteen
// operations come first in each and their own numbering goes on from 17. Abilities that only some
// objects have, such as caching or tracing, are separate classes that a caller reaches by dynamic
// cast.
class algorithm_controller;
class file_transfer_progress_callback;
class directory;
// Declared ahead because directory's operations return files while file's operations take
// directories, so neither class can be defined first without this.
class file;

// The common interface of every file and directory.
class item {
 public:
  // Answers of get_type.
  static constexpr int type_directory = 1;
  static constexpr int type_file = 2;
  // Attribute flags of get_attributes; set_attributes reads only the first three.
  static constexpr int attribute_readonly = 0x01;
  // Each flag is its own bit, so they combine: a hidden, read-only folder answers 0x01 + 0x02 +
  // 0x08 = 0x0B.
  static constexpr int attribute_hidden = 0x02;
  static constexpr int attribute_system = 0x04;
  static constexpr int attribute_directory = 0x08;
  static constexpr int attribute_encrypted = 0x10;
  static constexpr int attribute_local = 0x20;
  static constexpr int attribute_reparse_point = 0x40;

  // The picture of an item: its bytes in shared ownership (none when empty) and their count.
  struct item_thumbnail {
    // The array does not know its own length, so size must be set together with it and readers
    // must stay below size.
    boost::shared_array<unsigned char> data;
    unsigned int size = 0;
  };

  // Defined in model.cpp, so the type information that dynamic casts rely on has one home. Being
  // virtual, it also takes its place in the table ahead of get_name; the numbers beside the
  // operations do not count it.
  virtual ~item();
  virtual safe_data_between_modules<std::wstring> get_name() = 0;                      // 1
  virtual safe_data_between_modules<std::string> get_id(bool without_session) = 0;     // 2
  virtual safe_data_between_modules<std::string> get_description() = 0;                // 3
  virtual void set_description(const std::string& description) = 0;                    // 4
  // Answers type_directory or type_file, which lets a caller tell the kind of a listed item before
  // casting it.
  virtual int get_type() = 0;                                                          // 5
  virtual boost::shared_ptr<item_thumbnail> get_thumbnail() = 0;                       // 6
  virtual void set_access(int access) = 0;                                             // 7
  virtual int get_access() = 0;                                                        // 8
  virtual safe_data_between_modules<std::string> get_link() = 0;                       // 9
  virtual std::int64_t get_creation_time() = 0;                                        // 10
  virtual std::int64_t get_modification_time(bool refresh) = 0;                        // 11
  virtual std::int64_t get_deletion_time() = 0;                                        // 12
  virtual void restore() = 0;                                                          // 13
  virtual int get_attributes() = 0;                                                    // 14
  virtual void set_attributes(int attributes) = 0;                                     // 15
  // The last slot that both kinds share. One more operation here would move every later one:
  // get_items and get_direct_link, both 17 now, would become 18, and programs built earlier would
  // call the wrong functions.
  virtual int get_user_access_mode() = 0;                                              // 16
};

using item_list = std::list<boost::shared_ptr<item>>;

// Children are addressed either by name or by pointer, hence the pairs of rename_item and
// delete_item. A listing mixes files and directories in one list of items, so a caller must check
// the kind of each before using more than the common interface.
class directory : public item {
 public:
  // Flags of get_directory_type.
  static constexpr int directory_plain = 0;
  // The values from here on are single bits and can be combined, for example 128 + 512 = 640 for
  // trash and shared. Plain is 0, so it cannot be tested with a bit mask, only by comparing the
  // whole value.
  static constexpr int directory_root = 1;
  static constexpr int directory_shared_container = 32;
  static constexpr int directory_shared_user = 64;
  static constexpr int directory_trash = 128;
  static constexpr int directory_shared = 512;

  // One user a folder is shared with.
  struct sharewith_item {
    std::string sharing_id;  // "SharingID"
    std::string name;        // "Name"
    int share_mode = 0;      // "ShareMode"
  };

  // Overrides the virtual destructor of item, so it adds no new slot and the numbering simply goes
  // on.
  ~directory() override;
  virtual boost::shared_ptr<item_list> get_items() = 0;                                           // 17
  virtual bool is_empty() = 0;                                                                    // 18
  virtual bool is_homefolder() = 0;                                                               // 19
  virtual bool is_share() = 0;                                                                    // 20
  virtual bool is_versioning_supported() = 0;                                                     // 21
  virtual bool is_virtual() = 0;                                                                  // 22
  virtual int get_permissions() = 0;                                                              // 23
  virtual void set_permissions(int permissions) = 0;                                              // 24
  virtual int get_directory_type() = 0;                                                           // 25
  virtual boost::shared_ptr<item> get_item(const std::wstring& name, bool refresh) = 0;           // 26
  virtual boost::shared_ptr<item> get_item_by_id(const std::string& id, bool refresh) = 0;        // 27
  // The two overloads own separate slots. Swapping their declarations would send callers built
  // earlier into the other one, with arguments of the wrong type.
  virtual void rename_item(const std::wstring& old_name, const std::wstring& new_name) = 0;       // 28
  virtual void rename_item(boost::shared_ptr<item> child, const std::wstring& new_name) = 0;      // 29
  virtual void delete_item(const std::wstring& name, bool to_trash) = 0;                          // 30
  virtual void delete_item(boost::shared_ptr<item> child, bool to_trash) = 0;                     // 31
  virtual boost::shared_ptr<file> create_file(const std::wstring& name) = 0;                      // 32
  // An overload and not a default argument on the form above, which would give both calls a single
  // slot and shift all that follow.
  virtual boost::shared_ptr<file> create_file(const std::wstring& name, std::int64_t size) = 0;   // 33
  virtual boost::shared_ptr<file> open_file(const std::wstring& name, int mode, std::int64_t size,
                                            const std::string& hash) = 0;                         // 34
  virtual boost::shared_ptr<file> create_file_type(const std::string& document_type) = 0;         // 35
  virtual boost::shared_ptr<directory> create_directory(const std::wstring& name, int flags) = 0; // 36
  // Directory and file order move and copy differently: move is 37 and copy 38 here, while in file
  // copy is 23 and move 24. They are unrelated functions with different parameters, so an item
  // must be cast to its real kind before either is called.
  virtual boost::shared_ptr<directory> move(boost::shared_ptr<directory> dst_dir) = 0;            // 37
  virtual boost::shared_ptr<directory> copy(boost::shared_ptr<directory> dst_dir, bool recursive) = 0;  // 38
  virtual void sharing(const std::string& sharewithuser_id) = 0;                                  // 39
  virtual void set_share_mode(const std::string& sharewithuser_id, int share_mode) = 0;           // 40
  virtual void delete_sharing_with_user(const std::string& sharewithuser_id) = 0;                 // 41
  virtual boost::shared_ptr<std::list<boost::shared_ptr<sharewith_item>>> get_sharewith_items(bool refresh) = 0;  // 42
  virtual void set_access_with_child_files(int access) = 0;                                       // 43
};

// The mode and the position belong to the object and not to a separate handle. Two users of one
// file object would therefore move each other's position, so reading in two places at once calls
// for two objects.
class file : public item {
 public:
  // Open modes.
  static constexpr int modeRead = 0x01;
  // Modes are bits to be joined: modeWrite, modeTruncate and modeOpenExisting together give 0x02 +
  // 0x04 + 0x08 = 0x0E.
  static constexpr int modeWrite = 0x02;
  static constexpr int modeTruncate = 0x04;
  static constexpr int modeOpenExisting = 0x08;  // open_file: open an existing file instead of failing
  // Stands far above the other modes, at bit 28, and still fits a signed 32-bit int without
  // touching its sign.
  static constexpr int modeDisableDeflate = 0x10000000;

  // One stored version of a cloud file.
  struct version_info {
    // Callers read these fields directly at their offsets, so reordering them or inserting one
    // breaks programs built earlier, just as moving a virtual operation does.
    std::string ID;
    std::string Name;
    std::string Version;
    std::int64_t Size = 0;
    std::int64_t DateUploaded = 0;
    std::int64_t DateModified = 0;
    std::string DirectLink;
    std::string Owner;
  };

  ~file() override;
  virtual safe_data_between_modules<std::string> get_direct_link() = 0;                            // 17
  virtual safe_data_between_modules<std::string> get_direct_link2() = 0;                           // 18
  virtual safe_data_between_modules<std::string> get_stream_link() = 0;                            // 19
  virtual safe_data_between_modules<std::string> get_stream_link2() = 0;                           // 20
  virtual safe_data_between_modules<std::string> get_html_embed() = 0;                             // 21
  virtual safe_data_between_modules<std::string> get_edit_link() = 0;                              // 22
  virtual boost::shared_ptr<file> copy(boost::shared_ptr<directory> dst_dir, bool overwrite_if_exists,
                                       int flags) = 0;                                             // 23
  virtual boost::shared_ptr<file> move(boost::shared_ptr<directory> dst_dir, bool overwrite_if_exists) = 0;  // 24
  virtual double get_price() = 0;                                                                  // 25
  virtual void set_price(double price) = 0;                                                        // 26
  virtual bool has_password() = 0;                                                                 // 27
  virtual void set_password(const std::string& password) = 0;                                      // 28
  // The controller's class is only declared in this header. That is enough to pass a shared
  // pointer along, but code that creates or uses a controller needs its full definition.
  virtual void open(int mode, std::int64_t size, const std::string& hash,
                    boost::shared_ptr<algorithm_controller> controller) = 0;                       // 29
  virtual void close(std::int64_t modification_time, bool discard) = 0;                            // 30
  virtual bool is_bof() = 0;                                                                       // 31
  virtual bool is_eof() = 0;                                                                       // 32
  virtual int get_open_mode() = 0;                                                                 // 33
  virtual std::int64_t get_pos() = 0;                                                              // 34
  virtual void seek(std::int64_t offset, int origin) = 0;                                          // 35
  // Length and result are int while sizes and positions are 64-bit, so one call covers at most
  // 2,147,483,647 bytes and a larger file has to be read in a loop.
  virtual int read(char* buffer, int length) = 0;                                                  // 36
  virtual int write(const char* pdata, int len) = 0;                                               // 37
  virtual std::int64_t get_size() = 0;                                                             // 38
  virtual std::int64_t get_access_time() = 0;                                                      // 39
  virtual void set_modification_time(std::int64_t time) = 0;                                       // 40
  virtual int get_version() = 0;                                                                   // 41
  // The list holds the records by value, unlike the item lists. A copied record stays whole after
  // the list is dropped and can still be given to get_version_file or remove_file_version.
  virtual boost::shared_ptr<std::list<version_info>> get_versions() = 0;                           // 42
  virtual boost::shared_ptr<file> get_version_file(const version_info& version) = 0;               // 43
  virtual void remove_file_version(const version_info& version) = 0;                               // 44
  virtual safe_data_between_modules<std::string> get_hash() = 0;                                   // 45
};

// The caller's two-factor hook of a sign-in.
class login_callback {
 public:
  // Virtual and public, so an implementation supplied by the caller can be destroyed correctly
  // through this interface.
  virtual ~login_callback();
  // The token for the pending sign-in; message is empty the first time, else the last failure.
  virtual safe_data_between_modules<std::string> request_2fa_token(const std::string& session_id,
                                                                   const std::string& message) = 0;
};

// A provider of one file system.
class client {
 public:
  virtual ~client();
  virtual void install() = 0;                                                                      // 1
  virtual int new_profile(const std::string& username, const std::string& passwd, const std::string& verify_passwd,
                          const std::string& email, const std::string& first_name, const std::string& last_name,
                          const proxy_settings& proxy, const connection_settings& connection) = 0;  // 2
  virtual void login(const std::string& session_id, const proxy_settings& proxy,
                     const connection_settings& connection) = 0;                                   // 3
  // Only this form takes the two-factor hook; the session form above has no parameter through
  // which a token could be asked for.
  virtual void login(const std::string& user_name, const std::string& password, const proxy_settings& proxy,
                     const connection_settings& connection, boost::shared_ptr<login_callback> callback) = 0;  // 4
  virtual void logoff() = 0;                                                                       // 5
  virtual bool logged_in() = 0;                                                                    // 6
  virtual int request_authy_token_via_sms(const std::string& session_id, const proxy_settings& proxy,
                                          const connection_settings& connection) = 0;              // 7
  virtual int forgot_password(const std::string& user_name, const proxy_settings& proxy,
                              const connection_settings& connection) = 0;                          // 8
  virtual boost::shared_ptr<directory> get_root_directory() = 0;                                   // 9
  virtual boost::shared_ptr<directory> get_directory(const win::path& path, bool create) = 0;      // 10
  virtual boost::shared_ptr<directory> get_encrypted_directory() = 0;                              // 11
  virtual bool create_directories(const win::path& path) = 0;                                      // 12
  virtual safe_data_between_modules<win::path> get_user_settings_directory() = 0;                  // 13
  virtual safe_data_between_modules<win::path> get_user_temp_directory(int kind) = 0;              // 14
  virtual boost::shared_ptr<user_info> get_user_info() = 0;                                        // 15
  virtual boost::shared_ptr<user_info_ex> get_user_info_ex() = 0;                                  // 16
  // Fills a record that the caller owns, where the two operations above return shared objects
  // instead.
  virtual void get_storage_info(storage_info& info) = 0;                                           // 17
  virtual safe_data_between_modules<std::list<notification>> get_notifications() = 0;              // 18
  virtual safe_data_between_modules<std::string> get_link(int type) = 0;                           // 19
  virtual void empty_trash() = 0;                                                                  // 20
  virtual void send_task_status_notification(const task_status_info& status) = 0;                  // 21
  virtual void send_message_to_support(const std::string& type, const std::string& message,
                                       const std::string& attachment) = 0;                         // 22
  virtual bool check_server_connection(const proxy_settings& proxy, const connection_settings& connection) = 0;  // 23
  virtual void set_api_address_resolve(const std::string& address, int port) = 0;                  // 24
  virtual void set_api_address_resolve_upload(const std::string& address1, const std::string& address2,
                                              const std::string& address3) = 0;                    // 25
};

// Mix-ins, reached by dynamic cast from a directory or file. Those without a destructor slot are
// never deleted through their own type: the shared pointer of the object recorded its deleter.

// A directory whose listing is kept in the directory cache.
class cacheable_directory {
 public:
  virtual bool refresh() = 0;
  virtual boost::shared_ptr<item_list> get_cached_items() = 0;
  virtual boost::shared_ptr<item> get_cached_item(const win::path& name) = 0;
  virtual boost::shared_ptr<item> get_cached_item_by_id(const std::string& id) = 0;
  virtual std::int64_t get_last_request_time() = 0;

 protected:
  // Protected and not virtual, so deleting through this type does not compile and refresh holds
  // the first slot. Making it virtual would put destructor entries into the table and shift the
  // operations.
  ~cacheable_directory() = default;
};

// Kept apart from cacheable_directory although both declare get_last_request_time. A cast must
// name the class that fits the object, otherwise it yields an empty pointer.
class cacheable_file {
 public:
  // The time the file's row was written into the listing cache, 0 when none is cached.
  virtual std::int64_t get_last_request_time() = 0;

 protected:
  ~cacheable_file() = default;
};

class callback_file {
 public:
  // Unlike the mix-ins with protected destructors, this one has destructor entries in its table
  // ahead of set_transfer_callback, so it must stay virtual.
  virtual ~callback_file();
  // An empty pointer detaches the callback.
  virtual void set_transfer_callback(boost::shared_ptr<file_transfer_progress_callback> callback) = 0;
};

// The changes of a watched directory since a given time.
class directory_tracer {
 public:
  // The kinds are one less than the action numbers of the utility watch: action 4, modified,
  // arrives here as kind 3.
  struct tracer_item {
    static constexpr int added = 0;
    static constexpr int removed = 1;
    static constexpr int renamed = 2;  // the entry's new name
    static constexpr int modified = 3;
    // The default equals added, so code that builds an item must set the kind itself or it will
    // pass for a new entry.
    std::int32_t kind = 0;
    std::wstring name;  // relative to the traced directory
  };
  using tracer_list = std::list<boost::shared_ptr<tracer_item>>;

  // To follow a folder, pass the time stored in now as since of the next call; the tests start
  // from 0. The local tracer accepts null for now and flag, and sets flag when its watch reports
  // an overflow, which means the list may lack changes.
  virtual boost::shared_ptr<tracer_list> get_changes(std::int64_t since, std::int64_t* now, bool skip_directories,
                                                     bool* flag) = 0;

 protected:
  // Nobody can delete through this type, yet a local tracer is destroyed in full: its shared
  // pointer was made for the concrete class and only then converted.
  ~directory_tracer() = default;
};

class traceable_directory {
 public:
  // For a local directory whose folder has vanished this throws instead of returning an empty
  // pointer, so callers need to handle both.
  virtual boost::shared_ptr<directory_tracer> create_tracer() = 0;

 protected:
  ~traceable_directory() = default;
};

// The secure folder of a cloud account.
class encrypted_directory {
 public:
  // The "step" of the two authorize requests: ask for the challenge, then prove the password.
  enum authorization_step { challenge = 0, proof = 1 };
  virtual void authorize(const std::string& password) = 0;
  virtual void initialize(const std::string& password) = 0;

 protected:
  ~encrypted_directory() = default;
};

// An item in the cloud trash.
class trashed_item {
 public:
  // A dynamic pointer cast to this type gives an empty pointer for an item without the mix-in, so
  // test the result before calling.
  virtual safe_data_between_modules<win::path> get_original_path() = 0;

 protected:
  ~trashed_item() = default;
};

}  // namespace vfs
