// #/certs: the certificates the system presents and trusts; upload a key
// with its chain, delete one, reload the store.
import { useEffect, useState } from "preact/hooks";
import { del, get, post } from "../../api/client";
import { Confirm } from "../../components/Confirm";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { column, Table } from "../../components/Table";
import { field } from "../../forms";
import { t } from "../../i18n";

interface cert_row { id: number; subject: string; type: string; }

const UPLOAD_FIELDS: field[] = [
    { name: "type", kind: "choice", label: "certs.type", choices: ["default", "server", "client"] },
    { name: "private", kind: "textarea", label: "certs.private", required: true },
    { name: "public", kind: "textarea", label: "certs.public", required: true },
];

export function CertsPage() {
    const [rows, setRows] = useState<cert_row[] | null>(null);
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [doomed, setDoomed] = useState<cert_row | null>(null);

    const reload = () => get<cert_row[]>("system/certs").then(setRows).catch((e) => setError(error_text(e)));
    useEffect(() => { reload(); }, []);

    async function upload(_: Record<string, string>, all: Record<string, string>) {
        // A key that does not fit the chain is refused with 404.
        await post("system/certs", { type: all.type, private: all.private, public: all.public })
            .catch((e) => { throw new Error("certs.err_refused"); });
        await reload();
    }

    async function remove(r: cert_row) {
        setDoomed(null);
        try {
            await del("system/certs?id=" + encodeURIComponent(String(r.id)));
            setOk(t("certs.deleted", r.subject));
            await reload();
        } catch (e) {
            setError(error_text(e));
        }
    }

    async function reload_store() {
        try {
            await post("system/certs", { type: "reload" });
            setOk(t("certs.reloaded"));
        } catch (e) {
            setError(error_text(e));
        }
    }

    const columns: column<cert_row>[] = [
        { key: "certs.subject", value: (r) => r.subject.split("#").join(" / ") },
        { key: "certs.type", value: (r) => r.type },
        {
            key: "certs.actions", value: () => "",
            render: (r) => (
                <span class="actions">
                    <a href={"/rest/system/certs?id=" + r.id} download={"certificate-" + r.id + ".pem"}>{t("certs.download")}</a>
                    <button type="button" class="danger small" aria-label={t("certs.delete_named", r.subject)}
                            onClick={() => setDoomed(r)}>{t("certs.delete")}</button>
                </span>
            ),
        },
    ];

    return (
        <section>
            <h1>{t("certs.title")}</h1>
            <Notice error={error} ok={ok} />
            {rows && <Table caption="certs.list" columns={columns} rows={rows} rowKey={(r) => String(r.id)} empty="certs.none" />}
            <p><button type="button" onClick={reload_store}>{t("certs.reload")}</button></p>
            <details class="panel">
                <summary>{t("certs.upload")}</summary>
                <FieldForm fields={UPLOAD_FIELDS} loaded={{ type: "default", private: "", public: "" }} submit={upload}
                           submitLabel="certs.upload_submit" allFields />
            </details>
            {doomed && <Confirm question={t("certs.confirm_delete", doomed.subject)} confirm="certs.delete"
                                onConfirm={() => remove(doomed)} onCancel={() => setDoomed(null)} />}
        </section>
    );
}
