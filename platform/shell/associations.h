// File associations over HKEY_CLASSES_ROOT: keys and strings of a type or program, the
// IQueryAssociations object, the recommended handlers of an extension and the splitting of a
// command template.
#pragma once

#include "platform/com/unknown.h"
#include "platform/registry/registry.h"
#include "platform/shell/data_object.h"

using ASSOCF = DWORD;
constexpr ASSOCF ASSOCF_NONE = 0x0;
constexpr ASSOCF ASSOCF_INIT_NOREMAPCLSID = 0x1;
constexpr ASSOCF ASSOCF_INIT_BYEXENAME = 0x2;
constexpr ASSOCF ASSOCF_INIT_DEFAULTTOSTAR = 0x4;
constexpr ASSOCF ASSOCF_INIT_DEFAULTTOFOLDER = 0x8;
constexpr ASSOCF ASSOCF_NOUSERSETTINGS = 0x10;
constexpr ASSOCF ASSOCF_NOTRUNCATE = 0x20;
constexpr ASSOCF ASSOCF_VERIFY = 0x40;
constexpr ASSOCF ASSOCF_REMAPRUNDLL = 0x80;
constexpr ASSOCF ASSOCF_NOFIXUPS = 0x100;
constexpr ASSOCF ASSOCF_IGNOREBASECLASS = 0x200;
constexpr ASSOCF ASSOCF_INIT_IGNOREUNKNOWN = 0x400;

enum ASSOCSTR : int {
  ASSOCSTR_COMMAND = 1,
  ASSOCSTR_EXECUTABLE = 2,
  ASSOCSTR_FRIENDLYDOCNAME = 3,
  ASSOCSTR_FRIENDLYAPPNAME = 4,
  ASSOCSTR_NOOPEN = 5,
  ASSOCSTR_SHELLNEWVALUE = 6,
  ASSOCSTR_DDECOMMAND = 7,
  ASSOCSTR_DDEIFEXEC = 8,
  ASSOCSTR_DDEAPPLICATION = 9,
  ASSOCSTR_DDETOPIC = 10,
  ASSOCSTR_INFOTIP = 11,
  ASSOCSTR_QUICKTIP = 12,
  ASSOCSTR_TILEINFO = 13,
  ASSOCSTR_CONTENTTYPE = 14,
  ASSOCSTR_DEFAULTICON = 15,
};

enum ASSOCKEY : int {
  ASSOCKEY_SHELLEXECCLASS = 1,
  ASSOCKEY_APP = 2,
  ASSOCKEY_CLASS = 3,
  ASSOCKEY_BASECLASS = 4,
};

using ASSOCDATA = int;
using ASSOCENUM = int;

enum ASSOC_FILTER : int {
  ASSOC_FILTER_NONE = 0x0,
  ASSOC_FILTER_RECOMMENDED = 0x1,
};

constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// Layout read from HKEY_CLASSES_ROOT: an extension's default value names its program id and its
// "OpenWithProgids" values and "OpenWithList" subkeys name further programs (program ids, and
// executable names under "Applications"); the program id the user chose for an extension is the
// "ProgId" value of HKEY_CURRENT_USER's
// "Software\Microsoft\Windows\CurrentVersion\Explorer\FileExts\<extension>\UserChoice" and
// counts before the default (unless ASSOCF_NOUSERSETTINGS, or when it names no class). A class
// key holds "shell\<verb>\command" (the command line), "DefaultIcon", "FriendlyAppName",
// "InfoTip", "QuickTip", "TileInfo", "NoOpen" and its default value, the type's name.
//
// The key of an association. `pszAssoc` is an extension (its program id's key; without one the
// "Unknown" key, or HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION) with ASSOCF_INIT_IGNOREUNKNOWN; the
// extension matches without regard to case), a class identifier in braces (its "CLSID" key), a
// program id or class name such as "Folder", "*" or "Directory", or with ASSOCF_INIT_BYEXENAME an
// executable whose "Applications" key is meant. ASSOCKEY_CLASS gives that key;
// ASSOCKEY_SHELLEXECCLASS the same key when it has a "shell" key; ASSOCKEY_APP the "Applications"
// key of the executable of its verb (`pszExtra`, else the default verb); ASSOCKEY_BASECLASS the
// class its "BaseClass" value names, else for an extension "SystemFileAssociations\<perceived
// type>" where that key exists and "*" otherwise, for "Directory" "Folder". Missing keys give
// HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION); the caller closes the key it gets.
HRESULT AssocQueryKeyW(ASSOCF flags, ASSOCKEY key, LPCWSTR pszAssoc, LPCWSTR pszExtra, HKEY* phkeyOut);
// A string of a class key for the verb `pszExtra` (else the default verb: the first verb the
// "shell" key's default value names that exists, else "open", else the first verb key):
// ASSOCSTR_COMMAND the command line, ASSOCSTR_EXECUTABLE its first (unquoted) token,
// ASSOCSTR_FRIENDLYAPPNAME the key's "FriendlyAppName", else the executable's "Applications" key's,
// else the executable's file name, ASSOCSTR_DEFAULTICON the "DefaultIcon" text,
// ASSOCSTR_FRIENDLYDOCNAME the key's default value, ASSOCSTR_INFOTIP, _QUICKTIP, _TILEINFO and
// _NOOPEN the values of those names. Sizes count
// characters with the terminator: a null `pszOut` answers S_FALSE with the size; a buffer too small
// answers E_POINTER with the size, and holds the text cut to fit unless ASSOCF_NOTRUNCATE is given
// (then it is left alone). What the key lacks gives HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION); other
// strings E_INVALIDARG.
HRESULT AssocQueryStringByKeyW(ASSOCF flags, ASSOCSTR str, HKEY hkAssoc, LPCWSTR pszExtra, LPWSTR pszOut,
                               DWORD* pcchOut);

struct IQueryAssociations : IUnknown {
  STDMETHOD(Init)(ASSOCF flags, LPCWSTR pszAssoc, HKEY hkProgid, HWND hwnd) PURE;
  STDMETHOD(GetString)(ASSOCF flags, ASSOCSTR str, LPCWSTR pszExtra, LPWSTR pszOut, DWORD* pcchOut) PURE;
  STDMETHOD(GetKey)(ASSOCF flags, ASSOCKEY key, LPCWSTR pszExtra, HKEY* phkeyOut) PURE;
  STDMETHOD(GetData)(ASSOCF flags, ASSOCDATA data, LPCWSTR pszExtra, void* pvOut, DWORD* pcbOut) PURE;
  STDMETHOD(GetEnum)(ASSOCF flags, ASSOCENUM assocenum, LPCWSTR pszExtra, REFIID riid, void** ppvOut) PURE;
};
QM_DECLARE_IID(IQueryAssociations, "C46CA590-3C3F-11D2-BEE6-0000F805CA57");
inline constexpr const IID& IID_IQueryAssociations = win::iid_of<IQueryAssociations>();
inline constexpr CLSID CLSID_QueryAssociations = win::guid_from_text("A07034FD-6CAA-4954-AC3F-97A27216F98A");

// CLSID_QueryAssociations only (else CLASS_E_CLASSNOTAVAILABLE). `Init` takes the association as
// AssocQueryKeyW does (or a key, which it reads through a copy); `GetString` and `GetKey` answer
// for it as AssocQueryStringByKeyW and AssocQueryKeyW do, E_UNEXPECTED before `Init`, except that
// an extension whose class has no name of its own is called by the extension in capitals and
// " File" (".xyz": "XYZ File"); `GetData` and `GetEnum` are E_NOTIMPL.
HRESULT AssocCreate(CLSID clsid, REFIID riid, void** ppv);
// GetString of a query object initialised with the association and the flags (without
// ASSOCF_NOTRUNCATE, which only the string's size rule reads).
HRESULT AssocQueryStringW(ASSOCF flags, ASSOCSTR str, LPCWSTR pszAssoc, LPCWSTR pszExtra, LPWSTR pszOut,
                          DWORD* pcchOut);

struct IAssocHandlerInvoker : IUnknown {
  STDMETHOD(SupportsSelection)() PURE;
  STDMETHOD(Invoke)() PURE;
};
QM_DECLARE_IID(IAssocHandlerInvoker, "92218CAB-ECAA-4335-8133-807FD234C2EE");
inline constexpr const IID& IID_IAssocHandlerInvoker = win::iid_of<IAssocHandlerInvoker>();

