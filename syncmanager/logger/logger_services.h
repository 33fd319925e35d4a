// What the run loggers take from the sync manager around them: the hosts' task object of a task,
// the display text of a filter and the process's cloud client. All are replaceable, so the library that owns them installs
// its own and tests install stand-ins.
#pragma once

#include <functional>

#include <boost/shared_ptr.hpp>

#include "client/vfs/model.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/filter.h"

namespace quillmere::sync {

// Makes the task object for a task; on failure the out pointer stays empty.
using binding_object_factory =
    std::function<HRESULT(const boost::shared_ptr<binding>& task, ISyncManagerBinding** object)>;
// Gives the display text of one filter as task memory, which the caller frees with CoTaskMemFree.
using filter_text_formatter = std::function<HRESULT(const boost::shared_ptr<filter>& matched, LPWSTR* text)>;
// Gives the cloud client that sends the run reports.
using cloud_client_provider = std::function<boost::shared_ptr<vfs::client>()>;

// Each replaces the current one and returns it. An empty factory makes no objects (E_NOTIMPL);
// an empty provider means the client library's own (vfs::quillmere).
binding_object_factory SetBindingObjectFactory(binding_object_factory factory);
// The task texts' FormatFilterText is installed from the start; an empty formatter makes no texts
// (E_NOTIMPL).
filter_text_formatter SetFilterTextFormatter(filter_text_formatter formatter);
cloud_client_provider SetCloudClientProvider(cloud_client_provider provider);

// E_POINTER for a null out pointer; otherwise the factory's answer.
HRESULT CreateBindingObject(const boost::shared_ptr<binding>& task, ISyncManagerBinding** object);
// E_POINTER for a null out pointer; otherwise the formatter's answer, the out pointer null unless it
// succeeded.
HRESULT FormatFilterText(const boost::shared_ptr<filter>& matched, LPWSTR* text);
// What the provider answers, or throws.
boost::shared_ptr<vfs::client> GetCloudClient();

}  // namespace quillmere::sync
