// The state of an extension (do-not-disturb, forwarding, agent login,
// timers, registrations, message counts) told to its owner by mail
// ("email_extstatus.htm") and by the SMS copy of that mail, and to an
// outside web service as a JSON POST to setting `extension_status_url`.
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"
#include "net/header_list.h"

// The user state is published first, whatever follows. Then, by the
// extension's `email_status`: "false" sends neither mail nor SMS (a force
// of 1, the registrar's, still sends the mail), "email" the mail only,
// anything else both; no mail without an `email_address` or a send flag.
// The POST (three attempts, its answer ignored) goes whenever the URL is
// set.
void email_extension_status(int account, int send, int force);
// The POST's completion: nothing is done with the answer.
void on_extension_status_reply(const str& tag, const str& host, const str& upload_file, int code,
                               const str& body, const header_list& headers);
