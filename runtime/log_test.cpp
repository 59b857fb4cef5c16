/*
 * Checks the log through its public calls by sending lines, reading back what the stores, the
 * pending queue or standard error hold, and comparing that with expected values. Thresholds,
 * stores, fold state and queue are process-wide, so the Log fixture resets them before each of its
 * tests, while the plain TEST cases exercise pure text functions. Most lines go through log_line,
 * which asks the filters first and may reach the global store, the domain's store, both or
 * neither. The last test drives the same path from several threads at once.
 */
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/test_util.h"
#include "runtime/trace_mutex.h"

namespace {

// One stored entry in comparable form. The time is left out because it is taken from the clock at
// storing, so whole lists can be compared with == against fixed expectations.
struct seen {
    int level, category, domain;
    std::string text, attachment;
    bool operator==(const seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print entries when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const seen& s)
{
    return os << "{" << s.level << "," << s.category << "," << s.domain << ",\"" << s.text
              << "\",\"" << s.attachment << "\"}";
}

// Copies the entries oldest first. It takes no lock, so it is called only while no other thread is
// logging; the threaded test joins its workers first.
std::vector<seen> entries_of(const log_store& store)
{
    std::vector<seen> out;
    for (const log_node* n = store.entries.head; n != nullptr; n = n->next)
        out.push_back({ n->entry.level, n->entry.category, n->entry.domain,
                        to_std(n->entry.text), to_std(n->entry.attachment) });
    return out;
}

// The call-site pattern: ask first, then add to the global log and, when a
// domain wants it too, to the domain's log.
void log_line(int category, int level, int domain, const char* text, const char* attachment = "")
{
    // The two questions are independent: a line refused by the global threshold can still reach
    // the domain's log, and the other way round. Both adds sit behind a filter, which is what
    // keeps lines out while logging is inactive.
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, str_from_cstr(text),
                               str_from_cstr(attachment));
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, str_from_cstr(text),
                               str_from_cstr(attachment));
}

// Runs fn with file descriptor 2 pointing at a temporary file and returns what was written there.
// Swapping the descriptor instead of the stream catches output however it is written. Without a
// temporary file fn is not run, and the returned text makes the caller's comparison fail.
template <class F>
std::string capture_stderr(F fn)
{
    // Text already buffered has to go to the real standard error before the switch, or it would
    // land in the capture.
    fflush(stderr);
    FILE* tmp = tmpfile();
    if (!tmp)
        return "(no temporary file)";
    // This duplicate is the only way back to the original standard error once dup2 has replaced
    // descriptor 2.
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 shared its file offset with tmp, so the offset now stands behind the written
    // text and reading must start over.
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
        text.append(buf, n);
    fclose(tmp);
    return text;
}

// Gives each test open global thresholds (9), unlimited stores, no echo and no queue destination.
class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging_active = 1;
        for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
            set_log_level(c, str_from_cstr("9"));
        set_log_length(-1);
        set_log_echo(false);
        set_log_file(empty_str);
        log_configure_syslog(empty_str);
        // A unique message ends any fold left by an earlier test.
        static int resets = 0;
        // The order matters: if the previous test ended in a run of repeats, this message causes
        // its "Last message repeated" line to be written, and the clear below then removes both.
        // The counter keeps two resets in a row from folding into each other.
        log_add_message_global(LOG_GENERAL, 9, 0, from_std("reset " + std::to_string(++resets)),
                               empty_str);
        clear_log();
        // Domain stores keep nothing by default; these tests want to see them.
        for (int d = 1; d <= 3; d++) {
            // Deleting drops thresholds left by an earlier test, so a test that wants more than
            // level 0 in a domain has to set its level itself.
            log_delete_domain(d);
            set_domain_log_length(d, -1);
        }
    }
    void TearDown() override
    {
        clear_log();
        logging_active = 0;
    }
};

