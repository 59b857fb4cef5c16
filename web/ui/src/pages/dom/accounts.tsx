// #/accounts: every account of the domain, filtered by type and searched;
// made one by one or from a CSV, deleted alone or as a selection, and the
// list downloaded as CSV.
import { useEffect, useState } from "preact/hooks";
import { account_row, add_account, delete_account, import_accounts, read_accounts, read_domain_settings } from "../../api/domain";
import { Confirm } from "../../components/Confirm";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { column, Table } from "../../components/Table";
import { field } from "../../forms";
import { fmt_number, t } from "../../i18n";
import { href, navigate } from "../../router";
import { session } from "../../store";
import { check_account_csv, csv_problem } from "./csv";
import { ACCOUNT_TYPES } from "./types";

export const domain_of_session = () => session.value?.cdomain || session.value?.ldomain || "";

const CREATE_FIELDS: field[] = [
    { name: "type", kind: "choice", label: "dom.type", choices: ACCOUNT_TYPES, required: true },
    { name: "account", kind: "text", label: "dom.new_numbers", required: true },
    { name: "first_name", kind: "text", label: "dom.new_name" },
];

// A CSV field quoted when it has to be, so a name with a comma stays whole.
export const csv_field = (s: string) => (/[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s);

export function AccountsPage() {
    const domain = domain_of_session();
    const [rows, setRows] = useState<account_row[] | null>(null);
    const [type, setType] = useState("");
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [chosen, setChosen] = useState<Set<string>>(new Set());
    const [doomed, setDoomed] = useState<string[] | null>(null);
    const [csv, setCsv] = useState("");
    const [download, setDownload] = useState("");
    const [problems, setProblems] = useState<csv_problem[]>([]);
    const [quotas, setQuotas] = useState<Record<string, string>>({});

    const reload = () => read_accounts(domain).then((r) => { setRows(r); setError(""); }).catch((e) => setError(error_text(e)));
    useEffect(() => {
        reload();
        // The quotas are the system administrator's; without them the counts stand alone.
        read_domain_settings(domain).then((doc) => setQuotas(Object.fromEntries(
            Object.entries(doc).filter(([k, v]) => k.startsWith("max_") && typeof v === "string" && v !== "")
                .map(([k, v]) => [k.slice(4), String(v)])))).catch(() => setQuotas({}));
    }, []);

    async function create(_: Record<string, string>, all: Record<string, string>) {
        const names = all.account.trim();
        const body: Record<string, string> = all.type === "extensions"
            ? { type: "extensions", account_ext: names, first_name: all.first_name.trim() }
            : { type: all.type, account: names };
        await add_account(domain, body);
        await reload();
        setOk(t("dom.created", names));
        // One new account opens its form, where the rest is set.
        if (!/[\s/]/.test(names)) navigate("account", names);
    }

    async function remove(names: string[]) {
        setDoomed(null);
        const failed: string[] = [];
        for (const n of names) {
            try {
                if ((await delete_account(domain, n)) === false) failed.push(n);
            } catch (e) {
                failed.push(n);
            }
        }
        setChosen(new Set());
        await reload();
        if (failed.length) setError(t("dom.not_deleted", failed.join(", ")));
        else setOk(t("dom.deleted", fmt_number(names.length)));
    }

    async function run_import(e: Event) {
        e.preventDefault();
        setOk(""); setError("");
        const taken = new Set<string>();
        for (const r of rows || []) for (const a of [r.name, ...r.alias]) taken.add(a.toLowerCase());
        const found = check_account_csv(csv, taken);
        setProblems(found.problems);
        if (found.problems.length > 0) { setError(t("dom.csv.refused", fmt_number(found.problems.length))); return; }
        try {
            await import_accounts(domain, csv);
            setCsv("");
            await reload();
            setOk(t("dom.imported", fmt_number(found.lines)));
        } catch (err) {
            setError(error_text(err));
        }
    }

    function export_csv(shown: account_row[]) {
        const lines = ["number,name,type,disabled"].concat(
            shown.map((r) => [r.name, r.displayname, r.usertype, String(r.disabled)].map(csv_field).join(",")));
        if (download) URL.revokeObjectURL(download);
        setDownload(URL.createObjectURL(new Blob([lines.join("\r\n") + "\r\n"], { type: "text/csv" })));
    }

    function toggle(name: string, on: boolean) {
        setChosen((old) => {
            const next = new Set(old);
            if (on) next.add(name); else next.delete(name);
            return next;
        });
    }

    const shown = (rows || []).filter((r) => !type || r.usertype === type);
    const counts: Record<string, number> = {};
    for (const r of rows || []) counts[r.usertype] = (counts[r.usertype] || 0) + 1;

    const columns: column<account_row>[] = [
        {
            key: "dom.select", value: () => "",
            render: (r) => (
                <input type="checkbox" aria-label={t("dom.select_named", r.name)} checked={chosen.has(r.name)}
                       onChange={(e) => toggle(r.name, (e.target as HTMLInputElement).checked)} />
            ),
        },
        { key: "dom.number", value: (r) => r.name, render: (r) => <a href={href("account", r.name)}>{r.name}</a> },
        { key: "dom.name", value: (r) => r.displayname },
        { key: "dom.type", value: (r) => t("dom.type1." + r.usertype) },
        {
            key: "dom.actions", value: () => "",
            render: (r) => (
                <button type="button" class="danger small" aria-label={t("dom.delete_named", r.name)}
                        onClick={() => setDoomed([r.name])}>{t("dom.delete")}</button>
            ),
        },
    ];

    return (
        <section>
            <h1>{t("dom.accounts_title", domain)}</h1>
            <Notice error={error} ok={ok} />
            <p class="counts">
                {ACCOUNT_TYPES.filter((ty) => counts[ty] || quotas[ty]).map((ty) => quotas[ty]
                    ? t("dom.count_of", t("dom.type." + ty), fmt_number(counts[ty] || 0), fmt_number(Number(quotas[ty])))
                    : t("dom.count", t("dom.type." + ty), fmt_number(counts[ty]))).join(" · ")}
            </p>
            <section class="panel" aria-labelledby="create-h">
                <h2 id="create-h">{t("dom.create")}</h2>
                <FieldForm fields={CREATE_FIELDS} loaded={{ type: "extensions", account: "", first_name: "" }}
                           submit={create} submitLabel="dom.create_submit" allFields />
            </section>
            <div class="table-tools">
                <label for="type-filter">{t("dom.filter_type")}</label>
                <select id="type-filter" value={type} onChange={(e) => setType((e.target as HTMLSelectElement).value)}>
                    <option value="">{t("dom.type.all")}</option>
                    {ACCOUNT_TYPES.map((ty) => <option key={ty} value={ty}>{t("dom.type." + ty)}</option>)}
                </select>
                <button type="button" class="danger" disabled={chosen.size === 0}
                        onClick={() => setDoomed([...chosen])}>{t("dom.delete_chosen", fmt_number(chosen.size))}</button>
                <button type="button" onClick={() => export_csv(shown)}>{t("dom.export")}</button>
                {download && <a href={download} download={domain + "-accounts.csv"}>{t("dom.export_ready")}</a>}
            </div>
            {rows && <Table caption="dom.accounts_list" columns={columns} rows={shown} rowKey={(r) => r.id}
                            empty="dom.none" />}
            <details class="panel">
                <summary>{t("dom.import")}</summary>
                <form onSubmit={run_import}>
                    <div class="field">
                        <label for="import-csv">{t("dom.import_csv")}</label>
                        <textarea id="import-csv" rows={6} value={csv} aria-describedby="import-csv-help"
                                  onInput={(e) => setCsv((e.target as HTMLTextAreaElement).value)} />
                        <small id="import-csv-help" class="help">{t("dom.import_csv.help")}</small>
                    </div>
                    {problems.length > 0 && (
                        <ul class="problems" aria-label={t("dom.csv.problems")}>
                            {problems.map((p) => <li key={p.line}>{t("dom.csv.line", p.line, t(p.text, p.arg))}</li>)}
                        </ul>
                    )}
                    <div class="actions"><button type="submit">{t("dom.import_submit")}</button></div>
                </form>
            </details>
            {doomed && (
                <Confirm question={t("dom.confirm_delete", doomed.join(", "))} confirm="dom.delete"
                         onConfirm={() => remove(doomed)} onCancel={() => setDoomed(null)} />
            )}
        </section>
    );
}
