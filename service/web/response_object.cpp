// Responses as the web handlers write them: UTF-16 texts sent as UTF-8, library failures as E_FAIL;
// answers held back and sent by their server's sender thread when due, or written there then.
#include "service/web/response_object.h"

#include "utils/text_conversion.h"

namespace {

// Runs a library call and turns its std::exception into E_FAIL, so that it does not cross the COM
// boundary. Callers convert their texts inside the call for the same reason.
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
    // Set under the lock, so the sender cannot miss it between testing the flag and starting to
    // wait.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined without the lock, which run needs to empty the queue. There is no thread to join if
  // nothing was ever queued.
  if (sender_.joinable()) sender_.join();
}

bool held_answers::reserve() {
  std::lock_guard guard(lock_);
  // A place counts from its reservation until its answer has gone, so the 64 places cover answers
  // being written, waiting and being sent; the 65th is refused.
  if (stopping_ || places_ >= limit) return false;
  ++places_;
  return true;
}

void held_answers::unreserve() {
  std::lock_guard guard(lock_);
  if (places_ > 0) --places_;
}

void held_answers::add(std::chrono::steady_clock::time_point due, entry held) {
  {
    std::lock_guard guard(lock_);
    if (!stopping_) {
      // The thread starts with the first answer, under the lock, so two callers cannot both start
      // one.
      if (!sender_.joinable()) sender_ = std::thread([this] { run(); });
      waiting_.emplace(due, std::move(held));
      // The new answer may be due before the one the sender sleeps for: asleep until 10 s, it must
      // wake for one due at 1 s.
      changed_.notify_all();
      return;
    }
    // The sender may have finished already, so the place is given back here and the answer is
    // written on the calling thread, outside the lock.
    if (places_ > 0) --places_;
  }
  if (held.late) {
    held.late.Release();
    held.response->set_status(503, "Service Unavailable");
  } else {
    send(*held.response, held.answer);
  }
}

void held_answers::hold(std::shared_ptr<http_server::http_response> response, held_answer answer) {
  const auto due = answer.due;
  add(due, entry{std::move(response), std::move(answer), nullptr});
}

void held_answers::answer_later(std::shared_ptr<http_server::http_response> response,
                                std::chrono::steady_clock::time_point due, ATL::CComPtr<IHttpLateAnswer> late) {
  add(due, entry{std::move(response), held_answer{}, std::move(late)});
}

std::size_t held_answers::count() {
  std::lock_guard guard(lock_);
  return places_;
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

std::optional<std::chrono::milliseconds> held_answers::ask(entry& held) {
  ATL::CComObject<CHttpResponseImpl>* writer = nullptr;
  if (FAILED(ATL::CComObject<CHttpResponseImpl>::CreateInstance(&writer))) {
    held.response->set_status(500, "Internal Server Error");
    return std::nullopt;
  }
  ATL::CComPtr<IUnknown> writer_owner(writer->GetUnknown());
  ATL::CComPtr<IHttpResponse> response;
  // Initialized without held answers, so the late answer cannot hold this response again; it can
  // only ask for more time through `again`.
  if (FAILED(writer->Initialize(held.response)) || FAILED(writer->QueryInterface(&response))) {
    held.response->set_status(500, "Internal Server Error");
    return std::nullopt;
  }
  ULONG again = 0;
  HRESULT hr = held.late->Answer(response, &again);
  // Zero or a failure ends the asking, and the response goes as it then stands.
  if (SUCCEEDED(hr) && again) return std::chrono::milliseconds(again);
  return std::nullopt;
}

void held_answers::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    // Leaves only with an empty queue, so stopping still answers everything that waits.
    if (waiting_.empty() && stopping_) return;
    if (waiting_.empty()) {
      changed_.wait(guard);
      continue;
    }
    auto first = waiting_.begin();
    if (!stopping_ && std::chrono::steady_clock::now() < first->first) {
      // The key stays valid during the wait, as only this thread erases entries. The loop then
      // looks again, since an earlier answer may have come.
      changed_.wait_until(guard, first->first);
      continue;
    }
    entry due = std::move(first->second);
    waiting_.erase(first);
    const bool stopping = stopping_;
    // Asking and sending run unlocked, so a slow one does not block reserve or add. The entry is
    // out of the queue by now and belongs to this thread alone.
    guard.unlock();
    if (due.late && stopping) {
      // Nobody is asked any more: the server goes.
      due.late.Release();
      due.response->set_status(503, "Service Unavailable");
    } else if (due.late) {
      if (auto again = ask(due)) {
        guard.lock();
        // Queued again with its place kept. If stopping began meanwhile, the next round answers it
        // 503.
        waiting_.emplace(std::chrono::steady_clock::now() + *again, std::move(due));
        continue;
      }
      due.late.Release();
    } else {
      send(*due.response, due.answer);
    }
    // The response completes as its last reference goes, here.
    due.response.reset();
    guard.lock();
    if (places_ > 0) --places_;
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
  // Without a hold the response goes with this object's members; otherwise the place reserved
  // earlier passes to the queue along with it.
  if (!held_answers_ || !response_) return;
  if (late_)
    held_answers_->answer_later(std::move(response_), late_due_, std::move(late_));
  else if (holding_)
    held_answers_->hold(std::move(response_), std::move(*holding_));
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
  // Set before the call, so even a failed start rules out holding afterwards.
  writing_began_ = true;
  return guarded([&] { response_->start_writing(chunked ? 0 : 1, length); });
}

STDMETHODIMP CHttpResponseImpl::Write(const BYTE* data, ULONG size) {
  if (size == 0) return S_OK;
  if (!data) return E_INVALIDARG;
  if (holding_) {
    // The limit is on the sum: with 262,000 bytes kept, 144 more fit, while 145 fail and add
    // nothing.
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
  if (writing_began_ || late_) return E_UNEXPECTED;
  // A repeated hold before writing keeps its place and counts the time anew: 1000 ms, then 5000
  // ms, is due 5 s after the second call.
  if (!holding_ && !held_answers_->reserve()) return E_OUTOFMEMORY;
  held_answer answer;
  answer.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  holding_ = std::move(answer);
  return S_OK;
}

STDMETHODIMP CHttpResponseImpl::AnswerLater(ULONG milliseconds, IHttpLateAnswer* answer) {
  if (!answer) return E_INVALIDARG;
  if (!held_answers_) return E_NOTIMPL;
  if (writing_began_ || holding_ || late_) return E_UNEXPECTED;
  // Reserved last, so that no refused call takes a place.
  if (!held_answers_->reserve()) return E_OUTOFMEMORY;
  late_ = answer;
  late_due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return S_OK;
}
