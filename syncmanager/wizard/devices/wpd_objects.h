// The sync manager's own objects over portable devices: a device, its storages, folders and files,
// an array of them, the import of a device folder into a local folder, and the lookup of a
// device's friendly name with its two fallbacks.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/devices/portable_device_api.h"
#include "platform/windows.h"

// Kinds of IWPDObject::GetType.
constexpr int WPD_OBJECT_KIND_FOLDER = 1;
constexpr int WPD_OBJECT_KIND_FILE = 2;
constexpr int WPD_OBJECT_KIND_DEVICE = 3;
constexpr int WPD_OBJECT_KIND_STORAGE = 4;
// Content kinds, which also choose what an import copies.
constexpr int WPD_CONTENT_KIND_IMAGES = 1;
constexpr int WPD_CONTENT_KIND_AUDIO = 2;
constexpr int WPD_CONTENT_KIND_VIDEO = 4;
constexpr int WPD_CONTENT_KIND_DOCUMENTS = 8;
// File attributes.
constexpr int WPD_FILE_HIDDEN = 0x1;
constexpr int WPD_FILE_SYSTEM = 0x2;
constexpr int WPD_FILE_CAN_DELETE = 0x4;
constexpr int WPD_FILE_DRM = 0x10;
// States of IWPDTransferCallback::OnStateChanged.
constexpr int WPD_IMPORT_STARTED = 0;
constexpr int WPD_IMPORT_COMPLETED = 1;
constexpr int WPD_DELETING_STARTED = 2;
constexpr int WPD_DELETING_DONE = 3;

struct IWPDObjectArray;
struct IWPDTransferCallback;

struct IWPDObject : IUnknown {
  STDMETHOD(GetId)(LPWSTR* id) PURE;
  STDMETHOD(GetType)(int* kind) PURE;
  STDMETHOD(GetName)(LPWSTR* name) PURE;
  STDMETHOD(Initialize)(LPCWSTR object_id, IPortableDeviceContent* content) PURE;
};
QM_DECLARE_IID(IWPDObject, "13E8B8AC-E807-49F9-84B1-4857941AA27E");

struct IWPDDirectory : IUnknown {
  STDMETHOD(GetChildren)(IWPDObjectArray** children) PURE;
  STDMETHOD(GetChild)(LPCWSTR name, REFIID iid, void** child) PURE;
  STDMETHOD(Import)(LPCWSTR destination, int kinds, BOOL delete_copied, IWPDTransferCallback* callback) PURE;
};
QM_DECLARE_IID(IWPDDirectory, "8DD86401-8AEC-4611-BB1F-D33A5146A9C3");

struct IWPDDevice : IUnknown {
  STDMETHOD(OpenPath)(LPCWSTR device_path, REFIID iid, void** object) PURE;
  STDMETHOD(Open)(LPCWSTR device_id) PURE;
  STDMETHOD(GetDescription)(LPWSTR* text) PURE;
  STDMETHOD(GetManufacturer)(LPWSTR* text) PURE;
};
QM_DECLARE_IID(IWPDDevice, "819454AD-D394-4995-B866-045AC6434B08");

struct IWPDFile : IUnknown {
  STDMETHOD(GetSize)(ULONGLONG* size) PURE;
  STDMETHOD(GetModificationTime)(FILETIME* time) PURE;
  STDMETHOD(GetContentKind)(int* kind) PURE;
  STDMETHOD(GetAttributes)(int* attributes) PURE;
  STDMETHOD(CopyTo)(LPCWSTR local_path, IWPDTransferCallback* callback) PURE;
};
QM_DECLARE_IID(IWPDFile, "89D868A0-8AB9-481F-899F-2490433AFB12");

struct IWPDObjectArray : IUnknown {
  STDMETHOD(GetCount)(UINT* count) PURE;
  STDMETHOD(GetAt)(UINT index, IWPDObject** object) PURE;
};
QM_DECLARE_IID(IWPDObjectArray, "8F67F9FF-DD30-4085-92D3-83CE7763277B");

