// Confined children: writes held in their working directory, the time limit.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>

#include "platform/host_command.h"
#include "platform/process.h"
#include "platform/termination.h"
#include "platform/testing/scratch_drives.h"
#include "platform/testing/wait.h"

namespace qat {
namespace {

// The state letter of a process ('Z' for a zombie), or 0 when it is gone.
char process_state(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(file, line)) return 0;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

// The working directory of the children.
constexpr char kWorkDir[] = "C:\\WORK\\IN";

class ConfineTest : public ::testing::Test, public ScratchDrives {
 protected:
  // Both ways of running a program: sharing our output, and on a terminal.
  using Runner = std::function<SpawnResult(std::string_view, const ChildRules&)>;
  const std::pair<const char*, Runner> runners_[2] = {
      {"spawn",
       [this](std::string_view program, const ChildRules& rules) {
         return fs().spawn(program, {}, rules, kWorkDir);
       }},
      {"spawn_with_output",
       [this](std::string_view program, const ChildRules& rules) {
         return fs().spawn_with_output(
             program, {}, 9, 78, [](std::string_view) {}, [] { return false; }, rules, kWorkDir);
       }},
  };
  // Confined, killed after a second.
  const ChildRules one_second_ = {Confinement::kWorkDirectory, std::chrono::seconds(1)};

  void SetUp() override { fresh_work_dir(); }

  // An empty C:\WORK\IN in an empty C:\WORK.
  void fresh_work_dir() {
    std::filesystem::remove_all(host("c/work"));
    make_host_dir("c/work/in");
  }

  // The helper whose process id a child wrote into helper.pid of its work
  // directory has ended (SIGKILL takes effect asynchronously).
  void expect_helper_ended() {
    std::string helper = read_host("c/work/in/helper.pid");
    helper.erase(helper.find_last_not_of('\n') + 1);
    ASSERT_FALSE(helper.empty());
    char state = 0;
    EXPECT_TRUE(wait_until([&] {
      state = process_state(helper);
      return state == 0 || state == 'Z';
    })) << "helper still running: "
        << state;
  }

  // A shell script outside the work directory, by its host path.
  std::string script(const std::string& name, const std::string& body) {
    write_host(name, "#!/bin/sh\n" + body + "\n");
    chmod(host(name).c_str(), 0755);
    return host(name);
  }
};

TEST_F(ConfineTest, ChildWritesOnlyBeneathItsDirectory) {
  if (!confinement_available()) GTEST_SKIP() << "no Landlock on this system";
  // Each step exits with its own code: 1x what must work, 2x what must fail.
  const std::string child = script("child.sh", R"(
    echo made > made.txt || exit 10
    mkdir -p sub/deeper && echo x > sub/deeper/f && mv sub/deeper/f sub/deeper/g || exit 11
    rm sub/deeper/g && rmdir sub/deeper || exit 12
    echo quiet > /dev/null || exit 13
    cat ../outside.txt > copy.txt || exit 14
    ln -s ../outside.txt link || exit 15
    touch ../escaped 2>/dev/null && exit 20
    mkdir ../escaped.dir 2>/dev/null && exit 21
    sh -c 'echo more >> ../outside.txt' 2>/dev/null && exit 22
    truncate -s 0 ../outside.txt 2>/dev/null && exit 23
    sh -c 'echo more > link' 2>/dev/null && exit 24
    mv made.txt ../moved.txt 2>/dev/null && exit 25
    rm ../outside.txt 2>/dev/null && exit 26
    mkfifo ../fifo 2>/dev/null && exit 27
    exit 0)");
  for (const auto& [name, run] : runners_) {
    SCOPED_TRACE(name);
    fresh_work_dir();
    write_host("c/work/outside.txt", "keep me\n");
    EXPECT_EQ(run(child, Confinement::kWorkDirectory), SpawnResult::exited(0));
    EXPECT_EQ(read_host("c/work/in/made.txt"), "made\n");
    EXPECT_EQ(read_host("c/work/in/copy.txt"), "keep me\n");
    EXPECT_EQ(read_host("c/work/outside.txt"), "keep me\n");
    for (const char* escaped : {"escaped", "escaped.dir", "moved.txt", "fifo"}) {
      EXPECT_FALSE(std::filesystem::exists(host("c/work/") + escaped)) << escaped;
    }
    // Unconfined, the same child may write where it likes.
    fresh_work_dir();
    write_host("c/work/outside.txt", "keep me\n");
    EXPECT_EQ(run(child, Confinement::kNone), SpawnResult::exited(20));
  }
}

TEST_F(ConfineTest, RunawayChildIsKilledWithItsProcessGroup) {
  // The helper it started must end with it.
  const std::string runaway = script("runaway.sh", "sleep 300 &\necho $! > helper.pid\nsleep 300");
  for (const auto& [name, run] : runners_) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(runaway, one_second_).outcome, SpawnResult::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    expect_helper_ended();
  }
}

// A confined child that ends by itself, leaving a helper of its group
// spinning, takes the helper with it.
TEST_F(ConfineTest, HelperLeftRunningEndsWithTheChild) {
  const std::string leaving =
      script("leaving.sh", "sh -c 'while :; do :; done' &\necho $! > helper.pid\nexit 3");
  for (const auto& [name, run] : runners_) {
    SCOPED_TRACE(name);
    fresh_work_dir();
    EXPECT_EQ(run(leaving, ChildRules(Confinement::kWorkDirectory, std::chrono::seconds(300))),
              SpawnResult::exited(3));
    expect_helper_ended();
  }
}

// Ctrl+C typed while a program runs in a window (interrupted() says so)
// kills it with its process group at once, confined or not; until then it
// runs and shows its output.
TEST_F(ConfineTest, InterruptedChildInAWindowIsKilledWithItsProcessGroup) {
  const std::string busy =
      script("busy.sh", "sleep 300 &\necho $! > helper.pid\necho working\nsleep 300");
  for (const Confinement confinement : {Confinement::kWorkDirectory, Confinement::kNone}) {
    fresh_work_dir();
    std::string shown;
    const auto start = std::chrono::steady_clock::now();
    const SpawnResult result = fs().spawn_with_output(
        busy, {}, 9, 78, [&](std::string_view bytes) { shown += bytes; },
        [&] { return shown.find("working") != std::string::npos; }, confinement, kWorkDir);
    EXPECT_EQ(result.outcome, SpawnResult::kInterrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    expect_helper_ended();
  }
}

TEST_F(ConfineTest, TimeLimitHoldsOnlyForConfinedChildren) {
  const std::string slow = script("slow.sh", "sleep 1.5; exit 4");
  for (const auto& [name, run] : runners_) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(slow, ChildRules(Confinement::kNone, std::chrono::seconds(1))),
              SpawnResult::exited(4));
  }
  // The default limit of ten minutes.
  EXPECT_EQ(fs().spawn(slow, {}, Confinement::kWorkDirectory, kWorkDir), SpawnResult::exited(4));
}

