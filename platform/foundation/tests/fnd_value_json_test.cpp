// Values through JSON and keyed archives: round trips, what each format
// refuses, and bad input that must fail cleanly.
#include <gtest/gtest.h>

#include <string>

#include "fnd_archive.h"
#include "fnd_json.h"
#include "fnd_object.h"

using namespace fnd;

// Shared by the JSON and the archive round trips, so it holds only kinds that both formats can
// carry; the archive test adds the rest itself.
static Value sample()
{
    Value v;
    v.set("null", Value());
    v.set("yes", true);
    v.set("neg", int64_t(-42));
    // This is 2^64 - 1: too large for int64_t, and a double would round it, so only an unsigned
    // integer brings it back intact.
    v.set("big", uint64_t(18446744073709551615ull));
    v.set("pi", 3.141592653589793);
    v.set("text", "中文 \"quoted\"\n\x01");
    Value list;
    list.append(1);
    // Makes the list [1, ["x", {"k": 2.5}]], so 2.5 is reached through ["list"][1][1]["k"].
    list.append(Value(Array{"x", Value(Dictionary{{"k", 2.5}})}));
    v.set("list", list);
    return v;
}

TEST(FndJson, RoundTripKeepsEveryJsonKind)
{
    std::string text;
    ASSERT_TRUE(jsonWrite(sample(), &text));
    Value back;
    ASSERT_TRUE(jsonParse(text, &back));
    EXPECT_EQ(back, sample());
    // Equality compares numbers by value across kinds, so it would not notice a changed kind; the
    // kinds need checks of their own.
    EXPECT_EQ(back["big"].type(), Value::Type::UInt);
    EXPECT_EQ(back["neg"].type(), Value::Type::Int);
    EXPECT_EQ(back["list"][1][1]["k"].asDouble(), 2.5);
}

TEST(FndJson, ParsesTopLevelScalarsAndEscapes)
{
    Value v;
    // The raw literal keeps the backslashes, so it is jsonParse that has to decode both escapes.
    ASSERT_TRUE(jsonParse(R"("\u4e2d\n")", &v));
    EXPECT_EQ(v.asString(), "中\n");
    ASSERT_TRUE(jsonParse(" 12 ", &v));
    EXPECT_EQ(v.asInt(), 12);
}

TEST(FndJson, BadInputFailsWithoutTouchingTheResult)
{
    // In order: no value, an unclosed object, a trailing comma, a missing colon, a cut-off
    // literal, a byte that is not UTF-8, text after the value and a leading zero.
    const char *bad[] = {"", "{", "[1,]", "{\"a\" 1}", "nul", "\"\xff\"", "[1] 2", "01"};
    for (const char *text : bad) {
        Value v = "kept";
        std::string error;
        EXPECT_FALSE(jsonParse(text, &v, &error)) << text;
        EXPECT_EQ(v.asString(), "kept");
        EXPECT_FALSE(error.empty());
    }
    // The limit has to lie between the 100 levels accepted below and these 100000.
    std::string deep(100000, '[');
    Value v;
    EXPECT_FALSE(jsonParse(deep, &v)) << "nesting is bounded";
    std::string ok_depth = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(jsonParse(ok_depth, &v));
}

TEST(FndJson, WriterRefusesWhatJsonCannotHold)
{
    std::string out = "kept";
    EXPECT_FALSE(jsonWrite(Value(Data{1, 2}), &out));
    EXPECT_FALSE(jsonWrite(Value(Date{5}), &out));
    // The division gives infinity, for which JSON has no number. It sits inside an array, so a
    // refusal from a nested level must also leave out untouched.
    EXPECT_FALSE(jsonWrite(Value(Array{Value(1.0 / 0.0)}), &out));
    EXPECT_EQ(out, "kept");
}

TEST(FndArchive, RoundTripKeepsDataDatesErrorsAndIntegerKinds)
{
    Value v = sample();
    v.set("data", Data{0, 1, 2, 0xfe, 0xff});
    v.set("empty", Data{});
    v.set("when", Date{1234567890.5});
    v.set("err", Error{"NBGqmErrorDomain", 102403, "busy"});
    v.set("inf", 1.0 / 0.0);
    std::string text;
    ASSERT_TRUE(archiveEncode(v, &text));
    Value back;
    ASSERT_TRUE(archiveDecode(text, &back));
    EXPECT_EQ(back, v);
    EXPECT_EQ(back["data"].type(), Value::Type::Data);
    EXPECT_EQ(back["when"].asDate().seconds, 1234567890.5);

    EXPECT_FALSE(archiveEncode(Value(std::make_shared<Object>()), &text));
    // All five are well-formed JSON, so the refusal has to come from the archive's own checks.
    const char *bad[] = {"[\"d\",\"@@@\"]", "[\"x\",1]", "[\"a\",[[\"i\"]]]", "{}", "[\"m\",[]]"};
    for (const char *b : bad)
        EXPECT_FALSE(archiveDecode(b, &back)) << b;
}

TEST(FndArchive, Base64KnownVectors)
{
    // Lengths 1, 2 and 3 need two, one and no padding signs; foobar fills two whole groups.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto &[plain, coded] : cases) {
        Data d(plain.begin(), plain.end());
        EXPECT_EQ(base64Encode(d), coded);
        Data back;
        ASSERT_TRUE(base64Decode(coded, &back));
        EXPECT_EQ(back, d);
    }
    Data out;
    // One padding sign too few, then padding in the middle, then more data after the padding.
    EXPECT_FALSE(base64Decode("Zg=", &out));
    EXPECT_FALSE(base64Decode("Z=g=", &out));
    EXPECT_FALSE(base64Decode("Zg==Zg==", &out));
}

TEST(FndValue, NumbersCompareAcrossKindsAndObjectsByIdentity)
{
    EXPECT_EQ(Value(5), Value(uint64_t(5)));
    EXPECT_EQ(Value(5), Value(5.0));
    // Both sides have the same 64 bits, so a comparison that merely cast one to the other's type
    // would call them equal.
    EXPECT_NE(Value(-1), Value(uint64_t(18446744073709551615ull)));
    EXPECT_NE(Value(true), Value(1)) << "a flag is not a number";
    auto a = std::make_shared<Object>(), b = std::make_shared<Object>();
    EXPECT_EQ(Value(a), Value(a));
    EXPECT_NE(Value(a), Value(b));
    // 1e300 is far outside int64_t, where a plain cast is undefined in C++; the answer is held at
    // the largest value instead.
    EXPECT_EQ(Value(1e300).asInt(), INT64_MAX) << "no undefined conversion";
    EXPECT_TRUE(Value()["x"][3].isNull());
}
