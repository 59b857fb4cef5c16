// Entry point of the folder test programs. One program holds every test file
// of its folder; ctest runs it once per file with --test-file=<path>, so a
// crash in one file never hides the others' results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

static bool ends_with_path(const char* file, const std::string& want)
{
    size_t n = strlen(file);
    if (n < want.size() || file + n - want.size() != want)
        return false;
    // Whole path components only: "str_test.cpp" must not match "xstr_test.cpp".
    return n == want.size() || file[n - want.size() - 1] == '/';
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string file;
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--test-file=", 12) == 0)
            file = argv[i] + 12;
    if (file.empty())
        return RUN_ALL_TESTS();

    testing::UnitTest* unit = testing::UnitTest::GetInstance();
    std::string filter;
    for (int s = 0; s < unit->total_test_suite_count(); s++) {
        const testing::TestSuite* suite = unit->GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); t++) {
            const testing::TestInfo* info = suite->GetTestInfo(t);
            if (!ends_with_path(info->file(), file))
                continue;
            if (!filter.empty())
                filter += ':';
            filter += std::string(info->test_suite_name()) + "." + info->name();
        }
    }
    // No match means a wrong path or a file without tests: never a silent pass.
    if (filter.empty()) {
        fprintf(stderr, "No tests found in %s\n", file.c_str());
        return 1;
    }
    GTEST_FLAG_SET(filter, filter);
    return RUN_ALL_TESTS();
}
