// Windows Portable Devices as the system calls them: the property keys, content types and formats
// it reads, the manager, device, content, properties, resources and enumeration interfaces, and
// the classes that make the values and collections. The devices behind them are folder-backed
// (folder_devices.h).
#pragma once

#include "platform/com/propvariant.h"
#include "platform/com/stream.h"
#include "platform/com/unknown.h"
#include "platform/shell/property_store.h"

namespace win::devices::detail {
// Gives callers the COM vocabulary for talking to a portable device. A caller gets device ids from
// the manager, passes one to IPortableDevice::Open, and takes the content interface, which leads
// on to enumeration, properties, streams and deletion. Objects are named between these interfaces
// by text ids, starting at WPD_DEVICE_OBJECT_ID; keys, values and ids for deletion travel in the
// collection interfaces. Content must be asked for after Open, and Close ends the interfaces taken
// from that opening as well.
template <std::size_t N>
consteval PROPERTYKEY key(const char (&fmtid)[N], DWORD pid) {
  // The function is consteval, so the GUID text is parsed during compilation and a key costs no
  // start-up code.
  return PROPERTYKEY{win::guid_from_text(fmtid), pid};
}
}  // namespace win::devices::detail

// The object keys share one format id and differ in the pid alone, so two of them are told apart
// only by comparing both parts of the PROPERTYKEY. The macro is undefined after the list to keep
// it out of including files.
#define QM_WPD_OBJECT_KEY(pid) win::devices::detail::key("EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C", pid)
inline constexpr PROPERTYKEY WPD_OBJECT_ID = QM_WPD_OBJECT_KEY(2);
inline constexpr PROPERTYKEY WPD_OBJECT_PARENT_ID = QM_WPD_OBJECT_KEY(3);
inline constexpr PROPERTYKEY WPD_OBJECT_NAME = QM_WPD_OBJECT_KEY(4);
inline constexpr PROPERTYKEY WPD_OBJECT_FORMAT = QM_WPD_OBJECT_KEY(6);
inline constexpr PROPERTYKEY WPD_OBJECT_CONTENT_TYPE = QM_WPD_OBJECT_KEY(7);
inline constexpr PROPERTYKEY WPD_OBJECT_ISHIDDEN = QM_WPD_OBJECT_KEY(9);
inline constexpr PROPERTYKEY WPD_OBJECT_ISSYSTEM = QM_WPD_OBJECT_KEY(10);
// Held as VT_UI8 and filled for files only; a folder has no size value.
inline constexpr PROPERTYKEY WPD_OBJECT_SIZE = QM_WPD_OBJECT_KEY(11);
// Filled for files, and for folders from the second level down. "DCIM" has none, while "DCIM/Trip"
// answers "Trip" unless the description renames it.
inline constexpr PROPERTYKEY WPD_OBJECT_ORIGINAL_FILE_NAME = QM_WPD_OBJECT_KEY(12);
inline constexpr PROPERTYKEY WPD_OBJECT_IS_DRM_PROTECTED = QM_WPD_OBJECT_KEY(17);
// Held as VT_DATE, a count of days with the time of day as the fraction, and filled for files
// only.
inline constexpr PROPERTYKEY WPD_OBJECT_DATE_MODIFIED = QM_WPD_OBJECT_KEY(19);
inline constexpr PROPERTYKEY WPD_OBJECT_CAN_DELETE = QM_WPD_OBJECT_KEY(26);
#undef QM_WPD_OBJECT_KEY

inline constexpr PROPERTYKEY WPD_CLIENT_NAME = win::devices::detail::key("204D9F0C-2292-4080-9F42-40664E70F859", 2);
inline constexpr PROPERTYKEY WPD_CLIENT_MAJOR_VERSION =
    win::devices::detail::key("204D9F0C-2292-4080-9F42-40664E70F859", 3);
inline constexpr PROPERTYKEY WPD_CLIENT_MINOR_VERSION =
    win::devices::detail::key("204D9F0C-2292-4080-9F42-40664E70F859", 4);
inline constexpr PROPERTYKEY WPD_CLIENT_REVISION = win::devices::detail::key("204D9F0C-2292-4080-9F42-40664E70F859", 5);

// The one resource GetStream serves, the file's data; another key is answered with E_INVALIDARG.
inline constexpr PROPERTYKEY WPD_RESOURCE_DEFAULT = win::devices::detail::key("E81E79BE-34F0-41BF-B53F-F1A06AE87842", 0);

