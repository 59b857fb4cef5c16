// The pages of each role, in navigation order. A role's pages live in
// pages/<role>/; adding a page is one row here.
import { FunctionComponent } from "preact";
import { route } from "./router";
import { StatusPage } from "./pages/reg/status";
import { DomainsPage } from "./pages/reg/domains";
import { DomainPage } from "./pages/reg/domain";
import { SettingsPage } from "./pages/reg/settings";
import { AdminsPage } from "./pages/reg/admins";
import { AccessPage } from "./pages/reg/access";
import { CertsPage } from "./pages/reg/certs";
import { BackupPage } from "./pages/reg/backup";
import { ComingPage } from "./pages/coming";
import { SETTING_GROUPS } from "./pages/reg/setting_groups";

export interface page_entry {
    page: string;                                  // the route's first part
    label: string;                                 // translation key of the link
    component: FunctionComponent<{ route: route }>;
    hidden?: boolean;                              // reachable, not in the menu
    children?: { args: string[]; label: string }[];
}

export const ROLES: Record<string, page_entry[]> = {
    admin: [
        { page: "status", label: "nav.status", component: StatusPage },
        { page: "domains", label: "nav.domains", component: DomainsPage },
        { page: "domain", label: "nav.domain", component: DomainPage, hidden: true },
        {
            page: "settings", label: "nav.settings", component: SettingsPage,
            children: SETTING_GROUPS.map((g) => ({ args: [g.id], label: "group." + g.id })),
        },
        { page: "admins", label: "nav.admins", component: AdminsPage },
        { page: "access", label: "nav.access", component: AccessPage },
        { page: "certs", label: "nav.certs", component: CertsPage },
        { page: "backup", label: "nav.backup", component: BackupPage },
    ],
    domain: [{ page: "home", label: "nav.home", component: ComingPage }],
    user: [{ page: "home", label: "nav.home", component: ComingPage }],
};
