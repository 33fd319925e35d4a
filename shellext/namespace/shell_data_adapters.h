// Client-library folders and files over shell data dropped or pasted onto a cloud folder: file
// descriptors with their content streams, CF_HDROP paths and the extension's own items, the
// folder items that carry them, and the exceptions they throw.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/vfs/exceptions.h"
#include "client/vfs/model.h"
#include "platform/com/stream.h"
#include "platform/shell/transfer_formats.h"
#include "shellext/namespace/directory_item.h"

// A failure of an adapter: what() is "<title>: <detail>" in UTF-8.
class CWrapperException : public vfs::exception {
 public:
  explicit CWrapperException(const std::wstring& detail, const std::wstring& title = L"Internal error");
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class CWrapperNotImplementedException : public vfs::not_implemented_exception {
 public:
  explicit CWrapperNotImplementedException(const std::wstring& detail);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class CWrapperItemNotFoundException : public vfs::item_not_found_exception {
 public:
  explicit CWrapperItemNotFoundException(const std::wstring& detail);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The common base of the folder adapters: read-only, every operation a subclass does not give
// throws CWrapperNotImplementedException.
class CVfsDirectoryWrapper : public vfs::directory {
 public:
  vfs::safe_data_between_modules<std::string> get_description() override;
  void set_description(const std::string& description) override;
  int get_type() override { return vfs::item::type_directory; }
  boost::shared_ptr<item_thumbnail> get_thumbnail() override;
  void set_access(int access) override;
  int get_access() override;
  vfs::safe_data_between_modules<std::string> get_link() override;
  std::int64_t get_creation_time() override;
  std::int64_t get_modification_time(bool refresh) override;
  std::int64_t get_deletion_time() override;
  void restore() override;
  int get_attributes() override { return vfs::item::attribute_directory; }
  void set_attributes(int attributes) override;
  int get_user_access_mode() override;

  bool is_empty() override { return false; }
  bool is_homefolder() override;
  bool is_share() override;
  bool is_versioning_supported() override { return false; }
  bool is_virtual() override { return true; }
  int get_permissions() override;
  void set_permissions(int permissions) override;
  int get_directory_type() override { return 0; }
  void rename_item(const std::wstring& old_name, const std::wstring& new_name) override;
  void rename_item(boost::shared_ptr<vfs::item> child, const std::wstring& new_name) override;
  void delete_item(const std::wstring& name, bool to_trash) override;
  void delete_item(boost::shared_ptr<vfs::item> child, bool to_trash) override;
  boost::shared_ptr<vfs::file> create_file(const std::wstring& name) override;
  boost::shared_ptr<vfs::file> create_file(const std::wstring& name, std::int64_t size) override;
  boost::shared_ptr<vfs::file> open_file(const std::wstring& name, int mode, std::int64_t size,
                                         const std::string& hash) override;
  boost::shared_ptr<vfs::file> create_file_type(const std::string& document_type) override;
  boost::shared_ptr<vfs::directory> create_directory(const std::wstring& name, int flags) override;
  boost::shared_ptr<vfs::directory> move(boost::shared_ptr<vfs::directory> dst_dir) override;
  boost::shared_ptr<vfs::directory> copy(boost::shared_ptr<vfs::directory> dst_dir, bool recursive) override;
  void sharing(const std::string& sharewithuser_id) override;
  void set_share_mode(const std::string& sharewithuser_id, int share_mode) override;
  void delete_sharing_with_user(const std::string& sharewithuser_id) override;
  boost::shared_ptr<std::list<boost::shared_ptr<sharewith_item>>> get_sharewith_items(bool refresh) override;
  void set_access_with_child_files(int access) override;
};

// The data object of a descriptor drop, kept marshalled (table-strong) so that every open and
// size look-up, on whatever thread, unmarshals its own reference; the packet is released with
// the last adapter of the drop.
class CMarshalledDataObject {
 public:
  // Throws CWrapperException when the object cannot be marshalled.
  explicit CMarshalledDataObject(IDataObject* data);
  ~CMarshalledDataObject();
  CMarshalledDataObject(const CMarshalledDataObject&) = delete;
  CMarshalledDataObject& operator=(const CMarshalledDataObject&) = delete;
  // A new reference to the data object, or null.
  IDataObject* Unmarshal();

 private:
  IStream* stream = nullptr;
};

// What the adapters of one descriptor drop share: the marshalled data object and the descriptors.
struct file_descriptor_drop {
  std::shared_ptr<CMarshalledDataObject> data;
  std::vector<FILEDESCRIPTORW> descriptors;
};

class CFILEDESCRIPTORDirectory : public CVfsDirectoryWrapper {
 public:
  CFILEDESCRIPTORDirectory(std::shared_ptr<const file_descriptor_drop> drop, UINT index);

  vfs::safe_data_between_modules<std::wstring> get_name() override;
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  std::int64_t get_deletion_time() override { return 0; }
  boost::shared_ptr<vfs::item_list> get_items() override;
  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool refresh) override;
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string& id, bool refresh) override;

 private:
  std::shared_ptr<const file_descriptor_drop> drop;
  UINT index;
  std::wstring name;
};

class CFILEDESCRIPTORWrapper : public CVfsDirectoryWrapper {
 public:
  // Takes a private copy of the descriptor block; the caller keeps its block. A block whose count
  // does not fit its size is refused.
  CFILEDESCRIPTORWrapper(IDataObject* data, HGLOBAL descriptors);

