// The file manager's command bar as namespaces fill it: IExplorerCommandProvider hands out
// IExplorerCommand objects (title, icon, tooltip, canonical name, flags, state for a selection,
// sub-commands, Invoke) through IEnumExplorerCommand.
#pragma once

#include "platform/com/unknown.h"
#include "platform/shell/bind_context.h"
#include "platform/shell/shell_item.h"

using EXPCMDSTATE = DWORD;
// The states combine as bits, but ECS_ENABLED is zero and so cannot be tested with a mask: a
// command is enabled when ECS_DISABLED is absent. A ticked check box is 0x4 | 0x8 = 0xC.
constexpr EXPCMDSTATE ECS_ENABLED = 0x0;
constexpr EXPCMDSTATE ECS_DISABLED = 0x1;
constexpr EXPCMDSTATE ECS_HIDDEN = 0x2;
constexpr EXPCMDSTATE ECS_CHECKBOX = 0x4;
constexpr EXPCMDSTATE ECS_CHECKED = 0x8;
constexpr EXPCMDSTATE ECS_RADIOCHECK = 0x10;

using EXPCMDFLAGS = DWORD;
// These are bits too, with zero meaning that no flag applies. A command with sub-commands and a
// separator before it has 0x1 | 0x20 = 0x21.
constexpr EXPCMDFLAGS ECF_DEFAULT = 0x0;
constexpr EXPCMDFLAGS ECF_HASSUBCOMMANDS = 0x1;
constexpr EXPCMDFLAGS ECF_HASSPLITBUTTON = 0x2;
constexpr EXPCMDFLAGS ECF_HIDELABEL = 0x4;
constexpr EXPCMDFLAGS ECF_ISSEPARATOR = 0x8;
constexpr EXPCMDFLAGS ECF_HASLUASHIELD = 0x10;
constexpr EXPCMDFLAGS ECF_SEPARATORBEFORE = 0x20;
constexpr EXPCMDFLAGS ECF_SEPARATORAFTER = 0x40;
constexpr EXPCMDFLAGS ECF_ISDROPDOWN = 0x80;

// Declared ahead because the two interfaces name each other: EnumSubCommands returns this
// enumerator, and its Next returns commands.
struct IEnumExplorerCommand;

// The order of the methods is the binary layout that callers of the interface rely on, after the
// three of IUnknown. Moving, inserting or removing one would send existing callers to the wrong
// method.
struct IExplorerCommand : IUnknown {
  STDMETHOD(GetTitle)(IShellItemArray* psiItemArray, LPWSTR* ppszName) PURE;
  STDMETHOD(GetIcon)(IShellItemArray* psiItemArray, LPWSTR* ppszIcon) PURE;
  STDMETHOD(GetToolTip)(IShellItemArray* psiItemArray, LPWSTR* ppszInfotip) PURE;
  STDMETHOD(GetCanonicalName)(GUID* pguidCommandName) PURE;
  // E_PENDING asks to be asked again with fOkToBeSlow set.
  STDMETHOD(GetState)(IShellItemArray* psiItemArray, BOOL fOkToBeSlow, EXPCMDSTATE* pCmdState) PURE;
  STDMETHOD(Invoke)(IShellItemArray* psiItemArray, IBindCtx* pbc) PURE;
  STDMETHOD(GetFlags)(EXPCMDFLAGS* pFlags) PURE;
  STDMETHOD(EnumSubCommands)(IEnumExplorerCommand** ppEnum) PURE;
};
QM_DECLARE_IID(IExplorerCommand, "A08CE4D0-FA25-44AB-B57C-C7B1C323E0B9");
inline constexpr const IID& IID_IExplorerCommand = win::iid_of<IExplorerCommand>();

// Follows the usual COM enumerator pattern: the caller releases each command that Next stores.
struct IEnumExplorerCommand : IUnknown {
  STDMETHOD(Next)(ULONG celt, IExplorerCommand** pUICommand, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumExplorerCommand** ppenum) PURE;
};
QM_DECLARE_IID(IEnumExplorerCommand, "A88826F8-186F-4987-AADE-EA0CEF8FBFE8");
inline constexpr const IID& IID_IEnumExplorerCommand = win::iid_of<IEnumExplorerCommand>();

// Both methods take the wanted interface as riid, so the result must be received through a pointer
// of that same type.
struct IExplorerCommandProvider : IUnknown {
  STDMETHOD(GetCommands)(IUnknown* punkSite, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetCommand)(REFGUID rguidCommandId, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(IExplorerCommandProvider, "64961751-0835-43C0-8FFE-D57686530E64");
inline constexpr const IID& IID_IExplorerCommandProvider = win::iid_of<IExplorerCommandProvider>();
