// The user scope of the REST API: the logged-in account's own resources,
// addressed as "self" so a page never names another account.
import { get, post, del, seg } from "./client";
import { newest_first } from "../user_checks";

// The personal settings as a flat name -> value map.
export async function read_own_settings(): Promise<Record<string, string>> {
    const doc = await get<{ settings: Record<string, { name: string; value: unknown }> }>(
        "domain/self/account/self/user_settings");
    const out: Record<string, string> = {};
    for (const [name, entry] of Object.entries(doc.settings || {}))
        if (typeof entry.value === "string") out[name] = entry.value;
    return out;
}

// A password goes with the current one beside it ("old"), which the server
// compares before it stores the new one.
export const write_own_secret = (name: string, value: string, old: string) =>
    post<unknown>("domain/self/account/self/user_settings", { table: "users", settings: [{ name, value, old }] });

export const write_own_settings = (values: Record<string, string>) =>
    post<unknown>("domain/self/account/self/user_settings", {
        table: "users",
        settings: Object.entries(values).map(([name, value]) => ({ name, value })),
    });

export interface message_row {
    id: string; start: string; from: string; cnam: string; ani: string;
    duration: string; isnew: string; attribute: string; type: string; text: string;
}

export const count_messages = () => get<number>("user/self/messages");
export async function read_messages(page = 1, size = 1000): Promise<message_row[]> {
    const doc = await get<Record<string, Omit<message_row, "id">>>(`user/self/messages?page=${page}&size=${size}`);
    return newest_first(Object.entries(doc || {}).map(([id, m]) => ({ id, ...m })));
}
// The audio element plays this address; the server answers byte ranges.
// With `mark` the player's own request marks the message heard, so the
// recording is not fetched twice.
export const message_url = (id: string, mark = false) =>
    "/rest/user/self/message/" + seg(id) + (mark ? "?mark=read" : "");
export const delete_message = (id: string) => del<unknown>("user/self/message/" + seg(id));

export type greeting_flags = Record<string, boolean>;
export const read_greetings = () => get<greeting_flags>("user/self/greetings");
export const greeting_url = (name: string) => "/rest/user/self/greetings/" + seg(name);
export const upload_greeting = (name: string, wav: Blob) => post<unknown>("user/self/greetings/" + seg(name), wav);
