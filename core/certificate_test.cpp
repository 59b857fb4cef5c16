// The certificate record: empty start, shallow copies that share every
// block until one side writes, destruction that leaves other copies intact.
#include "core/certificate.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

namespace {

// Checks that certificate records share their text blocks when copied and part from each other
// when one side is written or destroyed. A table of member pointers lets the tests walk the
// single-text fields in a loop and name the failing one in the trace, while the two lists, chain
// and names, are handled separately. fill gives each field a distinct value built from a tag, and
// expect_same_text compares two records by content, so records filled with the same tag count as
// equal.
struct str_member {
    const char* name;
    str certificate::*field;
};

// A text field added to the record is covered by these tests only once it has a row here.
const str_member str_fields[] = {
    { "serial", &certificate::serial },
    { "issuer", &certificate::issuer },
    { "subject", &certificate::subject },
    { "extensions", &certificate::extensions },
    { "modulus", &certificate::modulus },
    { "exponent", &certificate::exponent },
    { "not_before", &certificate::not_before },
    { "not_after", &certificate::not_after },
    { "key_algorithm", &certificate::key_algorithm },
    { "curve", &certificate::curve },
    { "ec_point", &certificate::ec_point },
    { "private_key", &certificate::private_key },
    { "ec_private", &certificate::ec_private },
    { "rsa_n", &certificate::rsa_n },
    { "rsa_e", &certificate::rsa_e },
    { "rsa_d", &certificate::rsa_d },
    { "rsa_p", &certificate::rsa_p },
    { "rsa_q", &certificate::rsa_q },
};

// Every field distinct, with raw bytes (a NUL, high bytes) as DER has them.
void fill(certificate& c, const char* tag)
{
    certificate_init(c);
    // The length is given because the literal holds a NUL: "leaf" is 4 bytes, the NUL and two more
    // make 7. Without it the text would stop after "leaf".
    c.chain = { from_std(std::string("leaf\0\x30\x82", 7) + tag), from_std(std::string("ca-") + tag) };
    c.names = { from_std(std::string("host.") + tag), from_std(std::string("alt.") + tag) };
    // With tag "a" the serial becomes "serial", the bytes ff and 00, then "a"; the member name in
    // it makes a mixed-up field visible.
    for (const auto& m : str_fields)
        c.*m.field = from_std(std::string(m.name) + std::string("\xff\0", 2) + tag);
}

void expect_same_text(const certificate& a, const certificate& b)
{
    // The sizes are asserted so that the loop cannot index past the shorter list. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.chain.size(), b.chain.size());
    for (size_t i = 0; i < a.chain.size(); i++)
        EXPECT_EQ(to_std(a.chain[i]), to_std(b.chain[i]));
    ASSERT_EQ(a.names.size(), b.names.size());
    for (size_t i = 0; i < a.names.size(); i++)
        EXPECT_EQ(to_std(a.names[i]), to_std(b.names[i]));
    for (const auto& m : str_fields) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(to_std(a.*m.field), to_std(b.*m.field));
    }
}

} // namespace

TEST(Certificate, InitEmptiesEveryField)
{
    certificate c;
    fill(c, "x");
    certificate_init(c);
    EXPECT_TRUE(c.chain.empty());
    EXPECT_TRUE(c.names.empty());
    for (const auto& m : str_fields) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(string_is_empty(c.*m.field));
    }
    EXPECT_TRUE(string_is_empty(str_or_empty(c.chain)));
}

TEST(Certificate, CopySharesBlocksUntilWritten)
{
    certificate src;
    fill(src, "a");
    certificate dst;
    fill(dst, "old"); // overwritten fields must be released, not leaked
    certificate_copy(dst, src);
    expect_same_text(dst, src);
    for (size_t i = 0; i < src.chain.size(); i++)
        EXPECT_EQ(dst.chain[i].block, src.chain[i].block);
    for (const auto& m : str_fields) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ((dst.*m.field).block, (src.*m.field).block);
        std::string before = to_std(src.*m.field);
        // Writing to the copy must first detach it: the source keeps its old text, and the blocks
        // differ from then on.
        append_cstr(dst.*m.field, "!");
        EXPECT_EQ(to_std(src.*m.field), before);
        EXPECT_EQ(to_std(dst.*m.field), before + "!");
        EXPECT_NE((dst.*m.field).block, (src.*m.field).block);
    }
    append_cstr(dst.chain[0], "!");
    // The source was filled with tag "a", so its leaf still ends in 'a' and not in the appended
    // "!".
    EXPECT_EQ(to_std(src.chain[0]).back(), 'a');
    certificate_destroy(dst);
    certificate_destroy(src);
}

TEST(Certificate, AssignReturnsTargetAndSurvivesSelf)
{
    certificate a, b;
    fill(a, "a");
    fill(b, "b");
    EXPECT_EQ(&certificate_entry_assign(b, a), &b);
    expect_same_text(a, b);
    certificate saved;
    certificate_copy(saved, a);
    // Self-assignment is checked against a copy saved beforehand, as the record cannot serve as
    // its own reference.
    EXPECT_EQ(&certificate_entry_assign(a, a), &a);
    expect_same_text(a, saved);
    certificate_destroy(saved);
    certificate_destroy(b);
    certificate_destroy(a);
}

TEST(Certificate, DestroyingACopyLeavesTheSourceIntact)
{
    certificate src;
    fill(src, "keep");
    certificate reference;
    // Filled separately with the same tag, so the reference shares no copied field with the source
    // and would show damage to it.
    fill(reference, "keep");
    {
        // Uses the copy constructor, not certificate_copy. The copy is destroyed by hand and then
        // once more by its own destructor at the end of the scope.
        certificate copy(src);
        certificate_destroy(copy);
        EXPECT_TRUE(copy.chain.empty());
        EXPECT_TRUE(string_is_empty(copy.rsa_d));
    }
    expect_same_text(src, reference);
    // A destroyed record can be filled and destroyed again.
    certificate_destroy(src);
    fill(src, "again");
    certificate_destroy(src);
    certificate_destroy(reference);
}

TEST(Certificate, LeafAndSubjectAccessors)
{
    certificate c;
    fill(c, "s");
    EXPECT_EQ(to_std(str_or_empty(c.chain)), to_std(c.chain[0]));
    EXPECT_EQ(str_or_empty(c.chain).block, c.chain[0].block);
    EXPECT_EQ(to_std(certificate_subject_text(c)), to_std(c.subject));
    str subject = certificate_subject_text(c);
    append_cstr(subject, "x");
    // The accessor's result can be changed without touching the record's subject.
    EXPECT_NE(to_std(subject), to_std(c.subject));
    std::vector<str> none;
    EXPECT_TRUE(string_is_empty(str_or_empty(none)));
    certificate_destroy(c);
}

TEST(Certificate, NameListCopyOutlivesTheRecord)
{
    certificate c;
    certificate_init(c);
    c.names = { from_std("a.example"), from_std("*.b.example") };
    std::vector<str> names = certificate_name_list_copy(c);
    // The list is read only after the record has been destroyed, so its texts must be held by the
    // list itself.
    certificate_destroy(c);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(to_std(names[0]), "a.example");
    EXPECT_EQ(to_std(names[1]), "*.b.example");
}
