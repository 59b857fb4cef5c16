// What the web server asks of the folders beside it above calls/ (the
// provisioning subsystem, the script host, the features): their
// <folder>_install() fills the entries. Every entry starts null, and a null
// entry declines as its comment says. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"

struct resultset;
struct caller_leg;

// What the provisioning engine answers about a requested file.
struct pnp_file_answer {
    str template_name;     // the template that makes the file
    bool auth_required = false;
    str mac;               // the device's MAC (12 upper-case hex digits), from
                           // the user agent or the file name; may be empty
    str match;             // the part of the file name the pattern matched
    bool digest = false;   // a challenge is Digest (else Basic)
};

// Whose statistics series or quality chart is asked.
enum {
    STATS_SCOPE_SYSTEM = 0,
    STATS_SCOPE_DOMAIN = 1,
    STATS_SCOPE_EXTENSION = 2,
    STATS_SCOPE_TRUNK = 3,
};

// The software update's progress, as GET /rest/system/swupdate shows it.
// The REST resource sets initiated and clears finished when it starts an
// update; the update engine counts and sets finished and success.
struct software_update_progress {
    int32_t total = 0; // entries of the current update list
    int32_t done = 0;  // entries handled so far
    bool initiated = false;
    bool finished = false;
    bool success = false;
};

// One parameter of the provisioning catalogue.
struct pnp_parameter {
    str default_value;
    bool textarea = false; // the value may span several lines
    str display;
    str vendor;
};

// A phone seen on the network (DHCP, SIP or HTTP), as the system
// administrator's phone list shows it.
struct discovered_phone {
    str mac;        // the six bytes
    str ip;         // as text, without brackets
    str hostname;
    str vendor_class;
    str vendor, model, version;
};

struct web_services {
    // provisioning/: whether path (no query) is a provisioning file of
    // host's domain for this user agent; file gets the matched file name.
    // Null: not a provisioning file.
    bool (*pnp_http_request)(const str& host, const str& path, const str& user_agent, str& file) = nullptr;
    // provisioning/: whether the lower-case word is one of the model list's
    // user-agent prefixes, whose phones read "tftp/" over HTTP. Null: none is.
    bool (*is_provisioning_user_agent)(const str& word) = nullptr;
    // script/: the ACME script's answer text for a challenge path. Null:
    // empty.
    str (*js_acme_challenge)(const str& path) = nullptr;
    // features/: the account an e-mail address (exact bytes) belongs to,
    // over all domains; 0 when none, or when more than one account lists
    // it. Null: 0.
    int (*find_account_by_email)(const str& address) = nullptr;
    // features/: the same among the accounts of one domain. Null: 0.
    int (*find_account_by_email_in_domain)(int domain, const str& address) = nullptr;
    // features/: true when at least one address is indexed. Null: false.
    bool (*email_index_in_use)() = nullptr;
    // features/: whether the account's agent-group manager column is
    // "true" or lists the group's id. Null: no one manages.
    bool (*acd_is_manager)(int account, int group) = nullptr;
    // features/: the accounts of a blank-separated extension list of the
    // domain, or of its keyword for all extensions. Null: none.
    resultset (*expand_extension_list)(int domain, const str& list) = nullptr;
    // features/: whether the agent is logged in to the group. Null: never.
    bool (*acd_agent_logged_in)(int agent, int group) = nullptr;
    // features/: logs the agent into or out of the group within its limits
    // (flag 0: a change made for the group's settings). Null: nothing.
    void (*acd_login_agent)(int agent, int group, int flag) = nullptr;
    void (*acd_logout_agent)(int agent, int group, int flag) = nullptr;
    // features/: the same over every group: whether the agent is logged in
    // to any; logs it in to each group it belongs to (out of each it is in,
    // flag 0: without the group's limits). Null: never, nothing.
    bool (*acd_agent_logged_in_any)(int agent) = nullptr;
    void (*acd_login_agent_all)(int agent) = nullptr;
    void (*acd_logout_agent_all)(int agent, int flag) = nullptr;
    // features/: the live status document of the groups for the local day
    // date ("YYYYMMDD") between begin and end, at now (wall ms). Null: "".
    str (*acd_status_json)(int domain, const resultset& groups, const str& date, uint64_t now, uint64_t begin,
                           uint64_t end) = nullptr;
    // features/: evaluates a service flag's schedule at time_ms (wall
    // clock) and announces a change of its state. Null: nothing.
    void (*refresh_service_flag)(uint64_t time_ms, int account) = nullptr;
    // script/: an extension's emergency caller number changed (text: the
    // new "ani"). Null: no script hears it.
    void (*js_eani_change)(int domain, int account, const str& text, bool flag) = nullptr;
    // script/: a soft-phone setting ("counterpath", "zoiper") changed.
    // Null: no script hears it.
    void (*js_emit_callback)(const str& name, int account, int domain, const str& value) = nullptr;
    // features/: mails the group's report to address (count at least 1;
    // kind "html" or "txt" attaches it). Null: no mail.
    void (*email_queue_report)(int group, const str& address, int count, const str& kind) = nullptr;
    // script/: hands a guest login (the connection's id and the request
    // body) to the script, which answers the connection later. Null: the
    // request gets 404.
    void (*js_guest_login)(int32_t connection_id, const str& body) = nullptr;
    // features/: hands a second-factor code to the account by "email" (the
    // template "email_twofactor.htm") or "sms"; true when it went out.
    // Null: nothing sent (false).
    bool (*email_two_factor)(int account, const str& code, const str& method) = nullptr;
    // features/: mails the account its temporary password (the template
    // "email_pwreset.htm"); false when it has no address. Null: false.
    bool (*email_password_reset)(int account, const str& password) = nullptr;
    // services/: a failover interval above 0 is set. Null: false.
    bool (*failover_configured)() = nullptr;

