// What every page handler shares: the template folder, loading and filling page templates,
// rendering a page into a response, and sending a file as the whole answer.
#pragma once

#include <memory>
#include <string>

#include "platform/files/path.h"
#include "service/html_template/html_template.h"
#include "service/web/interfaces.h"

// The template folder as the service's web settings hold it now (read at every call).
HRESULT GetTemplateDirectory(win::path& folder);

// The template folder joined with the file name, loaded; E_FAIL when it cannot be read or parsed.
HRESULT LoadPageTemplate(const wchar_t* file_name, std::shared_ptr<html_template_engine::html_template>& page);

// Sets a variable of the node itself (nested blocks are not searched); the text is HTML-escaped
// by the engine. 0x80070490 for a name the node lacks.
HRESULT SetPageVariable(html_template_engine::html_node* node, const char* name, const wchar_t* text);
// "1" for a set flag, the empty text otherwise.
HRESULT SetPageFlagVariable(html_template_engine::html_node* node, const char* name, bool flag);
HRESULT SetPageNumberVariable(html_template_engine::html_node* node, const char* name, unsigned long long number);
// Sets the variable only where the node has it: S_OK without a change otherwise.
HRESULT SetOptionalPageVariable(html_template_engine::html_node* node, const char* name, const wchar_t* text);

// Renders into a fresh temporary ".html" file, sends it and deletes it.
HRESULT RenderPageToResponse(html_template_engine::html_template* page, IHttpResponse* response);

// The file as the whole answer, its content type by extension, in pieces of 1 MiB with the size
// as content length. 0x80070002 for a missing file.
HRESULT SendFileToResponse(const win::path& file, IHttpResponse* response);

// The variable through which forms carry the session's token against forged requests.
constexpr const char* k_csrf_variable = "csrf_token";
