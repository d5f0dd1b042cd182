#!/usr/bin/env node
// A room relay in JavaScript for korvel-rooms-bench to measure korvel-rooms against: the same
// load served by Node with uWebSockets.js (KORVEL_JS_RELAY=uws) or with the `ws` package
// (KORVEL_JS_RELAY=ws). Not part of the build: install the package into a folder of your own
// and point NODE_PATH at its node_modules, for instance
//   npm install --prefix /tmp/relay-js uwebsockets@3.0.6 ws@8
//   NODE_PATH=/tmp/relay-js/node_modules KORVEL_JS_RELAY=uws \
//     korvel-rooms-bench --no-floor --server-exe bench/rooms/js_relay.js
// It takes the room server's options as the bench passes them (--cert, --key, --port,
// --metrics) and prints the same start lines. The room logic is the bench's share of ours:
// every message is parsed as JSON; "create" answers a code, "join" pairs two clients and
// starts them, a relay goes to the partner as it came. The metrics port accepts and closes.
'use strict';
const fs = require('fs');
const net = require('net');

const args = process.argv.slice(2);
const option = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
};
const cert = option('--cert');
const key = option('--key');
const port = Number(option('--port') || 0);
const metrics = option('--metrics');
const which = process.env.KORVEL_JS_RELAY || 'uws';

const waiting = new Map(); // code -> creator
let nextCode = 1;

// Per client: {send(text), peer}. Returns nothing; a bad message is ignored.
function onMessage(client, text) {
    let msg;
    try {
        msg = JSON.parse(text);
    } catch {
        return;
    }
    if (msg === null || typeof msg !== 'object') return;
    if (msg.type === 'relay') {
        if (client.peer) client.peer.send(text);
        return;
    }
    if (msg.type === 'create') {
        const code = String(nextCode++);
        waiting.set(code, client);
        client.send(JSON.stringify({ type: 'created', code }));
    } else if (msg.type === 'join' && typeof msg.code === 'string') {
        const creator = waiting.get(msg.code);
        if (!creator) return;
        waiting.delete(msg.code);
        creator.peer = client;
        client.peer = creator;
        const start = JSON.stringify({ type: 'start' });
        creator.send(start);
        client.send(start);
    }
}

function onClose(client) {
    if (client.peer) client.peer.peer = null;
    client.peer = null;
}

function listening(p) {
    console.log(`listening on 127.0.0.1:${p}`);
}

if (metrics) {
    const server = net.createServer((s) => s.destroy());
    const colon = metrics.lastIndexOf(':');
    server.listen(Number(metrics.slice(colon + 1)), metrics.slice(0, colon), () => {
        console.log(`metrics on 127.0.0.1:${server.address().port}`);
    });
}

if (which === 'uws') {
    const uWS = require('uwebsockets');
    uWS.SSLApp({ key_file_name: key, cert_file_name: cert })
        .ws('/*', {
            compression: uWS.DISABLED,
            maxPayloadLength: 64 * 1024,
            idleTimeout: 0,
            open: (ws) => {
                const client = { peer: null, open: true };
                client.send = (text) => {
                    if (client.open) ws.send(text, false);
                };
                ws.getUserData().client = client;
            },
            message: (ws, message) => onMessage(ws.getUserData().client, Buffer.from(message).toString()),
            close: (ws) => {
                const client = ws.getUserData().client;
                client.open = false;
                onClose(client);
            },
        })
        .listen('127.0.0.1', port, (token) => {
            if (!token) process.exit(1);
            listening(uWS.us_socket_local_port(token));
        });
} else {
    const https = require('https');
    const { WebSocketServer } = require('ws');
    const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
    const wss = new WebSocketServer({ server, perMessageDeflate: false, maxPayload: 64 * 1024 });
    wss.on('connection', (ws) => {
        ws._socket.setNoDelay(true);
        const client = { peer: null };
        client.send = (text) => {
            if (ws.readyState === ws.OPEN) ws.send(text);
        };
        ws.on('message', (data) => onMessage(client, data.toString()));
        ws.on('close', () => onClose(client));
        ws.on('error', () => {});
    });
    server.listen(port, '127.0.0.1', () => listening(server.address().port));
}

process.on('SIGINT', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));
