// The encoder's rules on a small table of its own, and the value helpers.
#include "runtime/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/records.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/record.h"
#include "runtime/wire_schema.h"

namespace {


using field_list = std::vector<std::pair<int, std::string>>;

field_list fields_of(const str& record, int want_type)
{
    str cursor = record;
    int type = -1;
    str value;
    EXPECT_TRUE(tlv_next(cursor, type, value));
    EXPECT_EQ(type, want_type);
    field_list out;
    int code = 0;
    str field;
    while (tlv_next(value, code, field))
        out.emplace_back(code, to_std(field));
    return out;
}

// Code 0 and a run of records in the middle, as real tables have them.
const wire_field sample_fields[] = {
    { 19, WIRE_ALWAYS, "a", nullptr },
    { 0, WIRE_NOT_EMPTY, "b", nullptr },
    { 127, WIRE_FLAG, "c", nullptr },
    { 153, WIRE_RECORDS, "pairs", nullptr },
    { 95, WIRE_RECORDS, "in the run of the pairs", nullptr },
    { 20, WIRE_ALWAYS, "d", nullptr },
};

struct sample_index {
    uint8_t of[256];
    sample_index()
    {
        for (uint8_t& slot : of)
            slot = WIRE_NO_SLOT;
        for (int i = 0; i < 6; i++)
            of[sample_fields[i].code] = static_cast<uint8_t>(i);
    }
};
const sample_index index_of_sample;
const wire_form sample = { 200, WIRE_COMMAND, 200, "sample", sample_fields, 6, index_of_sample.of };

TEST(Wire, EachRuleWritesOrLeavesOutItsField)
{
    str pairs = wire_pairs(153, 95, { str_pair{ S("u"), S("p") } });
    static const struct {
        const char* what;
        const char* always;
        const char* not_empty;
        const char* flag;
        bool with_pairs;
        field_list want;
    } rows[] = {
        { "all present", "x", "y", "true", true,
          { { 19, "x" }, { 0, "y" }, { 127, "true" }, { 153, "u" }, { 95, "p" }, { 20, "x" } } },
        { "empty values: always fields stay", "", "", "", false, { { 19, "" }, { 20, "" } } },
        { "a flag is only the exact word", "1", "", "TRUE", false, { { 19, "1" }, { 20, "1" } } },
        { "false is no flag", "1", "", "false", false, { { 19, "1" }, { 20, "1" } } },
        { "code 0 is a field like any other", "1", "0", "", false, { { 19, "1" }, { 0, "0" }, { 20, "1" } } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        str a = S(r.always);
        str record = wire_encode(sample, { a, S(r.not_empty), S(r.flag), r.with_pairs ? pairs : str(), str(), a });
        EXPECT_EQ(fields_of(record, 200), r.want);
    }
}

TEST(Wire, ValueHelpers)
{
    EXPECT_EQ(to_std(wire_bool(true)), "true");
    EXPECT_EQ(to_std(wire_bool(false)), "false");
    EXPECT_EQ(to_std(wire_decimal(-7)), "-7");
    EXPECT_EQ(to_std(wire_decimal(3000000000LL)), "3000000000");
    EXPECT_EQ(to_std(wire_positive(0)), "");
    EXPECT_EQ(to_std(wire_positive(-1)), "");
    EXPECT_EQ(to_std(wire_positive(5060)), "5060");
    socket_address a;
    a.address = str_from_bytes("\x7f\0\0\x01", 4);
    a.port = 5060;
    str want = tlv_append(4, a.address);
    append(want, tlv_append(101, S("5060")));
    EXPECT_TRUE(equals(wire_address(a), want));
}

// A second without a first before it still makes a pair (empty first); a
// first without its second keeps an empty second.
TEST(Wire, PairsAreReadInTheirOrder)
{
    static const struct {
        const char* what;
        std::vector<std::pair<int, const char*>> records;
        std::vector<std::pair<std::string, std::string>> want;
    } rows[] = {
        { "two full pairs", { { 153, "u1" }, { 95, "p1" }, { 153, "u2" }, { 95, "p2" } },
          { { "u1", "p1" }, { "u2", "p2" } } },
        { "first without second", { { 153, "u1" }, { 153, "u2" }, { 95, "p2" } },
          { { "u1", "" }, { "u2", "p2" } } },
        { "second first", { { 95, "p0" }, { 153, "u1" }, { 95, "p1" } }, { { "", "p0" }, { "u1", "p1" } } },
        { "other fields between", { { 153, "u1" }, { 19, "x" }, { 95, "p1" } }, { { "u1", "p1" } } },
        { "none", { { 19, "x" } }, {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        str value;
        for (const auto& rec : r.records)
            append(value, tlv_append(rec.first, S(rec.second)));
        wire_fields f;
        wire_decode(sample, value, f);
        std::vector<std::pair<std::string, std::string>> got;
        for (const str_pair& p : wire_pair_list(f, 153, 95))
            got.emplace_back(to_std(p.first), to_std(p.second));
        EXPECT_EQ(got, r.want);
    }
}

} // namespace
