// Known folders: the KNOWNFOLDERID values, SHGetKnownFolderPath over the user's folders and the
// known folder manager (CLSID_KnownFolderManager) with its folder objects.
#pragma once

#include "platform/com/unknown.h"

struct IShellItem;

using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

constexpr DWORD KF_FLAG_CREATE = 0x00008000;

inline constexpr KNOWNFOLDERID FOLDERID_AdminTools = win::guid_from_text("724EF170-A42D-4FEF-9F26-B60E846FBA4F");
inline constexpr KNOWNFOLDERID FOLDERID_CDBurning = win::guid_from_text("9E52AB10-F80D-49DF-ACB8-4330F5687855");
inline constexpr KNOWNFOLDERID FOLDERID_CommonAdminTools = win::guid_from_text("D0384E7D-BAC3-4797-8F14-CBA229B392B5");
inline constexpr KNOWNFOLDERID FOLDERID_CommonOEMLinks = win::guid_from_text("C1BAE2D0-10DF-4334-BEDD-7AA20B227A9D");
inline constexpr KNOWNFOLDERID FOLDERID_CommonPrograms = win::guid_from_text("0139D44E-6AFE-49F2-8690-3DAFCAE6FFB8");
inline constexpr KNOWNFOLDERID FOLDERID_CommonStartMenu = win::guid_from_text("A4115719-D62E-491D-AA7C-E74B8BE3B067");
inline constexpr KNOWNFOLDERID FOLDERID_CommonStartup = win::guid_from_text("82A5EA35-D9CD-47C5-9629-E15D2F714E6E");
inline constexpr KNOWNFOLDERID FOLDERID_CommonTemplates = win::guid_from_text("B94237E7-57AC-4347-9151-B08C6C32D1F7");
inline constexpr KNOWNFOLDERID FOLDERID_ComputerFolder = win::guid_from_text("0AC0837C-BBF8-452A-850D-79D08E667CA7");
inline constexpr KNOWNFOLDERID FOLDERID_ConnectionsFolder = win::guid_from_text("6F0CD92B-2E97-45D1-88FF-B0D186B8DEDD");
inline constexpr KNOWNFOLDERID FOLDERID_ControlPanelFolder = win::guid_from_text("82A74AEB-AEB4-465C-A014-D097EE346D63");
inline constexpr KNOWNFOLDERID FOLDERID_Cookies = win::guid_from_text("2B0F765D-C0E9-4171-908E-08A611B84FF6");
inline constexpr KNOWNFOLDERID FOLDERID_Desktop = win::guid_from_text("B4BFCC3A-DB2C-424C-B029-7FE99A87C641");
inline constexpr KNOWNFOLDERID FOLDERID_Documents = win::guid_from_text("FDD39AD0-238F-46AF-ADB4-6C85480369C7");
inline constexpr KNOWNFOLDERID FOLDERID_Favorites = win::guid_from_text("1777F761-68AD-4D8A-87BD-30B759FA33DD");
inline constexpr KNOWNFOLDERID FOLDERID_Fonts = win::guid_from_text("FD228CB7-AE11-4AE3-864C-16F3910AB8FE");
inline constexpr KNOWNFOLDERID FOLDERID_History = win::guid_from_text("D9DC8A3B-B784-432E-A781-5A1130A75963");
inline constexpr KNOWNFOLDERID FOLDERID_InternetCache = win::guid_from_text("352481E8-33BE-4251-BA85-6007CAEDCF9D");
inline constexpr KNOWNFOLDERID FOLDERID_InternetFolder = win::guid_from_text("4D9F7874-4E0C-4904-967B-40B0D20C3E4B");
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = win::guid_from_text("F1B32785-6FBA-4FCF-9D55-7B8E7F157091");
inline constexpr KNOWNFOLDERID FOLDERID_LocalizedResourcesDir = win::guid_from_text("2A00375E-224C-49DE-B8D1-440DF7EF3DDC");
inline constexpr KNOWNFOLDERID FOLDERID_Music = win::guid_from_text("4BD8D571-6D19-48D3-BE97-422220080E43");
inline constexpr KNOWNFOLDERID FOLDERID_NetHood = win::guid_from_text("C5ABBF53-E17F-4121-8900-86626FC2C973");
inline constexpr KNOWNFOLDERID FOLDERID_NetworkFolder = win::guid_from_text("D20BEEC4-5CA8-4905-AE3B-BF251EA09B53");
inline constexpr KNOWNFOLDERID FOLDERID_Pictures = win::guid_from_text("33E28130-4E1E-4676-835A-98395C3BC3BB");
inline constexpr KNOWNFOLDERID FOLDERID_PrintersFolder = win::guid_from_text("76FC4E2D-D6AD-4519-A663-37BD56068185");
inline constexpr KNOWNFOLDERID FOLDERID_PrintHood = win::guid_from_text("9274BD8D-CFD1-41C3-B35E-B13F55A758F4");
inline constexpr KNOWNFOLDERID FOLDERID_Profile = win::guid_from_text("5E6C858F-0E22-4760-9AFE-EA3317B67173");
inline constexpr KNOWNFOLDERID FOLDERID_ProgramData = win::guid_from_text("62AB5D82-FDC1-4DC3-A9DD-070D1D495D97");
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFiles = win::guid_from_text("905E63B6-C1BF-494E-B29C-65B732D3D21A");
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFilesX86 = win::guid_from_text("7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E");
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFilesCommon = win::guid_from_text("F7F1ED05-9F6D-47A2-AAAE-29D317C6F066");
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFilesCommonX86 = win::guid_from_text("DE974D24-D9C6-4D3E-BF91-F4455120B917");
inline constexpr KNOWNFOLDERID FOLDERID_Programs = win::guid_from_text("A77F5D77-2E2B-44C3-A6A2-ABA601054A51");
inline constexpr KNOWNFOLDERID FOLDERID_PublicDesktop = win::guid_from_text("C4AA340D-F20F-4863-AFEF-F87EF2E6BA25");
inline constexpr KNOWNFOLDERID FOLDERID_PublicDocuments = win::guid_from_text("ED4824AF-DCE4-45A8-81E2-FC7965083634");
inline constexpr KNOWNFOLDERID FOLDERID_PublicMusic = win::guid_from_text("3214FAB5-9757-4298-BB61-92A9DEAA44FF");
inline constexpr KNOWNFOLDERID FOLDERID_PublicPictures = win::guid_from_text("B6EBFB86-6907-413C-9AF7-4FC2ABF07CC5");
inline constexpr KNOWNFOLDERID FOLDERID_PublicVideos = win::guid_from_text("2400183A-6185-49FB-A2D8-4A392A602BA3");
inline constexpr KNOWNFOLDERID FOLDERID_Recent = win::guid_from_text("AE50C081-EBD2-438A-8655-8A092E34987A");
inline constexpr KNOWNFOLDERID FOLDERID_RecycleBinFolder = win::guid_from_text("B7534046-3ECB-4C18-BE4E-64CD4CB7D6AC");
inline constexpr KNOWNFOLDERID FOLDERID_ResourceDir = win::guid_from_text("8AD10C31-2ADB-4296-A8F7-E4701232C972");
inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData = win::guid_from_text("3EB685DB-65F9-4CF6-A03A-E3EF65729F3D");
inline constexpr KNOWNFOLDERID FOLDERID_SendTo = win::guid_from_text("8983036C-27C0-404B-8F08-102D10DCFD74");
inline constexpr KNOWNFOLDERID FOLDERID_StartMenu = win::guid_from_text("625B53C3-AB48-4EC1-BA1F-A1EF4146FC19");
inline constexpr KNOWNFOLDERID FOLDERID_Startup = win::guid_from_text("B97D20BB-F46A-4C97-BA10-5E3608430854");
inline constexpr KNOWNFOLDERID FOLDERID_System = win::guid_from_text("1AC14E77-02E7-4E5D-B744-2EB1AE5198B7");
inline constexpr KNOWNFOLDERID FOLDERID_SystemX86 = win::guid_from_text("D65231B0-B2F1-4857-A4CE-A8E7C6EA7D27");
inline constexpr KNOWNFOLDERID FOLDERID_Templates = win::guid_from_text("A63293E8-664E-48DB-A079-DF759E0509F7");
inline constexpr KNOWNFOLDERID FOLDERID_Videos = win::guid_from_text("18989B1D-99B5-455B-841C-AB7C74E4DDFC");
inline constexpr KNOWNFOLDERID FOLDERID_Windows = win::guid_from_text("F38BF404-1D43-42F2-9305-67DE0B28FC23");

