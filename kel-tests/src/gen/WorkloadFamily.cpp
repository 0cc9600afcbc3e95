// Names of the workload families, as the command line spells them.
#include "kel_tests/gen/WorkloadFamily.h"

namespace kel_tests::gen {

// Each family has its own spelling, so workload_family_from_name can map a spelling back to a
// single family.
std::string_view workload_family_name(WorkloadFamily family) {
  switch (family) {
    case WorkloadFamily::Permutation: return "permutation";
    case WorkloadFamily::Halo: return "halo";
    case WorkloadFamily::AllToAll: return "all-to-all";
    case WorkloadFamily::Broadcast: return "broadcast";
    case WorkloadFamily::ReduceScatter: return "reduce-scatter";
    case WorkloadFamily::Overlap: return "overlap";
    case WorkloadFamily::PairedConvertible: return "paired-convertible";
    case WorkloadFamily::Paired: return "paired";
    case WorkloadFamily::Mix: return "mix";
  }
  // Reached only for a value outside the listed enumerators, which is then named "mix".
  return "mix";
}

// Scans kWorkloadFamilies and compares exact spellings, so "Halo" or an unlisted family yields
// nullopt.
std::optional<WorkloadFamily> workload_family_from_name(std::string_view name) {
  for (const WorkloadFamily family : kWorkloadFamilies)
    if (workload_family_name(family) == name) return family;
  return std::nullopt;
}

bool workload_family_needs_paired_words(WorkloadFamily family) {
  return family == WorkloadFamily::PairedConvertible || family == WorkloadFamily::Paired;
}

// The two paired families need at least 4 tiles (e.g. Paired gives 4); every other family needs 1.
std::uint16_t workload_family_least_tiles(WorkloadFamily family) {
  return workload_family_needs_paired_words(family) ? 4 : 1;
}

}  // namespace kel_tests::gen
