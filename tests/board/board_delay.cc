// board_delay [FILES [RECORDS [TRIALS]]]: how long the board waits for QAT, measured
// on the host: each of DOSBox's own opens, writes and closes of the
// duplication database is timed (strace -T) while the board's stand-in
// opens it, appends a record and closes it every 10 ms (variant E), beside
// one qatsm -A -E of FILES files (default 20,000) and then one qatsm -S -E
// of a database of RECORDS records (default 3,000,000), TRIALS times each
// (default 5). Prints a row a run: its exit code, the records the database
// holds after it, how many of the board's calls were timed, and the worst.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/board/board_site.h"

namespace qat {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartBound(30000);

// The DOSBox process in a process group; -1 when there is none.
pid_t dosbox_in(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    long parent = 0, pgrp = 0;
    if (stat >> pid >> comm >> state >> parent >> pgrp && pgrp == group && comm == "(dosbox)") {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return -1;
}

// strace attached to a process, its trace going to a file.
class Trace {
 public:
  Trace(pid_t traced, const std::string& path) : path_(path) {
    const std::string said = path + ".err";
    pid_ = fork();
    if (pid_ == 0) {
      if (!std::freopen(said.c_str(), "w", stderr)) _exit(127);
      const std::string pid = std::to_string(traced);
      execlp("strace", "strace", "-f", "-T", "-e", "trace=openat,write,close", "-o", path.c_str(),
             "-p", pid.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Attached once it says so.
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream err(said);
      std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      if (text.find("attached") != std::string::npos) return;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  // Detaches, and gives the worst time of a call on a file whose path holds
  // `name`, in seconds, and how many such calls there were.
  std::pair<double, long> worst(const std::string& name) {
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    std::ifstream trace(path_);
    std::set<std::string> fds;  // "pid fd" of the opens of the file
    double worst = 0;
    long calls = 0;
    for (std::string line; std::getline(trace, line);) {
      const size_t call = line.find_first_not_of("0123456789 ");
      const size_t open = line.find('(', call);
      const size_t time = line.rfind('<');
      if (call == std::string::npos || open == std::string::npos || time == std::string::npos) {
        continue;
      }
      const std::string pid = line.substr(0, line.find(' '));
      const std::string syscall = line.substr(call, open - call);
      const double seconds = std::atof(line.c_str() + time + 1);
      bool counts = false;
      if (syscall == "openat" && line.find(name) != std::string::npos) {
        const size_t result = line.rfind("= ");
        if (result != std::string::npos)
          fds.insert(pid + " " + line.substr(result + 2, line.find(' ', result + 2) - result - 2));
        counts = true;
      } else if (syscall == "write" || syscall == "close") {
        const std::string fd =
            pid + " " + line.substr(open + 1, line.find_first_of(",)", open) - open - 1);
        counts = fds.count(fd) != 0;
        if (syscall == "close") fds.erase(fd);
      }
      if (!counts) continue;
      ++calls;
      worst = std::max(worst, seconds);
    }
    return {worst, calls};
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// Runs qatsm with args beside the board and prints the board's worst call.
bool measure(BoardSite& site, const char* what, const std::vector<std::string>& args) {
  Board board(site, 'E', 65535, 1);
  if (!board.wait_started(kStartBound)) {
    std::fprintf(stderr, "board_delay: DOSBox did not run the board: %s\n", board.errors().c_str());
    return false;
  }
  const pid_t dosbox = dosbox_in(board.process_group());
  if (dosbox < 0) {
    std::fprintf(stderr, "board_delay: no DOSBox process found\n");
    return false;
  }
  Trace trace(dosbox, site.host("board/strace.out"));
  const auto start = std::chrono::steady_clock::now();
  const BoardSite::QatsmRun run = site.qatsm(args);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto [worst, calls] = trace.worst("DATABASE.DB");
  std::printf("| %s | %d | %.1f s | %zu | %ld | %.1f ms |\n", what, run.exit_code, took,
              site.database_records().size() / 10, calls, worst * 1000);
  std::fflush(stdout);
  return true;
}

}  // namespace
}  // namespace qat

int main(int argc, char** argv) {
  using namespace qat;
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int records = argc > 2 ? std::atoi(argv[2]) : 3000000;
  const int trials = argc > 3 ? std::atoi(argv[3]) : 5;
  BoardSite site;
  if (!site.assemble_board()) {
    std::fprintf(stderr, "board_delay: %s\n", site.why_not().c_str());
    return 2;
  }
  std::printf(
      "| qatsm run | exit | took | records after | the board's calls timed | "
      "its worst call |\n|---|---|---|---|---|---|\n");
  site.write_upload_files(files);
  const std::string add = "-A of " + std::to_string(files) + " files";
  const std::string compile = "-S of " + std::to_string(records) + " records";
  const std::string seeds = seed_records(records);
  for (int trial = 0; trial < trials; ++trial) {
    site.write_database("");
    if (!measure(site, add.c_str(), {"-AC:\\FILES\\*.*", "-E"})) return 1;
  }
  for (int trial = 0; trial < trials; ++trial) {
    site.write_database(seeds);
    if (!measure(site, compile.c_str(), {"-S", "-E"})) return 1;
  }
  return 0;
}
