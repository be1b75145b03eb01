// Text for the database: bytes that are no UTF-8 (a Linux file name) become
// U+FFFD, each of them, and valid text stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "database/Utf8Text.h"

namespace veltra::database {
namespace {

TEST(ValidUtf8, ReplacesEachByteThatStartsNoValidSequence) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        std::string text;
        std::string valid;
    } cases[] = {
        {"plain.bin", "plain.bin"},
        {"Grüße 😀 €", "Grüße 😀 €"},
        {"\xFF\xFE.bin", r + r + ".bin"},
        {"cut \xC3", "cut " + r},             // a sequence cut short at the end
        {"\xE2\x82 x", r + r + " x"},         // and in the middle
        {"\xC0\xAF", r + r},                  // an overlong '/'
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\x80 lone", r + " lone"},           // a continuation byte alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValidUtf8(c.text), c.valid);
    }
}

}  // namespace
}  // namespace veltra::database
