#include "support/expected.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace zeph {
namespace {

Expected<int> parse_digit(char c) {
    if (c < '0' || c > '9') return fail(ErrorKind::InvalidData, std::string("not a digit: ") + c);
    return c - '0';
}

Expected<int> sum_two(const char* s) {
    int a = ZEPH_TRY(parse_digit(s[0]));
    int b = ZEPH_TRY(parse_digit(s[1]));
    return a + b;
}

TEST(Expected, ValueErrorAndPropagation) {
    EXPECT_EQ(*sum_two("34"), 7);
    auto bad = sum_two("3x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(bad.error().message, "not a digit: x");
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Expected, MonadicOperations) {
    auto doubled = parse_digit('4').transform([](int v) { return v * 2; });
    EXPECT_EQ(*doubled, 8);
    auto chained = parse_digit('4').and_then([](int v) -> Expected<std::string> { return std::to_string(v); });
    EXPECT_EQ(*chained, "4");
    auto recovered = parse_digit('z').or_else([](const Error&) -> Expected<int> { return 0; });
    EXPECT_EQ(*recovered, 0);
    auto failed_chain = parse_digit('z').and_then([](int) -> Expected<int> { return 1; });
    EXPECT_FALSE(failed_chain);
}

TEST(Expected, MoveOnlyValuesAndVoid) {
    Expected<std::unique_ptr<int>> p = std::make_unique<int>(5);
    auto owned = std::move(p).value();
    EXPECT_EQ(*owned, 5);

    Expected<void> ok;
    EXPECT_TRUE(ok.has_value());
    Expected<void> bad = fail(ErrorKind::WriteZero, "write zero");
    EXPECT_EQ(bad.error().kind, ErrorKind::WriteZero);
    auto next = ok.and_then([]() -> Expected<int> { return 3; });
    EXPECT_EQ(*next, 3);
}

TEST(Error, OsErrorsKeepCodeAndKind) {
    Error e = Error::from_os(ENOENT, "open x");
    EXPECT_EQ(e.kind, ErrorKind::NotFound);
    EXPECT_EQ(e.os_code, ENOENT);
    EXPECT_EQ(e.message, "open x: No such file or directory (os error 2)");
    EXPECT_EQ(e.with_prefix("ensure_daemon: ").message, "ensure_daemon: open x: No such file or directory (os error 2)");
    EXPECT_EQ(Error::from_os(ECONNREFUSED).kind, ErrorKind::NotFound);
}

}  // namespace
}  // namespace zeph
