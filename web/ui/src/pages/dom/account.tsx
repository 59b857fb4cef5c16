// #/account/<name>: one account's form, made for its type: an extension's
// fields in groups and its passwords, a hunt group's stages picked from the
// extensions, an attendant's keys as a table of key -> target.
import { useEffect, useState } from "preact/hooks";
import { account_row, read_account, read_accounts, read_dialplans, write_account } from "../../api/domain";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { field } from "../../forms";
import { t } from "../../i18n";
import { href, route } from "../../router";
import { domain_of_session } from "./accounts";
import { extension_groups, field_group, group_fields, HUNT_STAGES, KEYS } from "./types";

const as_text = (v: unknown) => (typeof v === "string" ? v : v === true ? "true" : v === false ? "false" : "");

// A password made in the browser from its random source: the server keeps
// only what it is sent, so this is the one moment it can be shown.
export function generated_password(length = 16): string {
    const letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const bytes = new Uint8Array(length);
    crypto.getRandomValues(bytes);
    // 256 is not a multiple of the alphabet: draws above the last whole
    // multiple are thrown away so every letter is equally likely.
    const limit = 256 - (256 % letters.length);
    let out = "";
    while (out.length < length) {
        for (const b of bytes) if (b < limit && out.length < length) out += letters[b % letters.length];
        crypto.getRandomValues(bytes);
    }
    return out;
}

export function AccountPage({ route }: { route: route }) {
    const domain = domain_of_session();
    const name = route.args[0] || "";
    const [row, setRow] = useState<account_row | null>(null);
    const [doc, setDoc] = useState<Record<string, string> | null>(null);
    const [extensions, setExtensions] = useState<account_row[]>([]);
    const [plans, setPlans] = useState<string[]>([]);
    const [error, setError] = useState("");

    useEffect(() => {
        // The list first: a name the domain does not have is said so in
        // words, before its settings are asked for.
        read_accounts(domain)
            .then(async (all) => {
                const found = all.find((a) => a.name === name || a.alias.includes(name)) || null;
                if (!found) throw new Error("dom.no_account");
                const [d, dp] = await Promise.all([read_account(domain, name), read_dialplans(domain).catch(() => [])]);
                setRow(found);
                setExtensions(all.filter((a) => a.usertype === "extensions"));
                setPlans(dp.map((p) => p.name));
                setDoc(Object.fromEntries(Object.entries(d).map(([k, v]) => [k, as_text(v)])));
            })
            .catch((e) => setError(error_text(e)));
    }, [name]);

    const save = async (changed: Record<string, string>) => { await write_account(domain, name, changed); };

    const groups: field_group[] = row ? (row.usertype === "extensions" ? extension_groups(plans) : group_fields(row.usertype)) : [];

    return (
        <section>
            <p><a href={href("accounts")}>{t("dom.back")}</a></p>
            <h1>{row ? t("dom.account_title", t("dom.type1." + row.usertype), name) : name}</h1>
            <Notice error={error} />
            {row && doc && row.usertype === "extensions" && <Passwords domain={domain} name={name} />}
            {row && doc && row.usertype === "hunts" && <HuntStages domain={domain} name={name} doc={doc} extensions={extensions} />}
            {row && doc && (row.usertype === "attendants" || row.usertype === "ivrnodes") &&
                <KeyTable domain={domain} name={name} doc={doc} />}
            {row && doc && groups.map((g) => (
                <section class="panel" key={g.id} aria-labelledby={"g-" + g.id}>
                    <h2 id={"g-" + g.id}>{t("dom.group." + g.id)}</h2>
                    <FieldForm fields={g.fields} loaded={pick(doc, g.fields)} submit={save} />
                </section>
            ))}
        </section>
    );
}

const pick = (doc: Record<string, string>, fields: field[]) =>
    Object.fromEntries(fields.map((f) => [f.name, f.secret ? "" : doc[f.name] ?? ""]));

// The SIP and the web password: typed, or generated and shown once.
function Passwords({ domain, name }: { domain: string; name: string }) {
    const [sip, setSip] = useState("");
    const [web, setWeb] = useState("");
    const [shown, setShown] = useState("");
    const [ok, setOk] = useState("");
    const [error, setError] = useState("");

    async function store(column: "password" | "web_pass", value: string, generated: boolean) {
        setOk(""); setShown(""); setError("");
        if (value.length < 8) { setError(t("dom.password_short")); return; }
        try {
            await write_account(domain, name, { [column]: value });
            if (column === "password") setSip(""); else setWeb("");
            if (generated) setShown(t("dom.generated_" + column, value));
            else setOk(t("dom.password_set"));
        } catch (e) {
            setError(error_text(e));
        }
    }

    const row = (column: "password" | "web_pass", value: string, set: (v: string) => void) => (
        <div class="field">
            <label for={"pw-" + column}>{t("dom.col." + column)}</label>
            <input id={"pw-" + column} type="password" autoComplete="new-password" value={value}
                   aria-describedby={"pw-" + column + "-help"} onInput={(e) => set((e.target as HTMLInputElement).value)} />
            <small id={"pw-" + column + "-help"} class="help">{t("dom.col." + column + ".help")}</small>
            <div class="actions">
                <button type="button" onClick={() => store(column, value, false)}>{t("dom.set_" + column)}</button>
                <button type="button" onClick={() => store(column, generated_password(), true)}>{t("dom.generate_" + column)}</button>
            </div>
        </div>
    );

    return (
        <section class="panel" aria-labelledby="pw-h">
            <h2 id="pw-h">{t("dom.group.passwords")}</h2>
            <Notice error={error} ok={ok} />
            {shown && <p class="notice ok once" role="status"><output>{shown}</output></p>}
            {row("password", sip, setSip)}
            {row("web_pass", web, setWeb)}
        </section>
    );
}

