// The audio and download pages through the real router, asked by curl:
// who may play which recording, voicemail, prompt and audio file, and
// what falls through to the page handling. The WAV reader is a recorder
// that streams the stored bytes unchanged (the media engine's conversion
// is checked end to end against the daemon).
#include "web/server/media_pages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "calls/control/dialling.h"
#include "calls/web_services.h"
#include "core/file_layer.h"
#include "store/paged_table.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::RoutedTest;

str S(const std::string& text) { return from_std(text); }

// The fake reader: the opened file's bytes, sent once.
std::string& pending_bytes()
{
    // The static is shared by the four reader fakes and outlives each call. A second open
    // overwrites whatever an unread first one left, so one file is played at a time.
    static std::string bytes;
    return bytes;
}
std::vector<std::string>& opened()
{
    // Holds the paths handed to fake_open in order of request, so back() tells which file the page
    // chose for the last playback.
    static std::vector<std::string> names;
    return names;
}
// Only its address matters: it stands for a non-null reader, and the fakes leave their reader
// argument unnamed and never look through it.
int dummy_reader;
std::shared_ptr<wav_reader> fake_open(const str& name)
{
    // Recorded before the existence check, so a path that leads to no file is listed too.
    opened().push_back(to_std(name));
    if (!std::filesystem::is_regular_file(to_std(name)))
        return nullptr;
    pending_bytes() = read_whole(to_std(name));
    // The deleter does nothing because the pointer aims at a static int; freeing it when the last
    // reference goes would be undefined behaviour.
    return std::shared_ptr<wav_reader>(reinterpret_cast<wav_reader*>(&dummy_reader), [](wav_reader*) {});
}
// Being open means having bytes left, so the reader reports itself closed, with size 0, after its
// single read. An empty file would count as closed from the start.
bool fake_is_open(const wav_reader&) { return !pending_bytes().empty(); }
int fake_size(const wav_reader&) { return static_cast<int>(pending_bytes().size()); }
str fake_read(wav_reader&)
{
    // Copied before the clear below; the other way round the body would be empty.
    str out = S(pending_bytes());
    pending_bytes().clear();
    return out;
}

std::vector<std::string>& marked()
{
    // Holds the call ids passed to the mark_message_copies_heard hook, in order, so a second mark
    // of the same call would show as a second entry.
    static std::vector<std::string> ids;
    return ids;
}

