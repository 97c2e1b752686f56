/*
 * Checks the exact text a JSON writer produces: string escaping case by case through one
 * parameterised test, and the layout of nested values through one chained document compared whole.
 */
#include "jsonwriter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvistan::cli {
namespace {

struct QuoteCase {
    const char* name;
    std::string text;
    std::string expected;
};

// Makes a failing case print as its name instead of a dump of its bytes.
void PrintTo(const QuoteCase& c, std::ostream* out) {
    *out << c.name;
}

class JsonQuoted : public testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuoted, EscapesWhatJsonForbids) {
    EXPECT_EQ(JsonWriter::quoted(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonQuoted,
    testing::Values(
        QuoteCase{"plain", ".rsrc", "\".rsrc\""},
        QuoteCase{"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")"},
        QuoteCase{"control_bytes", std::string("a\0b\x1f\n", 5), R"("a\u0000b\u001f\n")"},
        QuoteCase{"utf8_kept", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        QuoteCase{"stray_byte_replaced", "UPX\xff", R"("UPX\ufffd")"},
        QuoteCase{"cut_sequence_replaced", "a\xe2\x82", R"("a\ufffd\ufffd")"},
        QuoteCase{"overlong_form_replaced", "\xc0\x80", R"("\ufffd\ufffd")"},
        QuoteCase{"surrogate_replaced", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriter, SeparatesAndNestsValues) {
    std::ostringstream out;
    {
        // The inner scope destroys the writer before the text is compared.
        JsonWriter json(out);
        json.beginObject().field("a", 1).key("b").beginArray().value(true).null().endArray();
        json.key("c").beginArray().endArray().key("d").beginObject().endObject().endObject();
    }
    EXPECT_EQ(out.str(), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ],\n  \"c\": [],\n"
                         "  \"d\": {}\n}\n");
}

} // namespace
} // namespace orvistan::cli
