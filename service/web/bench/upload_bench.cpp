// Posts a file as a multipart form to the web layer over loopback, first 16 MiB and then 256 MiB
// (or the sizes given), and reports the upload speed and the peak memory after each, next to the
// same bytes posted as a plain body (received into a file, not parsed) and a copy of the file.
#include "platform/files/drives.h"
#include "platform/tests/http_test_client.h"
#include "service/web/server_object.h"
#include "testing/cloud_emulator/process_memory.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// A peak never falls while the process lives, so a size's figure includes all earlier uploads.
// Sizes are best given in rising order: after 256 MiB, a 16 MiB run would still show at least the
// larger one's peak.
double peak_mib() { return static_cast<double>(qm_testing::peak_resident_bytes(::getpid())) / (1 << 20); }

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Asks for the uploaded file's size, as a handler that stores uploads would before saving it.
class CSizeHandler : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                     public IHttpRequestHandler,
                     public IHttpRequestHandlerFactory {
 public:
  BEGIN_COM_MAP(CSizeHandler)
  COM_INTERFACE_ENTRY(IHttpRequestHandler)
  COM_INTERFACE_ENTRY(IHttpRequestHandlerFactory)
  END_COM_MAP()
  STDMETHODIMP CreateHandler(IHttpRequest*, IHttpRequestHandler** handler) override {
    // One object serves as both factory and handler, so every request reaches the same size field.
    // The cast names one of the two interface bases, as QueryInterface would be ambiguous between
    // them, and the call adds the reference the caller must release.
    return static_cast<IHttpRequestHandler*>(this)->QueryInterface(handler);
  }
  STDMETHODIMP HandleRequest(IHttpRequest* request, IHttpResponse*) override {
    ATL::CComPtr<IHttpRequestFile> file;
    // When there is no such file the field keeps its value. The check in main relies on this,
    // since it reads the size after the plain body has been posted too.
    if (SUCCEEDED(request->GetFile(L"file", &file))) file->GetSize(&size);
    return S_OK;
  }
  ULONGLONG size = 0;
};

