// Handler sets (CFileAssociationsImpl): the "Open with" handlers of a type, of a data object's
// items, and the handlers two sets have in common.
#include <string>
#include <vector>

#include "platform/core/case_fold.h"
#include "shellutils/open_with_handlers.h"

namespace {

using shellutils::task_text;

// Load compares this name without regard to case, and GetDataObjectAssociations uses it as the
// type of each item that has the folder attribute, so both routes end in load_folder.
constexpr wchar_t k_folder[] = L"Folder";


// A handler that answers with a null text gets the empty name, so two such handlers count as the
// same one. On a failure the caller's string is left as it was.
HRESULT name_of(IShellUtilsFileAssocHandler* handler, std::wstring& name) {
  task_text text;
  HRESULT hr = handler->GetName(&text.text);
  if (SUCCEEDED(hr)) name = text.text ? text.text : L"";
  return hr;
}

// One set of handlers, filled either by Load from the system's associations or by common through
// Add and SetDefault, and read back through the interface. The default is held apart from the
// list: it can be the choose-default handler, which is not in the list and not counted by
// GetCount.
class CFileAssociationsImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                              public IShellUtilsFileAssociations {
 public:
  BEGIN_COM_MAP(CFileAssociationsImpl)
  COM_INTERFACE_ENTRY(IShellUtilsFileAssociations)
  END_COM_MAP()

  HRESULT Load(LPCWSTR name, bool only_default) {
    if (!name) return E_INVALIDARG;
    handlers_.clear();
    name_ = name;
    // Folders skip the shell's enumeration below: their set holds a single handler whatever
    // only_default says, and choose_default_ stays empty.
    if (win::equal_ignoring_case(name, k_folder)) return load_folder();

    ATL::CComPtr<IQueryAssociations> query;
    HRESULT hr = AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query));
    if (SUCCEEDED(hr)) hr = query->Init(0, name, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    std::wstring default_name;
    DWORD chars = 0;
    // With no buffer the call answers S_FALSE and gives the length needed, terminator included;
    // the second call then fills a buffer of that size. If either step fails the default name
    // stays empty and no handler is matched as the default.
    if (query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYAPPNAME, nullptr, nullptr, &chars) == S_FALSE && chars) {
      std::vector<wchar_t> buffer(chars, 0);
      if (SUCCEEDED(query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYAPPNAME, nullptr, buffer.data(), &chars)))
        default_name.assign(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
    }

