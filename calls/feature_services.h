// What the features (mail, mailboxes, chat) ask of the folders beside
// them: web/, script/ and the push sender. features/ includes none of
// those; each entry is put in by its owner's <folder>_install(). An entry
// left null is skipped as noted. Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct acd_entry;

struct feature_services {
    // --- web/ (links to the web interface) ---
    // "scheme://host[:port]" of the system's web interface for the domain;
    // null: empty.
    str (*web_base_url)(int domain) = nullptr;
    // The host for links to the domain when one is configured: true, with
    // the scheme ("https" or "http"), the host and the port (empty for the
    // scheme's default). Null: false.
    bool (*domain_web_address)(int domain, str& scheme, str& host, str& port) = nullptr;
    // The click-to-dial link that makes the account call destination;
    // null or empty: no link is written.
    str (*action_url)(int account, const str& destination) = nullptr;

    // The agent-group call documents posted to a group's "soap_welcome":
    // the JSON object {"acd", "callid", "from", "to", "duration" (a
    // number), "state", "extension", "agent", "reason"} and the SOAP
    // envelope around "sns:ACDWelcome". Null: empty, and nothing is posted.
    str (*acd_call_state_json)(const str& queue, const acd_entry& entry) = nullptr;
    str (*soap_acd_welcome_request)(const str& queue, const acd_entry& entry) = nullptr;
    // The IVR node's web-service request: the SOAP envelope around
    // "sns:IVRInput" with "CallID", "Output", "From", "To", "IpAdr" in this
    // order, each XML-escaped. Null: empty, and nothing is sent.
    str (*soap_ivr_input_request)(const str& call_id, const str& output, const str& from,
                                  const str& to, const str& source) = nullptr;
    // A key that no pattern of an IVR node matched, to the CSTA monitors
    // of the node (DtmfDetectedEvent). Null: nobody is told.
    void (*csta_dtmf_detected_event)(int account, int call, const str& key) = nullptr;

    // One WebSocket text message to every web client that watches users or
    // calls ("get-users", "get-calls") and whose login is of the domain or
    // of no domain (the agent groups' call colour). Null: nobody is told.
    void (*send_to_call_watchers)(int domain, const str& text) = nullptr;
    // --- web/ (calls the system places, instant messages, the reboot) ---
    // Click-to-dial for the account: its phone rings under user_number (one
    // of its own numbers) and, once answered, destination is dialled, after
    // the key 1 with the prompt, at once without. True when started; false
    // after the failure was logged. Null: false.
    bool (*click_to_dial_call)(const str& call_tag, int account, const str& user_number,
                               const str& destination, const str& caller_id) = nullptr;
    bool (*click_to_dial_call_no_prompt)(const str& call_tag, int account, const str& user_number,
                                         const str& destination, const str& caller_id) = nullptr;
    // A SIP MESSAGE to the account's registrations (registration 0: all),
    // paced by the web pages' queue; the registrations addressed. Null: 0.
    int (*send_instant_message)(int from_account, int to_account, int registration, const str& body,
                                const str& content_type, const str& subject, int replace_key) = nullptr;
    // Writes the restart reason and reboots the machine; returns only when
    // the reboot failed. Null: nothing happens.
    void (*schedule_reboot)() = nullptr;

    // --- script/ (the SMS script) ---
    // Hands one SMS to the SMS script. Null: no SMS is sent, and one log
    // line (APP, level 5) says so the first time.
    void (*send_sms)(int domain, const str& from, const str& to, const str& text) = nullptr;
    // The same with a link to the message's audio; null as send_sms.
    void (*js_sms_send_wav)(int domain, const str& from, const str& to, const str& text,
                            const str& audio_link) = nullptr;

    // Hands a voicemail's audio (16-bit PCM, cut when longer than 60 s) to
    // the transcription script with the owner's language and the domain's
    // country code; the script host later calls finish_voicemail_delivery.
    // Null: no transcription, the mail goes without a text.
    void (*js_transcribe)(int message, const str& pcm, bool cut, const str& language,
                          const str& country_code) = nullptr;

    // --- media/ (WAV files; put in by the start-up) ---
    // Joins two recordings into target, first before second. Null: the
    // comment is dropped and the message keeps its own recording.
    void (*append_wav_file)(const str& target, const str& first, const str& second) = nullptr;
    // The audio of a WAV image as 16-bit PCM of at most limit bytes; cut
    // tells whether it was longer. Null: no transcription.
    str (*wav_to_pcm)(const str& image, int limit, bool& cut) = nullptr;

    // --- script/ (the billing script "billing.js") ---
    // Calls system.bill with {"id": account, "domain": the domain's name,
    // "action", "json" (when not empty), "callback"}. Null: nothing is
    // asked (no refill).
    void (*js_bill_account)(int account, int domain, const str& action, const str& json) = nullptr;
    // Loads "billing.js" and calls system.bill with the invoice's argument
    // object (JSON text, members in the order given); a script error is
    // logged with the context "bill". True when the call returned without
    // error. Null: no invoice document is made.
    bool (*js_bill_invoice)(int domain, const str& argument) = nullptr;

    // The PNG bytes of a QR code for the text at that size; empty when the
    // script fails. Null: empty, and mails that show a code go without it.
    str (*js_qrcode)(const str& text, int size) = nullptr;

    // --- the app push sender ---
    // A chat push to one app installation: its token, the notification
    // text, the title and the conversation party. Null: no push.
    void (*send_push_notification)(const str& token, const str& text, const str& title,
                                   const str& party) = nullptr;

    // --- integrations/ (the action-URL client) ---
    // Sends the request that the settings text describes, filled with the
    // variables; result gets argument and the HTTP status when it is over.
    // Nothing waits for it. Null: no request is sent.
    void (*http_request_with_auth)(int domain, const str& settings, const std::map<str, str>& variables,
                                   void (*result)(const str& argument, int status, const str& body),
                                   const str& argument) = nullptr;

    // --- integrations/ (the hotel property-management link) ---
    // The domain's open property-management link (the first when there are
    // several); 0 when none. Null: no domain has one.
    int (*pms_link)(int domain) = nullptr;
    // The room-status record (status "0" to "10") and the do-not-disturb
    // record (value "1" on, else off) of a room on the link. Null: nothing
    // is sent.
    void (*pms_send_room_status)(int link, const str& room, const str& status) = nullptr;
    void (*pms_send_dnd)(int link, const str& room, const str& value) = nullptr;
    // The call-charge posting of a room over the domain's link: dialled
    // number, charge, room (account name), start as local wall-clock
    // seconds, talk seconds. Null: nothing is posted.
    void (*pms_post_call_charge)(int domain, const str& dialled, const str& charge, const str& room,
                                 int64_t local_start, int64_t talk_seconds) = nullptr;

    // --- web/ (the recording access log) ---
    // Appends {"time", "user", "device", "adr"} to the access log of the
    // "recs" row. Null: no log is kept.
    void (*log_recording_access)(int recording, const str& user, const str& device,
                                 const str& address) = nullptr;

    // --- provisioning/ (the phone-model list) ---
    // The user agent matches an "mwi-notify" pattern of the domain's list
    // (the global one when the domain has none). Null: no match.
    bool (*user_agent_pattern_match)(int domain, const str& user_agent) = nullptr;
};
extern feature_services feature_hooks;