// Given to the device itself and to its first-level folders, which act as storages.
// WPD_CONTENT_TYPE_FOLDER starts one level lower, so "DCIM" is functional and "DCIM/Trip" is a
// folder, unless the description sets a type.
inline constexpr GUID WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT = win::guid_from_text("99ED0160-17FF-4C44-9D98-1D7A6F941921");
inline constexpr GUID WPD_CONTENT_TYPE_FOLDER = win::guid_from_text("27E2E392-A111-48E0-AB0C-E17705A05F85");
inline constexpr GUID WPD_CONTENT_TYPE_IMAGE = win::guid_from_text("EF2107D5-A52A-4243-A26B-62D4176D7603");
inline constexpr GUID WPD_CONTENT_TYPE_AUDIO = win::guid_from_text("4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0");
inline constexpr GUID WPD_CONTENT_TYPE_VIDEO = win::guid_from_text("9261B03C-3D78-4519-85E3-02C5E1F50BB9");
inline constexpr GUID WPD_CONTENT_TYPE_DOCUMENT = win::guid_from_text("680ADF52-950A-4041-9B41-65E393648155");
inline constexpr GUID WPD_CONTENT_TYPE_GENERIC_FILE = win::guid_from_text("0085E0A6-8D34-45D7-BC5C-447E59C73D48");
// The format of folders, which have properties but no data; files answer
// WPD_OBJECT_FORMAT_UNSPECIFIED whatever their extension.
inline constexpr GUID WPD_OBJECT_FORMAT_PROPERTIES_ONLY = win::guid_from_text("30010000-AE6C-4804-98BA-C57B46965FE7");
inline constexpr GUID WPD_OBJECT_FORMAT_UNSPECIFIED = win::guid_from_text("30000000-AE6C-4804-98BA-C57B46965FE7");
// The interface class of portable devices, the last part of their interface paths.
inline constexpr GUID GUID_DEVINTERFACE_WPD = win::guid_from_text("6AC27878-A6FA-4155-BA85-F98F491D4F33");

// The fixed id of the root object, from which a caller starts enumerating; other ids come from
// EnumObjects.
#define WPD_DEVICE_OBJECT_ID L"DEVICE"

// An ordered list of keys, used to tell GetValues what to fetch. Duplicates are kept, and an index
// at or past the count gives E_INVALIDARG.
struct IPortableDeviceKeyCollection : IUnknown {
  STDMETHOD(GetCount)(DWORD* pcElems) PURE;
  STDMETHOD(GetAt)(DWORD dwIndex, PROPERTYKEY* pKey) PURE;
  STDMETHOD(Add)(REFPROPERTYKEY Key) PURE;
  STDMETHOD(Clear)() PURE;
  STDMETHOD(RemoveAt)(DWORD dwIndex) PURE;
};
QM_DECLARE_IID(IPortableDeviceKeyCollection, "DADA2357-E0AD-492E-98DB-DD61C53BA353");

struct IPortableDevicePropVariantCollection : IUnknown {
  STDMETHOD(GetCount)(DWORD* pcElems) PURE;
  STDMETHOD(GetAt)(DWORD dwIndex, PROPVARIANT* pValue) PURE;
  STDMETHOD(Add)(const PROPVARIANT* pValue) PURE;
  // Answers the type of the first element, or VT_EMPTY for an empty collection; it does not tell
  // that the others share that type.
  STDMETHOD(GetType)(VARTYPE* pvt) PURE;
  STDMETHOD(ChangeType)(VARTYPE vt) PURE;
  STDMETHOD(Clear)() PURE;
  STDMETHOD(RemoveAt)(DWORD dwIndex) PURE;
};
QM_DECLARE_IID(IPortableDevicePropVariantCollection, "89B2E422-4F1B-4316-BCEF-A44AFEA83EB3");

