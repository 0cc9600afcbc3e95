// One self-updating status line on standard error while a long run goes on:
// the phase, the run, the lowering's stage and how far it got, and the elapsed
// time. Invariant: nothing is ever written, and no ticker runs, unless
// standard error is a terminal; the line appears only once the run has lasted
// the threshold, is redrawn at most every 200 ms (by the ticker during a run,
// at least every 250 ms), and is erased before anything else is printed and
// not drawn again until the next run starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kel_codegen/exchange/LoweringProgress.h"
#include "kel_tests/RunObserver.h"

namespace kel_tests {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  /// A progress line on file descriptor `fd`, which must be a terminal,
  /// drawn only when the run loop reports; `start_ticking` adds the ticker.
  ProgressLine(int fd, std::chrono::milliseconds threshold);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// The line for standard error, ticking, when it is a terminal, else
  /// nothing. The threshold is one second; tests set KEL_PROGRESS_AFTER_MS to
  /// shorten it.
  static std::unique_ptr<ProgressLine> for_standard_error();

  /// Redraws the line from the lowering's progress board while a run goes on.
  void start_ticking();

  void set_phase_count(std::size_t count) { phase_count_ = count; }
  void phase_started(std::size_t position, std::uint32_t phase);
  void run_starting(RunKind kind, std::size_t index, std::size_t count);

  /// Clears the line if it is shown; it stays hidden until the next run.
  void erase();

  /// The text of the line for the current state at `elapsed`, with the
  /// lowering's stage when `progress` is given.
  std::string text(Clock::duration elapsed,
                   const std::optional<kel_codegen::exchange::LoweringProgressReading>& progress = std::nullopt) const;

 private:
  void draw(const std::optional<kel_codegen::exchange::LoweringProgressReading>& progress);
  void tick(std::stop_token stop);

  // The ticker and the run loop draw and erase under one lock, so that an
  // erasure before output is never followed by a redraw before that output.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool running_ = false;
  int fd_;
  std::chrono::milliseconds threshold_;
  Clock::time_point started_ = Clock::now();
  std::optional<Clock::time_point> drawn_at_;
  bool shown_ = false;
  std::size_t phase_count_ = 0, position_ = 0;
  std::uint32_t phase_ = 0;
  RunKind kind_ = RunKind::Timed;
  std::size_t index_ = 0, count_ = 0;
  std::jthread ticker_;  ///< last, so it stops before the state it reads goes
};

}  // namespace kel_tests
