// What the transfer benchmarks share: commands run for their output and timed, flat JSON answers
// read without a parser, the client's chunk sizes and the common command line.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace qm_bench {

using clock_type = std::chrono::steady_clock;

// The client's chunks: the first up to 20 MiB, the others up to 100 MiB.
constexpr std::uint64_t first_chunk = 20u << 20;
constexpr std::uint64_t later_chunk = 100u << 20;

// The command's standard output; a command that fails throws with what it printed.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  return out;
}

inline double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The text value of a member of a flat JSON answer.
inline std::string member(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  std::size_t at = json.find(key);
  if (at == std::string::npos) throw std::runtime_error("no " + name + " in " + json.substr(0, 300));
  at += key.size();
  if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
  return json.substr(at, json.find_first_of(",}", at) - at);
}

// "[--size BYTES] [--runs N]": false (after printing the usage or the fault) for anything else or a
// size of 0.
inline bool read_size_and_runs(int argc, char** argv, const char* program, std::uint64_t& size, int& runs) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      size = std::stoull(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::stoi(argv[++i]));
    } else {
      std::cerr << "usage: " << program << " [--size BYTES] [--runs N]\n";
      return false;
    }
  }
  if (size == 0) {
    std::cerr << "the size must not be 0\n";
    return false;
  }
  return true;
}

}  // namespace qm_bench
