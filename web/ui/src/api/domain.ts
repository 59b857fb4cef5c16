// The domain scope of the REST API (/rest/domain/<d>/...), one function a
// resource. The domain is the session's own: a page never names another.
import { get, post, del, seg } from "./client";

export interface account_row {
    id: string; name: string; alias: string[]; displayname: string; disabled: boolean; usertype: string;
}
export const read_accounts = (d: string) => get<account_row[]>(`domain/${seg(d)}/users`);

// {} when made; a refusal is an ApiError with the server's reason.
export const add_account = (d: string, body: Record<string, string>) => post<unknown>(`domain/${seg(d)}/addacc`, body);
export const delete_account = (d: string, name: string) => del<boolean>(`domain/${seg(d)}/addacc/${seg(name)}`);
export const import_accounts = (d: string, csv: string) => post<unknown>(`domain/${seg(d)}/addacc`, { type: "", csv });

export type account_doc = Record<string, unknown>;
export const read_account = (d: string, name: string) => get<account_doc>(`domain/${seg(d)}/user_settings/${seg(name)}`);
export const write_account = (d: string, name: string, values: Record<string, string>) =>
    post<unknown>(`domain/${seg(d)}/user_settings/${seg(name)}`, values);

export const read_domain_settings = (d: string) => get<Record<string, unknown>>(`domain/${seg(d)}/settings`);

export interface dialplan_row { id: string; name: string; global?: boolean; }
export const read_dialplans = (d: string) => get<dialplan_row[]>(`domain/${seg(d)}/dialplans`);
export const create_dialplan = (d: string, name: string) => post<unknown>(`domain/${seg(d)}/dialplans`, { name });
export const read_dialplan = (d: string, id: string) => get<Record<string, unknown>>(`domain/${seg(d)}/edit_dialplan?dialplan=${seg(id)}`);
export const write_dialplan = (d: string, id: string, body: unknown) =>
    post<unknown>(`domain/${seg(d)}/edit_dialplan?dialplan=${seg(id)}`, body);
export const read_trunks = (d: string) => get<Record<string, unknown>[]>(`domain/${seg(d)}/domain_trunks`);
export interface try_result { result: "trunk" | "extension" | "forbidden" | "none"; entry: string; trunk: string; destination: string; }
export const try_dialplan = (d: string, id: string, number: string) =>
    get<try_result>(`domain/${seg(d)}/edit_dialplan?dialplan=${seg(id)}&try=${seg(number)}`);
