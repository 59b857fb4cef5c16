// Ringing an account: one outgoing leg per reachable endpoint (the Teams
// user, each registration, each app token), each a row of "legs" made
// before its start-dialog command goes to the server side; and the small
// operations on legs that the services use around them. Control side,
// under ctrl_run_mutex.
#pragma once
#include "core/resultset.h"
#include "core/str.h"

struct contact_sets;

// The new leg ids in creation order: the Teams leg, the registrations in
// ascending id, then the app tokens; empty when nothing was rung (the
// caller decides what that means). from and to are printed name-addrs;
// with the call's "clip" "true" and keep_identity off the dialogs go out
// with the anonymous From of RFC 3261 8.1.1.3 and Privacy "id".
resultset create_account_legs(const contact_sets& contacts, int call, int calling_leg,
                              const str& from, const str& to, const str& preferred_identity,
                              int account, bool secure, bool keep_identity);
// The same without a P-Preferred-Identity.
resultset call_account(const contact_sets& contacts, int call, int calling_leg, const str& from,
                       const str& to, int account, bool secure, bool keep_identity);
// Whether the account may take one more call under its "cw" and "lines"
// settings. Terminated legs still count until their rows go.
bool extension_accepts_call(int account, bool apply_call_waiting, bool must_be_idle,
                            bool internal);
// The first leg of the call in id order, other than leg (0: the call's main
// leg), that is not "terminated"; 0 when none.
int find_other_leg(int call, int leg);
// Among the live legs of leg's call object, the last in id order whose
// "ext" is the account (other false) or is not (other true); 0 when none.
int find_account_leg(int account, int leg, bool other);
// The call's "leg"; 0 for a missing call.
int call_main_leg(int call);
// The call's "lang", else its domain's "lang_audio", else setting
// language_audio, else "en".
str call_language(int call);
// Stops music on b then a; with answer, b and then a get dialog state 200
// "Ok" (a's names b as its peer); then joins the two call ports. a and b
// are "id" texts; nothing checks that they name legs.
void connect_legs(const str& a, const str& b, bool answer);
// "$$" "$", "$a" the account's caller-ID, "$u" its name, "$1".."$3" its
// "param1".."param3", "$f" the whole result becomes the From's user part
// and the rest of the template is not read; other codes vanish. Empty
// for account 0 or when any substituted value is empty.
str expand_account_template(const str& pattern, int account, const str& from);
// Where the ring-tone host pair takes the web ports of the peer's address
// family (raw address bytes; 0 for none); null restores the listeners.
// Tests replace it, so none binds 80 or 443.
void set_account_leg_web_ports(int (*port)(bool tls, const str& raw_address));
