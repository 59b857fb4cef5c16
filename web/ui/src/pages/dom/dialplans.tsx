// #/dialplans: the domain's dial plans, each an ordered table of
// pattern -> trunk and replacement, edited in place and sent whole.
import { useEffect, useState } from "preact/hooks";
import { create_dialplan, read_dialplan, read_dialplans, read_trunks, try_dialplan, try_result, write_dialplan } from "../../api/domain";
import { ApiError } from "../../api/client";
import { error_text, Notice } from "../../components/Notice";
import { t } from "../../i18n";
import { domain_of_session } from "./accounts";

interface entry { id: string; preference: string; trunk: string; pattern: string; replacement: string; cmc: string; sf: string; dis: string; }
interface plan_doc { name: string; dps: entry[]; }
interface plan_row { name: string; value: string; local?: boolean; }

const blank = (): entry => ({ id: "", preference: "", trunk: "", pattern: "", replacement: "", cmc: "", sf: "", dis: "" });

export function DialPlansPage() {
    const domain = domain_of_session();
    const [plans, setPlans] = useState<plan_row[]>([]);
    const [chosen, setChosen] = useState("");
    const [trunks, setTrunks] = useState<{ id: string; name: string }[]>([]);
    const [entries, setEntries] = useState<entry[] | null>(null);
    const [newName, setNewName] = useState("");
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [number, setNumber] = useState("");
    const [tried, setTried] = useState<{ r: try_result; position: number } | null>(null);

    const load_plans = async (pick?: string) => {
        const list = (await read_dialplans(domain)) as unknown as plan_row[];
        setPlans(list);
        const id = pick || chosen || (list[0] && list[0].value) || "";
        setChosen(id);
    };
    useEffect(() => {
        load_plans().catch((e) => setError(error_text(e)));
        read_trunks(domain).then((r) => setTrunks(r.map((x) => ({ id: String(x.id ?? ""), name: String(x.name ?? "") }))))
            .catch(() => setTrunks([]));
    }, []);
    useEffect(() => {
        if (!chosen) { setEntries(null); return; }
        read_dialplan(domain, chosen).then((d) => {
            const doc = d as unknown as plan_doc;
            const rows = (doc.dps || []).slice().sort((a, b) => Number(a.preference) - Number(b.preference));
            setEntries(rows);
        }).catch((e) => setError(error_text(e)));
    }, [chosen]);

    async function create(e: Event) {
        e.preventDefault();
        setError(""); setOk("");
        if (!newName.trim()) { setError(t("dom.dp.name_needed")); return; }
        if (plans.some((p) => p.name === newName.trim())) { setError(t("dom.dp.name_taken", newName.trim())); return; }
        try {
            const id = await create_dialplan(domain, newName.trim());
            setNewName("");
            await load_plans(String(id));
            setOk(t("dom.dp.created"));
        } catch (err) {
            // Another administrator may have made it since the list was read.
            const taken = err instanceof ApiError && err.reason === "name taken";
            setError(taken ? t("dom.dp.name_taken", newName.trim()) : error_text(err));
        }
    }

    const set = (i: number, part: keyof entry, v: string) =>
        setEntries((old) => (old || []).map((r, j) => (j === i ? { ...r, [part]: v } : r)));
    const move = (i: number, by: number) => setEntries((old) => {
        const list = (old || []).slice();
        const j = i + by;
        if (j < 0 || j >= list.length) return list;
        [list[i], list[j]] = [list[j], list[i]];
        return list;
    });

    async function save(e: Event) {
        e.preventDefault();
        setError(""); setOk("");
        const rows = (entries || []).filter((r) => r.pattern.trim() !== "");
        // The order on the page is the order of evaluation.
        const dps = rows.map((r, i) => ({ ...r, preference: String((i + 1) * 10) }));
        try {
            await write_dialplan(domain, chosen, { dps });
            setOk(t("form.saved"));
            const d = (await read_dialplan(domain, chosen)) as unknown as plan_doc;
            setEntries((d.dps || []).slice().sort((a, b) => Number(a.preference) - Number(b.preference)));
        } catch (err) {
            setError(error_text(err));
        }
    }

    // The stored plan decides, so the answer names its entry by position
    // in the table as it was saved.
    async function try_number(e: Event) {
        e.preventDefault();
        setTried(null); setError("");
        if (!/^[0-9*#+]+$/.test(number.trim())) { setError(t("dom.dp.try_digits")); return; }
        try {
            const r = await try_dialplan(domain, chosen, number.trim());
            setTried({ r, position: (entries || []).findIndex((x) => x.id === r.entry) + 1 });
        } catch (err) {
            setError(error_text(err));
        }
    }

    const trunk_name = (id: string) => trunks.find((x) => x.id === id)?.name || id;

    return (
        <section>
            <h1>{t("dom.dp.title")}</h1>
            <Notice error={error} ok={ok} />
            <form class="panel" onSubmit={create} noValidate>
                <div class="field">
                    <label for="dp-new">{t("dom.dp.new_name")}</label>
                    <input id="dp-new" type="text" value={newName} onInput={(e) => setNewName((e.target as HTMLInputElement).value)} />
                </div>
                <div class="actions"><button type="submit">{t("dom.dp.create")}</button></div>
            </form>
            {plans.length > 0 && (
                <div class="field">
                    <label for="dp-pick">{t("dom.dp.plan")}</label>
                    <select id="dp-pick" value={chosen} onChange={(e) => setChosen((e.target as HTMLSelectElement).value)}>
                        {plans.map((p) => <option key={p.value} value={p.value}>{p.name}</option>)}
                    </select>
                </div>
            )}
            {entries && (
                <form onSubmit={save} noValidate>
                    <div class="table-scroll">
                        <table id="dp-entries">
                            <caption>{t("dom.dp.entries")}</caption>
                            <thead><tr>
                                <th scope="col">{t("dom.dp.order")}</th><th scope="col">{t("dom.dp.pattern")}</th>
                                <th scope="col">{t("dom.dp.trunk")}</th><th scope="col">{t("dom.dp.replacement")}</th>
                                <th scope="col">{t("dom.actions")}</th>
                            </tr></thead>
                            <tbody>
                                {entries.map((r, i) => (
                                    <tr key={i}>
                                        <td>{i + 1}</td>
                                        <td><input type="text" aria-label={t("dom.dp.pattern_n", i + 1)} value={r.pattern}
                                                   onInput={(e) => set(i, "pattern", (e.target as HTMLInputElement).value)} /></td>
                                        <td>
                                            <select aria-label={t("dom.dp.trunk_n", i + 1)} value={r.trunk}
                                                    onChange={(e) => set(i, "trunk", (e.target as HTMLSelectElement).value)}>
                                                <option value="">{t("dom.dp.trunk.none")}</option>
                                                <option value="-">{t("dom.dp.trunk.refuse")}</option>
                                                <option value="+">{t("dom.dp.trunk.extension")}</option>
                                                <option value="*">{t("dom.dp.trunk.system")}</option>
                                                {trunks.map((x) => <option key={x.id} value={x.id}>{x.name || x.id}</option>)}
                                            </select>
                                        </td>
                                        <td><input type="text" aria-label={t("dom.dp.replacement_n", i + 1)} value={r.replacement}
                                                   onInput={(e) => set(i, "replacement", (e.target as HTMLInputElement).value)} /></td>
                                        <td>
                                            <button type="button" class="small" aria-label={t("dom.dp.up_n", i + 1)} onClick={() => move(i, -1)}>{t("dom.dp.up")}</button>
                                            <button type="button" class="small" aria-label={t("dom.dp.down_n", i + 1)} onClick={() => move(i, 1)}>{t("dom.dp.down")}</button>
                                            <button type="button" class="small danger" aria-label={t("dom.dp.remove_n", i + 1)}
                                                    onClick={() => setEntries((old) => (old || []).filter((_, j) => j !== i))}>{t("dom.dp.remove")}</button>
                                        </td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    </div>
                    <div class="actions">
                        <button type="button" onClick={() => setEntries((old) => [...(old || []), blank()])}>{t("dom.dp.add")}</button>
                        <button type="submit">{t("dom.dp.save")}</button>
                    </div>
                </form>
            )}
            {entries && (
                <form class="panel" onSubmit={try_number} noValidate>
                    <h2>{t("dom.dp.try")}</h2>
                    <div class="field">
                        <label for="dp-try">{t("dom.dp.try_number")}</label>
                        <input id="dp-try" type="text" inputMode="tel" value={number} aria-describedby="dp-try-help"
                               onInput={(e) => setNumber((e.target as HTMLInputElement).value)} />
                        <small id="dp-try-help" class="help">{t("dom.dp.try_number.help")}</small>
                    </div>
                    <div class="actions"><button type="submit">{t("dom.dp.try_submit")}</button></div>
                    {tried && (
                        <p class="notice ok" role="status">
                            {tried.r.result === "none" ? t("dom.dp.try_none")
                                : tried.r.result === "forbidden" ? t("dom.dp.try_forbidden", tried.position)
                                : tried.r.result === "extension" ? t("dom.dp.try_extension", tried.position, tried.r.destination)
                                : t("dom.dp.try_trunk", tried.position, trunk_name(tried.r.trunk), tried.r.destination)}
                        </p>
                    )}
                </form>
            )}
        </section>
    );
}
