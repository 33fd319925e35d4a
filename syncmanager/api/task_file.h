// Task files: the XML frame of exported tasks and default settings, and the storage that moves one
// "properties" element into a task-properties object and back.
#pragma once

#include <iosfwd>
#include <memory>

#include <boost/property_tree/ptree.hpp>

#include "syncmanager/api/task_properties.h"

// Root element of a file of exported tasks; each task is one "properties" child.
constexpr wchar_t k_sync_task_file_root[] = L"quillmere_sync_tasks";
// The file in the user's settings folder that new tasks start from; its root is one "properties".
constexpr wchar_t k_sync_default_settings_file[] = L"default_settings.xml";

// Writes the tree as a task file: UTF-8, an XML declaration line, then every element on one line.
void WriteSyncTaskFile(std::ostream& out, const boost::property_tree::wptree& tree);
// Reads a task file written as above (or by hand); malformed XML throws the reader's exception.
boost::property_tree::wptree ReadSyncTaskFile(std::istream& in);

// Storage over the content of one "properties" element. Init comes before Load and Save. Load
// replaces the object's filters with those of the element, so a filter the user removed does not
// come back; Save expects an empty tree and fails for task types it cannot write (E_INVALIDARG).
class CSyncTaskPropertiesStoragePTreeImpl : public CSyncTaskPropertyRoot, public ISyncTaskPropertiesStorage {
 public:
  BEGIN_COM_MAP(CSyncTaskPropertiesStoragePTreeImpl)
  COM_INTERFACE_ENTRY(ISyncTaskPropertiesStorage)
  END_COM_MAP()

  HRESULT Init(std::shared_ptr<boost::property_tree::wptree> tree) {
    tree_ = std::move(tree);
    return S_OK;
  }

  STDMETHOD(Load)(ISyncTaskProperties* pProperties) override;
  STDMETHOD(Save)(ISyncTaskProperties* pProperties) override;

 private:
  HRESULT load(ISyncTaskProperties* properties);
  HRESULT save(ISyncTaskProperties* properties);

  std::shared_ptr<boost::property_tree::wptree> tree_;
};
