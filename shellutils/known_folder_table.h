// The known-folder table: each KNOWNFOLDERID with the older CSIDL folder number, for systems
// before code 9 that have no known folders.
#pragma once

#include <iterator>

#include "platform/windows.h"

namespace shellutils {

// Pairs known-folder ids with CSIDL numbers in a table fixed at compile time. A lookup walks the
// rows, compares ids and takes the number from the row that matches.
struct known_folder {
  // Points at the system's id constant, whose address is a constant expression. Compare the ids
  // pointed to, not the pointers: a caller may pass its own copy.
  const KNOWNFOLDERID* id;
  // The bare number without CSIDL flag bits, so FOLDERID_Fonts gives 20 and a lookup by it doesn't
  // ask for a missing folder to be created.
  int csidl;
};

// Each id stands in one row, and inline keeps a single table however many sources include it.
inline constexpr known_folder k_known_folders[] = {
    {&FOLDERID_AdminTools, 48},        {&FOLDERID_CDBurning, 59},
    {&FOLDERID_CommonAdminTools, 47},  {&FOLDERID_CommonOEMLinks, 58},
    {&FOLDERID_CommonPrograms, 23},    {&FOLDERID_CommonStartMenu, 22},
    {&FOLDERID_CommonStartup, 24},     {&FOLDERID_CommonTemplates, 45},
    {&FOLDERID_ComputerFolder, 17},    {&FOLDERID_ConnectionsFolder, 49},
    {&FOLDERID_ControlPanelFolder, 3}, {&FOLDERID_Cookies, 33},
    {&FOLDERID_Desktop, 0},            {&FOLDERID_Documents, 5},
    {&FOLDERID_Favorites, 6},          {&FOLDERID_Fonts, 20},
    {&FOLDERID_History, 34},           {&FOLDERID_InternetCache, 32},
    {&FOLDERID_InternetFolder, 1},     {&FOLDERID_LocalAppData, 28},
    {&FOLDERID_LocalizedResourcesDir, 57}, {&FOLDERID_Music, 13},
    {&FOLDERID_NetHood, 19},           {&FOLDERID_NetworkFolder, 18},
    {&FOLDERID_Pictures, 39},          {&FOLDERID_PrintersFolder, 4},
    {&FOLDERID_PrintHood, 27},         {&FOLDERID_Profile, 40},
    {&FOLDERID_ProgramData, 35},       {&FOLDERID_ProgramFiles, 38},
    {&FOLDERID_ProgramFilesX86, 42},   {&FOLDERID_ProgramFilesCommon, 43},
    {&FOLDERID_ProgramFilesCommonX86, 44}, {&FOLDERID_Programs, 2},
    {&FOLDERID_PublicDesktop, 25},     {&FOLDERID_PublicDocuments, 46},
    {&FOLDERID_PublicMusic, 53},       {&FOLDERID_PublicPictures, 54},
    {&FOLDERID_PublicVideos, 55},      {&FOLDERID_Recent, 8},
    {&FOLDERID_RecycleBinFolder, 10},  {&FOLDERID_ResourceDir, 56},
    {&FOLDERID_RoamingAppData, 26},    {&FOLDERID_SendTo, 9},
    {&FOLDERID_StartMenu, 11},         {&FOLDERID_Startup, 7},
    {&FOLDERID_System, 37},            {&FOLDERID_SystemX86, 41},
    {&FOLDERID_Templates, 21},         {&FOLDERID_Videos, 14},
    {&FOLDERID_Windows, 36},
};
// Stops the build when a row is added or lost without this count being changed too.
static_assert(std::size(k_known_folders) == 51);

}  // namespace shellutils