    ATL::CComPtr<IEnumAssocHandlers> shell_handlers;
    hr = SHAssocEnumHandlers(name, ASSOC_FILTER_RECOMMENDED, &shell_handlers);
    if (FAILED(hr)) return hr;
    for (;;) {
      // Declared inside the loop so that each call to Next gets an empty pointer; one kept from
      // the previous round would still hold its handler.
      ATL::CComPtr<IAssocHandler> shell_handler;
      ULONG fetched = 0;
      if (shell_handlers->Next(1, &shell_handler, &fetched) != S_OK || fetched != 1) break;
      task_text ui_name;
      // A handler without a display name could not be matched with the default's or shown to the
      // user, so it is passed over without failing the load.
      if (FAILED(shell_handler->GetUIName(&ui_name.text)) || !ui_name.text || !*ui_name.text) continue;
      ATL::CComPtr<IShellUtilsFileAssocHandler> handler;
      hr = shellutils::make_handler_from_shell(shell_handler, &handler);
      if (FAILED(hr)) return hr;
      // The default is recognised by its display name, letter for letter, while Add tells handlers
      // apart by GetName and ignores case.
      const bool is_default = !default_name.empty() && default_name == ui_name.text;
      if (is_default) default_ = handler;
      // The full set keeps the shell's order except for the default: A, B, C with C the default
      // ends as C, A, B.
      if (!only_default) {
        hr = Add(handler, is_default);
        if (FAILED(hr)) return hr;
      } else if (is_default) {
        return Add(handler, true);
      }
    }
    hr = shellutils::make_choose_default_handler(&choose_default_);
    if (FAILED(hr)) return hr;
    // Without a recognised default, opening falls back to the handler that lets the user choose
    // one. With only_default set, the list itself is then empty.
    if (!default_) default_ = choose_default_;
    return S_OK;
  }

  // Appends a handler unless one of its name is there; a default goes to the front.
  HRESULT Add(IShellUtilsFileAssocHandler* handler, bool as_default) {
    std::wstring name;
    HRESULT hr = name_of(handler, name);
    if (FAILED(hr)) return hr;
    for (std::size_t i = 0; i < handlers_.size(); ++i) {
      std::wstring held;
      // A held handler whose name cannot be read counts as different, so it neither blocks the new
      // one nor is replaced by it.
      if (FAILED(name_of(handlers_[i], held)) || !win::equal_ignoring_case(held, name)) continue;
      // The handler already there wins and the caller still gets S_OK, so success does not mean
      // that the list grew.
      if (!as_default) return S_OK;
      // The old entry goes before the default is put in front, which keeps one handler to a name.
      // The loop must end here, since erasing shifts the later entries.
      handlers_.erase(handlers_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    if (as_default) handlers_.insert(handlers_.begin(), ATL::CComPtr<IShellUtilsFileAssocHandler>(handler));
    else handlers_.emplace_back(handler);
    return S_OK;
  }

  void SetDefault(IShellUtilsFileAssocHandler* handler) { default_ = handler; }
  std::size_t Count() const { return handlers_.size(); }
  // The index is not checked here: the caller must know it is below Count().
  IShellUtilsFileAssocHandler* At(std::size_t index) const { return handlers_[index]; }

  STDMETHODIMP GetFlags(int* flags) override {
    if (!flags) return E_POINTER;
    *flags = flags_;
    return S_OK;
  }
  STDMETHODIMP GetDefaultHandler(IShellUtilsFileAssocHandler** handler) override { return give(default_, handler); }
  STDMETHODIMP GetChooseDefaultHandler(IShellUtilsFileAssocHandler** handler) override {
    return give(choose_default_, handler);
  }
  STDMETHODIMP GetCount(unsigned* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<unsigned>(handlers_.size());
    return S_OK;
  }
  STDMETHODIMP GetHandler(unsigned index, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (index >= handlers_.size()) return E_INVALIDARG;
    if (!handlers_[index]) return E_FAIL;
    return handlers_[index]->QueryInterface(iid, object);
  }

 private:
  static HRESULT give(IShellUtilsFileAssocHandler* held, IShellUtilsFileAssocHandler** handler) {
    if (!handler) return E_POINTER;
    *handler = nullptr;
    // An empty slot is reported as E_UNEXPECTED, for instance the choose-default handler of a
    // folder set or of a set made by common.
    if (!held) return E_UNEXPECTED;
    return held->QueryInterface(IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(handler));
  }

  // Folders open through the class that carries out their verbs, else through its program.
  HRESULT load_folder() {
    struct {
      ASSOCF flags;
      ASSOCKEY key;
    } const tries[] = {{ASSOCF_INIT_IGNOREUNKNOWN, ASSOCKEY_SHELLEXECCLASS}, {ASSOCF_NONE, ASSOCKEY_APP}};
    // The first attempt that yields both a key and a handler wins; a failure in either step moves
    // on to the next, and E_FAIL means that neither worked.
    for (const auto& attempt : tries) {
      HKEY key = nullptr;
      if (FAILED(AssocQueryKeyW(attempt.flags, attempt.key, k_folder, nullptr, &key)) || !key) continue;
      ATL::CComPtr<IShellUtilsFileAssocHandler> handler;
      if (FAILED(shellutils::make_handler_from_key(key, true, &handler))) continue;
      default_ = handler;
      return Add(handler, true);
    }
    return E_FAIL;
  }

  std::wstring name_;
  int flags_ = 0;
  ATL::CComPtr<IShellUtilsFileAssocHandler> default_;
  ATL::CComPtr<IShellUtilsFileAssocHandler> choose_default_;
  // The default comes first when Load found one; Add keeps names unique without regard to case.
  std::vector<ATL::CComPtr<IShellUtilsFileAssocHandler>> handlers_;
};

using set_object = ATL::CComObject<CFileAssociationsImpl>;

// A new empty set with one reference, which the caller releases.
HRESULT new_set(set_object** set) {
  *set = nullptr;
  // CreateInstance returns an object with a count of zero, so the reference is added before anyone
  // can query and release it, which would destroy it.
  HRESULT hr = set_object::CreateInstance(set);
  if (FAILED(hr) || !*set) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  (*set)->AddRef();
  return S_OK;
}

// Hands the set out for the interface, or on a failure only lets it go.
HRESULT hand_out(set_object* set, HRESULT hr, REFIID iid, void** object) {
  // The caller's reference is taken before the set's own is dropped. If the interface is refused,
  // the release destroys the set.
  if (SUCCEEDED(hr)) hr = set->QueryInterface(iid, object);
  set->Release();
  return hr;
}

// On failure *set is null and nothing is left to release; on success the caller owns one
// reference.
HRESULT load(LPCWSTR name, bool only_default, set_object** set) {
  HRESULT hr = new_set(set);
  if (FAILED(hr)) return hr;
  hr = (*set)->Load(name, only_default);
  if (FAILED(hr)) {
    (*set)->Release();
    *set = nullptr;
  }
  return hr;
}

// Compares each handler of the first set with those of the second by name. The result follows the
// first set's order but holds the second set's objects: A, B against b, C gives b. Ownership is as
// in load.
HRESULT common(IShellUtilsFileAssociations* first, IShellUtilsFileAssociations* second,
               IShellUtilsFileAssocHandlerFilter* filter, set_object** result) {
  HRESULT hr = new_set(result);
  if (FAILED(hr)) return hr;
  set_object* set = *result;
  unsigned first_count = 0, second_count = 0;
  hr = first->GetCount(&first_count);
  if (SUCCEEDED(hr)) hr = second->GetCount(&second_count);
  ATL::CComPtr<IShellUtilsFileAssocHandler> last_match;
  for (unsigned i = 0; SUCCEEDED(hr) && i < first_count; ++i) {
    ATL::CComPtr<IShellUtilsFileAssocHandler> mine;
    std::wstring name;
    hr = first->GetHandler(i, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&mine));
    if (SUCCEEDED(hr)) hr = name_of(mine, name);
    for (unsigned j = 0; SUCCEEDED(hr) && j < second_count; ++j) {
      ATL::CComPtr<IShellUtilsFileAssocHandler> theirs;
      std::wstring other;
      hr = second->GetHandler(j, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&theirs));
      if (SUCCEEDED(hr)) hr = name_of(theirs, other);
      // A failure also goes through here: the loop conditions then see hr and end both loops.
      if (FAILED(hr) || !win::equal_ignoring_case(name, other)) continue;
      // Noted before the filter is asked, so that a match it drops can still serve as the
      // fallback.
      last_match = theirs;
      if (filter && filter->FilterHandler(theirs) == S_OK) continue;
      hr = set->Add(theirs, false);
      break;
    }
  }
  // An empty list means either that the filter dropped every match, and the last one is put back,
  // or that no name matched, and the result is E_FAIL. Either way a successful set has an entry
  // for At(0) below.
  if (SUCCEEDED(hr) && set->Count() == 0) hr = last_match ? set->Add(last_match, false) : E_FAIL;
  if (SUCCEEDED(hr)) set->SetDefault(set->At(0));
  if (FAILED(hr)) {
    set->Release();
    *result = nullptr;
  }
  return hr;
}

}  // namespace

