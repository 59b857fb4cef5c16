import { test } from "node:test";
import assert from "node:assert/strict";
import { extension_groups, group_fields, ACCOUNT_TYPES } from "./types";

// Columns whose values are a fixed set or another object's name: an
// operator picks them, never types them.
const CHOICE_COLUMNS = ["codecs", "dial_plan", "lang_web", "lang_audio", "melody", "language", "first_lang",
    "dnd", "cw", "anonymous", "mb_enable", "barge", "listen", "acd_manager", "rec", "record"];
const SECRET_COLUMNS = ["mb_pin", "pin", "upin"];

const every_form = () => [
    ...extension_groups(["Default"]).flatMap((g) => g.fields),
    ...ACCOUNT_TYPES.flatMap((ty) => group_fields(ty).flatMap((g) => g.fields)),
];

test("every choice column of every form is drawn as a choice", () => {
    for (const f of every_form())
        if (CHOICE_COLUMNS.includes(f.name)) assert.equal(f.kind, "choice", f.name);
});

test("the dial plans offered are the domain's own, and empty keeps the domain's", () => {
    const plan = extension_groups(["Default", "Night"]).flatMap((g) => g.fields).find((f) => f.name === "dial_plan")!;
    assert.deepEqual(plan.choices, ["", "Default", "Night"]);
});

test("PINs are secrets: never read back, kept when left empty", () => {
    for (const f of every_form())
        if (SECRET_COLUMNS.includes(f.name)) assert.ok(f.secret && f.kind === "password", f.name);
});

test("a column is on one group of a form only", () => {
    for (const groups of [extension_groups([]), ...ACCOUNT_TYPES.map(group_fields)]) {
        const names = groups.flatMap((g) => g.fields.map((f) => f.name));
        assert.equal(new Set(names).size, names.length, names.join(" "));
    }
});
