// The reader's fast path against the careful reader: it accepts what writers
// write and reads it to the same snapshot, and whatever it accepts of any
// input (mutated documents included) the careful reader reads the same; the
// reader as a whole, from memory or from a file, answers like the careful one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "SnapshotJsonWriter.h"
#include "exchange/CarefulSnapshotReader.h"
#include "exchange/SnapshotFastPath.h"
#include "kel_codegen/exchange/SnapshotFields.h"
#include "kel_codegen/exchange/SnapshotReader.h"

namespace kel_codegen::exchange {
namespace {

using testing::random_snapshot;
using testing::RecordForm;
using testing::SnapshotJsonWriter;
using testing::WriterStyle;

// Phase ids made distinct: the fast path leaves repeats to the careful reader.
ExchangeScheduleSnapshot distinct_ids(ExchangeScheduleSnapshot snapshot) {
  for (std::size_t i = 0; i < snapshot.phases.size(); ++i) snapshot.phases[i].phase = static_cast<std::uint32_t>(i);
  return snapshot;
}

// A random edit of `text`: a byte replaced, inserted or removed, or a span
// repeated, with bytes that matter to JSON most of the time.
std::string mutated(std::string text, std::mt19937_64& rng) {
  static constexpr std::string_view kBytes = "{}[]:,\" \n0123456789-.eE\\atrufWP\x01\x80";
  const auto byte = [&] { return rng() % 8 == 0 ? static_cast<char>(rng()) : kBytes[rng() % kBytes.size()]; };
  const std::size_t at = text.empty() ? 0 : rng() % text.size();
  switch (rng() % 4) {
    case 0:
      if (!text.empty()) text[at] = byte();
      break;
    case 1:
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte());
      break;
    case 2:
      if (!text.empty()) text.erase(at, 1 + rng() % 3);
      break;
    default:
      text.insert(at, text.substr(at, rng() % 24));
      break;
  }
  return text;
}

TEST(SnapshotFastPath, ReadsWhatWritersWriteLikeTheCarefulReader) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 200; ++round) {
    const ExchangeScheduleSnapshot snapshot = distinct_ids(random_snapshot(rng));
    const std::string json = SnapshotJsonWriter(WriterStyle{}, rng()).write(snapshot);
    const auto fast = fast_parse_snapshot(json, {});
    ASSERT_TRUE(fast.has_value()) << json;
    EXPECT_EQ(*fast, snapshot) << json;
  }
}

TEST(SnapshotFastPath, WhatItAcceptsTheCarefulReaderReadsTheSame) {
  std::mt19937_64 rng(12);
  const std::array styles = {WriterStyle{}, WriterStyle{RecordForm::Mixed, false, true},
                             WriterStyle{RecordForm::Object, true, true}};
  std::size_t accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    const WriterStyle style = styles[static_cast<std::size_t>(round) % styles.size()];
    std::string json = SnapshotJsonWriter(style, rng()).write(random_snapshot(rng));
    for (std::uint64_t edits = rng() % 3; edits > 0; --edits) json = mutated(std::move(json), rng);
    const auto careful = careful_parse_snapshot(json);
    if (const auto fast = fast_parse_snapshot(json, {})) {
      ++accepted;
      ASSERT_TRUE(careful.has_value()) << json;
      EXPECT_EQ(*fast, *careful) << json;
    }
    EXPECT_EQ(parse_snapshot(json), careful) << json;
  }
  EXPECT_GT(accepted, 300u);  // the property is about accepted inputs: enough of them
}

TEST(SnapshotFastPath, StaysOutOfTheWayOfTightLimits) {
  const std::string json = R"({"schema_version": 3, "tile_count": 4, "phases": [{"phase": 1, "transfers": []}]})";
  EXPECT_TRUE(fast_parse_snapshot(json, {}).has_value());
  EXPECT_FALSE(fast_parse_snapshot(json, SnapshotReadLimits{.max_depth = 2}).has_value());
  EXPECT_FALSE(fast_parse_snapshot(json, SnapshotReadLimits{.max_token_bytes = 8}).has_value());
  EXPECT_EQ(parse_snapshot(json, SnapshotReadLimits{.max_depth = 2}), careful_parse_snapshot(json, {.max_depth = 2}));
}

