// The digest checks of received requests and the answers of later requests
// to a remembered challenge. The SIP-free parts (nonces, answer texts, the
// comparison) are crypto/digest_auth.h. Each check returns true when it has
// answered the request, which must then go no further. Server side, under
// srv_run_mutex.
#pragma once
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "crypto/digest_auth.h"

struct sip_message;
struct srv_trunk;
struct srv_registration;

// The answer of a call port's or a trunk registration's next request;
// empty when no "auth" challenge is remembered.
str digest_authorize_request(int port, const str& method, const str& uri);
str digest_authorize_registration(srv_trunk& trunk, const str& method, const str& uri);

bool digest_authorize_password(sip_message& request, digest_nonces& nonces, const str& realm,
                               const str& username, const str& password);
bool digest_authorize_credentials(sip_message& request, digest_nonces& nonces, const str& realm,
                                  const std::vector<str_pair>& credentials);
// 403 when a non-empty address list does not hold the sender; a listed
// sender is marked authenticated. A tunnel's claimed address never is.
bool check_source_address(sip_message& request, const str& address_list);

bool check_invite_authorization(int port, sip_message& request);
bool check_register_authorization(srv_registration& registration, sip_message& request);
bool challenge_request(srv_trunk& trunk, sip_message& request);

// Wrong answers counted per source address: from the tenth within ten
// minutes every check of that source is answered 403 without comparing.
constexpr int digest_wrong_answer_limit = 10;
constexpr int64_t digest_wrong_answer_window_ns = 600LL * 1000000000LL;
int digest_wrong_answers(const str& raw_address);
// One failure of the request's source (a wrong password, a refused
// account, an address not allowed): counted and reported to the control
// side. True when the source has now reached the limit.
bool count_access_failure(const sip_message& request);
void digest_wrong_answers_reset();
