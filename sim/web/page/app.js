// The board's web page: draws the board from the server's event stream and
// sends what the user does. The message format is in sim/web/README.md.
'use strict';

const COLORS = {
  dark: '#4a4a4a', green: '#22e04c', blue: '#3b6cff', cyan: '#26e6f2',
  red: '#ff2e2e', yellow: '#ffe02e', magenta: '#ff3cf0', white: '#ffffff',
};
const LATENCY_MS = 150;       // how far behind the board the page plays its events
const TIMELINE_US = 5e6;      // the plot's width in virtual time
const KEEP_US = 10e6;         // LED history kept
const CHUNK = 8192;           // bytes per paste message (JSON may make them 6 times longer)
const MIN_PRESS_MS = 100;     // a click holds a button at least this long

const $ = (id) => document.getElementById(id);
const led = $('led');
const glow = $('led-glow');

// What the page knows of the board.
const board = {
  image: '-', tUs: 0, speed: 0, paused: false, stopped: false, pasteLeft: 0, overruns: 0,
  shown: { color: 'dark', tUs: 0 },     // the LED as drawn now
  history: [],                          // LED changes drawn: {tUs, color}
};
// For tests and curious users: the LED changes received, in order.
window.huectl = { ledEvents: [], board, term: null };

// ---------------------------------------------------------------------------
// Terminal

const term = new Terminal({
  cursorBlink: true, fontSize: 14, scrollback: 5000, convertEol: false,
  fontFamily: 'ui-monospace, "DejaVu Sans Mono", monospace',
  theme: { background: '#0d1014', foreground: '#d8dde4' },
});
const fit = new FitAddon.FitAddon();
term.loadAddon(fit);
term.open($('terminal'));
window.huectl.term = term;
fit.fit();
new ResizeObserver(() => fit.fit()).observe($('terminal'));

// Text as the bytes a terminal would send: UTF-8, one byte per character.
function bytesOf(text) {
  let out = '';
  for (const b of new TextEncoder().encode(text)) out += String.fromCharCode(b);
  return out;
}

term.onData((data) => {
  // Backspace: the firmware erases on BS, xterm sends DEL.
  const text = bytesOf(data).replace(/\x7f/g, '\b');
  if (text.length > 1 && text[0] !== '\x1b') {
    paste(text);  // pasted into the terminal
  } else {
    send({ type: 'send', text });
  }
});

// ---------------------------------------------------------------------------
// The connection

let ws = null;
let first = true;
const outbox = [];   // paste chunks waiting for room on the board's side

function connect() {
  ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  first = true;
  $('link').textContent = 'connecting…';
  ws.onopen = () => { $('link').textContent = 'connected'; };
  ws.onmessage = (e) => {
    const snapshot = first;
    first = false;
    let tx = '';
    for (const text of e.data.split('\n')) {
      if (!text) continue;
      let m;
      try { m = JSON.parse(text); } catch { continue; }
      if (m.type === 'tx') { tx += String.fromCharCode(m.byte); continue; }
      if (tx) { writeConsole(tx); tx = ''; }
      handle(m, snapshot);
    }
    if (tx) writeConsole(tx);
  };
  ws.onclose = (e) => {
    $('link').textContent = 'disconnected';
    if (e.code === 1008) {
      showNotice('The server dropped this tab: ' + (e.reason || 'policy') + '. Reload to watch again.');
      return;
    }
    showNotice('Connection to huectl-sim lost; trying again…');
    setTimeout(connect, 1000);
  };
}

function send(message) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
}

function writeConsole(bytes) {
  const data = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) data[i] = bytes.charCodeAt(i);
  term.write(data);
}