// A confined child never gets to ask: run from a sysop's terminal, with a
// line typed ahead on it, it reads nothing and cannot open /dev/tty (where
// unzip asks for an archive's password).
TEST_F(ConfineTest, ConfinedChildHasNoTerminalAndReadsNothing) {
  const std::string asker = script("asker.sh", R"(
    read line && exit 10
    (: < /dev/tty) 2>/dev/null && exit 11
    exit 0)");
  for (const auto& [name, run] : runners_) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(
        {
          // This test process on a terminal of its own, as a sysop's shell is.
          int master = -1;
          int terminal = -1;
          if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) _exit(90);
          if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(91);
          dup2(terminal, STDIN_FILENO);
          if (write(master, "typed ahead\n", 12) != 12) _exit(92);
          const SpawnResult result = run(asker, Confinement::kWorkDirectory);
          _exit(result.outcome == SpawnResult::kExited ? result.errorlevel : 99);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// SIGTERM (or a hang-up, or Ctrl+C) while a confined child runs stops it at
// once, helpers and all; the wait does not last until it ends by itself.
TEST_F(ConfineTest, TerminationSignalStopsAConfinedChildAtOnce) {
  const std::string slow =
      script("slow.sh", "sleep 300 &\necho $! > helper.pid\nkill -TERM $PPID\nsleep 300");
  for (const auto& [name, run] : runners_) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(
        {
          StopSource stop;
          const TerminationSignals signals(stop);
          ChildRules rules(Confinement::kWorkDirectory);
          rules.stop = stop.token();
          const auto start = std::chrono::steady_clock::now();
          const SpawnResult result = run(slow, rules);
          const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
          _exit(result.outcome == SpawnResult::kStopped && quick ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    expect_helper_ended();
  }
}

// A confined child that writes past its budget is stopped with its group:
// many files by the watch of what it wrote, one large file by its size
// bound; either way it wrote little more than its budget.
TEST_F(ConfineTest, ChildWritingPastItsBudgetIsStopped) {
  constexpr int64_t kMiB = 1024 * 1024;
  const std::string many = script(
      "many.sh", "i=0; while :; do head -c 1048576 /dev/zero > f$i || exit 3; i=$((i+1)); done");
  const std::string large = script("large.sh", "exec head -c 1073741824 /dev/zero > big");
  for (const auto& [name, run] : runners_) {
    for (const std::string& child : {many, large}) {
      SCOPED_TRACE(std::string(name) + " " + child);
      fresh_work_dir();
      const std::optional<SpaceLeft> left = space_left(host("c/work/in"));
      ASSERT_TRUE(left);
      ChildRules rules(Confinement::kWorkDirectory, std::chrono::seconds(60));
      rules.writes = WriteBudget{host("c/work/in"), 8 * kMiB, left->bytes, 0, 0, 0};
      EXPECT_EQ(run(child, rules).outcome, SpawnResult::kOverBudget);
      int64_t written = 0;
      for (const auto& file : std::filesystem::directory_iterator(host("c/work/in"))) {
        written += static_cast<int64_t>(file.file_size());
      }
      EXPECT_LT(written, 256 * kMiB);
    }
  }
}

// A confined child dies with this program, even one killed outright.
TEST_F(ConfineTest, ConfinedChildDiesWithThisProgram) {
  const std::string lasting = script("lasting.sh", "echo $$ > helper.pid\nexec sleep 300");
  for (const auto& [name, run] : runners_) {
    SCOPED_TRACE(name);
    fresh_work_dir();
    const pid_t runner = fork();
    if (runner == 0) {
      run(lasting, ChildRules(Confinement::kWorkDirectory, std::chrono::seconds(300)));
      _exit(0);
    }
    ASSERT_GT(runner, 0);
    EXPECT_TRUE(wait_until(
        [&] { return read_host("c/work/in/helper.pid").find('\n') != std::string::npos; }));
    kill(runner, SIGKILL);
    waitpid(runner, nullptr, 0);
    expect_helper_ended();
  }
}

// A decoder's child, once confined, reaches no file by any path, holds no
// descriptor this program had open, and makes no call beyond its few: what
// it tried is sent back over its channel, a byte a try ('y': refused).
TEST_F(ConfineTest, DecoderChildReachesNoFileAndHoldsNothingElse) {
  write_host("c/HELD.DAT", "held");
  const int held = open(host("c/HELD.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const pid_t parent = getpid();
  const std::string readable = host("c/HELD.DAT");
  const std::string made = host("c/MADE.DAT");
  const pid_t child = fork();
  if (child == 0) {
    if (!confine_decoder(parent, ends[1], int64_t{64} << 20)) _exit(1);
    char byte;
    const char tried[] = {
        open(readable.c_str(), O_RDONLY) < 0 ? 'y' : 'n',
        open(made.c_str(), O_WRONLY | O_CREAT, 0644) < 0 ? 'y' : 'n',
        read(held, &byte, 1) < 0 ? 'y' : 'n',
        socket(AF_UNIX, SOCK_STREAM, 0) < 0 ? 'y' : 'n',
    };
    _exit(write(ends[1], tried, sizeof tried) == sizeof tried ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  close(ends[1]);
  close(held);
  std::string told(16, '\0');
  told.resize(static_cast<size_t>(std::max<ssize_t>(read(ends[0], told.data(), told.size()), 0)));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(told, "yyyy") << "open to read, open to make, a held descriptor, a socket";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(made));
}

// A stored ZIP archive with one member, made on a Unix host, so that an
// unpacker takes the backslashes of its name as they stand.
std::string stored_zip(const std::string& name, const std::string& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  crc = ~crc;
  std::string out;
  auto put = [&out](int bytes, std::initializer_list<uint32_t> values) {
    for (uint32_t value : values) {
      for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  const auto size = static_cast<uint32_t>(data.size());
  const auto name_size = static_cast<uint32_t>(name.size());
  // Local header: version needed, flags, method, time, date; sizes; name.
  put(4, {0x04034B50});
  put(2, {10, 0, 0, 0, 0x21});
  put(4, {crc, size, size});
  put(2, {name_size, 0});
  out += name + data;
  // Central directory: made by Unix 2.0; the local header at offset 0.
  const auto central = static_cast<uint32_t>(out.size());
  put(4, {0x02014B50});
  put(2, {0x0314, 10, 0, 0, 0, 0x21});
  put(4, {crc, size, size});
  put(2, {name_size, 0, 0, 0, 0});
  put(4, {0, 0});
  out += name;
  // End of central directory.
  const auto central_size = static_cast<uint32_t>(out.size()) - central;
  put(4, {0x06054B50});
  put(2, {0, 0, 1, 1});
  put(4, {central_size, central});
  put(2, {0});
  return out;
}

TEST_F(ConfineTest, UnpackerCannotClimbOutOfItsDirectory) {
  if (!confinement_available()) GTEST_SKIP() << "no Landlock on this system";
  if (!find_program(fs(), "UNAR")) GTEST_SKIP() << "unar is not installed";
  write_host("evil.zip", stored_zip("..\\..\\X", "escaped\n"));
  fs().spawn("UNAR", {"-q", "-f", "-D", host("evil.zip")}, Confinement::kWorkDirectory, kWorkDir);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
    const std::string path = entry.path().string();
    if (entry.path().filename() == "X") {
      EXPECT_EQ(path.rfind(host("c/work/in/"), 0), 0u) << path;
    }
  }
}

}  // namespace
}  // namespace qat
