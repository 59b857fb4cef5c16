// SIP messages and faxes sent over REST in an extension's name
// (/rest/user/<u>/sip, /rest/user/<u>/fax) and the way back of the SIP
// stack's answers. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// How long a synchronous SIP request waits for its final response: the
// transaction time-out of RFC 3261 (64 * T1).
constexpr int REST_SIP_DEADLINE_S = 32;
// A fax request carries at most this many pages, each no larger than a
// whole 1728 x 1145 bitmap.
constexpr uint32_t REST_FAX_MAX_PAGES = 100;
constexpr int REST_FAX_PAGE_BYTES = 216 * 1145;

// A message the SIP stack sent to "rest:<connection id>" (message: the send
// record, media_port its second text). The first final response of a
// waiting request answers it as one JSON string and is logged "Tx";
// provisional responses, requests and anything for a connection marked
// async are dropped. False when the connection is marked or gone.
bool rest_sip_async_reply(int domain, int32_t connection_id, const str& message, const str& media_port);
// The connection closed: its mark and its waiting request go.
void rest_sip_connection_closed(int32_t connection_id);
// Whether the connection has a synchronous request waiting (for tests).
bool rest_sip_waiting(int32_t connection_id);
