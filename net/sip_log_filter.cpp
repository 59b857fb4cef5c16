// Life of the SIP log filter.
#include "net/sip_log_filter.h"

void sip_log_filter_copy(sip_log_filter& dst, const sip_log_filter& src)
{
    if (&dst == &src)
        return;
    dst.regs = src.regs;
    dst.subnot = src.subnot;
    dst.dialog = src.dialog;
    dst.other = src.other;
    dst.watchlist = src.watchlist;
}

void sip_log_filter_destroy(sip_log_filter& f)
{
    std::set<str>().swap(f.watchlist);
}
