// Dialog lists by account type: how the live call tables turn into the
// dialogs of one account. Control side, under ctrl_run_mutex; reads the
// tables once per call. The extension lists keep the parsed parties of
// each call's From and To between builds, used only while those texts are
// unchanged, so what they keep never shows.
//
// A list is rebuilt several times per change of any of its calls, so a
// build's cost is what limits a busy callee. A change to what an
// extension's entry shows goes into both build_extension_dialogs and
// listed_entry_equals, with a row in
// DialogLists.UnchangedListIsToldWithoutBuildingIt, which compares the two.
// An extension whose list was found equal to a build is marked current;
// the value hooks on the call tables name each call whose entry may change
// (names and domains drop the marks), and a recalculation of a marked list
// makes only those calls' entries (patch_dialog_list). A list with a leg
// rung by a hunt or agent group (which blinks by the group's setting) or
// with do-not-disturb on is never marked: settings go into those. A new
// input of an extension's entry must name its call in the hooks when it
// changes.
#pragma once
#include <cstddef>

struct dialog_list;

// Fills the list for the account by its "users" `type`; every builder
// empties the entries first and leaves the version alone. Any other type
// leaves the list as given.
void build_dialog_list(int domain, int account, dialog_list& list);

void build_extension_dialogs(int domain, int account, dialog_list& list);
// True when the list build_extension_dialogs would make equals `stored`
// (dialog_lists_equal), told from the tables without making the list.
bool extension_dialogs_equal(int domain, int account, const dialog_list& stored);
// True when the account's list is sure to equal `stored`, told without
// building it; false also when that would need a build (every type but
// extensions, whose lists grow with their calls).
bool dialog_list_known_unchanged(int domain, int account, const dialog_list& stored);
// After a build of the account's list: `current` says `stored` begins with
// what the build made (any entries after those are vanished ones, listed
// once as terminated). Marks the list current when it does and the build's walk,
// over this account's legs, found nothing that settings decide; unmarks it
// otherwise.
void note_extension_list_current(int account, const dialog_list& stored, bool current);
// For the stored list of a marked extension: makes the entries of the
// calls that changed since it was marked and puts them where a build
// would, the ones gone following once as terminated, as calculate's merge
// of a build leaves it. 0: the list is unchanged (stored untouched); 1:
// stored now holds the new list (its version left to the caller, who then
// notes it current); -1: a build is needed (no mark, or one of the calls
// now needs the walk).
int patch_dialog_list(int domain, int account, dialog_list& stored);
// extension_call_state of the account, counted once and then kept by the
// legs' value hook.
int extension_call_count(int account);
// How many lists are marked, and how many recalculations were answered
// from a mark (for tests).
size_t extension_lists_marked();
size_t extension_list_patches();
// Calls whose parsed parties the extension lists keep; dropping them only
// costs the next build its parsing again.
size_t extension_parties_cached();
void forget_extension_parties();
void build_acd_dialogs(int domain, int account, dialog_list& list);
void build_hunt_dialogs(int domain, int account, dialog_list& list);
void build_attendant_dialogs(int domain, int account, dialog_list& list);
void build_orbit_dialogs(int domain, int account, dialog_list& list);
void build_ivrnode_dialogs(int domain, int account, dialog_list& list);
void build_conference_dialogs(int domain, int account, dialog_list& list);
void build_hoot_dialogs(int domain, int account, dialog_list& list);
void build_srvflag_dialogs(int domain, int account, dialog_list& list);
void build_coline_dialogs(int domain, int account, dialog_list& list);
