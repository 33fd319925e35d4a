// File items over the client's files (plain, in the secure folder, in the trash) and the stored
// versions of a file with their downloads.
#pragma once

#include <vector>

#include "platform/atl/atlcom.h"
#include "shellext/namespace/item_def.h"

// The item sheet's value workers hold and release items on threads of their own: counts are atomic.
class CNSEFileImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                     public CNSEItemDefImpl<vfs::file, INSEFile> {
 public:
  BEGIN_COM_MAP(CNSEFileImpl)
  COM_INTERFACE_ENTRY(INSEItem)
  COM_INTERFACE_ENTRY(INSEFile)
  END_COM_MAP()

  virtual ~CNSEFileImpl() = default;

  // INSEItem
  STDMETHOD(IsFolder)(BOOL* isFolder) override;
  STDMETHOD(GetTypeName)(LPWSTR* typeName) override;
  STDMETHOD(GetDetailsEx)(const PROPERTYKEY* key, PROPVARIANT* value) override;
  STDMETHOD(GetPropertyKeys)(PROPERTYKEY** keys, UINT* count) override;

  // INSEFile
  STDMETHOD(GetFileName)(LPWSTR* extension) override;
  STDMETHOD(GetSize)(ULONGLONG* size) override;
  STDMETHOD(GetPrice)(double* price) override;
  STDMETHOD(SetPrice)(double price) override;
  STDMETHOD(HasPassword)(BOOL* has) override;
  STDMETHOD(SetPassword)(LPCWSTR password) override;
  STDMETHOD(GetStreamLink)(LPWSTR* link) override;
  STDMETHOD(GetStreamLink2)(LPWSTR* link) override;
  STDMETHOD(GetDirectLink)(LPWSTR* link) override;
  STDMETHOD(GetDirectLink2)(LPWSTR* link) override;
  STDMETHOD(GetHtmlEmbed)(LPWSTR* html) override;
  STDMETHOD(GetEditLink)(LPWSTR* link) override;
  STDMETHOD(GetStream)(REFIID riid, void** ppv) override;
  STDMETHOD(GetVersion)(UINT* version) override;
  STDMETHOD(GetVersions)(REFIID riid, void** ppv) override;
  STDMETHOD(RemoveVersion)(INSEFileVersionInfo* version) override;

  // The keys a file serves after the common ones (the shell's {49EB6558-...}, 3 is answered but
  // not listed).
  static const PROPERTYKEY* FilePropertyKeys(UINT* count);

 protected:
  // The attributes for the full mask.
  HRESULT AllAttributes(SFGAOF* attributes) override;

 private:
  template <class Read>
  HRESULT LinkText(LPWSTR* link, Read read);
  HRESULT FileDetails(const PROPERTYKEY& key, PROPVARIANT* value);
};

// A file of the secure folder: always active, its attributes marked encrypted.
class CNSEEncryptedFileImpl : public CNSEFileImpl {
 public:
  STDMETHOD(IsActive)(BOOL* active) override;

 protected:
  HRESULT AllAttributes(SFGAOF* attributes) override;
};

class CNSETrashedFileImpl : public CNSEFileImpl, public INSETrashedItem {
 public:
  BEGIN_COM_MAP(CNSETrashedFileImpl)
  COM_INTERFACE_ENTRY(INSETrashedItem)
  COM_INTERFACE_ENTRY_CHAIN(CNSEFileImpl)
  END_COM_MAP()
  STDMETHOD(GetOriginalLocation)(LPWSTR* path) override;
};

// One stored version of a file.
class CNSEFileVersionInfo : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEFileVersionInfo {
 public:
  BEGIN_COM_MAP(CNSEFileVersionInfo)
  COM_INTERFACE_ENTRY(INSEFileVersionInfo)
  END_COM_MAP()

  HRESULT Initialize(const boost::shared_ptr<vfs::file>& file, const vfs::file::version_info& record);
  const vfs::file::version_info& Record() const { return record_; }

  STDMETHOD(GetId)(LPWSTR* id) override;
  STDMETHOD(GetName)(LPWSTR* name) override;
  STDMETHOD(GetVersion)(LPWSTR* version) override;
  STDMETHOD(GetDirectLink)(LPWSTR* link) override;
  STDMETHOD(GetOwner)(LPWSTR* owner) override;
  STDMETHOD(GetSize)(ULONGLONG* size) override;
  STDMETHOD(GetDateUploaded)(DATE* date) override;
  STDMETHOD(GetDateModified)(DATE* date) override;
  STDMETHOD(Download)(HWND owner, LPCWSTR targetFolder, LPWSTR* downloadedPath) override;

 private:
  boost::shared_ptr<vfs::file> file_;
  vfs::file::version_info record_;
  std::wstring id_, name_, version_, direct_link_, owner_;
  ULONGLONG size_ = 0;
  DATE uploaded_ = 0, modified_ = 0;
};

class CNSEFileVersionInfoArray : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                 public INSEFileVersionInfoArray {
 public:
  BEGIN_COM_MAP(CNSEFileVersionInfoArray)
  COM_INTERFACE_ENTRY(INSEFileVersionInfoArray)
  END_COM_MAP()

  virtual ~CNSEFileVersionInfoArray();

  // Fills the array with the file's versions in the client's order; a file without stored
  // versions leaves it empty.
  HRESULT Fill(const boost::shared_ptr<vfs::file>& file);

  STDMETHOD(GetCount)(UINT* count) override;
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) override;
  STDMETHOD(RemoveAt)(UINT index) override;

 private:
  void Clear();
  std::vector<INSEFileVersionInfo*> elements_;
};
