// Plays one room through running room servers, as two players would: the creator on one
// address, the joiner on the same or another (another instance sharing the room space), each
// trusting the test CA alone. Every step is checked; the first thing that goes wrong ends the
// process with status 1 and says what; the whole play is bounded in time.
//   node room_client.cjs --ca CA.pem --creator wss://HOST:PORT [--joiner wss://HOST:PORT]
//        [--relays N] [--terminate "COMMAND ARG..." --readyz http://HOST:PORT/readyz]
// With --terminate, once the room plays: starts COMMAND (what stops the server: `podman stop`,
// which returns once the server is gone), waits until /readyz answers 503 "draining", checks
// that no new player gets in while the room goes on relaying, then ends the room with a leave,
// which lets the drain end; COMMAND must then end with status 0.
'use strict';
const fs = require('fs');
const http = require('http');
const { spawn } = require('child_process');
const WebSocket = require('ws');

const args = { relays: '20' };
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
args.joiner = args.joiner || args.creator;
const ca = fs.readFileSync(args.ca);
const relays = Number(args.relays);

function fail(what) {
  console.error(`room_client: FAIL: ${what}`);
  process.exit(1);
}
setTimeout(() => fail('not done within 90 s'), 90_000).unref();
const say = (line) => console.log(`room_client: ${line}`);

// One player: a connection and the messages it has received, taken in order.
function player(name, url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { ca, handshakeTimeout: 5000 });
    const inbox = [];
    const waiting = [];
    ws.on('message', (data, binary) => {
      if (binary) return fail(`${name}: a binary frame`);
      let message;
      try {
        message = JSON.parse(data.toString('utf8'));
      } catch {
        return fail(`${name}: not JSON: ${data}`);
      }
      if (waiting.length) waiting.shift()(message);
      else inbox.push(message);
    });
    ws.on('open', () => resolve({
      name,
      ws,
      send: (message) => ws.send(JSON.stringify(message)),
      next: (what) => new Promise((done) => {
        if (inbox.length) return done(inbox.shift());
        const timer = setTimeout(() => fail(`${name}: no ${what} within 10 s`), 10_000);
        waiting.push((m) => { clearTimeout(timer); done(m); });
      }),
    }));
    ws.on('error', reject);
    ws.on('close', (code) => { if (!ws.expectClose) fail(`${name}: connection closed (${code})`); });
  });
}

async function expect(p, type, check = () => true) {
  const m = await p.next(type);
  if (m.type !== type || !check(m)) fail(`${p.name}: expected ${type}, got ${JSON.stringify(m)}`);
  return m;
}

// Relays both ways, in order and intact (payloads of several kinds, text beyond ASCII).
async function relayBothWays(a, b, tag) {
  for (const [from, to] of [[a, b], [b, a]]) {
    for (let i = 0; i < relays; ++i) {
      from.send({ type: 'relay', payload: { tag, i, x: i * 1.5, who: from.name, text: 'cercle é ☾' } });
    }
    for (let i = 0; i < relays; ++i) {
      const m = await expect(to, 'relay');
      const p = m.payload;
      if (!p || p.tag !== tag || p.i !== i || p.x !== i * 1.5 || p.who !== from.name || p.text !== 'cercle é ☾') {
        fail(`${to.name}: relay ${i} from ${from.name} is ${JSON.stringify(m)}`);
      }
    }
  }
  say(`${relays} relays each way (${tag})`);
}

function get(url) {
  return new Promise((resolve) => {
    http.get(url, { timeout: 2000 }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: body.trim() }));
    }).on('error', (e) => resolve({ status: 0, body: e.message }));
  });
}

let stopped = null;

async function main() {
  const a = await player('creator', args.creator);
  a.send({ type: 'create' });
  const created = await expect(a, 'created', (m) => /^[A-Z0-9]{6}$/.test(m.code) && m.player_id === 1);
  say(`room created on ${args.creator}`);
  const b = await player('joiner', args.joiner);
  b.send({ type: 'join', code: created.code });
  await expect(b, 'joined', (m) => m.code === created.code && m.player_id === 2);
  await expect(a, 'peer_joined');
  await expect(a, 'start');
  await expect(b, 'start');
  say(`joined from ${args.joiner}, room started`);
  await relayBothWays(a, b, 'playing');

  if (args.terminate) {
    const [command, ...rest] = args.terminate.split(' ');
    const stopper = spawn(command, rest, { stdio: ['ignore', 'ignore', 'inherit'] });
    stopped = new Promise((resolve) => stopper.on('exit', (code, signal) => resolve(signal || code)));
    say(`started ${args.terminate}`);
    let health;
    for (let i = 0; i < 100; ++i) {
      health = await get(args.readyz);
      if (health.status === 503) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    if (health.status !== 503 || health.body !== 'draining') fail(`readyz after SIGTERM: ${health.status} ${health.body}`);
    say('readyz: 503 draining');
    // No new player: the listener is closed (or, had the connection got in, no room starts).
    const refused = await new Promise((resolve) => {
      const ws = new WebSocket(args.creator, { ca, handshakeTimeout: 5000 });
      ws.on('error', (e) => resolve(e.code || e.message));
      ws.on('open', () => {
        ws.send(JSON.stringify({ type: 'create' }));
        ws.on('message', (d) => { const m = JSON.parse(d); ws.terminate(); resolve(m.type === 'error' ? m.message : `answered ${d}`); });
      });
    });
    if (!['ECONNREFUSED', 'ECONNRESET', 'service_unavailable'].includes(refused)) fail(`a new player during the drain: ${refused}`);
    say(`a new player during the drain: ${refused}`);
    await relayBothWays(a, b, 'draining');
  }

  a.ws.expectClose = true;
  b.ws.expectClose = true;
  a.send({ type: 'leave' });
  await expect(b, 'peer_left');
  say('left, peer told');
  a.ws.close(1000);
  b.ws.close(1000);
  await Promise.all([a, b].map((p) => new Promise((r) => (p.ws.readyState === WebSocket.CLOSED ? r() : p.ws.on('close', r)))));
  if (stopped) {
    const status = await stopped;
    if (status !== 0) fail(`${args.terminate} ended with ${status}`);
    say(`${args.terminate} done`);
  }
  say('PASS');
}

main().catch((e) => fail(e.stack || String(e)));
