// Helpers of the sender tests: the reference reader's lines for what was
// posted, and the check of a posted command against its sender's table.
//
// The lines come from tests/tools/tlv.py ("decode FILE 134 45" opens those
// codes as nested records); each command is checked against its table in
// runtime/wire_schema.h.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "core/shell_test_util.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace command_test {

// tests/tools/tlv.py's lines for every command posted since the last take,
// with the listed codes opened as nested records. One run for all.
inline std::vector<std::string> read_back(messaging_test::inbox_recorder& recorder,
                                          const std::string& nested = "")
{
    recorder.drain();
    std::string bytes;
    for (const std::string& b : recorder.take_command_bytes())
        bytes += b;
    std::ofstream("commands.bin", std::ios::binary) << bytes;
    return lines_of(run_checked("python3 " + source_path("tests/tools/tlv.py") +
                                " decode commands.bin " + nested));
}

// The fields come in the table's order, a WIRE_RECORDS row standing for
// its run of records (any codes); every WIRE_ALWAYS field is there; a
// WIRE_FLAG field holds "true"; a WIRE_NOT_EMPTY one is not empty.
inline void expect_follows(const messaging_test::posted& p, const wire_form& form)
{
    SCOPED_TRACE(form.name);
    EXPECT_EQ(p.code, form.type);
    int i = 0;
    size_t k = 0;
    while (k < p.values.size()) {
        ASSERT_LT(i, form.field_count) << "field " << p.values[k].first << " not in the table's order";
        const wire_field& f = form.fields[i];
        if (f.rule == WIRE_RECORDS) {
            // Its run ends at the first code that a later plain row has.
            auto later = [&](int code) {
                for (int j = i + 1; j < form.field_count; j++)
                    if (form.fields[j].rule != WIRE_RECORDS && form.fields[j].code == code)
                        return true;
                return false;
            };
            while (k < p.values.size() && !later(p.values[k].first))
                k++;
            i++;
            continue;
        }
        if (f.code != p.values[k].first) {
            EXPECT_NE(f.rule, WIRE_ALWAYS) << "always-written field " << f.code << " missing";
            i++;
            continue;
        }
        if (f.rule == WIRE_FLAG) {
            EXPECT_EQ(p.values[k].second, "true") << "field " << f.code;
        }
        if (f.rule == WIRE_NOT_EMPTY) {
            EXPECT_NE(p.values[k].second, "") << "field " << f.code;
        }
        i++;
        k++;
    }
    for (; i < form.field_count; i++)
        EXPECT_NE(form.fields[i].rule, WIRE_ALWAYS) << "always-written field " << form.fields[i].code << " missing";
}

} // namespace command_test
