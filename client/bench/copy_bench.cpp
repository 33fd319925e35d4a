// Benchmark of a whole-file upload and download through vfs::copy_file against the emulator program,
// next to curl's command-line tool moving the same bytes and md5sum reading them, in the same run.
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/algorithm_controller.h"
#include "client/vfs/algorithms/file_algorithms.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "platform/files/drives.h"
#include "testing/cloud_emulator/bench/bench_support.h"
#include "testing/process/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qm_bench;
namespace fs = std::filesystem;

// Content that neither compresses nor repeats: random bytes, written and flushed before timing.
void write_random(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  // The seed is fixed, so a given size yields the same bytes, and the same digest, in every
  // execution of the benchmark.
  std::mt19937_64 random(20261215);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  for (std::uint64_t done = 0; done < size;) {
    for (auto& word : block) word = random();
    // The last block may be short: a size of 1.5 MiB is written as 1048576 and then 524288 bytes,
    // though the whole block is refilled with random words each time.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
    // A partial write is treated like an error, since both -1 and a short count differ from n.
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("cannot write " + path);
    done += n;
  }
  ::fsync(fd);
  ::close(fd);
}

// The bytes [offset, offset + size) of `from` as a file of their own, for curl's chunk requests.
void write_slice(const std::string& from, const std::string& to, std::uint64_t offset, std::uint64_t size) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) throw std::runtime_error("cannot write " + to);
  // copy_file_range reads at `at` and advances it itself, while the null output offset makes the
  // writes follow the file position of `out`. The slice therefore starts at byte 0 of its own
  // file.
  off_t at = static_cast<off_t>(offset);
  for (std::uint64_t left = size; left > 0;) {
    const ssize_t n = ::copy_file_range(in, &at, out, nullptr, left, 0);
    // The kernel may copy less than asked, hence the loop. Zero means the source ended before the
    // slice was full, and without this test the loop would never finish.
    if (n <= 0) throw std::runtime_error("cannot copy into " + to);
    left -= static_cast<std::uint64_t>(n);
  }
  ::fsync(out);
  ::close(in);
  ::close(out);
}

// Keeps the shortest time taken, the one least disturbed by other work on the machine. The huge
// starting value lets the first real measurement replace it.
struct best {
  double seconds = 1e30;
  void take(double s) { seconds = std::min(seconds, s); }
};

}  // namespace

// Prepares the files, starts the emulator, signs in, then lets every contender move the same bytes
// once per round. It returns 2 for rejected arguments, 1 when a step throws or a check fails, and
// 0 otherwise.
int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  int runs = 3;
  if (!read_size_and_runs(argc, argv, "quillmere_copy_bench", size, runs)) return 2;
  std::string load;
  // Read before any file is written, so the figure leaves out the load this program causes. If it
  // cannot be read, the line stays empty and the report prints nothing there.
  std::getline(std::ifstream("/proc/loadavg"), load);
  try {
    // Both hive variables point into this folder and must be set before the first use of vfs
    // below.
    const std::string folder = qm_transport_test::sandbox();
    ::setenv("QUILLMERE_USER_HIVE", (folder + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder + "/machine.db3").c_str(), 1);
    qm_transport_test::session_holder_scope holder;
    fs::create_directories(win::host_path(vfs::get_temp_directory().get()));
    fs::create_directories(folder + "/local/down");
    fs::create_directories(folder + "/curl");

    const std::string source = folder + "/local/source.bin";
    write_random(source, size);
    std::vector<std::pair<std::uint64_t, std::string>> chunks;
    for (std::uint64_t offset = 0; offset < size;) {
      // The first chunk has a size of its own and the later ones share another; the minimum cuts
      // the last one to what is left. A file smaller than first_chunk gives a single slice holding
      // all of it.
      const std::uint64_t n = std::min(size - offset, offset == 0 ? first_chunk : later_chunk);
      chunks.emplace_back(offset, folder + "/curl/chunk" + std::to_string(chunks.size()));
      write_slice(source, chunks.back().second, offset, n);
      offset += n;
    }
    // Read once so that every contender finds the file in the page cache.
    const std::string expected = run("md5sum " + quoted(source)).substr(0, 32);

    qm_testing::child_process emulator({QM_EMULATOR_PROGRAM, "--user", "bench@example.com", "--password", "pw"});
    const std::string address = emulator.read_line();
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test on the line the emulator prints.
    if (address.rfind("http://", 0) != 0) throw std::runtime_error("the emulator program did not start");
    const std::string api = address + "/v1/";

    vfs::connection_settings connection;
    connection.ApiAddress = address;
    auto cloud = vfs::quillmere();
    cloud->login("bench@example.com", "pw", vfs::proxy_settings(), connection, boost::shared_ptr<vfs::login_callback>());
    // curl signs in separately and passes its own session id with each request, so its transfers
    // do not depend on the library's session.
    const std::string session = member(
        run("curl -s -H 'Content-Type: application/json' -X POST -d "
            "'{\"username\":\"bench@example.com\",\"passwd\":\"pw\"}' " + api + "session/login.json"),
        "SessionID");
    const auto controller = boost::make_shared<vfs::quiet_algorithm_controller>(true);
    auto root = vfs::get_directory(win::path(L"/"), false);
    auto local_folder = vfs::get_directory(win::from_host_path(folder + "/local"), false);
    auto download_folder = vfs::get_directory(win::from_host_path(folder + "/local/down"), false);
    // The cast gives null when the item is not a file, which the next check reports together with
    // a missing folder.
    auto local_source = boost::dynamic_pointer_cast<vfs::file>(local_folder->get_item(L"source.bin", true));
    if (!root || !local_source || !download_folder) throw std::runtime_error("the folders cannot be reached");

    best md5sum, curl_upload, copy_upload, curl_download, copy_download;
    const std::string json = " -s -H 'Content-Type: application/json' -X POST ";
    // The contenders take turns inside each round instead of running in separate blocks, so a slow
    // spell of the machine does not fall on one of them alone.
    for (int round = 0; round < runs; ++round) {
      // md5sum: the floor of any upload that digests the content.
      auto start = clock_type::now();
      if (run("md5sum " + quoted(source)).substr(0, 32) != expected) throw std::runtime_error("md5sum disagrees");
      md5sum.take(seconds_since(start));

      // curl: create, one command per chunk of the client's sizes, commit.
      start = clock_type::now();
      // The round number keeps the cloud names apart: curl0.bin and copy0.bin come from the first
      // round, curl1.bin and copy1.bin from the second.
      const std::string created =
          run("curl" + json + "-d '{\"session_id\":\"" + session + "\",\"folder_id\":\"0\",\"file_name\":\"curl" +
              std::to_string(round) + ".bin\",\"file_size\":\"" + std::to_string(size) + "\"}' " + api +
              "upload/create_file.json");
      // The id is needed for the commit and later for the download; the temporary location ties
      // each chunk and the commit to this upload.
      const std::string curl_id = member(created, "FileId");
      const std::string temp = member(created, "TempLocation");
      // The chunks go up one after another in ascending offset order, each in a new curl process,
      // so curl's time includes one process start per chunk.
      for (const auto& [offset, path] : chunks)
        run("curl -s -o /dev/null -F 'file_data=@" + path + ";type=binary/octet-stream;filename=file.data' -F session_id=" +
            session + " -F temp_location=" + temp + " -F chunk_offset=" + std::to_string(offset) +
            " -F chunk_size=" + std::to_string(fs::file_size(path)) + " " + api + "upload/upload_file_chunk.json");
      const std::string closed =
          run("curl" + json + "-d '{\"session_id\":\"" + session + "\",\"file_id\":\"" + curl_id +
              "\",\"file_size\":\"" + std::to_string(size) + "\",\"file_compressed\":\"0\",\"temp_location\":\"" +
              temp + "\"}' " + api + "upload/close_file_upload.json");
      // The clock stops before the digest is compared, so the checks are not charged to the
      // contender.
      curl_upload.take(seconds_since(start));
      if (member(closed, "FileHash") != expected) throw std::runtime_error("curl's upload has another digest");

      // The client library: the local file copied into the cloud root.
      start = clock_type::now();
      // The returned item is the new cloud file. It serves both for the digest check and as the
      // source of the download below.
      auto target = vfs::copy_file2(local_source, root, win::path(L"copy" + std::to_wstring(round) + L".bin"),
                                    controller, false);
      copy_upload.take(seconds_since(start));
      if (target->get_hash().get() != expected) throw std::runtime_error("the client's upload has another digest");

      // Downloads to a file: curl, then the client library copying the cloud file into a local folder.
      const std::string curl_target = folder + "/curl/download.bin";
      start = clock_type::now();
      // The quotes around the URL keep the shell from reading its question mark as a file name
      // pattern.
      run("curl -s -o " + quoted(curl_target) + " '" + api + "download/file.json/" + curl_id + "?session_id=" + session + "'");
      curl_download.take(seconds_since(start));
      if (fs::file_size(curl_target) != size) throw std::runtime_error("curl's download is short");
      fs::remove(curl_target);
      start = clock_type::now();
      // No target name is passed, and the check below expects the file under its cloud name, such
      // as copy0.bin in the first round.
      vfs::copy_file(target, download_folder, controller, false);
      copy_download.take(seconds_since(start));
      const std::string downloaded = folder + "/local/down/copy" + std::to_string(round) + ".bin";
      if (run("md5sum " + quoted(downloaded)).substr(0, 32) != expected)
        throw std::runtime_error("the client's download has another digest");
      // Removing each download after its check means the next round writes a new file and the disk
      // holds one copy at a time.
      fs::remove(downloaded);
    }
    cloud->logoff();
    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("file: %.0f MiB of random bytes, MD5 %s; best of %d runs; load average at the start: %s\n", mib,
                expected.c_str(), runs, load.c_str());
    std::printf("md5sum               %7.3f s\n", md5sum.seconds);
    // A ratio above 1 means the library was slower: 1.5 s against curl's 1.25 s prints 1.20. The
    // target is only printed; missing it does not change the exit code.
    std::printf("upload   curl        %7.3f s   vfs::copy_file %7.3f s   ratio %.2f x curl (target <= 1.2), "
                "%.2f x md5sum\n",
                curl_upload.seconds, copy_upload.seconds, copy_upload.seconds / curl_upload.seconds,
                copy_upload.seconds / md5sum.seconds);
    std::printf("download curl        %7.3f s   vfs::copy_file %7.3f s   ratio %.2f x curl\n", curl_download.seconds,
                copy_download.seconds, copy_download.seconds / curl_download.seconds);
  } catch (const std::exception& e) {
    std::cerr << "quillmere_copy_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
