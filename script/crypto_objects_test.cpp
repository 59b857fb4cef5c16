// Hash handles, HMAC, signing and RC4 objects against Python's hashlib and
// hmac, openssl, and an RC4 written in Python here.
#include <fstream>

#include "core/shell_test_util.h"
#include "script/natives.h"
#include "script/script_test_util.h"
#include "script/values.h"

namespace {


void write_file_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

void set_global_bytes(script_harness& h, const char* name, const std::string& bytes)
{
    js_push_buffer(h.ctx, from_std(bytes));
    duk_put_global_string(h.ctx, name);
}

// The script's wrapper of one algorithm's handle natives.
const char hash_prelude[] =
    "function hasher(n) { var h = { id: system['crypto' + n + 'Construct']() };"
    " h.update = system['crypto' + n + 'Update']; h.digest = system['crypto' + n + 'Digest'];"
    " h.done = function () { system['crypto' + n + 'Destruct'](h.id); }; return h; }";

TEST(ScriptCrypto, HashHandlesMatchHashlib)
{
    script_harness h;
    h.run(hash_prelude);
    static const size_t sizes[] = { 0, 1, 55, 56, 64, 1 << 20 };
    static const struct {
        const char* native;
        const char* python;
    } algorithms[] = {
        { "Md5", "md5" }, { "Sha1", "sha1" }, { "Sha256", "sha256" }, { "Sha384", "sha384" }, { "Sha512", "sha512" },
    };
    for (size_t size : sizes) {
        std::string input = pseudo_random(size, 7 + size);
        write_file_bytes("hash_input.bin", input);
        set_global_bytes(h, "input", input);
        for (const auto& a : algorithms) {
            SCOPED_TRACE(std::string(a.native) + " " + std::to_string(size));
            std::string want = run_checked(std::string("python3 -c \"import hashlib,sys; print(hashlib.") +
                                           a.python + "(open('hash_input.bin','rb').read()).hexdigest())\"");
            ASSERT_FALSE(want.empty());
            want.pop_back();
            // The large input goes in 1 KB updates.
            std::string script = std::string("var x = hasher('") + a.native + "');"
                                 "for (var i = 0; i < input.length; i += 1024) x.update(input.subarray(i, i + 1024));"
                                 "console.log(x.digest('hex')); x.done();";
            EXPECT_EQ(h.run(script), std::vector<std::string>{ want });
        }
    }
    for (int kind = 0; kind < 5; kind++)
        EXPECT_EQ(js_hash_handle_count(kind), 0);
}

TEST(ScriptCrypto, HashHandleEdges)
{
    script_harness h;
    h.run(hash_prelude);
    expect_js_cases(h, {
        // "hex" in any case, base64, raw bytes of the digest's length.
        { "var a = hasher('Sha256'); a.update('abc'); var b = hasher('Sha256'); b.update('abc');"
          "var c = hasher('Sha256'); c.update('abc');"
          "console.log(a.digest('HEX'), b.digest('base64'), String(c.digest().length));"
          "a.done(); b.done(); c.done();",
          { "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad "
            "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0= 32" } },
        { "var d = system.cryptoMd5Digest.call({}, 'hex');"
          "console.log(String(d instanceof Uint8Array), String(d.length));", { "true 0" } },
        { "var x = hasher('Md5'); var y = hasher('Md5'); console.log(String(x.id !== y.id));"
          "x.done(); x.update(5); console.log(String(x.digest('hex').length)); y.done();", { "true", "0" } },
        { "var z = hasher('Sha1'); try { z.update(5); } catch (e) { console.log(e.name); } z.done();",
          { "TypeError" } },
        { "var s = system.createHmac('SHA256', 'key'); s.update('The quick brown fox jumps over the lazy dog');"
          "console.log(s.digest('hex'), String(s.digest('base64') === s.digest('base64')),"
          " String(system.createHmac('sha512', 'key')), Object.keys(s).join(','));",
          { "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8 true undefined "
            "data,secret,update,digest" } },
        { "var o = system.createHmac('md5'); o.update('x'); console.log(String(o.digest('hex')));",
          { "undefined" } },
        { "console.log(String(system.createCipher('RC4', 'k')), String(system.createSign('rsa-sha1')));",
          { "undefined undefined" } },
        { "try { system.createCipher(4, 'k'); } catch (e) { console.log(e.name); }", { "TypeError" } },
        { "var e1 = system.createCipher('rc4', 'Secret'); var e2 = system.createCipher('rc4', 'Secret');"
          "var c1 = e1.update('attack at dawn'); var c2 = e1.update('!');"
          "var p1 = e2.update(c1); var p2 = e2.update(c2);"
          "console.log(String.fromCharCode.apply(null, p1) + String.fromCharCode.apply(null, p2),"
          " '[' + e1.final() + ']', String(e1.data.length), Object.keys(e1).join(','));",
          { "attack at dawn! [] 1032 data,update,final" } },
        { "var w = system.createCipher('rc4', 'k'); w.data = new Uint8Array(3);"
          "console.log(String(w.update('abc') === w.data));", { "true" } },
    });
}

TEST(ScriptCrypto, HashHandlesAreCapped)
{
    script_harness h;
    std::vector<std::string> lines = h.run(
        "var ids = []; for (var i = 0; i < 1025; i++) ids.push(system.cryptoSha1Construct());"
        "console.log(String(ids[1023] > 0), String(ids[1024]));"
        "for (var i = 0; i < 1024; i++) system.cryptoSha1Destruct(ids[i]);"
        "var again = system.cryptoSha1Construct(); console.log(String(again > 0));"
        "system.cryptoSha1Destruct(again);");
    EXPECT_EQ(lines, (std::vector<std::string>{ "true 0", "true" }));
}

TEST(ScriptCrypto, HmacMatchesPythonForShortAndLongKeys)
{
    script_harness h;
    std::string message = pseudo_random(300, 99);
    set_global_bytes(h, "message", message);
    write_file_bytes("hmac_message.bin", message);
    for (size_t key_length : { size_t(3), size_t(64), size_t(100) }) {
        std::string key = pseudo_random(key_length, 5 + key_length);
        set_global_bytes(h, "key", key);
        write_file_bytes("hmac_key.bin", key);
        for (const char* a : { "md5", "sha1", "sha256" }) {
            SCOPED_TRACE(std::string(a) + " key " + std::to_string(key_length));
            std::string want = run_checked(std::string("python3 -c \"import hmac,hashlib; print(hmac.new("
                                                       "open('hmac_key.bin','rb').read(), open('hmac_message.bin','rb').read(), hashlib.") +
                                           a + ").hexdigest())\"");
            ASSERT_FALSE(want.empty());
            want.pop_back();
            EXPECT_EQ(h.run(std::string("var m = system.createHmac('") + a + "', key);"
                            "m.update(message.subarray(0, 100)); m.update(message.subarray(100));"
                            "console.log(m.digest('hex'));"),
                      std::vector<std::string>{ want });
        }
    }
}

TEST(ScriptCrypto, Rc4MatchesAPythonKeystream)
{
    script_harness h;
    static const char* keys[] = { "0102030405", "01020304050607", "0102030405060708090a0b0c0d0e0f10" };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        // RFC 6229's keystreams, from the textbook algorithm in Python.
        std::string want = run_checked(
            std::string("python3 -c \"k=bytes.fromhex('") + key + "'); S=list(range(256)); j=0\n"
            "for i in range(256): j=(j+S[i]+k[i%len(k)])%256; S[i],S[j]=S[j],S[i]\n"
            "i=j=0; o=[]\n"
            "for n in range(4112):\n"
            "  i=(i+1)%256; j=(j+S[i])%256; S[i],S[j]=S[j],S[i]; o.append(S[(S[i]+S[j])%256])\n"
            "print(bytes(o[4096:]).hex())\"");
        ASSERT_EQ(want.size(), 33u);
        want.pop_back();
        set_global_bytes(h, "key", from_hex(key));
        EXPECT_EQ(h.run("var c = system.createCipher('rc4', key); c.update(new Uint8Array(4096));"
                        "var s = c.update(new Uint8Array(16)), t = '';"
                        "for (var i = 0; i < s.length; i++) t += (s[i] < 16 ? '0' : '') + s[i].toString(16);"
                        "console.log(t);"),
                  std::vector<std::string>{ want });
    }
    // RFC 6229, 40-bit key, offset 0.
    set_global_bytes(h, "key", from_hex("0102030405"));
    EXPECT_EQ(h.run("var s = system.createCipher('rc4', key).update(new Uint8Array(4)), t = '';"
                    "for (var i = 0; i < s.length; i++) t += (s[i] < 16 ? '0' : '') + s[i].toString(16);"
                    "console.log(t);"),
              std::vector<std::string>{ "b2396305" });
}

