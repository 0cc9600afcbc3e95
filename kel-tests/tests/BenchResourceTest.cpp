// Results are never lost silently: a failed write of the report, memory
// exhaustion inside a phase and inputs built to need much memory each end in
// an error report or a bounded footprint, never in a crash or a false success.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProcessRunner.h"

namespace {

namespace fs = std::filesystem;
using kel_tests::testing::run_process;
using kel_tests::testing::StdoutTarget;

const std::string kBinary = KEL_BENCH_BINARY;
const std::string kExamples = std::string(KEL_SOURCE_DIR) + "/examples/";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the shadow memory defeats limits and footprints
#else
constexpr bool kSanitized = false;
#endif

class BenchResources : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kel-resources-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes head, `count` copies of `item` separated by commas, then tail.
  std::string write_repeated(const std::string& name, const std::string& head, const std::string& item,
                             std::size_t count, const std::string& tail) {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (std::size_t i = 0; i < count; ++i) out << (i ? "," : "") << item;
    out << tail;
    return path.string();
  }
  fs::path dir_;
};

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  StdoutTarget target;
  const char* cause;
};

TEST_F(BenchResources, AFailedWriteOfTheReportEndsTheRunWithStatus1) {
  const OutputCase cases[] = {
      {"full device", {kExamples + "small.json"}, {"/dev/full", false}, "No space left on device (os error 28)"},
      {"closed stdout", {kExamples + "small.json"}, {"", true}, "Bad file descriptor (os error 9)"},
      // Many dump lines: the failure surfaces in the middle of the run.
      {"full device while dumping",
       {kExamples + "mix-64.json", "--dump-tile", "0"},
       {"/dev/full", false},
       "No space left on device (os error 28)"},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_process(kBinary, c.args, {}, c.target);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("Error: write standard output\n\nCaused by:\n    ") + c.cause + "\n");
  }
}

// Phase 2 reads one block from 400000 separate places: cheap to read, but its
// dependency sweep needs far more than the limit allows.
TEST_F(BenchResources, RunningOutOfMemoryInAPhaseNamesItAndKeepsEarlierLines) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  std::string head = R"({"schema_version":3,"tile_count":2,"phases":[[1,[[0,[0],[[1,0]],1,"Word32"]]],[2,[[0,[)";
  const auto path = dir_ / "hungry.json";
  {
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (std::size_t i = 0; i < 400000; ++i) out << (i ? "," : "") << 8 * i;
    out << R"(],[[1,0]],1,"Word32"]]]]})";
  }
  const auto result = run_process("/usr/bin/prlimit", {"--as=" + std::to_string(40 << 20), "--", kBinary, path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: out of memory while running phase 2\n");
  EXPECT_NE(result.out.find("phase=1 transfers=1 "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("phase=2 "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("totalMs="), std::string::npos) << result.out;
}

// Memory follows what is distinct in the input: a transfer read from the same
// place in every Repeat iteration, and a file of repeated phases.
TEST_F(BenchResources, MemoryStaysWithinEightBytesPerInputByte) {
  if (kSanitized) GTEST_SKIP() << "footprints differ under AddressSanitizer";
  const long baseline_kib = run_process(kBinary, {kExamples + "small.json"}).peak_rss_kib;
  const std::string addresses = write_repeated(
      "addresses.json", R"({"schema_version":3,"tile_count":2,"phases":[[0,[[0,[)", "0", std::size_t{8} << 20,
      R"(],[[1,0]],1,"Word32"]]]]})");
  const std::string phases =
      write_repeated("phases.json", R"({"schema_version":3,"tile_count":2,"phases":[)", "[0,[]]",
                     (std::size_t{16} << 20) / 7, "]}");
  struct Shape {
    std::string path;
    int status;
  };
  for (const Shape& shape : {Shape{addresses, 0}, Shape{phases, 1}}) {
    SCOPED_TRACE(shape.path);
    const auto result = run_process(kBinary, {shape.path});
    EXPECT_EQ(result.status, shape.status) << result.err;
    const double bytes = static_cast<double>(fs::file_size(shape.path));
    const double per_byte = static_cast<double>(result.peak_rss_kib - baseline_kib) * 1024.0 / bytes;
    EXPECT_LE(per_byte, 8.0) << "peak " << result.peak_rss_kib << " KiB, baseline " << baseline_kib << " KiB";
  }
}

}  // namespace
