// Big-number results against Python's integers (pow, divmod and products).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "hex.h"
#include "ov_bignum.h"
#include "ov_nn.h"

namespace
{

// Least significant digit first, so back() is the top digit; each digit is four bytes.
typedef std::vector<NN_DIGIT> Digits;

// Results are compared as strings, so each number needs one spelling: uppercase, without leading
// zeros, and "0" for zero. The digits {1, 0} encode to 0000000000000001 and come out as "1".
std::string digits_hex(const Digits &d)
{
    std::vector<uint8_t> bytes(d.size() * 4);
    NN_Encode(bytes.data(), (uint32_t)bytes.size(), d.data(), (uint32_t)d.size());
    std::string hex = to_hex(bytes.data(), bytes.size());
    size_t first = hex.find_first_not_of('0');
    hex = first == std::string::npos ? "0" : hex.substr(first);
    for (char &c : hex)
        c = (char)toupper(c);
    return hex;
}

// Random digits whose top digit is non-zero; a few patterns stress the
// quotient estimate of long division (top digits all ones or just one bit).
Digits random_digits(std::mt19937 &rng, uint32_t count)
{
    Digits d(count);
    // Pattern 0 sets every digit to all ones, 1 and 2 replace just the top digit, and 3 leaves the
    // digits random.
    uint32_t pattern = rng() % 4;
    for (auto &x : d)
        x = pattern == 0 ? 0xFFFFFFFFu : rng();
    if (pattern == 1)
        d.back() = 1;
    if (pattern == 2)
        d.back() = 0x80000000u;
    // Random digits can also be zero at the top. Ruling that out keeps the digit count exact and
    // means that divisors and moduli made here are never zero.
    if (!d.back())
        d.back() = 1;
    return d;
}

// Runs the reference over the lines and returns its answer lines.
std::vector<std::string> reference(const std::vector<std::string> &lines)
{
    char path[] = "/tmp/bignum_casesXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    {
        // The block closes the stream, and so flushes it, before the script opens the file.
        std::ofstream out(path);
        for (const auto &l : lines)
            out << l << "\n";
    }
    std::string output = command_output(std::string("/usr/bin/python3 ") + NIMBRA_TEST_DATA_DIR +
                                        "/bignum_reference.py " + path);
    unlink(path);
    std::vector<std::string> answers;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        answers.push_back(line);
    EXPECT_EQ(answers.size(), lines.size());
    // Callers index the answers by case number. After too few answers this fills up with empty
    // strings, so the comparisons fail instead of reading past the end.
    answers.resize(lines.size());
    return answers;
}

} // namespace

TEST(NNAgainstPython, MultDivAndModExp)
{
    // A fixed seed gives the same cases on every run.
    std::mt19937 rng(20240601);
    std::vector<std::string> lines, ours;
    for (int i = 0; i < 60; ++i) {
        uint32_t n = 1 + rng() % NN_MAX_DIGITS;
        Digits b = random_digits(rng, n), c = random_digits(rng, n);
        // The product of two n-digit numbers fits in 2n digits.
        Digits product(2 * n);
        NN_Mult(product.data(), b.data(), c.data(), n);
        lines.push_back("mult " + digits_hex(b) + " " + digits_hex(c));
        ours.push_back(digits_hex(product));

        // The dividend can have up to twice the maximum digits, the length of a full product. It
        // can also be shorter than the divisor, where the quotient is 0 and the remainder is the
        // dividend.
        uint32_t dn = 1 + rng() % NN_MAX_DIGITS, cn = 1 + rng() % (2 * NN_MAX_DIGITS);
        Digits dividend = random_digits(rng, cn), divisor = random_digits(rng, dn);
        Digits q(cn), r(dn);
        NN_Div(q.data(), r.data(), dividend.data(), cn, divisor.data(), dn);
        lines.push_back("divmod " + digits_hex(dividend) + " " + digits_hex(divisor));
        ours.push_back(digits_hex(q) + " " + digits_hex(r));

        // Base and modulus have the same number of digits, but the base may be the larger value,
        // so the reduction of the base is covered too.
        uint32_t mn = 1 + rng() % NN_MAX_DIGITS, en = 1 + rng() % NN_MAX_DIGITS;
        Digits base = random_digits(rng, mn), exp = random_digits(rng, en),
               mod = random_digits(rng, mn), result(mn);
        NN_ModExp(result.data(), base.data(), exp.data(), en, mod.data(), mn);
        lines.push_back("pow " + digits_hex(base) + " " + digits_hex(exp) + " " + digits_hex(mod));
        ours.push_back(digits_hex(result));
    }
    // The 180 cases, three from each pass, go to Python in a single run.
    auto answers = reference(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(ours[i], answers[i]) << lines[i];
}

TEST(RsaAgainstPython, PublicExponentAndRandomExponents)
{
    std::mt19937 rng(7);
    std::vector<std::string> lines, ours;
    // Computes our result at once and queues the case for the reference. A failed ASSERT leaves
    // just this lambda, before either list grows, so the two stay in step.
    auto run = [&](const std::string &b, const std::string &e, const std::string &m) {
        BIG_NUMBER base, exp, mod, out;
        get(&base, b.c_str(), (uint32_t)b.size());
        get(&exp, e.c_str(), (uint32_t)e.size());
        get(&mod, m.c_str(), (uint32_t)m.size());
        rsa(&out, &base, &exp, &mod);
        // Eight hex digits per word and the terminator.
        char text[8 * BIG_NUMBER_WORDS + 1];
        ASSERT_EQ(put(&out, text, sizeof(text)), 0);
        lines.push_back("pow " + b + " " + e + " " + m);
        ours.push_back(text);
    };
    // The login's shape: 24-digit halves under a 128-bit modulus.
    run("0123456789ABCDEF01234567", "10001", "6C09E3D2B71F58A4C30E9D6B2F147A8E");
    run("FEDCBA9876543210FEDCBA98", "10001", "6C09E3D2B71F58A4C30E9D6B2F147A8E");
    run("4", "10001", "1F1");
    for (int i = 0; i < 40; ++i) {
        // Leaves at least three words of the record above the modulus.
        uint32_t mn = 1 + rng() % (BIG_NUMBER_WORDS - 3);
        Digits mod = random_digits(rng, mn), base = random_digits(rng, mn);
        std::string m = digits_hex(mod), b = digits_hex(base);
        // Cuts the base to one hex digit fewer than the modulus: with 8 digits against 6,
        // substr(3) leaves 5. A one-digit modulus leaves nothing, and "2" is used instead.
        if (b.size() >= m.size())
            b = b.substr(1 + b.size() - m.size()); // keep the base below the modulus
        if (b.empty())
            b = "2";
        // Odd passes use the exponent 65537, even ones a random exponent of up to 128 bits.
        std::string e = i % 2 ? "10001" : digits_hex(random_digits(rng, 1 + rng() % 4));
        if (e == "1")
            e = "3";
        run(b, e, m);
    }
    auto answers = reference(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(ours[i], answers[i]) << lines[i];
}
