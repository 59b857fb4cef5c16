// Fax sending read back by libtiff's own tools: a service call to a fax
// number codes its pages, and the bytes it hands the media side decode with
// fax2tiff to the pages it was given (tiffinfo reads the size).
#include <gtest/gtest.h>

#include <map>

#include "calls/call_records.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_services.h"
#include "calls/control/control_test_util.h"
#include "features/servicecalls/service_calls.h"
#include "media/fax/fax_test_util.h"
#include "media/fax/t4_encode.h"
#include "runtime/wire_schema.h"

namespace {

using namespace control_test;

str media_coder(const str& bitmap, int width, int height)
{
    t4_encoder e;
    t4_encoder_init(e, bitmap, width, height);
    return t4_encode_page(e);
}

// Squares of size pixels, black where row and column square parity differ.
std::string checkerboard(int lines, int size)
{
    std::string out(216u * static_cast<size_t>(lines), '\0');
    for (int y = 0; y < lines; y++)
        for (int x = 0; x < 1728; x++)
            if (((x / size) + (y / size)) % 2 == 1)
                out[static_cast<size_t>(y) * 216 + static_cast<size_t>(x / 8)] |=
                    static_cast<char>(0x80 >> (x % 8));
    return out;
}

TEST(FaxSend, Fax2tiffReadsThePagesTheCallSends)
{
    if (!fax_test::have_tools("fax2tiff tiffcp tiffinfo"))
        GTEST_SKIP() << "libtiff-tools or python3-pil missing";
    auto h = std::make_unique<harness>();
    clear_table(registrations);
    caller_install();
    auto saved = call_hooks.code_fax_page;
    call_hooks.code_fax_page = media_coder;
    int fax = h->add_extension("300");
    int r = create_row(registrations, false);
    set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
    set(registrations, r, registrations_tuser, str_from_int(fax), false, false);
    set(registrations, r, registrations_fuser, str_from_int(fax), false, false);
    set(registrations, r, registrations_contact, S("<sip:300@127.0.0.1:5070>"), false, false);
    set(registrations, r, registrations_callid, S("reg300@fax"), false, false);
    set(registrations, r, registrations_socket, S("udp:1"), false, false);

    // A full page, and a short one that goes out filled with white lines.
    std::vector<std::string> pages = { checkerboard(1145, 16), checkerboard(100, 3) };
    caller_leg* view = nullptr;
    caller_start_call(view, fax, S("<sip:300@pbx.example>"), S("<sip:fax@pbx.example>"), S("fax-call"));
    ASSERT_NE(view, nullptr);
    int call = find_row(cobjs, cobjs_id.name, S("fax-call"));
    h->commands();
    ASSERT_TRUE(send_fax_call(view, S("300"), { from_std(pages[0]), from_std(pages[1]) }, 60));
    caller_leg_destroy(view);
    int leg = find_row(legs, legs_ref.name, str_from_int(call));
    ASSERT_NE(leg, 0);
    set(legs, leg, legs_id, S("12"), false, false);
    leg_response answer;
    answer.leg = S("12");
    answer.code = 200;
    const call_service* s = call_service_of(S("caller"));
    call_view* v = s->create(call, 0);
    s->on_answered(v, answer);
    s->destroy(v);

    std::vector<std::string> sent;
    for (const auto& p : h->commands()) {
        if (p.code != WIRE_ADD_FAX_PAGE)
            continue;
        std::map<int, std::string> f(p.values.begin(), p.values.end());
        EXPECT_EQ(f[ADD_FAX_PAGE_PORT], "12");
        EXPECT_EQ(f[ADD_FAX_PAGE_COUNT], "2");
        sent.push_back(f[ADD_FAX_PAGE_PAGE]);
    }
    call_hooks.code_fax_page = saved;
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(i);
        std::string name = "sent" + std::to_string(i);
        std::string want = pages[i];
        want.resize(216u * 1145, '\0');
        fax_test::write_file(name + ".g3", sent[i]);
        fax_test::write_file(name + "_want.raw", want);
        std::string report = run("fax2tiff -v -M -1 -X 1728 -o " + name + ".tif " + name + ".g3 2>&1");
        EXPECT_NE(report.find("\n0 total bad rows\n"), std::string::npos) << report;
        std::string info = run("tiffinfo " + name + ".tif 2>&1");
        EXPECT_NE(info.find("Image Width: 1728"), std::string::npos) << info;
        ASSERT_TRUE(run_ok("tiffcp -c none " + name + ".tif " + name + "_plain.tif"));
        // fax2tiff reads the last five of the six end-of-line codes as five
        // white rows past the page.
        EXPECT_EQ(run(fax_test::peer("raw " + name + "_plain.tif " + name + "_back.raw")), "1728 1150\n");
        EXPECT_EQ(run(fax_test::peer("compare " + name + "_want.raw " + name + "_back.raw 1728")), "0 5 0\n");
    }
    hangup_call(call, 200, S("Ok"), true);
    clear_call_services();
    clear_table(registrations);
}

} // namespace
