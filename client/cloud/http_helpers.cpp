// The exported plain HTTP helpers: a short GET into memory and a download into a file.
#include "client/cloud/http_helpers.h"

#include "client/transport/curl_cache.h"
#include "platform/windows.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vfs_quillmere::http_helpers {

namespace {

constexpr long redirect_limit = 5;

struct easy_handle_deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
typedef std::unique_ptr<CURL, easy_handle_deleter> easy_handle;

// libcurl's global state belongs to the transport's process-wide handle cache; holding the cache
// keeps it set up for as long as this call needs it.
boost::shared_ptr<transport::https::curl_descriptor_cache> curl_ready() {
    return transport::https::get_curl_descriptor_cache();
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
    try {
        return keep_body_chunk(*static_cast<std::string*>(user), data, size * count);
    } catch (...) {
        return 0;  // out of memory: libcurl ends the transfer with a write error
    }
}

size_t write_file(char* data, size_t size, size_t count, void* user) {
    const HANDLE file = static_cast<HANDLE>(user);
    const size_t total = size * count;
    size_t written = 0;
    while (written < total) {
        DWORD done = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(total - written, 1u << 30));
        if (!::WriteFile(file, data + written, piece, &done, nullptr) || done == 0)
            return written;
        written += done;
    }
    return written;
}

int report_progress(void* user, curl_off_t download_total, curl_off_t download_now, curl_off_t, curl_off_t) {
    try {
        static_cast<vfs::file_transfer_progress_callback*>(user)->on_progress(download_total, download_now);
    } catch (...) {
        // A failing callback never ends the download, and nothing may cross libcurl's frames.
    }
    return 0;
}

} // namespace

std::size_t keep_body_chunk(std::string& body, const char* data, std::size_t size) {
    if (body.size() < body_limit)
        body.append(data, size);
    return size;
}

} // namespace vfs_quillmere::http_helpers

namespace vfs {

using namespace vfs_quillmere::http_helpers;

safe_data_between_modules<std::string> utils::request_get(const std::string& url, long& status) {
    const auto libcurl = curl_ready();
    const easy_handle handle(curl_easy_init());
    if (!handle)
        return safe_data_between_modules<std::string>(std::string());
    std::string body;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, redirect_limit);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(handle.get()) != CURLE_OK)
        throw std::runtime_error("curl_easy_perform returned error");
    long code = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
    status = code;
    return safe_data_between_modules<std::string>(body);
}

bool utils::download_to_file(const std::string& url, const win::path& file,
                             boost::shared_ptr<file_transfer_progress_callback> callback) {
    const auto libcurl = curl_ready();
    const easy_handle handle(curl_easy_init());
    if (!handle)
        return false;
    const HANDLE target = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE)
        return false;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, redirect_limit);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &write_file);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, static_cast<void*>(target));
    if (callback) {
        curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &report_progress);
        curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, static_cast<void*>(callback.get()));
        curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode result = curl_easy_perform(handle.get());
    long code = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
    ::CloseHandle(target);
    if (result != CURLE_OK)
        return false;
    // libcurl counts an error page as a completed transfer; it is not the content asked for.
    if (code >= 400) {
        ::DeleteFileW(file.c_str());
        return false;
    }
    return true;
}

} // namespace vfs
