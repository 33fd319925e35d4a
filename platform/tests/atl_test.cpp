// The class library subset: COM maps and identity, CComObject's module locks, smart pointers, CComBSTR, thread models, the DLL module.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/tests/com_test_support.h"
#include "platform/windows.h"

namespace {

// Derives straight from IUnknown, as ISecond and IThird do, so a class that implements two of them
// holds two IUnknown bases and cannot be converted to IUnknown* without saying which one.
struct IFirst : IUnknown {
  STDMETHOD(First)(int* out) PURE;
};
QM_DECLARE_IID(IFirst, "11111111-2222-4333-8444-555555555501");

struct ISecond : IUnknown {
  STDMETHOD(Second)(int* out) PURE;
};
QM_DECLARE_IID(ISecond, "11111111-2222-4333-8444-555555555502");

// Plain leaves this interface out of its map, which makes it the id the refusal tests ask for;
// CDerived adds it.
struct IThird : IUnknown {
  STDMETHOD(Third)(int* out) PURE;
};
QM_DECLARE_IID(IThird, "11111111-2222-4333-8444-555555555503");

// Shared by both instantiations of CTwoFaces and not reset between tests, so a test reads it first
// and checks the difference.
int g_final_releases = 0;

template <class ThreadModel>
class CTwoFaces : public ATL::CComObjectRootEx<ThreadModel>, public IFirst, public ISecond {
 public:
  // IFirst has to stay the first entry: EveryInterfaceLeadsToOneIdentity expects the IUnknown
  // answer to be the IFirst face.
  BEGIN_COM_MAP(CTwoFaces)
  COM_INTERFACE_ENTRY(IFirst)
  COM_INTERFACE_ENTRY(ISecond)
  END_COM_MAP()

  void FinalRelease() { ++g_final_releases; }
  STDMETHODIMP First(int* out) override {
    if (!out) return E_POINTER;
    *out = 1;
    return S_OK;
  }
  STDMETHODIMP Second(int* out) override {
    if (!out) return E_POINTER;
    *out = 2;
    return S_OK;
  }
};
using Plain = CTwoFaces<ATL::CComSingleThreadModel>;
using Shared = CTwoFaces<ATL::CComMultiThreadModel>;

// A class whose map adds one interface and hands the rest to its base's map.
class CDerived : public Plain, public IThird {
 public:
  // The object's own entry comes before the chain, so the first entry, the one that answers
  // IUnknown, is a plain interface. IFirst and ISecond are found by going on into Plain's map.
  BEGIN_COM_MAP(CDerived)
  COM_INTERFACE_ENTRY(IThird)
  COM_INTERFACE_ENTRY_CHAIN(Plain)
  END_COM_MAP()
  STDMETHODIMP Third(int* out) override {
    *out = 3;
    return S_OK;
  }
};

// FinalConstruct fails, so CreateInstance has to throw away an object it has already allocated and
// pass this error code on.
class CRefusesToStart : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IFirst {
 public:
  BEGIN_COM_MAP(CRefusesToStart)
  COM_INTERFACE_ENTRY(IFirst)
  END_COM_MAP()
  HRESULT FinalConstruct() { return E_ACCESSDENIED; }
  STDMETHODIMP First(int*) override { return S_OK; }
};

template <class T>
ATL::CComObject<T>* make() {
  ATL::CComObject<T>* object = nullptr;
  EXPECT_EQ(ATL::CComObject<T>::CreateInstance(&object), S_OK);
  // CreateInstance hands the object over with a count of zero. This AddRef gives the caller the
  // one reference it must release, which is why tests can expect a last Release to return 0.
  object->AddRef();
  return object;
}

using ComMap = ComBalance;

TEST_F(ComMap, NullOutIsAPointerError) {
  auto* object = make<Plain>();
  EXPECT_EQ(object->QueryInterface(win::iid_of<IFirst>(), nullptr), E_POINTER);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  object->Release();
}

TEST_F(ComMap, UnknownInterfaceNullsTheOut) {
  auto* object = make<Plain>();
  // One id is declared here and two are system ids; none of them is in Plain's map.
  for (const IID* iid : {&win::iid_of<IThird>(), &IID_IClassFactory, &IID_IShellLinkW}) {
    // Starts as a non-null junk value, so the null found afterwards must have been written by the
    // call.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(object->Release(), 0u) << "a refused query takes no reference";
}

TEST_F(ComMap, EveryInterfaceLeadsToOneIdentity) {
  auto* object = make<Plain>();
  IFirst* first = nullptr;
  ISecond* second = nullptr;
  ASSERT_EQ(object->QueryInterface(&first), S_OK);
  ASSERT_EQ(first->QueryInterface(&second), S_OK);
  // Each interface is a separate base subobject, so the two pointers differ although the object is
  // one. Only the IUnknown pointers may be compared for identity.
  EXPECT_NE(static_cast<void*>(first), static_cast<void*>(second));
  IUnknown *from_first = nullptr, *from_second = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&from_first)), S_OK);
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&from_second)), S_OK);
  EXPECT_EQ(from_first, from_second);
  EXPECT_EQ(from_first, object->GetUnknown());
  EXPECT_EQ(static_cast<void*>(from_first), static_cast<void*>(first)) << "the first entry answers IUnknown";
  int v = 0;
  EXPECT_EQ(second->Second(&v), S_OK);
  EXPECT_EQ(v, 2);
  // Each of the four successful queries added a reference to the one from make. Dropping these
  // four brings the count from 5 to 1, and the next Release reaches 0.
  for (IUnknown* p : std::vector<IUnknown*>{first, second, from_first, from_second}) p->Release();
  EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ComMap, ChainedMapAnswersTheBasesInterfaces) {
  auto* object = make<CDerived>();
  // GetUnknown adds no reference; the smart pointer takes its own.
  ATL::CComPtr<IUnknown> unknown(object->GetUnknown());
  ATL::CComQIPtr<IThird> third(unknown);
  ATL::CComQIPtr<IFirst> first(unknown);
  ATL::CComQIPtr<ISecond> second(unknown);
  ASSERT_TRUE(third && first && second);
  int v = 0;
  first->First(&v);
  EXPECT_EQ(v, 1);
  third->Third(&v);
  EXPECT_EQ(v, 3);
  // The two pointers have different types and addresses, so the comparison goes through the
  // IUnknown of each.
  EXPECT_TRUE(second.IsEqualObject(third));
  ATL::CComQIPtr<IClassFactory> none(unknown);
  EXPECT_FALSE(none);
  // Gives back the reference from make while the smart pointers still hold the object. It is
  // destroyed when the last of them goes at the end of the test.
  object->Release();
}

