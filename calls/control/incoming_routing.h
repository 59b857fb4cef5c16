// Incoming call routing: an admitted INVITE becomes a call object with the
// caller's leg and goes to the service that owns its destination.
// incoming_port_call runs its steps in this order (incoming_routing.cpp):
//   identify_caller     origin, domain, account, trunk; the To normalised
//   apply_hot_desking   the hot-desk extension calls for the phone's
//   present_parties     the parties normalised and as dialling shows them
//   log_incoming        "Incoming call in domain ..."
//   apply_trunk_rules   the dial plan, the trunk's credentials and "from_user"
//   find_destination    Teams, night mode, the request URI; emergency check
//   check_codecs        488 for an offer without a codec the call may use
//   seize_line          the trunk's CO line, or its fallback destination
//   check_limits        domain and extension call limits (not emergency)
//   create_call_object  the "cobjs" row
//   create_caller_leg   the caller's "legs" row
//   charge_inbound      the inbound rate of a trunk call
//   announce_new_call   the call state and the new-call web hooks
//   apply_intercom      auto-answer requests dial the intercom code
//   prepare_media       codecs and capture, the CO line, the rows written
//   hand_off            Replaces, Teams, the cell-phone menu, else dial_number
// A rejection before the call
// object exists is a final response on the port and leaves nothing; after
// that the call ends through hangup_call. Control side, under
// ctrl_run_mutex; the commands reach the server side in the order sent
// (credentials, codecs, capture, dialog state).
//
// Folders above are reached through routing_hooks (directed pickup, the
// cell-phone call-back, the star-code menu, the request URI's History-Info
// entry), null until filled. check_call_limits sends the trunk-call
// threshold notice through call_limits_threshold_notice; the emergency
// notice goes through emergency_hooks and call_hooks.send_action_url. CO
// lines, rates and trunk-call counts are the trunk side's (co_lines.h,
// trunk_limits.h); rates come through trunk_hooks.find_rate, null until
// billing exists.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct call_request;
struct call_view;
struct sip_uri;

// Always ends the request.
void incoming_port_call(const call_request& request, const str& score, const str& melody);
// Where the hand-off dials (dial_number); tests record here.
extern void (*routing_dial_number)(int account, int dial_plan, int call, const str& number);

// Command 37 with the trunk's credentials for the port; nothing for an
// empty trunk text or trunk 0.
void set_trunk_dialog_credentials(const str& port, const str& trunk);

// The leg a Replaces header names: the first leg with that Call-ID ("cid")
// whose call belongs to the domain, else the first outbound leg of the
// domain's first call object whose "id" is the Call-ID; 0 when none. A leg
// of another domain is never found, so no tenant takes over another's call.
int find_leg_by_call_id(int domain, const str& call_id);

// Moves leg new_leg into old_leg's call: its own call is hung up with 486,
// the leg is answered (200 "Ok") and its answer, marked internal, goes to
// the owning service through on_leg_response. Nothing when both legs
// already share a call.
void take_over_leg(int old_leg, int new_leg);

// What routing needs of the folders above calls/. Every entry starts null;
// the comment says what a null entry gives.
struct incoming_routing_services {
    // The leg of a ringing call of the named target that the account may
    // pick up. Null: 0 (nothing to pick up).
    int (*directed_pickup)(int account, int leg, const str& target, int flag) = nullptr;
    // Queues a service call of the kind for the account at wall time_ms.
    // Null: nothing is queued.
    void (*schedule_call)(uint64_t time_ms, int account, const str& kind, const str& number,
                          const str& extra) = nullptr;
    // Runs the star code on the star-code view of the call. Null: the call
    // ends with 404 "Not Found", as does a missing star-code service.
    void (*process_star_code)(call_view* view, const str& number, bool flag) = nullptr;
    // Adds the entry for the request URI to the History-Info entries.
    // Null: the request's entries are kept as they came.
    void (*history_info_add_request_uri)(std::vector<str>& list, const sip_uri& uri) = nullptr;
};
extern incoming_routing_services routing_hooks;
