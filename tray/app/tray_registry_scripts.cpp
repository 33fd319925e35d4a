// The tray program's registry scripts (its REGISTRY resources) and its type library (TYPELIB 1).
#include <string>

#include "Quillmere_Tray.h"
#include "platform/atl/atlsvc.h"
#include "platform/com/type_library.h"
#include "tray/app/resource.h"

// The module calls it, so that any program with the module keeps these tables.
void qm_keep_tray_registry_scripts() {}

namespace {

// The scripts of the classes that other programs create by ProgID differ only in their names.
std::wstring class_script(const wchar_t* prog_id, const wchar_t* independent_prog_id, const wchar_t* description) {
  // The copies turn the three pointers into strings so that the chain below can join them with the
  // literals using +. None of the pointers may be null, since a std::wstring cannot be built from
  // a null pointer.
  const std::wstring p = prog_id, v = independent_prog_id, d = description;
  // The script writes three keys: the versioned ProgID, the version-independent one, whose CurVer
  // names the versioned one, and the class under CLSID. NoRemove keeps the shared CLSID key when
  // the program unregisters, while ForceRemove clears the class's own key before it is written
  // again. The %...% names stay in the text as placeholders for whoever runs the script. The names
  // go between single quotes unescaped, so a name with an apostrophe would end its script string
  // early.
  return L"HKCR\n{\n"
         L"  '" + p + L"' = s '" + d + L"'\n  {\n    CLSID = s '%CLSID%'\n  }\n"
         L"  '" + v + L"' = s '" + d + L"'\n  {\n    CLSID = s '%CLSID%'\n    CurVer = s '" + p + L"'\n  }\n"
         L"  NoRemove CLSID\n  {\n"
         L"    ForceRemove %CLSID% = s '" + d + L"'\n    {\n"
         L"      ProgID = s '" + p + L"'\n"
         L"      VersionIndependentProgID = s '" + v + L"'\n"
         L"      ForceRemove Programmable\n"
         L"      LocalServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s 'Apartment'\n      }\n"
         L"      val AppID = s '%APPID%'\n"
         L"      TypeLib = s '%LIBID%'\n"
         L"    }\n  }\n}\n";
}

// The strings from here on must stay above g_scripts. Globals of one source file are built in the
// order of their definition, and the table takes c_str() of each string when it is built. They are
// const and are destroyed after the table, so those pointers hold for as long as the table exists.
const std::wstring k_session = class_script(L"Quillmere_Tray.Session.1", L"Quillmere_Tray.Session", L"Quillmere Session Class");
// The two names yield two keys here. The one ending in UserInterface carries the CLSID itself as
// well as CurVer, so a client that knows only the unversioned name finds the class without a
// second lookup.
const std::wstring k_user_interface = class_script(L"Quillmere_Tray.UserInterface.1", L"Quillmere_Tray.UserInterface",
                                                   L"Quillmere User Interface Class");
// The versioned name comes first, then the independent one, then the description. All three have
// the same type, so swapping the first two would still compile but would make CurVer point from
// the versioned name to the unversioned one.
const std::wstring k_application = class_script(L"Quillmere_Tray.Application.1", L"Quillmere_Tray.Application",
                                                L"Quillmere Tray Application Class");
// The text holds no class identifier of its own, only %CLSID%. Which class these names end up
// describing therefore depends on the resource id the string is paired with in g_scripts.
const std::wstring k_sync_task = class_script(L"Quillmere_Tray.SyncTask.1", L"Quillmere_Tray.SyncTask",
                                              L"Quillmere SyncTask Class");
// This name needs no cut: 15 characters up to and including the dot, 14 for SyncTasksArray and 2
// for ".1" make 31, below the limit of 39.
const std::wstring k_sync_tasks_array = class_script(L"Quillmere_Tray.SyncTasksArray.1", L"Quillmere_Tray.SyncTasksArray",
                                                     L"Quillmere SyncTasksArray Class");
// ProgIDs are cut to their 39-character limit.
const std::wstring k_sync_task_wizard =
    class_script(L"Quillmere_Tray.InterprocessSyncTaskWi.1", L"Quillmere_Tray.InterprocessSyncTaskWiz",
                 L"InterprocessSyncTaskWizardImpl Class");
const std::wstring k_synchronizer = class_script(L"Quillmere_Tray.Synchronizer.1", L"Quillmere_Tray.Synchronizer",
                                                 L"Quillmere Synchronizer Class");
// The ".1" counts towards the limit too, so the versioned name is cut earlier than the independent
// one: both come to 38 characters, one ending in "Fro.1" and the other in "FromM". The versioned
// name is thus not the independent name plus ".1". Clients look ProgIDs up by their exact text, so
// neither may be tidied up alone.
const std::wstring k_backup_from_mtp =
    class_script(L"Quillmere_Tray.InterprocessBackupFro.1", L"Quillmere_Tray.InterprocessBackupFromM",
                 L"InterprocessBackupFromMTP Class");

// The AppID: who may call the tray (SELF, SYSTEM and INTERACTIVE) and under whom it runs.
constexpr const wchar_t* k_appid = LR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%APP_NAME%_Tray'
    {
      val AccessPermission = b '01000480580000006800000000000000140000000200440003000000000014000700000001010000000000050a000000000014000300000001010000000000051200000000001400030000000101000000000005040000000102000000000005200000002002000001020000000000052000000020020000'
      val RunAs = s 'Interactive User'
    }
    'Quillmere_Tray.EXE'
    {
      val AppID = s '%APPID%'
    }
  }
})";

