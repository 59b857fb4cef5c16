// Members of the call records: field-by-field copies that share text
// blocks, destruction in reverse field order.
#include "calls/call_records.h"

// --- leg_response ---------------------------------------------------------------

void leg_response_init(leg_response& r)
{
    str_clear(r.leg);
    r.code = 0;
    str_clear(r.reason);
    r.cseq = 0;
    str_clear(r.method);
    str_clear(r.direction);
    str_clear(r.contact);
    r.has_body = 0;
    r.internal = 0;
    str_clear(r.early_media);
    str_clear(r.text);
}

// Overwrites a constructed dst, whatever it held before, and returns it. Texts end up sharing the
// source's blocks; a later write to either record parts them. A field added to the struct has to
// be added here too, or copies silently keep dst's old value.
leg_response& leg_response_assign(leg_response& dst, const leg_response& src)
{
    if (&dst == &src)
        return dst;
    dst.leg = src.leg;
    dst.code = src.code;
    dst.reason = src.reason;
    dst.cseq = src.cseq;
    dst.method = src.method;
    dst.direction = src.direction;
    dst.contact = src.contact;
    dst.has_body = src.has_body;
    dst.internal = src.internal;
    dst.early_media = src.early_media;
    dst.text = src.text;
    return dst;
}

// Same effect as leg_response_assign without the returned reference, so dst must already be
// constructed here as well.
void leg_response_copy(leg_response& dst, const leg_response& src)
{
    leg_response_assign(dst, src);
}

// Releases the texts and leaves them empty, so the record's destructor can still run afterwards.
// The numbers and flags keep their last values; leg_response_init is what zeroes them.
void leg_response_destroy(leg_response& r)
{
    cleanup(r.text);
    cleanup(r.early_media);
    cleanup(r.contact);
    cleanup(r.direction);
    cleanup(r.method);
    cleanup(r.reason);
    cleanup(r.leg);
}

// --- refer_request ----------------------------------------------------------------

void refer_request_init(refer_request& r)
{
    str_clear(r.leg);
    str_clear(r.refer_to);
    str_clear(r.referred_by);
    str_clear(r.user_agent);
    r.cseq = 0;
}

// Shares the four texts and copies cseq; assigning a record to itself returns before any field is
// touched.
refer_request& refer_request_assign(refer_request& dst, const refer_request& src)
{
    if (&dst == &src)
        return dst;
    dst.leg = src.leg;
    dst.refer_to = src.refer_to;
    dst.referred_by = src.referred_by;
    dst.user_agent = src.user_agent;
    dst.cseq = src.cseq;
    return dst;
}

void refer_request_copy(refer_request& dst, const refer_request& src)
{
    refer_request_assign(dst, src);
}

// Leaves cseq alone, since it owns nothing.
void refer_request_destroy(refer_request& r)
{
    cleanup(r.user_agent);
    cleanup(r.referred_by);
    cleanup(r.refer_to);
    cleanup(r.leg);
}

// --- call_request -------------------------------------------------------------------

void call_request_init(call_request& r)
{
    str_clear(r.message);
    str_clear(r.leg);
    str_clear(r.call_id);
    // The nested URI and name-addr values have their own init because they hold parse state
    // besides their text; clearing the text alone would leave old parts readable.
    sip_uri_init(r.request_uri);
    name_addr_default_init(r.from);
    name_addr_default_init(r.to);
    name_addr_default_init(r.contact);
    name_addr_default_init(r.diversion);
    str_clear(r.trunk);
    str_clear(r.replaces);
    str_clear(r.codec);
    str_clear(r.preferred_identity);
    str_clear(r.registration);
    str_clear(r.asserted_identity);
    str_clear(r.remote_party_id);
    str_clear(r.source);
    str_clear(r.text);
    socket_address_init(r.address);
    r.privacy = 0;
    str_clear(r.auto_answer);
    // Swapping with an empty temporary frees the vector's storage as well as its entries; clear()
    // would keep the capacity.
    std::vector<str>().swap(r.history);
    str_clear(r.connection);
    str_clear(r.offered_codecs);
}

call_request& call_request_assign(call_request& dst, const call_request& src)
{
    if (&dst == &src)
        return dst;
    dst.message = src.message;
    dst.leg = src.leg;
    dst.call_id = src.call_id;
    // Nested values are assigned with their parse state: a source not yet parsed gives a copy that
    // is still pending, and a parsed one hands over its parts without a second parse.
    sip_uri_assign(dst.request_uri, src.request_uri);
    name_addr_assign(dst.from, src.from);
    name_addr_assign(dst.to, src.to);
    name_addr_assign(dst.contact, src.contact);
    name_addr_assign(dst.diversion, src.diversion);
    dst.trunk = src.trunk;
    dst.replaces = src.replaces;
    dst.codec = src.codec;
    dst.preferred_identity = src.preferred_identity;
    dst.registration = src.registration;
    dst.asserted_identity = src.asserted_identity;
    dst.remote_party_id = src.remote_party_id;
    dst.source = src.source;
    dst.text = src.text;
    socket_address_assign(dst.address, src.address);
    dst.privacy = src.privacy;
    dst.auto_answer = src.auto_answer;
    // The vector gets its own array, but each entry in it shares its text block with the source's
    // entry.
    dst.history = src.history;
    dst.connection = src.connection;
    dst.offered_codecs = src.offered_codecs;
    return dst;
}

