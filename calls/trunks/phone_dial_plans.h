// The catalogue of phone dial plans: named plans, each with one text per
// phone vendor, read from the system file of setting 202
// `dialplan_description` ("dialplans.xml"). Provisioning templates insert
// the text for the phone's vendor; the PBX never evaluates these plans.
//
// The file: root "dialplans" (attribute "default", the plan used when the
// one asked for is missing), children "plan" ("name", stored lower-cased;
// "style" nanpa, row or aus) with children "vendor" ("pattern" the vendor
// name, content the plan text, which may hold {prefix}).
//
// Control side, under ctrl_run_mutex; the catalogue has no lock.
#pragma once
#include <vector>
#include "core/str.h"

// Merges the text into the catalogue: a plan that occurs again gets its
// new vendor list, a plan missing now stays. Anything but a "dialplans"
// document changes nothing, without a log line.
void load_dialplans(const str& text);
// The plan's text for the vendor with {prefix} replaced by the domain's
// `mb_prefix` ({prefix/text}: text when that is empty); "" when neither the
// plan nor the default plan (both looked up exactly as given) exists, or
// when no entry names the vendor (logged, PROV 7).
str get_dialplan(int domain, const str& plan_name, const str& vendor);
// Appends {"id":..,"name":..} per plan in name order; the name is the
// translation of the plan name in the "dialplans.xml" section for the
// language, else the plan name.
void dialplan_list_json(std::vector<str>& out, const str& language);

// The style read for a plan ("nanpa", "row", "aus" or ""); for the REST
// listing and for tests.
str dialplan_style(const str& plan_name);
// Empties the catalogue and the default name (tests).
void dialplans_clear();