// Implemented by the caller of an import. OnProgress answers E_ABORT to cancel; the other answers
// are not used.
struct IWPDTransferCallback : IUnknown {
  STDMETHOD(OnProgress)(LPCWSTR item, ULONGLONG done, ULONGLONG total) PURE;
  STDMETHOD(OnItemError)(LPCWSTR name, HRESULT error) PURE;
  STDMETHOD(OnItemDone)(LPCWSTR name) PURE;
  STDMETHOD(OnStateChanged)(int state) PURE;
};
QM_DECLARE_IID(IWPDTransferCallback, "850D2768-2CD6-46D2-A109-125E37C3179B");

// Base of the device objects: the object id, the name and the device's content.
class CWPDObjectImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IWPDObject {
 public:
  BEGIN_COM_MAP(CWPDObjectImpl)
  COM_INTERFACE_ENTRY(IWPDObject)
  END_COM_MAP()
  CWPDObjectImpl() = default;
  virtual ~CWPDObjectImpl();
  CWPDObjectImpl(const CWPDObjectImpl&) = delete;
  CWPDObjectImpl& operator=(const CWPDObjectImpl&) = delete;

  STDMETHOD(GetId)(LPWSTR* id) override;
  STDMETHOD(GetType)(int* kind) override;
  STDMETHOD(GetName)(LPWSTR* name) override;
  STDMETHOD(Initialize)(LPCWSTR object_id, IPortableDeviceContent* content) override;

  IPortableDeviceContent* Content() const { return content_; }

 protected:
  virtual int Kind() const { return WPD_OBJECT_KIND_FOLDER; }
  // Binds the id and content and reads the name; the properties read are handed back.
  HRESULT InitializeCommon(LPCWSTR object_id, IPortableDeviceContent* content, IPortableDeviceProperties** properties);

  std::wstring id_;
  std::wstring name_;
  IPortableDeviceContent* content_ = nullptr;
};

class CWPDDirectoryImpl : public CWPDObjectImpl, public IWPDDirectory {
 public:
  BEGIN_COM_MAP(CWPDDirectoryImpl)
  COM_INTERFACE_ENTRY(IWPDObject)
  COM_INTERFACE_ENTRY(IWPDDirectory)
  END_COM_MAP()

  STDMETHOD(GetChildren)(IWPDObjectArray** children) override;
  STDMETHOD(GetChild)(LPCWSTR name, REFIID iid, void** child) override;
  STDMETHOD(Import)(LPCWSTR destination, int kinds, BOOL delete_copied, IWPDTransferCallback* callback) override;

  // Progress levels of an import started on this object, {done, total} each, innermost last.
  void PushProgressLevel() { levels_.emplace_back(0, 0); }
  // Drops the innermost level and counts one more done in the one that is then innermost.
  void PopProgressLevel();
  void SetLevelTotal(std::uint64_t total);
  void CountDone();
  std::uint64_t Progress() const;
  // OnProgress with the item and the progress; E_ABORT when the callback cancels.
  HRESULT ReportProgress(LPCWSTR item, IWPDTransferCallback* callback) const;
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& Levels() const { return levels_; }
  // Local files written by the running import (upper case), so that two device names that differ
  // only in case never overwrite each other.
  std::set<std::wstring>& WrittenNames() { return written_; }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> levels_;
  std::set<std::wstring> written_;
};

class CWPDStorageImpl : public CWPDDirectoryImpl {
 protected:
  int Kind() const override { return WPD_OBJECT_KIND_STORAGE; }
};

class CWPDDeviceImpl : public CWPDDirectoryImpl, public IWPDDevice {
 public:
  BEGIN_COM_MAP(CWPDDeviceImpl)
  COM_INTERFACE_ENTRY(IWPDObject)
  COM_INTERFACE_ENTRY(IWPDDirectory)
  COM_INTERFACE_ENTRY(IWPDDevice)
  END_COM_MAP()
  ~CWPDDeviceImpl() override;