// The AutoPlay handler: its class, the verb Explorer runs with the device's path (quoted, so a path
// with blanks stays one argument), and the handlers of the device and media arrival events.
constexpr const wchar_t* k_autoplay = LR"(HKCR
{
  Quillmere.AutoPlayHandler.1 = s 'Quillmere AutoPlay Handler'
  {
    CLSID = s '%CLSID%'
  }
  Quillmere.AutoPlayHandler = s 'Quillmere AutoPlay Handler'
  {
    CLSID = s '%CLSID%'
    CurVer = s 'Quillmere.AutoPlayHandler.1'
    ForceRemove Shell
    {
      syncfrom
      {
        Command = s '%MODULE% /SyncFrom "%%1"'
      }
    }
  }
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'Quillmere AutoPlay Handler'
    {
      ProgID = s 'Quillmere.AutoPlayHandler.1'
      VersionIndependentProgID = s 'Quillmere.AutoPlayHandler'
      LocalServer32 = s '%MODULE%'
      val AppID = s '%APPID%'
      TypeLib = s '%LIBID%'
    }
  }
}
%AUTOPLAY_ROOT%
{
  NoRemove Software
  {
    NoRemove Microsoft
    {
      NoRemove Windows
      {
        NoRemove CurrentVersion
        {
          NoRemove Explorer
          {
            NoRemove AutoplayHandlers
            {
              NoRemove EventHandlers
              {
                NoRemove ShowPicturesOnArrival
                {
                  val %APP_NAME%EventHandler = s ''
                }
                NoRemove PlayMusicFilesOnArrival
                {
                  val %APP_NAME%EventHandler = s ''
                }
                NoRemove PlayVideoFilesOnArrival
                {
                  val %APP_NAME%EventHandler = s ''
                }
                NoRemove MixedContentOnArrival
                {
                  val %APP_NAME%EventHandler = s ''
                }
                NoRemove MTPMediaPlayerArrival
                {
                  val %APP_NAME%EventHandlerMTP = s ''
                }
                NoRemove WPD
                {
                  NoRemove Source
                  {
                    NoRemove {EF2107D5-A52A-4243-A26B-62D4176D7603}
                    {
                      val %APP_NAME%EventHandlerMTP = s ''
                    }
                    NoRemove {4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}
                    {
                      val %APP_NAME%EventHandlerMTP = s ''
                    }
                    NoRemove {9261B03C-3D78-4519-85E3-02C5E1F50BB9}
                    {
                      val %APP_NAME%EventHandlerMTP = s ''
                    }
                    NoRemove {680ADF52-950A-4041-9B41-65E393648155}
                    {
                      val %APP_NAME%EventHandlerMTP = s ''
                    }
                    NoRemove {75793148-15F5-4A30-A813-54ED8A37E226}
                    {
                      val %APP_NAME%EventHandlerMTP = s ''
                    }
                    NoRemove {AA18737E-5009-48FA-AE21-85F24383B4E6}
                    {
                      val %APP_NAME%EventHandlerMTP = s ''
                    }
                    NoRemove {012B0DB7-D4C1-45D6-B081-94B87779614F}
                    {
                      val %APP_NAME%EventHandlerMTP = s ''
                    }
                  }
                }
              }
              NoRemove Handlers
              {
                ForceRemove %APP_NAME%EventHandlerMTP
                {
                  val Action = s 'Backup to %DRIVE_NAME%'
                  val DefaultIcon = s '%MODULE%, 0'
                  val ProgID = s '%APP_NAME%.AutoPlayHandler'
                  val Provider = s '%APP_NAME%'
                }
                ForceRemove %APP_NAME%EventHandler
                {
                  val Action = s 'Synchronize or Backup to %DRIVE_NAME%'
                  val DefaultIcon = s '%MODULE%, 0'
                  val InvokeProgID = s '%APP_NAME%.AutoPlayHandler'
                  val InvokeVerb = s 'syncfrom'
                  val Provider = s '%APP_NAME%'
                }
              }
            }
          }
        }
      }
    }
  }
})";

// Each id must stand beside the script of its own class, because a swapped pair would register one
// class under another's names. The scripts also depend on each other: the AppID value in a class's
// key leads COM to the key k_appid writes, and so to its AccessPermission and RunAs. In k_autoplay
// each value name under EventHandlers must equal a key under Handlers, and the ProgID key is
// spelled out while the handlers refer to it through %APP_NAME%, so the two must agree. "%%1" is
// the script's escape for a literal %1.
const ATL::registry_script_table g_scripts{
    {IDR_QUILLMERE_TRAY, k_appid},
    {IDR_SESSION, k_session.c_str()},
    {IDR_USERINTERFACE, k_user_interface.c_str()},
    {IDR_QMTRAYAPPLICATION, k_application.c_str()},
    {IDR_SYNCTASKIMPL, k_sync_task.c_str()},
    {IDR_SYNCTASKSARRAYIMPL, k_sync_tasks_array.c_str()},
    {IDR_INTERPROCESSSYNCTASKWIZARDIMPL, k_sync_task_wizard.c_str()},
    {IDR_SYNCHRONIZER, k_synchronizer.c_str()},
    {IDR_AUTOPLAYHANDLERIMPL, k_autoplay},
    {IDR_INTERPROCESSBACKUPFROMMTP, k_backup_from_mtp.c_str()},
};

// The argument is computed while the program's globals are being built, before main, so the
// function called here must not rely on globals of other source files being ready. Like g_scripts,
// the object sits in an unnamed namespace and nothing here refers to it by name, so its effect has
// to come from its constructor.
const win::com::type_library_resource g_type_library{Quillmere_TrayLib_type_library()};

}  // namespace
