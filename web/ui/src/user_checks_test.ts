import { test } from "node:test";
import assert from "node:assert/strict";
import { newest_first, target_error } from "./user_checks";

test("forwarding targets are numbers or addresses, never markup or words", () => {
    const rows: [string, string][] = [
        ["102", ""], [" +4930123456 ", ""], ["*97", ""], ["", ""], ["bob@pbx.test", ""],
        ["<b>102</b>", "usr.err_target"], ["102 103", "usr.err_target"], ["voicemail please", "usr.err_target"],
        ["1".repeat(33), "usr.err_target"], ["sip:102@x", "usr.err_target"],
    ];
    for (const [value, want] of rows) assert.equal(target_error(value), want, value);
});

test("messages are ordered by time, not by their row number", () => {
    const rows = [
        { id: "2", start: "1767100000.0" }, { id: "10", start: "1767000000.0" }, { id: "9", start: "1767100000.0" },
        { id: "3", start: "1767200000.5" },
    ];
    assert.deepEqual(newest_first(rows).map((r) => r.id), ["3", "9", "2", "10"]);
});
