// WIRE_SET_PASSWORD replaces a registration's credentials and challenges it
// again.
#include <gtest/gtest.h>

#include "core/test_util.h"
#include "media/srv/srv_command.h"
#include "runtime/record.h"
#include "sip/routing/srv_registration.h"

namespace {

// Records are built by hand and given straight to the handler. The old pair for 101 must vanish,
// not be merged: one old and two new pairs would make three.
TEST(SetPassword, ReplacesCredentialsAndChallengesAgain)
{
    clear_srv_registrations();
    srv_registration& r = srv_registrations[str_from_cstr("reg-1")];
    r.call_id = str_from_cstr("reg-1");
    r.credentials = { { str_from_cstr("101"), str_from_cstr("old") } };
    // Start values differ from 0 in both records, so the handler's write shows in the first and
    // its absence shows in the second.
    r.reauth_countdown = -1;
    srv_registration& other = srv_registrations[str_from_cstr("reg-2")];
    other.reauth_countdown = 5;

    // The records as post_set_password writes them.
    str value = tlv_append(64, str_from_cstr("reg-1"));
    // Users (153) and passwords (95) are repeated fields paired by their order: first with first,
    // second with second.
    append(value, tlv_append(153, str_from_cstr("101")));
    append(value, tlv_append(95, str_from_cstr("new")));
    append(value, tlv_append(153, str_from_cstr("001122334455")));
    append(value, tlv_append(95, str_from_cstr("dev")));
    soap_set_password(value);
    // ASSERT stops here on a wrong count, since the indexing below would read past the end.
    ASSERT_EQ(r.credentials.size(), 2u);
    EXPECT_EQ(to_std(r.credentials[0].first), "101");
    EXPECT_EQ(to_std(r.credentials[0].second), "new");
    EXPECT_EQ(to_std(r.credentials[1].first), "001122334455");
    EXPECT_EQ(to_std(r.credentials[1].second), "dev");
    EXPECT_EQ(r.reauth_countdown, 0) << "also from -1";
    EXPECT_EQ(other.reauth_countdown, 5);

    // A key that names no registration changes nothing.
    soap_set_password(tlv_append(64, str_from_cstr("gone")));
    // The handler looks the key up with find, so an unknown one adds no empty record.
    EXPECT_EQ(srv_registrations.size(), 2u);
    clear_srv_registrations();
}

} // namespace