  vfs::safe_data_between_modules<std::wstring> get_name() override { return inner->get_name(); }
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  boost::shared_ptr<vfs::item_list> get_items() override { return inner->get_items(); }
  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool refresh) override {
    return inner->get_item(name, refresh);
  }
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string& id, bool refresh) override {
    return inner->get_item_by_id(id, refresh);
  }

 private:
  boost::shared_ptr<CFILEDESCRIPTORDirectory> inner;
};

class CFILEDESCRIPTORFile : public vfs::file {
 public:
  CFILEDESCRIPTORFile(std::shared_ptr<const file_descriptor_drop> drop, UINT index);
  ~CFILEDESCRIPTORFile() override;

  vfs::safe_data_between_modules<std::wstring> get_name() override;
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  vfs::safe_data_between_modules<std::string> get_description() override;
  void set_description(const std::string& description) override;
  int get_type() override { return vfs::item::type_file; }
  boost::shared_ptr<item_thumbnail> get_thumbnail() override;
  void set_access(int access) override;
  int get_access() override;
  vfs::safe_data_between_modules<std::string> get_link() override;
  std::int64_t get_creation_time() override { return 0; }
  std::int64_t get_modification_time(bool) override { return 0; }
  std::int64_t get_deletion_time() override { return 0; }
  void restore() override;
  int get_attributes() override { return 0; }
  void set_attributes(int attributes) override;
  int get_user_access_mode() override;

  vfs::safe_data_between_modules<std::string> get_direct_link() override;
  vfs::safe_data_between_modules<std::string> get_direct_link2() override;
  vfs::safe_data_between_modules<std::string> get_stream_link() override;
  vfs::safe_data_between_modules<std::string> get_stream_link2() override;
  vfs::safe_data_between_modules<std::string> get_html_embed() override;
  vfs::safe_data_between_modules<std::string> get_edit_link() override;
  boost::shared_ptr<vfs::file> copy(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists,
                                    int flags) override;
  boost::shared_ptr<vfs::file> move(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists) override;
  double get_price() override;
  void set_price(double price) override;
  bool has_password() override;
  void set_password(const std::string& password) override;
  void open(int mode, std::int64_t size, const std::string& hash,
            boost::shared_ptr<vfs::algorithm_controller> controller) override;
  void close(std::int64_t modification_time, bool discard) override;
  bool is_bof() override;
  bool is_eof() override;
  int get_open_mode() override { return openMode; }
  std::int64_t get_pos() override;
  void seek(std::int64_t offset, int origin) override;
  int read(char* buffer, int length) override;
  int write(const char* pdata, int len) override;
  std::int64_t get_size() override;
  std::int64_t get_access_time() override { return 0; }
  void set_modification_time(std::int64_t time) override;
  int get_version() override;
  boost::shared_ptr<std::list<version_info>> get_versions() override;
  boost::shared_ptr<vfs::file> get_version_file(const version_info& version) override;
  void remove_file_version(const version_info& version) override;
  vfs::safe_data_between_modules<std::string> get_hash() override;

