// The new-voicemail event to the account's WebSocket clients, on the chat
// harness (connections in the real table, a recorder as frame writer).
#include "features/mailbox/message_waiting.h"

#include <gtest/gtest.h>

#include "features/mailbox/mailbox_test_util.h"

namespace {

using namespace mailbox_test;

TEST(MessageWaiting, ConnectedClientsOfTheAccountHearNewVoicemail)
{
    harness h;
    int owner = h.account("101");
    int other = h.account("102");
    h.app(owner, "tok-a");
    h.app(owner, "tok-b");
    h.websocket(7, owner, "tok-a");
    h.websocket(8, other, "tok-x");
    h.websocket(9, owner, "wrtc-1");
    for (int row : { 0, 5 }) {
        SCOPED_TRACE(row);
        sent().clear();
        notify_new_voicemail(owner, row);
        EXPECT_EQ(sent(), (std::vector<std::string>{ "ws 7 1 {\"action\":\"new-vm\"}",
                                                      "ws 9 1 {\"action\":\"new-vm\"}" }));
    }
}

} // namespace

namespace {

TEST(MessageWaiting, LastCallRecordOnlyForAnAccountThatHasOne)
{
    harness h;
    int owner = h.account("101");
    int other = h.account("102");
    paged_delete_all_rows(cdre);
    int row = paged_create_row(cdre, false);
    paged_set(cdre, row, cdre_u.name, str_from_int(owner), true);
    EXPECT_TRUE(mail_last_call_record(owner));
    EXPECT_FALSE(mail_last_call_record(other));
    paged_delete_all_rows(cdre);
}

} // namespace
