// The utility natives in-process: format, data URLs, files (kept inside
// the working directory), findUser, parseEmailAdr, version and the shapes
// of resource and the REST answers without their services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/shell_test_util.h"
#include "script/script_test_util.h"

namespace fs = std::filesystem;

namespace {

// Each row pairs a script with the lines expected from it, log lines included.
TEST(ScriptFormat, FillsSlotsByType)
{
    script_harness h;
    // A number beyond 32 bits is clamped: -2147483649 comes out as -2147483648, where wrapping
    // around would give 2147483647. An object under %s leaves nothing between the bars, and %%
    // uses up no argument.
    expect_js_cases(h, {
        { "console.log(system.format('%d', 3));", { "3" } },
        { "console.log('[' + system.format('%d') + ']');", { "[]" } },
        { "console.log('[' + system.format() + ']');", { "[]" } },
        { "console.log(system.format('%d|%s', 2.9, true));", { "2|true" } },
        { "console.log(system.format('%s|%s|', {}, 'x'));", { "|x|" } },
        { "console.log(system.format('%05d %x %% %s', 42, 255, 'end'));", { "00042 ff % end" } },
        { "console.log(system.format('%d', -2147483649));", { "-2147483648" } },
    });
}

TEST(ScriptDataUrl, DecodesOnlyBase64WithAType)
{
    script_harness h;
    // Each undefined row breaks one condition of decodeDataUrl: a parameter before base64, no
    // content, no type, a wrong scheme, no comma. In the long row 5000 * 3 = 15000 bytes become
    // 20000 base64 characters, and the 16 of "data:x/y;base64," make 20016. The last row sends a
    // zero byte both ways, which would be lost if the content were handled as a zero-terminated
    // string.
    expect_js_cases(h, {
        { "var d = system.decodeDataUrl('data:image/png;base64,iVBORw==');"
          "console.log(d.type + ' ' + Duktape.enc('hex', d.content));",
          { "image/png 89504e47" } },
        { "console.log(String(system.decodeDataUrl('data:text/plain;charset=utf-8;base64,aGk=')));", { "undefined" } },
        { "console.log(String(system.decodeDataUrl('data:text/plain;base64,')));", { "undefined" } },
        { "console.log(String(system.decodeDataUrl('data:;base64,aGk=')));", { "undefined" } },
        { "console.log(String(system.decodeDataUrl('nodata:x;base64,aGk=')));", { "undefined" } },
        { "console.log(String(system.decodeDataUrl('data:text/plain;base64')));", { "undefined" } },
        { "console.log(system.encodeDataUrl('hi', 'text/plain'));", { "data:text/plain;base64,aGk=" } },
        // One line however long.
        { "var s = ''; for (var i = 0; i < 5000; i++) s += 'abc';"
          "var u = system.encodeDataUrl(s, 'x/y'); console.log(u.indexOf('\\n') + ' ' + u.length);",
          { "-1 20016" } },
        { "var u = system.encodeDataUrl(new Uint8Array([0, 255]), 'a/b');"
          "var d = system.decodeDataUrl(u); console.log(d.type + ' ' + Duktape.enc('hex', d.content));",
          { "a/b 00ff" } },
    });
}

TEST(ScriptFiles, StayInsideTheWorkingDirectory)
{
    script_harness h;
    // A leftover from an aborted run could satisfy the reads below without the writes having
    // worked.
    fs::remove_all("script-files");
    // The rows build on each other and must keep their order: the first creates the nested
    // directories and c.txt, and a later one deletes that file. d.bin is written with a backslash
    // and read with a slash, which shows that both names reach the same file. In the refused read
    // the log line comes before "[]", because readFile runs before console.log prints its result.
    expect_js_cases(h, {
        { "system.writeFile('script-files/a/b/c.txt', 'deep'); console.log(system.readFile('script-files/a/b/c.txt'));",
          { "deep" } },
        { "system.writeFile('script-files\\\\d.bin', new Uint8Array([65, 0, 66]));"
          "console.log(Duktape.enc('hex', system.readFile('script-files/d.bin')));",
          { "410042" } },
        { "console.log('[' + system.readFile('script-files/missing') + ']'); system.deleteFile('script-files/missing');",
          { "[]" } },
        { "system.deleteFile('script-files/a/b/c.txt'); console.log('[' + system.readFile('script-files/a/b/c.txt') + ']');",
          { "[]" } },
        { "console.log('[' + system.readFile('/etc/hostname') + ']');",
          { "Script: File name /etc/hostname refused (outside the working directory)", "[]" } },
        { "system.writeFile('script-files/../escaped.txt', 'x');",
          { "Script: File name script-files/../escaped.txt refused (outside the working directory)" } },
        { "system.deleteFile('..\\\\x');", { "Script: File name ../x refused (outside the working directory)" } },
        { "try { system.writeFile('script-files/e.txt', 5); } catch (e) { console.log(e.name); }", { "TypeError" } },
    });
    // The refused name "script-files/../escaped.txt" resolves to the working directory itself, so
    // this is where the file would have appeared.
    EXPECT_FALSE(fs::exists("escaped.txt"));
    // The TypeError for the number 5 must come before the file is opened, so not even an empty
    // file may exist.
    EXPECT_FALSE(fs::exists("script-files/e.txt"));
    fs::remove_all("script-files");
}

TEST(ScriptHostFacts, ShapesWithoutTheirServices)
{
    script_harness h;
    // With no services behind the natives, the rows pin the fallbacks: 0 for an unknown user, 240
    // zeros for a series, an empty buffer for "mos" and an empty host. The build pattern needs a
    // month name, so it fails if version() could not read its date. The MAC pattern also accepts
    // an empty string, which lets a host without a usable interface pass. The callback rows leave
    // early because of a string id, an unknown connection and a missing answer, so none of them
    // logs a dropped answer.
    expect_js_cases(h, {
        { "console.log(String(system.findUser('localhost', 'x')) + ' ' + system.findUser(1) + ' ' + system.findUser());",
          { "0 0 0" } },
        { "var r = system.resource('system', 'cpu_max'); console.log(r.data.length + ' ' + r.max);", { "240 0" } },
        { "var r = system.resource('domain', 5, 'calls'); console.log(r.data.length + ' ' + r.max);", { "240 0" } },
        { "console.log(String(system.resource('x', 'mos') instanceof Uint8Array));", { "true" } },
        { "var v = system.version(); console.log(/^\\d+\\.\\d+\\.\\d+$/.test(v.version) + ' ' + /^[A-Z][a-z][a-z] \\d+ \\d{4}$/.test(v.build)"
          " + ' ' + (v.arch.length > 0));",
          { "true true true" } },
        { "console.log(String(/^([0-9A-F]{12}( |$))*$/.test(system.macInfo())));", { "true" } },
        { "try { system.pbxAddress(); } catch (e) { console.log(e.name); }", { "TypeError" } },
        { "console.log('[' + system.pbxAddress({}) + ']');", { "[]" } },
        // Nothing waits on these connections: no answer, no error.
        { "system.restApiCallback('12', 'x'); system.guestLoginCallback(999999, '{}'); system.restApiCallback(1);"
          " console.log('ok');",
          { "ok" } },
        { "console.log('[' + system.restApi({ path: '/rest/system/status' }) + ']' + String(system.restApi(3)));",
          { "REST API: GET /rest/system/status", "[]undefined" } },
    });
}

// Covers the forms an address may take: quoted name, plain name, address alone and empty text.
TEST(ScriptEmailAddress, SplitsNameAndAddress)
{
    script_harness h;
    // The quoted name is escaped twice, once for C++ and once for the script, so the parser
    // receives a backslash before each inner quote and must remove it. The comma inside the quotes
    // belongs to the name. Spaces and line ends around an unquoted address are trimmed, a bare
    // address gets an empty name, and empty input gives false, so callers have to test the result
    // before reading its members.
    expect_js_cases(h, {
        { "var a = system.parseEmailAdr('\"Doe, \\\\\"J\\\\\"\" <j@example.com>'); console.log(a.name + '|' + a.adr);",
          { "Doe, \"J\"|j@example.com" } },
        { "var a = system.parseEmailAdr(' Ann Lee <ann@example.com>\\r\\n'); console.log(a.name + '|' + a.adr);",
          { "Ann Lee|ann@example.com" } },
        { "var a = system.parseEmailAdr('bare@example.com'); console.log('[' + a.name + ']|' + a.adr);",
          { "[]|bare@example.com" } },
        { "console.log(String(system.parseEmailAdr('') === false));", { "true" } },
        { "console.log(String(system.email({ to: { adr: 'a@b' }, subject: 's', text: 't' })));",
          { "Invalid arguments for sending email", "undefined" } },
    });
}

} // namespace
