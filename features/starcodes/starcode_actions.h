// The features behind the star codes, one entry each: the matcher
// (star_code_match.cpp) decides which feature a dialled text names and
// runs its entry. An entry returns false to decline (the matcher then goes
// on with its next code), else true with the keyword of the state the
// star-code call enters ("" when the call was handed to another service).
// The matcher never changes for a new feature. The entries live by kind
// (starcode_account_codes.cpp, starcode_list_codes.cpp,
// starcode_recordings.cpp, starcode_call_codes.cpp, starcode_features.cpp),
// their dialogues beside them (starcode_forwarding.cpp, hotel_lists.cpp,
// starcode_call_menu.cpp), reached from
// starcode_call.cpp through the folder-internal starcode_codes.h. Control
// side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct starcode_leg;

enum starcode_action {
    SC_TRACE, SC_WHITE, SC_BLACK, SC_DNC, SC_BCIDE, SC_BCIDD, SC_CFR, SC_SA,
    SC_CFAD, SC_CFBD, SC_CFND, SC_DNDD, SC_DNDE, SC_ROOMCLEANED,
    SC_AGENT_LOGIN_ALL, SC_AGENT_LOGOUT_ALL,
    SC_AGENT_GROUP_LOGIN, SC_AGENT_GROUP_LOGOUT, SC_AGENT_GROUP_TOGGLE,
    SC_PLAY_OWN_RECS, SC_PLAY_RECS_OF, SC_INTERCOM, SC_INTERCOM_TO, SC_CLRVM, SC_GOVM,
    SC_READVM, SC_REC, SC_BANOE, SC_BANOD, SC_VME, SC_VMD, SC_CFAA, SC_CFAE, SC_CFBE,
    SC_CFNE, SC_PARK, SC_RETRIEVE, SC_CONF, SC_TRANSFER, SC_CELL, SC_BARGE, SC_TEACH,
    SC_MIXIN, SC_LISTEN, SC_WAKEUP, SC_CREDIT, SC_CLEANUP, SC_CM, SC_OB,
    SC_ACTION_COUNT,
};

// dialled: the whole text as matched; argument: what follows the code
// (empty for an exact code).
typedef bool (*starcode_action_fn)(starcode_leg& view, const str& dialled, const str& argument,
                                   str& keyword);
struct starcode_action_entry {
    const char* name;  // names the feature in log lines
    starcode_action_fn run;
};
extern const starcode_action_entry starcode_actions[SC_ACTION_COUNT];

// The entries, by feature.
bool starcode_trace(starcode_leg&, const str&, const str&, str&);
bool starcode_white(starcode_leg&, const str&, const str&, str&);
bool starcode_black(starcode_leg&, const str&, const str&, str&);
bool starcode_dnc(starcode_leg&, const str&, const str&, str&);
bool starcode_bcide(starcode_leg&, const str&, const str&, str&);
bool starcode_bcidd(starcode_leg&, const str&, const str&, str&);
bool starcode_cfr(starcode_leg&, const str&, const str&, str&);
bool starcode_sa(starcode_leg&, const str&, const str&, str&);
bool starcode_cfad(starcode_leg&, const str&, const str&, str&);
bool starcode_cfbd(starcode_leg&, const str&, const str&, str&);
bool starcode_cfnd(starcode_leg&, const str&, const str&, str&);
bool starcode_dndd(starcode_leg&, const str&, const str&, str&);
bool starcode_dnde(starcode_leg&, const str&, const str&, str&);
bool starcode_roomcleaned(starcode_leg&, const str&, const str&, str&);
bool starcode_agent_login_all(starcode_leg&, const str&, const str&, str&);
bool starcode_agent_logout_all(starcode_leg&, const str&, const str&, str&);
bool starcode_agent_group_login(starcode_leg&, const str&, const str&, str&);
bool starcode_agent_group_logout(starcode_leg&, const str&, const str&, str&);
bool starcode_agent_group_toggle(starcode_leg&, const str&, const str&, str&);
bool starcode_play_own_recs(starcode_leg&, const str&, const str&, str&);
bool starcode_play_recs_of(starcode_leg&, const str&, const str&, str&);
bool starcode_intercom(starcode_leg&, const str&, const str&, str&);
bool starcode_intercom_to(starcode_leg&, const str&, const str&, str&);
bool starcode_clrvm(starcode_leg&, const str&, const str&, str&);
bool starcode_govm(starcode_leg&, const str&, const str&, str&);
bool starcode_readvm(starcode_leg&, const str&, const str&, str&);
bool starcode_rec(starcode_leg&, const str&, const str&, str&);
bool starcode_banoe(starcode_leg&, const str&, const str&, str&);
bool starcode_banod(starcode_leg&, const str&, const str&, str&);
bool starcode_vme(starcode_leg&, const str&, const str&, str&);
bool starcode_vmd(starcode_leg&, const str&, const str&, str&);
bool starcode_cfaa(starcode_leg&, const str&, const str&, str&);
bool starcode_cfae(starcode_leg&, const str&, const str&, str&);
bool starcode_cfbe(starcode_leg&, const str&, const str&, str&);
bool starcode_cfne(starcode_leg&, const str&, const str&, str&);
bool starcode_park(starcode_leg&, const str&, const str&, str&);
bool starcode_retrieve(starcode_leg&, const str&, const str&, str&);
bool starcode_conf(starcode_leg&, const str&, const str&, str&);
bool starcode_transfer(starcode_leg&, const str&, const str&, str&);
bool starcode_cell(starcode_leg&, const str&, const str&, str&);
bool starcode_barge(starcode_leg&, const str&, const str&, str&);
bool starcode_teach(starcode_leg&, const str&, const str&, str&);
bool starcode_mixin(starcode_leg&, const str&, const str&, str&);
bool starcode_listen(starcode_leg&, const str&, const str&, str&);
bool starcode_wakeup(starcode_leg&, const str&, const str&, str&);
bool starcode_credit(starcode_leg&, const str&, const str&, str&);
bool starcode_cleanup(starcode_leg&, const str&, const str&, str&);
bool starcode_cm(starcode_leg&, const str&, const str&, str&);
bool starcode_ob(starcode_leg&, const str&, const str&, str&);

// For an entry whose feature is not built: logs "Star code %s: %s is not
// available" (APP 5) and answers "unavail".
bool starcode_not_available(starcode_leg& view, const char* feature, const str& dialled,
                            str& keyword);
