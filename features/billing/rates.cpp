/*
 * Parses each plan's CSV rate table into an in-memory set, prices calls from it, and checks and
 * charges prepaid credit. Loading fills a list of rates plus one index map per direction. A lookup
 * goes from the domain to its plan id, to that plan's set, to a map entry and by its index into
 * the list, so a plan must be loaded before it can rate. Credit is not cached here: it is read
 * from the users and domains tables and written back as text.
 */
#include "features/billing/rates.h"

#include "calls/feature_services.h"
#include "config/accounts.h"
#include "core/csv.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"

std::map<int, rate_set> rate_sets;

static bool is_comment(const str& record) { return string_length(record) > 0 && string_char_at(record, 0) == '#'; }

// Tests the half-open range from..to. An empty range is false, which makes valid_price refuse "1."
// and a lone "-".
static bool digits_only(const str& s, int from, int to)
{
    if (from >= to)
        return false;
    for (int i = from; i < to; i++) {
        uint8_t c = string_char_at(s, i);
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

static bool valid_prefix(const str& prefix)
{
    if (equals_cstr(prefix, "*"))
        return true;
    if (string_length(prefix) > 0 && string_char_at(prefix, 0) == '+')
        return is_number(substr_from(prefix, 1));
    return is_number(prefix);
}

// Digits, or digits '.' digits; blanks around it and a leading '-' as for
// the prefix. ".5" is taken too, as the half it reads as.
static bool valid_price(const str& text)
{
    str t = trim(text, S(" \t"));
    int n = string_length(t);
    int start = n > 0 && string_char_at(t, 0) == '-' ? 1 : 0;
    int point = find_char(t, '.');
    if (point < 0)
        return digits_only(t, start, n);
    // For "-.5" both start and point are 1, so the empty whole part is let through and only "5" is
    // tested.
    return (point == start || digits_only(t, start, point)) && digits_only(t, point + 1, n);
}

static uint32_t interval_of(const str& text)
{
    if (!is_number(text))
        return 60;
    int seconds = to_int(text);
    return seconds > 0 ? static_cast<uint32_t>(seconds) : 60;
}

// Works in place, so the entry in rate_sets remains. List and maps must be emptied together,
// because the maps hold positions in the list.
static void empty_set(rate_set& set)
{
    str_clear(set.name);
    set.rate_list.clear();
    set.inbound_prefixes.clear();
    set.outbound_prefixes.clear();
}

void load_rates(int plan, const str& text)
{
    size_t records = 0;
    for (str rest = text; !string_is_empty(rest);)
        if (!is_comment(csv_next_line(rest)))
            records++;
    rate_set& set = rate_sets[plan];
    empty_set(set);
    set.rate_list.reserve(records);
    for (str rest = text; !string_is_empty(rest);) {
        str record = csv_next_line(rest);
        if (is_comment(record))
            continue;
        str columns[6];
        // A short record leaves its remaining columns empty, and fields past the sixth are
        // ignored: "twelve,12,0.20,30" gets a zero connect charge and counts as outbound.
        for (int i = 0; i < 6 && !string_is_empty(record); i++)
            columns[i] = csv_next_field(record, ',');
        // The prefix becomes a map key compared character by character, so an untrimmed " 49"
        // would not match "4930".
        str prefix = trim(columns[1], S(" \t"));
        if (!valid_prefix(prefix) || !valid_price(columns[2]))
            continue;
        rate r;
        r.name = columns[0];
        r.prefix = prefix;
        r.price = amount_parse(columns[2]);
        r.interval = interval_of(columns[3]);
        r.connect_charge = amount_parse(columns[4]);
        str direction = trim(columns[5], S(" \t"));
        r.inbound = equals_cstr(direction, "i") || equals_cstr(direction, "I");
        set.rate_list.push_back(r);
    }
    // The index counts accepted rates, not lines of the text. Going in list order lets the last
    // line of a repeated prefix win.
    for (size_t i = 0; i < set.rate_list.size(); i++) {
        const rate& r = set.rate_list[i];
        (r.inbound ? set.inbound_prefixes : set.outbound_prefixes)[r.prefix] = static_cast<int>(i);
    }
}

void load_all_rates()
{
    rate_sets.clear();
    for (int id = first(billcfg); id != 0; id = next_row(billcfg, id))
        load_rates(id, get(billcfg, id, billcfg_rates));
}

void remove_rates(int plan) { rate_sets.erase(plan); }

// A cleared plan still has a set, so find_rate goes on to log that no rate was found; after
// remove_rates it returns false without a line.
void clear_rate_set(int plan)
{
    auto it = rate_sets.find(plan);
    if (it != rate_sets.end())
        empty_set(it->second);
}

str rate_set_name(int plan)
{
    auto it = rate_sets.find(plan);
    return it == rate_sets.end() ? str() : it->second.name;
}

static int domain_plan(int domain) { return to_int(get(domains, domain, domains_bill_plan)); }

static void rate_line(int domain, const char* format, const str& number)
{
    if (!log_wanted(LOG_BILL, 7, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(number));
    log_add_message_both(LOG_BILL, 7, domain, line);
}

bool find_rate(int domain, bool outbound, const str& number, amount& connect, int& interval_s,
               amount& price, str& name)
{
    int plan = domain_plan(domain);
    if (plan <= 0 || !row_exists(billcfg, plan))
        return false;
    auto it = rate_sets.find(plan);
    if (it == rate_sets.end())
        return false;
    const rate_set& set = it->second;
    const std::map<str, int>& prefixes = outbound ? set.outbound_prefixes : set.inbound_prefixes;
    int found = -1;
    // Cuts one character off the end per step, so the first hit is the longest. With prefixes "1"
    // and "12", "1234" tries "1234", "123" and "12", then stops. An empty number goes straight to
    // the wildcard.
    for (int n = string_length(number); n >= 1 && found < 0; n--) {
        auto hit = prefixes.find(substr(number, 0, n));
        if (hit != prefixes.end())
            found = hit->second;
    }
    if (found >= 0) {
        rate_line(domain, "Found rate for destination %s", number);
    } else {
        auto wildcard = prefixes.find(S("*"));
        if (wildcard == prefixes.end()) {
            rate_line(domain, "Found no rate for destination %s", number);
            return false;
        }
        found = wildcard->second;
        rate_line(domain, "Found wildcard rate for destination %s", number);
    }
    const rate& r = set.rate_list[static_cast<size_t>(found)];
    connect = r.connect_charge;
    interval_s = static_cast<int>(r.interval);
    price = r.price;
    name = r.name;
    return true;
}

bool has_credit(int account, const amount& charge)
{
    str credit = get(users, account, users_credit);
    // An own credit of "0" counts as set and does not fall back to the domain.
    if (string_is_empty(credit))
        credit = get(domains, account_domain(account), domains_credit);
    return string_is_empty(credit) || amount_greater_equal(amount_parse(credit), charge);
}

bool has_credit_for_text(int account, const str& charge) { return has_credit(account, amount_parse(charge)); }

void deduct_credit(int account, const amount& charge)
{
    str own = get(users, account, users_credit);
    // An own credit takes the whole charge, even below zero; the domain's credit and the refill
    // request are then left out.
    if (!string_is_empty(own)) {
        set(users, account, users_credit, amount_format(amount_subtract(amount_parse(own), charge)), true,
            false);
        return;
    }
    int domain = account_domain(account);
    str credit = get(domains, domain, domains_credit);
    if (string_is_empty(credit))
        return;
    amount left = amount_subtract(amount_parse(credit), charge);
    set(domains, domain, domains_credit, amount_format(left), true, false);
    str recharge = get(domains, domain, domains_recharge);
    // Looks only at the new balance, so each deduction that ends below the mark asks again, not
    // just the one that crosses it. Credit 5, charge 1 and recharge 10 leave 4, and the hook runs
    // after that 4 is stored.
    if (!string_is_empty(recharge) && amount_less(left, amount_parse(recharge)) &&
        feature_hooks.js_bill_account != nullptr)
        feature_hooks.js_bill_account(0, domain, S("refill"), str());
}

str currency(int domain)
{
    json_value data;
    json_parse(data, get(billcfg, domain_plan(domain), billcfg_data));
    return json_get_string(data, S("currency"));
}

str aoc_xml(const str& cost, const str& currency)
{
    // A plan's "data" is editable over REST, so neither text may open
    // markup of its own.
    str body;
    // The body names the currency before the amount, so the arguments run opposite to the
    // parameters.
    str_format2(body,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
                "<recorded-charges><recorded-currency-units><currency-id>%m</currency-id><currency-amount>%m"
                "</currency-amount></recorded-currency-units></recorded-charges><billing-id>normal-charging"
                "</billing-id></aoc-d></aoc>",
                format_arg_string(currency), format_arg_string(cost));
    return body;
}