// The one-transfer document written from the fields table, with `changed`
// written `copies` times.
std::string table_document(SnapshotField changed, int copies, SnapshotRecord record = SnapshotRecord::Snapshot) {
  const auto one_element = [&](SnapshotRecord element) {
    std::string text(1, '[');
    text += table_document(changed, copies, element);
    return text += ']';
  };
  const auto value = [&](SnapshotField field) -> std::string {
    switch (field) {
      case SnapshotField::Phases:
        return one_element(SnapshotRecord::Problem);
      case SnapshotField::Transfers:
        return one_element(SnapshotRecord::Transfer);
      case SnapshotField::SourceAddresses:
        return "[4096]";
      case SnapshotField::Destinations:
        return one_element(SnapshotRecord::Destination);
      case SnapshotField::Width:
        return "\"Paired64\"";
      default:
        return std::to_string(static_cast<int>(field) + 3);
    }
  };
  std::string text = "{";
  for (std::size_t position = 0; position < field_count(record); ++position) {
    const SnapshotField field = field_at(record, position);
    for (int copy = field == changed ? copies : 1; copy > 0; --copy)
      text += (text.size() > 1 ? ", \"" : "\"") + std::string(snapshot_key(field)) + "\": " + value(field);
  }
  return text + "}";
}

// Both readers hold every field of the table mandatory and once only.
TEST(SnapshotFastPath, EveryFieldOfTheTableIsRequiredOnceByBothReaders) {
  const std::string whole = table_document(SnapshotField::Width, 1);
  ASSERT_TRUE(fast_parse_snapshot(whole, {}).has_value()) << whole;
  EXPECT_EQ(fast_parse_snapshot(whole, {}), careful_parse_snapshot(whole));
  for (const SnapshotFieldEntry& entry : kSnapshotFields) {
    for (const int copies : {0, 2}) {
      const std::string json = table_document(entry.field, copies);
      EXPECT_FALSE(fast_parse_snapshot(json, {}).has_value()) << json;
      const auto careful = careful_parse_snapshot(json);
      ASSERT_FALSE(careful.has_value()) << json;
      EXPECT_EQ(careful.error().message,
                fmt::format("{} field `{}`", copies == 0 ? "missing" : "duplicate", entry.key));
    }
  }
}

// A large document whose last transfer lacks a field: the file path gives up
// after many refills, and the careful reader must read the file again from
// where the read began (here, after a prefix that is not part of it).
TEST(SnapshotFastPath, FileReadGivesUpAndRereadsFromWhereItBegan) {
  std::mt19937_64 rng(13);
  ExchangeScheduleSnapshot snapshot{3, 1472, {}};
  snapshot.phases.push_back({7, {}});
  for (int i = 0; i < 4000; ++i)
    snapshot.phases[0].transfers.push_back({static_cast<std::uint16_t>(i % 1472),
                                            {static_cast<std::uint32_t>(8 * i)},
                                            {{static_cast<std::uint16_t>((i + 1) % 1472), 4096}},
                                            16,
                                            ExchangeItemWidth::Word32});
  const std::string valid = SnapshotJsonWriter(WriterStyle{}, rng()).write(snapshot);
  ASSERT_GT(valid.size(), std::size_t{128} << 10);
  std::string broken = valid;
  constexpr std::string_view kWords = ",\"words\":16";
  broken.erase(broken.rfind(kWords), kWords.size());

  for (const std::string& json : {valid, broken}) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string prefix = "not the snapshot";
    std::fwrite(prefix.data(), 1, prefix.size(), file);
    std::fwrite(json.data(), 1, json.size(), file);
    std::fseek(file, static_cast<long>(prefix.size()), SEEK_SET);
    EXPECT_EQ(read_snapshot(file), careful_parse_snapshot(json));
    std::fclose(file);
  }
  EXPECT_FALSE(careful_parse_snapshot(broken).has_value());
}

// A pipe cannot be read again: the careful reader reads it directly.
TEST(SnapshotFastPath, PipesTakeTheCarefulReader) {
  for (const std::string json : {R"({"schema_version": 3, "tile_count": 4, "phases": []})",
                                 R"({"schema_version": 3, "tile_count": 4, "phases": [}])"}) {
    std::FILE* pipe = ::popen(("printf '%s' '" + json + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(read_snapshot(pipe), careful_parse_snapshot(json));
    ::pclose(pipe);
  }
}

}  // namespace
}  // namespace kel_codegen::exchange
