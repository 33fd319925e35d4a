// The stream over a global memory block: clones share the block and its size, each with its own
// position.
#include "platform/com/stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The block shared by a stream and its clones. The stream keeps the size itself, since a fixed
// block's GlobalSize may be larger than what it was made with.
struct shared_block {
  // The handle and the flag are set once by CreateStreamOnHGlobal, before a stream can use them.
  // The lock guards the size, the bytes and the position of each stream over the block.
  HGLOBAL block = nullptr;
  bool delete_on_release = false;
  ULONGLONG size = 0;
  std::mutex lock;

  // Runs when the last stream holding the shared_ptr goes, so releasing one clone never frees
  // memory that another still reads. Without the flag the block outlives the streams and stays
  // with the caller.
  ~shared_block() {
    if (delete_on_release) GlobalFree(block);
  }

  // The block made large enough for `bytes`; a fixed block cannot grow.
  bool reserve(ULONGLONG bytes) {
    if (bytes <= size) return true;
    if (bytes > static_cast<ULONGLONG>(SIZE_MAX)) return false;
    // The allocation can already exceed the size: a fixed block of 10 bytes cut to 4 by SetSize
    // still has room for a write up to 8, so only the recorded size changes. The size moves only
    // after the resize succeeds, which leaves the stream unchanged on failure. The caller must
    // hold the lock.
    if (GlobalSize(block) < bytes && !win::resize_movable_block(block, static_cast<SIZE_T>(bytes))) return false;
    size = bytes;
    return true;
  }
};

class hglobal_stream final : public IStream {
 public:
  explicit hglobal_stream(std::shared_ptr<shared_block> shared, ULONGLONG position = 0)
      : shared_(std::move(shared)), position_(position) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object, and refs_ with it, is gone after the
    // delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    std::lock_guard guard(shared_->lock);
    ULONG count = 0;
    // The test for a position past the end must come first, since the unsigned subtraction would
    // wrap. With size 10, position 8 and cb 4, count is 2; at or past the end it is 0 and the call
    // still returns S_OK.
    if (position_ < shared_->size) count = static_cast<ULONG>(std::min<ULONGLONG>(cb, shared_->size - position_));
    if (count) {
      auto* data = static_cast<const BYTE*>(GlobalLock(shared_->block));
      std::memcpy(pv, data + position_, count);
      GlobalUnlock(shared_->block);
    }
    position_ += count;
    if (pcbRead) *pcbRead = count;
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    // Writing nothing succeeds before reserve is reached, so it does not grow the block even when
    // the position lies past the end.
    if (cb == 0) return S_OK;
    std::lock_guard guard(shared_->lock);
    // Seek keeps the position within a signed 64-bit value, so adding a 32-bit count cannot wrap
    // here. The block is locked only after this call, because a resize may move the memory.
    if (!shared_->reserve(position_ + cb)) return STG_E_MEDIUMFULL;
    auto* data = static_cast<BYTE*>(GlobalLock(shared_->block));
    std::memcpy(data + position_, pv, cb);
    GlobalUnlock(shared_->block);
    position_ += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    // The lock covers both the base and the update, as another clone may be changing the size.
    // From the end of a 100-byte stream, a move of -10 gives 90. A target past the end is accepted
    // and leaves the size alone until something is written there.
    std::lock_guard guard(shared_->lock);
    long long base = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(shared_->size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    long long target = 0;
    // A position before the start, or one that overflows, leaves the stream where it was.
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
    std::lock_guard guard(shared_->lock);
    // Growing must succeed in full or the old size stays. In the shrinking case below, the resize
    // result is ignored because the recorded size alone limits what Read returns.
    if (libNewSize.QuadPart > shared_->size) return shared_->reserve(libNewSize.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
    // Shrinking a movable block gives its memory back; a fixed block keeps its allocation.
    win::resize_movable_block(shared_->block, static_cast<SIZE_T>(libNewSize.QuadPart));
    shared_->size = libNewSize.QuadPart;
    return S_OK;
  }

  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!pstm) return STG_E_INVALIDPOINTER;
    ULONGLONG read_total = 0, written_total = 0;
    BYTE buffer[4096];
    // Read and Write each take the lock for themselves and nothing is held between them, so pstm
    // may be a clone over the same block; holding the non-recursive mutex here would deadlock. A
    // cb of 10000 is copied as 4096, 4096 and 1808 bytes if the source has that many, and the end
    // of the source ends the copy early with S_OK.
    while (read_total < cb.QuadPart) {
      ULONG read = 0;
      HRESULT hr = Read(buffer, static_cast<ULONG>(std::min<ULONGLONG>(sizeof buffer, cb.QuadPart - read_total)), &read);
      if (FAILED(hr)) return hr;
      if (read == 0) break;
      read_total += read;
      ULONG written = 0;
      hr = pstm->Write(buffer, read, &written);
      written_total += written;
      // Totals are stored before the result is checked, so a caller sees how far the copy got when
      // the write fails.
      if (pcbRead) pcbRead->QuadPart = read_total;
      if (pcbWritten) pcbWritten->QuadPart = written_total;
      if (FAILED(hr)) return hr;
    }
    if (pcbRead) pcbRead->QuadPart = read_total;
    if (pcbWritten) pcbWritten->QuadPart = written_total;
    return S_OK;
  }

  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    if (grfStatFlag != STATFLAG_DEFAULT && grfStatFlag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
    // Clearing the structure leaves pwcsName null under both flags, so there is no name for the
    // caller to free.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    std::lock_guard guard(shared_->lock);
    pstatstg->cbSize.QuadPart = shared_->size;
    return S_OK;
  }

  STDMETHODIMP Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    ULONGLONG position = 0;
    {
      // The position is guarded by this lock, so it is copied under it. After that the clone moves
      // independently, and its copy of the shared_ptr keeps the block alive.
      std::lock_guard guard(shared_->lock);
      position = position_;
    }
    auto* clone = new (std::nothrow) hglobal_stream(shared_, position);
    *ppstm = clone;
    if (!clone) return E_OUTOFMEMORY;
    clone->AddRef();
    return S_OK;
  }

  HGLOBAL block() const { return shared_->block; }

 private:
  std::shared_ptr<shared_block> shared_;
  ULONGLONG position_ = 0;  // guarded by the shared block's lock
  // Starts at 0, so whoever creates a stream must call AddRef before handing it out, as Clone and
  // CreateStreamOnHGlobal do.
  std::atomic<ULONG> refs_{0};
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  auto shared = std::make_shared<shared_block>();
  if (!hGlobal) {
    // The new block has size 0, matching the default of shared->size; the first write makes it
    // grow.
    hGlobal = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, 0);
    if (!hGlobal) return E_OUTOFMEMORY;
  } else {
    shared->size = GlobalSize(hGlobal);
  }
  shared->block = hGlobal;
  // Set last, so the early return above destroys the shared state without trying to free a block
  // that was never made.
  shared->delete_on_release = fDeleteOnRelease != FALSE;
  auto* stream = new hglobal_stream(std::move(shared));
  stream->AddRef();
  *ppstm = stream;
  return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
  if (!phglobal) return E_INVALIDARG;
  *phglobal = nullptr;
  // The cast finds out whether the stream is of this class; a null pointer or another
  // implementation yields null and is refused. The handle returned is still the one the stream
  // uses, and ownership does not change.
  auto* stream = dynamic_cast<hglobal_stream*>(pstm);
  if (!stream) return E_INVALIDARG;
  *phglobal = stream->block();
  return S_OK;
}
