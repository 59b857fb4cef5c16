// The messaging and voice hooks: caller-ID lookup ("lookup.js"), SMS and
// MMS both ways ("sms.js"), voicemail transcription and spoken-text
// prompts ("transcribe.js"). The scripts talk to the outside services and
// answer later through a native callback each hook hands them.
//
// Later answers are one-shot. A call held by the lookup script waits under
// a ticket: the first callback continues it, a later one is dropped with a
// line, and after the setting lookup_timeout (seconds, default 10) the
// call goes on with score "0" and no melody. The held call is the
// admission's own request (resume_incoming_call), never the text the
// script hands back. The speech callback writes only the names the hook
// asked for and posts the command held under its ticket
// (speech_prompts_made), never bytes from the script.
//
// Control side, under ctrl_run_mutex; the callbacks run from later script
// work (HTTP answers, timers) under the same lock.
#pragma once
#include <vector>
#include "core/str.h"

struct call_request;

// "lookup.js"'s system.lookup(domain name, provider, {uri, from-display,
// from-number, to-display, to-number}, request text, callback). True when
// the script took the call: it returned the boolean true, or it already
// answered inside the call.
bool js_lookup(int domain, const call_request& request, const str& provider, const str& target,
               const str& from_display, const str& caller, const str& to_display, const str& called);
// Calls still waiting for their lookup answer.
int js_lookups_held();
// Forgets every held call without continuing it (tests).
void js_lookups_reset();

// "sms.js"'s system.sms.recv(method, path, domain id, body, callback).
void js_sms_receive(int domain, const str& method, const str& path, const str& body);
// "sms.js"'s system.sms.send with {from, to, text, domain} and the
// attachment members that are not empty.
void js_sms_send(int domain, const str& from, const str& to, const str& text, const str& content_type,
                 const str& data, const str& url, const str& file_name);
void send_sms(int domain, const str& from, const str& to, const str& text);
// The same with {from, to, text, domain, wav}.
void js_sms_send_wav(int domain, const str& from, const str& to, const str& text, const str& wav);

// "transcribe.js"'s system.transcribe(id, audio bytes, truncated,
// language, country code, callback); the callback's text continues the
// message's delivery.
void js_transcribe(int message, const str& pcm, bool truncated, const str& language,
                   const str& country_code);
// "transcribe.js"'s system.speech(names, command bytes, callback) for the
// prompt files the held command under ticket waits for.
void js_load_speech(const std::vector<str>& names, const str& command, int ticket);