void call_request_copy(call_request& dst, const call_request& src)
{
    call_request_assign(dst, src);
}

// Undoes the record in reverse field order and leaves it empty, nested values and history
// included. The source of an earlier copy keeps its texts, as only this record's share is given
// up.
void call_request_destroy(call_request& r)
{
    cleanup(r.offered_codecs);
    cleanup(r.connection);
    std::vector<str>().swap(r.history);
    cleanup(r.auto_answer);
    // Reset here although it owns nothing, unlike the numbers in the other records' destroy
    // functions.
    r.privacy = 0;
    socket_address_destroy(r.address);
    cleanup(r.text);
    cleanup(r.source);
    cleanup(r.remote_party_id);
    cleanup(r.asserted_identity);
    cleanup(r.registration);
    cleanup(r.preferred_identity);
    cleanup(r.codec);
    cleanup(r.replaces);
    cleanup(r.trunk);
    name_addr_destroy(r.diversion);
    name_addr_destroy(r.contact);
    name_addr_destroy(r.to);
    name_addr_destroy(r.from);
    sip_uri_destroy(r.request_uri);
    cleanup(r.call_id);
    cleanup(r.leg);
    cleanup(r.message);
}

// --- contact_sets -------------------------------------------------------------------

void contact_sets_init(contact_sets& c)
{
    // Releasing rather than overwriting lets init run on sets that already hold rows.
    resultset_release(c.sip);
    resultset_release(c.external);
    resultset_release(c.push);
    resultset_release(c.app);
}

// Each set of dst is replaced, not merged: rows that only dst had are gone afterwards, also where
// the source's set is empty.
contact_sets& contact_sets_assign(contact_sets& dst, const contact_sets& src)
{
    if (&dst == &src)
        return dst;
    resultset_assign(dst.sip, src.sip);
    resultset_assign(dst.external, src.external);
    resultset_assign(dst.push, src.push);
    resultset_assign(dst.app, src.app);
    return dst;
}

void contact_sets_copy(contact_sets& dst, const contact_sets& src)
{
    contact_sets_assign(dst, src);
}

void contact_sets_destroy(contact_sets& c)
{
    resultset_release(c.app);
    resultset_release(c.push);
    resultset_release(c.external);
    resultset_release(c.sip);
}

// app is left out because its rows repeat rows of sip. With only app filled, say { 5 }, the result
// is still true.
bool contact_sets_empty(const contact_sets& c)
{
    return resultset_empty(c.sip) && resultset_empty(c.external) && resultset_empty(c.push);
}

// Adds sizes without looking for rows that occur in two sets. sip { 1, 2, 3 }, external { 4 } and
// push { 5, 6 } give 3 + 1 + 2 = 6, whatever app holds.
uint64_t contact_sets_count(const contact_sets& c)
{
    return resultset_size(c.sip) + resultset_size(c.external) + resultset_size(c.push);
}

// --- call_callback ------------------------------------------------------------------

void call_callback_init(call_callback& c)
{
    // id, call, leg and keep are not touched, so a producer may set them before or after this
    // call.
    str_clear(c.type);
    str_clear(c.argument);
    clear(c.timer);
}

call_callback& call_callback_assign(call_callback& dst, const call_callback& src)
{
    if (&dst == &src)
        return dst;
    dst.id = src.id;
    dst.call = src.call;
    dst.leg = src.leg;
    dst.type = src.type;
    dst.argument = src.argument;
    dst.keep = src.keep;
    // A timer dst already had running is replaced. The new entry carries the same callback
    // argument as the source's, so both name the same id, and clearing one leaves the other armed.
    timeout_assign(dst.timer, src.timer);
    return dst;
}

void call_callback_copy(call_callback& dst, const call_callback& src)
{
    call_callback_assign(dst, src);
}

void call_callback_destroy(call_callback& c)
{
    // A destroyed entry must never fire: its id would find another entry
    // or none. The timer's own destructor ends it.
    clear(c.timer);
    cleanup(c.argument);
    cleanup(c.type);
}

void cancel_call_callback_type(int call, const str& type);

// Turns the C string into a str for cancel_call_callback_type. A null type is passed on as the
// empty text, so str_from_cstr does not see a null pointer.
void cancel_callbacks_of_type(int call, const char* type)
{
    cancel_call_callback_type(call, str_from_cstr(type == nullptr ? "" : type));
}
