// zlib filters over the system zlib.
#include "utils/crypto/zlib_filter.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace qm_crypt {
namespace {

// One step of deflate or inflate: new input (when `size` is not 0) and the caller's whole output
// room go to the stream. Answers the bytes produced; a result other than Z_OK, Z_STREAM_END (and
// Z_BUF_ERROR where accepted) throws `error` followed by the code.
unsigned run_step(z_stream& stream, int (*step)(z_streamp, int), const void* input, unsigned size, void* output,
                  unsigned capacity, int flush, bool buf_error_accepted, const char* error) {
  if (size != 0) {
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = size;
  }
  stream.next_out = static_cast<Bytef*>(output);
  stream.avail_out = capacity;
  const int result = step(&stream, flush);
  if (result != Z_OK && result != Z_STREAM_END && !(buf_error_accepted && result == Z_BUF_ERROR))
    throw std::runtime_error(error + std::to_string(result));
  return capacity - stream.avail_out;
}

}  // namespace

// ---- zlib_deflate ------------------------------------------------------------------------------

zlib_deflate::zlib_deflate() : stream_(new z_stream()) {
  // deflateInit checks the version of the zlib the code was compiled against.
  if (deflateInit(stream_.get(), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib_deflate: Initialization error");
}

zlib_deflate::~zlib_deflate() { deflateEnd(stream_.get()); }

unsigned zlib_deflate::get_output_size(unsigned size) const {
  return static_cast<unsigned>(deflateBound(stream_.get(), size));
}

unsigned zlib_deflate::process_data(const void* input, unsigned size, void* output,
                                    unsigned capacity) {
  return run(input, size, output, capacity, Z_NO_FLUSH);
}

unsigned zlib_deflate::process_data_final(const void* input, unsigned size, void* output,
                                          unsigned capacity, int* /*extra*/) {
  return run(input, size, output, capacity, Z_FINISH);
}

unsigned zlib_deflate::run(const void* input, unsigned size, void* output, unsigned capacity,
                           int flush) {
  // Z_BUF_ERROR only says this call could make no progress; the caller gives more room or input.
  return run_step(*stream_, deflate, input, size, output, capacity, flush, true, "zlib_inflate: deflate error = ");
}

// ---- zlib_inflate ------------------------------------------------------------------------------

zlib_inflate::zlib_inflate() : stream_(new z_stream()) {
  // The zlib format that zlib_deflate produces.
  if (inflateInit(stream_.get()) != Z_OK) throw std::runtime_error("zlib_inflate: Initialization error");
}

zlib_inflate::~zlib_inflate() { inflateEnd(stream_.get()); }

unsigned zlib_inflate::process_data(const void* input, unsigned size, void* output,
                                    unsigned capacity) {
  return run(input, size, output, capacity, Z_NO_FLUSH);
}

unsigned zlib_inflate::process_data_final(const void* input, unsigned size, void* output,
                                          unsigned capacity, int* /*extra*/) {
  return run(input, size, output, capacity, Z_FINISH);
}

unsigned zlib_inflate::run(const void* input, unsigned size, void* output, unsigned capacity,
                           int flush) {
  return run_step(*stream_, inflate, input, size, output, capacity, flush, false, "zlib_inflate: inflate error = ");
}

}  // namespace qm_crypt
