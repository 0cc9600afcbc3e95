// The progress line: its text, and the real binary under a pseudo-terminal
// (standard error a terminal, standard output a file), where the line is
// drawn, erased before every report line and before the error report, and
// never shown when standard error is not a terminal.
#include "kel_tests/ProgressLine.h"

#include <gtest/gtest.h>
#include <pty.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>

#include "ProcessRunner.h"

namespace {

namespace fs = std::filesystem;
namespace ex = kel_codegen::exchange;
using kel_tests::ProgressLine;
using kel_tests::RunKind;
using kel_tests::testing::ProcessResult;
using kel_tests::testing::run_process;
using kel_tests::testing::slurp;

// Path of the benchmark binary that both the pseudo-terminal runs and run_process start.
const std::string kBinary = KEL_BENCH_BINARY;
// Carriage return followed by the ANSI erase-to-end-of-line sequence; every erasure of the
// progress line is expected as exactly these bytes, and segments splits standard error on them.
constexpr std::string_view kErase = "\r\033[K";

// Two phases on eight tiles: phase 1 is a single ordinary Word32 transfer, phase 2 a 128-word
// Paired64 transfer to two tiles. The drawing tests select phase 1 only, while the error test runs
// the whole snapshot with --select-widths.
constexpr const char* kOrdinaryThenPaired = R"({"schema_version":3,"tile_count":8,"phases":[
 {"phase":1,"transfers":[{"source":0,"source_addresses":[0],"destinations":[{"tile":1,"address":0}],"words":4,"width":"Word32"}]},
 {"phase":2,"transfers":[{"source":0,"source_addresses":[0],"destinations":[{"tile":2,"address":0},{"tile":3,"address":0}],"words":128,"width":"Paired64"}]}]})";

