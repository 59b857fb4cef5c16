// Form handlers of the classic pages that are not built yet. Each stand-in
// changes nothing and records its call (handler name, arguments as text,
// and a copy of the form when it is given one) so that the whole verb
// table of post_file can be exercised now; the issue that builds a
// handler replaces its stand-in here. Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

struct connection;
struct http_session;

struct form_call {
    str handler;                 // the stand-in's name
    std::vector<str> args;       // its scalar arguments, as text
    std::map<str, str> form;     // the form it was given, else empty
};
// The latest calls, oldest first; at most 16 are kept, as their forms may
// hold whole uploads and a daemon serves forms for ever.
std::vector<form_call>& pending_form_calls();

// --- the verbs of the system pages ---
// Configuration restore, provisioning parameters, certificate import and
// deletion, file upload, page templates, log clearing, test e-mail, daily
// run, text-editing mode: verb is the form's verb.
void system_admin_post(connection& c, const str& verb);
void save_page_translations(connection& c);

// --- music on hold, audio, maintenance ---
void save_moh_upload(http_session& session, const std::map<str, str>& form);
void save_audio_upload(http_session& session, const std::map<str, str>& form);
void delete_moh_form(const std::map<str, str>& form);
void delete_audio_form(const std::map<str, str>& form);

// --- accounts, dial plans, trunks ---
void save_dial_plan_form(http_session& session, const std::map<str, str>& form, bool system_admin);
void save_trunk_form(http_session& session, const std::map<str, str>& form, bool system_admin);

