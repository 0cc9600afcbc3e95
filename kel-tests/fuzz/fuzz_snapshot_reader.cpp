// Arbitrary bytes through both snapshot readers, validation and conversion:
// every input must end in a snapshot or an error value, and the file reader
// (the benchmark's path, in 8 KiB chunks) must agree with the in-memory one
// on the snapshot or on the error and its position; both must answer as the
// careful reader alone does, whatever the fast path in front of it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include <unistd.h>

#include "exchange/CarefulSnapshotReader.h"
#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_codegen/exchange/SnapshotReader.h"

namespace ex = kel_codegen::exchange;

namespace {

// One scratch file for the whole run, rewritten for every input.
std::FILE* scratch_file() {
  static std::FILE* file = std::tmpfile();
  if (file == nullptr) __builtin_trap();
  return file;
}

ex::SnapshotReadLimits fuzz_limits() {
  // A small token cap reaches the limit path without huge inputs.
  ex::SnapshotReadLimits limits;
  limits.max_token_bytes = 4096;
  return limits;
}

auto read_through_file(const std::uint8_t* data, std::size_t size, const ex::SnapshotReadLimits& limits) {
  std::FILE* file = scratch_file();
  if (ftruncate(fileno(file), 0) != 0) __builtin_trap();
  std::rewind(file);
  if (size > 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
  if (std::fflush(file) != 0) __builtin_trap();
  std::rewind(file);
  return ex::read_snapshot(file, limits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ex::SnapshotReadLimits limits = fuzz_limits();
  const auto snapshot = ex::parse_snapshot(text, limits);
  const auto from_file = read_through_file(data, size, limits);
  if (!(snapshot == ex::careful_parse_snapshot(text, limits))) __builtin_trap();
  if (snapshot.has_value() != from_file.has_value()) __builtin_trap();
  if (!snapshot) {
    if (!(snapshot.error() == from_file.error())) __builtin_trap();
    (void)snapshot.error().display();
    return 0;
  }
  if (!(*snapshot == *from_file)) __builtin_trap();
  if (!snapshot->validate()) return 0;
  for (const ex::ExchangeScheduleProblem& problem : snapshot->phases) {
    const auto checked = ex::check_problem_transfers(problem, snapshot->tile_count);
    const auto converted = ex::pending_from_problem(problem, snapshot->tile_count);
    // The check and the conversion must agree on whether the phase converts.
    if (checked.has_value() != converted.has_value()) __builtin_trap();
  }
  return 0;
}