namespace ShellUtils {

HRESULT GetFileAssociations(LPCWSTR name, int only_default, IShellUtilsFileAssocHandlerFilter*, REFIID iid,
                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  set_object* set = nullptr;
  HRESULT hr = load(name, only_default != 0, &set);
  if (FAILED(hr)) return hr;
  return hand_out(set, S_OK, iid, object);
}

HRESULT FindCommonHandlersInFileAssociations(IShellUtilsFileAssociations* first, IShellUtilsFileAssociations* second,
                                             IShellUtilsFileAssocHandlerFilter* filter, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!first || !second) return E_INVALIDARG;
  set_object* set = nullptr;
  HRESULT hr = common(first, second, filter, &set);
  if (FAILED(hr)) return hr;
  return hand_out(set, S_OK, iid, object);
}

// Narrows the answer item by item: the first item's set is taken whole, and each later one is
// intersected with what is left. Sets A, B, C then b, C then c leave b, C and finally c. The
// filter is asked only in those intersections, so a single item's handlers are not filtered.
HRESULT GetDataObjectAssociations(IDataObject* data, IShellUtilsFileAssocHandlerFilter* filter, REFIID iid,
                                  void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!data) return E_INVALIDARG;
  ATL::CComPtr<IShellUtilsFileAssociations> answer;
  HRESULT hr = shellutils::for_each_item(data, true, [&](IShellItem* item) {
    SFGAOF attributes = 0;
    std::wstring type = k_folder;
    // An item whose attributes cannot be read is treated as a file and typed by its extension.
    if (FAILED(item->GetAttributes(SFGAO_FOLDER, &attributes)) || !(attributes & SFGAO_FOLDER)) {
      task_text name;
      HRESULT named = item->GetDisplayName(SIGDN_PARENTRELATIVE, &name.text);
      if (FAILED(named)) return named;
      // The extension points into the name's own buffer, so it is copied into type before name
      // goes out of scope: "report.txt" gives ".txt".
      type = PathFindExtensionW(name.text);
    }
    set_object* set = nullptr;
    HRESULT loaded = load(type.c_str(), false, &set);
    if (FAILED(loaded)) return loaded;
    ATL::CComPtr<IShellUtilsFileAssociations> items_set;
    // Attach takes over the reference that load returned without adding another.
    items_set.Attach(set);
    if (!answer) {
      answer = items_set;
      return S_OK;
    }
    set_object* both = nullptr;
    HRESULT found = common(answer, items_set, filter, &both);
    if (FAILED(found)) return found;
    // The previous answer is let go only now, because common was still reading from it; the new
    // set arrives with its own reference.
    answer.Release();
    answer.Attach(both);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  return answer->QueryInterface(iid, object);
}

}  // namespace ShellUtils
