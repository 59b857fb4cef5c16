// #/domains: every domain with its counts, searchable and paged; create one
// (with its extension quota) and delete one after a confirmation.
import { useEffect, useState } from "preact/hooks";
import { create_domain, delete_domains, domain_info, read_domains, write_domain_config } from "../../api/system";
import { Confirm } from "../../components/Confirm";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { column, Table } from "../../components/Table";
import { field } from "../../forms";
import { fmt_number, t } from "../../i18n";
import { href } from "../../router";

const CREATE_FIELDS: field[] = [
    { name: "names", kind: "text", label: "domains.new_names", required: true },
    { name: "max_extensions", kind: "number", label: "quota.max_extensions", min: 0 },
];

// The creation's answer names what is wrong with the names.
const CREATE_RESULTS: Record<string, string> = { empty: "domains.err_empty", name: "domains.err_name", exists: "domains.err_exists" };

export function DomainsPage() {
    const [rows, setRows] = useState<domain_info[] | null>(null);
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [doomed, setDoomed] = useState<domain_info | null>(null);

    const reload = () => read_domains().then((r) => { setRows(r); setError(""); }).catch((e) => setError(error_text(e)));
    useEffect(() => { reload(); }, []);

    async function create(_: Record<string, string>, all: Record<string, string>) {
        const names = all.names.split(/[\s,]+/).filter(Boolean).map((n) => n.toLowerCase());
        const result = await create_domain(names);
        if (result !== "ok") throw new Error(CREATE_RESULTS[result] || "domains.err_unknown");
        if (all.max_extensions.trim() !== "") {
            const quota = await write_domain_config(names[0], { max_extensions: all.max_extensions.trim() });
            if (quota !== "ok") throw new Error("domains.err_quota");
        }
        setOk(t("domains.created", names[0]));
        await reload();
    }

    async function remove(d: domain_info) {
        setDoomed(null);
        try {
            await delete_domains([d.name]);
            setOk(t("domains.deleted", d.name));
            await reload();
        } catch (e) {
            setError(error_text(e));
        }
    }

    const columns: column<domain_info>[] = [
        { key: "domains.name", value: (d) => d.name, render: (d) => <a href={href("domain", d.name)}>{d.name}</a> },
        { key: "domains.aliases", value: (d) => d.alias.filter((a) => a !== d.name).join(" ") },
        { key: "domains.accounts", value: (d) => d.accounts, numeric: true },
        { key: "domains.extensions", value: (d) => d.extensions, numeric: true },
        {
            key: "domains.registered", value: (d) => d.registrations, numeric: true,
            render: (d) => (d.registrations < 0 ? t("domains.no_extensions") : t("domains.percent", fmt_number(d.registrations))),
        },
        {
            key: "domains.actions", value: () => "",
            render: (d) => (
                <button type="button" class="danger small" aria-label={t("domains.delete_named", d.name)}
                        onClick={() => setDoomed(d)}>{t("domains.delete")}</button>
            ),
        },
    ];

    return (
        <section>
            <h1>{t("domains.title")}</h1>
            <Notice error={error} ok={ok} />
            <section class="panel" aria-labelledby="create-h">
                <h2 id="create-h">{t("domains.create")}</h2>
                <FieldForm fields={CREATE_FIELDS} loaded={{ names: "", max_extensions: "" }} submit={create}
                           submitLabel="domains.create_submit" allFields />
            </section>
            {rows && <Table caption="domains.list" columns={columns} rows={rows} rowKey={(d) => String(d.id)}
                            empty="domains.none" />}
            {doomed && (
                <Confirm question={t("domains.confirm_delete", doomed.name, fmt_number(doomed.accounts))}
                         confirm="domains.delete" onConfirm={() => remove(doomed)} onCancel={() => setDoomed(null)} />
            )}
        </section>
    );
}
