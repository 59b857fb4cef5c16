// #/access: the addresses the system blocked or trusted by itself (a phone
// that gets no answer is often here), with a way to lift an entry, and the
// manual allow and block list.
import { useEffect, useState } from "preact/hooks";
import { del, get, post } from "../../api/client";
import { Confirm } from "../../components/Confirm";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { column, Table } from "../../components/Table";
import { field } from "../../forms";
import { fmt_duration, t } from "../../i18n";

interface acl_entry {
    adr: string; mask: number; type: string; comment: string; enabled: boolean; port?: number; duration?: number; id?: number;
}

const MANUAL_FIELDS: field[] = [
    { name: "ip", kind: "host", label: "access.address", required: true },
    { name: "netmask", kind: "number", label: "access.prefix", min: 0, max: 128, required: true },
    { name: "type", kind: "choice", label: "access.kind", choices: ["false", "true"] },
    { name: "comment", kind: "text", label: "access.comment" },
];

function query_of(e: acl_entry): string {
    if (e.type === "manual") return "id=" + encodeURIComponent(String(e.id));
    const q = new URLSearchParams({ id: "", adr: e.adr, port: String(e.port || 0), mask: String(e.mask), type: e.type });
    return q.toString();
}

export function AccessPage() {
    const [rows, setRows] = useState<acl_entry[] | null>(null);
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [lift, setLift] = useState<acl_entry | null>(null);

    const reload = () => get<acl_entry[]>("system/access").then(setRows).catch((e) => setError(error_text(e)));
    useEffect(() => { reload(); }, []);

    async function remove(e: acl_entry) {
        setLift(null);
        try {
            await del("system/access?" + query_of(e));
            setOk(t("access.lifted", e.adr));
            await reload();
        } catch (err) {
            setError(error_text(err));
        }
    }

    async function add(_: Record<string, string>, all: Record<string, string>) {
        await post("system/access", { ip: all.ip.trim(), netmask: all.netmask.trim(), type: all.type, comment: all.comment });
        await reload();
    }

    const columns: column<acl_entry>[] = [
        { key: "access.address", value: (e) => e.adr + (e.port ? ":" + e.port : "") },
        { key: "access.prefix", value: (e) => e.mask, numeric: true },
        { key: "access.source", value: (e) => t("access.source." + e.type) },
        { key: "access.kind", value: (e) => (e.enabled ? t("access.allowed") : t("access.blocked")) },
        { key: "access.remaining", value: (e) => (e.duration ? fmt_duration(e.duration) : t("access.no_expiry")) },
        { key: "access.comment", value: (e) => e.comment || "" },
        {
            key: "access.actions", value: () => "",
            render: (e) => {
                const text = e.enabled ? t("access.remove") : t("access.lift");
                return <button type="button" class="small" aria-label={t("access.action_named", text, e.adr)}
                               onClick={() => setLift(e)}>{text}</button>;
            },
        },
    ];

    return (
        <section>
            <h1>{t("access.title")}</h1>
            <p class="intro">{t("access.intro")}</p>
            <Notice error={error} ok={ok} />
            {rows && <Table caption="access.list" columns={columns} rows={rows}
                            rowKey={(e) => [e.type, e.adr, e.port, e.mask, e.id].join("|")} empty="access.none" />}
            <details class="panel">
                <summary>{t("access.add")}</summary>
                <FieldForm fields={MANUAL_FIELDS} loaded={{ ip: "", netmask: "32", type: "false", comment: "" }}
                           submit={add} submitLabel="access.add_submit" allFields />
            </details>
            {lift && <Confirm question={t("access.confirm_lift", lift.adr)} confirm="access.lift"
                              onConfirm={() => remove(lift)} onCancel={() => setLift(null)} />}
        </section>
    );
}