    // provisioning/: whether file is a provisioning file of the domain for
    // the scheme ("http", "https") and user agent; fills out, and may set
    // "curr_user" in the parameters when the request carried valid user
    // credentials. The parameters hold "ip", the client's raw address, whose
    // trust in the access lists (a file provisioned in the last 10 s) may
    // spare it the credentials. Null: not a provisioning file.
    bool (*pnp_authenticate)(int domain, const str& file, const str& scheme, const str& user_agent,
                             std::map<str, str>& parameters, pnp_file_answer& out) = nullptr;
    // provisioning/: the accounts a device serves (peer: its raw address);
    // known_user says the request's account is already known. Null: none.
    std::vector<int> (*pnp_device_accounts)(int domain, const str& mac, const str& peer, bool known_user,
                                            const str& user_agent) = nullptr;
    // provisioning/: notes a device without a "macs" row seen over HTTP.
    // Null: nothing is noted.
    void (*record_http_device)(const str& mac, const str& user_agent, const str& peer) = nullptr;
    // provisioning/: vendor, model and version of a discovered device;
    // false when none is known. Null: false.
    bool (*device_info)(const str& mac, str& vendor, str& model, str& version) = nullptr;
    // provisioning/: the file the template makes for the accounts; the
    // parameters are its variables (it may change "content-type" and
    // "challenge"). Null: empty.
    str (*pnp_load_file)(int domain, int account, const std::vector<int>& accounts, const str& template_name,
                         std::map<str, str>& parameters) = nullptr;
    // provisioning/: the MAC address in a user agent written with the
    // separator between its digit pairs (0: none), as 12 upper-case hex
    // digits; empty when there is none. Null: empty.
    str (*extract_mac_address)(const str& user_agent, char separator) = nullptr;
    // provisioning/: the parameters known from the plug-and-play model
    // list, by name in byte order. Null: an empty catalogue.
    const std::map<str, pnp_parameter>* (*pnp_parameter_catalogue)() = nullptr;
    // provisioning/: whether name is one of the templates the loaded model
    // list includes (the list's own name is tested by the caller). Null: no.
    bool (*is_pnp_template_file)(const str& name) = nullptr;
    // provisioning/: loads the model list text for the domain (0: the
    // system). Null: nothing is loaded.
    void (*reload_pnp_models)(int domain, const str& text) = nullptr;
    // provisioning/: the provisioning history of the account: its JSON
    // list, one record's stored text and the content type to send it with
    // (record id), and forgetting it. Null: {"count":0,"history":[]}, "",
    // "text/plain", nothing.
    str (*pnp_history_json)(int account) = nullptr;
    str (*pnp_history_entry)(int account, int id) = nullptr;
    str (*pnp_history_content_type)(int account, int id) = nullptr;
    void (*pnp_history_reset)(int account) = nullptr;
    // script/: the redirection services hear of every device again
    // ("reset", then each device). Null: nothing.
    void (*rps_reset_all)() = nullptr;
    // script/: the domain's devices, or those of the account, are announced
    // to the redirection services again. Null: nothing.
    void (*rps_add_domain_devices)(int domain) = nullptr;
    void (*rps_add_account_devices)(int domain, int account) = nullptr;
    // provisioning/: the discovered phones in ascending order of their MAC
    // bytes. Null: none.
    std::vector<discovered_phone> (*discovered_phones)() = nullptr;
    // services/: asks the certificate script to refresh the certificates
    // of the domain's host names. Null: nothing.
    void (*acme_refresh_domain)(int domain) = nullptr;
    // provisioning/: replaces the ringtone list with the text. Null: the
    // list stays.
    void (*load_ringtones)(const str& text) = nullptr;
    // script/: loads the system's copy of the script file into the global
    // script context again. Null: nothing is loaded.
    void (*js_reload_file)(const str& name) = nullptr;
    // script/: runs "app.js"'s system.app for a device application request
    // (base: "https://host" or "http://host"); code starts at 500 and the
    // texts empty, which is what stays when no script runs. Null: that.
    void (*js_app_request)(int domain, int account, const str& method, const str& base, const str& path,
                           const str& body, const str& content_type, int& code, str& reason, str& type,
                           str& answer) = nullptr;
    // script/: the SMS receive handler (system.sms.recv) for a provider's
    // request. Null: the message is dropped.
    void (*js_sms_receive)(int domain, const str& word, const str& name, const str& body) = nullptr;
    // script/: the model script's buttons document for a vendor and model
    // (the REST button templates pass flag true), and its list of vendors
    // and models. Null: empty.
    str (*js_get_buttons)(const str& vendor, const str& model, bool flag) = nullptr;
    str (*js_get_vendor_and_models)() = nullptr;
    // script/: the check-sync event text for a registration's user agent
    // (reboot: the phone is asked to reboot). Null: empty.
    str (*js_check_sync)(const str& user_agent, bool reboot) = nullptr;
    // script/: an OAuth code posted in the user settings ("zoho-oauth-code",
    // "google-oauth-code", "google-calendar-code"). Null: no script hears it.
    void (*js_oauth_code)(const char* event, int account, int domain, const str& code) = nullptr;
    // script/: runs the text of POST /rest/system/script in the global
    // script context; true when it compiled and ran without an error.
    // Null: false.
    bool (*js_run_script)(const str& text) = nullptr;
    // services/: the registration statistics at monotonic time now_ns:
    // every row of "registrations", and those without an event; for the
    // whole system, a domain, an account. Null: nothing is recorded.
    void (*stats_record_global_registrations)(int64_t now_ns, int all, int plain) = nullptr;
    void (*stats_record_domain_registrations)(int domain, int64_t now_ns, int all, int plain) = nullptr;
    void (*stats_record_extension_registrations)(int account, int64_t now_ns, int all, int plain) = nullptr;
    // services/: the JSON array of the 240 slot values of a series (oldest
    // first, ending with the current slot) of the system (id 0), a domain,
    // an extension or a trunk, by the series registry's name; an object or
    // name without data gives 240 zeros. Null: 240 zeros.
    str (*stats_series_json)(int scope, int id, const str& name) = nullptr;
    // features/: the PNG call-quality chart of the last 24 hours (240 x 41)
    // of the system, a domain, an extension or a trunk. Null: no chart.
    str (*quality_chart)(int scope, int id) = nullptr;
    // script/: tells the location script that the account's emergency
    // location changed (operation "assign"). Null: nothing is told.
    void (*js_location_change)(int domain, const str& operation, int account) = nullptr;
    // features/: the whole JSON document of a "cdr" row, as the call-record
    // targets get it. Null: no document (the record reads as missing).
    str (*call_cdr_json)(int domain, int cdr_row) = nullptr;
    // script/: stores the account's emergency location from the ten form
    // fields (name, comment, street, apartment, city, state, zip, country,
    // latitude, longitude). Null: nothing is stored.
    void (*set_user_location)(int domain, int account, const std::vector<str>& fields) = nullptr;
    // features/: replaces the bill plan's rate table by the parsed text
    // (billcfg "rates"), drops it, and runs the domain's current month's
    // invoice as a preview. Null: nothing is loaded, dropped or invoiced.
    void (*load_rates)(int plan, const str& text) = nullptr;
    // features/: the billing readouts of the domain's month as a JSON
    // object, "false" when the month has none. Null: "false".
    str (*billing_readouts_json)(int domain, int year, int month) = nullptr;
    void (*unload_rates)(int plan) = nullptr;
    void (*generate_test_invoice)(int domain) = nullptr;
    // features/: whether a caller-number list ("number" or "label:number"
    // items, blank-separated) holds the canonical number. Null: false.
    bool (*ani_list_contains)(int domain, const str& list, const str& number) = nullptr;
    // provisioning/: the ringtones the system knows as a JSON array, texts
    // in the language, comments from the domain's templates. Null: "[]".
    str (*ringtones_json)(int domain, const str& language) = nullptr;
    // provisioning/: the ring melodies (intercom tones left out) in name
    // order. Null: none.
    std::vector<str> (*ring_melody_names)() = nullptr;
    // services/: starts an update from the list at url (https only; the
    // engine checks the server's certificate). Null: nothing started.
    void (*start_software_update)(const str& url) = nullptr;
    // services/: the engine's progress record, which the REST resource
    // also writes. Null: the resource keeps its own (nothing runs).
    software_update_progress* (*software_update_status)() = nullptr;
    // services/: a line for the system log. Null: nothing is written.
    void (*syslog_message)(const str& text) = nullptr;
    // media/audio/ (set by start-up): the audio files held in memory as a
    // JSON array. Null: "[]".
    str (*get_cache_filenames)() = nullptr;
    // services/: the failover watchdog's settings and state as a JSON
    // object. Null: "{}".
    str (*failover_state_json)() = nullptr;
    // services/: applies and saves the failover settings of a JSON object.
    // Null: nothing is set.
    void (*failover_set_config)(const str& body) = nullptr;
    // integrations/: the domain's link to a hotel property-management
    // system, opened or closed. Null: nothing is connected.
    void (*pms_connect)(int domain, const str& address, const str& dmm, const str& type) = nullptr;
    void (*pms_disconnect)(int domain) = nullptr;
    // features/: mails the account its welcome with links under
    // web_address. Null: no mail.
    void (*email_welcome)(int account, const str& web_address) = nullptr;
    // features/: one message row with its file (kept while another row
    // names it). Null: nothing is deleted.
    void (*delete_message)(int row) = nullptr;
    // features/: the account's message-waiting lamps from its messages.
    // Null: nothing is told.
    void (*update_mwi_state)(int account) = nullptr;
    // features/: the name recording, personal greetings and messages of
    // the account removed. Null: nothing is removed.
    void (*reset_mailbox)(int account) = nullptr;
    // features/: paging groups. hoot_request has the named group of the
    // domain play a file or prompt list (refused outside the prompts and
    // the audio and recording folders); stop_paging_from_web ends the
    // group's playback and drops the message at the next run of its
    // queue; paging_upload_path is where a file uploaded in the group's
    // form field goes ("" for fields that take none). Null: nothing is
    // paged or stopped, no upload is stored.
    void (*hoot_request)(int requester, int domain, const str& group_name, const str& file,
                         bool urgent) = nullptr;
    void (*stop_paging_from_web)(int group, int message) = nullptr;
    str (*paging_upload_path)(int group, const str& field) = nullptr;

