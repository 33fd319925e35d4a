// The array of interface pointers: counts, element look-up by index and interface, references held
// and released, and the module lock of a live array.
#include <gtest/gtest.h>

#include "platform/tests/com_test_support.h"
#include "syncmanager/api/com_ptr_array.h"

namespace {

// An element that counts its live objects and answers one interface besides IUnknown.
struct IProbe : IUnknown {
  STDMETHOD(Number)(int* value) PURE;
};
QM_DECLARE_IID(IProbe, "159f53c6-a63f-4be6-ad6d-2edecbaaf29e");
// An interface no element answers.
struct IAbsent : IUnknown {};
QM_DECLARE_IID(IAbsent, "b3412221-3a30-4dc2-a845-8b734b5f522c");

// Changed by the constructor and destructor of CProbe and not reset between tests. A probe leaked
// by one test would therefore upset the exact counts expected in a later one.
int live_probes = 0;

class CProbe : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IProbe {
 public:
  BEGIN_COM_MAP(CProbe)
  COM_INTERFACE_ENTRY(IProbe)
  END_COM_MAP()
  CProbe() { ++live_probes; }
  ~CProbe() { --live_probes; }
  STDMETHOD(Number)(int* value) override {
    *value = number;
    return S_OK;
  }
  int number = 0;
};

ATL::CComPtr<IProbe> make_probe(int number) {
  // CreateInstance hands out an object with a reference count of zero. The CComPtr built on return
  // takes the first reference, and with it the ownership.
  ATL::CComObject<CProbe>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<CProbe>::CreateInstance(&made), S_OK);
  made->number = number;
  return ATL::CComPtr<IProbe>(made);
}

// A new array held by the test.
ATL::CComPtr<ATL::CComObject<CComPtrArrayImpl>> make_array() {
  ATL::CComObject<CComPtrArrayImpl>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&made), S_OK);
  return ATL::CComPtr<ATL::CComObject<CComPtrArrayImpl>>(made);
}

class com_ptr_array : public ComBalance {};

TEST_F(com_ptr_array, a_new_array_is_empty_and_holds_a_module_lock) {
  {
    // The inner block ends the array's life before the lock count is read again.
    auto array = make_array();
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 1);
    // Starts at a value the array cannot have, so the 0 below proves that GetCount wrote it.
    UINT count = 99;
    EXPECT_EQ(array->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array->GetCount(nullptr), E_POINTER);
  }
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0);
  EXPECT_EQ(ATL::CComObject<CComPtrArrayImpl>::CreateInstance(nullptr), E_POINTER);
}

TEST_F(com_ptr_array, elements_come_back_in_order_through_the_interface_asked_for) {
  auto array = make_array();
  // The pointer from make_probe is a temporary that lets go at the end of the statement; from then
  // on the array's own reference keeps the element alive.
  for (int n : {10, 20, 30}) ASSERT_EQ(array->Add(make_probe(n)), S_OK);
  UINT count = 0;
  ASSERT_EQ(array->GetCount(&count), S_OK);
  ASSERT_EQ(count, 3u);
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<IProbe> probe;
    ASSERT_EQ(array->GetAt(i, win::iid_of<IProbe>(), reinterpret_cast<void**>(&probe)), S_OK);
    int number = 0;
    probe->Number(&number);
    // Index 0, 1 and 2 must give 10, 20 and 30.
    EXPECT_EQ(number, 10 * static_cast<int>(i + 1));
  }
}

TEST_F(com_ptr_array, get_at_failures) {
  auto array = make_array();
  ASSERT_EQ(array->Add(make_probe(1)), S_OK);
  struct failure_case {
    const char* name;
    UINT index;
    const IID* iid;
    bool null_output;
    HRESULT expected;
  };
  // The largest UINT is among the cases because a bounds check that adds one to the index would
  // wrap to 0 and let it through.
  const failure_case cases[] = {
      {"index equal to the count", 1, &win::iid_of<IProbe>(), false, E_FAIL},
      {"index far past the count", 0xFFFFFFFFu, &win::iid_of<IProbe>(), false, E_FAIL},
      {"interface the element lacks", 0, &win::iid_of<IAbsent>(), false, E_NOINTERFACE},
      {"null output", 0, &win::iid_of<IProbe>(), true, E_POINTER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value shows that a failing GetAt nulls the output itself.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(array->GetAt(c.index, *c.iid, c.null_output ? nullptr : &out), c.expected);
    if (!c.null_output) {
      EXPECT_EQ(out, nullptr);
    }
  }
}

TEST_F(com_ptr_array, adding_null_is_refused_and_counts_nothing) {
  auto array = make_array();
  EXPECT_EQ(array->Add(nullptr), E_INVALIDARG);
  ASSERT_EQ(array->Add(make_probe(1)), S_OK);
  // Null is refused in a filled array as well as in an empty one, and the count stays at 1.
  EXPECT_EQ(array->Add(nullptr), E_INVALIDARG);
  UINT count = 0;
  array->GetCount(&count);
  EXPECT_EQ(count, 1u);
}

TEST_F(com_ptr_array, the_array_keeps_its_elements_alive_and_releases_them_when_it_goes) {
  auto array = make_array();
  {
    // The test's own reference ends with this block, leaving the two held by the array.
    auto probe = make_probe(7);
    ASSERT_EQ(array->Add(probe), S_OK);
    ASSERT_EQ(array->Add(probe), S_OK);  // the same object twice holds two references
  }
  EXPECT_EQ(live_probes, 1);
  {
    ATL::CComPtr<IProbe> again;
    ASSERT_EQ(array->GetAt(1, win::iid_of<IProbe>(), reinterpret_cast<void**>(&again)), S_OK);
  }
  EXPECT_EQ(live_probes, 1);
  // Drops the last reference to the array, which must release both of its references to the probe.
  array.Release();
  EXPECT_EQ(live_probes, 0);
}

TEST_F(com_ptr_array, the_array_answers_only_its_own_interface) {
  auto array = make_array();
  ATL::CComPtr<IComPtrArray> as_array;
  EXPECT_EQ(array->QueryInterface(&as_array), S_OK);
  // COM requires one IUnknown pointer per object, whichever interface is asked, since callers
  // compare these pointers to tell objects apart.
  ATL::CComPtr<IUnknown> first, second;
  EXPECT_EQ(array->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_EQ(as_array->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(first.p, second.p);
  ATL::CComPtr<IProbe> probe;
  EXPECT_EQ(array->QueryInterface(&probe), E_NOINTERFACE);
  EXPECT_EQ(probe.p, nullptr);
}

}  // namespace
