// Tests of the value index on its own: many values added and removed at
// random against a std::map model, so that probe runs grow, wrap round the
// slot array and close again when entries leave.
#include "store/value_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "core/shell_test_util.h"
#include "store/table_test_util.h"

namespace {

using std::string;

void expect_same(const value_index& index, const std::map<string, std::set<int>>& model)
{
    ASSERT_EQ(index_size(index), model.size());
    size_t taken = 0;
    for (uint64_t slot : index.slots)
        taken += slot != 0;
    EXPECT_EQ(taken, model.size());
    for (const auto& [value, ids] : model) {
        const value_entry* e = index_find(index, S(value));
        ASSERT_NE(e, nullptr) << "value " << to_hex(value) << " is lost";
        EXPECT_EQ(ids_of(e->ids), std::vector<int>(ids.begin(), ids.end()));
        EXPECT_EQ(e->first_id, *ids.begin());
    }
    std::vector<const value_entry*> ordered = value_index_in_order(index);
    auto it = model.begin();
    for (const value_entry* e : ordered)
        EXPECT_EQ(to_std(e->value), (it++)->first) << "byte order";
}

TEST(ValueIndex, RandomAddsAndRemovesMatchAModel)
{
    std::mt19937 rng(8);
    value_index index;
    std::map<string, std::set<int>> model;
    std::vector<string> values;
    for (int i = 0; i < 3000; i++)
        values.push_back(pseudo_random(rng() % 12, rng()));
    values.push_back("");
    for (int step = 0; step < 40000; step++) {
        // Grow for a while, then shrink, then grow again.
        bool adding = (step / 10000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
        const string& v = values[rng() % values.size()];
        int id = 1 + static_cast<int>(rng() % 50);
        if (adding) {
            index_add(index, id, S(v));
            model[v].insert(id);
        } else {
            index_remove(index, id, S(v));
            auto m = model.find(v);
            if (m != model.end()) {
                m->second.erase(id);
                if (m->second.empty())
                    model.erase(m);
            }
        }
        if (step % 5000 == 4999) {
            SCOPED_TRACE(step);
            expect_same(index, model);
            if (HasFailure())
                return;
        }
    }
    EXPECT_EQ(index_find(index, S("never added value")), nullptr);
    index_clear(index);
    EXPECT_EQ(index_size(index), 0u);
    EXPECT_EQ(index_find(index, S("")), nullptr);
    index_remove(index, 1, S("")); // nothing to remove: no effect
}

} // namespace
