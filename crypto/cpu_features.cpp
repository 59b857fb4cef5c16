// CPUID once, for the AES-NI and SHA-extension paths.
#include "crypto/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

struct cpu_features {
    bool aes_ni = false;
    bool sha_ni = false;
    bool clmul = false;
};

cpu_features probe()
{
    // Every flag starts false, so a processor of another architecture, or one without leaf 1,
    // reports no extension.
    cpu_features f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    bool ssse3 = (c >> 9) & 1;
    bool sse41 = (c >> 19) & 1;
    // The AES bit alone is not enough: with bit 25 set but SSSE3 or SSE4.1 absent, the flag stays
    // false.
    f.aes_ni = ((c >> 25) & 1) && ssse3 && sse41;
    f.clmul = f.aes_ni && ((c >> 1) & 1);
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d))
        f.sha_ni = ((b >> 29) & 1) && ssse3 && sse41;
#endif
    return f;
}

const cpu_features& detected()
{
    // A function-local static is initialised once even when threads arrive together, so later
    // calls reuse the first answer.
    static const cpu_features f = probe();
    return f;
}

bool extensions_on = true;

} // namespace

bool cpu_uses_aes_ni()
{
    return extensions_on && detected().aes_ni;
}

bool cpu_uses_sha_ni()
{
    return extensions_on && detected().sha_ni;
}

bool cpu_uses_clmul()
{
    return extensions_on && detected().clmul;
}

void crypto_use_cpu_extensions(bool on)
{
    extensions_on = on;
}