 private:
  // The content stream the data object gives for this descriptor (null when it gives none), or
  // GetData's failure; `title` names the failure of the unmarshalling, which throws.
  HRESULT OpenContent(const wchar_t* title, IStream** out);
  // Throws the failure of a stream call: the stream's own text when it keeps one.
  [[noreturn]] void StreamFailure(const std::wstring& title, const std::wstring& detail);

  std::shared_ptr<const file_descriptor_drop> drop;
  UINT index;
  std::wstring name;
  IStream* content = nullptr;
  int openMode = 0;
  ULONGLONG size = 0;
  bool sizeKnown = false;
};

class CHDROPWrapper : public CVfsDirectoryWrapper {
 public:
  explicit CHDROPWrapper(HGLOBAL drop);

  vfs::safe_data_between_modules<std::wstring> get_name() override;
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  std::int64_t get_deletion_time() override;
  boost::shared_ptr<vfs::item_list> get_items() override;
  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool refresh) override;
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string& id, bool refresh) override;
  // The parent folder of the first path.
  const std::wstring& FolderPath() const { return folderPath; }

 private:
  std::list<boost::shared_ptr<vfs::item>> items;
  std::map<std::wstring, boost::shared_ptr<vfs::item>> byName;
  std::map<std::string, boost::shared_ptr<vfs::item>> byId;
  std::wstring folderPath;
};

// A selection of the extension's own items dragged out of one cloud folder: the folder's children
// that were dragged, and nothing else of it.
class CVfsNativeDataObjectWrapper : public CVfsDirectoryWrapper {
 public:
  explicit CVfsNativeDataObjectWrapper(IDataObject* data);

  vfs::safe_data_between_modules<std::wstring> get_name() override;
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  int get_type() override;
  int get_directory_type() override;
  boost::shared_ptr<vfs::item_list> get_items() override;
  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool refresh) override;
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string& id, bool refresh) override;
  void rename_item(const std::wstring& old_name, const std::wstring& new_name) override;
  void rename_item(boost::shared_ptr<vfs::item> child, const std::wstring& new_name) override;
  void delete_item(const std::wstring& name, bool to_trash) override;
  void delete_item(boost::shared_ptr<vfs::item> child, bool to_trash) override;

 private:
  bool Selected(const std::string& id) const;
  // The child when it was dragged, else CWrapperItemNotFoundException.
  const boost::shared_ptr<vfs::item>& CheckSelected(const boost::shared_ptr<vfs::item>& child) const;

  boost::shared_ptr<vfs::directory> parent;
  std::list<std::string> selection;
};

// The folder items over the adapters; distinct classes with no behaviour of their own.
class CNSEFILEDESCRIPTORWrapper : public CNSEDirectoryImpl {};
class CNSEHDROPWrapper : public CNSEDirectoryImpl {};
class CNSENativeDataObjectWrapper : public CNSEDirectoryImpl {};

namespace nse {
// The folder item over a descriptor drop; E_FAIL when the adapter refuses the data.
HRESULT CreateFileDescriptorFolder(IDataObject* data, HGLOBAL descriptors, INSEDirectory** folder);
// The folder item over a CF_HDROP drop: the parent folder of the paths, as the desktop parses it.
HRESULT CreateHDROPFolder(HGLOBAL drop, INSEDirectory** folder);
// The folder item over a selection of the extension's own items; the adapter's exceptions reach
// the caller.
HRESULT CreateNativeDataObjectFolder(IDataObject* data, INSEDirectory** folder);
}  // namespace nse
