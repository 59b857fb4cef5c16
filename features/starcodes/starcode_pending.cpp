// Star-code features that are not built yet: each answers "unavail", so
// the caller hears the "not available" prompt and nothing changes.
#include "features/starcodes/starcode_actions.h"

#define NOT_AVAILABLE(fn, feature)                                           \
    bool fn(starcode_leg& v, const str& dialled, const str&, str& keyword)  \
    {                                                                        \
        return starcode_not_available(v, feature, dialled, keyword);         \
    }

NOT_AVAILABLE(starcode_trace, "trace")
NOT_AVAILABLE(starcode_white, "white")
NOT_AVAILABLE(starcode_black, "black")
NOT_AVAILABLE(starcode_dnc, "dnc")
NOT_AVAILABLE(starcode_bcide, "bcide")
NOT_AVAILABLE(starcode_bcidd, "bcidd")
NOT_AVAILABLE(starcode_cfr, "cfr")
NOT_AVAILABLE(starcode_sa, "sa")
NOT_AVAILABLE(starcode_cfad, "cfad")
NOT_AVAILABLE(starcode_cfbd, "cfbd")
NOT_AVAILABLE(starcode_cfnd, "cfnd")
NOT_AVAILABLE(starcode_dndd, "dndd")
NOT_AVAILABLE(starcode_dnde, "dnde")
NOT_AVAILABLE(starcode_roomcleaned, "roomcleaned")
NOT_AVAILABLE(starcode_agent_login_all, "agent_login_all")
NOT_AVAILABLE(starcode_agent_logout_all, "agent_logout_all")
NOT_AVAILABLE(starcode_agent_group_login, "agent_group_login")
NOT_AVAILABLE(starcode_agent_group_logout, "agent_group_logout")
NOT_AVAILABLE(starcode_agent_group_toggle, "agent_group_toggle")
NOT_AVAILABLE(starcode_play_own_recs, "play_own_recs")
NOT_AVAILABLE(starcode_play_recs_of, "play_recs_of")
NOT_AVAILABLE(starcode_intercom, "intercom")
NOT_AVAILABLE(starcode_intercom_to, "intercom_to")
NOT_AVAILABLE(starcode_clrvm, "clrvm")
NOT_AVAILABLE(starcode_govm, "govm")
NOT_AVAILABLE(starcode_readvm, "readvm")
NOT_AVAILABLE(starcode_banoe, "banoe")
NOT_AVAILABLE(starcode_banod, "banod")
NOT_AVAILABLE(starcode_vme, "vme")
NOT_AVAILABLE(starcode_vmd, "vmd")
NOT_AVAILABLE(starcode_cfaa, "cfaa")
NOT_AVAILABLE(starcode_cfae, "cfae")
NOT_AVAILABLE(starcode_cfbe, "cfbe")
NOT_AVAILABLE(starcode_cfne, "cfne")
NOT_AVAILABLE(starcode_park, "park")
NOT_AVAILABLE(starcode_retrieve, "retrieve")
NOT_AVAILABLE(starcode_conf, "conf")
NOT_AVAILABLE(starcode_transfer, "transfer")
NOT_AVAILABLE(starcode_cell, "cell")
NOT_AVAILABLE(starcode_wakeup, "wakeup")
NOT_AVAILABLE(starcode_credit, "credit")
NOT_AVAILABLE(starcode_cm, "cm")
NOT_AVAILABLE(starcode_ob, "ob")