// A request runs through here in three steps: session() puts a session straight into
// http_session_map, fetch() sends its id as a cookie with curl, and the router's answer draws its
// audio from the fakes above. SetUp creates rows in two domains, so that a right granted in one
// can be seen refused in the other. The hooks and admin_dir are process-wide, hence the saved
// copies.
class MediaPages : public RoutedTest {
protected:
    void SetUp() override
    {
        RoutedTest::SetUp();
        // After a skip nothing has been saved or created, and TearDown asks the same question
        // before it restores anything.
        if (IsSkipped())
            return;
        // Both copies are taken before the first fake goes in; taken later, they would make
        // TearDown put the fakes back.
        saved_connection_hooks = connection_hooks;
        saved_dial_hooks = dial_service_hooks;
        connection_hooks.open_wav_reader = fake_open;
        connection_hooks.wav_reader_is_open = fake_is_open;
        connection_hooks.wav_reader_output_size = fake_size;
        connection_hooks.read_wav_as_pcm = fake_read;
        // Both lists are static and outlive a test, so entries of an earlier one would upset
        // back() and the count of marks.
        opened().clear();
        marked().clear();
        // The hook only notes the id and leaves the message row as it is, which is why the
        // voicemail test sets messages_new to false by hand.
        web_service_hooks.mark_message_copies_heard = [](const str& callid) { marked().push_back(to_std(callid)); };
        // "playrec" only from 102 towards 101.
        dial_service_hooks.has_call_permission = [](int account, int other, const str& name, bool) {
            return equals_cstr(name, "playrec") && account_name(account) == S("102") &&
                   account_name(other) == S("101");
        };
        saved_admin_dir = admin_dir;
        set_admin_dir(S("pbxwebai"));
        ctrl_write_setting(SETTING_HTTP_CONTENT, S("plain"));
        owner = account("100");
        other = account("101");
        playrec = account("102");
        stranger = account("103");
        // The account's row id is part of the file name: for row 17 the file is
        // recordings/name17.wav, which "playback.wav?file=name" has to find for that account.
        web_test::put_file("recordings/name" + std::to_string(owner) + ".wav", "RIFF name");
        other_domain = create_row(domains, false);
        set(domains, other_domain, domains_name, S("other.example"), false, false);
        web_test::put_file("recordings/call.wav", "RIFF call");
        web_test::put_file("recordings/msg.wav", "RIFF message");
        web_test::put_file("audio_moh/moh.wav", "RIFF moh");
        web_test::put_file("music/moh2.wav", "RIFF moh2");
        web_test::put_file("recordings/prompt.wav", "RIFF prompt");
        // The rights test leans on three columns of this row: recs_e holds the owner's id, recs_a
        // the other party's and recs_d the domain's. Account 102 is in none of them and gets in
        // through "playrec" towards recs_a.
        rec = paged_create_row(recs, false);
        paged_set(recs, rec, recs_f.name, S("recordings/call.wav"), true);
        paged_set(recs, rec, recs_e.name, str_from_int(owner), true);
        paged_set(recs, rec, recs_a.name, str_from_int(other), true);
        paged_set(recs, rec, recs_d.name, str_from_int(domain), true);
        // The message starts as new and with a call id, so that its first playing has something to
        // mark.
        msg = create_row(messages, false);
        set(messages, msg, messages_user, str_from_int(owner), false, false);
        set(messages, msg, messages_filename, S("recordings/msg.wav"), false, false);
        set(messages, msg, messages_new, S("true"), false, false);
        set(messages, msg, messages_callid, S("call-1"), false, false);
        // Both rows name the same existing file and differ only in domain: audio[0] is in the
        // session's domain, audio[1] in the other. A refusal of audio[1] therefore cannot come
        // from a missing file.
        for (int d : { domain, other_domain }) {
            int row = create_row(audiofiles, false);
            set(audiofiles, row, audiofiles_name, S("recordings/prompt.wav"), false, false);
            set(audiofiles, row, audiofiles_domain, str_from_int(d), false, false);
            audio.push_back(row);
        }
        // A bare name is expected to open under audio_moh/, whereas the next row's name, which has
        // a folder in it, is expected to open as stored.
        moh_plain = create_row(mohs, false);
        set(mohs, moh_plain, mohs_file, S("moh.wav"), false, false);
        set(mohs, moh_plain, mohs_domain, str_from_int(domain), false, false);
        moh_path = create_row(mohs, false);
        set(mohs, moh_path, mohs_file, S("music/moh2.wav"), false, false);
        set(mohs, moh_path, mohs_domain, str_from_int(domain), false, false);
    }
    void TearDown() override
    {
        // After a skipped SetUp the saved copies are still value-initialised, and writing them
        // back would wipe the live hooks.
        if (!IsSkipped()) {
            connection_hooks = saved_connection_hooks;
            dial_service_hooks = saved_dial_hooks;
            admin_dir = saved_admin_dir;
        }
        RoutedTest::TearDown();
    }
    // Makes a session without a login and returns the id for the cookie. An account of 0 leaves
    // the "id" variable out, as for the administrators, and an in_domain of 0 means the fixture's
    // own domain.
    std::string session(int level, int account, int in_domain = 0)
    {
        http_session s;
        s.level = level;
        s.variables[S("domain")] = str_from_int(in_domain != 0 ? in_domain : domain);
        if (account != 0)
            s.variables[S("id")] = str_from_int(account);
        s.variables[S("login_name")] = S("login");
        // The counter keeps the ids apart, so that several sessions can exist side by side in one
        // test: the first is "media1abcdefghijklmn", the second starts with "media2".
        std::string id = "media" + std::to_string(++sessions) + "abcdefghijklmn";
        http_session_map[S(id)] = s;
        return id;
    }
    // The body the session gets for the path (empty for a fall-through,
    // whose page does not exist here), head in head.
    std::string fetch(const std::string& id, const std::string& path, const std::string& args = "")
    {
        // The header block and the body go to separate files, so a test can check status and type
        // apart from the bytes. args comes before the address and carries further curl options,
        // such as a Range header.
        peer_output("curl -s --max-time 30 -D head.out -o body.out -H 'Cookie: session=" + id + "' " + args +
                    " 'http://127.0.0.1:" + std::to_string(listen_port()) + path + "'");
        head = read_whole("head.out");
        std::string body = read_whole("body.out");
        // Only a 200 yields its body. A 206 gives "" as well, and so does a 200 with an empty
        // body, so tests of those cases look at head or body.out themselves.
        return head.rfind("HTTP/1.1 200", 0) == 0 ? body : "";
    }

