// The fixture of the item value tests over the real client and the cloud emulator: selections made
// of the namespace core's item objects, and a value run as a page runs it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "platform/shell/explorer_command.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/tests/cloud_account_fixture.h"
#include "shellext/propsheets/tests/value_test_support.h"

namespace propsheets_test {

using qm_namespace_test::held;
using qm_namespace_test::k_ann;
using qm_namespace_test::k_ben;
using qm_namespace_test::taken;

class Selection : public qm_namespace_test::CloudAccount {
 protected:
  // The named children of the folder at `folder` ("" for the drive's root), in this order.
  INSEItemArray* selection(const std::wstring& folder, const std::vector<std::wstring>& names) {
    ATL::CComObject<CNSEItemArrayImpl>* array = nullptr;
    EXPECT_EQ(ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&array), S_OK);
    array->AddRef();
    // Each name is parsed by its own folder: a secure folder's children are found only there.
    held<INSEDirectory> in(parent(folder));
    for (const auto& name : names) {
      held<INSEItem> item;
      EXPECT_EQ(in->ParseDisplayName(name.c_str(), IID_INSEItem, item.out()), S_OK)
          << std::string(name.begin(), name.end());
      if (item.p) {
        EXPECT_EQ(array->Add(item.p), S_OK);
      }
    }
    INSEItemArray* out = nullptr;
    array->QueryInterface(IID_INSEItemArray, reinterpret_cast<void**>(&out));
    array->Release();
    return out;
  }
  INSEDirectory* parent(const std::wstring& folder) { return folder.empty() ? root() : folder_at(folder); }

  // Makes the value of the kind, bound to the selection, its events going to `handler`.
  template <class Kind>
  ATL::CComObject<Kind>* make_value(int id, const std::wstring& folder, const std::vector<std::wstring>& names,
                                    IAsyncPropertyEventHandler* handler) {
    ATL::CComObject<Kind>* value = nullptr;
    EXPECT_EQ(ATL::CComObject<Kind>::CreateInstance(&value), S_OK);
    value->AddRef();
    held<INSEItemArray> items(selection(folder, names));
    held<INSEDirectory> directory(parent(folder));
    value->Initialize(id, directory.p, items.p);
    value->SetEventHandler(handler);
    return value;
  }

  // Waits until the value's worker has left its body.
  static void settle(CAsyncPropertyBase* value, std::chrono::seconds patience = k_patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (value->Running()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the value's worker never ended";
      boost::this_thread::yield();
    }
  }

  // Asks for the value as a page does and waits for its computation: the value, or the failure
  // the computation reported to `handler`.
  static HRESULT load(CAsyncPropertyBase* value, PROPVARIANT* out, recording_handler* handler = nullptr) {
    PropVariantInit(out);
    HRESULT hr = value->GetValue(out);
    if (hr != E_PENDING) return hr;
    settle(value);
    if (handler)
      for (const auto& event : handler->events())
        if (event.rfind("error ", 0) == 0)
          return static_cast<HRESULT>(std::stoul(event.substr(event.rfind(' ') + 1), nullptr, 16));
    return value->GetValue(out);
  }
};

inline std::array<ULONGLONG, 3> totals_of(const PROPVARIANT& v) {
  if (v.vt != (VT_VECTOR | VT_UI8) || v.cauh.cElems != 3) return {~0ULL, ~0ULL, ~0ULL};
  return {v.cauh.pElems[0].QuadPart, v.cauh.pElems[1].QuadPart, v.cauh.pElems[2].QuadPart};
}

}  // namespace propsheets_test
