// The encoder's LP analysis of one frame: the windowed autocorrelation of
// the 240-sample window, the 60 Hz lag window, the Levinson-Durbin
// recursion to 11 coefficients (Q12, a[0] = 4096) and the Chebyshev root
// search that turns them into 10 LSPs (Q15 cosines, decreasing).
// Autocorrelations are double precision: r = r_h·2^16 + r_l·2.
//
// Where this encoder computes differently from the standard, on purpose:
// an overflowing energy divides the window by 4 truncating toward zero (not
// a shift), and a coefficient that saturates in the root search is used
// saturated (no second try in lower precision).
#pragma once
#include <cstdint>

void g729a_autocorrelation(const int16_t window[240], int16_t r_h[11], int16_t r_l[11]);
// r[1..order] in place; r[0] is left alone.
void g729a_apply_lag_window(int16_t order, int16_t r_h[11], int16_t r_l[11]);
// An unstable recursion (a reflection coefficient of magnitude above
// 32750) gives lpc_prev_a of the current block and its two reflection
// coefficients, and leaves both as they are; otherwise they become the
// result.
void g729a_levinson_durbin(const int16_t r_h[11], const int16_t r_l[11], int16_t a[11], int16_t rc[10]);
// Fewer than 10 roots found: lsp is the fallback.
void g729a_lpc_to_lsp(const int16_t a[11], int16_t lsp[10], const int16_t fallback[10]);
