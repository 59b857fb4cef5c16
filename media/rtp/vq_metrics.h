// The metric lines of the voice-quality session report (RFC 6035) from an
// RTCP XR VoIP metrics block (RFC 3611 4.7). Stateless.
#pragma once
#include "core/str.h"

// JitterBuffer (when any value is set), PacketLoss, BurstGapLoss, Delay with
// IAJ = jitter_ms, QualityEst (when neither MOS is 127 "unavailable") and
// Signal (when RERL is not 127), each ending in CR LF. Empty when the block
// has nothing after its first 4 bytes; a short block reads 0 for the bytes
// it lacks, and its missing MOS and RERL count as unavailable.
str vq_metrics_text(const str& block, int jitter_ms);
// A rate byte (0..255 for 0..100 %) as "%d.%d" percent, rounded to tenths.
str vq_rate_text(int byte);
