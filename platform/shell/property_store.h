// The property system's interfaces: property keys and the keys items answer, IPropertyStore,
// IPropertyStoreFactory with its GPS_ flags, and IQueryInfo (an item's info tip).
#pragma once

#include <cstddef>

#include "platform/com/propvariant.h"
#include "platform/com/unknown.h"

// A property: its format identifier and its id within that format.
struct PROPERTYKEY {
  GUID fmtid;
  // The id has meaning only together with fmtid: 100 occurs below under three formats, in
  // PKEY_FileName, PKEY_ItemName and PKEY_ItemFolderPathDisplayNarrow.
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;
// Both halves must match. PKEY_ItemNameDisplay and PKEY_ItemTypeText share a format and differ
// only in pid (10 and 4), while PKEY_FileName and PKEY_ItemName share pid 100 and differ only in
// format.
inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }
inline bool operator!=(const PROPERTYKEY& a, const PROPERTYKEY& b) { return !(a == b); }

namespace win::shell::detail {
// Taking the literal as an array reference keeps its length in the type: 36 characters and the
// terminator give N = 37. Being consteval, the text is parsed while compiling, so a key costs
// nothing at run time and a text that cannot be evaluated as a constant stops the build.
template <std::size_t N>
consteval PROPERTYKEY key(const char (&fmtid)[N], DWORD pid) {
  // Aggregate initialisation follows the field order of PROPERTYKEY, format first and id second.
  return PROPERTYKEY{win::guid_from_text(fmtid), pid};
}
}  // namespace win::shell::detail

// The keys items answer and the file manager asks for.
inline constexpr PROPERTYKEY PKEY_ItemNameDisplay = win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 10);
inline constexpr PROPERTYKEY PKEY_ItemTypeText = win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 4);
inline constexpr PROPERTYKEY PKEY_Size = win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 12);
inline constexpr PROPERTYKEY PKEY_FileAttributes = win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 13);
inline constexpr PROPERTYKEY PKEY_DateModified = win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 14);
inline constexpr PROPERTYKEY PKEY_DateCreated = win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 15);
inline constexpr PROPERTYKEY PKEY_DateAccessed = win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 16);
inline constexpr PROPERTYKEY PKEY_FileName = win::shell::detail::key("41CF5AE0-F75A-4806-BD87-59C7D9248EB9", 100);
inline constexpr PROPERTYKEY PKEY_ItemName = win::shell::detail::key("6B8DA074-3B5C-43BC-886F-0A2CDCE00B6F", 100);
// Shares its format with PKEY_ItemFolderPathDisplay below; only the id separates the item's path
// (7) from its folder's (6).
inline constexpr PROPERTYKEY PKEY_ItemPathDisplay = win::shell::detail::key("E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD", 7);
inline constexpr PROPERTYKEY PKEY_ItemFolderPathDisplay =
    win::shell::detail::key("E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD", 6);
inline constexpr PROPERTYKEY PKEY_ItemFolderPathDisplayNarrow =
    win::shell::detail::key("DABD30ED-0043-4789-A7F8-D013A4736622", 100);
inline constexpr PROPERTYKEY PKEY_ParsingName = win::shell::detail::key("28636AA6-953D-11D2-B5D6-00C04FD918D0", 24);
inline constexpr PROPERTYKEY PKEY_SFGAOFlags = win::shell::detail::key("28636AA6-953D-11D2-B5D6-00C04FD918D0", 25);
// Id 6 also belongs to PKEY_ItemFolderPathDisplay in another format, so a switch on pid alone
// would confuse the two.
inline constexpr PROPERTYKEY PKEY_NamespaceCLSID = win::shell::detail::key("28636AA6-953D-11D2-B5D6-00C04FD918D0", 6);
inline constexpr PROPERTYKEY PKEY_PerceivedType = win::shell::detail::key("28636AA6-953D-11D2-B5D6-00C04FD918D0", 9);
inline constexpr PROPERTYKEY PKEY_ItemType = win::shell::detail::key("28636AA6-953D-11D2-B5D6-00C04FD918D0", 11);
inline constexpr PROPERTYKEY PKEY_ItemUrl = win::shell::detail::key("49691C90-7E17-101A-A91C-08002B2ECDA9", 9);
inline constexpr PROPERTYKEY PKEY_FileDescription = win::shell::detail::key("0CEF7D53-FA64-11D1-A203-0000F81FEDEE", 3);
inline constexpr PROPERTYKEY PKEY_Kind = win::shell::detail::key("1E3EE840-BC2B-476C-8237-2ACD1A839B22", 3);
inline constexpr PROPERTYKEY PKEY_Volume_IsRoot = win::shell::detail::key("9B174B35-40FF-11D2-A27E-00C04FC30871", 10);
// The PropList keys share one format and are told apart by id: 3, 4, 6, 8, 9, 13 and 14. The value
// of such a key names other properties to show, rather than being a fact about the item.
inline constexpr PROPERTYKEY PKEY_PropList_TileInfo =
    win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 3);
