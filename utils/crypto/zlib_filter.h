// zlib compression and decompression filters: the zlib format (header and Adler-32
// trailer, 15-bit window) at the default compression level. Their failures throw a plain standard
// exception (std::runtime_error, not qm_crypt_exception) with the filter's own texts.
#pragma once

#include <memory>

#include "utils/crypto/algorithm.h"

typedef struct z_stream_s z_stream;

namespace qm_crypt {

// When `size` is not 0 the input becomes the stream's next input; when it is 0, the input left
// from the previous call goes on (it must still be valid). The output is the whole capacity.
// A caller keeps calling process_data_final without new input while it fills the whole room.
class zlib_deflate : public filter {
 public:
  zlib_deflate();  // "zlib_deflate: Initialization error"
  ~zlib_deflate() override;
  zlib_deflate(const zlib_deflate&) = delete;
  zlib_deflate& operator=(const zlib_deflate&) = delete;

  int get_algorithm_id() const override { return algorithm_zlib; }
  // deflateBound of the stream for n.
  unsigned get_output_size(unsigned size) const override;
  // Z_NO_FLUSH; returns the bytes produced (0 while zlib keeps everything buffered).
  unsigned process_data(const void* input, unsigned size, void* output, unsigned capacity) override;
  // Z_FINISH; returns the bytes produced, 0 once nothing is left.
  unsigned process_data_final(const void* input, unsigned size, void* output, unsigned capacity,
                              int* extra) override;

 private:
  unsigned run(const void* input, unsigned size, void* output, unsigned capacity, int flush);
  std::unique_ptr<z_stream> stream_;
};

// Like zlib_deflate with inflate; only Z_OK and Z_STREAM_END are accepted, so a call that can make
// no progress (Z_BUF_ERROR) throws: give each call enough room for what its input inflates to.
class zlib_inflate : public filter {
 public:
  zlib_inflate();  // "zlib_inflate: Initialization error"
  ~zlib_inflate() override;
  zlib_inflate(const zlib_inflate&) = delete;
  zlib_inflate& operator=(const zlib_inflate&) = delete;

  int get_algorithm_id() const override { return algorithm_zlib; }
  // 0: no bound is given.
  unsigned get_output_size(unsigned) const override { return 0; }
  unsigned process_data(const void* input, unsigned size, void* output, unsigned capacity) override;
  unsigned process_data_final(const void* input, unsigned size, void* output, unsigned capacity,
                              int* extra) override;

 private:
  unsigned run(const void* input, unsigned size, void* output, unsigned capacity, int flush);
  std::unique_ptr<z_stream> stream_;
};

}  // namespace qm_crypt
