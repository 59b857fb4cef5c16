import { test } from "node:test";
import assert from "node:assert/strict";
import { check_account_csv, parse_csv } from "./csv";

test("quoted fields keep their commas, quotes and line breaks", () => {
    assert.deepEqual(parse_csv('a,"b, c","d ""e""",f\r\n"x\ny",z'), [["a", "b, c", 'd "e"', "f"], ["x\ny", "z"]]);
});

test("every bad line is named with its number, good lines are not", () => {
    const sheet = "type,alias,first_name\n" +
        "extensions,300,Ann\n" +        // 2 good
        "phones,301,Bob\n" +            // 3 unknown type
        "extensions,,Cy\n" +            // 4 no number
        "extensions,3 02,Di\n" +        // 5 good: two names
        "extensions,<b>,Ed\n" +         // 6 bad name
        "hunts,100,\n" +                // 7 taken by the domain
        "extensions,300,Fay\n";         // 8 taken by line 2
    const { problems, lines } = check_account_csv(sheet, new Set(["100"]));
    assert.equal(lines, 7);
    assert.deepEqual(problems.map((p) => [p.line, p.text]), [
        [3, "dom.csv.bad_type"], [4, "dom.csv.no_name"], [6, "dom.csv.bad_name"], [7, "dom.csv.taken"], [8, "dom.csv.taken"],
    ]);
});

test("a sheet without the type and alias headings is refused whole", () => {
    assert.equal(check_account_csv("number,name\n100,Al\n", new Set()).problems[0].text, "dom.csv.no_heading");
    assert.equal(check_account_csv("\n\n", new Set()).problems[0].text, "dom.csv.empty");
});
