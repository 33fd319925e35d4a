// The OLE clipboard over the session's clipboard: the live data object stays with the process that
// set it, and its global-memory formats are rendered for every other process.
#pragma once

#include "platform/shell/data_object.h"

constexpr HRESULT CLIPBRD_E_CANT_OPEN = static_cast<HRESULT>(0x800401D0);
constexpr HRESULT CLIPBRD_E_CANT_EMPTY = static_cast<HRESULT>(0x800401D1);
constexpr HRESULT CLIPBRD_E_CANT_SET = static_cast<HRESULT>(0x800401D2);
constexpr HRESULT CLIPBRD_E_CANT_CLOSE = static_cast<HRESULT>(0x800401D4);

// Empties the clipboard and, for a data object, renders each format it lists for TYMED_HGLOBAL
// (content aspect, no lindex) into the session's clipboard and keeps the object for this process.
// Formats only offered as streams, storages or files stay with the live object. Null only empties
// it, for every process. CLIPBRD_E_CANT_OPEN while another thread holds the clipboard open.
HRESULT OleSetClipboard(IDataObject* pDataObj);
// This process's live object while it is still the clipboard's (a new reference); otherwise a data
// object over what the session's clipboard holds now: global-memory formats, read when asked (so a
// process that set them and has ended since leaves them readable), SetData E_NOTIMPL.
HRESULT OleGetClipboard(IDataObject** ppDataObj);
// S_OK when the object is this process's live object and nothing has replaced it on the clipboard
// since; S_FALSE otherwise.
HRESULT OleIsCurrentClipboard(IDataObject* pDataObj);
// Lets the live object go, leaving its rendered formats on the clipboard.
HRESULT OleFlushClipboard();
