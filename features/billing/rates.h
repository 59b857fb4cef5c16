// Rating of trunk calls and prepaid credit: the rate table of each bill
// plan ("billcfg" row) parsed into a rate_set, the lookup of a destination
// by longest prefix, the credit of users and domains, the plan's currency
// and the advice-of-charge body.
//
// Rate table text, one CSV record a line (',' separated, fields may be
// quoted, CR LF ends accepted, a record starting with '#' is a comment):
//   name, prefix, price, interval, connect charge, direction
// prefix: digits (blanks around and a leading '-' accepted), '+' and
// digits, or "*"; price: digits, optionally '.' and digits (".5" too); a record whose
// prefix or price breaks the rule is skipped silently. interval: seconds,
// 60 when 0, empty, negative or not a number. connect charge: an amount,
// zero when empty. direction: "i" (either case) inbound, else outbound.
//
// Control side, under ctrl_run_mutex; the sets have no lock of their own.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/amount.h"
#include "core/str.h"

struct rate {
    str name;      // first column; may end in "/units[/amount]" free allowances
    str prefix;    // digits, '+' and digits, or "*"
    amount price;  // per interval
    uint32_t interval = 60; // seconds
    amount connect_charge;
    bool inbound = false;
};

struct rate_set {
    str name; // left empty by the loader
    std::vector<rate> rate_list; // in line order
    // Prefix -> index into rate_list; a later line of the same prefix and
    // direction replaces the earlier one here (both stay in the list).
    std::map<str, int> inbound_prefixes;
    std::map<str, int> outbound_prefixes;
};

// Bill plan id -> its set; empty until the database load.
extern std::map<int, rate_set> rate_sets;

// Empties rate_sets, then loads every "billcfg" row's "rates", ascending id.
void load_all_rates();
// Replaces the plan's set (made when missing) by the parsed text.
void load_rates(int plan, const str& text);
void remove_rates(int plan);
// Empties the plan's set when there is one.
void clear_rate_set(int plan);
// Empty when the plan has no set.
str rate_set_name(int plan);

// The rate of the number in the domain's plan, outbound or inbound: the
// longest prefix, else "*". Logs "Found rate for destination %s", "Found
// wildcard rate for destination %s" or "Found no rate for destination %s"
// (BILL 7). False, outputs untouched, when none applies; silently when the
// domain has no plan, the plan row is gone or it has no set. Numbers match
// as text: "+49" matches only numbers written with the '+'.
bool find_rate(int domain, bool outbound, const str& number, amount& connect, int& interval_s,
               amount& price, str& name);

// The account's "credit", else its domain's, covers the charge; true when
// neither is set (no limit).
bool has_credit(int account, const amount& charge);
bool has_credit_for_text(int account, const str& charge);
// Takes the charge off the account's own credit, else off the domain's
// (stored at once). A domain credit that falls below the domain's
// "recharge" asks the billing script for a "refill". Credits may go
// negative; nothing when neither credit is set.
void deduct_credit(int account, const amount& charge);

// The string member "currency" of the domain's plan "data"; empty when
// absent.
str currency(int domain);
// The AOC-D body (3GPP TS 24.647) with the cost and currency XML-escaped.
str aoc_xml(const str& cost, const str& currency);
