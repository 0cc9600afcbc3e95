// The snapshot reader's fast path: a reader for the shape that writers
// produce (objects with exactly their known keys, plain unsigned integers,
// width names without escapes, distinct phase ids). It gives up on anything
// else (an error, an unknown key, a record written as an array, ...), and the
// careful reader then reads the same input from its start, so every message
// and every result it does not produce stays that reader's. What it accepts,
// it reads to the same snapshot as the careful reader.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/SnapshotReader.h"

namespace kel_codegen::exchange {

/// The snapshot in `json`, or absent when the fast path gives up.
std::optional<ExchangeScheduleSnapshot> fast_parse_snapshot(std::string_view json, const SnapshotReadLimits& limits);

/// The snapshot in the rest of `file`, or absent when the fast path gives up
/// (the file is then left part-read, and a read error is not reported).
std::optional<ExchangeScheduleSnapshot> fast_read_snapshot(std::FILE* file, const SnapshotReadLimits& limits);

}  // namespace kel_codegen::exchange
