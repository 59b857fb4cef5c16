// The generated tables: every value against the data file it was made
// from (and the shared original when it sits beside the checkout), the
// tables with a closed form recomputed, and the data file's own checker.
#include "media/g729a/g729a_tables.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "core/shell_test_util.h"

namespace {

// Holds a table by untyped address, so tables of differing shape and element size fit one list.
// The wide flag must match the real element type, since value_at casts by it.
struct table_view {
    const char* file_name;
    const void* data;
    int count;
    bool wide; // int32
};

// Counts are of single numbers, whatever the table's shape: fg is indexed [2][4][10] further down
// and so is listed as 80. Names are those the data file uses.
const table_view views[] = {
    {"hamwindow", g729a_analysis_window, 240, false},
    {"lag_h", g729a_lag_window_high, 10, false},
    {"lag_l", g729a_lag_window_low, 10, false},
    {"table", g729a_full_cosine_table, 65, false},
    {"slope", g729a_full_arccos_slope, 64, false},
    {"table2", g729a_cosine_table, 64, false},
    {"slope_cos", g729a_cosine_slope, 64, false},
    {"slope_acos", g729a_arccos_slope, 64, false},
    {"lspcb1", g729a_lsf_codebook1, 1280, false},
    {"lspcb2", g729a_lsf_codebook2, 320, false},
    {"fg", g729a_ma_predictor, 80, false},
    {"fg_sum", g729a_ma_predictor_sum, 20, false},
    {"fg_sum_inv", g729a_ma_predictor_sum_inverse, 20, false},
    {"grid", g729a_lsp_grid, 51, false},
    {"freq_prev_reset", g729a_lsf_reset_vector, 10, false},
    {"inter_3l", g729a_pitch_interp_filter, 31, false},
    {"pred", g729a_energy_predictor, 4, false},
    {"gbk1", g729a_gain_codebook1, 16, false},
    {"gbk2", g729a_gain_codebook2, 32, false},
    {"map1", g729a_gain_map1, 8, false},
    {"map2", g729a_gain_map2, 16, false},
    {"coef", g729a_gain_presel_coef, 4, false},
    {"L_coef", g729a_gain_presel_coef32, 4, true},
    {"thr1", g729a_gain_threshold1, 4, false},
    {"thr2", g729a_gain_threshold2, 8, false},
    {"imap1", g729a_gain_unmap1, 8, false},
    {"imap2", g729a_gain_unmap2, 16, false},
    {"b100", g729a_postprocess_b, 3, false},
    {"a100", g729a_postprocess_a, 3, false},
    {"b140", g729a_preprocess_b, 3, false},
    {"a140", g729a_preprocess_a, 3, false},
    {"bitsno", g729a_parameter_bits, 11, false},
    {"tabpow", g729a_power2_table, 33, false},
    {"tablog", g729a_log2_table, 33, false},
    {"tabsqr", g729a_inverse_sqrt_table, 49, false},
    {"tab_zone", g729a_taming_zone, 153, false},
};

// A line with a single # opens a table and the lines of numbers after it are appended to that
// table. A file that can't be opened gives an empty map, which the size check in expect_same_as
// turns into a failure.
std::map<std::string, std::vector<long>> read_tables(const std::string& path)
{
    std::map<std::string, std::vector<long>> out;
    std::ifstream in(path);
    std::string line, current;
    while (std::getline(in, line)) {
        // Tested before the single #, or a ## line would open a table named "#".
        if (line.rfind("##", 0) == 0 || line.empty())
            continue;
        if (line[0] == '#') {
            std::istringstream head(line.substr(1));
            head >> current;
            // Makes the entry even if no numbers follow, so an empty table is still counted and
            // then fails on its length.
            out[current];
            continue;
        }
        std::istringstream values(line);
        long v;
        while (values >> v)
            out[current].push_back(v);
    }
    return out;
}

long value_at(const table_view& t, int i)
{
    return t.wide ? static_cast<const int32_t*>(t.data)[i] : static_cast<const int16_t*>(t.data)[i];
}

void expect_same_as(const std::string& path)
{
    auto file = read_tables(path);
    // Equal sizes here, with each name found below, mean that the file has no table missing from
    // views either.
    ASSERT_EQ(file.size(), sizeof views / sizeof views[0]) << path;
    for (const table_view& t : views) {
        SCOPED_TRACE(t.file_name);
        auto it = file.find(t.file_name);
        ASSERT_NE(it, file.end());
        // Fatal on purpose: the loop below indexes the file's values up to t.count.
        ASSERT_EQ(static_cast<int>(it->second.size()), t.count);
        for (int i = 0; i < t.count; i++)
            ASSERT_EQ(value_at(t, i), it->second[i]) << "entry " << i;
    }
}

// The shared test data sits beside the checkout.
std::string shared_tables_dir()
{
    std::string beside = source_path("../shared/testdata/g729a");
    return std::ifstream(beside + "/tables.txt").good() ? beside : "/work/shared/testdata/g729a";
}

TEST(G729aTables, EveryValueAsInTheDataFile)
{
    // A fatal failure inside expect_same_as leaves only that function, so the second file is still
    // compared.
    expect_same_as(source_path("media/g729a/tables.txt"));
    std::string original = shared_tables_dir() + "/tables.txt";
    if (std::ifstream(original).good())
        expect_same_as(original);
}

TEST(G729aTables, DataFilesPassTheirChecker)
{
    std::string checker = shared_tables_dir() + "/check_tables.py";
    if (!std::ifstream(checker).good())
        GTEST_SKIP() << "no " << checker;
    for (const std::string& file : {shared_tables_dir() + "/tables.txt", source_path("media/g729a/tables.txt")}) {
        SCOPED_TRACE(file);
        // The shell adds the checker's exit status to the captured text, so that its message and
        // its status can both be tested below.
        std::string out = run("python3 " + checker + " " + file + " 2>&1; echo rc=$?");
        // 36 is the number of rows in views; a new table changes both.
        EXPECT_NE(out.find("OK: 36 tables"), std::string::npos) << out;
        EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    }
}

long rnd(double x) { return static_cast<long>(std::floor(x + 0.5)); }

TEST(G729aTables, ComputableTablesFromTheirFormulas)
{
    for (int i = 0; i <= 32; i++) {
        SCOPED_TRACE(i);
        // The last entry would be 16384 * 2 = 32768, one more than an int16_t holds, hence the cap
        // at 32767. The same cap serves the other tables that reach 1.0.
        EXPECT_EQ(g729a_power2_table[i], std::min(32767L, rnd(16384 * std::pow(2.0, i / 32.0))));
        EXPECT_NEAR(g729a_log2_table[i], std::min(32767L, rnd(32768 * std::log2(1 + i / 32.0))), 1);
    }
    // The argument runs from 1 to 4 in sixteenths: entry 0 is capped to 32767 and entry 48 is
    // 32768 / 2 = 16384.
    for (int i = 0; i <= 48; i++)
        EXPECT_EQ(g729a_inverse_sqrt_table[i], std::min(32767L, rnd(32768 / std::sqrt(1 + i / 16.0)))) << i;
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(g729a_cosine_table[i], std::min(32767L, rnd(32768 * std::cos(i * M_PI / 64)))) << i;
    for (int n = 0; n < 240; n++) {
        // Half a Hamming window rises over 200 samples, from 0.08 (2621) at n = 0, then a quarter
        // cosine falls over the last 40, starting at 1.0 for n = 200.
        double w = n < 200 ? 0.54 - 0.46 * std::cos(2 * M_PI * n / 399) : std::cos(2 * M_PI * (n - 200) / 159);
        EXPECT_NEAR(g729a_analysis_window[n], std::min(32767L, rnd(32768 * w)), 1) << n;
    }
    for (int i = 1; i <= 10; i++) {
        // A Gaussian lag window for 60 Hz at 8000 samples a second, scaled by 2^31; the division
        // by 1.0001 is the white-noise correction.
        double want = 2147483648.0 * std::exp(-0.5 * std::pow(2 * M_PI * 60 * i / 8000, 2)) / 1.0001;
        EXPECT_GE(g729a_lag_window_low[i - 1], 0);
        // The 32-bit value is split into a high word and a low part of 15 bits, so the low part
        // weighs 2, not 1.
        EXPECT_NEAR(g729a_lag_window_high[i - 1] * 65536.0 + g729a_lag_window_low[i - 1] * 2, want, 64) << i;
    }
    // The ends are fixed at 32760 either way, not at the rounded cosine, so the loop below leaves
    // them out.
    EXPECT_EQ(g729a_lsp_grid[0], 32760);
    EXPECT_EQ(g729a_lsp_grid[50], -32760);
    for (int k = 1; k < 50; k++)
        EXPECT_NEAR(g729a_lsp_grid[k], rnd(32768 * std::cos(k * M_PI / 50)), 1) << k;
    for (int i = 0; i < 153; i++)
        EXPECT_EQ(g729a_taming_zone[i], std::min(i / 40, 3)) << i;
    // Ten evenly spaced frequencies strictly between 0 and pi, with 8192 standing for 1.0: the
    // first is pi / 11 * 8192, about 2340.
    for (int i = 0; i < 10; i++)
        EXPECT_NEAR(g729a_lsf_reset_vector[i], (i + 1) * M_PI / 11 * 8192, 1) << i;
    for (int m = 0; m < 2; m++)
        for (int j = 0; j < 10; j++) {
            // What the four predictor coefficients leave of 1.0, which is 32768 here.
            int sum = 32768;
            for (int k = 0; k < 4; k++)
                sum -= g729a_ma_predictor[m][k][j];
            EXPECT_NEAR(g729a_ma_predictor_sum[m][j], sum, 4);
            // Taken from the stored sum, not the recomputed one, with 4096 as 1.0: a sum of 16384
            // would give 8192.
            EXPECT_NEAR(g729a_ma_predictor_sum_inverse[m][j], rnd(4096.0 * 32768 / g729a_ma_predictor_sum[m][j]), 3);
        }
    int bits = 0;
    for (int16_t b : g729a_parameter_bits)
        bits += b;
    // 80 bits fill the 10 bytes of one frame.
    EXPECT_EQ(bits, 80);
    // Getting each i back also shows that no two entries of the map are equal.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(g729a_gain_unmap1[g729a_gain_map1[i]], i);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(g729a_gain_unmap2[g729a_gain_map2[i]], i);
}

} // namespace
