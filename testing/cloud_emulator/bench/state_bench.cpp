// Benchmark of the emulator with a state folder: how long an upload takes to be answered while the
// emulator keeps thousands of items, each request's changes written before its answer.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "testing/cloud_emulator/tests/wire.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace qm_testing;
using namespace qm_testing::wire;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One whole upload of a small file: creation, one chunk, commit.
bool upload(client& c, const std::string& session, const std::string& name, const std::string& data) {
  // The size and MD5 are announced up front. The answer's FileId and TempLocation tie the next two
  // requests to this upload, so the three must run in this order.
  auto created = parse(c.post("upload/create_file.json", {{"session_id", session}, {"folder_id", "0"},
                                                          {"access_folder_id", "0"}, {"file_name", name},
                                                          {"file_size", std::to_string(data.size())},
                                                          {"file_hash", md5_hex(data)}}));
  // Nothing may be read from the answer unless it parsed.
  if (!created) return false;
  const std::string id = created->get_value("FileId"), temp = created->get_value("TempLocation");
  // The session and file id travel in the path, the other fields in the query, and the data itself
  // is the body. Offset 0 with the full size makes this the only chunk.
  const result chunk = c.post_form("upload/upload_file_chunk2.json/" + session + "/" + id + "?" +
                                       query({{"access_folder_id", "0"},
                                              {"temp_location", temp},
                                              {"chunk_offset", "0"},
                                              {"chunk_size", std::to_string(data.size())}}),
                                   {}, &data);
  // A refused chunk ends the upload before the commit is sent.
  if (chunk.status != 200) return false;
  // The commit repeats the size, hash and temporary location from the creation; only status 200
  // counts as success.
  return c.post("upload/close_file_upload.json", {{"session_id", session},
                                                  {"file_id", id},
                                                  {"access_folder_id", "0"},
                                                  {"file_size", std::to_string(data.size())},
                                                  {"file_compressed", "0"},
                                                  {"temp_location", temp},
                                                  {"file_hash", md5_hex(data)},
                                                  {"file_time", "1600000000"}})
             .status == 200;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument replaces the number of items, the second the number of uploads.
  int items = 5000, uploads = 50;
  if (argc > 1) items = std::stoi(argv[1]);
  if (argc > 2) uploads = std::stoi(argv[2]);
  // Declared before the emulator and therefore destroyed after it, so the folder object outlives
  // the emulator that keeps its state there.
  temp_folder state;
  emulator_options options;
  options.state_folder = state.path;
  cloud_emulator emulator(options);
  account_settings account;
  account.user_name = "bench@example.com";
  account.password = "pw";
  // The account comes first, because the seeded files and the session below are made under its
  // name.
  emulator.add_account(account);
  emulator.start();
  auto start = clock_type::now();
  // The items are added by direct calls and not over the wire, and they are timed apart from the
  // uploads. The index keeps the names distinct.
  for (int i = 0; i < items; ++i)
    emulator.add_file("bench@example.com", "0", "seed" + std::to_string(i) + ".txt", "seed " + std::to_string(i));
  std::cout << items << " items kept in " << seconds_since(start) << " s" << std::endl;
  client c(emulator.base_address());
  const std::string session = emulator.open_session("bench@example.com");
  // All uploads send the same 4096 bytes under different names; the "4 KiB" in the final line is
  // written by hand and must follow a change here.
  const std::string data(4096, 'x');
  double slowest = 0, total = 0;
  for (int i = 0; i < uploads; ++i) {
    // The clock restarts for each upload, so one measurement spans creation, chunk and commit,
    // including the client's own hashing.
    start = clock_type::now();
    if (!upload(c, session, "up" + std::to_string(i) + ".bin", data)) {
      // One failure ends the run without a result, so the mean and the slowest time cover complete
      // uploads only.
      std::cerr << "upload " << i << " failed" << std::endl;
      return 1;
    }
    const double took = seconds_since(start);
    total += took;
    if (took > slowest) slowest = took;
  }
  // Times are summed in seconds and printed in milliseconds: 50 uploads taking 0.4 s together give
  // a mean of 8 ms.
  std::cout << uploads << " uploads of 4 KiB with " << items << " items kept: mean " << total / uploads * 1000
            << " ms, slowest " << slowest * 1000 << " ms" << std::endl;
  return 0;
}
