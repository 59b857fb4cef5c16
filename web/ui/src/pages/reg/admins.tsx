// #/admins: the further system administrators, and the logged-in
// administrator's own name and password.
import { useEffect, useState } from "preact/hooks";
import { admin_row, read_admins, read_settings, write_admins, write_settings } from "../../api/system";
import { Confirm } from "../../components/Confirm";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { column, Table } from "../../components/Table";
import { field } from "../../forms";
import { t } from "../../i18n";

const ADMIN_FIELDS: field[] = [
    { name: "name", kind: "text", label: "admins.name", required: true },
    { name: "password", kind: "password", label: "admins.password", required: true },
    { name: "email", kind: "email", label: "admins.email" },
    { name: "phone", kind: "text", label: "admins.phone" },
    { name: "adr", kind: "text", label: "admins.adr" },
];
const OWN_FIELDS: field[] = [
    { name: "pw_user", kind: "text", label: "own.name", required: true, setting: true },
    { name: "pw_pass", kind: "password", label: "own.password", secret: true, setting: true },
    { name: "pw_pass2", kind: "password", label: "own.password_again", secret: true },
];

export function AdminsPage() {
    const [rows, setRows] = useState<admin_row[] | null>(null);
    const [own, setOwn] = useState<Record<string, string> | null>(null);
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [doomed, setDoomed] = useState<admin_row | null>(null);

    const reload = () => read_admins().then(setRows).catch((e) => setError(error_text(e)));
    useEffect(() => {
        reload();
        read_settings().then((s) => setOwn({ pw_user: String(s.pw_user || ""), pw_pass: "", pw_pass2: "" }))
            .catch((e) => setError(error_text(e)));
    }, []);

    async function add(_: Record<string, string>, all: Record<string, string>) {
        const list = rows || [];
        if (list.some((r) => r.name === all.name.trim())) throw new Error("admins.err_exists");
        if (all.name.includes("@")) throw new Error("admins.err_name");
        await write_admins([...list, { name: all.name.trim(), password: all.password, email: all.email.trim(),
                                       phone: all.phone.trim(), adr: all.adr.trim() }]);
        setOk(t("admins.added", all.name.trim()));
        await reload();
    }

    async function remove(r: admin_row) {
        setDoomed(null);
        try {
            await write_admins((rows || []).filter((x) => x.name !== r.name));
            setOk(t("admins.removed", r.name));
            await reload();
        } catch (e) {
            setError(error_text(e));
        }
    }

    async function save_own(changed: Record<string, string>, all: Record<string, string>) {
        if (all.pw_pass !== all.pw_pass2) throw new Error("own.err_mismatch");
        const body: Record<string, string> = {};
        if ("pw_user" in changed) body.pw_user = changed.pw_user;
        if (all.pw_pass) body.pw_pass = all.pw_pass;
        await write_settings(body);
    }

    const columns: column<admin_row>[] = [
        { key: "admins.name", value: (r) => r.name },
        { key: "admins.email", value: (r) => r.email },
        { key: "admins.phone", value: (r) => r.phone },
        { key: "admins.adr", value: (r) => r.adr },
        {
            key: "admins.actions", value: () => "",
            render: (r) => <button type="button" class="danger small" aria-label={t("admins.remove_named", r.name)}
                                   onClick={() => setDoomed(r)}>{t("admins.remove")}</button>,
        },
    ];

    return (
        <section>
            <h1>{t("admins.title")}</h1>
            <Notice error={error} ok={ok} />
            <h2>{t("own.title")}</h2>
            {own && <FieldForm fields={OWN_FIELDS} loaded={own} submit={save_own} />}
            <h2>{t("admins.others")}</h2>
            {rows && <Table caption="admins.list" columns={columns} rows={rows} rowKey={(r) => r.name} empty="admins.none" />}
            <details class="panel">
                <summary>{t("admins.add")}</summary>
                <FieldForm fields={ADMIN_FIELDS} loaded={{ name: "", password: "", email: "", phone: "", adr: "" }}
                           submit={add} submitLabel="admins.add_submit" allFields />
            </details>
            {doomed && <Confirm question={t("admins.confirm_remove", doomed.name)} confirm="admins.remove"
                                onConfirm={() => remove(doomed)} onCancel={() => setDoomed(null)} />}
        </section>
    );
}
