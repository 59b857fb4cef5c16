// #/status: what runs, on which ports, and how busy it is; fetched again
// every few seconds, so calls and registrations show without a reload.
import { useEffect, useState } from "preact/hooks";
import { read_domains, read_series, read_settings, read_status, settings, status_doc } from "../../api/system";
import { LiveBadge, useLive } from "../../components/Live";
import { Notice } from "../../components/Notice";
import { fmt_duration, fmt_number, t } from "../../i18n";
import { href } from "../../router";

const SERVICES: [string, string][] = [
    ["svc.http", "ip_http_port"], ["svc.https", "ip_https_port"], ["svc.sip_udp", "ip_sip_udp_port"],
    ["svc.sip_tcp", "ip_sip_tcp_port"], ["svc.sip_tls", "ip_sip_tls_port"], ["svc.snmp", "ip_snmp_port"],
    ["svc.tftp", "ip_tftp_port"], ["svc.ldap", "ip_ldap_port"], ["svc.ldaps", "ip_ldaps_port"],
];

interface live_doc { status: status_doc; regs: number; cpu: number; cpu_peak: number; }

async function load(): Promise<live_doc> {
    const [status, domains, avg, max] = await Promise.all([
        read_status(), read_domains(), read_series("cpu-avg"), read_series("cpu-max"),
    ]);
    const regs = domains.reduce((n, d) => n + (d.regs || 0), 0);
    const last = (a: number[]) => (Array.isArray(a) && a.length > 0 ? Number(a[a.length - 1]) || 0 : 0);
    const peak = Array.isArray(max) ? max.reduce((m, v) => Math.max(m, Number(v) || 0), 0) : 0;
    return { status, regs, cpu: last(avg), cpu_peak: peak };
}

export function StatusPage() {
    const live = useLive<live_doc>(load, 5000);
    const [conf, setConf] = useState<settings | null>(null);
    useEffect(() => { read_settings().then(setConf).catch(() => setConf(null)); }, []);
    const s = live.data?.status;
    const val = (name: string) => (conf && typeof conf[name] === "string" ? (conf[name] as string) : "");

    return (
        <section>
            <h1>{t("status.title")} <LiveBadge at={live.at} /></h1>
            <Notice error={live.error} />
            {s && (
                <div class="cards">
                    <dl class="card" aria-label={t("status.system")}>
                        <dt>{t("status.version")}</dt><dd>{s.version}</dd>
                        <dt>{t("status.build_date")}</dt><dd>{s.build_date}</dd>
                        <dt>{t("status.uptime")}</dt><dd>{fmt_duration(s.uptime)}</dd>
                        <dt>{t("status.cwd")}</dt><dd class="wrap">{s.cwd}</dd>
                        <dt>{t("status.addresses")}</dt><dd class="wrap">{s.pbx_server_ip.join(" ")}</dd>
                        <dt>{t("status.cpu")}</dt><dd>{t("status.cpu_value", fmt_number(live.data!.cpu), fmt_number(live.data!.cpu_peak))}</dd>
                        <dt>{t("status.memory")}</dt><dd>{t("status.kib", fmt_number(Number(s.memstat) || 0))}</dd>
                        <dt>{t("status.disk_free")}</dt><dd>{s.fsstat}</dd>
                    </dl>
                    <dl class="card" aria-label={t("status.traffic")}>
                        <dt>{t("status.current_calls")}</dt><dd data-live="calls">{fmt_number(s.current_calls)}</dd>
                        <dt>{t("status.current_legs")}</dt><dd>{fmt_number(s.current_legs)}</dd>
                        <dt>{t("status.registrations")}</dt><dd data-live="regs">{fmt_number(live.data!.regs)}</dd>
                        <dt>{t("status.total_calls")}</dt><dd>{fmt_number(s.total_calls)}</dd>
                        <dt>{t("status.total_attempts")}</dt><dd>{fmt_number(s.total_attempts)}</dd>
                        <dt>{t("status.sip_packets")}</dt><dd>{t("status.in_out", fmt_number(s.sip_receive), fmt_number(s.sip_transmit))}</dd>
                        <dt>{t("status.mails")}</dt><dd>{t("status.sent_rejected", fmt_number(s.email_sent), fmt_number(s.email_rejected))}</dd>
                        <dt>{t("status.web_sessions")}</dt><dd>{fmt_number(s.http_sessions)}</dd>
                        <dt>{t("status.domains")}</dt><dd><a href={href("domains")}>{fmt_number(s.domains)}</a></dd>
                        <dt>{t("status.accounts")}</dt><dd>{fmt_number(s.users)}</dd>
                    </dl>
                    <div class="card">
                        <table>
                            <caption>{t("status.services")}</caption>
                            <thead><tr><th scope="col">{t("status.service")}</th><th scope="col">{t("status.ports")}</th></tr></thead>
                            <tbody>
                                {SERVICES.map(([key, name]) => (
                                    <tr key={name}><td>{t(key)}</td><td>{val(name) || t("status.off")}</td></tr>
                                ))}
                            </tbody>
                        </table>
                        <p>
                            {t("status.log_level", val("log_event_general"))}{" "}
                            <a href={href("settings", "logging")}>{t("status.change_logging")}</a>
                        </p>
                    </div>
                </div>
            )}
        </section>
    );
}
