// The tools' text inputs: the one number grammar of scripts, captures and traces, and the
// bounded line reader, from a text and from a stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/line_reader.h"
#include "tools/common/numbers.h"

namespace {

using toolfiles::Base;
using toolfiles::IntegerForm;
using toolfiles::LineReader;
using toolfiles::NumberError;
using toolfiles::Sign;

constexpr IntegerForm kScriptInt{Sign::kEither, Base::kDecimalOr0x};
constexpr IntegerForm kCaptureInt{Sign::kMinus, Base::kDecimal};
constexpr IntegerForm kRegister{Sign::kNone, Base::kDecimalOr0x};
constexpr IntegerForm kSampleCount{Sign::kEither, Base::kHex};

// Each format's fields as they were read before they shared one grammar: the same tokens are
// taken, with the same values, and a token that is no number at all is a syntax error even
// when its digits alone would be out of range.
TEST(Numbers, EachFormatTakesWhatItAlwaysTook) {
    const struct {
        const char* token;
        IntegerForm form;
        int64_t lo, hi;
        NumberError error;
        int64_t value;
    } cases[] = {
        {"+0x10", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kNone, 16},
        {"-0x80000000", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kNone, INT32_MIN},
        {"0X7fffFFFF", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kNone, INT32_MAX},
        {"0x80000000", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kRange, 0},
        {"007", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kNone, 7},
        {"0x", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kSyntax, 0},
        {"-", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kSyntax, 0},
        {"--1", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kSyntax, 0},
        {" 5", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kSyntax, 0},
        {"5 ", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kSyntax, 0},
        {"1e3", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kSyntax, 0},
        {"-0", kCaptureInt, -32768, 32767, NumberError::kNone, 0},
        {"-32768", kCaptureInt, -32768, 32767, NumberError::kNone, -32768},
        {"-32769", kCaptureInt, -32768, 32767, NumberError::kRange, 0},
        {"+5", kCaptureInt, -32768, 32767, NumberError::kSyntax, 0},
        {"0x10", kCaptureInt, INT32_MIN, INT32_MAX, NumberError::kSyntax, 0},
        {"0xFF", kRegister, 0, 255, NumberError::kNone, 255},
        {"0x100", kRegister, 0, 255, NumberError::kRange, 0},
        {"-1", kRegister, 0, 255, NumberError::kSyntax, 0},
        {"300x", kRegister, 0, 255, NumberError::kSyntax, 0},
        {"ffffffff", kSampleCount, -0xFFFFFFFFll, 0xFFFFFFFFll, NumberError::kNone, 0xFFFFFFFFll},
        {"-0x1f", kSampleCount, -0xFFFFFFFFll, 0xFFFFFFFFll, NumberError::kNone, -31},
        {"100000000", kSampleCount, -0xFFFFFFFFll, 0xFFFFFFFFll, NumberError::kRange, 0},
        {"1FFFFFFFFz", kSampleCount, -0xFFFFFFFFll, 0xFFFFFFFFll, NumberError::kSyntax, 0},
        {"0xg", kSampleCount, -0xFFFFFFFFll, 0xFFFFFFFFll, NumberError::kSyntax, 0},
        {"00x1", kSampleCount, -0xFFFFFFFFll, 0xFFFFFFFFll, NumberError::kSyntax, 0},
        {"99999999999999999999999", kScriptInt, INT32_MIN, INT32_MAX, NumberError::kRange, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        int64_t value = -99;
        EXPECT_EQ(toolfiles::parse_integer(c.token, c.form, c.lo, c.hi, value), c.error);
        EXPECT_EQ(value, c.error == NumberError::kNone ? c.value : -99);
    }

    uint64_t u = 0;
    EXPECT_EQ(toolfiles::parse_unsigned("18446744073709551615", Base::kDecimal, u),
              NumberError::kNone);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(toolfiles::parse_unsigned("0xffffffffffffffff", Base::kDecimalOr0x, u),
              NumberError::kNone);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(toolfiles::parse_unsigned("18446744073709551616", Base::kDecimal, u),
              NumberError::kRange);
    EXPECT_EQ(toolfiles::parse_unsigned("0x1", Base::kDecimal, u), NumberError::kSyntax);
    EXPECT_EQ(toolfiles::parse_unsigned("", Base::kDecimal, u), NumberError::kSyntax);
    EXPECT_EQ(toolfiles::parse_unsigned(std::string("1\0", 2), Base::kDecimal, u),
              NumberError::kSyntax);
}

struct Got {
    LineReader::Next next;
    std::string line;
    long number;
    bool terminated;
};

std::vector<Got> read_all(LineReader& lines) {
    std::vector<Got> out;
    for (int guard = 0; guard < 20; ++guard) {
        const LineReader::Next next = lines.next();
        out.push_back({next, next == LineReader::Next::kLine ? lines.line() : "", lines.number(),
                       lines.terminated()});
        if (next != LineReader::Next::kLine) {
            // It stays where it stopped.
            EXPECT_EQ(lines.next(), next);
            break;
        }
    }
    return out;
}

// Lines as they were read, the same from a text and from a stream: a '\r' and NUL bytes stay, a
// last line without its newline is a line, and a line over the limit stops the reader at once.
TEST(LineReader, ReadsBoundedLinesFromTextsAndStreams) {
    using N = LineReader::Next;
    const struct {
        std::string input;
        size_t limit;
        std::vector<Got> expected;
    } cases[] = {
        {"", 8, {{N::kEnd, "", 0, false}}},
        {"a\nb", 8, {{N::kLine, "a", 1, true}, {N::kLine, "b", 2, false}, {N::kEnd, "", 2, false}}},
        {"\n\n", 8, {{N::kLine, "", 1, true}, {N::kLine, "", 2, true}, {N::kEnd, "", 2, false}}},
        {"x\r\n", 8, {{N::kLine, "x\r", 1, true}, {N::kEnd, "", 1, false}}},
        {std::string("a\0b\n", 4), 8, {{N::kLine, std::string("a\0b", 3), 1, true},
                                       {N::kEnd, "", 1, false}}},
        {"abcd", 4, {{N::kLine, "abcd", 1, false}, {N::kEnd, "", 1, false}}},
        {"abcd\nabcde\nz\n", 4, {{N::kLine, "abcd", 1, true}, {N::kTooLong, "", 2, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.input << "', limit " << c.limit);
        LineReader text(c.input, c.limit);
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(c.input.data(), 1, c.input.size(), f);
        std::rewind(f);
        LineReader stream(f, c.limit);
        for (LineReader* lines : {&text, &stream}) {
            const std::vector<Got> got = read_all(*lines);
            ASSERT_EQ(got.size(), c.expected.size());
            for (size_t k = 0; k < got.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(got[k].next, c.expected[k].next);
                EXPECT_EQ(got[k].line, c.expected[k].line);
                EXPECT_EQ(got[k].number, c.expected[k].number);
                if (got[k].next == N::kLine) {
                    EXPECT_EQ(got[k].terminated, c.expected[k].terminated);
                }
            }
        }
        std::fclose(f);
    }
}

// A line of any length costs no more than the limit: the reader stops one byte past it, and
// says why in the words the tools print.
TEST(LineReader, StopsInsideALongLine) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string line(1 << 20, '#');
    std::fputs(("ok\n" + line + "\nnext\n").c_str(), f);
    std::rewind(f);
    LineReader lines(f);
    EXPECT_EQ(lines.next(), LineReader::Next::kLine);
    EXPECT_EQ(lines.next(), LineReader::Next::kTooLong);
    EXPECT_EQ(lines.number(), 2);
    EXPECT_LE(lines.line().size(), toolfiles::kMaxLineLength);
    EXPECT_EQ(std::ftell(f), static_cast<long>(3 + toolfiles::kMaxLineLength + 1));
    EXPECT_EQ(lines.too_long_reason(), "line longer than 4096 characters");
    std::fclose(f);
}

TEST(LineReader, AStreamThatCannotBeReadIsAnError) {
    char templ[] = "/tmp/line-reader-test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    FILE* f = std::fopen(templ, "r");  // a directory opens, but does not read
    ASSERT_NE(f, nullptr);
    LineReader lines(f);
    EXPECT_EQ(lines.next(), LineReader::Next::kError);
    EXPECT_EQ(lines.error(), EISDIR);
    std::fclose(f);
    rmdir(templ);
}

}  // namespace
