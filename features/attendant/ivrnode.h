// IVR nodes (call type "ivrnode"): a node answers with its announcement,
// turns every key, end of announcement ("E"), time-out ("T") and service
// call outcome ("H", "U", "P") into a one-character input, matches the
// collected inputs against its "match" patterns and hands a result to its
// answer list ("soap_uri"): local "action:" verbs and web services that
// answer over SOAP with files to play or a destination.
//
//   (dial) -match_from/match_to-> routed at once (record detached)
//   (dial) -csta "true"-> waiting for CSTA ("alerting") -answer-> announcement
//   (dial) -> announcement ("connected", "is" "announcement")
//   announcement -input matches-> answer list / dialled / hung up
//   announcement -end-> restarted, "E" input
//
// State in the call object: "is" the stage, "i1" the inputs collected
// (at most IVRNODE_MAX_INPUT characters; the oldest go first), "if" the
// files still to play. Destroy writes only what changed and commits once;
// a record whose `call` is 0 (handed on) or whose row is gone writes
// nothing. Log lines begin "IVR Node: " (category APP, global log and the
// node domain's). Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

struct ivrnode_leg {
    str leg_call_id;       // legs "id" of `leg`: names the leg in commands
    uint32_t call = 0;     // "cobjs" row; 0 once handed on
    uint32_t leg = 0;      // the argument, else the call's "leg"
    uint32_t account = 0;  // "iu": the node account
    uint32_t node_row = 0; // its "ivrnodes" row
    str state;             // "is": "" or "announcement"
    str digits;            // "i1"
    str playlist;          // "if"
    str loaded[3];         // "is", "if", "i1" as read
};

// A longer collection drops its oldest inputs: a looping announcement
// whose file is missing ends at once, every 10 ms, and would grow "i1"
// without bound.
constexpr int IVRNODE_MAX_INPUT = 64;

void ivrnode_leg_create(ivrnode_leg& record, int call, int leg);
void ivrnode_leg_destroy(ivrnode_leg& record);

// --- the node's events ---
void ivrnode_on_dial(ivrnode_leg& record, const str& unused);
void ivrnode_on_play_end(ivrnode_leg& record);
void ivrnode_on_timeout(ivrnode_leg& record, const str& type, const str& argument);
void ivrnode_on_dtmf(ivrnode_leg& record, const str& input);
void ivrnode_input(ivrnode_leg& record, const str& input);
void ivrnode_hangup_input(ivrnode_leg& record);
void ivrnode_csta_start(ivrnode_leg& record);
void ivrnode_on_ringing(ivrnode_leg& record);
void ivrnode_on_answered(ivrnode_leg& record);
void ivrnode_on_failed(ivrnode_leg& record, int code);
// The same for callers that hold only the call object id (the service
// calls): each builds the record, runs the event and destroys it.
void ivrnode_on_dial(int call, const str& unused);
void ivrnode_input(int call, const str& input);
void ivrnode_hangup_input(int call);
void ivrnode_csta_start(int call);

// --- steps ---
bool ivr_initial_match(ivrnode_leg& record, const str& number, const str& list);
bool ivrnode_play_next(ivrnode_leg& record);
void ivrnode_start_announcement(ivrnode_leg& record);
void ivrnode_arm_timeout(ivrnode_leg& record);
str ivrnode_wavfile(const ivrnode_leg& record);
// The node's "ivrnodes" column by name; "" when absent.
str ivrnode_setting(const ivrnode_leg& record, const char* column);
int ivrnode_domain(const ivrnode_leg& record);
// "IVR Node: " lines in category APP at that level.
void ivrnode_log(const ivrnode_leg& record, int level, const char* text);
void ivrnode_log1(const ivrnode_leg& record, int level, const char* format, const str& value);

// --- the answer list and the web callback (ivrnode_answer.cpp) ---
// use_list: work through the node's "soap_uri"; without it (or with an
// empty list) a non-empty input is dialled and the empty one hangs up.
void ivr_apply_answer(ivrnode_leg& record, const str& input, bool use_list);
// hangup_call 486 "Busy Here".
void ivrnode_hangup(ivrnode_leg& record);
// Dials the destination on behalf of the node; the record is detached.
void ivrnode_goto(ivrnode_leg& record, const str& destination);
// Form-decodes the value, then replaces "{name}" from the variables (an
// unknown name disappears); inserted text is never scanned again, and a
// "}" before the next "{" or a "{" without "}" ends the expansion.
str expand_ivr_placeholders(const str& value, const std::map<str, str>& variables);
void ivrnode_play_answer(ivrnode_leg& record, const str& playlist, const str& clear);
// The SOAP reply: context "call-object-id node-account-id". Acts only
// while the call is still at that node.
void web_callback(const str& context, int status, const str& body);
// The "url" action's reply: the same context and check.
void ivrnode_action_reply(const str& context, int status, const str& body);
// SOAP answers larger than this are refused (the call is hung up).
constexpr int IVRNODE_MAX_ANSWER = 1 << 20;
// The settable names of the "set" verb; credentials, PINs and the
// account's identity ("domain", "type", "id", "alias") are not among them.
bool ivrnode_settable(const str& name);

// --- recordings and click-to-node (ivrnode_click.cpp) ---
// "recordings/ivr%d.wav" with the node account id.
str ivrnode_recording_path(int account);
// The recording path for "wavfile", "" for every other field.
str ivrnode_field_file(int account, const str& field);
// Calls the number and puts the answering party into the node; the ring
// time is accepted and not used. False when the call could not be placed
// (logged, and the new call object hung up).
bool click_to_ivr_node(const str& call_id, int node, const str& number, const str& caller,
                       int ring_seconds);

// Registers the "ivrnode" and "alert" types and the hook entries.
void ivrnode_install();
