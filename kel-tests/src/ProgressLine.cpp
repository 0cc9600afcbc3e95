// Drawing and erasing the status line with carriage return and erase-line.
#include "kel_tests/ProgressLine.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace kel_tests {

namespace ex = kel_codegen::exchange;

namespace {

// Nothing is drawn until this much time has passed since started_, so short runs never show a
// line. KEL_PROGRESS_AFTER_MS can replace this default.
constexpr auto kDefaultThreshold = std::chrono::milliseconds(1000);
// The shortest gap between two draws. Ticks and run_starting calls that come sooner are dropped,
// so the line is redrawn at most five times a second.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
// How often the ticker thread wakes to redraw with a fresh reading from LoweringProgress.
constexpr auto kTickInterval = std::chrono::milliseconds(250);
// The carriage return moves the cursor to the start of the line and ESC [K clears to the end of
// it, so each draw overwrites the previous text in place.
constexpr std::string_view kErase = "\r\033[K";

// Best effort: a status line that cannot be written is simply not shown.
void write_all(int fd, std::string_view text) {
  // ::write may write only part of the text, so the loop resends the rest. An interrupted call is
  // retried; any other error, or a zero-byte write, drops whatever is left.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::chrono::milliseconds threshold_from_environment() {
  // The variable must be entirely decimal digits. "1500" gives 1.5 s and "0" shows the line at
  // once. "1500ms", "-1", an empty value or an out-of-range number all fall back to the default.
  const char* value = std::getenv("KEL_PROGRESS_AFTER_MS");
  if (value == nullptr) return kDefaultThreshold;
  const std::string_view text(value);
  unsigned long ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc() || end != text.data() + text.size()) return kDefaultThreshold;
  return std::chrono::milliseconds(ms);
}

// "repair pass 3, 4200/10000 placed": placements count only in the stages
// that materialise schedules.
std::string stage_text(const ex::LoweringProgressReading& progress) {
  // passes counts from zero, so it is shown plus one. The fallthrough then appends the placed
  // count for Repair as well.
  std::string text(ex::progress_stage_name(progress.stage));
  switch (progress.stage) {
    case ex::ProgressStage::Repair:
      text += fmt::format(" pass {},", progress.passes + 1);
      [[fallthrough]];
    case ex::ProgressStage::Greedy:
    case ex::ProgressStage::AlignmentRetry:
    case ex::ProgressStage::MatchingWaves:
      text += fmt::format(" {}/{} placed", progress.placed, progress.total);
      break;
    case ex::ProgressStage::Scheduling:
    case ex::ProgressStage::Finish:
    case ex::ProgressStage::Validation:
      break;
  }
  return text;
}

}  // namespace

ProgressLine::ProgressLine(int fd, std::chrono::milliseconds threshold) : fd_(fd), threshold_(threshold) {}

ProgressLine::~ProgressLine() = default;

std::unique_ptr<ProgressLine> ProgressLine::for_standard_error() {
  // Returns null when standard error is not a terminal, so redirected output never receives escape
  // codes; callers must allow for a null result.
  if (::isatty(STDERR_FILENO) != 1) return nullptr;
  auto line = std::make_unique<ProgressLine>(STDERR_FILENO, threshold_from_environment());
  // Ticking starts only once the object is fully built, because the thread uses this.
  line->start_ticking();
  return line;
}

void ProgressLine::start_ticking() {
  // std::jthread's destructor requests stop and joins. The stop token also wakes the wait in tick
  // at once.
  ticker_ = std::jthread([this](std::stop_token stop) { tick(stop); });
}

void ProgressLine::tick(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The predicate is always false, so wait_for returns false both on timeout and on a stop
  // request. The loop therefore ends only through the stop check. The mutex is released while
  // waiting and held while drawing.
  while (!wake_.wait_for(lock, stop, kTickInterval, [] { return false; })) {
    if (stop.stop_requested()) return;
    // Between erase and the next run_starting, running_ is false, so the ticker leaves the
    // terminal alone.
    if (running_) draw(ex::LoweringProgress::read());
  }
}

// Only records the values text prints; nothing is drawn here.
void ProgressLine::phase_started(std::size_t position, std::uint32_t phase) {
  const std::lock_guard lock(mutex_);
  position_ = position;
  phase_ = phase;
}

// Marks a run as active and draws straight away, without a stage reading.
void ProgressLine::run_starting(RunKind kind, std::size_t index, std::size_t count) {
  const std::lock_guard lock(mutex_);
  kind_ = kind;
  index_ = index;
  count_ = count;
  running_ = true;
  // The board still shows the previous run's last stage.
  draw(std::nullopt);
}

// Counters are shown from one. For example: "phase 2/5 id=17 | run 3/10 | greedy 40/100 placed |
// elapsed 2.3s".
std::string ProgressLine::text(Clock::duration elapsed,
                               const std::optional<ex::LoweringProgressReading>& progress) const {
  std::string run;
  switch (kind_) {
    case RunKind::CacheFill:
      run = "cache fill";
      break;
    case RunKind::Warmup:
      run = fmt::format("warm-up {}/{}", index_ + 1, count_);
      break;
    case RunKind::Timed:
      run = fmt::format("run {}/{}", index_ + 1, count_);
      break;
  }
  if (progress) run += fmt::format(" | {}", stage_text(*progress));
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return fmt::format("phase {}/{} id={} | {} | elapsed {:.1f}s", position_ + 1, phase_count_, phase_, run, seconds);
}

// Callers hold mutex_. The first gate waits for the threshold, the second limits how often the
// line is redrawn.
void ProgressLine::draw(const std::optional<ex::LoweringProgressReading>& progress) {
  const Clock::time_point now = Clock::now();
  if (now - started_ < threshold_) return;
  if (drawn_at_ && now - *drawn_at_ < kRedrawInterval) return;
  drawn_at_ = now;
  // shown_ lets erase skip writing the erase sequence when nothing was ever drawn.
  shown_ = true;
  write_all(fd_, fmt::format("{}{}", kErase, text(now - started_, progress)));
}

// Clearing running_ under the lock stops the ticker from redrawing the line just removed.
void ProgressLine::erase() {
  const std::lock_guard lock(mutex_);
  running_ = false;
  if (!shown_) return;
  shown_ = false;
  write_all(fd_, kErase);
}

}  // namespace kel_tests