TEST(ScriptCrypto, SignatureVerifiesWithOpenssl)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl is not installed";
    ASSERT_TRUE(run_ok("openssl genrsa -out sign_key.pem 2048 && openssl rsa -in sign_key.pem -pubout -out sign_pub.pem"));
    script_harness h;
    std::string key = read_whole("sign_key.pem");
    js_push_str(h.ctx, from_std(key));
    duk_put_global_string(h.ctx, "pem");
    std::string data = pseudo_random(5000, 3);
    set_global_bytes(h, "payload", data);
    write_file_bytes("sign_data.bin", data);
    h.run("var s = system.createSign('RSA-SHA256'); s.update(payload.subarray(0, 10)); s.update(payload.subarray(10));"
          "system.signature = s.sign(pem, 'base64');");
    duk_push_global_object(h.ctx);
    duk_get_prop_string(h.ctx, -1, "system");
    str signature = js_get_prop_buffer(h.ctx, -1, "signature");
    duk_pop_2(h.ctx);
    ASSERT_EQ(string_length(signature), 256);
    write_file_bytes("sign_sig.bin", to_std(signature));
    EXPECT_TRUE(run_ok("openssl dgst -sha256 -verify sign_pub.pem -signature sign_sig.bin sign_data.bin"));

    expect_js_cases(h, {
        { "var s = system.createSign('rsa-sha256'); s.update('x');"
          "try { s.sign(pem); } catch (e) { console.log(e.name); }", { "TypeError" } },
        { "var s = system.createSign('rsa-sha256'); s.update('x');"
          "console.log(String(s.sign('no key here', 'hex')));", { "undefined" } },
    });
}

} // namespace