// Writes `size` bytes of a fixed random sequence (every byte value, delimiter starts included).
void make_source(const std::string& path, std::size_t size) {
  // The constant seed gives the same bytes in each run, so timings of different runs compare like
  // with like.
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < size;) {
    for (auto& word : block) word = random();
    // The block holds 131072 words of 8 bytes, 1 MiB, so 16 MiB takes 16 rounds. The minimum cuts
    // the last block when the size is no multiple of that.
    std::size_t n = std::min(size - written, block.size() * sizeof(block[0]));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// Sends the form with the file read from disk in pieces (or the file alone as the body when not
// `as_form`); the answer's status line, or "" on failure.
std::string post_file(unsigned short port, const std::string& path, std::size_t size, bool as_form = true) {
  const std::string boundary = "----QuillmereBenchBoundary7MA4YWxkTrZu0gW";
  // For a plain body this part and the tail are both empty, so the same sending code below serves
  // both cases and Content-Length comes to just the file's size.
  const std::string head_part = !as_form ? "" : "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = as_form ? "\r\n--" + boundary + "--\r\n" : "";
  const std::string type = as_form ? "multipart/form-data; boundary=" + boundary : "application/octet-stream";
  // The length has to count the part's header and the closing boundary along with the file. If it
  // were off, the server would wait for missing bytes or cut the body short.
  const std::string head = "POST /bench/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(head_part.size() + size + tail.size()) +
                           "\r\n\r\n";
  int fd = qm_test::connect_loopback(port);
  if (fd < 0) return "";
  bool sent = qm_test::send_all(fd, head + head_part);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  while (sent && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read may come up short and set the stream's end state, yet its bytes still count,
    // so gcount decides what is sent. A 16 MiB file goes out as 256 pieces of 64 KiB, then an
    // empty read ends the loop.
    if (in.gcount() > 0) sent = qm_test::send_all(fd, std::string(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  sent = sent && qm_test::send_all(fd, tail);
  bool closed = false;
  std::string answer = sent ? qm_test::read_until_closed(fd, closed, std::chrono::minutes(10)) : "";
  ::close(fd);
  // Without a line break find gives npos and the whole answer is returned, so a failed exchange
  // stays "".
  return answer.substr(0, answer.find("\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-upload-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  // mkdtemp has replaced the X's in place, so the copy must be taken after it.
  const std::string folder = pattern;
  std::filesystem::create_directories(folder + "/tmp");
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);  // request bodies and uploads go here
  std::vector<std::size_t> sizes;
  // Arguments are in MiB: "16" becomes 16 << 20, or 16777216 bytes.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10) << 20);
  if (sizes.empty()) sizes = {16u << 20, 256u << 20};

  int status = 0;
  {
    // Declared first in the block, so it is destroyed last, after the server and the factory have
    // let go of their objects. The block ends before the folder is deleted.
    win::scoped_drive drive(L"B:", folder);
    ATL::CComObject<CSizeHandler>* handler = nullptr;
    ATL::CComObject<CSizeHandler>::CreateInstance(&handler);
    // CreateInstance returns an object with no references, and this pointer takes the first. It
    // keeps the raw handler pointer valid for the reads of its size below.
    ATL::CComPtr<IHttpRequestHandlerFactory> factory(handler);
    ATL::CComObject<CHttpServerImpl>* object = nullptr;
    ATL::CComObject<CHttpServerImpl>::CreateInstance(&object);
    ATL::CComPtr<IHttpServer> server(object);
    unsigned short port = 0;
    HRESULT started = E_FAIL;
    // A port found free can be taken before the server binds it, so each try asks for a new one.
    // The assignment inside the call leaves the port that worked for the uploads.
    for (int attempt = 0; attempt < 20 && started != S_OK; ++attempt)
      started = server->Start(L"http://127.0.0.1/bench", port = qm_test::unused_port(), 1, factory);
    if (started != S_OK) return 1;

    std::printf("peak memory before any upload: %.1f MiB\n", peak_mib());
    for (std::size_t size : sizes) {
      const std::string source = folder + "/source.bin";
      make_source(source, size);
      // Reset for each size, so a form whose file never reached the handler can't pass with the
      // previous round's count.
      handler->size = 0;
      const auto start = clock_type::now();
      std::string answer = post_file(port, source, size);
      const double upload_seconds = seconds_since(start);
      // Read before the plain upload and the copy, so that this round's figure covers the form
      // alone.
      const double after_peak = peak_mib();

      const auto plain_start = clock_type::now();
      std::string plain_answer = post_file(port, source, size, false);
      const double plain_seconds = seconds_since(plain_start);

      const auto copy_start = clock_type::now();
      std::filesystem::copy_file(source, folder + "/copy.bin", std::filesystem::copy_options::overwrite_existing);
      const double copy_seconds = seconds_since(copy_start);
      std::filesystem::remove(folder + "/copy.bin");
      std::filesystem::remove(source);

      const double mib = static_cast<double>(size) / (1 << 20);
      // Sizes are in MiB but speeds in millions of bytes: 16 MiB in 0.5 s is 16777216 / 1e6 / 0.5,
      // printed as 34 MB/s.
      std::printf("%7.0f MiB: %s, file of %llu bytes; form upload %.2f s (%.0f MB/s); plain body %.2f s (%.0f MB/s), "
                  "form/plain %.2f; file copy %.2f s (%.0f MB/s), form/copy %.1f; peak memory after the form %.1f MiB\n",
                  mib, answer.c_str(), static_cast<unsigned long long>(handler->size), upload_seconds,
                  size / 1e6 / upload_seconds, plain_seconds, size / 1e6 / plain_seconds, upload_seconds / plain_seconds,
                  copy_seconds, size / 1e6 / copy_seconds, upload_seconds / copy_seconds, after_peak);
      // Both posts must answer 200 and the handler must have seen the full size. A mismatch sets
      // the exit status but lets the remaining sizes run.
      if (answer != "HTTP/1.1 200 OK" || plain_answer != answer || handler->size != size) status = 1;
    }
    server->Stop();
  }
  std::filesystem::remove_all(folder);
  return status;
}
