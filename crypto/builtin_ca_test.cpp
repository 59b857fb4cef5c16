#include "crypto/builtin_ca.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/test_util.h"

namespace {

std::vector<std::string> split(const std::string& text)
{
    std::vector<str> blocks;
    builtin_ca_split(from_std(text), blocks);
    std::vector<std::string> out;
    for (const str& b : blocks)
        out.push_back(to_std(b));
    return out;
}

const std::string B = "-----BEGIN CERTIFICATE-----";
const std::string E = "-----END CERTIFICATE-----";

TEST(BuiltinCa, SplitsBundleIntoCrLfBlocks)
{
    static const struct {
        const char* name;
        std::string bundle;
        std::vector<std::string> want;
    } rows[] = {
        { "empty", "", {} },
        { "one with LF", B + "\nAAAA\nBB==\n" + E + "\n", { B + "\r\nAAAA\r\nBB==\r\n" + E + "\r\n" } },
        { "CR LF and trailing blanks", B + " \r\nAAAA\r\n" + E + "\r\n",
          { B + "\r\nAAAA\r\n" + E + "\r\n" } },
        { "no final line end", B + "\nAA\n" + E, { B + "\r\nAA\r\n" + E + "\r\n" } },
        { "comments and two blocks in order",
          "# ACME Root\n" + B + "\nAA\n" + E + "\n\n# Other\n" + B + "\nCC\n" + E + "\n",
          { B + "\r\nAA\r\n" + E + "\r\n", B + "\r\nCC\r\n" + E + "\r\n" } },
        { "other block types skipped",
          "-----BEGIN PRIVATE KEY-----\nKK\n-----END PRIVATE KEY-----\n" + B + "\nAA\n" + E + "\n",
          { B + "\r\nAA\r\n" + E + "\r\n" } },
        { "cut block dropped", B + "\nAA\n", {} },
        { "lost end restarts", B + "\nXX\n" + B + "\nAA\n" + E + "\n",
          { B + "\r\nAA\r\n" + E + "\r\n" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(split(r.bundle), r.want);
    }
}

TEST(BuiltinCa, ReadsTheSystemBundle)
{
    std::vector<str> blocks;
    builtin_ca_read(str_from_cstr("no-such-bundle.crt"), blocks);
    EXPECT_TRUE(blocks.empty());

    str bundle = str_from_cstr(builtin_ca_bundle_path);
    if (!file_exists(bundle))
        GTEST_SKIP() << "ca-certificates is not installed";
    builtin_ca_read(bundle, blocks);
    EXPECT_GT(blocks.size(), 50u);
    for (const str& b : blocks) {
        std::string text = to_std(b);
        ASSERT_EQ(text.rfind(B + "\r\n", 0), 0u);
        ASSERT_EQ(text.substr(text.size() - E.size() - 2), E + "\r\n");
        ASSERT_EQ(text.find('\n'), B.size() + 1);
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\n') {
                ASSERT_EQ(text[i - 1], '\r');
            }
        }
    }
}

} // namespace
