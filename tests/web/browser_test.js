// The board's web page in a real browser: Debian's chromium, headless, driven
// by puppeteer-core. Runs huectl-sim --web as a user would, uses the page
// through mouse and keyboard and checks what it shows.
//
//   node browser_test.js --sim huectl-sim --firmware DIR --images DIR
//        --node-modules DIR --out DIR
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const key of ['sim', 'firmware', 'images', 'node-modules', 'out']) {
  if (!args[key]) fail(`missing --${key}`);
}
const CHROMIUM = process.env.HUECTL_CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(CHROMIUM)) {
  fail(`${CHROMIUM} is missing: the browser tests need Debian's chromium ` +
       '(make test installs it; or apt-get install chromium)');
}
const puppeteer = require(path.resolve(args['node-modules'], 'puppeteer-core'));

function fail(message) {
  console.error('FAIL: ' + message);
  process.exit(1);
}
function check(ok, message) {
  if (!ok) throw new Error(message);
  console.log('ok: ' + message);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts huectl-sim --web on a free loopback port; resolves to its URL.
function startSim(image) {
  return new Promise((resolve, reject) => {
    const child = spawn(args.sim, ['--web', '127.0.0.1:0', image], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error('huectl-sim printed no URL: ' + out + err)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) { clearTimeout(timer); resolve({ child, url: m[0], stderr: () => err }); }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`huectl-sim exited (${code}): ${err}`)); });
  });
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 720 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('error', (e) => console.error('page crashed: ' + e));
  page.on('console', (m) => { if (process.env.HUECTL_DUMPIO) console.error('console: ' + m.text()); });
  page.on('requestfailed', (r) => errors.push('request failed: ' + r.url()));
  page.on('request', (r) => {
    if (!r.url().startsWith(url) && !r.url().startsWith('ws://127.0.0.1') && !r.url().startsWith('data:')) {
      errors.push('fetched from elsewhere: ' + r.url());
    }
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('link').textContent === 'connected', { timeout: 10000 });
  // Every change of the LED element, with the page's clock.
  await page.evaluate(() => {
    window.ledLog = [];
    const led = document.getElementById('led');
    new MutationObserver(() => {
      window.ledLog.push({ color: led.dataset.color, tUs: Number(led.dataset.tUs), at: performance.now() });
    }).observe(led, { attributes: true, attributeFilter: ['data-t-us'] });
  });
  return { page, errors };
}

const consoleText = (page) => page.evaluate(() => {
  const b = window.huectl.term.buffer.active;
  let text = '';
  for (let i = 0; i < b.length; i++) text += b.getLine(i).translateToString(true) + '\n';
  return text;
});
const ledColor = (page) => page.$eval('#led', (el) => el.dataset.color);
const waitColor = (page, color, timeout = 6000) =>
  page.waitForFunction((c) => document.getElementById('led').dataset.color === c, { timeout }, color);
const waitConsole = (page, text, timeout = 5000) =>
  page.waitForFunction((t) => {
    const b = window.huectl.term.buffer.active;
    for (let i = 0; i < b.length; i++) if (b.getLine(i).translateToString(true).includes(t)) return true;
    return false;
  }, { timeout }, text);

async function typeLine(page, text) {
  await page.click('#terminal');
  await page.keyboard.type(text, { delay: 30 });
  await page.keyboard.press('Enter');
}

