// Fetching, checking and installing an update list.
#include "services/software_update.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "calls/web_services.h"
#include "config/audio_languages.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/bigint.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "crypto/x509.h"
#include "formats/xml.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "runtime/timer.h"

// Entries of the accepted list that are still to be worked. The file being downloaded stays at the
// front until its reply arrives, since on_update_file and the watchdog both find it here by its
// link.
std::list<update_entry> update_queue;

namespace {

// Handed out by reference through software_update_status. finish leaves total and done as they
// are, so the counts can still be read after the end.
software_update_progress progress;
// Set when take_list accepts a list and cleared by a failed download or a failed installation
// step. It decides first whether anything is installed and afterwards what result is reported.
bool ok = false;
bool running = false; // a signed list was taken and is being worked
str list_url;   // the list being fetched; replies for another are dropped
str list_body;  // kept until its signature arrives
std::vector<update_entry> deletions; // run when every download matched
std::vector<update_entry> downloads; // arrived and matched, written at the end
// Armed anew for each file request; cleared by the matching reply and by finish.
timeout download_watchdog;

// Both limits are in milliseconds: 15 seconds and 10 minutes. The watchdog in software_update_next
// is derived from their sum.
constexpr int CONNECT_TIMEOUT_MS = 15000;
constexpr int RESPONSE_TIMEOUT_MS = 600000;

void log_client(int level, const str& line)
{
    if (log_enabled(LOG_WEBCLIENT, level))
        log_add_message_global(LOG_WEBCLIENT, level, 0, line, empty_str);
}

// The level is tested before formatting, so a line that would not be logged costs no string work.
void log_client1(int level, const char* format, const str& a)
{
    if (!log_enabled(LOG_WEBCLIENT, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(a));
    log_client(level, line);
}

void log_client2(int level, const char* format, const str& a, const str& b)
{
    if (!log_enabled(LOG_WEBCLIENT, level))
        return;
    str line;
    str_format2(line, format, format_arg_string(a), format_arg_string(b));
    log_client(level, line);
}

// Ends an update on success, failure or refusal, also before a list was taken. Clearing running
// makes software_update_next return when a reply turns up afterwards. The queue and both lists are
// emptied, so references to their entries are invalid after this call.
void finish(bool success)
{
    clear(download_watchdog);
    update_queue.clear();
    deletions.clear();
    downloads.clear();
    str_clear(list_body);
    running = false;
    progress.finished = true;
    progress.success = success;
}

bool is_https(const str& url) { return equals_nocase(str_left(url, 8), S("https://")); }

// Follows no link: every existing component of the path must be a plain
// directory, the last one a plain file (or nothing yet).
bool path_has_link(const str& name)
{
    str path;
    const std::vector<str> parts = split(name, '/');
    for (size_t i = 0; i < parts.size(); i++) {
        if (i > 0)
            append_char(path, '/');
        append(path, parts[i]);
        str z = path;
        append(z, nul_byte_str);
        struct stat st;
        // lstat looks at the last component itself but follows links in those before it. That is
        // why the path grows part by part: for a/b/c the calls are for a, a/b and a/b/c, and each
        // prefix has been checked before the next call relies on it.
        if (lstat(reinterpret_cast<const char*>(str_data(z)), &st) != 0)
            return false; // nothing further exists
        if (S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

// The pointer leads into holder and is valid only until holder is changed or destroyed. The zero
// byte is appended because the system calls expect a C string.
const char* path_c(str& holder, const str& path)
{
    holder = path;
    append(holder, nul_byte_str);
    return reinterpret_cast<const char*>(str_data(holder));
}

// The rename target is optional, but when present it must pass the same tests as the name, since
// install_file moves the old file there.
bool entry_paths_safe(const update_entry& e)
{
    if (!update_name_acceptable(e.name) || path_has_link(e.name))
        return false;
    return string_is_empty(e.rename) || (update_name_acceptable(e.rename) && !path_has_link(e.rename));
}

// Takes back the installation of an executable whose permissions could not be set. With name pbx
// and rename pbx.old, the new file goes to pbx.new and pbx.old becomes pbx again. The new file has
// to move first, as both renames involve the same name. Clearing ok makes the whole update report
// failure.
void revert_executable(const update_entry& e)
{
    const str moved = e.name + S(".new");
    log_client2(1, "Renaming %s to %s", e.name, moved);
    rename_file(e.name, moved);
    log_client2(1, "Reverting back %s to %s", e.rename, e.name);
    rename_file(e.rename, e.name);
    ok = false;
}

void install_file(const update_entry& e)
{
    str z;
    // The old file moves aside before the new one is written, so that revert_executable has
    // something to bring back. On a first installation there is no old file and nothing to move.
    if (!string_is_empty(e.rename) && file_exists(e.name)) {
        log_client2(7, "Renaming %s to %s", e.name, e.rename);
        rename_file(e.name, e.rename);
    }
    if (log_enabled(LOG_GENERAL, 7)) {
        str line;
        str_format2(line, "Writing file %s with hash %s", format_arg_string(e.name), format_arg_string(e.hash));
        log_add_message_global(LOG_GENERAL, 7, 0, line, empty_str);
    }
    if (!write_file_synced(e.body, e.name, FILE_SYNC_DIRECTORY)) {
        ok = false;
        return;
    }
    // Other types are finished once written and get no change of permissions.
    if (!equals_cstr(e.type, "executable"))
        return;
    struct stat st;
    // Checked again after writing, because chmod follows a link and would change the file it leads
    // to.
    if (lstat(path_c(z, e.name), &st) != 0 || !S_ISREG(st.st_mode)) {
        log_client1(1, "software update error: Could not check & change the permission for file %s", e.name);
        revert_executable(e);
        return;
    }
    // Adds execute permission for owner, group and others and keeps the remaining bits. The mask
    // removes the file type that st_mode also holds: 0100644 becomes 0755.
    if (chmod(path_c(z, e.name), (st.st_mode | 0111) & 07777) != 0) {
        log_client1(1, "software update error: Could not change the permission for file %s", e.name);
        revert_executable(e);
        return;
    }
    log_client1(5, "Succesfully changed the permission for file %s", e.name);
}

// Every download matched: deletions first, then the files.
void apply_update()
{
    for (const update_entry& e : deletions) {
        // Files without content are passed over. The link test was already made when the list was
        // read, but the downloads since then may have taken minutes and the disk may have changed.
        if (file_size(e.name) > 0 && !path_has_link(e.name)) {
            log_client1(3, "Software update: Removing file %s", e.name);
            remove_file(e.name, false);
        }
    }
    // A failure shows only in ok and does not end the loop; the remaining files are still
    // installed.
    for (const update_entry& e : downloads)
        install_file(e);
}

void watchdog_fired(const str& link)
{
    // Does nothing unless the file it was armed for is still the one at the front.
    if (update_queue.empty() || !equals(update_queue.front().link, link))
        return;
    log_client1(1, "software update error: No answer for file %s", link);
    // The timeout is passed on as a reply with code 408, so it takes the same path as any failed
    // download: the entry is removed, ok is cleared and the next file is requested.
    on_update_file(link, empty_str, empty_str, 408, empty_str, header_list());
}

struct element_texts {
    str os, condition, link, name, hash, sha256, rename, type, space;
};

// An element without an os attribute applies here too. Otherwise the name must match one of the
// two exactly, including case.
bool applies(const str& os) { return string_is_empty(os) || equals_cstr(os, "CentOS64") || equals_cstr(os, "Server"); }

// The signed list, read and queued (on_update_list's steps 2 to 6).
void take_list(const str& body)
{
    // Entries still queued at this point belong to an update that this list replaces.
    if (!update_queue.empty()) {
        str line;
        str_format1(line, "There are still %d download links pending, removing them.",
                    format_arg_int(static_cast<int>(update_queue.size())));
        log_client(1, line);
        progress.total = 0;
        progress.done = 0;
        update_queue.clear();
    }
    xml_node root;
    xml_parse(root, body, XML_DOCUMENT);
    // A signed document with another root element counts as an update with nothing to do. The
    // queue is empty here, so software_update_next goes straight to its end and reports success.
    if (!equals_cstr(root.name, "update-list")) {
        ok = true;
        running = true;
        software_update_next();
        return;
    }
    bool file_applied = false;
    // Collected locally and handed to update_queue after the last element, so a list refused
    // halfway leaves nothing queued.
    std::list<update_entry> queue;
    int32_t total = 0;
    for (const xml_node& child : xml_children(root)) {
        const str os = xml_attribute(child, S("os"));
        if (!applies(os))
            continue;
        if (equals_cstr(child.name, "file")) {
            const str condition = xml_attribute(child, S("condition"));
            // The condition names a directory; the file is meant only for systems where that
            // directory exists.
            if (!string_is_empty(condition) && !is_directory(condition))
                continue;
            update_entry e;
            e.tag = S("file");
            e.link = xml_attribute(child, S("link"));
            e.name = xml_attribute(child, S("name"));
            // The calculated digests are in lower-case hex and compared exactly, so the listed
            // ones are brought to the same case.
            e.hash = to_lower(xml_attribute(child, S("hash")));
            e.sha256 = to_lower(xml_attribute(child, S("sha256")));
            e.rename = xml_attribute(child, S("rename"));
            e.type = xml_attribute(child, S("type"));
            // One unacceptable entry refuses the whole list, including the entries read before it,
            // even though the signature was valid.
            if (!is_https(e.link)) {
                log_client1(1, "Software update error: %s is not an https link, the list is refused", e.link);
                finish(false);
                return;
            }
            if (!entry_paths_safe(e)) {
                log_client1(1, "Software update error: file name %s is not allowed, the list is refused", e.name);
                finish(false);
                return;
            }
            // Set before the test for duplicates, since it records that some file entry applies to
            // this system.
            file_applied = true;
            bool seen = false;
            // The first entry for a name wins and a later one is neither queued nor counted.
            // Deletions already queued under that name count as well.
            for (const update_entry& q : queue)
                seen = seen || equals(q.name, e.name);
            if (!seen) {
                total++;
                queue.push_back(e);
            }
        } else if (equals_cstr(child.name, "delete")) {
            update_entry e;
            e.tag = S("delete");
            e.name = xml_attribute(child, S("name"));
            if (!update_name_acceptable(e.name) || path_has_link(e.name)) {
                log_client1(1, "Software update error: file name %s is not allowed, the list is refused", e.name);
                finish(false);
                return;
            }
            total++;
            // Deletions go to the front, so software_update_next has set them all aside before it
            // requests the first file. They end up in reverse order: a then b is queued as b, a.
            queue.push_front(e);
        } else if (equals_cstr(child.name, "need")) {
            const uint32_t space = static_cast<uint32_t>(to_long(xml_attribute(child, S("space"))));
            struct statvfs fs;
            // When the file system cannot be queried, the space requirement is passed over and the
            // list goes on.
            if (statvfs(".", &fs) != 0)
                continue;
            // Widened to 64 bits before multiplying, so the product is not cut to a narrower type.
            const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_bsize;
            // Exactly the needed amount is not enough; there must be more.
            if (space < available) {
                log_client(7, S("Enough disk space available for a software upgrade"));
                continue;
            }
            str line;
            str_format2(line, "Not enough disk space available for a software upgrade (needed: %u, available: %s)",
                        format_arg_unsigned(space), format_arg_string(str_from_ulong(available)));
            log_client(1, line);
            finish(false);
            return;
        }
    }
    update_queue = queue;
    // Counts files and deletions alike, matching progress.done, which goes up for both.
    progress.total = total;
    running = true;
    // Only a log line: deletions in such a list are still carried out.
    if (!file_applied)
        log_client(1, S("Software update error: your OS CentOS64 is not part of swupdate process"));
    // ok and running must both be set before the call below. With no file in the queue,
    // software_update_next applies the deletions and finishes at once, and it looks at both.
    ok = true;
    software_update_next();
}

} // namespace

software_update_progress& software_update_status() { return progress; }

// Accepts relative paths whose parts are real names, so a result stays below the working directory
// as far as its text goes; links are path_has_link's part. lib/a.so passes, while /etc/a, lib/../a
// and lib//a do not. A zero byte is refused because a C string would end there and name another
// file than the one checked.
bool update_name_acceptable(const str& name)
{
    if (string_is_empty(name) || string_char_at(name, 0) == '/' || contains_char(name, '\\') ||
        contains_char(name, 0))
        return false;
    for (const str& part : split(name, '/'))
        if (string_is_empty(part) || equals_cstr(part, ".") || equals_cstr(part, ".."))
            return false;
    return true;
}

// Checks signature over the SHA-256 digest of data with the first public key block in the PEM
// text. The key's algorithm selects RSA or ECDSA on P-256. A missing key, an empty signature, a
// malformed key or another algorithm gives false.
bool update_signature_valid(const str& public_key_pem, const str& data, const str& signature)
{
    static const uint8_t rsa_oid[] = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01 };
    static const uint8_t ec_oid[] = { 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01 };
    static const uint8_t digest_info_sha256[] = { 0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
    const std::vector<str> blocks = pem_blocks(public_key_pem, "BEGIN PUBLIC KEY", "END PUBLIC KEY");
    if (blocks.empty() || string_is_empty(signature))
        return false;
    // Each der_read takes an element off the front of its source, so the order is fixed: the outer
    // sequence, the algorithm with its identifier, then the key bits. What remains in algorithm is
    // read later as the curve.
    str der = blocks[0];
    str info = der_read(DER_SEQUENCE, der);
    str algorithm = der_read(DER_SEQUENCE, info);
    const str oid = der_read(DER_OBJECT_IDENTIFIER, algorithm);
    str key = der_read(DER_BIT_STRING, info);
    // The first byte of a BIT STRING counts the unused bits at its end. A key fills whole bytes,
    // so it must be 0 and is dropped below.
    if (string_length(key) < 2 || string_char_at(key, 0) != 0)
        return false;
    key = substr_from(key, 1);
    const str digest = sha256(data);
    if (equals_bytes(oid, rsa_oid, sizeof rsa_oid)) {
        str numbers = der_read(DER_SEQUENCE, key);
        str n = der_read(DER_INTEGER, numbers);
        str e = der_read(DER_INTEGER, numbers);
        // DER puts a zero byte before an INTEGER whose top bit is set, so a 2048-bit modulus
        // arrives as 257 bytes. Without it the length is the 256 that the padding calculation
        // needs.
        while (string_length(n) > 0 && string_char_at(n, 0) == 0)
            n = substr_from(n, 1);
        while (string_length(e) > 0 && string_char_at(e, 0) == 0)
            e = substr_from(e, 1);
        if (string_is_empty(n) || string_is_empty(e) || !is_signature_representative(signature, n))
            return false;
        const str block = rsa_signature_block(e, n, signature, false);
        // The 3 stands for the leading 00, the 01 and the 00 after the padding. For a 256-byte
        // modulus the fill is 256 - 3 - 19 - 32 = 202. PKCS #1 asks for at least 8.
        const int fill = string_length(n) - 3 - static_cast<int>(sizeof digest_info_sha256) - string_length(digest);
        if (fill < 8)
            return false;
        // The expected block is built in full and compared as a whole instead of being parsed, so
        // a difference anywhere, in the padding too, fails. It starts at the 01, without the
        // leading 00: 255 bytes for a 256-byte modulus.
        str expected = str_fill_byte(1, 1);
        append(expected, str_fill_byte(0xFF, fill));
        append_char(expected, 0);
        append(expected, str_from_bytes(digest_info_sha256, sizeof digest_info_sha256));
        append(expected, digest);
        return equals(block, expected);
    }
    if (equals_bytes(oid, ec_oid, sizeof ec_oid)) {
        const str curve = der_read(DER_OBJECT_IDENTIFIER, algorithm);
        // 65 bytes are the marker 04 of an uncompressed point and two coordinates of 32 bytes.
        // Compressed points are refused.
        if (!ec_curve_is_p256(curve) || string_length(key) != 65 || string_char_at(key, 0) != 4)
            return false;
        key_pair k;
        key_pair_init(k);
        // Kept in a variable so that the key pair is destroyed before returning, whatever the
        // result.
        const bool good = ecdsa_verify(k, key, digest, signature);
        key_pair_destroy(k);
        return good;
    }
    return false;
}

void start_software_update(const str& url)
{
    log_client1(1, "Performing software upgrade based on %s", url);
    // Reset before the checks, so that a refusal below is seen as the end of this update and not
    // of the one before.
    progress.total = 0;
    progress.done = 0;
    progress.finished = false;
    progress.success = false;
    if (!is_https(url)) {
        log_client1(1, "Software update error: %s is not an https URL", url);
        finish(false);
        return;
    }
    // Without a key no signature could be verified, so the list is not even requested.
    if (string_is_empty(ctrl_read_registry(SETTING_UPDATE_KEY))) {
        log_client(1, S("Software update error: no update key configured"));
        finish(false);
        return;
    }
    // Must be set before the request, because on_update_list and on_update_signature compare the
    // tag of a reply with it. The URL serves as the tag as well.
    list_url = url;
    str_clear(list_body);
    http_client_get_url(0, url, url, on_update_list, CONNECT_TIMEOUT_MS, RESPONSE_TIMEOUT_MS);
}

void on_update_list(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    if (!equals(tag, list_url))
        return; // a list an update started since has replaced
    // Anything but a 2xx code ends the update, a redirect that reaches this point included.
    if (code < 200 || code > 299) {
        str line;
        str_format1(line, "Software update error: received code %d.", format_arg_int(code));
        log_client(1, line);
        finish(false);
        return;
    }
    // The list is kept unparsed. Its content is not looked at until on_update_signature has
    // verified it.
    list_body = body;
    const str signature_url = list_url + S(".sig");
    http_client_get_url(0, signature_url, signature_url, on_update_signature, CONNECT_TIMEOUT_MS,
                        RESPONSE_TIMEOUT_MS);
}

void on_update_signature(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    if (!equals(tag, list_url + S(".sig")))
        return;
    // A signature that could not be fetched and one that does not match end the same way, with the
    // same line.
    if (code < 200 || code > 299 ||
        !update_signature_valid(ctrl_read_registry(SETTING_UPDATE_KEY), list_body, body)) {
        log_client1(1, "Software update error: the signature of %s does not verify, the list is refused", list_url);
        finish(false);
        return;
    }
    // A copy, because take_list can run through to finish, which clears list_body while the text
    // is still its argument.
    const str signed_list = list_body;
    str_clear(list_body);
    // An update that this one replaces may have left entries here; they must not be applied
    // together with the new list.
    deletions.clear();
    downloads.clear();
    take_list(signed_list);
}

// Moves the update on by one step. It sets deletions aside until a file is at the front, requests
// that file and returns; on_update_file calls it again after the reply. So one download runs at a
// time, and an empty queue means it is time to install.
void software_update_next()
{
    while (!update_queue.empty()) {
        update_entry& e = update_queue.front();
        if (equals_cstr(e.tag, "file")) {
            log_client1(3, "Software update: Sending request for file %s", e.link);
            // 15 + 600 + 30 = 645 seconds, past both limits given to the web client, so its own
            // timeout should come first. The link is passed along so that watchdog_fired can tell
            // whether this file is still awaited.
            callback(download_watchdog, ctrl_timer_queue,
                     ms_to_ns(CONNECT_TIMEOUT_MS) + ms_to_ns(RESPONSE_TIMEOUT_MS) + seconds_to_ns(30),
                     callback_argument_str(watchdog_fired, e.link));
            http_client_get_url(0, e.link, e.link, on_update_file, CONNECT_TIMEOUT_MS, RESPONSE_TIMEOUT_MS);
            return;
        }
        // Counted as done when set aside; the file itself is removed later, in apply_update.
        progress.done++;
        deletions.push_back(e);
        update_queue.pop_front();
    }
    if (!running)
        return; // a reply after the update ended
    // Nothing on disk is touched before this point. One failed download is enough to leave out the
    // deletions and all the files.
    if (ok)
        apply_update();
    else if (!deletions.empty() || !downloads.empty())
        log_client(1, S("Software update error: a file failed, nothing was changed"));
    scan_audio_folders();
    log_client(1, S("Software update finished. If there were no errors, changes will be completed after the PBX restart"));
    // Read after apply_update, since install_file can still clear ok.
    const bool success = ok;
    finish(success);
}

void on_update_file(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    auto it = update_queue.begin();
    while (it != update_queue.end() && !(equals_cstr(it->tag, "file") && equals(it->link, tag)))
        ++it;
    if (it == update_queue.end()) {
        software_update_next();
        return;
    }
    clear(download_watchdog);
    // Copied before the erase, which destroys the entry in the queue.
    update_entry e = *it;
    update_queue.erase(it);
    // Failed downloads count as done too, so done can reach total in an update that fails.
    progress.done++;
    if (code >= 200 && code <= 299 && !string_is_empty(e.name)) {
        const str md5_digest = md5_hex(body);
        const str sha_digest = hex_encode(sha256(body), false);
        // Both digests are required. One missing from the list fails like a wrong one, and SHA-256
        // is looked at only after MD5 has matched.
        if (string_is_empty(e.hash) || !equals(e.hash, md5_digest)) {
            str line;
            str_format3(line, "software update error: MD5 fingerprint did not match for file %s. Calculated %s, Received %s",
                        format_arg_string(e.link), format_arg_string(md5_digest), format_arg_string(e.hash));
            log_client(1, line);
            ok = false;
        } else if (string_is_empty(e.sha256) || !equals(e.sha256, sha_digest)) {
            str line;
            str_format3(line,
                        "software update error: SHA-256 fingerprint did not match for file %s. Calculated %s, Received %s",
                        format_arg_string(e.link), format_arg_string(sha_digest), format_arg_string(e.sha256));
            log_client(1, line);
            ok = false;
        } else {
            // The content stays in memory until the last file has arrived; install_file writes it
            // from there.
            e.body = body;
            downloads.push_back(e);
        }
    } else {
        str line;
        str_format2(line, "software update error: Received error code %d for file %s", format_arg_int(code),
                    format_arg_string(e.link));
        log_client(1, line);
        ok = false;
    }
    // Goes on after a failure as well: the remaining files are still fetched and checked, so each
    // bad one gets its log line, though nothing will be installed.
    software_update_next();
}
