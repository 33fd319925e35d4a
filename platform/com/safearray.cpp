// One-dimensional SAFEARRAYs: the descriptor (with its element type just before it) and the data
// in task memory, so the allocator's count shows an array that was never destroyed.
#include "platform/com/safearray.h"

#include <cstring>
#include <limits>

namespace {

// The element type lives in front of the descriptor, where callers never look.
struct array_block {
  VARTYPE vt;
  SAFEARRAY array;
};

// Steps back from the descriptor to the start of its allocation. Valid only for descriptors that
// SafeArrayCreateVector made, since any other has no array_block around it. The distance includes
// padding: with a 2-byte VARTYPE and 8-byte pointers it is 8, not 2.
array_block* block_of(SAFEARRAY* psa) {
  return reinterpret_cast<array_block*>(reinterpret_cast<char*>(psa) - offsetof(array_block, array));
}

// The 0 for an unsupported type makes SafeArrayCreateVector refuse it, so cbElements is nonzero in
// the arrays it makes and can be divided by.
ULONG element_size(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_I4: return sizeof(LONG);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// Frees the elements [from, to) without touching the memory that holds them.
void clear_elements(SAFEARRAY* psa, ULONG from, ULONG to) {
  auto* data = static_cast<char*>(psa->pvData);
  for (ULONG i = from; i < to; ++i) {
    // Widened before multiplying, so that a large index times the element size does not wrap in
    // ULONG.
    void* slot = data + static_cast<std::size_t>(i) * psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
      BSTR text;
      std::memcpy(&text, slot, sizeof text);
      SysFreeString(text);
    } else if (psa->fFeatures & FADF_UNKNOWN) {
      IUnknown* unknown;
      std::memcpy(&unknown, slot, sizeof unknown);
      if (unknown) unknown->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(slot));
    }
    // A freed slot must read as null or VT_EMPTY: if the reallocation in SafeArrayRedim then
    // fails, the old bounds still cover it, and a later destroy would otherwise free it twice.
    std::memset(slot, 0, psa->cbElements);
  }
}

