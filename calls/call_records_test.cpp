// The call records: constructed values, copies and assignments that share
// text blocks, destruction under the sanitizer, the contact-set counts and
// a callback whose timer follows its record.
#include "calls/call_records.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

namespace {

// Gives each listed field its own text, copies, and checks that every copy
// shares its source's block and parts from it on a write.
template <typename R>
struct str_member {
    // Starts each generated text and labels failures, so a message names the field and not just a
    // table position.
    const char* name;
    str R::*field;
};

// Gives every listed field a different text, such as "reason:a" for tag "a". An assignment that
// mixed up two fields would then show as "method:a" where "reason:a" is expected.
template <typename R, size_t N>
void fill(R& r, const str_member<R> (&fields)[N], const char* tag)
{
    for (const auto& m : fields)
        r.*m.field = from_std(std::string(m.name) + ":" + tag);
}

// Changes dst: every listed field ends with an added "+", so it cannot run twice on the same pair
// without a fresh copy in between. src stays as it was and can serve for further copies.
template <typename R, size_t N>
void expect_shared_then_independent(R& dst, const R& src, const str_member<R> (&fields)[N])
{
    for (const auto& m : fields) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(to_std(dst.*m.field), to_std(src.*m.field));
        // Equal text is not enough: the same block shows that the copy shared it. This must come
        // before the append, which gives dst its own block.
        EXPECT_EQ((dst.*m.field).block, (src.*m.field).block);
        std::string before = to_std(src.*m.field);
        append_cstr(dst.*m.field, "+");
        EXPECT_EQ(to_std(src.*m.field), before);
        EXPECT_EQ(to_std(dst.*m.field), before + "+");
    }
}

template <typename R, size_t N>
void expect_empty(const R& r, const str_member<R> (&fields)[N])
{
    for (const auto& m : fields) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(string_is_empty(r.*m.field));
    }
}

// Lists the text fields only; code, cseq and the flags are checked in the test itself. A new text
// field goes untested until it is added here.
const str_member<leg_response> leg_response_fields[] = {
    { "leg", &leg_response::leg },           { "reason", &leg_response::reason },
    { "method", &leg_response::method },     { "direction", &leg_response::direction },
    { "contact", &leg_response::contact },   { "early_media", &leg_response::early_media },
    { "text", &leg_response::text },
};

const str_member<refer_request> refer_request_fields[] = {
    { "leg", &refer_request::leg },
    { "refer_to", &refer_request::refer_to },
    { "referred_by", &refer_request::referred_by },
    { "user_agent", &refer_request::user_agent },
};

// Holds the plain texts. The URI, the name-addr values, the address, privacy and history need
// their own checks in the tests below.
const str_member<call_request> call_request_fields[] = {
    { "message", &call_request::message },
    { "leg", &call_request::leg },
    { "call_id", &call_request::call_id },
    { "trunk", &call_request::trunk },
    { "replaces", &call_request::replaces },
    { "codec", &call_request::codec },
    { "preferred_identity", &call_request::preferred_identity },
    { "registration", &call_request::registration },
    { "asserted_identity", &call_request::asserted_identity },
    { "remote_party_id", &call_request::remote_party_id },
    { "source", &call_request::source },
    { "text", &call_request::text },
    { "auto_answer", &call_request::auto_answer },
    { "connection", &call_request::connection },
};

const str_member<call_callback> call_callback_fields[] = {
    { "type", &call_callback::type },
    { "argument", &call_callback::argument },
};

// Starts with init, so it also works on a record in use. The URI and name-addr texts are set but
// not parsed, which the parse-state checks rely on. Tag "a" gives the request URI user "a" and the
// From user "from-a".
void fill_call_request(call_request& r, const char* tag)
{
    call_request_init(r);
    fill(r, call_request_fields, tag);
    sip_uri_from_text(r.request_uri, from_std(std::string("sip:") + tag + "@example.com"));
    name_addr_from_text(r.from, from_std(std::string("\"F\" <sip:from-") + tag + "@a>"));
    name_addr_from_text(r.to, from_std(std::string("<sip:to-") + tag + "@b>"));
    name_addr_from_text(r.contact, from_std(std::string("<sip:c-") + tag + "@10.0.0.1:5060>"));
    name_addr_from_text(r.diversion, from_std(std::string("<sip:d-") + tag + "@c>;reason=busy"));
    // The length is passed because the bytes contain zeros, at which a C string would end.
    r.address.address = str_from_bytes("\x7f\x00\x00\x01", 4);
    r.address.port = 5060;
    r.privacy = 1;
    r.history = { from_std(std::string("<sip:h1-") + tag + ">"), from_std("<sip:h2>") };
}

