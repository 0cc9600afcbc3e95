// Holm's step-down correction of p-values for testing many hypotheses at
// once: the chance that any true null is rejected stays at most alpha, where
// taking each p-value at face value would find something "significant" by
// chance in almost every comparison of many phases.
#pragma once

#include <span>
#include <vector>

namespace kel_tests {

/// The Holm-adjusted p-values, in the order given: with p sorted ascending,
/// the k-th smallest (from 0) becomes max over j <= k of min(1, (m - j) p_j).
/// A hypothesis is rejected at level alpha exactly when its adjusted value is
/// below alpha. Equal p-values get equal adjusted values.
std::vector<double> holm_adjusted(std::span<const double> p_values);

}  // namespace kel_tests
