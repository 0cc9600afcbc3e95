// The process-wide log subscriber: filtering, text and JSON line formatting.
// Invariant: most_verbose_level mirrors the installed subscriber's filter, and
// is kLevelsOff whenever no subscriber is installed.
#include "kel_runtime/Log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "kel_runtime/Invariant.h"
#include "kel_runtime/JsonWriter.h"

namespace kel_runtime {

namespace detail {
// Stored with relaxed order only by init_tracing_with and reset_tracing_for_tests; it holds
// kLevelsOff both when no subscriber is installed and when the chosen filter reports no maximum
// level.
constinit std::atomic<std::uint8_t> most_verbose_level{kLevelsOff};
}  // namespace detail

namespace {

// One installed configuration: filter decides which events pass, json picks the line format, color
// is already forced off for JSON at install, and a null clock means the system clock.
struct Subscriber {
  LogFilter filter;
  bool json;
  std::FILE* out;
  bool color;
  WallClock clock;
};

// Lives until the process ends (or a test resets it), so events emitted late
// in shutdown never see a destroyed subscriber.
constinit Subscriber* installed = nullptr;

using Buffer = fmt::memory_buffer;

// Copies the bytes as they are, so braces in a message or target are never read as format
// specifiers.
void append(Buffer& buffer, std::string_view text) { buffer.append(text.data(), text.data() + text.size()); }

// RFC 3339 in UTC with microseconds, e.g. 2026-12-11T08:02:03.123456Z.
void append_timestamp(Buffer& buffer, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Flooring to microseconds before days makes the time of day the exact remainder; for
  // 08:02:03.123456 hh_mm_ss yields 8, 2, 3 and 123456, the last printed six digits wide.
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss time{micros - day};
  fmt::format_to(std::back_inserter(buffer), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                 time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// ANSI foreground colours; a level value outside the enumerators falls through to the empty
// string, so the caller appends nothing.
std::string_view level_color(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

// Text lines neither quote nor escape: strings go in raw and every other alternative through fmt's
// default formatting.
void append_text_value(Buffer& buffer, const FieldValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::same_as<V, std::string_view>)
          append(buffer, v);
        else
          fmt::format_to(std::back_inserter(buffer), "{}", v);
      },
      value);
}

// Layout: timestamp, level, "target:", message, then space-separated name=value pairs; with colour
// on, each styled part is closed by kReset so styles never leak into the next part.
void format_text(Buffer& buffer, const Subscriber& subscriber, std::chrono::system_clock::time_point when,
                 Level level, std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields) {
  const bool color = subscriber.color;
  if (color) append(buffer, kDim);
  append_timestamp(buffer, when);
  if (color) append(buffer, kReset);
  buffer.push_back(' ');
  if (color) append(buffer, level_color(level));
  // Right-aligns in five columns, so a four-letter name gets one leading space; longer names are
  // not cut.
  fmt::format_to(std::back_inserter(buffer), "{:>5}", level_name(level));
  if (color) append(buffer, kReset);
  buffer.push_back(' ');
  if (color) append(buffer, kDim);
  append(buffer, target);
  buffer.push_back(':');
  if (color) append(buffer, kReset);
  buffer.push_back(' ');
  append(buffer, message);
  for (const Field& field : fields) {
    buffer.push_back(' ');
    if (color) {
      append(buffer, kItalic);
      append(buffer, field.name);
      append(buffer, kReset);
      append(buffer, kDim);
      buffer.push_back('=');
      append(buffer, kReset);
    } else {
      append(buffer, field.name);
      buffer.push_back('=');
    }
    append_text_value(buffer, field.value);
  }
  buffer.push_back('\n');
}

// The bool branch must come before number, whose integral template excludes bool; otherwise a bool
// would convert to number(double) and be written as 1 or 0.
void write_json_value(JsonWriter& w, const FieldValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::same_as<V, std::string_view>)
          w.string(v);
        else if constexpr (std::same_as<V, bool>)
          w.boolean(v);
        else
          w.number(v);
      },
      value);
}