function handle(m, snapshot) {
  switch (m.type) {
    case 'hello':
      board.image = m.image;
      $('image').textContent = m.image;
      document.title = m.image + ' - huectl virtual board';
      hideNotice();
      break;
    case 'status':
      board.tUs = m.t_us;
      board.speed = m.speed;
      board.paused = m.paused;
      board.pasteLeft = m.paste_left || 0;
      $('speed').textContent = m.paused ? 'paused' : m.stopped ? 'stopped' : '×' + m.speed.toFixed(2);
      $('pause').textContent = m.paused ? 'Resume' : 'Pause';
      $('pause').classList.toggle('on', m.paused);
      $('pause').disabled = m.stopped;
      $('paste-left').textContent = board.pasteLeft || outbox.length
        ? 'sending: ' + (board.pasteLeft + outbox.reduce((n, c) => n + c.length, 0)) + ' bytes left' : '';
      pumpOutbox();
      break;
    case 'led':
      window.huectl.ledEvents.push(m);
      if (window.huectl.ledEvents.length > 20000) window.huectl.ledEvents.splice(0, 10000);
      if (snapshot) show(m.color, m.t_us); else schedule(m.color, m.t_us);
      break;
    case 'button':
      $(m.button).classList.toggle('pressed', m.pressed);
      break;
    case 'stopped':
      board.stopped = true;
      $('banner-time').textContent = 'at ' + (m.t_us / 1e6).toFixed(6) + ' s';
      $('banner-reason').textContent = m.reason;
      $('banner').hidden = false;
      break;
    case 'reset':
      board.stopped = false;
      $('banner').hidden = true;
      $('sw1').classList.remove('pressed');
      $('sw2').classList.remove('pressed');
      outbox.length = 0;
      if (m.power_up) {
        // Virtual time starts again from 0: a fresh clock and plot.
        pending.length = 0;
        clearTimeout(timer);
        timer = null;
        offset = null;
        board.history = [];
        show('dark', 0);
      }
      if (!snapshot) term.write('\r\n\x1b[2m--- board reset ---\x1b[0m\r\n');
      break;
    case 'warning':
      showNotice('Board warning at ' + (m.t_us / 1e6).toFixed(6) + ' s: ' + m.message, 5000);
      break;
    case 'error':
      showNotice('huectl-sim refused a message: ' + m.message, 5000);
      break;
    case 'notice':
      showNotice(m.message);
      break;
    case 'overrun':
      board.overruns++;
      showNotice(board.overruns + ' byte(s) lost: the firmware did not read them in time', 5000);
      break;
    default:
      break;  // rx, fault: the console and the banner tell these
  }
}

// ---------------------------------------------------------------------------
// The LED, played at the virtual times of its changes

// Page time (performance.now(), ms) = virtual time (ms) + offset. Set from the
// first change, and again whenever the board has fallen behind (or paused)
// so that changes would be late, or run far ahead.
let offset = null;
const pending = [];   // {at, color, tUs}
let timer = null;

function pageTimeOf(tUs) {
  const v = tUs / 1000;
  const now = performance.now();
  if (offset === null || v + offset < now || v + offset > now + 2000) offset = now + LATENCY_MS - v;
  return v + offset;
}

function schedule(color, tUs) {
  pending.push({ at: pageTimeOf(tUs), color, tUs });
  if (!timer) arm();
}

function arm() {
  if (!pending.length) { timer = null; return; }
  timer = setTimeout(() => {
    // One change per timer run, so that every phase reaches the screen.
    const next = pending.shift();
    show(next.color, next.tUs);
    arm();
  }, Math.max(0, pending[0].at - performance.now()));
}

function show(color, tUs) {
  const c = COLORS[color] || COLORS.dark;
  led.setAttribute('fill', c);
  led.dataset.color = color;
  led.dataset.tUs = tUs;
  glow.setAttribute('fill', c);
  glow.setAttribute('opacity', color === 'dark' ? '0' : '0.85');
  $('led-name').textContent = color;
  board.shown = { color, tUs };
  board.history.push({ tUs, color });
  while (board.history.length > 2 && board.history[1].tUs < tUs - KEEP_US) board.history.shift();
}

// ---------------------------------------------------------------------------
// Timeline plot and virtual time

const canvas = $('timeline');
const ctx = canvas.getContext('2d');

// The virtual time the page is showing.
function shownTimeUs() {
  if (offset === null) return board.tUs;
  const v = (performance.now() - offset) * 1000;
  return Math.max(board.shown.tUs, Math.min(v, board.tUs));
}

