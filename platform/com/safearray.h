// One-dimensional SAFEARRAYs of BSTRs, interface pointers, variants and 32-bit integers, in task memory.
#pragma once

#include "platform/com/allocators.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_VARIANT = 0x0800;

constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// A vector of `cElements` zeroed elements (null BSTRs and pointers, VT_EMPTY variants) from index
// `lLbound`; null for an element type outside the four, or when memory runs out.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements (BSTRs freed, interfaces released, variants cleared) and the array. S_OK for null;
// DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// Gives the one dimension a new count and lower bound: elements beyond the new count are freed,
// new ones are zeroed; the elements kept stay at their offsets. DISP_E_ARRAYISLOCKED while
// locked, E_INVALIDARG for a null array or bound.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);

UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Bounds of dimension 1 (DISP_E_BADINDEX for any other); the upper bound of an empty array is one
// below the lower.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

// `pv` is the BSTR or interface pointer itself for those types (a copy is stored, the old element
// freed), else the address of the value (a variant is copied with VariantCopy). DISP_E_BADINDEX
// outside the bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// Copies the element into `*pv` (a new BSTR, an added reference, a variant copy into an initialised
// VARIANT); DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);

// A new array of the same type and bounds whose elements are copies: new BSTRs, added references,
// variant copies. The copy is unlocked whatever the source's locks. E_INVALIDARG for a null
// source or out pointer, E_OUTOFMEMORY (nothing handed out) when a copy cannot be made.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

// A locked array cannot be resized or destroyed; E_UNEXPECTED when unlocking more than was locked.
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
