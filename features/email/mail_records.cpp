// Life of the mail and SMTP delivery records.
#include "features/email/mail_records.h"

// --- email_message ----------------------------------------------------------------

void email_message_init(email_message& m)
{
    m.id = 0;
    str_clear(m.body);
    // Swapping with an empty temporary also gives back the vector's storage, which clear() would
    // normally keep allocated.
    std::vector<str_pair>().swap(m.envelope);
    mail_header_list().swap(m.headers);
    m.attempts = 0;
    m.domain = 0;
    std::vector<str>().swap(m.to);
}

// Overwrites each member of dst. Texts are assigned as str values, so both records refer to the
// same text block until one of them changes it.
void email_message_copy(email_message& dst, const email_message& src)
{
    if (&dst == &src)
        return;
    dst.id = src.id;
    dst.body = src.body;
    dst.envelope = src.envelope;
    dst.headers = src.headers;
    dst.attempts = src.attempts;
    dst.domain = src.domain;
    dst.to = src.to;
}

// Frees the texts and lists only: id, attempts and domain keep their values. Use
// email_message_clear when the record has to read as new afterwards.
void email_message_destroy(email_message& m)
{
    std::vector<str>().swap(m.to);
    mail_header_list().swap(m.headers);
    std::vector<str_pair>().swap(m.envelope);
    cleanup(m.body);
}

void email_message_clear(email_message& m)
{
    // Init empties members that already hold data, so it serves for clearing too. For the same
    // reason it needs a constructed record, not raw memory.
    email_message_init(m);
}

// --- smtp_connection -----------------------------------------------------------------

void smtp_connection_init(smtp_connection& c)
{
    str_clear(c.auth_method);
    c.starttls_offered = false;
    c.tls_active = false;
    tls_connection_init(c.tls);
    str_clear(c.name);
    // Drops a reference the record may still hold, so init on a used connection also lets go of
    // its socket.
    tcp_connection_ref_release(c.tcp);
    str_clear(c.user);
    str_clear(c.password);
    str_clear(c.tls_mode);
    c.data_sent = false;
    str_clear(c.address);
    c.port = 0;
    c.state = SMTP_IDLE;
    str_clear(c.rx_buffer);
    clear(c.timer);
    email_message_init(c.mail);
    c.envelope_sent = 0;
    c.delivered = false;
}

void smtp_connection_copy(smtp_connection& dst, const smtp_connection& src)
{
    if (&dst == &src)
        return;
    dst.auth_method = src.auth_method;
    dst.starttls_offered = src.starttls_offered;
    dst.tls_active = src.tls_active;
    tls_connection_copy(dst.tls, src.tls);
    dst.name = src.name;
    tcp_connection_ref_copy(dst.tcp, src.tcp);
    dst.user = src.user;
    dst.password = src.password;
    dst.tls_mode = src.tls_mode;
    dst.data_sent = src.data_sent;
    dst.address = src.address;
    dst.port = src.port;
    dst.state = src.state;
    dst.rx_buffer = src.rx_buffer;
    // The timer is tied to an entry in a timer queue, so it goes through its own function instead
    // of plain assignment; disarming one record must leave the other's entry in place.
    timeout_assign(dst.timer, src.timer);
    email_message_copy(dst.mail, src.mail);
    dst.envelope_sent = src.envelope_sent;
    dst.delivered = src.delivered;
}

void smtp_connection_destroy(smtp_connection& c)
{
    c.delivered = false;
    c.envelope_sent = 0;
    email_message_destroy(c.mail);
    // A destroyed record must not retry.
    clear(c.timer);
    cleanup(c.rx_buffer);
    cleanup(c.address);
    cleanup(c.tls_mode);
    cleanup(c.password);
    cleanup(c.user);
    // Gives up this record's reference only; a copy of the record has its own count and keeps the
    // socket.
    tcp_connection_ref_release(c.tcp);
    cleanup(c.name);
    tls_connection_destroy(c.tls);
    cleanup(c.auth_method);
}
