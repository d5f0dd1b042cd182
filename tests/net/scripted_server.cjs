// A TLS WebSocket server whose behaviour the network client's tests script: each listed
// server gets its own port (printed as "<name> <port>" once listening) and certificate.
//   node scripted_server.cjs name:cert.pem:key.pem[:nopong] ...
// The client reads every frame into a room message, so the replies are room messages that
// carry what the test looks at in "code" (text) and "player_id" (any value, kept whole).
// Requests, sent by the client under test as JSON text:
//   {"type": "echo", ...}        -> {"type": "created", "code": "ECHO",
//                                    "player_id": {"text": <the frame's exact text>, "binary": ...}}
//   {"type": "burst", "n": N}    -> N messages {"type": "joined", "code": "N", "player_id": 0..N-1}
//   {"type": "bad_json"}         -> a frame "not json", then {"type": "peer_joined"}
//   {"type": "deep", "n": N}     -> a frame of N nested arrays, then {"type": "peer_joined"}
//   {"type": "binary_json"}      -> a binary frame holding {"type": "created", "code": "é", "player_id": 1}
//   {"type": "binary_bad"}       -> a binary frame that is not UTF-8, then {"type": "start"}
//   {"type": "binary_bad_then_drop"} -> the same binary frame, after which the server reads
//                                   nothing more (the client's close frame goes unanswered)
//                                   and drops the connection 300 ms later
//   {"type": "close"}            -> a normal close (1000)
//   {"type": "connections"}      -> {"type": "joined", "code": "CONN", "player_id": connections so far}
//   {"type": "tally"}            -> nothing; counted, over every connection
//   {"type": "tally_count"}      -> {"type": "joined", "code": "TALLY", "player_id": tallies so far}
// A "nopong" server never answers pings.
const fs = require('fs');
const https = require('https');
const { WebSocketServer } = require('ws');

let connections = 0;
let tallies = 0;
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
          for (let i = 0; i < msg.n; i++) ws.send(JSON.stringify({ type: 'joined', code: 'N', player_id: i }));
          break;
        case 'bad_json':
          ws.send('not json');
          ws.send(JSON.stringify({ type: 'peer_joined' }));
          break;
        case 'deep':
          ws.send('['.repeat(msg.n) + ']'.repeat(msg.n));
          ws.send(JSON.stringify({ type: 'peer_joined' }));
          break;
        case 'binary_json':
          ws.send(Buffer.from(JSON.stringify({ type: 'created', code: 'é', player_id: 1 }), 'utf8'), { binary: true });
          break;
        case 'binary_bad':
          ws.send(Buffer.from([0x7b, 0xff, 0xfe, 0x7d]), { binary: true });
          ws.send(JSON.stringify({ type: 'start' }));
          break;
        case 'binary_bad_then_drop':
          ws.send(Buffer.from([0x7b, 0xff, 0xfe, 0x7d]), { binary: true });
          ws._socket.pause();
          setTimeout(() => ws._socket.destroy(), 300);
          break;
        case 'close':
          ws.close(1000);
          break;
        case 'tally':
          tallies += 1;
          break;
        case 'tally_count':
          ws.send(JSON.stringify({ type: 'joined', code: 'TALLY', player_id: tallies }));
          break;
        case 'connections':
          ws.send(JSON.stringify({ type: 'joined', code: 'CONN', player_id: connections }));
          break;
        default:
          ws.send(JSON.stringify({ type: 'created', code: 'ECHO', player_id: { text, binary: isBinary } }));
      }
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(`${name} ${server.address().port}`));
}