struct IAssocHandler : IUnknown {
  STDMETHOD(GetName)(LPWSTR* ppsz) PURE;
  STDMETHOD(GetUIName)(LPWSTR* ppsz) PURE;
  STDMETHOD(GetIconLocation)(LPWSTR* ppszPath, int* pIndex) PURE;
  STDMETHOD(IsRecommended)() PURE;
  STDMETHOD(MakeDefault)(LPCWSTR pszDescription) PURE;
  STDMETHOD(Invoke)(IDataObject* pdo) PURE;
  STDMETHOD(CreateInvoker)(IDataObject* pdo, IAssocHandlerInvoker** ppInvoker) PURE;
};
QM_DECLARE_IID(IAssocHandler, "F04061AC-1659-4A3F-A954-775AA57FC083");
inline constexpr const IID& IID_IAssocHandler = win::iid_of<IAssocHandler>();

struct IEnumAssocHandlers : IUnknown {
  STDMETHOD(Next)(ULONG celt, IAssocHandler** rgelt, ULONG* pceltFetched) PURE;
};
QM_DECLARE_IID(IEnumAssocHandlers, "973810AE-9599-4B88-9E4D-6EE98C9552DA");
inline constexpr const IID& IID_IEnumAssocHandlers = win::iid_of<IEnumAssocHandlers>();

struct IObjectWithProgID : IUnknown {
  STDMETHOD(SetProgID)(LPCWSTR pszProgID) PURE;
  STDMETHOD(GetProgID)(LPWSTR* ppszProgID) PURE;
};
QM_DECLARE_IID(IObjectWithProgID, "71E806FB-8DEE-46FC-BF8C-7748A8A1AE13");
inline constexpr const IID& IID_IObjectWithProgID = win::iid_of<IObjectWithProgID>();

// The handlers of an extension, each program key once, in the order: the program the user chose,
// the type's default program, its "OpenWithProgids" programs, its "OpenWithList" programs; keys
// that are missing or have no command, and keys whose program an earlier handler runs, are passed
// over. Both filters list the same handlers (all are recommended). A handler's
// name is its executable, its UI name the friendly application name, its icon the "DefaultIcon"
// (else the executable, index 0), its program id its key's path under HKEY_CLASSES_ROOT
// (IObjectWithProgID; SetProgID is E_NOTIMPL). Its invoker supports every selection and opens each
// file-system item of the data object with ShellExecuteExW (SEE_MASK_CLASSKEY, the handler's key,
// the path as file); MakeDefault is E_NOTIMPL. A null extension gives E_INVALIDARG.
HRESULT SHAssocEnumHandlers(LPCWSTR pszExtra, ASSOC_FILTER afFilter, IEnumAssocHandlers** ppEnumHandler);

// Splits a command template into its program (the first token, quoted or up to a blank) and the
// parameters after it (leading blanks dropped); the command line is the program quoted followed
// by the parameters. Each out text is in task memory (any may be null). An empty template, or
// one whose quote is not closed, gives E_INVALIDARG. Nothing is checked on disk.
HRESULT SHEvaluateSystemCommandTemplate(LPCWSTR pszCmdTemplate, LPWSTR* ppszApplication, LPWSTR* ppszCommandLine,
                                        LPWSTR* ppszParameters);

namespace win::shell {

// Writes the associations tests work over into the current user's classes (HKEY_CLASSES_ROOT's
// merged view), replacing what those keys held: ".txt" and ".log" (text documents), ".mp3" and
// ".m3u" (audio), ".avi" and ".mp4" (video), ".jpg" (image), each with two programs and ".mp3"
// also with the choose-default entry ("OpenWith.exe") last, ".lnk", "*", "Folder", "Directory",
// "AllFileSystemObjects", "Unknown", and the Recycle Bin's class with its "DefaultIcon" values
// "Empty" and "Full". The user's choice for ".mp3" is its second player. The program paths are
// texts only; nothing is installed.
void seed_associations();

}  // namespace win::shell

// The Recycle Bin's class.
inline constexpr CLSID CLSID_RecycleBin = win::guid_from_text("645FF040-5081-101B-9F08-00AA002F954E");
