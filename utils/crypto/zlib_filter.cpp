// zlib filters over the system zlib.
#include "utils/crypto/zlib_filter.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace qm_crypt {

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
  if (size != 0) {
    stream_->next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream_->avail_in = size;
  }
  stream_->next_out = static_cast<Bytef*>(output);
  stream_->avail_out = capacity;
  int result = deflate(stream_.get(), flush);
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
    throw std::runtime_error("zlib_inflate: deflate error = " + std::to_string(result));
  return capacity - stream_->avail_out;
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
  if (size != 0) {
    stream_->next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream_->avail_in = size;
  }
  stream_->next_out = static_cast<Bytef*>(output);
  stream_->avail_out = capacity;
  int result = inflate(stream_.get(), flush);
  if (result != Z_OK && result != Z_STREAM_END)
    throw std::runtime_error("zlib_inflate: inflate error = " + std::to_string(result));
  return capacity - stream_->avail_out;
}

}  // namespace qm_crypt
