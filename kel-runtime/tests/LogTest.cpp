// The subscriber end to end: installation and its fallbacks, the enabled-check
// that must not evaluate arguments, and the exact shape of text and JSON lines.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "kel_runtime/Log.h"
#include "kel_runtime/testing/LogCapture.h"

namespace {

using kel_runtime::field;
using kel_runtime::Level;
using namespace std::chrono_literals;

// The deepest target in these tests; directives on it are checked against its parent and against
// an unrelated target.
constexpr const char* kReuse = "kel_codegen::exchange::reuse";

// With 999ns past the microsecond, every expected line shows .123456 rather than .123457.
std::chrono::system_clock::time_point fixed_clock() {
  using namespace std::chrono;
  // Nanoseconds beyond the microsecond are truncated, not rounded.
  return sys_days{2026y / December / 11} + 8h + 2min + 3s + 123456us + 999ns;
}

// '#' in `shape` stands for any decimal digit.
bool matches_shape(std::string_view text, std::string_view shape) {
  // Lengths must match first, so a shape also fixes field widths, such as the six-digit fraction.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ok = shape[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// A default-constructed time_point is the system_clock epoch, giving the all-zero time of day
// checked below.
std::chrono::system_clock::time_point epoch_clock() { return std::chrono::system_clock::time_point{}; }

// Captures log lines in a temporary file; every test starts and ends without a subscriber.
class LogCapture : public ::testing::Test {
 protected:
  // A capture that failed to open stops the test before any event is logged.
  void SetUp() override { ASSERT_TRUE(log_.ok()); }
  // The defaults give text lines, no colour and the fixed clock, so whole lines can be compared
  // exactly.
  void install(std::optional<std::string_view> filter, bool json = false, bool color = false,
               kel_runtime::WallClock clock = fixed_clock) {
    log_.install(filter, json, color, clock);
  }
  std::string output() { return log_.output(); }

  kel_runtime::testing::LogCapture log_;
};

// ---- Installation and filtering -------------------------------------------------

TEST_F(LogCapture, NothingIsPrintedWithoutASubscriber) {
  // With nothing installed, both the per-target check and the level fast path refuse even ERROR.
  KEL_ERROR("kel_exchange", "lost");
  EXPECT_FALSE(kel_runtime::event_enabled(Level::Error, "kel_exchange"));
  EXPECT_FALSE(kel_runtime::detail::level_may_pass(Level::Error));
  EXPECT_EQ(output(), "");
}

TEST_F(LogCapture, AbsentOrUnparsableFilterFallsBackToInfo) {
  // Both an absent filter and one whose level word does not parse give INFO. The reset before each
  // install is needed because a second install keeps the first.
  for (const std::optional<std::string_view> filter :
       {std::optional<std::string_view>(), std::optional<std::string_view>("kel=loud")}) {
    kel_runtime::reset_tracing_for_tests();
    install(filter);
    EXPECT_TRUE(kel_runtime::event_enabled(Level::Info, kReuse));
    EXPECT_FALSE(kel_runtime::event_enabled(Level::Debug, kReuse));
  }
  // The reuse event at INFO passes, its DEBUG fallback does not.
  KEL_INFO(kReuse, "reused schedule recipe");
  KEL_DEBUG(kReuse, "schedule recipe not reusable");
  EXPECT_EQ(output(), "2026-12-11T08:02:03.123456Z  INFO kel_codegen::exchange::reuse: reused schedule recipe\n");
}

TEST_F(LogCapture, EmptyFilterAdmitsErrorsOnly) {
  // An empty string is not the absent case: it admits ERROR and drops WARN, unlike the INFO
  // fallback.
  install("");
  KEL_WARN("kel_exchange", "warned");
  KEL_ERROR("kel_exchange", "failed");
  EXPECT_EQ(output(), "2026-12-11T08:02:03.123456Z ERROR kel_exchange: failed\n");
}

TEST_F(LogCapture, TargetDirectiveSelectsOnlyItsSubtree) {
  // One target at DEBUG admits nothing else. Its parent at INFO and an unrelated target at WARN
  // both print nothing, so no INFO default applies elsewhere.
  install("kel_codegen::exchange::reuse=debug");
  KEL_INFO(kReuse, "a");
  KEL_DEBUG(kReuse, "b");
  KEL_INFO("kel_codegen::exchange", "c");
  KEL_WARN("kel_exchange", "d");
  EXPECT_EQ(output(),
            "2026-12-11T08:02:03.123456Z  INFO kel_codegen::exchange::reuse: a\n"
            "2026-12-11T08:02:03.123456Z DEBUG kel_codegen::exchange::reuse: b\n");
}

TEST_F(LogCapture, SecondInstallationKeepsTheFirst) {
  install("error");
  // This call asks for TRACE and JSON, yet neither the filter nor the format changes: only the
  // ERROR line prints, and as text.
  install("trace", /*json=*/true);
  KEL_INFO("kel_exchange", "dropped");
  KEL_ERROR("kel_exchange", "kept");
  EXPECT_EQ(output(), "2026-12-11T08:02:03.123456Z ERROR kel_exchange: kept\n");
}

TEST_F(LogCapture, FastPathFollowsTheMostVerboseDirective) {
  // The fast path allows the most verbose level any directive names. Here off for everything plus
  // DEBUG for one target lets DEBUG through but not TRACE.
  install("off,kel_codegen=debug");
  EXPECT_TRUE(kel_runtime::detail::level_may_pass(Level::Debug));
  EXPECT_FALSE(kel_runtime::detail::level_may_pass(Level::Trace));
  kel_runtime::reset_tracing_for_tests();
  install("off");
  // With every directive off, even ERROR is refused before any target is looked at.
  EXPECT_FALSE(kel_runtime::detail::level_may_pass(Level::Error));
  kel_runtime::reset_tracing_for_tests();
  // After a reset no subscriber remains, so the fast path refuses again.
  EXPECT_FALSE(kel_runtime::detail::level_may_pass(Level::Error));
}

// ---- Arguments are evaluated only for events that pass ---------------------------

class Counted {
 public:
  // Counts every call. The message expression also bumps calls, so the total shows which macro
  // arguments were evaluated.
  int calls = 0;
  int value() {
    ++calls;
    return 7;
  }
  const char* target(const char* t) {
    ++calls;
    return t;
  }
};

TEST_F(LogCapture, DisabledEventsEvaluateNoArguments) {
  Counted counted;
  const auto emit = [&](Level level, const char* target) {
    // The comma expression makes the message count as one evaluation. Target, message and field
    // value are the three arguments, and each must stay unevaluated when the event is filtered
    // out.
    KEL_EVENT(level, counted.target(target), (++counted.calls, "message"), field("n", counted.value()));
  };

  emit(Level::Error, "kel_exchange");  // no subscriber at all
  EXPECT_EQ(counted.calls, 0);

  install("kel_codegen=debug");
  emit(Level::Trace, "kel_codegen");  // more verbose than any directive: fast path
  EXPECT_EQ(counted.calls, 0);

  emit(Level::Debug, "kel_exchange");  // fast path passes, target check refuses
  EXPECT_EQ(counted.calls, 1) << "only the target is evaluated";

  counted.calls = 0;
  // Lies under kel_codegen, so DEBUG passes. Each argument is evaluated once, not once for the
  // check and again for the write.
  emit(Level::Debug, "kel_codegen::exchange");
  EXPECT_EQ(counted.calls, 3) << "target, message and field, each once";
  EXPECT_EQ(output(), "2026-12-11T08:02:03.123456Z DEBUG kel_codegen::exchange: message n=7\n");
}

// ---- Text lines ------------------------------------------------------------------

TEST_F(LogCapture, TextLineShape) {
  // Level words are padded to five characters, so INFO and WARN get a leading space. Fields follow
  // the message as space-separated name=value pairs.
  install("trace");
  KEL_DEBUG(kReuse, "reused schedule recipe", field("phase", 3), field("transfers", 12u));
  KEL_TRACE("t", "trace");
  KEL_INFO("t", "info");
  KEL_WARN("t", "warn");
  KEL_ERROR("t", "error");
  EXPECT_EQ(output(),
            "2026-12-11T08:02:03.123456Z DEBUG kel_codegen::exchange::reuse: reused schedule recipe phase=3 "
            "transfers=12\n"
            "2026-12-11T08:02:03.123456Z TRACE t: trace\n"
            "2026-12-11T08:02:03.123456Z  INFO t: info\n"
            "2026-12-11T08:02:03.123456Z  WARN t: warn\n"
            "2026-12-11T08:02:03.123456Z ERROR t: error\n");
}

TEST_F(LogCapture, TextFieldValues) {
  install("info");
  // Text values print unquoted and unescaped, so the space in s and the quote in lit appear as
  // they are. An 8-bit integer prints as a number, not a character.
  const std::string owned = "with space";
  KEL_INFO("t", "m", field("i", std::numeric_limits<std::int64_t>::min()),
           field("u", std::numeric_limits<std::uint64_t>::max()), field("b", true), field("f", false),
           field("d", 1.5), field("s", owned), field("lit", "x\"y"), field("short", std::int16_t{-7}),
           field("byte", std::uint8_t{200}), field("tmp", std::string("temporary")));
  EXPECT_EQ(output(),
            "2026-12-11T08:02:03.123456Z  INFO t: m i=-9223372036854775808 u=18446744073709551615 b=true "
            "f=false d=1.5 s=with space lit=x\"y short=-7 byte=200 tmp=temporary\n");
}

TEST_F(LogCapture, TextTimestampAtTheEpochAndFromTheSystemClock) {
  install("info", false, false, epoch_clock);
  KEL_INFO("t", "m");
  EXPECT_EQ(output(), "1970-01-01T00:00:00.000000Z  INFO t: m\n");

  // The capture is restarted before installing again, since a second install otherwise keeps the
  // first.
  log_.restart();
  // A null clock reads the system clock, so only the line's shape can be checked.
  install("info", false, false, nullptr);
  KEL_INFO("t", "m");
  const std::string line = output();
  EXPECT_TRUE(matches_shape(line, "####-##-##T##:##:##.######Z  INFO t: m\n")) << line;
}

TEST_F(LogCapture, ColourOnlyWhenAskedAndNeverInJson) {
  install("debug", false, /*color=*/true);
  KEL_DEBUG("t", "m", field("k", 1));
  const std::string coloured = output();
  // The level is wrapped in the ANSI blue foreground sequence and field names in italics, each
  // closed by a reset.
  EXPECT_NE(coloured.find("\x1b[34mDEBUG\x1b[0m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("m \x1b[3mk\x1b[0m"), std::string::npos) << coloured;
  EXPECT_EQ(coloured.back(), '\n');

  log_.restart();
  // Colour is asked for, yet a JSON line must contain no escape byte at all.
  install("debug", /*json=*/true, /*color=*/true);
  KEL_DEBUG("t", "m");
  EXPECT_EQ(output().find('\x1b'), std::string::npos);
}

// ---- JSON lines ------------------------------------------------------------------

TEST_F(LogCapture, JsonLineShape) {
  // Keys come in the order timestamp, level, fields, target. The message is the first member of
  // fields, level words are unpadded, and string fields are quoted.
  install("debug", /*json=*/true);
  KEL_DEBUG(kReuse, "reused schedule recipe", field("phase", 3), field("transfers", 12u), field("paired", true),
            field("ratio", 0.25), field("mode", "replay"));
  KEL_INFO("t", "bare");
  EXPECT_EQ(output(),
            R"({"timestamp":"2026-12-11T08:02:03.123456Z","level":"DEBUG","fields":{"message":"reused schedule recipe",)"
            R"("phase":3,"transfers":12,"paired":true,"ratio":0.25,"mode":"replay"},)"
            R"("target":"kel_codegen::exchange::reuse"})"
            "\n"
            R"({"timestamp":"2026-12-11T08:02:03.123456Z","level":"INFO","fields":{"message":"bare"},"target":"t"})"
            "\n");
}

TEST_F(LogCapture, JsonEscapingRoundTrips) {
  install("info", /*json=*/true);
  // Target, message and a field name all carry quotes, control bytes, a NUL and multi-byte text,
  // so escaping is checked on keys and values alike.
  const std::string nasty = std::string("q\" b\\ n\n r\r t\t bs\b ff\f c\x01 z") + '\0' + " del\x7f " +
                            "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 /";
  KEL_INFO("t::\"x\"", nasty, field("we\"ird\n", nasty));
  const std::string line = output();
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per event";
  EXPECT_NE(line.find(R"(q\" b\\ n\n r\r t\t bs\b ff\f c\u0001 z\u0000 del)"), std::string::npos) << line;

  rapidjson::Document doc;
  // The trailing newline is left out of the parse, and the flag rejects invalid UTF-8.
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size() - 1);
  ASSERT_FALSE(doc.HasParseError()) << line;
  const auto& fields = doc["fields"];
  // Read by length so that the embedded NUL survives the comparison.
  EXPECT_EQ(std::string(fields["message"].GetString(), fields["message"].GetStringLength()), nasty);
  ASSERT_TRUE(fields.HasMember("we\"ird\n"));
  EXPECT_EQ(std::string(fields["we\"ird\n"].GetString(), fields["we\"ird\n"].GetStringLength()), nasty);
  EXPECT_STREQ(doc["target"].GetString(), "t::\"x\"");
}

TEST_F(LogCapture, JsonReplacesMalformedUtf8) {
  install("info", /*json=*/true);
  // Lone continuation, truncated sequence, overlong slash, encoded surrogate.
  KEL_INFO("t", "a\x80 b\xE2\x82 c\xC0\xAF d\xED\xA0\x80 e");
  const std::string line = output();
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size() - 1);
  ASSERT_FALSE(doc.HasParseError()) << line;
  const std::string message = doc["fields"]["message"].GetString();
  const std::string r = "\xEF\xBF\xBD";
  // One replacement per byte in each sequence: one, two, two and three.
  EXPECT_EQ(message, "a" + r + " b" + r + r + " c" + r + r + " d" + r + r + r + " e");
}

TEST_F(LogCapture, JsonNumbers) {
  install("info", /*json=*/true);
  // The float field reads back as static_cast<double>(0.1f), not as 0.1, so it is written as the
  // widened double.
  KEL_INFO("t", "m", field("min", std::numeric_limits<std::int64_t>::min()),
           field("max", std::numeric_limits<std::uint64_t>::max()), field("big", 1e300), field("neg", -0.5),
           field("nan", std::numeric_limits<double>::quiet_NaN()),
           field("inf", std::numeric_limits<double>::infinity()),
           field("ninf", -std::numeric_limits<double>::infinity()), field("f", 0.1f));
  const std::string line = output();
  EXPECT_NE(line.find(R"("min":-9223372036854775808,"max":18446744073709551615,)"), std::string::npos) << line;
  // No JSON literal exists for them: null, as in every JSON the tools write.
  EXPECT_NE(line.find(R"("nan":null,"inf":null,"ninf":null,)"), std::string::npos) << line;
  rapidjson::Document doc;
  // A plain parse suffices here; the checks below are on numbers only.
  doc.Parse(line.data(), line.size() - 1);
  ASSERT_FALSE(doc.HasParseError()) << line;
  const auto& fields = doc["fields"];
  EXPECT_EQ(fields["min"].GetInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(fields["max"].GetUint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_DOUBLE_EQ(fields["big"].GetDouble(), 1e300);
  EXPECT_DOUBLE_EQ(fields["neg"].GetDouble(), -0.5);
  EXPECT_EQ(fields["f"].GetDouble(), static_cast<double>(0.1f));
}

// ---- The environment -------------------------------------------------------------

// Installs from the environment while standard output is captured; restores the
// variables afterwards.
class EnvironmentInit : public ::testing::Test {
 protected:
  // Saves and unsets the three variables read from the environment, so results do not depend on
  // the shell running the tests.
  void SetUp() override {
    kel_runtime::reset_tracing_for_tests();
    for (const char* name : {"KEL_LOG", "KEL_LOG_FORMAT", "NO_COLOR"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
      ::unsetenv(name);
    }
  }
  // Resets first, so the next test starts without a subscriber. Each variable then gets back its
  // saved value, or is unset if it had none.
  void TearDown() override {
    kel_runtime::reset_tracing_for_tests();
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

  // A null argument leaves that variable unset. stdout is flushed before the capture is read, so
  // buffered lines are not lost.
  static std::string run(const char* filter, const char* format) {
    if (filter) ::setenv("KEL_LOG", filter, 1);
    if (format) ::setenv("KEL_LOG_FORMAT", format, 1);
    ::testing::internal::CaptureStdout();
    kel_runtime::init_tracing();
    KEL_DEBUG(kReuse, "debug reuse");
    KEL_INFO("kel_exchange", "info exchange");
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(EnvironmentInit, FilterFromTheEnvironment) {
  const std::string out = run("kel_codegen::exchange::reuse=debug", nullptr);
  EXPECT_NE(out.find("DEBUG kel_codegen::exchange::reuse: debug reuse\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("info exchange"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "captured output is not a terminal";
}

TEST_F(EnvironmentInit, AbsentFilterMeansInfo) {
  const std::string out = run(nullptr, nullptr);
  EXPECT_EQ(out.find("debug reuse"), std::string::npos) << out;
  EXPECT_NE(out.find(" INFO kel_exchange: info exchange\n"), std::string::npos) << out;
}

TEST_F(EnvironmentInit, JsonOnlyForTheExactWord) {
  // rfind with position 0 tests for a prefix. Only the exact lowercase word selects JSON; changed
  // case, padding, empty and other words give text, with a reset before each run.
  EXPECT_EQ(run("info", "json").rfind("{\"timestamp\":", 0), 0u);
  for (const char* format : {"JSON", " json", "json ", "", "text"}) {
    kel_runtime::reset_tracing_for_tests();
    const std::string out = run("info", format);
    EXPECT_NE(out.find(" INFO kel_exchange: info exchange\n"), std::string::npos) << '"' << format << '"';
  }
}

}  // namespace