// One millisecond in the nanoseconds the timer queue counts in.
constexpr int64_t MS = 1000000;
// The time moves only when a test sets it, so deadlines can be compared exactly.
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }
// Does nothing: the test looks at armed timers and never runs the queue.
void on_callback(int) {}

} // namespace

// Checks init on a used record, then a copy over old content, an assignment and a self-assignment,
// and last that destroying the copies leaves the source whole.
TEST(LegResponse, InitCopyAssignDestroy)
{
    leg_response r;
    fill(r, leg_response_fields, "x");
    r.code = 486;
    // Both flags are set so that the sum of 0 after init proves that each was cleared.
    r.has_body = r.internal = 1;
    leg_response_init(r);
    expect_empty(r, leg_response_fields);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.cseq, 0u);
    EXPECT_EQ(r.has_body + r.internal, 0);

    leg_response src;
    fill(src, leg_response_fields, "a");
    src.code = 183;
    src.cseq = 42;
    src.has_body = 1;
    leg_response dst;
    // Filled with other texts first, so the copy has to replace values and not just fill empty
    // ones.
    fill(dst, leg_response_fields, "old");
    leg_response_copy(dst, src);
    EXPECT_EQ(dst.code, 183);
    EXPECT_EQ(dst.cseq, 42u);
    EXPECT_EQ(dst.has_body, 1);
    EXPECT_EQ(dst.internal, 0);
    expect_shared_then_independent(dst, src, leg_response_fields);

    leg_response other;
    fill(other, leg_response_fields, "b");
    EXPECT_EQ(&leg_response_assign(other, src), &other);
    // Self-assignment must neither empty the record nor part it from src; the sharing check that
    // follows would catch both.
    EXPECT_EQ(&leg_response_assign(other, other), &other);
    expect_shared_then_independent(other, src, leg_response_fields);
    leg_response_destroy(other);
    leg_response_destroy(dst);
    expect_empty(dst, leg_response_fields);
    EXPECT_EQ(to_std(src.reason), "reason:a");
    leg_response_destroy(src);
}

TEST(ReferRequest, InitCopyAssignDestroy)
{
    refer_request r;
    fill(r, refer_request_fields, "x");
    r.cseq = 9;
    refer_request_init(r);
    expect_empty(r, refer_request_fields);
    EXPECT_EQ(r.cseq, 0u);

    refer_request src;
    fill(src, refer_request_fields, "a");
    src.cseq = 77;
    refer_request dst;
    fill(dst, refer_request_fields, "old");
    refer_request_copy(dst, src);
    EXPECT_EQ(dst.cseq, 77u);
    expect_shared_then_independent(dst, src, refer_request_fields);
    refer_request other;
    // The target comes straight from its constructor, without an init call, which is enough for an
    // assignment.
    EXPECT_EQ(&refer_request_assign(other, src), &other);
    expect_shared_then_independent(other, src, refer_request_fields);
    refer_request_destroy(other);
    refer_request_destroy(dst);
    expect_empty(dst, refer_request_fields);
    refer_request_destroy(src);
}

TEST(CallRequest, InitGivesEmptyValues)
{
    call_request r;
    fill_call_request(r, "x");
    call_request_init(r);
    expect_empty(r, call_request_fields);
    EXPECT_TRUE(string_is_empty(r.request_uri.text));
    // The initial state of a URI is not all zeros: modified is 1 even with an empty text.
    EXPECT_EQ(r.request_uri.modified, 1);
    for (const name_addr* na : { &r.from, &r.to, &r.contact, &r.diversion }) {
        EXPECT_TRUE(string_is_empty(na->text));
        // Nothing may be left to parse, or the old display and user could come back from a pending
        // text.
        EXPECT_EQ(na->needs_parse, 0);
        EXPECT_TRUE(string_is_empty(name_addr_display(*na)));
        EXPECT_TRUE(string_is_empty(sip_uri_user(name_addr_uri_const(*na))));
    }
    EXPECT_TRUE(string_is_empty(r.address.address));
    EXPECT_EQ(r.address.port, 0);
    EXPECT_EQ(r.privacy, 0);
    EXPECT_TRUE(r.history.empty());
    call_request_destroy(r);
}

// Covers the nested values that the field table leaves out: their texts, their parse state and
// their independence after a write.
TEST(CallRequest, CopySharesEveryTextAndKeepsParseState)
{
    call_request src;
    fill_call_request(src, "a");
    name_addr_parse(src.from); // one parsed, the others still pending
    call_request dst;
    fill_call_request(dst, "old");
    // The parsed value is From in src but To in dst, so the copy must change the flag both ways:
    // from 1 to 0 for dst.from and from 0 to 1 for dst.to.
    name_addr_parse(dst.to);
    call_request_copy(dst, src);

    EXPECT_EQ(dst.request_uri.text.block, src.request_uri.text.block);
    EXPECT_EQ(dst.request_uri.needs_parse, 1);
    EXPECT_EQ(dst.from.needs_parse, 0);
    EXPECT_EQ(dst.to.needs_parse, 1);
    // The display text exists only because src.from was parsed; the shared block shows that the
    // parsed part itself was copied.
    EXPECT_EQ(dst.from.display.block, src.from.display.block);
    EXPECT_EQ(dst.diversion.text.block, src.diversion.text.block);
    EXPECT_EQ(dst.address.address.block, src.address.address.block);
    EXPECT_EQ(dst.address.port, 5060);
    EXPECT_EQ(dst.privacy, 1);
    // ASSERT ends the test here on a wrong size, as the next line would index past the end of an
    // empty history.
    ASSERT_EQ(dst.history.size(), 2u);
    EXPECT_EQ(dst.history[0].block, src.history[0].block);
    expect_shared_then_independent(dst, src, call_request_fields);

    // Writes into the copy's nested parts leave the source alone.
    sip_uri_set_user(dst.request_uri, str_from_cstr("changed"));
    name_addr_set_display(dst.from, str_from_cstr("G"));
    append_cstr(dst.history[0], "x");
    EXPECT_EQ(to_std(sip_uri_user(src.request_uri)), "a");
    EXPECT_EQ(to_std(name_addr_display(src.from)), "F");
    EXPECT_EQ(to_std(src.history[0]), "<sip:h1-a>");
    // dst.to was copied unparsed over a parsed value, so "to-a" shows that the user comes from the
    // new text and not from the old "to-old".
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(dst.to))), "to-a");

    call_request other;
    EXPECT_EQ(&call_request_assign(other, src), &other);
    EXPECT_EQ(&call_request_assign(other, other), &other);
    EXPECT_EQ(to_std(other.call_id), "call_id:a");
    call_request_destroy(other);
    {
        // The copy constructor is used here, and the destructor runs at the end of the block on a
        // record already destroyed, so both must get along with call_request_destroy.
        call_request copy(src);
        call_request_destroy(copy);
        expect_empty(copy, call_request_fields);
        EXPECT_TRUE(copy.history.empty());
    }
    // The texts survive after two copies of src have released their shares.
    EXPECT_EQ(to_std(src.text), "text:a");
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(src.diversion))), "d-a");
    call_request_destroy(dst);
    call_request_destroy(src);
}

TEST(ContactSets, CountsTheFirstThreeSets)
{
    // Each row gives the contents of the four sets and the expected result; the second and fourth
    // show that app changes neither answer.
    static const struct {
        std::vector<int> sip, external, push, app;
        bool empty;
        uint64_t count;
    } rows[] = {
        { {}, {}, {}, {}, true, 0 },
        { {}, {}, {}, { 5 }, true, 0 },   // app is a marker only
        { { 5 }, {}, { 9 }, {}, false, 2 }, // a binding and a token of another Call-ID
        { { 5 }, {}, {}, { 5 }, false, 1 }, // the app's own registration
        { {}, { 12 }, {}, {}, false, 1 },
        { { 1, 2, 3 }, { 4 }, { 5, 6 }, { 1 }, false, 6 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.count << (r.empty ? " empty" : ""));
        contact_sets c;
        // Every row starts from a new, empty record, so the counts do not build up over the loop.
        contact_sets_init(c);
        for (int v : r.sip)
            resultset_insert(c.sip, v);
        for (int v : r.external)
            resultset_insert(c.external, v);
        for (int v : r.push)
            resultset_insert(c.push, v);
        for (int v : r.app)
            resultset_insert(c.app, v);
        EXPECT_EQ(contact_sets_empty(c), r.empty);
        EXPECT_EQ(contact_sets_count(c), r.count);
        contact_sets_destroy(c);
        EXPECT_TRUE(contact_sets_empty(c));
        // Checked on its own because contact_sets_empty does not look at app.
        EXPECT_TRUE(resultset_empty(c.app));
    }
}

