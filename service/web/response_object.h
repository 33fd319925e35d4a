// The COM wrapper of a response: status, headers and a body written in pieces, and answers held
// back for a while without holding up the thread that made them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/atl/atlcom.h"
#include "service/http_server/http_response.h"
#include "service/web/interfaces.h"

// An answer written while held: sent as it was written once its time has come.
struct held_answer {
  std::chrono::steady_clock::time_point due;
  bool began = false;
  bool chunked = false;
  unsigned long long length = 0;
  std::string body;
  bool ended = false;
};

// The answers held back by one server: one thread sends each when it is due, or asks a late answer
// to write it then. Going, it sends what it still holds at once; late answers are then answered 503.
class held_answers {
 public:
  // A held answer's body beyond this is not kept (the write fails): held answers are small pages.
  static constexpr std::size_t body_limit = 256 * 1024;
  // Answers held at one time (each keeps its connection open): beyond it a hold is refused, so
  // however many clients ask, held answers keep few descriptors and little memory.
  static constexpr std::size_t limit = 64;

  held_answers() = default;
  ~held_answers();
  held_answers(const held_answers&) = delete;
  held_answers& operator=(const held_answers&) = delete;

  // A place for one answer; false at the limit. `hold` and `answer_later` take it, `unreserve`
  // gives it back.
  bool reserve();
  void unreserve();
  void hold(std::shared_ptr<http_server::http_response> response, held_answer answer);
  void answer_later(std::shared_ptr<http_server::http_response> response, std::chrono::steady_clock::time_point due,
                    ATL::CComPtr<IHttpLateAnswer> late);
  // Answers held or reserved now.
  std::size_t count();

 private:
  struct entry {
    std::shared_ptr<http_server::http_response> response;
    held_answer answer;
    ATL::CComPtr<IHttpLateAnswer> late;
  };

  void add(std::chrono::steady_clock::time_point due, entry held);
  void run();
  static void send(http_server::http_response& response, const held_answer& answer);
  // Asks the late answer; the time it wants to be asked again, or nothing when it answered.
  static std::optional<std::chrono::milliseconds> ask(entry& held);

  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t places_ = 0;
  std::multimap<std::chrono::steady_clock::time_point, entry> waiting_;
  std::thread sender_;
};

// The library sends the response once the last reference to it goes, so a handler that keeps
// this object keeps the answer back. A response told to hold, or to answer later, goes to the
// server's held answers when its last reference goes.
class CHttpResponseImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                          public IHttpResponse,
                          public IHttpResponseHold {
 public:
  BEGIN_COM_MAP(CHttpResponseImpl)
  COM_INTERFACE_ENTRY(IHttpResponse)
  COM_INTERFACE_ENTRY(IHttpResponseHold)
  END_COM_MAP()

  // E_INVALIDARG for a null response. Without `held`, HoldFor answers E_NOTIMPL.
  HRESULT Initialize(std::shared_ptr<http_server::http_response> response,
                     std::shared_ptr<held_answers> held = nullptr);
  void FinalRelease();

  STDMETHOD(SetStatus)(USHORT status, LPCWSTR reason) override;
  STDMETHOD(AddHeader)(LPCWSTR name, LPCWSTR value) override;
  STDMETHOD(BeginWrite)(BOOL chunked, ULONGLONG length) override;
  STDMETHOD(Write)(const BYTE* data, ULONG size) override;
  STDMETHOD(EndWrite)() override;
  // E_UNEXPECTED once writing has begun or the answer is held already.
  STDMETHOD(HoldFor)(ULONG milliseconds) override;
  STDMETHOD(AnswerLater)(ULONG milliseconds, IHttpLateAnswer* answer) override;

 private:
  std::shared_ptr<http_server::http_response> response_;
  std::shared_ptr<held_answers> held_answers_;
  std::optional<held_answer> holding_;
  ATL::CComPtr<IHttpLateAnswer> late_;
  std::chrono::steady_clock::time_point late_due_{};
  bool writing_began_ = false;
};