    int owner = 0, other = 0, playrec = 0, stranger = 0, other_domain = 0;
    int rec = 0, msg = 0, moh_plain = 0, moh_path = 0;
    std::vector<int> audio;
    int sessions = 0;
    std::string head;
    connection_services saved_connection_hooks{};
    dial_service_calls saved_dial_hooks{};
    str saved_admin_dir;
};

TEST_F(MediaPages, RecordingRights)
{
    struct who {
        const char* what;
        int level;
        int* account;
        bool plays;
    };
    // An account of 0 makes session() omit "id", so the two administrator rows pass by level and
    // domain alone.
    int none = 0;
    const who rows[] = {
        { "owner (e)", SESSION_USER, &owner, true },
        { "other party (a)", SESSION_USER, &other, true },
        { "user with playrec towards a", SESSION_USER, &playrec, true },
        { "other user", SESSION_USER, &stranger, false },
        { "domain administrator", SESSION_DOMAIN, &none, true },
        { "system administrator", SESSION_ADMINISTRATOR, &none, true },
    };
    for (const who& r : rows) {
        SCOPED_TRACE(r.what);
        std::string id = session(r.level, *r.account);
        // The same recording is asked through both pages, which must agree on the rights.
        // "playrec.wav" takes the recording's row id in "file", not a file name.
        EXPECT_EQ(fetch(id, "/audio.wav?type=recording&id=" + std::to_string(rec)), r.plays ? "RIFF call" : "");
        EXPECT_EQ(fetch(id, "/playrec.wav?file=" + std::to_string(rec)), r.plays ? "RIFF call" : "");
    }
    // Another domain's administrator, and a row that does not exist.
    std::string foreign = session(SESSION_DOMAIN, 0, other_domain);
    // The level is the one that passed in the table; only the "domain" variable differs.
    EXPECT_EQ(fetch(foreign, "/audio.wav?type=recording&id=" + std::to_string(rec)), "");
    // The highest level asks here, so that nothing but the absent row can be the reason for the
    // refusal.
    EXPECT_EQ(fetch(session(SESSION_ADMINISTRATOR, 0), "/audio.wav?type=recording&id=999"), "");
    EXPECT_TRUE(was_logged("Play request received for recordings/call.wav"));
    // head belongs to the last fetch, a refused one: the client still gets an HTTP reply and not a
    // dropped connection.
    EXPECT_NE(head.find("HTTP/1.1 "), std::string::npos);
}

// The order carries the proof. The stranger asks first, while the message is new, so an empty list
// shows that a refused request marks nothing. The owner's first playing then adds one id, and once
// the row is no longer new a second playing, through "message.wav", must leave the count at one.
TEST_F(MediaPages, VoicemailPlaysForItsOwnerAndMarksTheCallHeard)
{
    std::string stranger_session = session(SESSION_USER, stranger);
    EXPECT_EQ(fetch(stranger_session, "/audio.wav?type=voicemail&id=" + std::to_string(msg)), "");
    EXPECT_EQ(fetch(stranger_session, "/message.wav?msg=" + std::to_string(msg)), "");
    EXPECT_TRUE(marked().empty());
    std::string own = session(SESSION_USER, owner);
    EXPECT_EQ(fetch(own, "/audio.wav?type=voicemail&id=" + std::to_string(msg)), "RIFF message");
    EXPECT_NE(head.find("Content-Type: audio/wav"), std::string::npos) << head;
    EXPECT_EQ(marked(), std::vector<std::string>{ "call-1" });
    set(messages, msg, messages_new, S("false"), false, false);
    EXPECT_EQ(fetch(own, "/message.wav?msg=" + std::to_string(msg)), "RIFF message");
    EXPECT_EQ(marked().size(), 1u) << "a heard message is not marked again";
}