TEST(ContactSets, CopiesShareUntilChanged)
{
    contact_sets src;
    contact_sets_init(src);
    resultset_insert(src.sip, 3);
    resultset_insert(src.push, 8);
    contact_sets dst;
    contact_sets_init(dst);
    // src.app is empty, so this row must be gone after the copy; a copy that merged sets would
    // keep it.
    resultset_insert(dst.app, 1);
    contact_sets_copy(dst, src);
    // The same body pointer shows that no rows were duplicated yet.
    EXPECT_EQ(dst.sip.body, src.sip.body);
    EXPECT_TRUE(resultset_empty(dst.app));
    // The insert parts the two: src keeps rows 3 and 8 and counts 2, while dst has 3, 4 and 8 and
    // counts 3.
    resultset_insert(dst.sip, 4);
    EXPECT_EQ(contact_sets_count(src), 2u);
    EXPECT_EQ(contact_sets_count(dst), 3u);
    contact_sets other;
    EXPECT_EQ(&contact_sets_assign(other, src), &other);
    EXPECT_EQ(&contact_sets_assign(other, other), &other);
    EXPECT_EQ(contact_sets_count(other), 2u);
    contact_sets_destroy(other);
    contact_sets_destroy(dst);
    EXPECT_EQ(contact_sets_count(src), 2u);
    contact_sets_destroy(src);
}

TEST(CallCallback, CopyGetsItsOwnTimerAndDestroyDisarms)
{
    // Declared outside the inner block so that the queue outlives the records whose timers are
    // entered in it.
    timer_queue q;
    q.clock = fake_clock;
    fake_now = 5000 * MS;
    {
        call_callback src;
        call_callback_init(src);
        src.id = 17;
        src.call = 4;
        src.leg = 2;
        src.keep = 1;
        fill(src, call_callback_fields, "a");
        // Due at 5000 + 250 = 5250 ms on the fake clock; the callback carries the record's id, 17.
        callback(src.timer, q, 250 * MS, callback_argument_int(on_callback, src.id));

        call_callback dst;
        call_callback_init(dst);
        fill(dst, call_callback_fields, "old");
        // An earlier deadline and another argument, so leftovers of this timer would show in the
        // checks after the copy.
        callback(dst.timer, q, 10 * MS, callback_argument_int(on_callback, 99));
        call_callback_copy(dst, src);
        EXPECT_EQ(dst.id, 17);
        EXPECT_EQ(dst.call, 4);
        EXPECT_EQ(dst.leg, 2);
        EXPECT_EQ(dst.keep, 1);
        // ASSERT because the next line follows the timer's position, which is of use only while it
        // is armed.
        ASSERT_TRUE(timer_is_armed(dst.timer));
        EXPECT_EQ(dst.timer.position->first, fake_now + 250 * MS);
        EXPECT_EQ(dst.timer.callback.n, 17);
        // One entry for src and one for dst. A third would mean that the copy had left dst's 10 ms
        // timer in the queue.
        EXPECT_EQ(timer_queue_size(q), 2);
        expect_shared_then_independent(dst, src, call_callback_fields);

        call_callback other;
        call_callback_init(other);
        EXPECT_EQ(&call_callback_assign(other, src), &other);
        EXPECT_EQ(&call_callback_assign(other, other), &other);
        // The assignment adds the third entry; the self-assignment adds none and does not disarm
        // the timer.
        EXPECT_EQ(timer_queue_size(q), 3);

        call_callback_destroy(other);
        call_callback_destroy(dst);
        EXPECT_FALSE(timer_is_armed(dst.timer));
        expect_empty(dst, call_callback_fields);
        // Only src's entry is left, so destroying the copies did not cancel the timer they were
        // copied from.
        EXPECT_EQ(timer_queue_size(q), 1);
        EXPECT_EQ(to_std(src.type), "type:a");
        call_callback_destroy(src);
        EXPECT_EQ(timer_queue_size(q), 0);

        // init leaves the numbers to the producer and makes the timer idle.
        call_callback fresh;
        fresh.id = 5;
        // Armed first, so that init has a running timer to stop.
        callback(fresh.timer, q, MS, callback_argument_int(on_callback, 5));
        call_callback_init(fresh);
        EXPECT_EQ(fresh.id, 5);
        EXPECT_FALSE(timer_is_armed(fresh.timer));
    }
    // Nothing remains once the records have gone out of scope, so no entry can fire for a record
    // that no longer exists.
    EXPECT_EQ(timer_queue_size(q), 0);
}
