// The sync service program's string table (language 1033), its registry scripts and its type library.
#include "platform/atl/atlsvc.h"
#include "platform/com/type_library.h"
#include "platform/kernel/string_resources.h"
#include "Quillmere_SyncService.h"
#include "service/sync_service/resource.h"

// Nothing names the tables, so a program that links the library as an archive would leave them
// out; the library's link options ask for this symbol, which keeps them in.
extern "C" const int qm_sync_service_resources = 1;

namespace {

const win::string_table g_strings{
    {IDS_SERVICENAME, L"Quillmere_SyncService"},
    {IDS_LOGIN_FAILED, L"Login to Quillmere failed.\nError: %s"},
    {IDS_LOGOFF_FAILED, L"Logoff from Quillmere failed.\nError: %s"},
    {IDS_HTTP_SERVER_FAILED, L"Starting http server failed"},
    {IDS_SESSION_HOLDER_FAILED, L"Starting session holder failed"},
};

const win::com::type_library_resource g_type_library{Quillmere_SyncServiceLib_type_library()};

const ATL::registry_script_table g_scripts{
    {IDR_QUILLMERE_SYNCSERVICE, LR"(HKCR
{
  NoRemove AppID
  {
    ForceRemove '%APPID%' = s 'Quillmere_SyncService'
    {
      val LocalService = s 'Quillmere_SyncService'
    }
    'Quillmere_SyncService.EXE'
    {
      val AppID = s '%APPID%'
    }
  }
})"},
    {IDR_QUILLMEREOBJECT, LR"(HKCR
{
  Quillmere_SyncService.QuillmereObject.1 = s 'QuillmereObject Class'
  {
    CLSID = s '{87F94304-FE11-417D-891D-B42C23019AF5}'
  }
  Quillmere_SyncService.QuillmereObject = s 'QuillmereObject Class'
  {
    CLSID = s '{87F94304-FE11-417D-891D-B42C23019AF5}'
    CurVer = s 'Quillmere_SyncService.QuillmereObject.1'
  }
  NoRemove CLSID
  {
    ForceRemove {87F94304-FE11-417D-891D-B42C23019AF5} = s 'QuillmereObject Class'
    {
      ProgID = s 'Quillmere_SyncService.QuillmereObject.1'
      VersionIndependentProgID = s 'Quillmere_SyncService.QuillmereObject'
      ForceRemove Programmable
      LocalServer32 = s '%MODULE%'
      TypeLib = s '{942677E4-EC62-4E66-BA79-08A29BD54106}'
    }
  }
})"},
};

}  // namespace