// Runs the benchmark with standard error on a new pseudo-terminal and
// standard output in a file; `env` entries are added to the environment.
ProcessResult run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                              const fs::path& out_path) {
  // If openpty fails, the default result is returned with status -1 and empty output, so the
  // callers' status assertions fail rather than hang.
  int master = -1, slave = -1;
  ProcessResult result;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  // The given entries come first and the whole inherited environment follows, with no filtering by
  // name as run_process does.
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  // In the child, standard output goes to the file and the slave becomes standard error; both
  // original pty descriptors are closed there, so the child's standard error is the only slave it
  // holds.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  pid_t pid = 0;
  // Whether the spawn worked is kept so that waitpid is skipped on failure; the read loop below
  // still runs and ends at once because no writer holds the slave.
  const bool spawned = posix_spawn(&pid, kBinary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  // Reading until the last writer is gone (EIO on Linux).
  char buffer[4096];
  // The parent's own slave copy must already be closed, or read would block after the child exits
  // instead of failing with EIO. A read of 0 or any error other than EINTR ends the loop.
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.err.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(master);
  // Same encoding as run_process: the exit code, or 128 plus the signal number.
  if (spawned) {
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  // Standard output is read only after the child has been reaped, so the file is complete.
  result.out = slurp(out_path);
  return result;
}

// The pieces of standard error between erasures.
std::vector<std::string> segments(const std::string& err) {
  // For "\r\033[Kphase...\r\033[K" this yields "", "phase..." and "": a leading or trailing
  // erasure gives an empty piece, which the tests accept.
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Each search resumes just past the previous erasure, so adjacent erasures produce an empty
  // piece between them.
  for (std::size_t next; (next = err.find(kErase, at)) != std::string::npos; at = next + kErase.size())
    parts.push_back(err.substr(at, next - at));
  parts.push_back(err.substr(at));
  return parts;
}

// Each test gets a directory holding the two-phase snapshot, written in SetUp and removed with
// everything in it in TearDown.
class ProgressOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name depends only on the process id, so every test in this process reuses the same path,
    // recreated per test.
    dir_ = fs::temp_directory_path() / ("kel-progress-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    snapshot_ = (dir_ / "snap.json").string();
    std::ofstream(snapshot_) << kOrdinaryThenPaired;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string snapshot_;
};

TEST(ProgressLineText, NamesThePhaseTheRunAndTheElapsedTime) {
  // Descriptor -1 and zero delay; only the composed text is checked, for given elapsed times.
  ProgressLine line(-1, std::chrono::milliseconds(0));
  line.set_phase_count(5);
  // Phase and run indices are zero-based and shown one higher: phase_started(1, 9) appears as
  // "phase 2/5 id=9" and run_starting(Warmup, 0, 3) as "warm-up 1/3". Elapsed time is shown to a
  // tenth of a second, so 12345 ms gives 12.3s and 50 ms gives 0.1s.
  line.phase_started(1, 9);
  line.run_starting(RunKind::Warmup, 0, 3);
  EXPECT_EQ(line.text(std::chrono::milliseconds(12345)), "phase 2/5 id=9 | warm-up 1/3 | elapsed 12.3s");
  line.run_starting(RunKind::Timed, 9, 10);
  EXPECT_EQ(line.text(std::chrono::milliseconds(50)), "phase 2/5 id=9 | run 10/10 | elapsed 0.1s");
  line.run_starting(RunKind::CacheFill, 0, 1);
  EXPECT_EQ(line.text(std::chrono::seconds(2)), "phase 2/5 id=9 | cache fill | elapsed 2.0s");
}

TEST(ProgressLineText, NamesTheStageAndHowFarItGot) {
  ProgressLine line(-1, std::chrono::milliseconds(0));
  line.set_phase_count(1);
  line.phase_started(0, 6);
  line.run_starting(RunKind::Timed, 0, 3);
  using ex::ProgressStage;
  // The repair pass count is also zero-based (passes 1 shows "pass 2"); the scheduling, finish and
  // validation stages show no counts.
  const struct {
    ProgressStage stage;
    std::uint32_t placed, total, passes;
    std::string_view shown;
  } cases[] = {
      {ProgressStage::Scheduling, 0, 10, 0, "scheduling"},
      {ProgressStage::Greedy, 7050, 10000, 0, "greedy 7050/10000 placed"},
      {ProgressStage::AlignmentRetry, 1, 10000, 0, "alignment retry 1/10000 placed"},
      {ProgressStage::MatchingWaves, 10, 20, 0, "matching waves 10/20 placed"},
      {ProgressStage::Repair, 5470, 10000, 1, "repair pass 2, 5470/10000 placed"},
      {ProgressStage::Finish, 10000, 10000, 4, "finish"},
      {ProgressStage::Validation, 10000, 10000, 4, "validation"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(line.text(std::chrono::milliseconds(500),
                        ex::LoweringProgressReading{c.stage, c.placed, c.total, c.passes}),
              fmt::format("phase 1/1 id=6 | run 1/3 | {} | elapsed 0.5s", c.shown));
}

// The ticker redraws from the progress board during a run, and never after
// an erasure until the next run starts: a redraw there would land in front
// of the report line that follows.
TEST(ProgressLineTicker, RedrawsTheBoardDuringARunAndStaysQuietAfterAnErasure) {
  // A non-blocking pipe lets drain return as soon as the pipe is empty instead of waiting for more
  // output.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  std::string seen;
  const auto drain = [&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  };
  {
    ProgressLine line(fds[1], std::chrono::milliseconds(0));
    line.set_phase_count(1);
    line.phase_started(0, 3);
    line.start_ticking();
    line.run_starting(RunKind::Timed, 0, 1);
    // The board is set through static calls, so the ticker reads state shared beyond this
    // ProgressLine: 17 of 40 placed in the matching-waves stage.
    ex::LoweringProgress::begin(40);
    ex::LoweringProgress::enter(ex::ProgressStage::MatchingWaves);
    ex::LoweringProgress::placed(17);
    // Polls every 20 ms for up to 20 s, so a slow ticker fails the expectation below instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find("matching waves 17/40 placed") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      drain();
    }
    EXPECT_NE(seen.find("| run 1/1 | matching waves 17/40 placed | elapsed "), std::string::npos) << seen;
    // After the erasure the seen text is cleared and the line is kept alive for 600 ms; any redraw
    // in that time, or when it is destroyed, shows up in the final drain.
    line.erase();
    drain();
    EXPECT_TRUE(seen.ends_with(kErase)) << seen;
    seen.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  drain();
  EXPECT_EQ(seen, "");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ProgressOnTerminal, LineIsDrawnAndErasedBeforeOutputAndAtTheEnd) {
  // KEL_PROGRESS_AFTER_MS=0 lets the line appear immediately; the quick run in the last test omits
  // it and expects no line.
  const ProcessResult run = run_on_terminal({snapshot_, "--phase", "1", "--iterations", "3"},
                                            {"KEL_PROGRESS_AFTER_MS=0"}, dir_ / "out.txt");
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.err.starts_with("\r\033[Kphase 1/1 id=1 | run 1/3 | elapsed ")) << run.err;
  EXPECT_TRUE(run.err.ends_with(kErase)) << run.err;
  // Every piece between erasures is empty or a progress line, so no report text ever reaches
  // standard error while the line is drawn.
  for (const std::string& part : segments(run.err)) EXPECT_TRUE(part.empty() || part.starts_with("phase 1/1 id=1 | "));
  EXPECT_TRUE(run.out.starts_with("snapshot=" + snapshot_ + " tiles=8 phases=1 ")) << run.out;
  EXPECT_NE(run.out.find("\nphase=1 transfers=1 "), std::string::npos) << run.out;
}

TEST_F(ProgressOnTerminal, LineIsErasedBeforeTheErrorReport) {
  const ProcessResult run =
      run_on_terminal({snapshot_, "--select-widths"}, {"KEL_PROGRESS_AFTER_MS=0"}, dir_ / "out.txt");
  ASSERT_EQ(run.status, 1);
  const auto parts = segments(run.err);
  ASSERT_GE(parts.size(), 2u) << run.err;
  // The terminal turns the report's newlines into carriage return and newline.
  EXPECT_EQ(parts.back(),
            "Error: invalid exchange-schedule snapshot: width selection requires an ordinary-transfer capture\r\n");
  // Every piece before the error report must be empty or a progress line.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    EXPECT_TRUE(parts[i].empty() || parts[i].starts_with("phase ")) << parts[i];
}

TEST_F(ProgressOnTerminal, NothingBeforeTheThresholdOrWithoutATerminal) {
  const ProcessResult quick = run_on_terminal({snapshot_, "--phase", "1"}, {}, dir_ / "out.txt");
  EXPECT_EQ(quick.status, 0);
  EXPECT_EQ(quick.err, "");
  // run_process sends standard error to a file, not a terminal, so no line appears even with a
  // zero threshold.
  const ProcessResult piped = run_process(kBinary, {snapshot_, "--phase", "1"}, {{"KEL_PROGRESS_AFTER_MS", "0"}});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
