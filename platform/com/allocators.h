// The task allocator, SHStrDupW and BSTR, each with a count of live blocks for tests.
#pragma once

#include "platform/core/types.h"

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// A BSTR points at its text; a 4-byte count of the text's bytes (units * sizeof(OLECHAR)) sits
// just before it and a terminator after it. A null BSTR reads as the empty text.
using BSTR = OLECHAR*;

// Blocks handed across interfaces; CoTaskMemFree takes null. Realloc with a null block allocates,
// with size 0 frees and gives null.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// A copy of the text in task memory. E_INVALIDARG (and a null copy) for a null text or out pointer.
HRESULT SHStrDupW(LPCWSTR psz, LPWSTR* ppwsz);

BSTR SysAllocString(const OLECHAR* psz);
// `ui` units copied from `pch` (zeros when pch is null), then a terminator.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui);
// Replaces *pbstr with a copy of psz; FALSE (and *pbstr unchanged) when out of memory.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
// Length in units; 0 for null.
UINT SysStringLen(BSTR pbstr);
// Length in bytes as the prefix holds it; 0 for null.
UINT SysStringByteLen(BSTR bstr);

namespace win::com {

// Blocks allocated and not yet freed, over the whole process. Tests take them before and after.
long live_task_blocks();
long live_bstrs();

}  // namespace win::com
