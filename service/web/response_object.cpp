// Responses as the web handlers write them: UTF-16 texts sent as UTF-8, library failures as E_FAIL;
// answers held back and sent by their server's sender thread when due.
#include "service/web/response_object.h"

#include "utils/text_conversion.h"

namespace {

template <class Call>
HRESULT guarded(Call call) {
  try {
    call();
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

}  // namespace

held_answers::~held_answers() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void held_answers::hold(std::shared_ptr<http_server::http_response> response, held_answer answer) {
  {
    std::lock_guard guard(lock_);
    if (!stopping_) {
      if (!sender_.joinable()) sender_ = std::thread([this] { run(); });
      const auto due = answer.due;
      waiting_.emplace(due, std::make_pair(std::move(response), std::move(answer)));
      changed_.notify_all();
      return;
    }
  }
  send(*response, answer);
}

std::size_t held_answers::count() {
  std::lock_guard guard(lock_);
  return waiting_.size();
}

void held_answers::send(http_server::http_response& response, const held_answer& answer) {
  try {
    if (answer.began) {
      response.start_writing(answer.chunked ? 0 : 1, answer.length);
      if (!answer.body.empty()) response.write_chunk(answer.body.data(), static_cast<std::uint32_t>(answer.body.size()));
      if (answer.ended) response.end_writing();
    }
  } catch (const std::exception&) {
    // The client left meanwhile: nothing to answer.
  }
}

void held_answers::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    if (waiting_.empty() && stopping_) return;
    if (waiting_.empty()) {
      changed_.wait(guard);
      continue;
    }
    auto first = waiting_.begin();
    if (!stopping_ && std::chrono::steady_clock::now() < first->first) {
      changed_.wait_until(guard, first->first);
      continue;
    }
    auto due = std::move(first->second);
    waiting_.erase(first);
    guard.unlock();
    send(*due.first, due.second);
    // The response completes as its last reference goes, here.
    due.first.reset();
    guard.lock();
  }
}

HRESULT CHttpResponseImpl::Initialize(std::shared_ptr<http_server::http_response> response,
                                      std::shared_ptr<held_answers> held) {
  if (!response) return E_INVALIDARG;
  response_ = std::move(response);
  held_answers_ = std::move(held);
  return S_OK;
}

void CHttpResponseImpl::FinalRelease() {
  if (holding_ && held_answers_ && response_) held_answers_->hold(std::move(response_), std::move(*holding_));
}

STDMETHODIMP CHttpResponseImpl::SetStatus(USHORT status, LPCWSTR reason) {
  if (!reason) return E_INVALIDARG;
  return guarded([&] { response_->set_status(status, utils::wstring_to_utf8(reason)); });
}

STDMETHODIMP CHttpResponseImpl::AddHeader(LPCWSTR name, LPCWSTR value) {
  if (!name || !value) return E_INVALIDARG;
  return guarded([&] { response_->set_header(utils::wstring_to_utf8(name), utils::wstring_to_utf8(value)); });
}

STDMETHODIMP CHttpResponseImpl::BeginWrite(BOOL chunked, ULONGLONG length) {
  if (holding_) {
    if (holding_->began) return E_FAIL;
    writing_began_ = true;
    holding_->began = true;
    holding_->chunked = chunked != FALSE;
    holding_->length = length;
    return S_OK;
  }
  writing_began_ = true;
  return guarded([&] { response_->start_writing(chunked ? 0 : 1, length); });
}

STDMETHODIMP CHttpResponseImpl::Write(const BYTE* data, ULONG size) {
  if (size == 0) return S_OK;
  if (!data) return E_INVALIDARG;
  if (holding_) {
    if (!holding_->began || holding_->ended || holding_->body.size() + size > held_answers::body_limit) return E_FAIL;
    holding_->body.append(reinterpret_cast<const char*>(data), size);
    return S_OK;
  }
  return guarded([&] { response_->write_chunk(data, size); });
}

STDMETHODIMP CHttpResponseImpl::EndWrite() {
  if (holding_) {
    if (!holding_->began || holding_->ended) return E_FAIL;
    holding_->ended = true;
    return S_OK;
  }
  return guarded([&] { response_->end_writing(); });
}

STDMETHODIMP CHttpResponseImpl::HoldFor(ULONG milliseconds) {
  if (!held_answers_) return E_NOTIMPL;
  if (writing_began_) return E_UNEXPECTED;
  held_answer answer;
  answer.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  holding_ = std::move(answer);
  return S_OK;
}
