/*
 * Checks, row by row, what printable() turns raw bytes into before they are shown: readable ASCII
 * and well-formed UTF-8 pass unchanged, while control characters, a bidirectional override,
 * backslashes and malformed bytes come back as visible escapes. Each Row pairs an input with the
 * exact text expected, and one parameterised test compares the two.
 */
#include "programfile.h"

#include <gtest/gtest.h>

#include <string>

namespace orvistan::cli {
namespace {

struct Row {
    const char* name;
    std::string raw;
    std::string shown;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class Printable : public testing::TestWithParam<Row> {};

TEST_P(Printable, NothingFromAFileReachesTheTerminalAsAControl) {
    EXPECT_EQ(printable(GetParam().raw), GetParam().shown);
}

// The NUL row passes its length, 4, because a plain literal would end at the zero byte. Two inputs
// are split into adjacent literals since \x takes in every hex digit that follows: in \x9b2J the 2
// would join the number.
INSTANTIATE_TEST_SUITE_P(
    Text, Printable,
    testing::Values(Row{"plain_ascii", "MAINICON", "MAINICON"},
                    Row{"utf8_kept", "Ic\xc3\xb4ne \xe2\x98\x85", "Ic\xc3\xb4ne \xe2\x98\x85"},
                    Row{"newline_cannot_start_a_line", "A\nOK: only image blocks changed.",
                        "A\\nOK: only image blocks changed."},
                    Row{"escape_sequence", "\x1b[2J\x1b[1;1H", "\\x1b[2J\\x1b[1;1H"},
                    Row{"tab_and_return", "a\tb\rc", "a\\tb\\rc"},
                    Row{"backslash_doubled_so_escapes_are_unambiguous", "a\\nb", "a\\\\nb"},
                    Row{"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
                    Row{"c1_control",
                        "a\xc2\x9b"
                        "2J",
                        "a\\u{009b}2J"},
                    Row{"bidi_override",
                        "abc\xe2\x80\xae"
                        "exe.txt",
                        "abc\\u{202e}exe.txt"},
                    Row{"stray_continuation_byte", "a\x80z", "a\\x80z"},
                    Row{"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
                    Row{"cut_short_at_the_end", "ab\xe2\x98", "ab\\xe2\\x98"},
                    Row{"surrogate_encoded", "\xed\xa0\x80", "\\xed\\xa0\\x80"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan::cli
