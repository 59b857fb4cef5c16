// The REST JSON reader's two tests and the log masker.
#include "web/rest/rest_json.h"

#include <gtest/gtest.h>

#include "formats/json_value.h"
#include "web/rest/rest_test_util.h"

namespace {

using RestJson = rest_test::RestTest;

// Sends each body through rest_json_body_object and then the kind check. An accepted row must
// leave no reply, a refused one exactly one 400.
TEST_F(RestJson, SettingsMembersMustHaveTheirKinds)
{
    static const rest_member members[] = {
        { "name", JSON_STRING }, { "enabled", JSON_BOOLEAN }, { "count", JSON_NUMBER }, { "list", JSON_ARRAY },
    };
    struct row {
        const char* body;
        bool ok;
    };
    // A missing member passes, but one that is present as null does not, since null is a kind of
    // its own.
    const row rows[] = {
        { "{\"name\":\"a\",\"enabled\":true,\"count\":3,\"list\":[]}", true },
        { "{\"name\":\"a\",\"unknown\":[1,2]}", true },   // other names are not judged here
        { "{}", true },
        { "{\"name\":1}", false },
        { "{\"enabled\":\"true\"}", false },
        { "{\"count\":\"3\"}", false },
        { "{\"list\":{}}", false },
        { "{\"name\":null}", false },
        { "{\"Name\":1}", true },                        // names are exact
    };
    // All rows share this connection. The last row expects no reply after five refusals, so
    // replies must hand over only what came since the call before.
    connection& c = client();
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        json_value v;
        // Must pass first, so that a 400 counted below can only come from the kind check.
        ASSERT_TRUE(rest_json_body_object(c, str_from_cstr(r.body), v));
        EXPECT_EQ(rest_json_members_typed(c, v, members, 4), r.ok);
        std::vector<rest_test::rest_reply> answers = replies(c);
        if (r.ok) {
            EXPECT_TRUE(answers.empty()) << "the caller answers";
        } else {
            // Ends the test here on a wrong count, before answers[0] is read.
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].status, 400);
        }
    }
}

TEST(RestJsonMask, SecretValuesAreMasked)
{
    // The quotes belong to the mask, so a masked number, true or null turns into a string.
    const char* const M = "\"**********\"";
    struct row {
        std::string in;
        std::string want;
    };
    // The private_key row has a "}" inside a string: the depth goes 1, 2, then 1 at the array's
    // end and 0 at the object's, and the quoted bracket must not count. The web_PASS row holds an
    // escaped quote and blanks that must survive around the mask.
    const row rows[] = {
        { "{\"name\":\"a\",\"pass\":\"b\"}", std::string("{\"name\":\"a\",\"pass\":") + M + "}" },
        { "{\"web_PASS\" : \"x\\\"y\" , \"a\":1}", std::string("{\"web_PASS\" : ") + M + " , \"a\":1}" },
        { "{\"mb_pin\":1234,\"key\":true,\"token\":null}",
          std::string("{\"mb_pin\":") + M + ",\"key\":" + M + ",\"token\":" + M + "}" },
        { "{\"private_key\":{\"d\":\"x\",\"n\":[1,\"}\"]},\"z\":0}", std::string("{\"private_key\":") + M + ",\"z\":0}" },
        { "[{\"secret\":[\"a\",\"b\"]},{\"x\":{\"passwd\":\"c\"}}]",
          std::string("[{\"secret\":") + M + "},{\"x\":{\"passwd\":" + M + "}}]" },
        // Values are not names: a member whose value says "pass" stays.
        { "{\"x\":\"pass\",\"y\":[\"key\"]}", "{\"x\":\"pass\",\"y\":[\"key\"]}" },
        // Cut off at the end, as a long body's log detail is.
        { "{\"a\":1,\"password\":\"abcd", std::string("{\"a\":1,\"password\":") + M },
        { "{\"password\":", std::string("{\"password\":") + M },
        { "not json at all \"pin\" here", "not json at all \"pin\" here" },
        { "", "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(mask_secret_members(from_std(r.in))), r.want);
    }
}

} // namespace
