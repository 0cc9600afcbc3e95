// Hand-written JSON pieces: escaping, bytes that are not UTF-8, and numbers
// that read back as the same double.
#include "kel_tests/JsonText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

using kel_tests::json_number;
using kel_tests::json_string;

TEST(JsonText, StringsAreEscapedAndInvalidUtf8IsReplaced) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnew\nline", R"("tab\u0009new\u000aline")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad \xff end", R"("bad \ufffd end")"},
      {"truncated \xe2\x82", R"("truncated \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(JsonText, NumbersReadBackExactly) {
  for (const double value : {0.0, 1.0, 0.1, 132.93919400000001, 1e-9, 12345678.000001, 1e300}) {
    const std::string text = json_number(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
}

}  // namespace
