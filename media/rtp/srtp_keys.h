// Keying of a port's SRTP and SRTCP contexts. Under srv_run_mutex.
#pragma once
#include "core/str.h"

struct srtp_context_pair;

// Both halves get the master key (16 bytes) and salt (14 bytes) and own_ssrc
// (4 bytes; four zero bytes accept any SSRC), with a fresh rollover counter.
void srtp_context_set_key(srtp_context_pair& context, const str& master_key, const str& master_salt,
                          const str& own_ssrc);