// Each stage rings the extensions ticked in it, for its seconds.
function HuntStages({ domain, name, doc, extensions }:
    { domain: string; name: string; doc: Record<string, string>; extensions: account_row[] }) {
    const initial = () => Object.fromEntries(HUNT_STAGES.map((s) => [s, new Set((doc["st" + s + "_ext"] || "").split(/\s+/).filter(Boolean))]));
    const [members, setMembers] = useState<Record<number, Set<string>>>(initial);
    const [durations, setDurations] = useState<Record<number, string>>(
        Object.fromEntries(HUNT_STAGES.map((s) => [s, doc["st" + s + "_dur"] || ""])));
    const [ok, setOk] = useState("");
    const [error, setError] = useState("");

    function tick(stage: number, ext: string, on: boolean) {
        setMembers((old) => {
            const next = { ...old, [stage]: new Set(old[stage]) };
            if (on) next[stage].add(ext); else next[stage].delete(ext);
            return next;
        });
    }

    async function save(e: Event) {
        e.preventDefault();
        setOk(""); setError("");
        const body: Record<string, string> = {};
        for (const s of HUNT_STAGES) {
            const d = durations[s].trim();
            if (d !== "" && !/^\d+$/.test(d)) { setError(t("dom.stage_bad_seconds", s)); return; }
            body["st" + s + "_ext"] = [...members[s]].join(" ");
            if (s < 4) body["st" + s + "_dur"] = d;
        }
        try {
            await write_account(domain, name, body);
            setOk(t("form.saved"));
        } catch (err) {
            setError(error_text(err));
        }
    }

    return (
        <section class="panel" aria-labelledby="stages-h">
            <h2 id="stages-h">{t("dom.group.stages")}</h2>
            <form onSubmit={save} noValidate>
                <Notice error={error} ok={ok} />
                {HUNT_STAGES.map((s) => (
                    <fieldset key={s}>
                        <legend>{t("dom.stage", s)}</legend>
                        {extensions.length === 0 && <p class="empty">{t("dom.no_extensions")}</p>}
                        <div class="choices">
                            {extensions.map((x) => (
                                <label key={x.name} class="check">
                                    <input type="checkbox" checked={members[s].has(x.name)}
                                           onChange={(e) => tick(s, x.name, (e.target as HTMLInputElement).checked)} />
                                    {t("dom.member", x.name, x.displayname)}
                                </label>
                            ))}
                        </div>
                        {s < 4 && (
                            <div class="field">
                                <label for={"stage-dur-" + s}>{t("dom.stage_seconds", s)}</label>
                                <input id={"stage-dur-" + s} type="text" inputMode="numeric" value={durations[s]}
                                       onInput={(e) => setDurations((o) => ({ ...o, [s]: (e.target as HTMLInputElement).value }))} />
                            </div>
                        )}
                    </fieldset>
                ))}
                <div class="actions"><button type="submit">{t("dom.save_stages")}</button></div>
            </form>
        </section>
    );
}

// A menu's keys: what the caller presses, and the number it dials.
function KeyTable({ domain, name, doc }: { domain: string; name: string; doc: Record<string, string> }) {
    const [rows, setRows] = useState(KEYS.map((k) => ({ input: doc["input_" + k] || "", code: doc["code_" + k] || "" })));
    const [ok, setOk] = useState("");
    const [error, setError] = useState("");

    const set = (i: number, part: "input" | "code", v: string) =>
        setRows((old) => old.map((r, j) => (j === i ? { ...r, [part]: v } : r)));

    async function save(e: Event) {
        e.preventDefault();
        setOk(""); setError("");
        const body: Record<string, string> = {};
        rows.forEach((r, i) => { body["input_" + i] = r.input.trim(); body["code_" + i] = r.code.trim(); });
        try {
            await write_account(domain, name, body);
            setOk(t("form.saved"));
        } catch (err) {
            setError(error_text(err));
        }
    }

    return (
        <section class="panel" aria-labelledby="keys-h">
            <h2 id="keys-h">{t("dom.group.keys")}</h2>
            <form onSubmit={save} noValidate>
                <Notice error={error} ok={ok} />
                <div class="table-scroll">
                    <table>
                        <caption>{t("dom.keys_caption")}</caption>
                        <thead><tr><th scope="col">{t("dom.row")}</th><th scope="col">{t("dom.key")}</th><th scope="col">{t("dom.target")}</th></tr></thead>
                        <tbody>
                            {rows.map((r, i) => (
                                <tr key={i}>
                                    <td>{i}</td>
                                    <td><input type="text" aria-label={t("dom.key_n", i)} value={r.input}
                                               onInput={(e) => set(i, "input", (e.target as HTMLInputElement).value)} /></td>
                                    <td><input type="text" aria-label={t("dom.target_n", i)} value={r.code}
                                               onInput={(e) => set(i, "code", (e.target as HTMLInputElement).value)} /></td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                </div>
                <div class="actions"><button type="submit">{t("dom.save_keys")}</button></div>
            </form>
        </section>
    );
}
