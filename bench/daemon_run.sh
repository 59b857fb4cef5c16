# Shared by the shell benchmarks: free ports, the daemon started on a work
# folder with only its HTTP and/or HTTPS port open, and waiting for ports.
# Source it after setting "binary" and "work"; start_daemon sets "daemon".

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_daemon HTTP-ADDRESS HTTPS-ADDRESS [SETTINGS] (either address
# empty; SETTINGS: more "<name>value</name>" lines). Many connections from
# loopback would count as an attack: the connection blacklist is off.
start_daemon() {
    write_settings "$@"
    "$binary" --no-daemon --dir "$work" --log 0 >/dev/null 2>&1 &
    daemon=$!
}

# write_settings: start_daemon's pbx.xml, without starting.
write_settings() {
    cat > "$work/pbx.xml" <<XML
<pbx-config>
<ip_http_port>$1</ip_http_port>
<ip_https_port>$2</ip_https_port>
<ip_ldap_port></ip_ldap_port><ip_ldaps_port></ip_ldaps_port>
<ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port>
<ip_ftp_port></ip_ftp_port><ip_sip_udp_port></ip_sip_udp_port>
<ip_snmp_port></ip_snmp_port><ip_tftp_port></ip_tftp_port>
<ip_syslog_port></ip_syslog_port><ip_dhcp_monitor>0</ip_dhcp_monitor>
<blacklist_conthres>0</blacklist_conthres><blacklist_attempts>1000000</blacklist_attempts>
${3:-}
</pbx-config>
XML
}

listening() {
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null
}

# wait_listening PORT...: until each accepts a connection (at most 30 s).
wait_listening() {
    for port in "$@"; do
        i=0
        while ! listening "$port" && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
    done
}

# start_nginx PORT ROOT [LISTEN-FLAGS [SERVER-LINES]]: nginx with one worker
# serving ROOT on 127.0.0.1:PORT with keep-alive, its files in $work; kill
# "$(cat "$work/nginx.pid")" stops it. LISTEN-FLAGS "ssl" and SERVER-LINES
# with the ssl_ directives make it an HTTPS server.
start_nginx() {
    mkdir -p "$work/nginx-temp"
    user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user root;"
    cat > "$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon on;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx-temp;
    proxy_temp_path $work/nginx-temp;
    fastcgi_temp_path $work/nginx-temp;
    uwsgi_temp_path $work/nginx-temp;
    scgi_temp_path $work/nginx-temp;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    default_type application/octet-stream;
    types { text/css css; }
    server {
        listen 127.0.0.1:$1 ${3:-};
        root $2;
        ${4:-}
    }
}
CONF
    nginx -p "$work" -c "$work/nginx.conf"
}

# wrk_rate URL SECONDS: "requests/s p99" of wrk -t1 -c50 against URL.
wrk_rate() {
    wrk -t1 -c50 -d"${2}s" --latency "$1" |
        awk '/Requests\/sec:/ { rate = $2 } / 99%/ { p99 = $2 } END { print rate, p99 }'
}