// The slot of the element at index[0], or null outside the bounds.
void* slot_of(SAFEARRAY* psa, const LONG* indices) {
  const SAFEARRAYBOUND& bound = psa->rgsabound[0];
  // Taken in 64 bits, so indices and bounds of opposite sign cannot overflow. With lower bound 5
  // and 3 elements, index 7 gives offset 2, while 8 gives 3 and is refused.
  long long offset = static_cast<long long>(indices[0]) - bound.lLbound;
  if (offset < 0 || offset >= static_cast<long long>(bound.cElements)) return nullptr;
  return static_cast<char*>(psa->pvData) + offset * psa->cbElements;
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  ULONG size = element_size(vt);
  if (size == 0) return nullptr;
  if (cElements > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  auto* block = static_cast<array_block*>(CoTaskMemAlloc(sizeof(array_block)));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof *block);
  block->vt = vt;
  SAFEARRAY* psa = &block->array;
  psa->cDims = 1;
  psa->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0) | (vt == VT_UNKNOWN ? FADF_UNKNOWN : 0) |
                   (vt == VT_VARIANT ? FADF_VARIANT : 0);
  psa->cbElements = size;
  psa->rgsabound[0] = {cElements, lLbound};
  // An empty array keeps pvData null; SafeArrayRedim can still grow it later.
  if (cElements) {
    std::size_t bytes = static_cast<std::size_t>(cElements) * size;
    psa->pvData = CoTaskMemAlloc(bytes);
    if (!psa->pvData) {
      CoTaskMemFree(block);
      return nullptr;
    }
    // Zero bytes are what clear_elements can pass over, so an array whose elements were never set
    // can be destroyed.
    std::memset(psa->pvData, 0, bytes);
  }
  return psa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  // Elements go first, then the data, then the block: the count, flags and data pointer are read
  // from the descriptor inside that block.
  if (psa->pvData) clear_elements(psa, 0, psa->rgsabound[0].cElements);
  CoTaskMemFree(psa->pvData);
  CoTaskMemFree(block_of(psa));
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  ULONG old_count = psa->rgsabound[0].cElements;
  ULONG new_count = psaboundNew->cElements;
  if (new_count > std::numeric_limits<std::size_t>::max() / psa->cbElements) return E_OUTOFMEMORY;
  // Done before the memory shrinks, while the pointers in the dropped slots can still be read.
  // Going from 5 elements to 3 clears slots 3 and 4.
  if (new_count < old_count) clear_elements(psa, new_count, old_count);
  if (new_count != old_count) {
    std::size_t bytes = static_cast<std::size_t>(new_count) * psa->cbElements;
    // A count of zero skips the reallocation, whose null result for zero bytes would look like a
    // failure. Growing from empty passes a null pointer, which makes it a plain allocation.
    void* data = new_count ? CoTaskMemRealloc(psa->pvData, bytes) : nullptr;
    if (new_count && !data) return E_OUTOFMEMORY;  // a shrink has already freed the dropped elements
    if (!new_count) CoTaskMemFree(psa->pvData);
    // Only the new tail is zeroed: from 2 to 5 elements of 8 bytes, that is 24 bytes from offset
    // 16.
    if (new_count > old_count)
      std::memset(static_cast<char*>(data) + static_cast<std::size_t>(old_count) * psa->cbElements, 0,
                  static_cast<std::size_t>(new_count - old_count) * psa->cbElements);
    psa->pvData = data;
  }
  // Written last, so a failed reallocation leaves the old bounds matching the old data. With an
  // unchanged count only the lower bound moves, which renumbers the elements in place.
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = block_of(psa)->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plUbound = static_cast<LONG>(static_cast<long long>(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  void* slot = slot_of(psa, rgIndices);
  if (!slot) return DISP_E_BADINDEX;
  if (psa->fFeatures & FADF_BSTR) {
    auto source = static_cast<BSTR>(pv);
    // The length comes from SysStringLen, so embedded nulls survive. The copy is made before the
    // old string is freed, so running out of memory leaves the element as it was.
    BSTR copy = source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr;
    if (source && !copy) return E_OUTOFMEMORY;
    BSTR old;
    std::memcpy(&old, slot, sizeof old);
    SysFreeString(old);
    std::memcpy(slot, &copy, sizeof copy);
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    auto* unknown = static_cast<IUnknown*>(pv);
    // The new reference is taken before the old one is dropped, so storing the same pointer again
    // cannot destroy the object in between.
    if (unknown) unknown->AddRef();
    IUnknown* old;
    std::memcpy(&old, slot, sizeof old);
    // Stored before the old pointer's Release, which may run the object's destructor; by then the
    // slot no longer refers to it.
    std::memcpy(slot, &unknown, sizeof unknown);
    if (old) old->Release();
  } else if (psa->fFeatures & FADF_VARIANT) {
    // Null is refused here because `pv` must be an address; for strings and interfaces null is a
    // value that empties the slot.
    if (!pv) return E_INVALIDARG;
    // VariantCopy clears the old element once the copy is made.
    return VariantCopy(static_cast<VARIANT*>(slot), static_cast<const VARIANT*>(pv));
  } else {
    if (!pv) return E_INVALIDARG;
    std::memcpy(slot, pv, psa->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  void* slot = slot_of(psa, rgIndices);
  if (!slot) return DISP_E_BADINDEX;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR text;
    std::memcpy(&text, slot, sizeof text);
    BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    if (text && !copy) return E_OUTOFMEMORY;
    // The caller owns the new string. Whatever `*pv` held is overwritten without being freed,
    // unlike in the variant case.
    std::memcpy(pv, &copy, sizeof copy);
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    IUnknown* unknown;
    std::memcpy(&unknown, slot, sizeof unknown);
    if (unknown) unknown->AddRef();
    std::memcpy(pv, &unknown, sizeof unknown);
  } else if (psa->fFeatures & FADF_VARIANT) {
    return VariantCopy(static_cast<VARIANT*>(pv), static_cast<const VARIANT*>(slot));
  } else {
    std::memcpy(pv, slot, psa->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return E_INVALIDARG;
  const SAFEARRAYBOUND bound = psa->rgsabound[0];
  SAFEARRAY* copy = SafeArrayCreateVector(block_of(psa)->vt, bound.lLbound, bound.cElements);
  if (!copy) return E_OUTOFMEMORY;
  // Each element goes through PutElement, so every type keeps the copy rule it follows there.
  for (ULONG i = 0; i < bound.cElements; ++i) {
    // The copy has the same bounds, so one index addresses the element in both arrays: lower bound
    // -2 and i = 3 give index 1.
    LONG index = static_cast<LONG>(static_cast<long long>(bound.lLbound) + i);
    void* pv = slot_of(psa, &index);
    // SafeArrayPutElement wants the string or interface pointer itself, so it is loaded from the
    // slot; for the other types the slot's address is already right.
    if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN)) std::memcpy(&pv, pv, sizeof pv);
    HRESULT hr = SafeArrayPutElement(copy, &index, pv);
    if (FAILED(hr)) {
      // Frees the copies made so far; the slots not yet reached are still zero.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // Locks nest: the array stays fixed until as many unlocks have followed.
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  // The lock keeps SafeArrayRedim from moving the memory under the caller's pointer. That pointer
  // is null for an empty array.
  ++psa->cLocks;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }
