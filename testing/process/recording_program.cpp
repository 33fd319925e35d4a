// qm_recording_program: a program that stands in for programs the suite starts (an installer, the
// problem reporter) and tells its test how it was started.
//
// Each run appends to the file named by QM_RECORDING_LOG (else "recorded-arguments.txt" beside the
// program): a line with the argument count, then each argument on a line of its own. With
// QM_RECORDING_RELEASE naming a FIFO it then reads that FIFO to its end, so it runs until the test
// has opened and closed the writing end: the test sees what the caller does meanwhile. It exits
// with QM_RECORDING_EXIT (else 0).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string own_folder() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string self(path, static_cast<std::size_t>(length));
  return self.substr(0, self.find_last_of('/'));
}

}  // namespace

int main(int argc, char** argv) {
  const char* named = std::getenv("QM_RECORDING_LOG");
  const std::string log = named && *named ? named : own_folder() + "/recorded-arguments.txt";
  std::string record = std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + "\n";
  // One write of the whole record, so runs that overlap never mix their lines.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return 120;
  ::fsync(fd);
  ::close(fd);

  if (const char* release = std::getenv("QM_RECORDING_RELEASE"); release && *release) {
    const int gate = ::open(release, O_RDONLY | O_CLOEXEC);
    char drained[64];
    while (gate >= 0 && ::read(gate, drained, sizeof drained) > 0) {
    }
    if (gate >= 0) ::close(gate);
  }
  const char* code = std::getenv("QM_RECORDING_EXIT");
  return code && *code ? std::atoi(code) : 0;
}