    // The system status. media/ and sip/ (set by start-up): the SIP
    // packets the server side handed over for sending and those it
    // received. Null: 0.
    uint64_t (*sip_send_count)() = nullptr;
    uint64_t (*sip_receive_count)() = nullptr;
    // features/: the mail clients and their queues as a JSON array. Null:
    // "[]".
    str (*smtp_status_json)() = nullptr;
    // features/: a plain-text mail to a ";" list (no attachment: empty).
    // Null: nothing sent.
    void (*send_plain_email)(const str& to, const str& subject, const str& text,
                             const str& attachment) = nullptr;
    // features/: a notification of the type of setting (e-mail or SMS to
    // the notification recipients, within the hourly limit). Null:
    // nothing sent.
    void (*send_notification)(int domain, int setting, const str& subject, const str& body,
                              const str& attachment) = nullptr;
    // script/: the scripts build and send the performance report. Null:
    // nothing sent.
    void (*js_performance_email)() = nullptr;
    // script/: hands a user's agent-group information request (the
    // connection's id, the account, its domain, the query text) to the
    // script, which answers it with restApiCallback. Null: no answer.
    void (*js_get_acd_info)(int32_t connection_id, int account, int domain, const str& data) = nullptr;
    // features/: the click-to-dial service call (call type "caller").
    // caller_start_call makes the call object owned by the account with
    // that From, To and call tag and its view (null when it cannot, as for
    // an account without a domain); click_to_dial gives it the kind "c2d"
    // (the user presses 1 before destination is dialled),
    // click_to_dial_for_user "c2d2" (dialled on the answer); both ring the
    // user number first and allow it seconds to answer and again once
    // answered, and give false after hanging the call object up (486) and
    // logging when the user cannot be rung; caller_leg_destroy writes the view back and frees it.
    // Null: no service call can start.
    void (*caller_start_call)(caller_leg*& view, int account, const str& from, const str& to,
                              const str& call_tag) = nullptr;
    bool (*click_to_dial)(caller_leg* view, const str& destination, const str& user_number,
                          const str& caller_id, int seconds) = nullptr;
    bool (*click_to_dial_for_user)(caller_leg* view, const str& destination, const str& user_number,
                                   const str& caller_id, int seconds) = nullptr;
    void (*caller_leg_destroy)(caller_leg* view) = nullptr;
    // features/: scheduled conferences. create_scheduled_conference books
    // the room for the moderator (account id text) from the form's texts
    // and gives the new row (0: none made); delete_scheduled_conference
    // removes a row with its recording; publish_conference_invitation is
    // the row's iCalendar PUBLISH text (empty when none can be built);
    // conference_recording_path the recording file of a moderator PIN.
    // Null: nothing is booked or deleted, the texts are empty.
    int (*create_scheduled_conference)(const str& moderator, const str& room, const str& date,
                                       const str& start_time, const str& end_time, const str& name,
                                       const str& emails, const str& numbers, const str& record,
                                       const str& mod_enter, const str& mod_exit,
                                       const str& initiate_call) = nullptr;
    void (*delete_scheduled_conference)(int row) = nullptr;
    str (*publish_conference_invitation)(int row) = nullptr;
    str (*conference_recording_path)(const str& mpin) = nullptr;
    // features/: the booking's iCalendar REQUEST mailed to its
    // participants; parse_conference_time the UTC second count of a local
    // date and time in the zone (0: invalid); queue_conference_calls
    // queues a "conf_join" call of the moderator per number (split at
    // blanks and ";", each normalised for the domain) due at due_ms, with
    // the booking id as argument; cancel_scheduled_calls drops the queued
    // calls of the account and kind whose argument is value (0: the
    // earliest). Null: nothing sent, queued or cancelled; every time 0.
    void (*send_conference_invitation)(int row) = nullptr;
    uint32_t (*parse_conference_time)(const str& zone, const str& date, const str& time) = nullptr;
    void (*queue_conference_calls)(int moderator, int domain, int booking, const str& numbers,
                                   uint64_t due_ms) = nullptr;
    void (*cancel_scheduled_calls)(int account, const str& kind, int value) = nullptr;
    // features/: the hunt group rings its members for a call from number
    // (false: not started, logged). Null: false.
    bool (*click_to_hunt)(int group, const str& number) = nullptr;
    // features/: makes number the first item of the account's "ani" list,
    // dropping its other items of that number. Null: nothing changes.
    void (*ani_move_to_front)(int domain, int account, const str& number) = nullptr;
    // features/: mails the domain's call records of the last days to the
    // recipients (format: the domain's "cdr_as_att"; shift in seconds).
    // Null: no mail.
    void (*email_cdr_report)(int domain, const str& recipients, int days, const str& format,
                             int64_t shift) = nullptr;
    // integrations/: starts (or restarts) the ActiveSync synchronisation of
    // the account under key ("domain:account"), reusing the session the key
    // holds while it is valid. Null: nothing is synchronised.
    void (*activesync_start)(const str& key, const str& domain, const str& account, const str& user,
                             const str& password, const str& address, bool check_certificate,
                             bool calendar, const str& room, const str& timer) = nullptr;
    // integrations/: an OAuth code from the user settings starts (or, empty,
    // re-synchronises) the account's CardDAV address-book sync; logout ends
    // it. Null: nothing is started.
    void (*carddav_authcode)(int domain, int account, const str& code) = nullptr;
    void (*carddav_logout)(int domain, int account) = nullptr;
    // features/: puts the answered call object, leg being its main leg,
    // into the ad-hoc conference of the account (the room is already the
    // call's service). Null: nothing joins.
    void (*conference_add_call)(int call, int leg, int account) = nullptr;
    // features/: the account's first "connected" leg in id order; -1 when
    // none. Null: none.
    int (*connected_leg_of_account)(int account) = nullptr;
    // features/: a CSTA application answered a call waiting at an IVR
    // node in CSTA mode; the node starts its announcement (nothing for a
    // call that is no "ivrnode" call). Null: nothing.
    void (*ivrnode_csta_start)(int call) = nullptr;
    // features/: calls the number and puts the answering party into the
    // IVR node (caller: the number to show, may be empty; the ring time is
    // not used). False when not placed. Null: false.
    bool (*click_to_ivr_node)(const str& call_id, int node, const str& number, const str& caller,
                              int ring_seconds) = nullptr;