// The path of a known folder in task memory (CoTaskMemFree), without a trailing separator, from
// SHGetFolderPathW: FOLDERID_Profile, Documents, Music, Pictures, Videos, Desktop, RoamingAppData,
// LocalAppData and ProgramData; KF_FLAG_CREATE creates a missing folder. Any other id gives
// E_INVALIDARG, a null out pointer E_POINTER; *ppszPath is null after a failure. The token is not
// used.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath);

// SHGetFolderPathW's folder (CSIDL_FLAG_CREATE when fCreate) into MAX_PATH characters; FALSE for
// a folder it does not give.
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);

// A known folder as an object: its id, path and shell item. The folder's definition, category
// and redirection are not built.
struct IKnownFolder : IUnknown {
  STDMETHOD(GetId)(KNOWNFOLDERID* pkfid) PURE;
  // The folder's shell item (KF_FLAG_CREATE creates a missing folder first); the item's failure,
  // such as HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a folder not there, otherwise.
  STDMETHOD(GetShellItem)(DWORD dwFlags, REFIID riid, void** ppv) PURE;
  // SHGetKnownFolderPath of the folder's id.
  STDMETHOD(GetPath)(DWORD dwFlags, LPWSTR* ppszPath) PURE;
};
QM_DECLARE_IID(IKnownFolder, "3AA7AF7E-9B36-420C-A8E3-F77D4674A488");

// Only GetFolder is built: the folders SHGetKnownFolderPath gives; any other id answers
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) and a null folder.
struct IKnownFolderManager : IUnknown {
  STDMETHOD(GetFolder)(REFKNOWNFOLDERID rfid, IKnownFolder** ppkf) PURE;
};
QM_DECLARE_IID(IKnownFolderManager, "8BE2D872-86AA-4D47-B776-32CCA40C7018");

inline constexpr CLSID CLSID_KnownFolderManager = win::guid_from_text("4DF0C730-DF9D-4AE3-9153-AA6B82E9795A");

namespace win::com::detail {

// The class table's entry for the known folder manager.
HRESULT create_known_folder_manager(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace win::com::detail