// The typed accessors the system uses; the others of the full interface are not offered.
struct IPortableDeviceValues : IUnknown {
  STDMETHOD(GetCount)(DWORD* pcelt) PURE;
  // Either output may be null when the caller wants only the key or only the value. The value is a
  // copy the caller clears.
  STDMETHOD(GetAt)(DWORD index, PROPERTYKEY* pKey, PROPVARIANT* pValue) PURE;
  STDMETHOD(SetValue)(REFPROPERTYKEY key, const PROPVARIANT* pValue) PURE;
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* pValue) PURE;
  STDMETHOD(SetStringValue)(REFPROPERTYKEY key, LPCWSTR Value) PURE;
  // The caller frees the text with CoTaskMemFree. A key that is not set gives
  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND), a value of another type DISP_E_TYPEMISMATCH.
  STDMETHOD(GetStringValue)(REFPROPERTYKEY key, LPWSTR* pValue) PURE;
  STDMETHOD(SetUnsignedIntegerValue)(REFPROPERTYKEY key, ULONG Value) PURE;
  STDMETHOD(GetUnsignedIntegerValue)(REFPROPERTYKEY key, ULONG* pValue) PURE;
  STDMETHOD(SetUnsignedLargeIntegerValue)(REFPROPERTYKEY key, ULONGLONG Value) PURE;
  STDMETHOD(GetUnsignedLargeIntegerValue)(REFPROPERTYKEY key, ULONGLONG* pValue) PURE;
  STDMETHOD(SetBoolValue)(REFPROPERTYKEY key, BOOL Value) PURE;
  STDMETHOD(GetBoolValue)(REFPROPERTYKEY key, BOOL* pValue) PURE;
  STDMETHOD(SetGuidValue)(REFPROPERTYKEY key, REFGUID Value) PURE;
  STDMETHOD(GetGuidValue)(REFPROPERTYKEY key, GUID* pValue) PURE;
  STDMETHOD(Clear)() PURE;
};
QM_DECLARE_IID(IPortableDeviceValues, "6848F6F2-3155-4F86-B6F5-263EEEAB3143");

struct IEnumPortableDeviceObjectIDs : IUnknown {
  // S_FALSE means fewer ids than asked for, not an error: the ids counted in *pcFetched are still
  // the caller's to use and free. pcFetched may be null only when at most one id is asked for.
  STDMETHOD(Next)(ULONG cObjects, LPWSTR* pObjIDs, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cObjects) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPortableDeviceObjectIDs** ppEnum) PURE;
  STDMETHOD(Cancel)() PURE;
};
QM_DECLARE_IID(IEnumPortableDeviceObjectIDs, "10ECE955-CF41-4728-BFA0-41EEDF1BBF19");

struct IPortableDeviceProperties : IUnknown {
  STDMETHOD(GetSupportedProperties)(LPCWSTR pszObjectID, IPortableDeviceKeyCollection** ppKeys) PURE;
  // A null pKeys asks for whatever the object has. Requested keys the object lacks are left out of
  // the result without an error, so a caller must be ready for the later getter to fail.
  STDMETHOD(GetValues)(LPCWSTR pszObjectID, IPortableDeviceKeyCollection* pKeys,
                       IPortableDeviceValues** ppValues) PURE;
  STDMETHOD(Cancel)() PURE;
};
QM_DECLARE_IID(IPortableDeviceProperties, "7F6D695C-03DF-4439-A809-59266BEEE3A6");

struct IPortableDeviceResources : IUnknown {
  // pdwOptimalBufferSize may be null; otherwise it receives the buffer size from the device's
  // description. The stream can be read forwards only.
  STDMETHOD(GetStream)(LPCWSTR pszObjectID, REFPROPERTYKEY Key, DWORD dwMode, DWORD* pdwOptimalBufferSize,
                       IStream** ppStream) PURE;
  STDMETHOD(Cancel)() PURE;
};
QM_DECLARE_IID(IPortableDeviceResources, "FD8878AC-D841-4D17-891C-E6829CDB6934");

struct IPortableDeviceContent : IUnknown {
  // The result lists direct children only; going deeper takes another call with a child's id.
  STDMETHOD(EnumObjects)(DWORD dwFlags, LPCWSTR pszParentObjectID, IPortableDeviceValues* pFilter,
                         IEnumPortableDeviceObjectIDs** ppEnum) PURE;
  STDMETHOD(Properties)(IPortableDeviceProperties** ppProperties) PURE;
  STDMETHOD(Transfer)(IPortableDeviceResources** ppResources) PURE;
  // dwOptions 0 only (PORTABLE_DEVICE_DELETE_NO_RECURSION); ppResults, when given, receives one
  // VT_ERROR per object in the order of the ids. S_FALSE when some object was not deleted.
  STDMETHOD(Delete)(DWORD dwOptions, IPortableDevicePropVariantCollection* pObjectIDs,
                    IPortableDevicePropVariantCollection** ppResults) PURE;
  STDMETHOD(Cancel)() PURE;
};
QM_DECLARE_IID(IPortableDeviceContent, "6A96ED84-7C73-4480-9938-BF5AF477D426");
constexpr DWORD PORTABLE_DEVICE_DELETE_NO_RECURSION = 0;
constexpr DWORD PORTABLE_DEVICE_DELETE_WITH_RECURSION = 1;