TEST_F(MediaPages, DomainFilesAndMusicOnHold)
{
    std::string admin = session(SESSION_DOMAIN, 0);
    std::string foreign = session(SESSION_DOMAIN, 0, other_domain);
    std::string user = session(SESSION_USER, owner);
    EXPECT_EQ(fetch(admin, "/audio.wav?type=moh&id=" + std::to_string(moh_plain)), "RIFF moh");
    EXPECT_EQ(opened().back(), "audio_moh/moh.wav");
    EXPECT_EQ(fetch(admin, "/audio.wav?type=moh&id=" + std::to_string(moh_path)), "RIFF moh2");
    EXPECT_EQ(opened().back(), "music/moh2.wav");
    // This user is in the right domain but lacks the level; the next request has the level but
    // comes from the wrong domain.
    EXPECT_EQ(fetch(user, "/audio.wav?type=moh&id=" + std::to_string(moh_plain)), "");
    EXPECT_EQ(fetch(foreign, "/audio.wav?type=moh&id=" + std::to_string(moh_plain)), "");
    EXPECT_EQ(fetch(admin, "/audio.wav?type=audio&id=" + std::to_string(audio[0])), "RIFF prompt");
    EXPECT_EQ(fetch(admin, "/audio.wav?type=audio&id=" + std::to_string(audio[1])), "");
    // An unknown type falls through even for a session that may play the other kinds.
    EXPECT_EQ(fetch(admin, "/audio.wav?type=other&id=1"), "");
    // playback.wav: an audio file of the session's domain only.
    EXPECT_EQ(fetch(admin, "/playback.wav?file=audiofile_" + std::to_string(audio[0])), "RIFF prompt");
    EXPECT_EQ(fetch(admin, "/playback.wav?file=audiofile_" + std::to_string(audio[1])), "");
    // The system administrator's session carries the fixture's domain too, yet gets the other
    // domain's file: the domain check does not hold at this level.
    EXPECT_EQ(fetch(session(SESSION_ADMINISTRATOR, 0), "/playback.wav?file=audiofile_" + std::to_string(audio[1])),
              "RIFF prompt");
    // An extension's own prompts.
    EXPECT_EQ(fetch(user, "/playback.wav?file=name"), "RIFF name");
    EXPECT_EQ(opened().back(), "recordings/name" + std::to_string(owner) + ".wav");
    // "wavfile" is a prompt name of attendants, as the next test shows; an extension gets nothing
    // for it.
    EXPECT_EQ(fetch(user, "/playback.wav?file=wavfile"), "");
}

// The fake hooks answer with a prefix and the name they were given, so one expected string shows
// both which service was asked and with what: "wf2" of an attendant must come back as "att-wf2".
// Names that do not fit the account type must give an empty path.
TEST_F(MediaPages, PromptFilesByAccountType)
{
    int attendant = account("700", "attendants");
    int acd = account("701", "acds");
    int hoot = account("702", "hoots");
    int ivr = account("703", "ivrnodes");
    web_service_hooks.attendant_wave_path = [](int, const str& column) { return S("att-") + column; };
    web_service_hooks.acd_wave_slot_path = [](int, const str& name) { return S("acd-") + name; };
    // This hook takes no prompt name, so a hoot has a single prompt: "wavfile" leads to it and
    // "wf1" to nothing.
    web_service_hooks.paging_file_path = [](int) { return S("pag"); };
    struct row {
        int account;
        const char* file;
        const char* path; // "" none
    } rows[] = {
        { attendant, "wf2", "att-wf2" },  { attendant, "wavfile", "att-wavfile" }, { attendant, "wfx", "" },
        { acd, "wavfile3", "acd-wavfile3" }, { acd, "wavfile", "" },              { hoot, "wavfile", "pag" },
        { hoot, "wf1", "" },               { ivr, "wavfile", "" }, // no IVR prompt entry installed
    };
    // The session has no "domain" variable, which is enough here because no row names an audio
    // file.
    http_session s;
    s.level = SESSION_USER;
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        EXPECT_EQ(to_std(playback_file(s, r.account, S(r.file))), r.path);
    }
    // "audio.wav" of an attendant: its greeting by number, else the main one.
    web_test::put_file("att-wf3", "RIFF greeting");
    // The made-up hook paths double as file names in the working directory. Number 3 becomes "wf3"
    // and opens att-wf3; without a number the page asks for "wavfile" and opens this file.
    web_test::put_file("att-wavfile", "RIFF main");
    std::string id = session(SESSION_USER, attendant);
    EXPECT_EQ(fetch(id, "/audio.wav?type=attendant&number=3"), "RIFF greeting");
    EXPECT_EQ(fetch(id, "/audio.wav?type=attendant"), "RIFF main");
    EXPECT_EQ(fetch(session(SESSION_USER, owner), "/audio.wav?type=attendant"), "");
}

