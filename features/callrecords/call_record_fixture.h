// A finished call as call control leaves it in the record tables: the
// "cdr" row and, under its call record ID, trunk legs (one started
// earlier but written later, two with the same start), an extension leg
// that never connected, a state and a recording; plus rows of another
// call that no document may show. For the call object record tests.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "features/callrecords/cdr_test_util.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"

namespace cdr_test {

using paged_columns = std::vector<std::pair<const table_column*, std::string>>;

inline int paged_row(paged_table& t, const paged_columns& values)
{
    int row = paged_create_row(t, false);
    for (const auto& [column, value] : values)
        paged_set(t, row, column->name, S(value), false);
    paged_write_row(t, row);
    return row;
}

struct call_fixture {
    int ext = 0;
    int trunk = 0;
    int cdr_row = 0;
    int trunk_legs[3] = {};
    int recording = 0;

    void build(harness& h, const char* record_id = "rec-1")
    {
        ext = h.box.account("40");
        trunk = h.trunk("carrier \"one\"");
        std::string id = record_id;
        std::string d = std::to_string(h.box.domain);
        cdr_row = paged_row(cdr, { { &cdr_i, id }, { &cdr_d, d }, { &cdr_f, "<sip:5551234@pbx.example>" },
                                   { &cdr_t, "<sip:40@pbx.example>" }, { &cdr_w, "wake" }, { &cdr_r, "A" },
                                   { &cdr_t0, "1611841400.5" }, { &cdr_t1, "1611841412.0" },
                                   { &cdr_t2, "1611841507.0" } });
        std::string t = std::to_string(trunk);
        std::string x = std::to_string(ext);
        trunk_legs[0] = paged_row(cdrt, { { &cdrt_cid, id }, { &cdrt_o, "I" }, { &cdrt_f, "5551234" },
                                          { &cdrt_t, "40" }, { &cdrt_i, t }, { &cdrt_u, "0.25" },
                                          { &cdrt_s, "1611841450.0" }, { &cdrt_k, "" }, { &cdrt_x, x },
                                          { &cdrt_dtmf, "12:1611841460.25 #:1611841461.0" } });
        paged_row(cdrt, { { &cdrt_cid, "other" }, { &cdrt_s, "1611841300.0" } });
        trunk_legs[1] = paged_row(cdrt, { { &cdrt_cid, id }, { &cdrt_o, "O" }, { &cdrt_i, "99" },
                                          { &cdrt_s, "1611841410.0" }, { &cdrt_k, "486" } });
        trunk_legs[2] = paged_row(cdrt, { { &cdrt_cid, id }, { &cdrt_o, "O" }, { &cdrt_s, "1611841450.0" },
                                          { &cdrt_k, "200" }, { &cdrt_mos, "4.1" } });
        paged_row(cdre, { { &cdre_cid, id }, { &cdre_i, "call-1" }, { &cdre_u, x }, { &cdre_o, "I" },
                          { &cdre_s, "1611841400.0" }, { &cdre_e, "1611841420.5" }, { &cdre_ct, "m" },
                          { &cdre_p, "127.0.0.1" } });
        paged_row(cdri, { { &cdri_cid, id }, { &cdri_y, "ext" }, { &cdri_u, x }, { &cdri_s, "1611841401.0" },
                          { &cdri_dr, "12" }, { &cdri_dt, "" }, { &cdri_r, "bye" } });
        recording = paged_row(recs, { { &recs_c, id }, { &recs_t, "1611841412.0" },
                                      { &recs_f, "recordings/rec-1.wav" }, { &recs_a, x }, { &recs_e, x } });
        paged_row(recs, { { &recs_c, "other" }, { &recs_f, "recordings/other.wav" } });
    }
};

} // namespace cdr_test
