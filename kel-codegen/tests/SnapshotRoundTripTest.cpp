// Round trips: random snapshots written in every accepted form (objects,
// arrays, mixed, both width forms, with white space and unknown keys) read
// back equal, from memory and from a file; phases after the first repeated
// phase id are checked but not kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "SnapshotJsonWriter.h"
#include "kel_codegen/exchange/SnapshotReader.h"

namespace kel_codegen::exchange {
namespace {

using testing::random_snapshot;
using testing::RecordForm;
using testing::SnapshotJsonWriter;
using testing::WriterStyle;

// What the reader keeps of `snapshot`: every phase up to and including the
// first whose id repeats an earlier one.
ExchangeScheduleSnapshot kept_by_reader(ExchangeScheduleSnapshot snapshot) {
  std::set<std::uint32_t> ids;
  for (std::size_t i = 0; i < snapshot.phases.size(); ++i) {
    if (ids.insert(snapshot.phases[i].phase).second) continue;
    snapshot.phases.resize(i + 1);
    break;
  }
  return snapshot;
}

TEST(SnapshotRoundTrip, EveryFormReadsBackEqual) {
  std::mt19937_64 rng(17);
  const WriterStyle styles[] = {
      {RecordForm::Object, false, false}, {RecordForm::Array, false, false}, {RecordForm::Object, true, true},
      {RecordForm::Array, true, true},    {RecordForm::Mixed, false, true},
  };
  for (int trial = 0; trial < 300; ++trial) {
    const ExchangeScheduleSnapshot snapshot = random_snapshot(rng);
    for (const WriterStyle& style : styles) {
      SnapshotJsonWriter writer(style, rng());
      const std::string json = writer.write(snapshot);
      const auto parsed = parse_snapshot(json);
      ASSERT_TRUE(parsed) << parsed.error().display() << "\n" << json;
      ASSERT_EQ(*parsed, kept_by_reader(snapshot)) << json;
    }
  }
}

TEST(SnapshotRoundTrip, LargeDocumentThroughAFile) {
  std::mt19937_64 rng(23);
  ExchangeScheduleSnapshot snapshot{3, 1472, {}};
  for (int i = 0; i < 60; ++i) {
    ExchangeScheduleSnapshot part = random_snapshot(rng);
    for (auto& p : part.phases) snapshot.phases.push_back(std::move(p));
  }
  SnapshotJsonWriter writer({RecordForm::Mixed, false, true}, 29);
  const std::string json = writer.write(snapshot);
  ASSERT_GT(json.size(), 3u * 8192u);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(json.data(), 1, json.size(), f);
  std::rewind(f);
  const auto parsed = read_snapshot(f);
  std::fclose(f);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(*parsed, kept_by_reader(snapshot));
}

TEST(SnapshotRoundTrip, PhasesAfterARepeatedIdAreCheckedButNotKept) {
  const auto parsed = parse_snapshot(
      R"({"schema_version":3,"tile_count":2,"phases":[[4,[]],[5,[]],[4,[[0,[0],[[1,0]],1,"Word32"]]],[6,[]],[4,[]]]})");
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->phases.size(), 3u);
  EXPECT_EQ(parsed->phases[2].phase, 4u);
  EXPECT_EQ(parsed->phases[2].transfers.size(), 1u);
  EXPECT_EQ(parsed->validate().error().message(), "invalid exchange-schedule snapshot: duplicate phase 4");

  const auto broken = parse_snapshot(R"({"schema_version":3,"tile_count":2,"phases":[[4,[]],[4,[]],[6,[[0]]]]})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "invalid length 1, expected struct ExchangeScheduleTransfer with 5 elements");
}

}  // namespace
}  // namespace kel_codegen::exchange
