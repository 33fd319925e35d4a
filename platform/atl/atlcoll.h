// The class library's hash map, CAtlMap, with its bins, load factors and positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/atl/atlstr.h"
#include "platform/core/types.h"

// A hash map made of singly linked chains hung from a vector of bins, and a growable array that
// wraps a vector. The traits supply the hash and the comparison, and the map takes the hash modulo
// the bin count to choose a chain. A POSITION is a pointer to the map's own heap node, so lookups,
// walks and removals all work on the same nodes. Resizing relinks nodes without moving them: entry
// pointers stay valid, but the walk order changes, so inserting or removing during a walk can make
// it skip or repeat entries.
struct __POSITION {};
using POSITION = __POSITION*;

namespace ATL {

template <typename T>
class CElementTraits {
 public:
  using INARGTYPE = const T&;
  using OUTARGTYPE = T&;
  // Works for keys that convert to an integer by static_cast; other key types need their own
  // traits. The map calls only the key traits' functions, so values need no hash.
  static ULONG_PTR Hash(const T& element) { return static_cast<ULONG_PTR>(element); }
  static bool CompareElements(const T& a, const T& b) { return a == b; }
};

// Texts hash by their characters (the same text always lands in the same bin) and compare exactly.
template <typename BaseType, class StringTraits>
class CElementTraits<CStringT<BaseType, StringTraits>> {
 public:
  using INARGTYPE = const CStringT<BaseType, StringTraits>&;
  using OUTARGTYPE = CStringT<BaseType, StringTraits>&;
  static ULONG_PTR Hash(INARGTYPE text) {
    // Each step multiplies by 33 and adds the character: L"ab" gives 97, then 97 * 33 + 98 = 3299,
    // which is bin 1 of 17.
    ULONG_PTR hash = 0;
    for (const BaseType* p = text.GetString(), *end = p + text.GetLength(); p != end; ++p)
      hash = (hash << 5) + hash + static_cast<ULONG_PTR>(*p);
    return hash;
  }
  static bool CompareElements(INARGTYPE a, INARGTYPE b) { return a == b; }
};

// Chained bins; iteration walks the bins in order and each chain from its head. The bin count
// grows (and shrinks) to keep the load near the optimal factor once it leaves the thresholds.
template <typename K, typename V, class KTraits = CElementTraits<K>, class VTraits = CElementTraits<V>>
class CAtlMap {
 public:
  using KINARGTYPE = typename KTraits::INARGTYPE;
  using VINARGTYPE = typename VTraits::INARGTYPE;

  class CPair : public __POSITION {
   public:
    // Const because the key's hash decides which bin holds the node; a changed key could no longer
    // be found.
    const K m_key;
    V m_value;

   protected:
    CPair(KINARGTYPE key) : m_key(key), m_value() {}  // NOLINT
    friend class CAtlMap;
  };

  // Zero bins becomes 17, since the bin choice divides by the table size.
  explicit CAtlMap(UINT bins = 17, float optimal_load = 0.75f, float low_threshold = 0.25f,
                   float high_threshold = 2.25f)
      : bins_(bins ? bins : 17, nullptr),
        optimal_load_(optimal_load),
        low_threshold_(low_threshold),
        high_threshold_(high_threshold) {}
  CAtlMap(const CAtlMap&) = delete;
  CAtlMap& operator=(const CAtlMap&) = delete;
  ~CAtlMap() { RemoveAll(); }

  std::size_t GetCount() const noexcept { return count_; }
  bool IsEmpty() const noexcept { return count_ == 0; }
  UINT GetHashTableSize() const noexcept { return static_cast<UINT>(bins_.size()); }

  // On a miss `value` is left as it was.
  bool Lookup(KINARGTYPE key, V& value) const {
    const node* n = find(key);
    if (!n) return false;
    value = n->m_value;
    return true;
  }
  const CPair* Lookup(KINARGTYPE key) const { return find(key); }
  CPair* Lookup(KINARGTYPE key) { return find(key); }

  // The value of the key, inserted empty when missing.
  V& operator[](KINARGTYPE key) { return insert(key)->m_value; }

  POSITION SetAt(KINARGTYPE key, VINARGTYPE value) {
    node* n = insert(key);
    n->m_value = value;
    return n;
  }

  bool RemoveKey(KINARGTYPE key) {
    // `link` addresses the pointer that leads to `n`, be it the bin head or the previous node's
    // `next`, so one assignment unlinks either.
    node** link = &bins_[bin_of(key)];
    for (node* n = *link; n; link = &n->next, n = n->next) {
      if (KTraits::CompareElements(n->m_key, key)) {
        *link = n->next;
        // `key` may refer to this node's own key, so it must not be read after this point.
        delete n;
        --count_;
        rehash_if_sparse();
        return true;
      }
    }
    return false;
  }

  void RemoveAll() {
    for (node*& head : bins_) {
      while (head) {
        node* next = head->next;
        delete head;
        head = next;
      }
    }
    count_ = 0;
  }

