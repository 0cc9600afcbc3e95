// Drawing and erasing the status line with carriage return and erase-line.
#include "kel_tests/ProgressLine.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace kel_tests {

namespace {

constexpr auto kDefaultThreshold = std::chrono::milliseconds(1000);
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr std::string_view kErase = "\r\033[K";

// Best effort: a status line that cannot be written is simply not shown.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::chrono::milliseconds threshold_from_environment() {
  const char* value = std::getenv("KEL_PROGRESS_AFTER_MS");
  if (value == nullptr) return kDefaultThreshold;
  const std::string_view text(value);
  unsigned long ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc() || end != text.data() + text.size()) return kDefaultThreshold;
  return std::chrono::milliseconds(ms);
}

}  // namespace

ProgressLine::ProgressLine(int fd, std::chrono::milliseconds threshold) : fd_(fd), threshold_(threshold) {}

std::optional<ProgressLine> ProgressLine::for_standard_error() {
  if (::isatty(STDERR_FILENO) != 1) return std::nullopt;
  return ProgressLine(STDERR_FILENO, threshold_from_environment());
}

void ProgressLine::phase_started(std::size_t position, std::uint32_t phase) {
  position_ = position;
  phase_ = phase;
}

void ProgressLine::run_starting(RunKind kind, std::size_t index, std::size_t count) {
  kind_ = kind;
  index_ = index;
  count_ = count;
  draw();
}

std::string ProgressLine::text(Clock::duration elapsed) const {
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
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return fmt::format("phase {}/{} id={} | {} | elapsed {:.1f}s", position_ + 1, phase_count_, phase_, run, seconds);
}

void ProgressLine::draw() {
  const Clock::time_point now = Clock::now();
  if (now - started_ < threshold_) return;
  if (drawn_at_ && now - *drawn_at_ < kRedrawInterval) return;
  drawn_at_ = now;
  shown_ = true;
  write_all(fd_, fmt::format("{}{}", kErase, text(now - started_)));
}

void ProgressLine::erase() {
  if (!shown_) return;
  shown_ = false;
  write_all(fd_, kErase);
}

}  // namespace kel_tests
