// WIRE_DIGEST_FAILURE: a digest answer that failed on the server side counts
// against its source in the access lists, weighted as the receive path
// weights a request (REGISTER and SUBSCRIBE 16, INVITE 32, others 1).
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;

void on_digest_failure_message(const str& value);
// The access lists' admission check; tests replace it.
extern void (*digest_failure_check)(int64_t now_ns, const socket_address& a, int weight,
                                    int transport, const str& label, const str& message);
