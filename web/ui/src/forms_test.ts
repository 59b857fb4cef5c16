import { test } from "node:test";
import assert from "node:assert/strict";
import { check_field, changed_values, field } from "./forms";

test("field checks refuse what the server would store wrongly", () => {
    const rows: [field, string, string][] = [
        [{ name: "p", kind: "port" }, "5060", ""],
        [{ name: "p", kind: "port" }, "5060 [::1]:5062 127.0.0.1:5064", ""],
        [{ name: "p", kind: "port" }, "65536", "err.port"],
        [{ name: "p", kind: "port" }, "0", "err.port"],
        [{ name: "p", kind: "port" }, "50x", "err.port"],
        [{ name: "p", kind: "port" }, "::1:5060", "err.port"],
        [{ name: "n", kind: "number", min: 1 }, "0", "err.too_small"],
        [{ name: "n", kind: "number", min: 1 }, " 7 ", ""],
        [{ name: "n", kind: "number", required: true }, "  ", "err.required"],
        [{ name: "n", kind: "number" }, "", ""],
        [{ name: "b", kind: "bool" }, "yes", "err.choice"],
        [{ name: "c", kind: "choice", choices: ["1", "2"] }, "3", "err.choice"],
        [{ name: "e", kind: "email" }, "a@b.test, c@d.test", ""],
        [{ name: "e", kind: "email" }, "a@b.test nobody", "err.email"],
        [{ name: "h", kind: "host" }, "[::1]:25", ""],
        [{ name: "h", kind: "host" }, "mail.example.test", ""],
        [{ name: "h", kind: "host" }, "mail example", "err.host"],
    ];
    for (const [f, value, want] of rows) assert.equal(check_field(f, value), want, `${f.kind} ${JSON.stringify(value)}`);
});

test("only changed values are sent and an empty secret keeps the stored one", () => {
    const fields: field[] = [
        { name: "a", kind: "text" }, { name: "pw", kind: "password", secret: true }, { name: "b", kind: "number" },
    ];
    assert.deepEqual(changed_values(fields, { a: "x", b: "1" }, { a: "x", pw: "", b: " 2" }), { b: "2" });
    assert.deepEqual(changed_values(fields, { a: "x" }, { a: "", pw: "new" }), { a: "", pw: "new" });
});