struct IPortableDevice : IUnknown {
  // pClientInfo must not be null, though its contents are not consulted. A second Open without a
  // Close in between is refused.
  STDMETHOD(Open)(LPCWSTR pszPnPDeviceID, IPortableDeviceValues* pClientInfo) PURE;
  STDMETHOD(Content)(IPortableDeviceContent** ppContent) PURE;
  STDMETHOD(Close)() PURE;
  STDMETHOD(GetPnPDeviceID)(LPWSTR* ppszPnPDeviceID) PURE;
};
QM_DECLARE_IID(IPortableDevice, "625E2DF8-6392-4CF0-9AD1-3CFA5F17775C");

// Texts are asked in two calls: a null buffer answers the length (terminator included) in
// *pcchX; a short buffer gives HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) with the length; an
// unknown device HRESULT_FROM_WIN32(ERROR_NOT_FOUND).
struct IPortableDeviceManager : IUnknown {
  // With null pPnPDeviceIDs the count alone is answered. Otherwise *pcPnPDeviceIDs is the array's
  // capacity going in and the number of ids written coming out; the caller frees each id with
  // CoTaskMemFree.
  STDMETHOD(GetDevices)(LPWSTR* pPnPDeviceIDs, DWORD* pcPnPDeviceIDs) PURE;
  STDMETHOD(RefreshDeviceList)() PURE;
  // The length counts WCHARs, not bytes. The name can be not found even for an attached device,
  // when its description does not list "manager" among the name sources.
  STDMETHOD(GetDeviceFriendlyName)(LPCWSTR pszPnPDeviceID, WCHAR* pDeviceFriendlyName, DWORD* pcchDeviceFriendlyName) PURE;
  STDMETHOD(GetDeviceDescription)(LPCWSTR pszPnPDeviceID, WCHAR* pDeviceDescription, DWORD* pcchDeviceDescription) PURE;
  STDMETHOD(GetDeviceManufacturer)(LPCWSTR pszPnPDeviceID, WCHAR* pDeviceManufacturer, DWORD* pcchDeviceManufacturer) PURE;
};
QM_DECLARE_IID(IPortableDeviceManager, "A1567595-4C2F-4574-A6FA-ECEF917B9A40");

// The coclass structs are only declared, never defined: each is a tag that carries a CLSID for
// win::iid_of.
struct PortableDeviceManager;
QM_DECLARE_CLSID(PortableDeviceManager, "0AF10CEC-2ECD-4B92-9581-34F6AE0637F3");
struct PortableDevice;
QM_DECLARE_CLSID(PortableDevice, "728A21C5-3D9E-48D7-9810-864848F0F404");
struct PortableDeviceValues;
QM_DECLARE_CLSID(PortableDeviceValues, "0C15D503-D017-47CE-9016-7B3F978721CC");
struct PortableDeviceKeyCollection;
QM_DECLARE_CLSID(PortableDeviceKeyCollection, "DE2D022D-2480-43BE-97F0-D1FA2CF98F4F");
struct PortableDevicePropVariantCollection;
QM_DECLARE_CLSID(PortableDevicePropVariantCollection, "08A99E2F-6D6D-4B80-AF5A-BAF2BCBE4CB9");
// These give the usual CLSID names to callers while the GUID text stays in one place, the
// QM_DECLARE_CLSID above.
inline constexpr const CLSID& CLSID_PortableDeviceManager = win::iid_of<PortableDeviceManager>();
inline constexpr const CLSID& CLSID_PortableDevice = win::iid_of<PortableDevice>();
inline constexpr const CLSID& CLSID_PortableDeviceValues = win::iid_of<PortableDeviceValues>();
inline constexpr const CLSID& CLSID_PortableDeviceKeyCollection = win::iid_of<PortableDeviceKeyCollection>();
inline constexpr const CLSID& CLSID_PortableDevicePropVariantCollection =
    win::iid_of<PortableDevicePropVariantCollection>();

namespace win::devices::detail {
// The factories refuse a non-null outer with CLASS_E_NOAGGREGATION. On success the caller owns one
// reference; on failure *ppv is null.
HRESULT create_portable_device_manager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT create_portable_device(IUnknown* outer, REFIID riid, void** ppv);
HRESULT create_portable_device_values(IUnknown* outer, REFIID riid, void** ppv);
HRESULT create_portable_device_key_collection(IUnknown* outer, REFIID riid, void** ppv);
HRESULT create_portable_device_prop_variant_collection(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace win::devices::detail