inline constexpr PROPERTYKEY PKEY_PropList_InfoTip = win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 4);
inline constexpr PROPERTYKEY PKEY_PropList_PreviewTitle =
    win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 6);
inline constexpr PROPERTYKEY PKEY_PropList_PreviewDetails =
    win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 8);
inline constexpr PROPERTYKEY PKEY_PropList_ExtendedTileInfo =
    win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 9);
inline constexpr PROPERTYKEY PKEY_PropList_ContentViewModeForBrowse =
    win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 13);
inline constexpr PROPERTYKEY PKEY_PropList_ContentViewModeForSearch =
    win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 14);

// How a store is asked for (IPropertyStoreFactory, IShellItem2). The store itself decides which
// combinations it refuses.
using GETPROPERTYSTOREFLAGS = int;
// Zero has no bit to test, so a check for the default must compare the whole value instead of
// using &.
constexpr GETPROPERTYSTOREFLAGS GPS_DEFAULT = 0x0;
// From here to GPS_NO_OPLOCK each flag is a bit of its own and they combine with |, as in
// GPS_READWRITE | GPS_NO_OPLOCK, which is 0x82.
constexpr GETPROPERTYSTOREFLAGS GPS_HANDLERPROPERTIESONLY = 0x1;
constexpr GETPROPERTYSTOREFLAGS GPS_READWRITE = 0x2;
constexpr GETPROPERTYSTOREFLAGS GPS_TEMPORARY = 0x4;
constexpr GETPROPERTYSTOREFLAGS GPS_FASTPROPERTIESONLY = 0x8;
constexpr GETPROPERTYSTOREFLAGS GPS_OPENSLOWITEM = 0x10;
constexpr GETPROPERTYSTOREFLAGS GPS_DELAYCREATION = 0x20;
constexpr GETPROPERTYSTOREFLAGS GPS_BESTEFFORT = 0x40;
constexpr GETPROPERTYSTOREFLAGS GPS_NO_OPLOCK = 0x80;
// The union of the eight bits above, 0x01 through 0x80. A flag added at 0x100 would fall outside
// it until the mask is widened.
constexpr GETPROPERTYSTOREFLAGS GPS_MASK_VALID = 0xFF;

// The order of the methods is the vtable layout that callers are compiled against, so they must
// not be reordered and nothing may be inserted between them.
struct IPropertyStore : IUnknown {
  STDMETHOD(GetCount)(DWORD* cProps) PURE;
  // Indexes are zero-based: with a count of 3 from GetCount, the valid ones are 0, 1 and 2.
  STDMETHOD(GetAt)(DWORD iProp, PROPERTYKEY* pkey) PURE;
  // The caller owns the value it receives and releases it with PropVariantClear.
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* pv) PURE;
  STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT propvar) PURE;
  // Values given to SetValue are pending until this is called; a writer that skips it cannot count
  // on them being saved.
  STDMETHOD(Commit)() PURE;
};
QM_DECLARE_IID(IPropertyStore, "886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99");
// A reference to the identifier that iid_of yields, not a second copy, so the two cannot drift
// apart. It has to follow the QM_DECLARE_IID that ties the identifier to the interface.
inline constexpr const IID& IID_IPropertyStore = win::iid_of<IPropertyStore>();

struct IPropertyStoreFactory : IUnknown {
  STDMETHOD(GetPropertyStore)(GETPROPERTYSTOREFLAGS flags, IUnknown* pUnkFactory, REFIID riid, void** ppv) PURE;
  // cKeys counts the elements of rgKeys, not bytes. The result is untyped, so riid must name the
  // interface that the pointer behind ppv is declared as.
  STDMETHOD(GetPropertyStoreForKeys)
  (const PROPERTYKEY* rgKeys, UINT cKeys, GETPROPERTYSTOREFLAGS flags, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(IPropertyStoreFactory, "BC110B6D-57E8-4148-A9C6-91015AB2F3A5");
inline constexpr const IID& IID_IPropertyStoreFactory = win::iid_of<IPropertyStoreFactory>();

// An item's info tip, as the file manager shows it over the item.
constexpr DWORD QITIPF_DEFAULT = 0x0;
struct IQueryInfo : IUnknown {
  // The tip is handed over as task memory, which the caller frees with CoTaskMemFree.
  STDMETHOD(GetInfoTip)(DWORD dwFlags, LPWSTR* ppwszTip) PURE;
  STDMETHOD(GetInfoFlags)(DWORD* pdwFlags) PURE;
};
QM_DECLARE_IID(IQueryInfo, "00021500-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IQueryInfo = win::iid_of<IQueryInfo>();