    // features/: the prompt files the web's playback page serves (empty:
    // none). An auto attendant's greeting column ("wf<n>", "wavfile"), an
    // IVR node's field ("wavfile"), an agent group's slot ("wavfile<n>"),
    // a paging group's announcement. Null: no file.
    str (*attendant_wave_path)(int account, const str& column) = nullptr;
    str (*ivrnode_field_file)(int account, const str& field) = nullptr;
    str (*acd_wave_slot_path)(int group, const str& name) = nullptr;
    str (*paging_file_path)(int group) = nullptr;
    // features/: every message of the call id marked heard, each owner's
    // lamp updated. Null: nothing is marked.
    void (*mark_message_copies_heard)(const str& callid) = nullptr;
    // services/: the configuration backup as a tar archive appended to
    // out. Null: no backup can be made (the download page falls through).
    void (*tar_backup)(std::vector<str>& out) = nullptr;

    // The REST button templates, user buttons and provisioning history.
    // provisioning/: the buttons a device (by MAC) would get from the
    // template with the account's values filled in, as a JSON array;
    // "false" when no "macs" row has the MAC. Null: "false".
    str (*buttons_to_json)(int domain, int account, int template_row, const str& mac) = nullptr;
    // provisioning/: replaces the domain's default layouts that came from
    // the template by those of the defaults text. Null: nothing kept.
    void (*set_model_button_defaults)(int domain, int template_row, const str& defaults) = nullptr;
    // provisioning/: the buttons document of the template that applies to
    // the account and the device's model, converted; "" when none. Null: "".
    str (*load_buttons_with_upgrade)(int domain, int account, const str& vendor, const str& model) = nullptr;
    // services/: the syslog messages kept for the account as a JSON array.
    // Null: "[]".
    str (*syslog_json)(int account) = nullptr;
    // features/: whether the account is an agent of the group (its
    // "all_agents" or an active pool). Null: no one is.
    bool (*acd_is_agent_member)(int account, int group) = nullptr;
    // features/: the CSTA agent state of the agent (a name of the domain)
    // in the group: "agentNull", "dnd", "not registered",
    // "agentWorkingAfterCall", "agentBusy" or "agentReady". Null:
    // "agentNull".
    str (*acd_agent_csta_state)(int domain, int group, const str& agent_name) = nullptr;
    // features/: whether the account is an extension with a leg of call
    // control, in any state. Null: false.
    bool (*extension_in_call)(int account) = nullptr;
    // script/: hands a billing request to "billing.js"; the script answers
    // the connection later through script_service_hooks.billing_reply.
    // Null: no script runs (the request's deadline answers).
    void (*js_bill_account)(int32_t connection_id, int domain, const str& action, const str& json) = nullptr;
    // The chat store's outside messages. features/: the number the
    // account sends SMS from (empty: none). script/: an MMS to the SMS
    // script (type and data of the attachment, its public link and file
    // name). Null: no number, nothing sent.
    str (*sms_sender_number)(int domain, int account) = nullptr;
    void (*js_sms_send)(int domain, const str& from, const str& to, const str& text, const str& content_type,
                        const str& data, const str& link, const str& file_name) = nullptr;