// The timestamp is formatted into its own buffer first because the writer takes it as a string;
// message is always the first member of "fields", ahead of the caller's fields in their order.
void format_json(std::string& line, std::chrono::system_clock::time_point when, Level level, std::string_view target,
                 std::string_view message, std::initializer_list<Field> fields) {
  Buffer timestamp;
  append_timestamp(timestamp, when);
  JsonWriter w(line);
  w.begin_object();
  w.key("timestamp");
  w.string(std::string_view(timestamp.data(), timestamp.size()));
  w.key("level");
  w.string(level_name(level));
  w.key("fields");
  w.begin_object();
  w.key("message");
  w.string(message);
  for (const Field& field : fields) {
    w.key(field.name);
    write_json_value(w, field.value);
  }
  w.end_object();
  w.key("target");
  w.string(target);
  w.end_object();
  // The newline follows the closed object, so each event is exactly one JSON line.
  line.push_back('\n');
}

}  // namespace

// Colour needs text format, stdout a terminal, and NO_COLOR unset or empty; the format is JSON
// only for the exact value "json".
void init_tracing() {
  if (installed != nullptr) return;
  const char* filter_text = std::getenv("KEL_LOG");
  std::optional<std::string_view> filter;
  if (filter_text != nullptr) filter = filter_text;
  const char* format = std::getenv("KEL_LOG_FORMAT");
  const bool json = format != nullptr && std::string_view(format) == "json";
  const char* no_color = std::getenv("NO_COLOR");
  const bool color = !json && ::isatty(::fileno(stdout)) == 1 && (no_color == nullptr || *no_color == '\0');
  init_tracing_with(filter, json, stdout, color);
}

void init_tracing_with(std::optional<std::string_view> filter, bool json, std::FILE* out, bool color,
                       WallClock clock) {
  expect(out != nullptr, "log output stream is set");
  // The first installation wins; later calls change nothing, including the filter.
  if (installed != nullptr) return;
  // An unset or unparsable filter falls back to LogFilter::info() without any report of the
  // failure.
  std::optional<LogFilter> parsed = filter ? LogFilter::parse(*filter) : std::nullopt;
  LogFilter chosen = parsed ? std::move(*parsed) : LogFilter::info();
  // Read before `chosen` is moved into the subscriber.
  const std::optional<Level> most_verbose = chosen.max_level();
  installed = new Subscriber{std::move(chosen), json, out, color && !json, clock};
  detail::most_verbose_level.store(most_verbose ? static_cast<std::uint8_t>(*most_verbose) : detail::kLevelsOff,
                                   std::memory_order_relaxed);
}

void reset_tracing_for_tests() {
  // Turned off before the subscriber is deleted, so the level gate already reads off once the
  // pointer goes.
  detail::most_verbose_level.store(detail::kLevelsOff, std::memory_order_relaxed);
  delete installed;
  installed = nullptr;
}

bool event_enabled(Level level, std::string_view target) noexcept {
  return installed != nullptr && installed->filter.enabled(level, target);
}

namespace detail {

void emit_event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  // Read once into a local so every later step uses the same subscriber.
  const Subscriber* subscriber = installed;
  if (subscriber == nullptr) return;
  const auto when = subscriber->clock != nullptr ? subscriber->clock() : std::chrono::system_clock::now();
  if (subscriber->json) {
    std::string line;
    format_json(line, when, level, target, message, fields);
    std::fwrite(line.data(), 1, line.size(), subscriber->out);
  } else {
    Buffer buffer;
    format_text(buffer, *subscriber, when, level, target, message, fields);
    std::fwrite(buffer.data(), 1, buffer.size(), subscriber->out);
  }
  // Flushed per event so each line reaches the stream before the next event is formatted.
  std::fflush(subscriber->out);
}

}  // namespace detail

}  // namespace kel_runtime
