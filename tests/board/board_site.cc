/*
 * Builds the board tests' site and drives the programs on it. The free functions make and count
 * 10-byte duplication records, so a test can set what the board and QAT wrote against what the
 * database holds. BoardSite lays out drive C: on scratch host folders and assembles BOARD.COM. It
 * runs qatsm and qat-inspect there, either blocking or as forked children. Board forks
 * run_board.sh into a process group of its own, then polls the flag files, the size of its file
 * and the child's exit. The site must assemble the board before a Board is built on it, and must
 * outlive the Board, which keeps a reference to it.
 */
#include "tests/board/board_site.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "formats/config_record.h"
#include "formats/dup_database.h"
#include "tests/program_runner.h"
#include "tests/tmux_session.h"

namespace qat {
namespace {

// Both records' date: June 2024, day 0 (an odd day would mark a deleted record).
constexpr uint16_t kRecordDate = 0x58C0;

// Copies the struct's bytes as they lie in memory, so the record is exactly sizeof DupRecord long.
std::string record_bytes(uint32_t crc, int32_t size) {
  const DupRecord record{crc, size, kRecordDate};
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Reads the whole file in binary; a file that cannot be opened gives an empty string, not an
// error.
std::string file_text(const std::filesystem::path& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
  }
  return text;
}

}  // namespace

// Only the low 16 bits of n and the low 8 of run are used, so records repeat once n passes 65535.
// For example, run 1 and n 5 give crc 0xB0010005 and size 0x42010005.
std::string board_record(int run, int n) {
  const uint32_t low = static_cast<uint32_t>(n) & 0xFFFF;
  const uint32_t high = static_cast<uint32_t>(run) & 0xFF;
  return record_bytes(0xB0000000 | high << 16 | low,
                      static_cast<int32_t>(0x42000000 | high << 16 | low));
}

RecordCounts board_records(int run, int count) {
  RecordCounts records;
  for (int n = 0; n < count; ++n) ++records[board_record(run, n)];
  return records;
}

// With count 3 the records are n = 2, 1, 0, with crc 0x5EED0002 and size 1002 first.
std::string seed_records(int count) {
  std::string records;
  // Highest first, so that a compile has to sort them.
  for (int n = count - 1; n >= 0; --n) records += record_bytes(0x5EED0000 + n, 1000 + n);
  return records;
}

// substr clips at the end. So with 10-byte records, 25 bytes give records at 0 and 10 and a 5-byte
// piece at 20.
RecordCounts count_records(std::string_view records) {
  RecordCounts counts;
  for (size_t at = 0; at < records.size(); at += kDupRecordSize) {
    ++counts[std::string(records.substr(at, kDupRecordSize))];
  }
  return counts;
}

// Only shortfalls add up; extra copies are clamped to 0. For example, expected {r: 2} against
// found {r: 1} gives 1, and against found {r: 3} gives 0.
long lost(const RecordCounts& expected, const RecordCounts& found) {
  long missing = 0;
  for (const auto& [record, count] : expected) {
    const auto it = found.find(record);
    missing += std::max(0L, count - (it == found.end() ? 0 : it->second));
  }
  return missing;
}

// The same count with the roles swapped: copies in found beyond those in expected.
long unexpected(const RecordCounts& found, const RecordCounts& expected) {
  return lost(found, expected);
}

// a is taken by value, so the caller's map stays as it was.
RecordCounts combined(RecordCounts a, const RecordCounts& b) {
  for (const auto& [record, count] : b) a[record] += count;
  return a;
}

BoardSite::BoardSite() {
  make_host_dir("c/QAT");
  std::filesystem::copy_file(std::filesystem::path(QATSM_EXE).parent_path() / "QATSM.HLP",
                             host("c/QAT/QATSM.HLP"));
  // One record is reused for both nodes. Only the log and the work directory change between them,
  // so both configurations share the database, the index, the buffer size and the separators.
  ConfigRecord config{};
  std::memcpy(config.magic, "C220", 5);
  std::strcpy(config.dup_database, "C:\\QAT\\DATABASE.DB");
  std::strcpy(config.dup_index, "C:\\QAT\\DATABASE.IDX");
  config.disk_buffer_size = 8192;
  config.time_separator = ':';
  config.date_separator = '-';
  const struct {
    const char* file;
    const char* log;
    const char* work_dir;
  } nodes[] = {{"c/QAT/QAT.CFG", "C:\\QAT\\QAT.LOG", "C:\\QAT\\WORK\\"},
               {"c/QAT/QAT2.CFG", "C:\\QAT\\QAT2.LOG", "C:\\QAT\\WORK2\\"}};
  // strcpy ends each string with its terminator, so what the first node left in these fields does
  // not reach the second.
  for (const auto& node : nodes) {
    std::strcpy(config.log_file, node.log);
    std::strcpy(config.archive_work_dir, node.work_dir);
    write_host(node.file, std::string_view(reinterpret_cast<const char*>(&config), sizeof config));
  }
}

bool BoardSite::assemble_board() {
  make_host_dir("board");
  const std::string program = host("board/BOARD.COM");
  const std::string listing = host("board/nasm.err");
  // Goes through the shell, so the 2> redirection puts nasm's messages in the listing that the
  // failure text reads back.
  const std::string line =
      "nasm -f bin -o '" + program + "' '" QAT_BOARD_SOURCE_DIR "/board.asm' 2>'" + listing + "'";
  const int status = std::system(line.c_str());
  if (status != 0 || !std::filesystem::exists(program)) {
    // A shell gives status 127 when it cannot find the command; any other failure quotes nasm's
    // own messages.
    why_not_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                   ? "nasm is not installed (scripts/install-deps.sh installs it)"
                   : "nasm could not assemble board.asm: " + file_text(listing);
    return false;
  }
  // Set only on success, so board_program() stays empty after a failure.
  board_program_ = program;
  return true;
}

void BoardSite::write_upload_files(int count) const {
  make_host_dir("c/FILES");
  for (int i = 0; i < count; ++i) {
    write_host("c/FILES/F" + std::to_string(i) + ".TXT", "upload " + std::to_string(i));
  }
}

void BoardSite::write_database(const std::string& records) const {
  write_host("c/QAT/DATABASE.DB", std::string(kDupMagic, kDupMagicSize) + records);
  // Removing an index that does not exist is no error.
  std::filesystem::remove(host("c/QAT/DATABASE.IDX"));
}

std::string BoardSite::database_records() const {
  const std::string bytes = read_host("c/QAT/DATABASE.DB");
  return database_has_magic() ? bytes.substr(kDupMagicSize) : bytes;
}

bool BoardSite::database_has_magic() const {
  // A file shorter than the magic compares unequal, so it counts as having none.
  return read_host("c/QAT/DATABASE.DB").compare(0, kDupMagicSize, kDupMagic) == 0;
}

std::vector<std::string> BoardSite::command(const char* program,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& settings) const {
  // env applies the NAME=value words in order. Settings after QAT_HOME can therefore replace it.
  // For example, settings {"X=1"} and args {"-S"} give QAT_HOME=C:\QAT X=1 timeout 600 program -S.
  std::vector<std::string> line = {"QAT_HOME=C:\\QAT"};
  line.insert(line.end(), settings.begin(), settings.end());
  line.insert(line.end(), {"timeout", "600", program});
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

BoardSite::QatsmRun BoardSite::qatsm(const std::vector<std::string>& args,
                                     const std::vector<std::string>& settings) const {
  std::vector<std::string> options = {"-CC:\\QAT\\QAT.CFG", "-T0"};
  options.insert(options.end(), args.begin(), args.end());
  const ProgramRun run = run_program("/usr/bin/env", command(QATSM_EXE, options, settings),
                                     host("c"), "C=" + host("c"));
  return {run.exit_code, run.err, run.out};
}

pid_t BoardSite::start_qatsm(const std::vector<std::string>& args, int slot,
                             const std::vector<std::string>& settings) const {
  std::vector<std::string> line = {QATSM_EXE, "-T0"};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : line) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Every string the child needs is built before the fork, so the child only opens, duplicates,
  // sets the environment and executes.
  const std::string out = host("qatsm" + std::to_string(slot) + ".out");
  const std::string err = host("qatsm" + std::to_string(slot) + ".err");
  const std::string drives = "C=" + host("c");
  const std::string cwd = host("c");
  std::vector<std::string> environment = settings;  // putenv keeps the strings
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    // A file that cannot be opened or a failed chdir ends the child with 127, the same code as a
    // failed execv; finish_qatsm reports both as exit_code 127.
    if (out_fd < 0 || err_fd < 0 || null < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(null, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    setenv("QAT_DRIVES", drives.c_str(), 1);
    setenv("QAT_HOME", "C:\\QAT", 1);
    for (std::string& setting : environment) putenv(setting.data());
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

BoardSite::QatsmRun BoardSite::finish_qatsm(pid_t pid, int slot,
                                            std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  QatsmRun run;
  int status = 0;
  // Polls every 5 ms. A pid of 0 or less, from a failed fork, skips the wait and leaves exit_code
  // at -1.
  while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal, including this SIGKILL, fails WIFEXITED and keeps exit_code -1.
  if (pid > 0 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.err = file_text(host("qatsm" + std::to_string(slot) + ".err"));
  run.out = file_text(host("qatsm" + std::to_string(slot) + ".out"));
  return run;
}

// Every run starts before any is waited for, so they overlap. They run without settings, and slot
// i's output files belong to run i.
std::vector<BoardSite::QatsmRun> BoardSite::qatsm_at_once(
    const std::vector<std::vector<std::string>>& runs) const {
  std::vector<pid_t> pids;
  for (size_t i = 0; i < runs.size(); ++i)
    pids.push_back(start_qatsm(runs[i], static_cast<int>(i)));
  std::vector<QatsmRun> results;
  // Waiting in order is harmless: a run that ends early stays a zombie until its turn, and its
  // files are read then.
  for (size_t i = 0; i < pids.size(); ++i) {
    results.push_back(finish_qatsm(pids[i], static_cast<int>(i), std::chrono::minutes(10)));
  }
  return results;
}

std::string BoardSite::interactive_qatsm() const {
  // exec lets qatsm replace the shell. The backslashes are doubled because sh removes one of each
  // pair in an unquoted word, so qatsm gets -CC:\QAT\QAT.CFG. QAT_HOME is single-quoted, so it
  // keeps its single backslash.
  return "cd " + shell_quoted(host("c")) +
         " && exec env QAT_DRIVES=" + shell_quoted("C=" + host("c")) + " QAT_HOME='C:\\QAT' " +
         shell_quoted(QATSM_EXE) + " -CC:\\\\QAT\\\\QAT.CFG";
}

BoardSite::QatsmRun BoardSite::inspect(const std::vector<std::string>& args,
                                       const std::vector<std::string>& settings) const {
  const ProgramRun run = run_program("/usr/bin/env", command(QAT_INSPECT_EXE, args, settings),
                                     host("c"), "C=" + host("c"));
  return {run.exit_code, run.err, run.out};
}

// For example, variant 'C', 50 records, run 1 and the default file pass C, 50, 1 and
// C:\QAT\DATABASE.DB to the script after the drive folder and the program.
Board::Board(const BoardSite& site, char variant, int records, int run, const char* file)
    : site_(site), host_file_(site.host(std::string("c/QAT/") + file)) {
  const std::string script = QAT_BOARD_SOURCE_DIR "/run_board.sh";
  const std::string errors = site.host("board/run_board.err");
  // The script's scratch files go in the site's folder, and with it.
  const std::vector<std::string> args = {"env",
                                         "TMPDIR=" + site.host("board"),
                                         "sh",
                                         script,
                                         site.host("c"),
                                         site.board_program(),
                                         std::string(1, variant),
                                         std::to_string(records),
                                         std::to_string(run),
                                         std::string("C:\\QAT\\") + file};
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The flags of an earlier board go before this one can be waited for.
  std::filesystem::remove(site.host("c/BOARD.GO"));
  std::filesystem::remove(site.host("c/BOARD.END"));
  pid_ = fork();
  if (pid_ == 0) {
    // A process group of its own, so that DOSBox goes with the script.
    setpgid(0, 0);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (err < 0 || null < 0) _exit(3);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Exit code 3 when the error file cannot be opened or execv fails; finish reports it like the
    // script's own 3.
    execv("/usr/bin/env", argv.data());
    _exit(3);
  }
  // Both parent and child call setpgid. Whichever runs first, the group exists before the parent
  // can send kill(-pid_).
  if (pid_ > 0) setpgid(pid_, pid_);
}

// Kills the whole group, DOSBox included, then waits so that no zombie is left.
Board::~Board() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    reap(true);
  }
}

bool Board::reap(bool wait) {
  int status = 0;
  // Gives true when there is no child left to wait for, either because it was already reaped or
  // because the fork failed. A child ended by a signal stores -1.
  if (pid_ <= 0 || waitpid(pid_, &status, wait ? 0 : WNOHANG) != pid_) return pid_ <= 0;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return true;
}

bool Board::wait_started(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::string started = site_.host("c/BOARD.GO");
  while (!std::filesystem::exists(started)) {
    // The child's exit ends the wait at once, rather than after the bound; an earlier board's
    // BOARD.GO cannot satisfy it, since the constructor removed it.
    if (ended() || reap(false) || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Board::ended() const {
  return std::filesystem::exists(site_.host("c/BOARD.END"));
}

uintmax_t Board::file_size() const {
  std::error_code error;
  // The error_code overload turns a missing file into 0 instead of an exception.
  const uintmax_t size = std::filesystem::file_size(host_file_, error);
  return error ? 0 : size;
}

bool Board::wait_for_change(uintmax_t size, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (file_size() == size && !ended()) {
    // DOSBox has gone without the file changing, which counts as success only if BOARD.END was
    // written.
    if (reap(false)) return ended();
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Polls every 10 ms. A board that was already reaped, or never forked, returns the stored status
// at once.
int Board::finish(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The whole group goes, DOSBox as well as the script, before the final wait.
      kill(-pid_, SIGKILL);
      reap(true);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string Board::errors() const {
  // The child's standard error went to this file from the constructor, so it holds the script's
  // messages and nothing from DOSBox's standard output.
  return site_.read_host("board/run_board.err");
}

}  // namespace qat