  POSITION GetStartPosition() const { return first_from(0); }
  // The entry at `pos`; `pos` moves on to the next one (null after the last).
  CPair* GetNext(POSITION& pos) {
    // `pos` must not be null. The successor is worked out before returning, while the node is
    // still there to be read.
    node* n = static_cast<node*>(pos);
    pos = next_of(n);
    return n;
  }
  const CPair* GetNext(POSITION& pos) const {
    const node* n = static_cast<const node*>(pos);
    pos = next_of(n);
    return n;
  }
  void GetNextAssoc(POSITION& pos, K& key, V& value) const {
    const CPair* p = GetNext(pos);
    key = p->m_key;
    value = p->m_value;
  }
  const K& GetKeyAt(POSITION pos) const { return static_cast<const node*>(pos)->m_key; }
  V& GetValueAt(POSITION pos) { return static_cast<node*>(pos)->m_value; }

 private:
  struct node : CPair {
    explicit node(KINARGTYPE key) : CPair(key) {}
    node* next = nullptr;
  };

  UINT bin_of(KINARGTYPE key) const { return static_cast<UINT>(KTraits::Hash(key) % bins_.size()); }

  node* find(KINARGTYPE key) const {
    for (node* n = bins_[bin_of(key)]; n; n = n->next)
      if (KTraits::CompareElements(n->m_key, key)) return n;
    return nullptr;
  }

  node* insert(KINARGTYPE key) {
    if (node* n = find(key)) return n;
    node* n = new node(key);
    const UINT bin = bin_of(key);
    n->next = bins_[bin];
    bins_[bin] = n;
    ++count_;
    // With the defaults, 17 * 2.25 = 38.25, so the 39th entry triggers growth to 39 / 0.75 + 1 =
    // 53 bins. The new node is already linked and moves with the rest.
    if (count_ > bins_.size() * high_threshold_) rehash(ideal_bins());
    return n;
  }

  UINT ideal_bins() const {
    auto wanted = static_cast<std::size_t>(static_cast<double>(count_) / optimal_load_) + 1;
    return static_cast<UINT>(wanted < 17 ? 17 : wanted);
  }

  void rehash_if_sparse() {
    // A table of 17 bins or fewer never shrinks. At 53 bins the limit is 13.25, so falling to 13
    // entries rehashes to 18 bins.
    if (bins_.size() > 17 && count_ < bins_.size() * low_threshold_) rehash(ideal_bins());
  }

  void rehash(UINT size) {
    // Allocated before any node is touched, so a throw here leaves the chains intact.
    std::vector<node*> moved(size, nullptr);
    for (node* head : bins_) {
      while (head) {
        // Saved first, because `head->next` is overwritten when the node joins its new chain.
        node* next = head->next;
        auto& slot = moved[KTraits::Hash(head->m_key) % size];
        head->next = slot;
        slot = head;
        head = next;
      }
    }
    bins_.swap(moved);
  }

  POSITION first_from(std::size_t bin) const {
    for (; bin < bins_.size(); ++bin)
      if (bins_[bin]) return bins_[bin];
    return nullptr;
  }

  POSITION next_of(const node* n) const {
    if (n->next) return n->next;
    // The chain has ended, so the bin is found again from the key: integer key 20 in 17 bins sits
    // in bin 3, and the search resumes at 4. Past the last bin it yields null.
    return first_from(KTraits::Hash(n->m_key) % bins_.size() + 1);
  }

  std::vector<node*> bins_;
  std::size_t count_ = 0;
  float optimal_load_;
  float low_threshold_;
  float high_threshold_;
};

// A growable array whose elements keep their own copy and destruction semantics (an array of
// CComPtr holds one reference per element).
template <typename E>
class CAtlArray {
 public:
  CAtlArray() = default;
  CAtlArray(const CAtlArray&) = delete;
  CAtlArray& operator=(const CAtlArray&) = delete;

  std::size_t GetCount() const noexcept { return items_.size(); }
  bool IsEmpty() const noexcept { return items_.empty(); }
  // The new element's index.
  std::size_t Add(const E& element) {
    items_.push_back(element);
    return items_.size() - 1;
  }
  void RemoveAt(std::size_t index, std::size_t count = 1) {
    // Later elements shift down, changing their indexes. The range must lie within the array, as
    // erase does not check it.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index),
                 items_.begin() + static_cast<std::ptrdiff_t>(index + count));
  }
  void RemoveAll() noexcept { items_.clear(); }
  // An index out of range throws std::out_of_range, here and in the operators.
  const E& GetAt(std::size_t index) const { return items_.at(index); }
  E& GetAt(std::size_t index) { return items_.at(index); }
  const E& operator[](std::size_t index) const { return items_.at(index); }
  E& operator[](std::size_t index) { return items_.at(index); }
  // The pointer is good only until an Add reallocates the storage.
  E* GetData() noexcept { return items_.data(); }

 private:
  std::vector<E> items_;
};

}  // namespace ATL