    // --- what the classic pages' XML answers and system posts ask ---
    // features/: the HTML rows of the agent group's calls, caller and
    // called HTML-escaped, the state shown with one of the three texts.
    // Null: "" (no rows).
    str (*acd_calls_html)(int domain, int group, const str& connected, const str& ringing,
                          const str& other) = nullptr;
    // services/: restores a tar configuration backup and restarts in
    // process when it passed its check. Null: refused (nothing restored,
    // logged by the caller).
    void (*restore_configuration)(const str& archive) = nullptr;
    // services/: the daily jobs run now. Null: nothing runs.
    void (*daily_run)() = nullptr;
    // --- end of the classic pages' block ---

    // --- the announcement files of the REST wave resources ---
    // features/: "recordings/att<a>.wav", "recordings/att<n>_<a>.wav" and
    // "recordings/acd<n>_<a>.wav" (index: n in decimal). Null: those
    // resources answer as unsupported.
    str (*attendant_recording_path)(int account) = nullptr;
    str (*attendant_greeting_path)(int account, const str& index) = nullptr;
    str (*acd_recording_path)(int group, const str& index) = nullptr;
    // --- end of the announcement files' block ---
    // --- the mailbox messages, fax and page playback over REST ---
    // features/: a new "messages" row of the account (user and dest) with
    // from, to and Call-ID, new "true", start now; file beginning with "."
    // is the extension of "recordings/msg<row><file>", else the path. The
    // row id; null: 0 (nothing stored).
    int (*new_media_message)(int account, const str& type, const str& file, const str& from,
                             const str& to, const str& callid) = nullptr;
    // features/: the voicemail mail of the message sent again. Null: no
    // mail.
    void (*send_voicemail_email)(int message) = nullptr;
    // features/: the started service call becomes a fax to number of the
    // pages (1728 x 1145 bitmaps, padded); seconds: its timer once
    // answered. False when it could not be placed. Null: false.
    bool (*send_fax_call)(caller_leg* view, const str& number, const std::vector<str>& pages,
                          int seconds) = nullptr;
    // --- end of the mailbox messages' block ---
};
extern web_services web_service_hooks;
