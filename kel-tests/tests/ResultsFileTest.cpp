// Reading results documents: the figures a comparison needs, exactly; every
// truncated document and every out-of-width number is an error, not a guess.
#include <gtest/gtest.h>

#include <string>

#include "ResultsDocumentFixture.h"
#include "kel_tests/ResultsFile.h"

namespace {

using kel_tests::parse_results_document;
using kel_tests::testing::document;

// The document fixture fills in every field not given here, so the snapshot path, exit status, row
// words and row fingerprint checked below are the fixture's own values, read back unchanged.
TEST(ResultsFile, ReadsTheCaseKeyFiguresAndSamples) {
  auto text = document(
      {.hash = "00112233445566ff",
       .phases = {{.phase = 4294967295u, .samples = {1.234, 0.1, 1e-3}, .horizon = 7}, {.phase = 0, .samples = {}}},
       .select_widths = true});
  const auto file = parse_results_document(text);
  // ASSERT stops the test before `file` is dereferenced below, and the stream prints the parser's
  // error text.
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->snapshot_path, "snap.json");
  EXPECT_EQ(file->exit_status, 0);
  EXPECT_TRUE(file->error.empty());
  ASSERT_EQ(file->phases.size(), 2u);
  const auto& first = file->phases[0];
  // The key carries the hash text and the phase exactly as the document spells them.
  EXPECT_EQ(first.key, (kel_tests::ResultCaseKey{"00112233445566ff", 4294967295u, false, true, false, 0}));
  EXPECT_EQ(first.horizon_cycles, 7u);
  EXPECT_EQ(first.row_words, 1234u);
  EXPECT_EQ(first.row_fingerprint, "00000000000000aa");
  // EXPECT_EQ on doubles allows no tolerance: parsing "1e-3" must land on the same double as the
  // C++ literal 1e-3.
  EXPECT_EQ(first.schedule_codegen_ms, (std::vector<double>{1.234, 0.1, 1e-3}));  // the nearest doubles, exactly
  // An empty sample array reads as an empty vector, not as an error.
  EXPECT_TRUE(file->phases[1].schedule_codegen_ms.empty());
}

// Documents written before durations were cut at the nanosecond carry the
// full width of a double; both read as the numbers they spell.
TEST(ResultsFile, ReadsDurationsAtEitherPrecision) {
  // Each case pairs the samples given to the fixture with the text it is expected to write for
  // them: the first at seventeen significant digits, the second at the shortest spelling,
  // including the integer 12.
  const struct {
    std::vector<double> samples;
    const char* text;
  } cases[] = {
      {{44.813967000000005, 0.30000000000000004}, "44.813967000000005, 0.30000000000000004"},
      {{44.813967, 0.3, 12}, "44.813967, 0.3, 12"},
  };
  for (const auto& c : cases) {
    const auto text = document({.phases = {{.phase = 1, .samples = c.samples}}});
    // Finding the spelling first makes sure the parser is really fed that precision; otherwise the
    // round trip could pass without exercising it.
    ASSERT_NE(text.find(c.text), std::string::npos) << text;
    const auto file = parse_results_document(text);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->phases.at(0).schedule_codegen_ms, c.samples) << c.text;
  }
}

TEST(ResultsFile, ARunThatCouldNotReadItsSnapshotHasNoHashAndNoPhases) {
  auto text = document({.outcome = R"("exitStatus": 1, "error": ["open x", "gone"])"});
  const std::string hash = R"("hash": "0123456789abcdef")";
  // This relies on the fixture's default hash text; if it is absent, find returns npos and
  // std::string::replace throws std::out_of_range.
  text.replace(text.find(hash), hash.size(), R"("hash": null)");
  const auto file = parse_results_document(text);
  ASSERT_TRUE(file) << file.error();
  // A null hash goes with no phases, and the error lines come back in their written order.
  EXPECT_TRUE(file->phases.empty());
  EXPECT_EQ(file->exit_status, 1);
  EXPECT_EQ(file->error, (std::vector<std::string>{"open x", "gone"}));
}

TEST(ResultsFile, EveryTruncationIsAnError) {
  const auto text = document({.phases = {{.phase = 3, .samples = {1.5, 2.5}}}});
  ASSERT_TRUE(parse_results_document(text));
  // Lengths run from 0 to size minus 2, so every prefix that drops at least two characters is
  // tried, down to the empty document.
  for (std::size_t length = 0; length + 1 < text.size(); ++length) {
    // Cutting only trailing white space leaves the document whole.
    if (text.find_first_not_of(" \n", length) == std::string::npos) continue;
    EXPECT_FALSE(parse_results_document(text.substr(0, length))) << length;
  }
}

// Each case swaps one field's text in an otherwise valid document; the message is matched as a
// prefix, so only the out-of-range phase must name 0..4294967295, while -1, 3.0 and "3" may share
// the shorter text.
TEST(ResultsFile, NumbersOutsideTheirFieldAreErrors) {
  const auto base = document({.phases = {{.phase = 3, .samples = {1.5}}}});
  struct Case {
    // 1e999 overflows a double and is refused by the JSON reader itself ("not JSON"), before any
    // field is checked; formatVersion 1.0 is refused although it equals 1 numerically.
    std::string from, to, message;
  } cases[] = {
      {"\"phase\": 3", "\"phase\": 4294967296", "phases[0].phase: expected an integer from 0 to 4294967295"},
      {"\"phase\": 3", "\"phase\": -1", "phases[0].phase: expected an integer"},
      {"\"phase\": 3", "\"phase\": 3.0", "phases[0].phase: expected an integer"},
      {"\"phase\": 3", "\"phase\": \"3\"", "phases[0].phase: expected an integer"},
      {"\"horizonCycles\": 100", "\"horizonCycles\": 1e2", "phases[0].horizonCycles: expected an integer"},
      {"\"relocateBy\": 0", "\"relocateBy\": 4294967296", "options.relocateBy: expected an integer"},
      {"\"selectWidths\": false", "\"selectWidths\": 0", "options.selectWidths: expected true or false"},
      {"\"scheduleCodegenMs\": [1.5]", "\"scheduleCodegenMs\": [1.5, -0.0001]",
       "phases[0].samples.scheduleCodegenMs[1]: expected a number of milliseconds"},
      {"\"scheduleCodegenMs\": [1.5]", "\"scheduleCodegenMs\": [1e999]", "not JSON: Number too big"},
      {"\"scheduleCodegenMs\": [1.5]", "\"scheduleCodegenMs\": 1.5",
       "phases[0].samples.scheduleCodegenMs: expected an array"},
      {"\"rowFingerprint\": \"00000000000000aa\"", "\"rowFingerprint\": \"00000000000000AA\"",
       "phases[0].rowFingerprint: expected 16 lower-case hexadecimal digits"},
      {"\"formatVersion\": 1", "\"formatVersion\": 1.0", "results format version 1.0 is not supported"},
      {"\"format\": \"exchange_schedule_bench.results\"", "\"format\": \"other\"",
       "not an exchange_schedule_bench results document"},
  };
  for (const auto& c : cases) {
    auto text = base;
    // Checking for `from` first makes a fixture change that drops this text fail here, naming it,
    // instead of inside replace.
    ASSERT_NE(text.find(c.from), std::string::npos) << c.from;
    text.replace(text.find(c.from), c.from.size(), c.to);
    const auto file = parse_results_document(text);
    ASSERT_FALSE(file) << c.to;
    // Both the substituted text and the actual error are printed when the prefix does not match.
    EXPECT_TRUE(file.error().starts_with(c.message)) << c.to << ": " << file.error();
  }
}

}  // namespace
