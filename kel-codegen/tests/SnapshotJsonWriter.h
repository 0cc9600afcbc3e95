// Test-side JSON writer for snapshots: writes records as objects or as arrays
// of field values, widths as strings or one-key objects, and can sprinkle
// white space and unknown keys, so the reader's accepted forms can be checked
// by round trips.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"

namespace kel_codegen::exchange::testing {

// Object writes each record as keyed members, Array writes only the values in field order, and
// Mixed flips a coin per record in begin_record and per width value in transfer().
enum class RecordForm { Object, Array, Mixed };

struct WriterStyle {
  RecordForm form = RecordForm::Object;
  bool width_objects = false;  ///< write widths as {"Name": null}; Mixed form picks per value
  bool noise = false;          ///< random white space and unknown keys
};

// Text builds up in out_. arrays_ and first_ are parallel stacks with one entry per open record,
// saying whether that record is written as an array and whether it still awaits its first member.
// Every random choice comes from rng_, so the same style and seed give the same text for the same
// snapshot.
class SnapshotJsonWriter {
 public:
  SnapshotJsonWriter(WriterStyle style, std::uint64_t seed) : style_(style), rng_(seed) {}

  // Fields are written in the reader's positional order (schema_version, tile_count, phases),
  // because array records carry no keys. The final space() can leave white space after the closing
  // bracket.
  std::string write(const ExchangeScheduleSnapshot& s) {
    out_.clear();
    begin_record();
    field("schema_version", [&] { number(s.schema_version); });
    field("tile_count", [&] { number(s.tile_count); });
    field("phases", [&] {
      list(s.phases, [&](const ExchangeScheduleProblem& p) {
        begin_record();
        field("phase", [&] { number(p.phase); });
        field("transfers", [&] { list(p.transfers, [&](const ExchangeScheduleTransfer& t) { transfer(t); }); });
        end_record();
      });
    });
    end_record();
    space();
    return out_;
  }

  /// A random JSON value (any type, nesting up to `depth`), for unknown keys.
  std::string random_value(int depth) {
    // value() appends to out_, so the document being built is moved aside, the value is written
    // into an empty buffer and taken, and the document is put back.
    const std::string saved = std::move(out_);
    out_.clear();
    value(depth);
    std::string v = std::move(out_);
    out_ = saved;
    return v;
  }

 private:
  void transfer(const ExchangeScheduleTransfer& t) {
    begin_record();
    field("source", [&] { number(t.source); });
    field("source_addresses", [&] { list(t.source_addresses, [&](std::uint32_t a) { number(a); }); });
    field("destinations", [&] {
      list(t.destinations, [&](const ExchangeScheduleDestination& d) {
        begin_record();
        field("tile", [&] { number(d.tile); });
        field("address", [&] { number(d.address); });
        end_record();
      });
    });
    field("words", [&] { number(t.words); });
    field("width", [&] {
      const char* name = t.width == ExchangeItemWidth::Word32 ? "\"Word32\"" : "\"Paired64\"";
      // In Mixed form the coin decides and width_objects is ignored.
      const bool as_object = style_.form == RecordForm::Mixed ? coin() : style_.width_objects;
      if (as_object) {
        out_ += '{';
        space();
        out_ += name;
        space();
        out_ += ':';
        space();
        out_ += "null";
        space();
        out_ += '}';
      } else {
        out_ += name;
      }
    });
    end_record();
  }

  void begin_record() {
    // Each record pushes its own entries, so a nested record's form and separator state do not
    // disturb its parent's; end_record pops them.
    arrays_.push_back(style_.form == RecordForm::Array || (style_.form == RecordForm::Mixed && coin()));
    first_.push_back(true);
    out_ += arrays_.back() ? '[' : '{';
    space();
  }
  void end_record() {
    // Unknown keys go only into object records, since an extra value in an array record would
    // shift the positional fields.
    if (!arrays_.back() && style_.noise && coin()) unknown_key();
    space();
    out_ += arrays_.back() ? ']' : '}';
    arrays_.pop_back();
    first_.pop_back();
  }
  template <class Fn>
  void field(const char* key, Fn&& write_value) {
    // In a noisy object record, about one field in four is preceded by an unknown key.
    if (!arrays_.back() && style_.noise && rng_() % 4 == 0) unknown_key();
    separator();
    if (!arrays_.back()) {
      out_ += '"';
      out_ += key;
      out_ += '"';
      space();
      out_ += ':';
      space();
    }
    write_value();
  }
  // Keys are "extra_" plus a number below 1000, so one record can get the same unknown key twice.
  // Values nest at most three containers deep.
  void unknown_key() {
    separator();
    out_ += "\"extra_" + std::to_string(rng_() % 1000) + "\"";
    space();
    out_ += ':';
    space();
    value(3);
  }
  void separator() {
    // A comma is written only once the current record already has a member, and that includes
    // unknown keys.
    if (!first_.back()) {
      space();
      out_ += ',';
      space();
    }
    first_.back() = false;
  }
  template <class Range, class Fn>
  void list(const Range& items, Fn&& write_item) {
    out_ += '[';
    space();
    bool first = true;
    for (const auto& item : items) {
      if (!first) {
        space();
        out_ += ',';
        space();
      }
      first = false;
      write_item(item);
    }
    space();
    out_ += ']';
  }
  void number(std::uint64_t v) { out_ += std::to_string(v); }
  void space() {
    if (!style_.noise) return;
    // The empty string is one of the six choices, so noise sometimes adds nothing.
    static constexpr const char* kSpaces[] = {"", " ", "\n", "\t", "\r\n  ", "   "};
    out_ += kSpaces[rng_() % 6];
  }
  bool coin() { return rng_() % 2 == 0; }