using Objects = ComBalance;

TEST_F(Objects, EachLiveObjectHoldsTheModule) {
  int releases = g_final_releases;
  auto* a = make<Plain>();
  auto* b = make<Shared>();
  // An exact count, which relies on nothing else holding the module when the test starts.
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 2);
  a->Release();
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 1);
  EXPECT_EQ(g_final_releases, releases + 1);
  b->Release();
  EXPECT_EQ(g_final_releases, releases + 2);
}

TEST_F(Objects, FailedConstructionDeletesTheObject) {
  // The junk value shows that a failed creation sets the pointer to null instead of leaving it
  // alone.
  ATL::CComObject<CRefusesToStart>* object = reinterpret_cast<ATL::CComObject<CRefusesToStart>*>(0x1);
  EXPECT_EQ(ATL::CComObject<CRefusesToStart>::CreateInstance(&object), E_ACCESSDENIED);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(ATL::CComObject<Plain>::CreateInstance(nullptr), E_POINTER);
}

TEST_F(Objects, CreatorRefusesAggregationAndUnknownInterfaces) {
  void* out = reinterpret_cast<void*>(0x1);
  // A made-up address that must not be called through: the creator has to refuse a non-null outer
  // before using it.
  IUnknown* outer = reinterpret_cast<IUnknown*>(0x10);
  using creator = ATL::CComCreator<ATL::CComObject<Plain>>;
  EXPECT_EQ(creator::CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(creator::CreateInstance(nullptr, win::iid_of<IThird>(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(creator::CreateInstance(nullptr, win::iid_of<ISecond>(), &out), S_OK);
  // The query for ISecond took the only reference left, so one Release destroys the object.
  EXPECT_EQ(static_cast<ISecond*>(out)->Release(), 0u) << "the creator keeps no reference";
}

TEST_F(Objects, MultithreadedCountsSurviveConcurrentUse) {
  auto* object = make<Shared>();
  std::vector<std::thread> threads;
  // The reference from make stays throughout, so the 160000 AddRef and Release pairs cannot bring
  // the count to zero halfway. A lost update in the counting would leave something other than 1
  // after the joins.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([object] {
      for (int i = 0; i < 20000; ++i) {
        object->AddRef();
        object->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(object->m_dwRef, 1);
  object->Lock();  // the object's own lock is recursive
  object->Lock();
  object->Unlock();
  object->Unlock();
  EXPECT_EQ(object->Release(), 0u);
}

using SmartPointers = ComBalance;

TEST_F(SmartPointers, CComPtrCountsEveryOwner) {
  auto* object = make<Plain>();
  IFirst* raw = object;
  {
    ATL::CComPtr<IFirst> a(raw);
    EXPECT_EQ(object->m_dwRef, 2);
    ATL::CComPtr<IFirst> b = a;
    EXPECT_EQ(object->m_dwRef, 3);
    // A move hands over b's reference and leaves b null, so the count stays at 3: make's, a's and
    // c's.
    ATL::CComPtr<IFirst> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(object->m_dwRef, 3);
    // c already points at this object: one reference is added and one dropped, so the count does
    // not change.
    c = a;
    EXPECT_EQ(object->m_dwRef, 3);
    IFirst* copy = nullptr;
    // CopyTo gives the caller a reference of its own, hence 4, and the caller must release it.
    ASSERT_EQ(a.CopyTo(&copy), S_OK);
    EXPECT_EQ(object->m_dwRef, 4);
    copy->Release();
    EXPECT_EQ(a.CopyTo(nullptr), E_POINTER);
    ATL::CComPtr<ISecond> second;
    ASSERT_EQ(a.QueryInterface(&second), S_OK);
    EXPECT_TRUE(second.IsEqualObject(a));
    c.Release();
    EXPECT_FALSE(c);
    // Detach gives up the pointer without a Release and Attach takes it without an AddRef. The
    // count of 3 is made up of the references of make, a and second.
    a.Attach(a.Detach());
    EXPECT_EQ(object->m_dwRef, 3);
  }
  EXPECT_EQ(object->m_dwRef, 1);
  object->Release();
}

TEST_F(SmartPointers, CComQIPtrAsksTheObject) {
  auto* object = make<Plain>();
  IFirst* first = object;
  ATL::CComQIPtr<ISecond> second(first);
  ASSERT_TRUE(second);
  ATL::CComQIPtr<IThird> third(first);
  EXPECT_FALSE(third);
  // Assigning a pointer of another interface type queries again, and a refusal leaves the smart
  // pointer null.
  third = static_cast<IUnknown*>(object->GetUnknown());
  EXPECT_FALSE(third);
  ATL::CComQIPtr<IFirst> again;
  // The cast takes the raw ISecond pointer out of the wrapper, so the assignment has to query the
  // object for IFirst.
  again = static_cast<ISecond*>(second);
  EXPECT_TRUE(again.IsEqualObject(second));
  second.Release();
  again.Release();
  EXPECT_EQ(object->Release(), 0u);
}

using ComBstr = ComBalance;

TEST_F(ComBstr, OwnsItsStringThroughCopiesAndMoves) {
  // Other strings may be alive already, so the counts below are relative to this one.
  long before = win::com::live_bstrs();
  {
    ATL::CComBSTR a(L"Quill");
    EXPECT_EQ(a.Length(), 5u);
    ATL::CComBSTR b = a;
    EXPECT_NE(static_cast<BSTR>(a), static_cast<BSTR>(b));
    EXPECT_TRUE(a == b);
    b += L"mere";
    EXPECT_STREQ(b, L"Quillmere");
    EXPECT_EQ(b.Length(), 9u);
    ATL::CComBSTR c = std::move(b);
    EXPECT_TRUE(!b);
    EXPECT_EQ(b.Length(), 0u);
    // Only a and c own a string here. The moved-from b holds none and counts as length 0.
    EXPECT_EQ(win::com::live_bstrs(), before + 2);
    BSTR out = nullptr;
    ASSERT_EQ(c.CopyTo(&out), S_OK);
    EXPECT_EQ(SysStringLen(out), 9u);
    SysFreeString(out);
    // Takes just the first 3 characters of the longer text.
    ATL::CComBSTR d(3, L"abcdef");
    EXPECT_STREQ(d, L"abc");
    d = L"x";
    EXPECT_EQ(d.Length(), 1u);
    // The string passes from d to e through a raw pointer with no copy made, so e is the one that
    // frees it.
    BSTR taken = d.Detach();
    ATL::CComBSTR e;
    e.Attach(taken);
    EXPECT_STREQ(e, L"x");
    e.Empty();
    EXPECT_TRUE(ATL::CComBSTR() == e) << "null and empty compare equal";
  }
  EXPECT_EQ(win::com::live_bstrs(), before);
}

TEST_F(ComBstr, FillsAsAnOutParameter) {
  ATL::CComBSTR got;
  // The address operator yields the inner string slot, not the wrapper's address. The wrapper
  // should be empty at this point, since writing to the slot does not free an earlier string, but
  // it owns what is written.
  BSTR* slot = &got;
  *slot = SysAllocString(L"from a method");
  EXPECT_EQ(got.Length(), 13u);
}

// A server library's module object lives for the test.
class DllModule : public ComBalance {
 protected:
  // While an instance lives it is the current ATL::_pAtlModule, and its destruction brings the
  // earlier module back, so the tests keep it in an inner scope.
  class module_type : public ATL::CAtlDllModuleT<module_type> {};
};

constexpr CLSID k_two_faces_clsid = win::guid_from_text("11111111-2222-4333-8444-5555555555aa");

TEST_F(DllModule, FactoriesAndLocksDecideUnloading) {
  {
    module_type module;
    ASSERT_EQ(ATL::_pAtlModule, &module);
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
    ASSERT_TRUE(module.AddClass(k_two_faces_clsid, &ATL::CComCreator<ATL::CComObject<Plain>>::CreateInstance));

    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(module.DllGetClassObject(CLSID_ShellLink, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    ATL::CComPtr<IClassFactory> factory;
    ASSERT_EQ(module.DllGetClassObject(k_two_faces_clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE) << "a live factory holds the module";
    ATL::CComPtr<IFirst> first;
    ASSERT_EQ(factory->CreateInstance(nullptr, win::iid_of<IFirst>(), reinterpret_cast<void**>(&first)), S_OK);
    // One lock for the live factory and one for the object it made.
    EXPECT_EQ(module.GetLockCount(), 2);
    // Adds a third lock, the only one left after the factory and the object have been released.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Release();
    first.Release();
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE) << "the server lock holds it";
    // The factory is already gone, so the server lock is taken back on the module itself.
    module.Unlock();
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
  }
  EXPECT_NE(ATL::_pAtlModule, nullptr) << "the module in place before comes back";
}

TEST_F(DllModule, EachClassHasOneFactoryAndAFailedModuleServesNone) {
  // Sets the failure flag from a derived class, so a module that did not start can be had without
  // a real failure.
  class failed_module : public ATL::CAtlDllModuleT<failed_module> {
   public:
    void fail() { m_bInitFailed = true; }
  };
  {
    module_type module;
    ASSERT_TRUE(module.AddClass(k_two_faces_clsid, &ATL::CComCreator<ATL::CComObject<Plain>>::CreateInstance));
    ATL::CComPtr<IClassFactory> first, second;
    ATL::CComPtr<IUnknown> unknown;
    ASSERT_EQ(module.DllGetClassObject(k_two_faces_clsid, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(module.DllGetClassObject(k_two_faces_clsid, IID_IClassFactory, reinterpret_cast<void**>(&second)), S_OK);
    ASSERT_EQ(module.DllGetClassObject(k_two_faces_clsid, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(first.p, second.p);
    EXPECT_TRUE(first.IsEqualObject(unknown));
    // All three pointers must go before the unload check, because a reference held by a client
    // keeps the module locked.
    first.Release();
    second.Release();
    unknown.Release();
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK) << "the factory the module keeps holds nothing";
  }
  {
    failed_module module;
    // The class is registered as usual, so the refusal below is due to the flag alone and not to
    // an unknown class id.
    ASSERT_TRUE(module.AddClass(k_two_faces_clsid, &ATL::CComCreator<ATL::CComObject<Plain>>::CreateInstance));
    module.fail();
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(module.DllGetClassObject(k_two_faces_clsid, IID_IClassFactory, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
  }
}

}  // namespace
