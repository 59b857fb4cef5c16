// What call control needs of the folders above it (statistics, record
// outputs, scripts, CRM, action URLs). Each owner fills its entries from
// its <folder>_install(); an empty entry is skipped, so until then these
// events go nowhere. Tests put recorders in and restore the record after.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct str_pair;
struct amount;
struct call_view;

struct call_upcalls {
    // Statistics: slot maxima of the call and leg counts (time in wall ms).
    void (*stats_record_global_calls)(uint64_t time, int calls, int legs) = nullptr;
    void (*stats_record_domain_calls)(uint64_t time, int domain, int calls, int legs) = nullptr;
    void (*stats_record_extension_calls)(int account) = nullptr;
    void (*stats_record_trunk_calls)(int trunk) = nullptr;

    // Record outputs.
    void (*write_leg_cdr)(int call, int leg) = nullptr;
    void (*send_call_cdr)(int domain, int cdr_row) = nullptr;
    void (*cdr_mail)(int cdre_row) = nullptr;
    void (*expire_call_records)(uint64_t now_ms) = nullptr;
    // The leg's "reci" list with every open recording given its length in
    // whole seconds up to now_ns; the text unchanged when nothing is open.
    str (*close_recording_list)(const str& list, int64_t now_ns) = nullptr;

    // Script events: (call, leg, account); the two phase events pass leg 0.
    void (*js_call_received)(int call, int leg, int account) = nullptr;
    void (*js_call_answered)(int call, int leg, int account) = nullptr;
    void (*js_call_missed)(int call, int leg, int account) = nullptr;
    void (*js_call_dialed_ringing)(int call, int leg, int account) = nullptr;
    void (*js_call_dialed_answered)(int call, int leg, int account) = nullptr;
    void (*js_call_dialed_missed)(int call, int leg, int account) = nullptr;
    void (*js_call_error_rejected)(int call, int leg, int account) = nullptr;
    void (*js_call_dialed)(int call, int leg, int account) = nullptr;
    void (*js_call_hungup)(int call, int leg, int account) = nullptr;
    void (*js_call_error_notavailable)(int call, int leg, int account) = nullptr;
    void (*js_call_error_invalid)(int call, int leg, int account) = nullptr;
    void (*js_emit_cdr)(int domain, int cdr_row) = nullptr;
    // The trunk's script decides a trunk call's headers: it appends (key,
    // value) pairs ("from", "to", "p-asserted-identity", "uri", "other",
    // "outbound" ...). Null: the trunk's templates decide.
    void (*js_trunk_headers)(int trunk, int account, int call, bool blocking, const str& dialled,
                             const str& caller_number, const str& caller_name,
                             const str& dialled_user, std::vector<str_pair>& headers) = nullptr;

    // The CRM report of one call: the CRM service keeps the sessions by
    // session_key ("domain:account") and logs in with a copy of a valid one
    // or a fresh one.
    void (*crm_login)(const str& session_key, int domain, int account, const str& user,
                      const str& password, const str& address, const str& number,
                      const str& text, const str& direction, const str& talk, const str& cmc,
                      bool final, const str& crm_type) = nullptr;
    // The HTTP action request named by a URL column, with {name} variables.
    void (*send_action_url)(int domain, const str& url, const std::vector<str_pair>& variables) =
        nullptr;

    // --- event dispatch, account legs, recording and charging ---
    // {name} variables of the template replaced by their values; null
    // leaves the template as it is.
    str (*substitute_variables)(const str& pattern, const std::vector<str_pair>& variables) = nullptr;
    // Stores a chat message for the account; null drops it.
    void (*store_chat_message)(int domain, int account, const str& from, const str& content_type,
                               const str& body) = nullptr;
    // The CSTA StopEvent of the call (when its "iu" is an IVR node).
    void (*csta_stop_event)(int call) = nullptr;
    // The CSTA call-id sets forget a leg's Call-ID when its row goes.
    void (*csta_forget_call_id)(const str& call_id) = nullptr;
    // The system's web host name for the domain as the peer reaches it;
    // null or empty: no ring-tone host pair.
    str (*pbx_host_for_domain)(int domain, const str& peer_address) = nullptr;
    // Prepaid credit of the account, else of its domain. Null: nothing is
    // prepaid, so every account can pay and nothing is deducted.
    bool (*has_credit)(int account, const amount& price) = nullptr;
    void (*deduct_credit)(int account, const amount& price) = nullptr;
    // The advice-of-charge body; null or empty sends none.
    str (*aoc_xml)(const str& cost, const str& currency) = nullptr;
    str (*currency)(int domain) = nullptr;
    // A new "messages" row of the account for an ad-hoc recording, its
    // "filename" set; 0 when none could be made (null: never).
    int (*new_recording_message)(int call, int account, const str& kind, const str& extension) =
        nullptr;

    // --- transfer and address books ---
    // Parks the account's call on the orbit (flag as the park service
    // takes it); non-zero when parked. Null: every park fails.
    int (*park_call)(int domain, int account, int flag, const str& orbit) = nullptr;
    // A mailbox call that plays a greeting starts it again, for a caller
    // that a transfer brought in. The view is the mailbox's. Null: nothing.
    void (*mailbox_replay_announcement)(call_view* view) = nullptr;
    // Drops the cached address books of the account / of the whole domain.
    // Null: nothing is cached.
    void (*mark_adrbook_changed)(int account) = nullptr;
    void (*mark_domain_adrbooks_changed)(int domain) = nullptr;

    // --- fax sending ---
    // A page bitmap (one bit a pixel, rows of (width + 7) / 8 bytes, a
    // short one filled with white rows) in the T.4 one-dimensional code
    // with its six end-of-line codes. Null: no coder, no page is sent.
    str (*code_fax_page)(const str& bitmap, int width, int height) = nullptr;
};

extern call_upcalls call_hooks;
