// #/voicemail: the mailbox's messages, newest first; each plays in the page
// (the server answers byte ranges, so the player can seek), is marked heard
// when played and may be deleted, which also updates the phone's lamp.
import { useEffect, useState } from "preact/hooks";
import { delete_message, message_row, message_url, read_messages } from "../../api/user";
import { Confirm } from "../../components/Confirm";
import { error_text, Notice } from "../../components/Notice";
import { column, Table } from "../../components/Table";
import { fmt_duration, fmt_time, t } from "../../i18n";

// "start" is seconds since 1970 or a date the server wrote; either gives a time.
export function message_time(start: string): string {
    const n = Number(start);
    if (start !== "" && Number.isFinite(n)) return fmt_time(n < 1e11 ? n * 1000 : n);
    const ms = Date.parse(start);
    return Number.isNaN(ms) ? start : fmt_time(ms);
}

export const caller_text = (m: message_row) =>
    m.cnam && m.ani ? t("vm.caller_named", m.cnam, m.ani) : m.cnam || m.ani || t("vm.unknown_caller");

export function VoicemailPage() {
    const [rows, setRows] = useState<message_row[] | null>(null);
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [playing, setPlaying] = useState("");
    const [doomed, setDoomed] = useState<message_row | null>(null);

    const reload = () => read_messages().then(setRows).catch((e) => setError(error_text(e)));
    useEffect(() => { reload(); }, []);

    // The list is read again once the player has the recording: the server
    // has marked it heard by then and the lamp follows.
    const [fresh, setFresh] = useState(false);
    function play(m: message_row) {
        setPlaying(m.id);
        setFresh(m.isnew === "true");
    }

    async function remove(m: message_row) {
        setDoomed(null);
        try {
            await delete_message(m.id);
            if (playing === m.id) setPlaying("");
            setOk(t("vm.deleted", caller_text(m)));
            await reload();
        } catch (e) {
            setError(error_text(e));
        }
    }

    const columns: column<message_row>[] = [
        { key: "vm.state", value: (m) => (m.isnew === "true" ? t("vm.new") : t("vm.heard")) },
        { key: "vm.caller", value: caller_text },
        { key: "vm.time", value: (m) => message_time(m.start) },
        { key: "vm.length", value: (m) => fmt_duration(Number(m.duration) || 0) },
        {
            key: "vm.actions", value: () => "",
            render: (m) => (
                <span class="actions">
                    <button type="button" class="small" aria-label={t("vm.play_named", caller_text(m))}
                            onClick={() => play(m)}>{t("vm.play")}</button>
                    <button type="button" class="danger small" aria-label={t("vm.delete_named", caller_text(m))}
                            onClick={() => setDoomed(m)}>{t("vm.delete")}</button>
                </span>
            ),
        },
    ];

    return (
        <section>
            <h1>{t("vm.title")}</h1>
            <Notice error={error} ok={ok} />
            {playing && (
                <div class="panel player">
                    <audio id="vm-player" controls autoPlay src={message_url(playing, fresh)} aria-label={t("vm.player")}
                           onLoadedMetadata={() => { if (fresh) reload(); }}
                           onError={() => setError(t("vm.err_play"))} />
                </div>
            )}
            {rows && <Table caption="vm.list" columns={columns} rows={rows} rowKey={(m) => m.id} empty="vm.none" />}
            {doomed && <Confirm question={t("vm.confirm_delete", caller_text(doomed), message_time(doomed.start))}
                                confirm="vm.delete" onConfirm={() => remove(doomed)} onCancel={() => setDoomed(null)} />}
        </section>
    );
}
