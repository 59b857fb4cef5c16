// Asks before something that cannot be undone (a deletion, a restore).
import { useEffect, useRef } from "preact/hooks";
import { t } from "../i18n";

interface props {
    question: string;        // already translated: it names the object
    confirm: string;         // translation key of the button that does it
    onConfirm: () => void;
    onCancel: () => void;
}

export function Confirm({ question, confirm, onConfirm, onCancel }: props) {
    const ref = useRef<HTMLDialogElement>(null);
    useEffect(() => {
        const d = ref.current;
        if (d && !d.open) d.showModal();
    }, []);
    return (
        <dialog ref={ref} role="alertdialog" aria-labelledby="confirm-q" onCancel={onCancel}>
            <p id="confirm-q">{question}</p>
            <div class="actions">
                <button type="button" class="danger" onClick={onConfirm}>{t(confirm)}</button>
                <button type="button" onClick={onCancel}>{t("form.cancel")}</button>
            </div>
        </dialog>
    );
}
