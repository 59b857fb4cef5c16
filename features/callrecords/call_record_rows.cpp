// The member tables of the call record documents.
#include "features/callrecords/call_record_rows.h"

#include <iterator>

#include "config/accounts.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

const record_field extension_fields[] = {
    { "callid", &cdre_i, FIELD_TEXT },        { "from", &cdre_f, FIELD_TEXT },
    { "to", &cdre_t, FIELD_TEXT },            { "direction", &cdre_o, FIELD_TEXT },
    { "extension", &cdre_u, FIELD_ACCOUNT },  { "extension-name", &cdre_u, FIELD_DISPLAY },
    { "redirect", &cdre_r, FIELD_TEXT },      { "idle", &cdre_idle, FIELD_INT },
    { "start", &cdre_s, FIELD_TIME },         { "connect", &cdre_c, FIELD_TIME },
    { "end", &cdre_e, FIELD_TIME },           { "ipadr", &cdre_p, FIELD_TEXT },
    { "quality", &cdre_vq, FIELD_TEXT },      { "type", &cdre_ct, FIELD_TEXT },
    { "read", &cdre_rd, FIELD_TEXT },         { "deleted", &cdre_dl, FIELD_TEXT },
    { "cmc", &cdre_cmc, FIELD_TEXT },         { "dtmf", &cdre_dtmf, FIELD_DTMF },
    { "codec", &cdre_xc, FIELD_TEXT },
};

const record_field trunk_fields[] = {
    { "direction", &cdrt_o, FIELD_TEXT },     { "from", &cdrt_f, FIELD_TEXT },
    { "to", &cdrt_t, FIELD_TEXT },            { "remoteparty", &cdrt_r, FIELD_TEXT },
    { "localparty", &cdrt_l, FIELD_TEXT },    { "trunk", &cdrt_i, FIELD_TEXT },
    { "trunk-name", &cdrt_i, FIELD_TRUNK },   { "cost", &cdrt_u, FIELD_TEXT },
    { "start", &cdrt_s, FIELD_TIME },         { "connect", &cdrt_c, FIELD_TIME },
    { "end", &cdrt_e, FIELD_TIME },           { "code", &cdrt_k, FIELD_NUMBER },
    { "ipadr", &cdrt_p, FIELD_TEXT },         { "quality", &cdrt_vq, FIELD_TEXT },
    { "cmc", &cdrt_cmc, FIELD_TEXT },         { "dtmf", &cdrt_dtmf, FIELD_DTMF },
    { "extension", &cdrt_x, FIELD_ACCOUNT },  { "extension-name", &cdrt_x, FIELD_DISPLAY },
    { "codec", &cdrt_tc, FIELD_TEXT },        { "mos", &cdrt_mos, FIELD_TEXT },
};

const record_field state_fields[] = {
    { "type", &cdri_y, FIELD_TEXT },          { "from", &cdri_f, FIELD_TEXT },
    { "to", &cdri_t, FIELD_TEXT },            { "language", &cdri_l, FIELD_TEXT },
    { "start", &cdri_s, FIELD_TIME },         { "durationivr", &cdri_di, FIELD_INT },
    { "durationring", &cdri_dr, FIELD_INT },  { "durationtalk", &cdri_dt, FIELD_INT },
    { "durationhold", &cdri_dh, FIELD_INT },  { "durationidle", &cdri_dl, FIELD_INT },
    { "reason", &cdri_r, FIELD_TEXT },        { "account", &cdri_u, FIELD_ACCOUNT },
    { "account-name", &cdri_u, FIELD_DISPLAY }, { "extension", &cdri_e, FIELD_ACCOUNT },
    { "extension-name", &cdri_e, FIELD_DISPLAY },
};

const record_field recording_fields[] = {
    { "id", nullptr, FIELD_ROW_ID },          { "time", &recs_t, FIELD_TIME },
    { "file", &recs_f, FIELD_TEXT },          { "log", &recs_l, FIELD_TEXT },
    { "account", &recs_a, FIELD_ACCOUNT },    { "account-name", &recs_a, FIELD_DISPLAY },
    { "extension", &recs_e, FIELD_ACCOUNT },  { "extension-name", &recs_e, FIELD_DISPLAY },
};

const record_row_set sets[RECORD_ROW_SET_COUNT] = {
    { "recordings", &recs, &recs_c, &recs_t, recording_fields, static_cast<int>(std::size(recording_fields)) },
    { "trunklegs", &cdrt, &cdrt_cid, &cdrt_s, trunk_fields, static_cast<int>(std::size(trunk_fields)) },
    { "extensionlegs", &cdre, &cdre_cid, &cdre_s, extension_fields,
      static_cast<int>(std::size(extension_fields)) },
    { "states", &cdri, &cdri_cid, &cdri_s, state_fields, static_cast<int>(std::size(state_fields)) },
};

int account_of(const str& text)
{
    return is_decimal_number(text) ? to_int(text) : 0;
}

} // namespace

const record_row_set* record_row_sets()
{
    return sets;
}

str record_field_text(const record_row_set& set, const record_field& f, int row)
{
    if (f.column == nullptr)
        return str_from_int(row);
    str value = paged_get(*set.table, row, f.column->name);
    switch (f.kind) {
    case FIELD_ACCOUNT: return account_name(account_of(value));
    case FIELD_DISPLAY: return account_display_name(account_of(value));
    case FIELD_TRUNK: {
        int trunk = account_of(value);
        return trunk > 0 && row_exists(trunks, trunk) ? get(trunks, trunk, trunks_name) : str();
    }
    default: return value;
    }
}