// The range reply cuts the file; a range that reaches past the end is
// answered with the whole file.
TEST_F(MediaPages, RangeRequestsReachTheRangeReply)
{
    std::string admin = session(SESSION_DOMAIN, 0);
    // Range ends are inclusive: in the eight bytes of "RIFF moh", 2-5 covers the two F, the space
    // and the m. The end 99 lies past the last byte, 7, and gives a plain 200.
    for (const auto& [range, status, bytes] : { std::tuple{ "2-5", "HTTP/1.1 206", "FF m" },
                                                std::tuple{ "0-99", "HTTP/1.1 200", "RIFF moh" } }) {
        SCOPED_TRACE(range);
        // The return value is dropped because fetch() gives "" for a 206; the bytes are read from
        // body.out below.
        fetch(admin, "/audio.wav?type=moh&id=" + std::to_string(moh_plain),
              std::string("-H 'Range: bytes=") + range + "'");
        EXPECT_EQ(head.rfind(status, 0), 0u) << head;
        EXPECT_EQ(read_whole("body.out"), bytes);
    }
}

TEST_F(MediaPages, AdministratorDownloads)
{
    std::string admin = session(SESSION_ADMINISTRATOR, 0);
    std::string domain_admin = session(SESSION_DOMAIN, 0);
    // The backup falls through while no backup service exists.
    EXPECT_EQ(fetch(admin, "/pbx.tar"), "");
    // Installed only now, because the request above needs the hook unset to fall through.
    web_service_hooks.tar_backup = [](std::vector<str>& out) { out.push_back(S("TAR")); };
    EXPECT_EQ(fetch(admin, "/pbx.tar"), "TAR");
    EXPECT_NE(head.find("Content-Type: application/x-tar"), std::string::npos) << head;
    // The backup service is in place by now, so this refusal comes from the level.
    EXPECT_EQ(fetch(domain_admin, "/pbx.tar"), "");
    // The export by id and by name.
    std::string by_id = fetch(admin, "/domain.tar?domain=" + std::to_string(domain));
    EXPECT_NE(by_id.find("pbx.example"), std::string::npos) << by_id;
    // Each entry's time and checksum say when the export was made: left out.
    auto untimed = [](std::string tar) {
        // A tar archive ends in zero blocks, so a header whose name starts with a zero byte stops
        // the walk. The bound on at keeps a short or empty body from being read past its end.
        for (size_t at = 0; at + 512 <= tar.size() && tar[at] != 0;) {
            // The size stands in the header as octal text, 12 bytes from offset 124.
            size_t size = std::strtoul(tar.substr(at + 124, 12).c_str(), nullptr, 8);
            // The 12 bytes of the time at 136 and the 8 of the checksum at 148 adjoin, so one
            // replacement covers both. It keeps the length, and with it every later offset.
            tar.replace(at + 136, 20, 20, ' ');
            // Skips the header and the data, which is padded to whole blocks: a size of 700 gives
            // 2 blocks, so at moves on by 512 + 1024 = 1536.
            at += 512 + (size + 511) / 512 * 512;
        }
        return tar;
    };
    EXPECT_EQ(untimed(fetch(admin, "/domain.tar?domain=pbx.example")), untimed(by_id));
    // Refused although it is the session's own domain: the export asks for the system
    // administrator.
    EXPECT_EQ(fetch(domain_admin, "/domain.tar?domain=pbx.example"), "");
    EXPECT_EQ(fetch(admin, "/domain.tar?domain=9999"), "");
    // A certificate row that does not parse gives an empty body.
    int cert = create_row(certificates, false);
    set(certificates, cert, certificates_public, S("not a certificate"), false, false);
    // An empty result alone would also fit a refusal. The 200 and the content type below tell the
    // two apart, and the domain administrator's request must lack the 200.
    EXPECT_EQ(fetch(admin, "/certificate.cert?id=" + std::to_string(cert)), "");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: application/x-x509-ca-cert"), std::string::npos) << head;
    EXPECT_EQ(fetch(domain_admin, "/certificate.cert?id=" + std::to_string(cert)), "");
    EXPECT_NE(head.rfind("HTTP/1.1 200", 0), 0u) << head;
}

} // namespace
