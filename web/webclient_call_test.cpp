// The web client's call record: "idle" at start, shared copies, and the
// embedded DTLS state copied and destroyed with it.
#include "web/webclient_call.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

// Takes one record through init, copy, change and destroy, running the same checks over its text
// fields through a table of member pointers. The copy must share text blocks with its source until
// one side is changed, and destroying it must leave the source's DTLS state intact.
TEST(WebclientCall, InitCopyDestroy)
{
    static str webclient_call::* const texts[] = {
        &webclient_call::call_id, &webclient_call::sdp,    &webclient_call::ice_ufrag,
        &webclient_call::ice_pwd, &webclient_call::remote, &webclient_call::local,
        &webclient_call::branch,  &webclient_call::state,
    };
    webclient_call src;
    webclient_call_init(src);
    // The bound stops before the last entry, state, because that one starts as "idle" and not
    // empty.
    for (size_t i = 0; i + 1 < std::size(texts); i++)
        EXPECT_TRUE(string_is_empty(src.*texts[i]));
    EXPECT_EQ(to_std(src.state), "idle");
    EXPECT_FALSE(src.proxy_mode);
    EXPECT_EQ(src.cseq, 0u);
    EXPECT_EQ(src.dtls.verify_peer, 1);

    // Each field gets its own number, call_id "1" up to state "8", so a mixed-up copy would show.
    for (size_t i = 0; i < std::size(texts); i++)
        src.*texts[i] = str_from_int(static_cast<int>(i) + 1);
    src.proxy_mode = true;
    src.cseq = 7;
    tls_set_log_prefix(src.dtls, str_from_cstr("DTLS"));
    webclient_call dst;
    webclient_call_init(dst);
    webclient_call_copy(dst, src);
    EXPECT_TRUE(dst.proxy_mode);
    EXPECT_EQ(dst.cseq, 7u);
    EXPECT_EQ(dst.dtls.log_prefix.block, src.dtls.log_prefix.block);
    for (auto f : texts) {
        EXPECT_EQ((dst.*f).block, (src.*f).block);
        // Appending must detach the copy from the shared block: call_id becomes "1x" in dst and
        // stays "1" in src.
        append_cstr(dst.*f, "x");
        EXPECT_NE(to_std(dst.*f), to_std(src.*f));
    }
    webclient_call_destroy(dst);
    for (auto f : texts)
        EXPECT_TRUE(string_is_empty(dst.*f));
    EXPECT_EQ(to_std(src.dtls.log_prefix), "DTLS: ");
    // A fresh record after another's state changed still starts "idle".
    webclient_call fresh;
    webclient_call_init(fresh);
    EXPECT_EQ(to_std(fresh.state), "idle");
    webclient_call_destroy(fresh);
    webclient_call_destroy(src);
}