function draw() {
  const w = canvas.clientWidth, h = canvas.clientHeight;
  const scale = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(w * scale)) canvas.width = Math.round(w * scale);
  if (canvas.height !== Math.round(h * scale)) canvas.height = Math.round(h * scale);
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const end = shownTimeUs();
  const start = end - TIMELINE_US;
  const x = (t) => ((t - start) / TIMELINE_US) * w;
  const top = 8, bottom = h - 16;
  ctx.fillStyle = '#222830';
  ctx.fillRect(0, bottom - 2, w, 2);
  const hist = board.history;
  for (let i = 0; i < hist.length; i++) {
    const from = Math.max(hist[i].tUs, start);
    const to = i + 1 < hist.length ? hist[i + 1].tUs : end;
    if (to <= start || hist[i].color === 'dark') continue;
    ctx.fillStyle = COLORS[hist[i].color] || COLORS.dark;
    ctx.fillRect(x(from), top, Math.max(1, x(to) - x(from)), bottom - top);
  }
  ctx.fillStyle = '#7d8590';
  ctx.font = '10px sans-serif';
  for (let s = Math.max(0, Math.ceil(start / 1e6)); s <= end / 1e6; s++) {
    ctx.fillRect(x(s * 1e6), bottom, 1, 4);
    ctx.fillText(s + ' s', x(s * 1e6) + 2, h - 3);
  }
  $('vtime').textContent = (end / 1e6).toFixed(3) + ' s';
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);

// ---------------------------------------------------------------------------
// Buttons, reset, pause, files

function button(id, name) {
  const el = $(id);
  let downAt = null;
  const up = () => {
    if (downAt === null) return;
    const held = performance.now() - downAt;
    downAt = null;
    el.classList.remove('down');
    setTimeout(() => send({ type: 'release', button: name }), Math.max(0, MIN_PRESS_MS - held));
  };
  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || downAt !== null) return;
    downAt = performance.now();
    el.classList.add('down');
    el.setPointerCapture(e.pointerId);
    send({ type: 'hold', button: name });
    e.preventDefault();
  });
  el.addEventListener('pointerup', up);
  el.addEventListener('pointercancel', up);
  el.addEventListener('lostpointercapture', up);
  el.addEventListener('keydown', (e) => {
    if (e.key === ' ' || e.key === 'Enter') {
      send({ type: 'press', button: name, hold_us: MIN_PRESS_MS * 1000 });
      e.preventDefault();
    }
  });
}
button('sw1', 'sw1');
button('sw2', 'sw2');

const reset = () => { send({ type: 'reset' }); term.focus(); };
$('reset').addEventListener('click', reset);
$('banner-reset').addEventListener('click', reset);
$('reset-button').addEventListener('click', reset);
$('reset-button').addEventListener('keydown', (e) => { if (e.key === ' ' || e.key === 'Enter') reset(); });
$('pause').addEventListener('click', () => { send({ type: board.paused ? 'resume' : 'pause' }); });

// Pasted text and files are typed by the board's side at the firmware's
// pace; the page hands them over in chunks while the queue there is short.
function paste(bytes) {
  for (let i = 0; i < bytes.length; i += CHUNK) outbox.push(bytes.slice(i, i + CHUNK));
  pumpOutbox();
}
function pumpOutbox() {
  while (outbox.length && board.pasteLeft < 4 * CHUNK) {
    const chunk = outbox.shift();
    board.pasteLeft += chunk.length;
    send({ type: 'paste', text: chunk });
  }
}
$('send-file').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', async () => {
  const file = $('file').files[0];
  if (!file) return;
  const data = new Uint8Array(await file.arrayBuffer());
  let bytes = '';
  for (const b of data) bytes += String.fromCharCode(b);
  paste(bytes);
  $('file').value = '';
  term.focus();
});

let noticeTimer = null;
function showNotice(text, ms) {
  $('notice').textContent = text;
  $('notice').hidden = false;
  clearTimeout(noticeTimer);
  if (ms) noticeTimer = setTimeout(hideNotice, ms);
}
function hideNotice() { $('notice').hidden = true; }

show('dark', 0);
connect();
term.focus();
