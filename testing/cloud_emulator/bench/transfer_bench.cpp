// Transfer benchmark of the emulator program: curl's downloads and chunked uploads next to dd reading the same file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/cloud_emulator/bench/bench_support.h"
#include "testing/cloud_emulator/process_memory.h"
#include "testing/process/child_process.h"

namespace {

using namespace qm_bench;
namespace fs = std::filesystem;

// The time includes starting the shell and the command. A command that fails throws in run, so it
// never yields a time.
double timed(const std::string& command) {
  const auto start = clock_type::now();
  run(command);
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Writes blocks of 1 MiB (131072 words of 8 bytes) and cuts the last one to what is left. The
// generator is passed by reference, so each chunk continues the sequence instead of repeating the
// previous chunk's bytes.
void write_pattern(const std::string& path, std::uint64_t size, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t left = size;
  while (left > 0) {
    for (auto& word : block) word = random();
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  // A failed write leaves the stream in its failed state, so one check after the loop covers all
  // the blocks.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Puts a written file on the disk, so that the write-back of the benchmark's own files does not
// fall into the timed transfers (the kernel holds back writers while too much waits to be written).
void settle(const std::string& path) {
  // A descriptor opened for reading is enough: fsync flushes the file's data whichever descriptor
  // wrote it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot sync " + path);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  std::string emulator = QM_EMULATOR_PROGRAM;
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp.
  std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      size = std::stoull(argv[++i]);
    } else if (arg == "--scratch" && i + 1 < argc) {
      scratch = argv[++i];
    } else {
      std::cerr << "usage: quillmere_cloud_emulator_bench [--size BYTES] [--scratch FOLDER]\n";
      return 2;
    }
  }
  std::string pattern = scratch + "/qm_emulator_bench_XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // which then holds the folder's real name.
  if (!mkdtemp(pattern.data())) {
    std::cerr << "cannot make a scratch folder in " << scratch << "\n";
    return 1;
  }
  const std::string folder = pattern;
  // Lives outside the try block so that the process is also stopped after an exception, before its
  // scratch folder is removed.
  std::unique_ptr<qm_testing::child_process> emulator_process;
  int status = 0;
  try {
    // The file, and the same bytes cut into the client's chunks (curl sends a whole file as a part).
    std::mt19937_64 random(1);
    const std::string file = folder + "/data.bin";
    // The offset of each chunk in the whole file, with the path of its piece; the upload sends
    // them in this order.
    std::vector<std::pair<std::uint64_t, std::string>> chunks;
    {
      std::ofstream joined(file, std::ios::binary | std::ios::trunc);
      for (std::uint64_t offset = 0; offset < size;) {
        // With the default 1 GiB this cuts one chunk of 20 MiB, ten of 100 MiB and a last one of 4
        // MiB, 12 in all.
        const std::uint64_t n = std::min(size - offset, offset == 0 ? first_chunk : later_chunk);
        const std::string path = folder + "/chunk" + std::to_string(chunks.size());
        write_pattern(path, n, random);
        std::ifstream in(path, std::ios::binary);
        // write_pattern has closed its stream by now, so the whole piece can be read back and
        // appended.
        joined << in.rdbuf();
        chunks.emplace_back(offset, path);
        offset += n;
      }
    }
    // The block above has ended and closed the joined file, so its buffered bytes have left the
    // stream before they are synced.
    settle(file);
    for (const auto& chunk : chunks) settle(chunk.second);
    // md5sum prints 32 hexadecimal digits and then the file name; only the digits are kept for
    // comparison with the commit's answer.
    const std::string expected = run("md5sum " + quoted(file)).substr(0, 32);

    // dd of the file to /dev/null: once to have it cached, as the transfers will, then timed.
    run("dd if=" + quoted(file) + " of=/dev/null bs=1M 2>/dev/null");
    const double dd_1m = timed("dd if=" + quoted(file) + " of=/dev/null bs=1M 2>/dev/null");
    // Without bs, dd copies 512 bytes at a time and makes far more system calls, which gives a
    // second, slower yardstick.
    const double dd_default = timed("dd if=" + quoted(file) + " of=/dev/null 2>/dev/null");

    // The emulator program, its address on the first line of its output.
    emulator_process = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{emulator, "--user", "bench@example.com", "--password", "pw"});
    const pid_t pid = emulator_process->pid();
    const std::string address = emulator_process->read_line();
    if (address.empty()) throw std::runtime_error("the emulator printed no address");
    const std::string api = address + "/v1/";
    const std::string json = " -s -H 'Content-Type: application/json' -X POST ";
    const std::string session =
        member(run("curl" + json + "-d '{\"username\":\"bench@example.com\",\"passwd\":\"pw\"}' " + api + "session/login.json"),
               "SessionID");
    // Read before the first transfer, so the report can set the figure after the transfers against
    // it.
    const std::uint64_t at_rest = qm_testing::peak_resident_bytes(pid);

    // Upload: create, one request per chunk, commit.
    const auto upload_start = clock_type::now();
    const std::string created =
        run("curl" + json + "-d '{\"session_id\":\"" + session + "\",\"folder_id\":\"0\",\"file_name\":\"data.bin\"}' " + api +
            "upload/create_file.json");
    const std::string id = member(created, "FileId");
    const std::string temp = member(created, "TempLocation");
    // The chunks go one after another, each through its own curl process, so the upload time
    // includes those process starts.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::uint64_t n = fs::file_size(chunks[i].second);
      const std::string answer =
          run("curl -s -F 'file_data=@" + chunks[i].second + ";type=binary/octet-stream;filename=file.data' -F session_id=" +
              session + " -F temp_location=" + temp + " -F chunk_offset=" + std::to_string(chunks[i].first) +
              " -F chunk_size=" + std::to_string(n) + " -F submit=send " + api + "upload/upload_file_chunk.json");
      // Without its fail option curl exits with 0 even on an HTTP error, so a refusal has to be
      // found in the answer. An answer lacking this member throws inside member.
      if (member(answer, "TotalWritten") != std::to_string(n)) throw std::runtime_error("chunk refused: " + answer);
    }
    const std::string committed =
        run("curl" + json + "-d '{\"session_id\":\"" + session + "\",\"file_id\":\"" + id + "\",\"file_size\":\"" +
            std::to_string(size) + "\",\"temp_location\":\"" + temp + "\"}' " + api + "upload/close_file_upload.json");
    // Taken once the commit is answered and before the hash is compared, so the check adds nothing
    // to the time.
    const double upload = std::chrono::duration<double>(clock_type::now() - upload_start).count();
    // The expected hash was computed over the joined file, so a match shows that the chunks were
    // put together completely and in order.
    if (member(committed, "FileHash") != expected) throw std::runtime_error("the upload's hash differs: " + committed);

    // Download of the whole file.
    const std::string downloaded = folder + "/back.bin";
    // The timed download discards its data, which keeps disk writes out of the result; the untimed
    // one below stores the file for comparison.
    const double download = timed("curl -s -o /dev/null '" + api + "download/file.json/" + id + "?session_id=" + session + "'");
    run("curl -s -o " + quoted(downloaded) + " '" + api + "download/file.json/" + id + "?session_id=" + session + "'");
    // The size is compared first, which already catches a short error answer saved as the file.
    // cmp prints nothing for equal files and exits with 1 on a difference, which makes run throw.
    if (fs::file_size(downloaded) != size || run("cmp " + quoted(downloaded) + " " + quoted(file)) != "")
      throw std::runtime_error("the download differs from the upload");
    // Must be read while the emulator still runs, since the figure is looked up by its process id.
    const std::uint64_t peak = qm_testing::peak_resident_bytes(pid);

    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("file: %.0f MiB, chunks of %llu then %llu MiB\n", mib, static_cast<unsigned long long>(first_chunk >> 20),
                static_cast<unsigned long long>(later_chunk >> 20));
    std::printf("dd bs=1M to /dev/null:      %8.3f s  %8.0f MiB/s\n", dd_1m, mib / dd_1m);
    std::printf("dd (512-byte blocks):       %8.3f s  %8.0f MiB/s\n", dd_default, mib / dd_default);
    // The ratios divide dd's time by curl's: 0.2 s against 0.5 s gives 0.40, above the target of
    // 0.30. The targets are only printed; missing one does not change the exit status.
    std::printf("curl download:              %8.3f s  %8.0f MiB/s  %.2f x dd bs=1M  %.2f x dd  (target >= 0.30)\n",
                download, mib / download, dd_1m / download, dd_default / download);
    std::printf("curl upload (chunks+commit): %7.3f s  %8.0f MiB/s  %.2f x dd bs=1M  %.2f x dd  (target >= 0.15)\n",
                upload, mib / upload, dd_1m / upload, dd_default / upload);
    std::printf("emulator peak memory:       %8.1f MiB (%.1f MiB at rest; target <= 64 MiB + one %llu MiB chunk)\n",
                static_cast<double>(peak) / (1 << 20), static_cast<double>(at_rest) / (1 << 20),
                static_cast<unsigned long long>(later_chunk >> 20));
  } catch (const std::exception& e) {
    // Failures from any step end here and set the status, and the cleanup below still runs.
    std::cerr << "quillmere_cloud_emulator_bench: " << e.what() << "\n";
    status = 1;
  }
  // Stopped with SIGTERM and awaited.
  emulator_process.reset();
  // With an error code passed in, remove_all reports a failure there instead of throwing, so a
  // leftover folder does not change the result.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
