// Line spectral pairs (Q15 cosines, decreasing) and frequencies (Q13
// radians, increasing), the LP filter of an LSP vector, the subframe
// interpolation and the bandwidth expansion of LP coefficients. No state.
#pragma once
#include <cstdint>

// callers pass count 10.
void g729a_lsp_to_lsf(const int16_t lsp[], int16_t lsf[], int16_t count);
void g729a_lsf_to_lsp(const int16_t lsf[], int16_t lsp[], int16_t count);
// ap[i] = a[i]·gamma^i, gamma in Q15.
void g729a_weight_lpc(const int16_t a[], int16_t gamma, int16_t order, int16_t ap[]);
// The 11 coefficients (Q12, a[0] = 4096) of an LSP vector.
void g729a_lsp_to_lpc(const int16_t lsp[10], int16_t a[11]);
// Subframe 1 from the mid-point of the two vectors, subframe 2 from the new one.
void g729a_interpolate_lpc(const int16_t lsp_old[10], const int16_t lsp_new[10], int16_t a[22]);
