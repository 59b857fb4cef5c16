// The page forms' bench, on top of the REST bench (web/rest/rest_test_util.h:
// scratch store with the domain "pbx.example", fake connections whose
// answers are recorded, sessions of any level): a form poster that binds a
// session of a level, domain and account to a fresh connection and fills
// its fields, and the stand-ins' call list emptied for every test.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "web/pages/form_posts.h"
#include "web/pages/pending.h"
#include "web/rest/rest_test_util.h"

namespace pages_test {

using fields = std::vector<std::pair<std::string, std::string>>;

class PagesTest : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        pending_form_calls().clear();
    }
    // A connection with a session of that level (4: none at all) in
    // in_domain, for account, carrying the fields.
    connection& poster(int level, const fields& form, int in_domain = -1, int account = 0)
    {
        connection& c = client();
        if (level < SESSION_LOGIN)
            session(c, level, in_domain < 0 ? domain : in_domain, account);
        c.domain_id = in_domain < 0 ? domain : in_domain;
        for (const auto& [name, value] : form)
            c.variables[from_std(name)] = from_std(value);
        return c;
    }
    // The stand-ins called, as "handler arg|arg".
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (const form_call& call : pending_form_calls()) {
            std::string line = to_std(call.handler);
            for (size_t i = 0; i < call.args.size(); i++)
                line += (i == 0 ? " " : "|") + to_std(call.args[i]);
            out.push_back(line);
        }
        return out;
    }
    static std::string setting(int index) { return to_std(ctrl_read_registry(index)); }
};

} // namespace pages_test
