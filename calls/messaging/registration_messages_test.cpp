// WIRE_REGISTER_RESPONSE as the server side reads it, through the independent
// reader.
#include "calls/messaging/registration_messages.h"

#include <gtest/gtest.h>

#include "calls/messaging/command_test_util.h"
#include "runtime/wire_schema.h"

using namespace messaging_test;

// The answers are posted first and then read back as text, so the field numbers and their order
// are pinned as well as the values.
TEST(RegistrationMessages, AnswerEncoding)
{
    inbox_recorder recorder{ false, false };
    register_request r;
    r.call_id = str_from_cstr("a84b4c76e66710@pc33");
    // 4294967295 is the largest uint32_t; the expected 36="4294967295" shows that cseq is written
    // unsigned, not as -1.
    post_register_response(r, 4294967295u, 403, str_from_cstr("Too Many Registrations"), 3600);
    // An empty Call-ID, cseq 0 and lifetime 0 are still written as fields, not left out.
    r.call_id = str_from_cstr("");
    post_register_response(r, 0, 200, str_from_cstr("Ok"), 0);
    std::vector<std::string> lines = command_test::read_back(recorder);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"(45 19="a84b4c76e66710@pc33" 36="4294967295" 26="403" 51="Too Many Registrations" 50="3600")",
                         R"(45 19="" 36="0" 26="200" 51="Ok" 50="0")" }));
    post_register_response(r, 9, 489, str_from_cstr("Bad Event"), 0);
    recorder.drain();
    std::vector<posted> got = recorder.take_commands();
    // The first two answers are still in the recorder after read_back, so three are checked
    // against the schema.
    ASSERT_EQ(got.size(), 3u);
    for (const posted& p : got)
        command_test::expect_follows(p, wire_register_response);
}
