import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { md5_hex } from "./md5";

test("md5 matches RFC 1321's suite and node's digest across block edges", () => {
    const rfc: [string, string][] = [
        ["", "d41d8cd98f00b204e9800998ecf8427e"],
        ["a", "0cc175b9c0f1b6a831c399e269772661"],
        ["abc", "900150983cd24fb0d6963f7d28e17f72"],
        ["message digest", "f96b697d7cb7938d525a2f31aaf161d0"],
        ["12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"],
    ];
    for (const [input, want] of rfc) assert.equal(md5_hex(input), want, input);
    // 55, 56 and 64 bytes sit on the padding's edges; non-ASCII goes as UTF-8.
    for (const input of ["x".repeat(55), "x".repeat(56), "x".repeat(64), "Grüße ☎"])
        assert.equal(md5_hex(input), createHash("md5").update(input, "utf8").digest("hex"), input);
});