  STDMETHOD(GetName)(LPWSTR* name) override;
  STDMETHOD(OpenPath)(LPCWSTR device_path, REFIID iid, void** object) override;
  STDMETHOD(Open)(LPCWSTR device_id) override;
  STDMETHOD(GetDescription)(LPWSTR* text) override;
  STDMETHOD(GetManufacturer)(LPWSTR* text) override;

 protected:
  int Kind() const override { return WPD_OBJECT_KIND_DEVICE; }

 private:
  std::wstring device_id_;
  IPortableDevice* device_ = nullptr;
};

class CWPDFileImpl : public CWPDObjectImpl, public IWPDFile {
 public:
  BEGIN_COM_MAP(CWPDFileImpl)
  COM_INTERFACE_ENTRY(IWPDObject)
  COM_INTERFACE_ENTRY(IWPDFile)
  END_COM_MAP()

  STDMETHOD(Initialize)(LPCWSTR object_id, IPortableDeviceContent* content) override;
  STDMETHOD(GetSize)(ULONGLONG* size) override;
  STDMETHOD(GetModificationTime)(FILETIME* time) override;
  STDMETHOD(GetContentKind)(int* kind) override;
  STDMETHOD(GetAttributes)(int* attributes) override;
  STDMETHOD(CopyTo)(LPCWSTR local_path, IWPDTransferCallback* callback) override;

 protected:
  int Kind() const override { return WPD_OBJECT_KIND_FILE; }

 private:
  ULONGLONG size_ = 0;
  FILETIME time_{};
  int content_kind_ = 0;
  int attributes_ = WPD_FILE_CAN_DELETE;
};

class CWPDObjectArrayImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IWPDObjectArray {
 public:
  BEGIN_COM_MAP(CWPDObjectArrayImpl)
  COM_INTERFACE_ENTRY(IWPDObjectArray)
  END_COM_MAP()
  CWPDObjectArrayImpl() = default;
  virtual ~CWPDObjectArrayImpl();
  CWPDObjectArrayImpl(const CWPDObjectArrayImpl&) = delete;
  CWPDObjectArrayImpl& operator=(const CWPDObjectArrayImpl&) = delete;

  STDMETHOD(GetCount)(UINT* count) override;
  STDMETHOD(GetAt)(UINT index, IWPDObject** object) override;
  void Add(IWPDObject* object);

 private:
  std::vector<IWPDObject*> items_;
};

// A device name that is one plain element of a local path: nothing that climbs, names a drive or
// a device, or that the file system would change into another name.
bool WPDIsPlainLocalName(const std::wstring& name);

// A new device object (not opened), asked for the interface.
HRESULT WPDCreateDevice(REFIID iid, void** object);

HRESULT WPDImportFolder(CWPDDirectoryImpl* owner, IWPDDirectory* folder, const std::wstring& destination, int kinds,
                        IPortableDevicePropVariantCollection* copied, IWPDTransferCallback* callback);
HRESULT WPDImportFile(CWPDDirectoryImpl* owner, IUnknown* file, const std::wstring& target_folder, int kinds,
                      IWPDTransferCallback* callback);
// S_OK when the kinds admit the file's name, S_FALSE when not.
HRESULT WPDMatchImportFilter(IUnknown* object, int kinds);

// Texts in task memory (SHStrDupW).
HRESULT WPDGetDeviceFriendlyName(LPCWSTR device_id, LPWSTR* name);
HRESULT WPDGetDeviceFriendlyNameFromSetupAPI(LPCWSTR device_id, LPWSTR* name);
HRESULT WPDGetDeviceFriendlyNameFromRegistry(LPCWSTR device_id, LPWSTR* name);
HRESULT WPDGetDeviceManufacturer(LPCWSTR device_id, LPWSTR* text);
HRESULT WPDGetDeviceDescription(LPCWSTR device_id, LPWSTR* text);