TEST_F(Log, LevelTextSetsTheThreshold)
{
    static const struct {
        const char* text;
        int want;
    } rows[] = {
        { "7", 7 }, { " 3 ", 3 }, { "-1", -1 }, { "0", 0 }, { "true", 5 }, { "TrUe", 5 },
        { "on", 0 }, { "yes", 0 }, { "", 0 }, { "5x", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // Starting from 9 proves that a result of 0 was really set by the text and not just left
        // over.
        set_log_level(LOG_SIP, str_from_cstr("9"));
        set_log_level(LOG_SIP, str_from_cstr(r.text));
        EXPECT_EQ(log_level(LOG_SIP), r.want);
        set_domain_log_level(1, LOG_SIP, str_from_cstr(r.text));
        EXPECT_EQ(domain_log(1).levels[LOG_SIP], r.want);
    }
    // Categories just outside 0..23 must be ignored on writing and read back as 0, so the 3 may
    // not show up.
    set_log_level(24, str_from_cstr("3"));
    set_log_level(-1, str_from_cstr("3"));
    set_domain_log_level(1, 24, str_from_cstr("3"));
    EXPECT_EQ(log_level(24), 0);
    EXPECT_EQ(log_level(-1), 0);
}

// The threshold is inclusive: with 5, level 5 passes and level 6 does not, and a threshold of 0
// still lets level 0 through. An active value of 2 refuses as 0 does, because only exactly 1
// counts.
TEST_F(Log, GlobalFilterPassesUpToTheThreshold)
{
    set_log_level(LOG_TRUNK, str_from_cstr("5"));
    set_log_level(LOG_DNS, str_from_cstr("0"));
    static const struct {
        int category, level;
        uint8_t active;
        bool want;
    } rows[] = {
        { LOG_TRUNK, 5, 1, true },  { LOG_TRUNK, 6, 1, false }, { LOG_TRUNK, 0, 1, true },
        { LOG_TRUNK, 5, 0, false }, { LOG_TRUNK, 5, 2, false }, { LOG_DNS, 0, 1, true },
        { LOG_DNS, 1, 1, false },   { 24, 0, 1, false },        { -1, 0, 1, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.category << "/" << r.level << "/" << int(r.active));
        logging_active = r.active;
        EXPECT_EQ(log_enabled(r.category, r.level), r.want);
    }
}

TEST_F(Log, DomainFilterUsesTheDomainsOwnLevels)
{
    set_domain_log_level(1, LOG_SIP, str_from_cstr("5"));
    set_domain_log_level(2, LOG_SIP, str_from_cstr("-1"));
    static const struct {
        int category, level, domain;
        bool want;
    } rows[] = {
        { LOG_SIP, 5, 1, true },  { LOG_SIP, 6, 1, false }, { LOG_MEDIA, 1, 1, false },
        { LOG_SIP, 0, 2, false }, // a threshold below 0 refuses even level 0
        { LOG_SIP, 0, 3, true },  // no store: the defaults, all 0
        { LOG_SIP, 1, 3, false }, { 24, 0, 1, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.category << "/" << r.level << "/" << r.domain);
        EXPECT_EQ(log_enabled_domain(r.category, r.level, r.domain), r.want);
    }
    logging_active = 0;
    // Level 5 is within domain 1's threshold of 5, so only the inactive flag can cause this
    // refusal.
    EXPECT_FALSE(log_enabled_domain(LOG_SIP, 5, 1));
    logging_active = 1;

    // Lowering the only high threshold must not leave a stale "yes".
    set_domain_log_level(1, LOG_SIP, str_from_cstr("2"));
    EXPECT_TRUE(log_enabled_domain(LOG_SIP, 2, 1));
    EXPECT_FALSE(log_enabled_domain(LOG_SIP, 3, 1));
    set_domain_log_level(1, LOG_SIP, str_from_cstr("7"));
    // The threshold of 7 goes away with the store. The domain is back at the default 0, which
    // refuses level 3 and passes level 0.
    log_delete_domain(1);
    EXPECT_FALSE(log_enabled_domain(LOG_SIP, 3, 1));
    EXPECT_TRUE(log_enabled_domain(LOG_SIP, 0, 1));
}

TEST_F(Log, NothingIsRecordedBeforeLoggingIsActive)
{
    set_domain_log_level(1, LOG_GENERAL, str_from_cstr("9"));
    logging_active = 0;
    log_line(LOG_GENERAL, 0, 1, "too early");
    logging_active = 1;
    EXPECT_TRUE(entries_of(global_log()).empty());
    EXPECT_TRUE(entries_of(domain_log(1)).empty());
    // The same call now succeeds with unchanged thresholds, which shows that the flag alone held
    // back the earlier line.
    log_line(LOG_GENERAL, 0, 1, "now");
    EXPECT_EQ(entries_of(global_log()).size(), 1u);
    EXPECT_EQ(entries_of(domain_log(1)).size(), 1u);
}

// A message folds only if text, attachment, level, category and domain all equal the last one. The
// repeat line is written when a different message arrives and carries the level, category and
// domain of the run it closes. Its number includes the first occurrence: three equal calls store
// one entry, count two repeats and report "3 times". A message that came once gets no repeat line.
TEST_F(Log, RepeatsAreFoldedIntoOneLine)
{
    log_line(LOG_SIP, 3, 7, "same", "pkt");
    log_line(LOG_SIP, 3, 7, "same", "pkt");
    log_line(LOG_SIP, 3, 7, "same", "pkt");
    log_line(LOG_SIP, 3, 7, "same", "other pkt"); // differs in the attachment
    log_line(LOG_SIP, 4, 7, "same", "other pkt"); // differs in the level
    log_line(LOG_SIP, 4, 7, "same", "other pkt");
    log_line(LOG_SIP, 4, 8, "same", "other pkt"); // differs in the domain
    std::vector<seen> want = {
        { 3, LOG_SIP, 7, "same", "pkt" },
        { 3, LOG_SIP, 7, "Last message repeated 3 times", "" },
        { 3, LOG_SIP, 7, "same", "other pkt" },
        { 4, LOG_SIP, 7, "same", "other pkt" },
        { 4, LOG_SIP, 7, "Last message repeated 2 times", "" },
        { 4, LOG_SIP, 8, "same", "other pkt" },
    };
    EXPECT_EQ(entries_of(global_log()), want);

    // A run at the very end stays unwritten; a clear keeps the fold state.
    log_line(LOG_SIP, 4, 8, "same", "other pkt");
    clear_log();
    log_line(LOG_SIP, 4, 8, "same", "other pkt");
    // The line sent after the clear still matches the remembered message, so it is only counted.
    // The run is one line before this block, one before the clear and one after it, hence "3
    // times" below.
    EXPECT_TRUE(entries_of(global_log()).empty());
    log_line(LOG_SIP, 4, 8, "new");
    want = { { 4, LOG_SIP, 8, "Last message repeated 3 times", "" }, { 4, LOG_SIP, 8, "new", "" } };
    EXPECT_EQ(entries_of(global_log()), want);
}

// Each store remembers its own last message. The global log sees domains 1, 0, 1 and finds no
// equal neighbours, while the domain's log never receives the middle line and folds its two "a"
// lines into a run of 2.
TEST_F(Log, GlobalAndDomainLogsFoldIndependently)
{
    set_domain_log_level(1, LOG_APP, str_from_cstr("9"));
    log_line(LOG_APP, 2, 1, "a");
    log_line(LOG_APP, 2, 0, "a"); // global only: breaks the global run, not the domain's
    log_line(LOG_APP, 2, 1, "a");
    log_line(LOG_APP, 2, 1, "b");
    std::vector<seen> global_want = {
        { 2, LOG_APP, 1, "a", "" },
        { 2, LOG_APP, 0, "a", "" },
        { 2, LOG_APP, 1, "a", "" },
        { 2, LOG_APP, 1, "b", "" },
    };
    std::vector<seen> domain_want = {
        { 2, LOG_APP, 1, "a", "" },
        { 2, LOG_APP, 1, "Last message repeated 2 times", "" },
        { 2, LOG_APP, 1, "b", "" },
    };
    EXPECT_EQ(entries_of(global_log()), global_want);
    EXPECT_EQ(entries_of(domain_log(1)), domain_want);
    EXPECT_TRUE(entries_of(domain_log(2)).empty());

    clear_log_domain(1);
    EXPECT_TRUE(entries_of(domain_log(1)).empty());
    EXPECT_EQ(entries_of(global_log()).size(), 4u);
}

// Runs the same caps against the global store and a domain store: 0 keeps nothing, -1 keeps
// everything, and 100 drops one entry on the 101st message.
TEST_F(Log, StoresKeepAtMostMaxEntries)
{
    static const struct {
        int cap, messages, want_kept;
    } rows[] = {
        { 0, 5, 0 }, { -1, 150, 150 }, { 100, 100, 100 }, { 100, 101, 100 }, { 3, 10, 3 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cap << "/" << r.messages);
        // Clearing keeps the fold state, but each row ends on a higher number than the "m0" the
        // next one starts with, so no message folds across rows and the counts stay exact.
        clear_log();
        clear_log_domain(2);
        set_log_length(r.cap);
        set_domain_log_length(2, r.cap);
        set_domain_log_level(2, LOG_EMAIL, str_from_cstr("9"));
        for (int i = 0; i < r.messages; i++)
            log_line(LOG_EMAIL, 1, 2, ("m" + std::to_string(i)).c_str());
        for (const log_store* store : { &global_log(), &domain_log(2) }) {
            std::vector<seen> got = entries_of(*store);
            // Has to be fatal, since front() and back() below are undefined on an empty vector.
            ASSERT_EQ(static_cast<int>(got.size()), r.want_kept);
            if (r.want_kept > 0) {
                // The oldest go first.
                EXPECT_EQ(got.front().text, "m" + std::to_string(r.messages - r.want_kept));
                // With cap 3 and 10 messages the store holds m7, m8 and m9: the front is 10 - 3 =
                // 7 and the back 10 - 1 = 9.
                EXPECT_EQ(got.back().text, "m" + std::to_string(r.messages - 1));
            }
        }
        // log_entries_size does not lock by itself and expects the caller to hold the mutex.
        mutex_lock(log_mutex, "test", 1);
        EXPECT_EQ(log_entries_size(), r.want_kept);
        mutex_unlock(log_mutex, "test", 2);
    }
}

TEST_F(Log, EntryCarriesTheWallClockTime)
{
    time_t before = time(nullptr);
    log_line(LOG_GENERAL, 1, 0, "stamped");
    time_t after = time(nullptr);
    ASSERT_NE(global_log().entries.head, nullptr);
    uint64_t t = global_log().entries.head->entry.time;
    // The entry holds milliseconds and time() whole seconds, so the division drops the fraction
    // before comparing. Without it, the upper bound would fail.
    EXPECT_GE(t / 1000, static_cast<uint64_t>(before));
    EXPECT_LE(t / 1000, static_cast<uint64_t>(after));
}

// Category 23 is valid but has an empty name, whereas numbers outside the range fall back to
// "GENERAL".
TEST(LogNames, CategoryNamesComeFromTheTable)
{
    static const struct {
        int category;
        const char* want;
    } rows[] = {
        { 0, "GENERAL" }, { 1, "SIP" }, { 10, "PROV" }, { 15, "PACKETS" }, { 19, "BILL" },
        { 22, "CRM" },    { 23, "" },   { 24, "GENERAL" }, { -1, "GENERAL" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.category);
        EXPECT_EQ(to_std(log_category_name(r.category)), r.want);
    }
}

TEST(LogLine, FormatsLevelDateTimeAndText)
{
    // struct tm counts years from 1900 and months from 0, so these values mean 28 January 2024 and
    // give 20240128.
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 28;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 15;
    static const struct {
        int level;
        const char* text;
        const char* attachment;
        const char* want;
    } rows[] = {
        { 5, "T", "", "[5] 20240128093015: T" },
        { 0, "", "", "[0] 20240128093015: " },
        { 9, "Rx", "INVITE x\r\nVia: y", "[9] 20240128093015: Rx\nINVITE x\r\nVia: y" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(to_std(format_log_line(r.level, str_from_cstr(r.text),
                                         str_from_cstr(r.attachment), t)),
                  r.want);
    }
}

TEST_F(Log, EchoPrintsGlobalLinesOnly)
{
    set_domain_log_level(1, LOG_SIP, str_from_cstr("9"));
    std::string out = capture_stderr([] {
        set_log_echo(true);
        log_line(LOG_SIP, 4, 1, "hello", "body");
        // Goes to the domain's store alone and must leave no trace in the output, just like the
        // domain copy of "hello".
        log_add_message_domain(LOG_SIP, 4, 1, str_from_cstr("domain only"), empty_str);
        set_log_echo(false);
        log_line(LOG_SIP, 4, 1, "quiet");
    });
    // "[4] " and 14 digits of local date and time.
    ASSERT_EQ(out.size(), 4 + 14 + 13u) << out;
    EXPECT_EQ(out.substr(0, 4), "[4] ");
    EXPECT_EQ(out.substr(4, 14).find_first_not_of("0123456789"), std::string::npos) << out;
    EXPECT_EQ(out.substr(18), ": hello\nbody\n");
}

TEST_F(Log, QueueForTheLoggingThreadIsBounded)
{
    // Nothing is queued without a file or syslog destination.
    log_line(LOG_GENERAL, 1, 0, "unqueued");
    mutex_lock(log_mutex, "test", 1);
    EXPECT_EQ(log_pending_size(), 0);
    mutex_unlock(log_mutex, "test", 2);

    set_log_length(0); // the queue is filled even when the store keeps nothing
    set_log_file(str_from_cstr("pbx-$.log"));
    // Sends q0 to q10004. The queue takes q0 to q9999 and the last five are dropped, since a full
    // queue refuses the newest and keeps the oldest.
    for (int i = 0; i < LOG_PENDING_MAX + 5; i++)
        log_line(LOG_GENERAL, 1, 0, ("q" + std::to_string(i)).c_str());

    mutex_lock(log_mutex, "test", 3);
    EXPECT_EQ(to_std(log_file_name()), "pbx-$.log");
    EXPECT_EQ(log_pending_size(), LOG_PENDING_MAX);
    log_entry e;
    ASSERT_TRUE(log_pending_take(e));
    EXPECT_EQ(to_std(e.text), "q0");
    // Two places are freed because the next line needs two: one for the report of the gap and one
    // for itself.
    ASSERT_TRUE(log_pending_take(e));
    mutex_unlock(log_mutex, "test", 4);

    // Room again: the gap is reported first, then the new line.
    log_line(LOG_GENERAL, 1, 0, "after");
    mutex_lock(log_mutex, "test", 5);
    EXPECT_EQ(log_pending_size(), LOG_PENDING_MAX);
    std::vector<std::string> texts;
    while (log_pending_take(e))
        texts.push_back(to_std(e.text));
    mutex_unlock(log_mutex, "test", 6);
    ASSERT_EQ(texts.size(), static_cast<size_t>(LOG_PENDING_MAX));
    // With q0 and q1 taken, the queue holds q2 to q9999 (9998 entries), then the report and
    // "after", which fills it to 10000 again. The third from the end is therefore q9999.
    EXPECT_EQ(texts[texts.size() - 3], "q" + std::to_string(LOG_PENDING_MAX - 1));
    EXPECT_EQ(texts[texts.size() - 2], "Log queue full, 5 lines dropped");
    EXPECT_EQ(texts.back(), "after");

    set_log_file(empty_str);
    // With the file name empty again, this shows that a syslog destination alone is enough to
    // queue a line. Switching it off afterwards does not discard what is already pending.
    log_configure_syslog(str_from_cstr("127.0.0.1:514"));
    log_line(LOG_GENERAL, 1, 0, "to syslog");
    log_configure_syslog(empty_str);
    mutex_lock(log_mutex, "test", 7);
    EXPECT_EQ(log_pending_size(), 1);
    // Emptied by hand, because the fixture does not reset the queue and a later test would find
    // the entry.
    while (log_pending_take(e)) {
    }
    mutex_unlock(log_mutex, "test", 8);
}

// Only a NOTIFY with a refer event, over TLS and with an empty line after its headers is
// rewritten. The new body "SIP/2.0 200 Ok" plus CRLF is 16 bytes, so the length changes from 40 to
// 16 in the long and the compact header form, and bare line feeds come out as CRLF. The remaining
// rows each miss one condition and must come back unchanged, including a text shorter than the
// method name.
TEST(LogSipfrag, ReferNotifyOverTlsShowsTheFixedSipfrag)
{
    const std::string head = "NOTIFY sip:a@b SIP/2.0\r\nEvent: refer\r\n";
    const std::string body40(40, 'x');
    static const struct {
        const char* name;
        std::string in;
        bool tls;
        std::string want;
    } rows[] = {
        { "long header", head + "Content-Length: 40\r\n\r\n" + body40, true,
          head + "Content-Length: 16\r\n\r\nSIP/2.0 200 Ok\r\n" },
        { "compact header, bare LF", "NOTIFY sip:a@b SIP/2.0\nEvent: refer\nl: 40\n\n" + body40,
          true, "NOTIFY sip:a@b SIP/2.0\r\nEvent: refer\r\nl: 16\r\n\r\nSIP/2.0 200 Ok\r\n" },
        { "without TLS", head + "Content-Length: 40\r\n\r\n" + body40, false,
          head + "Content-Length: 40\r\n\r\n" + body40 },
        { "not a NOTIFY", "INFO sip:a@b SIP/2.0\r\nEvent: refer\r\nl: 4\r\n\r\nabcd", true,
          "INFO sip:a@b SIP/2.0\r\nEvent: refer\r\nl: 4\r\n\r\nabcd" },
        { "other event", "NOTIFY sip:a@b SIP/2.0\r\nEvent: dialog\r\n\r\n", true,
          "NOTIFY sip:a@b SIP/2.0\r\nEvent: dialog\r\n\r\n" },
        { "no empty line", head + "Content-Length: 0", true, head + "Content-Length: 0" },
        { "short", "NOTIF", true, "NOTIF" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(refer_notify_sipfrag(from_std(r.in), r.tls)), r.want);
    }
}

// Domain lookups, store creation and deletion race with logging threads;
// under the sanitizers this shows whether the map is ever changed unlocked.
TEST_F(Log, ThreadsLogConcurrentlyWithoutLosingLines)
{
    mutex_threads_started();
    constexpr int THREADS = 4;
    constexpr int LINES = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([t] {
            // A domain per thread keeps the order inside each domain log predictable, although the
            // threads interleave freely in the global one.
            int domain = 10 + t;
            for (int i = 0; i < LINES; i++) {
                std::string text = "t" + std::to_string(t) + " " + std::to_string(i);
                // Must come before the thread's first line: a new store keeps no entries and has
                // threshold 0, which would refuse level 3.
                if (i == 0) {
                    set_domain_log_length(domain, -1);
                    set_domain_log_level(domain, LOG_SIP, str_from_cstr("9"));
                }
                log_line(LOG_SIP, 3, domain, text.c_str());
                // Domains nobody logs to come and go meanwhile.
                log_enabled_domain(LOG_SIP, 0, 100 + i % 7);
                set_domain_log_level(200 + t, LOG_SIP, str_from_cstr("1"));
                // Creates and removes a store on each round, so the set of domains keeps changing
                // while the other threads look theirs up.
                log_delete_domain(200 + t);
            }
        });
    }
    // The checks below read the stores without the mutex, so the workers have to be finished.
    for (auto& th : threads)
        th.join();
    // Thread and line number make each text unique, so nothing folds and exactly 4 * 300 = 1200
    // entries remain. The order across threads is not fixed, so the global store is checked by
    // count alone.
    EXPECT_EQ(global_log().entries.size, THREADS * LINES);
    for (int t = 0; t < THREADS; t++) {
        SCOPED_TRACE(t);
        std::vector<seen> got = entries_of(domain_log(10 + t));
        ASSERT_EQ(static_cast<int>(got.size()), LINES);
        for (int i = 0; i < LINES; i++)
            EXPECT_EQ(got[i].text, "t" + std::to_string(t) + " " + std::to_string(i));
        // The fixture resets only domains 1 to 3, so these stores have to be removed here.
        log_delete_domain(10 + t);
    }
}

} // namespace
