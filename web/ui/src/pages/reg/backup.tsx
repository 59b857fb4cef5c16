// #/backup: the whole configuration as a tar file, and a restore from one.
// A restore replaces everything and restarts the system, so it asks first.
import { useState } from "preact/hooks";
import { Confirm } from "../../components/Confirm";
import { error_text, Notice } from "../../components/Notice";
import { fmt_number, t } from "../../i18n";

export function BackupPage() {
    const [file, setFile] = useState<File | null>(null);
    const [asking, setAsking] = useState(false);
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [busy, setBusy] = useState(false);

    async function restore() {
        setAsking(false);
        if (!file) return;
        setBusy(true);
        setError("");
        try {
            // The classic form verb "savetar" takes the archive from the field "tar".
            const form = new FormData();
            form.append("savetar", "true");
            form.append("tar", file, file.name);
            const reply = await fetch("/reg_index.htm", { method: "POST", body: form, credentials: "same-origin" });
            if (!reply.ok) throw new Error("backup.err_refused");
            setOk(t("backup.restored"));
        } catch (e) {
            setError(error_text(e));
        } finally {
            setBusy(false);
        }
    }

    // Fetched first, so a backup the server could not make (larger than
    // "max_tar") is an error on the page, not an empty file on the disk.
    async function download() {
        setError("");
        setOk("");
        setBusy(true);
        try {
            const reply = await fetch("/pbx.tar", { credentials: "same-origin" });
            const data = await reply.blob();
            if (!reply.ok) throw new Error("backup.err_refused");
            if (data.size === 0) throw new Error("backup.err_empty");
            const link = document.createElement("a");
            link.href = URL.createObjectURL(data);
            link.download = "pbx.tar";
            document.body.appendChild(link);
            link.click();
            link.remove();
            setTimeout(() => URL.revokeObjectURL(link.href), 60000);
            setOk(t("backup.downloaded", fmt_number(data.size)));
        } catch (e) {
            setError(error_text(e));
        } finally {
            setBusy(false);
        }
    }

    return (
        <section>
            <h1>{t("backup.title")}</h1>
            <Notice error={error} ok={ok} />
            <h2>{t("backup.download_title")}</h2>
            <p>{t("backup.download_intro")}</p>
            <p><button type="button" onClick={download} disabled={busy}>{t("backup.download")}</button></p>
            <h2>{t("backup.restore_title")}</h2>
            <p>{t("backup.restore_intro")}</p>
            <form onSubmit={(e) => { e.preventDefault(); if (file) setAsking(true); else setError(t("backup.err_no_file")); }}>
                <div class="field">
                    <label for="restore-file">{t("backup.file")}</label>
                    <input id="restore-file" type="file" accept=".tar,application/x-tar"
                           onChange={(e) => setFile((e.target as HTMLInputElement).files?.[0] || null)} />
                </div>
                <div class="actions"><button type="submit" class="danger" disabled={busy}>{t("backup.restore")}</button></div>
            </form>
            {asking && file && <Confirm question={t("backup.confirm", file.name)} confirm="backup.restore"
                                        onConfirm={restore} onCancel={() => setAsking(false)} />}
        </section>
    );
}
