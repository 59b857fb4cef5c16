// The hook-slot check names an empty slot and counts a filled one.
#include "startup/hook_slots.h"

#include <gtest/gtest.h>

#include <string>

#include "net/sip_input.h"
#include "runtime/log_test_util.h"

namespace {

bool slot_filled(const char* name, bool& found)
{
    std::vector<hook_slot> slots;
    list_hook_slots(slots);
    found = false;
    for (const hook_slot& s : slots)
        if (std::string(s.name) == name) {
            found = true;
            return s.filled;
        }
    return false;
}

void record_capture(int, const str&, const socket_address&, const socket_address&) {}

TEST(HookSlots, AnEmptySlotIsNamedAndAFilledOneIsNot)
{
    log_capture_all();
    sip_input_services saved = sip_input_hooks;
    sip_input_hooks.post_pcap_add_sip = nullptr;
    bool found = false;
    EXPECT_FALSE(slot_filled("sip_input_hooks.post_pcap_add_sip", found));
    ASSERT_TRUE(found);
    int empty = report_empty_hook_slots();
    EXPECT_GE(empty, 1);
    EXPECT_TRUE(was_logged("Hook slot sip_input_hooks.post_pcap_add_sip is empty"));

    clear_log();
    sip_input_hooks.post_pcap_add_sip = record_capture;
    EXPECT_TRUE(slot_filled("sip_input_hooks.post_pcap_add_sip", found));
    EXPECT_EQ(report_empty_hook_slots(), empty - 1);
    EXPECT_FALSE(was_logged("Hook slot sip_input_hooks.post_pcap_add_sip is empty"));
    sip_input_hooks = saved;
    clear_log();
}

} // namespace
