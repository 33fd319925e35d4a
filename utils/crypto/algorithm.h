// The small class hierarchy shared by the digests, the cipher and the encoding filters of qm_crypt.
// Virtual operations keep their fixed slot order.
#pragma once

namespace qm_crypt {

// Algorithm identifiers, as returned by get_algorithm_id and taken by digest_base.
enum algorithm_id_value : int {
  algorithm_hex_string = 1,
  algorithm_aes = 2,
  algorithm_base64 = 4,
  algorithm_md5 = 5,
  algorithm_sha1 = 6,
  algorithm_sha256 = 7,
  algorithm_zlib = 8,
};

// Chaining mode of a block cipher; only cipher block chaining (2) is implemented.
enum cipher_mode : int {
  cipher_mode_cbc = 2,
};

// One digest, cipher or encoding step.
class algorithm {
 public:
  virtual ~algorithm() = default;                // slot 0
  virtual int get_algorithm_id() const = 0;      // slot 1
};

// A message digest: fed with update, finished with final.
class digest_algorithm : public algorithm {
 public:
  virtual unsigned get_digest_size() const = 0;                    // slot 2
  virtual void update(const void* data, unsigned size) = 0;        // slot 3
  virtual void final(void* output, unsigned capacity) = 0;         // slot 4
};

// A block cipher fed block by block; `padding` of process_data_final may be null.
class cipher_block_algorithm : public algorithm {
 public:
  virtual unsigned get_output_size(unsigned size) const = 0;                                // slot 2
  virtual unsigned process_data(const void* input, unsigned size, void* output,
                                unsigned capacity) = 0;                                     // slot 3
  virtual unsigned process_data_final(const void* input, unsigned size, void* output,
                                      unsigned capacity, int* padding) = 0;                 // slot 4
  virtual void set_key(const unsigned char* key, unsigned size, cipher_mode mode) = 0;      // slot 5
  virtual void set_iv(const unsigned char* iv, unsigned size) = 0;                          // slot 6
  virtual cipher_mode get_cipher_mode() const = 0;                                          // slot 7
  virtual unsigned get_block_size() const = 0;                                              // slot 8
};

// The streaming interface of the hexadecimal, base64 and zlib converters: one filter
// per stream, process_data for each block, process_data_final once at the end, each time with at
// least get_output_size bytes of room. The filters ignore `extra`.
class filter : public algorithm {
 public:
  virtual unsigned get_output_size(unsigned size) const = 0;                                // slot 2
  virtual unsigned process_data(const void* input, unsigned size, void* output,
                                unsigned capacity) = 0;                                     // slot 3
  virtual unsigned process_data_final(const void* input, unsigned size, void* output,
                                      unsigned capacity, int* extra) = 0;                   // slot 4
};

}  // namespace qm_crypt
