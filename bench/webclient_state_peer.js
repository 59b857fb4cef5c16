// The peer of bench/webclient_state_burst.sh: Debian's node-ws answering
// the web client commands the benchmark sends the way the daemon does:
// "get-users" subscribes the socket to call state, "wskeepalive" is
// answered, "get-calls" subscribes and broadcasts the call-state payload
// (the daemon's own frame, read from a file) to every subscribed socket.
//
//   node webclient_state_peer.js PORT PAYLOAD_FILE
const WebSocket = require('ws');
const fs = require('fs');
const payload = fs.readFileSync(process.argv[3], 'utf8');
const server = new WebSocket.Server({ host: '127.0.0.1', port: Number(process.argv[2]) });
server.on('connection', (ws) => {
    ws.watching = false;
    ws.on('message', (data) => {
        let action;
        try {
            action = JSON.parse(data.toString()).action;
        } catch (e) {
            return;
        }
        if (action === 'get-users') {
            ws.watching = true;
        } else if (action === 'wskeepalive') {
            ws.send('{"wskeepalive":"true"}');
        } else if (action === 'get-calls') {
            ws.watching = true;
            for (const c of server.clients)
                if (c.watching && c.readyState === WebSocket.OPEN)
                    c.send(payload);
        }
    });
});
server.on('listening', () => console.log('listening'));
