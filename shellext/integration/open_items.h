// Opening and playing cloud items: the stream player's choice, playlists, downloads opened with
// the chosen application, and the handler filter that leaves the platform's music app out.
#pragma once

#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "shellext/integration/operation_model.h"
#include "shellutils/shellutils.h"

// Drops the platform's own music app from a common handler set (its name begins with
// "Microsoft.ZuneMusic", compared without case).
class CFileAssocHandlerMusicAppFilter : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                        public IShellUtilsFileAssocHandlerFilter {
 public:
  BEGIN_COM_MAP(CFileAssocHandlerMusicAppFilter)
  COM_INTERFACE_ENTRY(IShellUtilsFileAssocHandlerFilter)
  END_COM_MAP()

  STDMETHOD(FilterHandler)(IShellUtilsFileAssocHandler* handler) override;
};

HRESULT CreateMusicAppFilter(IShellUtilsFileAssocHandlerFilter** filter);

namespace nse {

// An extension list of the settings split at every ",", ";" and " ": two separators in a row give
// an empty element (which then matches files without an extension).
std::vector<std::wstring> SplitExtensionList(const std::wstring& list);
bool ExtensionListed(const std::vector<std::wstring>& list, const std::wstring& extension);
// The first handler of the set whose name contains the "AssocAppAudio" (or "AssocAppVideo")
// setting, case-sensitive; 0x80070490 when none does.
HRESULT FindPreferredHandler(BOOL audio, IShellUtilsFileAssociations* set, IShellUtilsFileAssocHandler** out);
// One file as its stream link (to the handler, else the preferred player); several as a playlist
// in the client's temporary folder, always to the preferred player.
HRESULT StreamMediaItems(HWND owner, BOOL audio, INSEDirectory* folder, INSEItemArray* items,
                         IShellUtilsFileAssocHandler* handler);
// Downloads the files into the folder's local copy and hands them to the handler as one data
// object; shortcuts (".lnk" exactly) are started instead. A cloud name that is not one plain path
// element fails with 0x8007007B before anything is written.
HRESULT DownloadAndOpenItems(HWND owner, INSEDirectory* folder, INSEItemArray* items,
                             IShellUtilsFileAssocHandler* handler);

}  // namespace nse
