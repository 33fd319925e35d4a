// The client-side copy of one file into a directory through the streams of the two providers, and
// the adapter through which a cloud transfer reports to the algorithm's controller.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs {

// Turns a cloud target's upload progress, failure questions and cancellation checks into calls of
// the controller (which may be empty: then nothing is reported, nothing retried, nothing stopped).
class algorithm_file_transfer_progress_callback : public file_transfer_progress_callback {
 public:
  explicit algorithm_file_transfer_progress_callback(boost::shared_ptr<algorithm_controller> controller);

  // A download's progress is reported by the copy loop itself.
  void on_progress(std::int64_t total, std::int64_t done) override;
  void on_bytes_transferred(std::int64_t total, std::int64_t done) override;
  bool on_error(int operation, std::exception_ptr error) override;
  bool is_cancelled() override;

 private:
  boost::shared_ptr<algorithm_controller> controller;
};

// Copies `source` into `target_dir` under `target_name` (empty: the source's name) in 20480-byte
// blocks, reading it once, and returns the new file, which carries the source's modification time
// (between two local files to 100 ns). A local source's hash goes with the target's creation only
// when its provider already knows it. With
// `ask_overwrite` an existing file of that name is replaced only after the controller agreed
// (the flag is then cleared, so a repeated attempt does not ask again); without it, replaced at
// once. On any failure both files are closed discarding the work, and a cloud target the service
// had only just created is removed again. `no_compression` asks a cloud source to download without
// transfer compression.
boost::shared_ptr<file> stream_file(const win::path& target_name, boost::shared_ptr<file> source,
                                    boost::shared_ptr<directory> target_dir,
                                    boost::shared_ptr<algorithm_controller> controller, bool& ask_overwrite,
                                    bool no_compression);

// As stream_file; a download whose data cannot be read is repeated once without compression.
boost::shared_ptr<file> stream_file_retrying(const win::path& target_name, boost::shared_ptr<file> source,
                                             boost::shared_ptr<directory> target_dir,
                                             boost::shared_ptr<algorithm_controller> controller,
                                             bool& ask_overwrite);

// The lower-case hexadecimal MD5 of the file's content, read from the start (the position is kept).
std::string compute_file_hash(boost::shared_ptr<file> source, boost::shared_ptr<algorithm_controller> controller);
// Writes the MD5 digest into `output` and returns its length.
unsigned compute_file_md5(unsigned char* output, unsigned size, boost::shared_ptr<file> source,
                          boost::shared_ptr<algorithm_controller> controller);

// The question to ask before replacing a file in `target_dir`: 1 (store as a new version) for a
// cloud folder of an account that keeps versions, else 0 (overwrite).
int overwrite_question(directory& target_dir);

}  // namespace vfs