async function main() {
  fs.mkdirSync(args.out, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'huectl-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--user-data-dir=' + profile];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args: flags, dumpio: !!process.env.HUECTL_DUMPIO });
  const sims = [];
  try {
    const sim = await startSim(path.join(args.firmware, 'huectl_plus.elf'));
    sims.push(sim);
    const { page, errors } = await openPage(browser, sim.url);
    const other = await openPage(browser, sim.url);  // a second tab on the same board
    await page.bringToFront();  // input goes to the tab in front
    check(await page.$eval('#image', (el) => el.textContent) === 'huectl_plus.elf', 'the page names the image');
    check(await ledColor(page) === 'dark', 'the LED is dark after reset');

    // Typing: echo, in this tab and the other, and the LED.
    await typeLine(page, 'color red');
    await waitConsole(page, 'color red');
    check(true, 'the console echoes "color red"');
    await waitConsole(other.page, 'color red');
    check(true, 'the other tab shows the same echo');
    await waitColor(page, 'red');
    check(await page.$eval('#led', (el) => el.getAttribute('fill')) === '#ff2e2e', 'the LED element is lit red');

    // Backspace erases: "colr" BS BS "or blue" would be "coor blue"; "colorx" BS " green" is green.
    await page.click('#terminal');
    await page.keyboard.type('color greex', { delay: 30 });
    await page.keyboard.press('Backspace');
    await page.keyboard.type('n', { delay: 30 });
    await page.keyboard.press('Enter');
    await waitColor(page, 'green');
    check(true, 'Backspace erases a typed character (color greex, BS, n gives green)');

    // SW1 steps to the next colour: green -> blue.
    await page.click('#sw1');
    await waitColor(page, 'blue');
    check(true, 'a click on SW1 steps the colour to blue');
    // Held: pressed while the mouse button is down.
    const box = await page.$eval('#sw2', (el) => { const r = el.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
    await page.mouse.move(box[0], box[1]);
    await page.mouse.down();
    await page.waitForFunction(() => document.getElementById('sw2').classList.contains('pressed'), { timeout: 3000 });
    await sleep(400);
    check(await page.$eval('#sw2', (el) => el.classList.contains('pressed')), 'SW2 stays pressed while the mouse is held');
    await page.mouse.up();
    await page.waitForFunction(() => !document.getElementById('sw2').classList.contains('pressed'), { timeout: 3000 });
    check(true, 'SW2 is released with the mouse');

    // blink 32: every phase drawn, at the virtual times of the events.
    await typeLine(page, 'blink 32');
    await waitConsole(page, 'blink 32');
    await sleep(1500);
    await page.evaluate(() => { window.ledLog.length = 0; window.huectl.ledEvents.length = 0; });
    await sleep(2000);
    const got = await page.evaluate(() => ({ log: window.ledLog.slice(), events: window.huectl.ledEvents.slice() }));
    // Compare where both cover: changes received after the clear and drawn by now.
    const last = got.log.length ? got.log[got.log.length - 1].tUs : 0;
    const events = got.events.filter((e) => e.t_us <= last);
    const log = got.log.filter((e) => events.length && e.tUs >= events[0].t_us);
    check(log.length > 50, `blink 32 changes the LED element often (${log.length} changes)`);
    check(events.length === log.length && events.every((e, i) => e.t_us === log[i].tUs && e.color === log[i].color),
      `every LED change of the event stream is drawn, in order (${events.length} events, ${log.length} drawn)`);
    let good = 0;
    const diffs = [];
    for (let i = 1; i < log.length; i++) {
      const d = (log[i].at - log[i - 1].at) - (log[i].tUs - log[i - 1].tUs) / 1000;
      diffs.push(d.toFixed(1));
      if (Math.abs(d) <= 8) good++;
    }
    const phases = log.slice(1).map((e, i) => (e.tUs - log[i].tUs) / 1000);
    check(phases.every((p) => p > 10 && p < 40), `the phases are each a few tens of ms of virtual time (${Math.min(...phases)} to ${Math.max(...phases)} ms)`);
    check(good >= 0.9 * (log.length - 1),
      `the changes follow their virtual times on the page's clock (${good} of ${log.length - 1} within 8 ms)`);

    // Pause and resume.
    await page.click('#pause');
    await page.waitForFunction(() => document.getElementById('speed').textContent === 'paused', { timeout: 3000 });
    await sleep(400);
    const t0 = await page.$eval('#vtime', (el) => el.textContent);
    const n0 = await page.evaluate(() => window.ledLog.length);
    await sleep(800);
    check(await page.$eval('#vtime', (el) => el.textContent) === t0, `paused: virtual time stands at ${t0}`);
    check(await page.evaluate(() => window.ledLog.length) === n0, 'paused: the LED does not change');
    check(await page.$eval('#pause', (el) => el.textContent) === 'Resume', 'the button offers Resume');
    await page.click('#pause');
    await page.waitForFunction(() => document.getElementById('speed').textContent.startsWith('×'), { timeout: 3000 });
    await sleep(800);
    check(await page.$eval('#vtime', (el) => el.textContent) !== t0, 'resumed: virtual time runs again');
    check(await page.evaluate(() => window.ledLog.length) > n0, 'resumed: the LED blinks again');

    // Send file: typed at the firmware's pace, every line taken, nothing lost.
    const file = path.join(profile, 'commands.txt');
    const lines = ['color cyan', 'blink 16', 'color  magenta', 'blink 8', 'COLOR WHITE', 'blink 2', 'color blue'];
    fs.writeFileSync(file, lines.join('\r') + '\r');
    const input = await page.$('#file');
    await input.uploadFile(file);
    await waitConsole(page, 'color blue', 15000);
    const text = await consoleText(page);
    check(lines.every((l) => text.includes(l)), 'Send file: every line of the file is echoed');
    check(await page.evaluate(() => window.huectl.board.overruns) === 0, 'Send file: no byte overran the firmware');
    await waitColor(page, 'blue', 3000);
    check(true, 'Send file: the last line (color blue) took effect');

    // A slow blink for the picture; the timeline shows the faster ones before it.
    await typeLine(page, 'blink 1');
    await sleep(1200);
    await waitColor(page, 'blue', 4000);
    await page.screenshot({ path: path.join(args.out, 'board.png') });
    console.log('screenshot: ' + path.join(args.out, 'board.png'));
    check(errors.length === 0 && other.errors.length === 0, 'no page errors, nothing fetched from elsewhere ' + errors.concat(other.errors).join('; '));

    // Reset: the LED goes dark, the console says so.
    await page.click('#reset');
    await waitConsole(page, '--- board reset ---');
    await waitColor(page, 'dark');
    check(true, 'Reset starts the board afresh with the LED dark');

    // A board that stops: the banner with its reason.
    const broken = await startSim(path.join(args.images, 'fault.elf'));
    sims.push(broken);
    const b = await openPage(browser, broken.url);
    await b.page.waitForSelector('#banner:not([hidden])', { timeout: 10000 });
    const reason = await b.page.$eval('#banner', (el) => el.textContent.replace(/\s+/g, ' ').trim());
    check(/The board stopped at \d+\.\d{6} s: .*0xd0000000/i.test(reason), `the stop shows the banner: "${reason}"`);
    await b.page.screenshot({ path: path.join(args.out, 'stopped.png') });
  } finally {
    await browser.close();
    for (const s of sims) s.child.kill('SIGTERM');
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(() => { console.log('PASS'); process.exit(0); }, (e) => fail(e.stack || String(e)));
