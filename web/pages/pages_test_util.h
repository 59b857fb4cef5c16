// The page forms' bench, on top of the REST bench (web/rest/rest_test_util.h:
// scratch store with the domain "pbx.example", fake connections whose
// answers are recorded, sessions of any level): a form poster that binds a
// session of a level, domain and account to a fresh connection and fills
// its fields.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "web/pages/form_posts.h"
#include "web/rest/rest_test_util.h"

namespace pages_test {

using fields = std::vector<std::pair<std::string, std::string>>;

class PagesTest : public rest_test::RestTest {
protected:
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
    static std::string setting(int index) { return to_std(ctrl_read_registry(index)); }
};

} // namespace pages_test
