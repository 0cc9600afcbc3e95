// The careful snapshot reader on its own, without the fast path in front of
// it: the reader of record, whose results and messages the fast path must
// reproduce or leave to it.
#pragma once

#include <cstdio>
#include <expected>
#include <string_view>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/SnapshotReader.h"

namespace kel_codegen::exchange {

[[nodiscard]] std::expected<ExchangeScheduleSnapshot, SnapshotParseError> careful_parse_snapshot(
    std::string_view json, const SnapshotReadLimits& limits = {});

/// Reads the rest of `file` through an 8 KiB buffer, as `careful_parse_snapshot`.
[[nodiscard]] std::expected<ExchangeScheduleSnapshot, SnapshotParseError> careful_read_snapshot(
    std::FILE* file, const SnapshotReadLimits& limits = {});

}  // namespace kel_codegen::exchange
