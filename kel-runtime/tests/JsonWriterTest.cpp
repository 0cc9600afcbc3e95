// The JSON writer: the escaping rule, numbers, separators and line breaks,
// and strings of arbitrary bytes that always read back as valid JSON.
#include "kel_runtime/JsonWriter.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kel_runtime {
namespace {

// A string written as the whole document.
std::string json_string(std::string_view text) {
  std::string out;
  // The writer appends into out. The empty-string case shows that a lone string value is just its
  // quoted text, with nothing before or after it.
  JsonWriter(out).string(text);
  return out;
}

TEST(JsonWriter, StringsFollowTheOneEscapingRule) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"tab\tnew\nline\rfeed\fback\b", R"("tab\tnew\nline\rfeed\fback\b")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f \x7f", "\"\\u0001\\u001f \x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      {"bad \xff end", R"("bad \ufffd end")"},
      {"stray \x80", R"("stray \ufffd")"},
      {"truncated \xe2\x82", R"("truncated \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"overlong \xe0\x80\xaf", R"("overlong \ufffd\ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"beyond \xf4\x90\x80\x80", R"("beyond \ufffd\ufffd\ufffd\ufffd")"},
  };
  // The same text as object key and as value must escape identically. With default spacing, the
  // colon between them has no spaces.
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.text), c.json) << c.text;
    std::string keyed;
    JsonWriter w(keyed);
    w.begin_object();
    w.key(c.text);
    w.string(c.text);
    w.end_object();
    EXPECT_EQ(keyed, "{" + c.json + ":" + c.json + "}") << c.text;
  }
}

// Integers print exactly at both ends of the 64-bit ranges. A zero fraction is dropped (5.0 prints
// as 5), and extremes switch to exponent form (1e-07, 1e+300). NaN and both infinities become
// null, and number_text is written verbatim.
TEST(JsonWriter, NumbersAndLiterals) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.number(std::numeric_limits<std::int64_t>::min());
  w.number(std::numeric_limits<std::uint64_t>::max());
  w.number(std::uint16_t{7});
  w.number(-3);
  w.number(0.1);
  w.number(5.0);
  w.number(1e-7);
  w.number(1e300);
  w.number(-0.5);
  w.number(nan);
  w.number(inf);
  w.number(-inf);
  w.number_text("44.813967");
  w.boolean(true);
  w.boolean(false);
  w.null();
  w.end_array();
  EXPECT_EQ(out, "[-9223372036854775808,18446744073709551615,7,-3,0.1,5,1e-07,1e+300,-0.5,null,null,null,"
                 "44.813967,true,false,null]");
}

TEST(JsonWriter, DoublesReadBackExactly) {
  // Each value must parse back with strtod to the identical double, down to 5e-324, the smallest
  // positive subnormal.
  for (const double value : {0.0, 1.0, 0.1, 132.93919400000001, 1e-9, 12345678.000001, 1e300, 5e-324}) {
    std::string out;
    JsonWriter(out).number(value);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), value) << out;
  }
}

TEST(JsonWriter, SeparatorsAndLineBreaks) {
  const struct {
    JsonWriter::Spacing spacing;
    bool breaks;
    std::string json;
  } cases[] = {
      {JsonWriter::Spacing::Compact, false, R"({"a":[1,2],"b":{},"c":[]})"},
      {JsonWriter::Spacing::Spaced, false, R"({"a": [1, 2], "b": {}, "c": []})"},
      {JsonWriter::Spacing::Spaced, true, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": []\n}"},
      {JsonWriter::Spacing::Compact, true, "{\n  \"a\":[\n    1,\n    2\n  ],\n  \"b\":{},\n  \"c\":[]\n}"},
  };
  // line_break(indent) is called before each member, each element and each closing bracket. The
  // empty containers get none, so {} and [] stay on one line. With breaks, the comma comes before
  // the newline, so Spaced and Compact then differ only by the space after ':'.
  for (const auto& c : cases) {
    std::string out;
    JsonWriter w(out, c.spacing);
    const auto line = [&](std::size_t indent) {
      if (c.breaks) w.line_break(indent);
    };
    w.begin_object();
    line(2);
    w.key("a");
    w.begin_array();
    for (int i = 1; i <= 2; ++i) {
      line(4);
      w.number(i);
    }
    line(2);
    w.end_array();
    line(2);
    w.key("b");
    w.begin_object();
    w.end_object();
    line(2);
    w.key("c");
    w.begin_array();
    w.end_array();
    line(0);
    w.end_object();
    EXPECT_EQ(out, c.json);
  }
}

// Keeps only bytes below 0x80, which replacing malformed sequences must leave untouched.
std::string ascii_only(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  return out;
}

// Whatever bytes a string holds, the text is valid JSON (UTF-8 checked), no
// ASCII character is lost or changed, and a string of well-formed sequences
// reads back exactly.
TEST(JsonWriter, ArbitraryBytesReadBackAsValidJson) {
  static const std::string kWellFormed[] = {"a", "\"", "\\", "\n", "\x01", "\x7f", "\xc3\xa9", "\xe2\x82\xac",
                                            "\xf0\x9f\x98\x80", "\xef\xbf\xbd", std::string(1, '\0')};
  static const std::string kBroken[] = {"\x80", "\xbf", "\xff", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80",
                                        "\xf4\x90\x80\x80", "\xf0\x9f"};
  // A fixed-seed shift-and-xor generator, so every run tests the same 20000 strings.
  std::uint64_t state = 0x2545f4914f6cdd1du;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    // Even rounds join zero to eleven well-formed pieces and must read back byte for byte. Odd
    // rounds insert a broken piece about one time in three, so only their ASCII bytes are
    // compared.
    const bool well_formed = i % 2 == 0;
    std::string text;
    for (std::uint64_t n = next() % 12; n > 0; --n) {
      if (!well_formed && next() % 3 == 0)
        text += kBroken[next() % std::size(kBroken)];
      else
        text += kWellFormed[next() % std::size(kWellFormed)];
    }
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    w.string(text);
    w.end_array();
    rapidjson::Document doc;
    // The encoding flag makes RapidJSON reject any invalid UTF-8, so the writer's replacement is
    // checked too.
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(out.data(), out.size());
    ASSERT_FALSE(doc.HasParseError()) << out;
    // A copy by length keeps embedded NUL bytes that a C-string read would cut off.
    const std::string back(doc[0].GetString(), doc[0].GetStringLength());
    ASSERT_EQ(ascii_only(back), ascii_only(text)) << out;
    if (well_formed) {
      ASSERT_EQ(back, text) << out;
    }
  }
}

}  // namespace
}  // namespace kel_runtime
