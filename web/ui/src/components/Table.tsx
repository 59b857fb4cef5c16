// A paged, searchable table over rows already in memory: a list of 10,000
// domains is one REST answer, but only one page of it is drawn.
import { useMemo, useState } from "preact/hooks";
import { fmt_number, t } from "../i18n";

export interface column<R> {
    key: string;                       // translation key of the heading
    value: (r: R) => string | number;  // what is searched and shown
    render?: (r: R) => preact.ComponentChildren;
    numeric?: boolean;
}

interface props<R> {
    caption: string;                   // translation key, names the table for readers
    columns: column<R>[];
    rows: R[];
    rowKey: (r: R) => string;
    pageSizes?: number[];
    empty?: string;                    // translation key of the empty text
}

export function filter_rows<R>(rows: R[], columns: column<R>[], search: string): R[] {
    const words = search.toLowerCase().split(/\s+/).filter(Boolean);
    if (words.length === 0) return rows;
    return rows.filter((r) => {
        const text = columns.map((c) => String(c.value(r))).join(" ").toLowerCase();
        return words.every((w) => text.includes(w));
    });
}

export function Table<R>({ caption, columns, rows, rowKey, pageSizes = [50, 200, 1000], empty }: props<R>) {
    const [search, setSearch] = useState("");
    const [size, setSize] = useState(pageSizes[0]);
    const [page, setPage] = useState(0);
    const found = useMemo(() => filter_rows(rows, columns, search), [rows, search]);
    const pages = Math.max(1, Math.ceil(found.length / size));
    const at = Math.min(page, pages - 1);
    const shown = found.slice(at * size, at * size + size);
    const id = "tbl-" + caption.replace(/\W/g, "-");

    return (
        <div class="table">
            <div class="table-tools">
                <label for={id + "-search"}>{t("list.search")}</label>
                <input id={id + "-search"} type="search" value={search}
                       onInput={(e) => { setSearch((e.target as HTMLInputElement).value); setPage(0); }} />
                <label for={id + "-size"}>{t("list.page_size")}</label>
                <select id={id + "-size"} value={String(size)}
                        onChange={(e) => { setSize(Number((e.target as HTMLSelectElement).value)); setPage(0); }}>
                    {pageSizes.map((s) => <option key={s} value={String(s)}>{fmt_number(s)}</option>)}
                </select>
            </div>
            <div class="table-scroll">
                <table id={id}>
                    <caption>{t(caption)}</caption>
                    <thead>
                        <tr>{columns.map((c) => <th key={c.key} scope="col" class={c.numeric ? "num" : ""}>{t(c.key)}</th>)}</tr>
                    </thead>
                    <tbody>
                        {shown.map((r) => (
                            <tr key={rowKey(r)}>
                                {columns.map((c) => (
                                    <td key={c.key} class={c.numeric ? "num" : ""}>
                                        {c.render ? c.render(r) : c.numeric ? fmt_number(Number(c.value(r))) : String(c.value(r))}
                                    </td>
                                ))}
                            </tr>
                        ))}
                    </tbody>
                </table>
            </div>
            {found.length === 0 && <p class="empty">{t(empty || "list.empty")}</p>}
            <nav class="pager" aria-label={t("list.pages")}>
                <button type="button" disabled={at === 0} onClick={() => setPage(at - 1)}>{t("list.previous")}</button>
                <span aria-live="polite">{t("list.position", fmt_number(at + 1), fmt_number(pages), fmt_number(found.length))}</span>
                <button type="button" disabled={at >= pages - 1} onClick={() => setPage(at + 1)}>{t("list.next")}</button>
            </nav>
        </div>
    );
}
