// The guides' shell lines in docs/ (the blocks between "<!-- run: begin -->"
// and "<!-- run: end -->") run as an operator would: on a daemon started on
// a working directory with nothing in it, after the README's first lines
// (log in, domain a.test, two extensions), each guide's blocks in turn,
// every line's exit status checked.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/doc_lines_util.h"
#include "tests/web_daemon_util.h"

namespace {

std::vector<std::string> guides()
{
    std::vector<std::string> names;
    std::string folder = source_path("docs");
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(DocsGuides, EveryRunBlockRunsOnAFreshDaemon)
{
    if (!have("curl") || !have("tar"))
        GTEST_SKIP() << "curl or tar missing";
    web_daemon web("docs_guides", "nothing");
    ASSERT_FALSE(web.dir.empty());
    ASSERT_TRUE(web.start({})) << web.log_text();
    std::string base = doc_shell_lines(read_file(source_path("README.md")), "from nothing: begin", "from nothing: end",
                                       web.http_port, web.dir);
    ASSERT_NE(base.find("SESSION="), std::string::npos) << "no first lines in the README";
    int blocks = 0;
    for (const std::string& name : guides()) {
        std::string lines =
            doc_shell_lines(read_file(source_path("docs/" + name)), "run: begin", "run: end", web.http_port, web.dir);
        if (lines.empty())
            continue;
        blocks++;
        // The README's lines give the guide its $PBX and $SESSION; their
        // output is not this guide's.
        std::string script = "set -eu\n{\n" + base + "} >/dev/null\nset -x\n" + lines;
        std::string file = web.dir + "/guide-" + name + ".sh";
        std::ofstream(file) << script;
        std::string out = run("cd '" + web.dir + "' && bash '" + file + "' 2>&1; echo \"exit=$?\"");
        EXPECT_NE(out.find("exit=0"), std::string::npos) << name << ":\n" << out << web.log_text();
    }
    EXPECT_GE(blocks, 2) << "the guides lost their run blocks";
    EXPECT_EQ(web.stop(), "") << web.log_text();
}
