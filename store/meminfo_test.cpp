// The memory report with the table store's tables installed.
#include "runtime/meminfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"
#include "runtime/inbox.h"
#include "store/store_install.h"

namespace {

int seven() { return 7; }
int eleven() { return 11; }

TEST(Meminfo, ListsEveryCountThenEveryTable)
{
    store_install();
    meminfo_set_counter(MEMINFO_CONFMIXS, seven);
    meminfo_set_counter(MEMINFO_SESSIONS, eleven);
    str out;
    get_meminfo(out);
    std::string text = to_std(out);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), static_cast<size_t>(MEMINFO_ITEM_COUNT) + 32);
    EXPECT_EQ(lines[0], "call_port_index: 0");
    EXPECT_EQ(lines[MEMINFO_CONFMIXS], "confmixs: 7");
    EXPECT_EQ(lines[MEMINFO_SESSIONS], "sessions: 11");
    EXPECT_EQ(lines[MEMINFO_CTRL_QUEUE], "ctrl_queue: " + std::to_string(ctrl_inbox_length()));
    EXPECT_EQ(lines[MEMINFO_TIMEOUT_OBJECTS].rfind("timeout_objects: ", 0), 0u);
    // Tables report their index summary; a table the store lacks, nothing.
    EXPECT_EQ(lines[MEMINFO_ITEM_COUNT].rfind("domains: idx=", 0), 0u);
    EXPECT_EQ(lines.back(), "csta_sessions: ");
    meminfo_set_counter(MEMINFO_CONFMIXS, nullptr);
    meminfo_set_counter(MEMINFO_SESSIONS, nullptr);
}

} // namespace