  void value(int depth) {
    // At depth 0 only cases 0 to 6 can come up: scalars and one fixed object. That ends the
    // recursion. Above 0, case 7 (array) and the default (object) nest again with depth - 1.
    switch (rng_() % (depth > 0 ? 9 : 7)) {
      case 0:
        out_ += "null";
        break;
      case 1:
        out_ += coin() ? "true" : "false";
        break;
      case 2:
        out_ += std::to_string(rng_() % 100000);
        break;
      case 3:
        out_ += "-12.5e-3";
        break;
      case 4:
        out_ += "\"text with \\\"escapes\\\" \\u00e9 \\ud83d\\ude00 and \xc3\xa9\"";
        break;
      case 5:
        out_ += "\"Paired64\"";
        break;
      case 6:
        // Keys that records use, holding values of other types, inside a value no record reads.
        out_ += "{\"source\": 1, \"words\": [1, 2]}";
        break;
      case 7: {
        out_ += '[';
        const int n = static_cast<int>(rng_() % 4);
        for (int i = 0; i < n; ++i) {
          if (i) out_ += ',';
          value(depth - 1);
        }
        out_ += ']';
        break;
      }
      default: {
        out_ += '{';
        const int n = static_cast<int>(rng_() % 4);
        for (int i = 0; i < n; ++i) {
          if (i) out_ += ',';
          // Keys that records know, used where no record reads them.
          out_ += i % 2 ? "\"tile\":" : "\"phases\":";
          value(depth - 1);
        }
        out_ += '}';
        break;
      }
    }
  }

  WriterStyle style_;
  std::mt19937_64 rng_;
  std::string out_;
  std::vector<bool> arrays_;
  std::vector<bool> first_;
};

/// A random snapshot with edge values in every field; ids may repeat.
inline ExchangeScheduleSnapshot random_snapshot(std::mt19937_64& rng) {
  // One draw in four takes one of five edge values. The rest truncate a 64-bit draw.
  auto u16 = [&] {
    const std::uint16_t edges[] = {0, 1, 65535, 1471, 1472};
    return rng() % 4 == 0 ? edges[rng() % 5] : static_cast<std::uint16_t>(rng());
  };
  auto u32 = [&] {
    const std::uint32_t edges[] = {0, 1, 4294967295u, 0x80000, 4148};
    return rng() % 4 == 0 ? edges[rng() % 5] : static_cast<std::uint32_t>(rng());
  };
  ExchangeScheduleSnapshot s{u32(), u16(), {}};
  // From 0 to 3 phases of 0 to 4 transfers, each with 0 to 3 source addresses and destinations, so
  // empty lists occur. Phase ids come from u32() and can repeat.
  const std::size_t phases = rng() % 4;
  for (std::size_t p = 0; p < phases; ++p) {
    ExchangeScheduleProblem problem{u32(), {}};
    const std::size_t transfers = rng() % 5;
    for (std::size_t i = 0; i < transfers; ++i) {
      ExchangeScheduleTransfer t;
      t.source = u16();
      for (std::size_t k = rng() % 4; k > 0; --k) t.source_addresses.push_back(u32());
      for (std::size_t k = rng() % 4; k > 0; --k) t.destinations.push_back({u16(), u32()});
      t.words = u32();
      t.width = rng() % 2 ? ExchangeItemWidth::Paired64 : ExchangeItemWidth::Word32;
      problem.transfers.push_back(std::move(t));
    }
    s.phases.push_back(std::move(problem));
  }
  return s;
}

}  // namespace kel_codegen::exchange::testing
