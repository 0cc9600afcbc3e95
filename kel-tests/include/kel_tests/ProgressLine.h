// One self-updating status line on standard error while a long run goes on:
// the phase, the run and the elapsed time. Invariant: nothing is ever written
// unless standard error is a terminal; the line appears only once the run has
// lasted the threshold, is redrawn at most every 200 ms, and is erased before
// anything else is printed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kel_tests/RunObserver.h"

namespace kel_tests {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  /// A progress line on file descriptor `fd`, which must be a terminal.
  ProgressLine(int fd, std::chrono::milliseconds threshold);

  /// The line for standard error when it is a terminal, else nothing. The
  /// threshold is one second; tests set KEL_PROGRESS_AFTER_MS to shorten it.
  static std::optional<ProgressLine> for_standard_error();

  void set_phase_count(std::size_t count) { phase_count_ = count; }
  void phase_started(std::size_t position, std::uint32_t phase);
  void run_starting(RunKind kind, std::size_t index, std::size_t count);

  /// Clears the line if it is shown.
  void erase();

  /// The text of the line for the current state at `elapsed`.
  std::string text(Clock::duration elapsed) const;

 private:
  void draw();

  int fd_;
  std::chrono::milliseconds threshold_;
  Clock::time_point started_ = Clock::now();
  std::optional<Clock::time_point> drawn_at_;
  bool shown_ = false;
  std::size_t phase_count_ = 0, position_ = 0;
  std::uint32_t phase_ = 0;
  RunKind kind_ = RunKind::Timed;
  std::size_t index_ = 0, count_ = 0;
};

}  // namespace kel_tests
