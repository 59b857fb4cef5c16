// The feature codes that call control acts on itself because they move
// legs between call objects (retrieve, pickup, taking over the trunk call,
// connect to a leg), and the hand-over of every other feature code to the
// star-code service. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// True when the number was handled here or given to the star-code service;
// false for an empty number or one that matches no code ("%s does not
// match any star code"), which dialling then treats as an ordinary number.
bool handle_star_code(int call, int caller_leg, int caller, int domain, const str& number);
// The moving leg leaves its call object for the target call, is connected
// with the target leg, and the call it left is hung up. The caller found
// all three in the same pass.
void join_leg_to_call(int target_call, int moving_leg, int target_leg);
// Whether the call objects of both legs exist and have the same "domain".
bool legs_in_same_domain(int leg, int other_leg);
// Whether the number begins with one of the domain's feature codes that
// the star-code service acts on (every empty code is off).
bool is_star_code_prefix(int domain, const str& number);
// Whether any leg of the account runs on a trunk.
bool extension_in_trunk_call(int account);
// Whether any leg of the account runs without a trunk.
bool extension_in_internal_call(int account);
// Marks the call "starcode" for the caller and gives the number, as
// dialled, to the star-code service.
void pass_to_star_code_service(int call, int caller, const str& number);
