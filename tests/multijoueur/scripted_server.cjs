// A TLS WebSocket server whose behaviour the network client's tests script: each listed
// server gets its own port (printed as "<name> <port>" once listening) and certificate.
//   node scripted_server.cjs name:cert.pem:key.pem[:nopong] ...
// Requests, sent by the client under test as JSON text:
//   {"type": "echo", ...}        -> {"type": "echoed", "text": <the frame's exact text>}
//   {"type": "burst", "n": N}    -> N messages {"type": "n", "i": 0..N-1}
//   {"type": "bad_json"}         -> a frame "not json", then {"type": "after_bad"}
//   {"type": "binary_json"}      -> a binary frame holding {"type": "bin", "t": "é"}
//   {"type": "binary_bad"}       -> a binary frame that is not UTF-8, then {"type": "late"}
//   {"type": "close"}            -> a normal close (1000)
//   {"type": "connections"}      -> {"type": "connections", "n": connections so far}
// A "nopong" server never answers pings.
const fs = require('fs');
const https = require('https');
const { WebSocketServer } = require('ws');

let connections = 0;
for (const entry of process.argv.slice(2)) {
  const [name, cert, key, flag] = entry.split(':');
  const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
  const wss = new WebSocketServer({ server, autoPong: flag !== 'nopong' });
  wss.on('connection', (ws) => {
    connections += 1;
    ws.on('message', (data, isBinary) => {
      const text = data.toString('utf8');
      let msg = {};
      try { msg = JSON.parse(text); } catch (e) { return; }
      switch (msg.type) {
        case 'burst':
          for (let i = 0; i < msg.n; i++) ws.send(JSON.stringify({ type: 'n', i }));
          break;
        case 'bad_json':
          ws.send('not json');
          ws.send(JSON.stringify({ type: 'after_bad' }));
          break;
        case 'binary_json':
          ws.send(Buffer.from(JSON.stringify({ type: 'bin', t: 'é' }), 'utf8'), { binary: true });
          break;
        case 'binary_bad':
          ws.send(Buffer.from([0x7b, 0xff, 0xfe, 0x7d]), { binary: true });
          ws.send(JSON.stringify({ type: 'late' }));
          break;
        case 'close':
          ws.close(1000);
          break;
        case 'connections':
          ws.send(JSON.stringify({ type: 'connections', n: connections }));
          break;
        default:
          ws.send(JSON.stringify({ type: 'echoed', text, binary: isBinary }));
      }
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(`${name} ${server.address().port}`));
}
