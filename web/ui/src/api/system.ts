// The system scope of the REST API (/rest/system/...), one function a
// resource; the pages call these, never fetch().
import { get, post, put, del, seg } from "./client";

export interface status_doc {
    version: string; build_date: string; cwd: string; mac: string; dns_servers: string[]; pbx_server_ip: string[];
    obj_cdrs: number; trunk_cdrs: number; ext_cdr: number; ivr_cdr: number;
    total_calls: number; total_attempts: number; total_duration: number; current_calls: number; current_legs: number;
    sip_transmit: number; sip_receive: number; email_sent: number; email_rejected: number; email_alert: number;
    fsstat: string; http_client: string; uptime: number; memstat: string; http_sessions: number;
    http_requests: number; domains: number; users: number;
}
export const read_status = () => get<status_doc>("system/status");
// A series of samples, oldest first, the newest last.
export const read_series = (type: string) => get<number[]>("system/stats?type=" + encodeURIComponent(type));

export interface domain_info {
    id: number; name: string; alias: string[]; country: string; extensions: number; accounts: number;
    visible: boolean; pcap: boolean; registrations: number; regs: number;
}
export const read_domains = () => get<domain_info[]>("system/domaininfo");
// "ok", or why not: "empty", "name", "exists".
export const create_domain = (names: string[]) => post<string>("system/domains", names);
export const delete_domains = (names: string[]) => del<boolean>("system/domains/" + names.map(seg).join(","));
export const read_domain_config = (name: string) => get<Record<string, unknown>>(`domain/${seg(name)}/config`);
export const write_domain_config = (name: string, values: Record<string, unknown>) =>
    post<unknown>(`domain/${seg(name)}/config`, values);

export type settings = Record<string, string | false>;
export const read_settings = () => get<settings>("system/config");
export const write_settings = (values: Record<string, string>) => post<unknown>("system/config", values);

export interface admin_row { name: string; email: string; phone: string; adr: string; password?: string; }
export const read_admins = () => get<admin_row[]>("system/administrators");
export const write_admins = (rows: admin_row[]) => put<unknown>("system/administrators", rows);

export const mail_queues = () => get<unknown[]>("system/testemail");
export const send_test_mail = (subject: string, body: string) =>
    post<boolean>("system/testemail", { type: "test", subject, body });

export const read_access = () => get<unknown>("system/access");
export const write_access = (body: unknown) => post<unknown>("system/access", body);
export const read_certs = () => get<unknown>("system/certs");
export const write_certs = (body: unknown) => post<unknown>("system/certs", body);
export const read_logins = () => get<unknown>("system/weblogin");
