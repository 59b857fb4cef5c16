// Rating, credit and advice of charge for call control and the trunk
// calls; the daily usage readout.
#include "features/billing/billing_install.h"

#include "calls/control/call_hooks.h"
#include "calls/trunks/trunk_hooks.h"
#include "calls/web_services.h"
#include "features/billing/call_quality.h"
#include "features/billing/invoices.h"
#include "features/billing/rates.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "store/database_load.h"

static timeout readout_timer;
// Hourly, so a day is counted within its first hour whenever the system
// started; the first pass waits five minutes for the start to settle.
static const int64_t READOUT_PERIOD_NS = 3600LL * 1000000000;
static const int64_t READOUT_FIRST_NS = 300LL * 1000000000;

// The compact chart the statistics pages show.
static str quality_chart_of(int scope, int id)
{
    switch (scope) {
    case STATS_SCOPE_DOMAIN:
        return quality_chart_domain(id, false);
    case STATS_SCOPE_EXTENSION:
        return quality_chart_account(id, false);
    case STATS_SCOPE_TRUNK:
        return quality_chart_trunk(id, false);
    default:
        return quality_chart_system(false);
    }
}

static void readout_tick()
{
    billing_daily_readouts(static_cast<int64_t>(time_now() / 1000));
    callback(readout_timer, ctrl_timer_queue, READOUT_PERIOD_NS, callback_argument_void(readout_tick));
}

void billing_install()
{
    call_hooks.has_credit = has_credit;
    call_hooks.deduct_credit = deduct_credit;
    call_hooks.aoc_xml = aoc_xml;
    call_hooks.currency = currency;
    store_load.load_all_rates = load_all_rates;
    trunk_hooks.find_rate = find_rate;
    web_service_hooks.quality_chart = quality_chart_of;
    web_service_hooks.load_rates = load_rates;
    web_service_hooks.unload_rates = remove_rates;
    web_service_hooks.billing_readouts_json = billing_readouts_json;
    web_service_hooks.generate_test_invoice = generate_current_invoice;
    callback(readout_timer, ctrl_timer_queue, READOUT_FIRST_NS, callback_argument_void(readout_tick));
}
