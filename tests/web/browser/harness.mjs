// What the browser tests share: kvizor-web started on a port of its own on 127.0.0.1,
// Debian's chromium or firefox driven headless by puppeteer-core, the page's terminal read through
// the xterm.js Terminal it exposes, and the page's Web Audio calls recorded.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

export const TIMEOUT = 20000;

// kvizor-web from the build's bin/, with the extra arguments the build asks for and a
// data folder of its own (made by the server, as the user it runs as), unless one is given.
export async function startServer(extra = []) {
  const program = process.env.KVIZOR_WEB;
  if (!program) throw new Error("KVIZOR_WEB must name the kvizor-web program");
  let parent = null;
  let data = extra[extra.indexOf("--data") + 1];
  if (!extra.includes("--data")) {
    parent = mkdtempSync(path.join(tmpdir(), "kvizor-web-data-"));
    chmodSync(parent, 0o755);
    data = path.join(parent, "data");
  }
  const args = [
    "--listen",
    "127.0.0.1:0",
    ...(parent ? ["--data", data] : []),
    ...(process.env.KVIZOR_WEB_ARGS || "").split(" ").filter(Boolean),
    ...extra,
  ];
  const child = spawn(program, args, { stdio: ["ignore", "inherit", "pipe"] });
  const server = { child, log: [], groups: [], port: 0, url: "", teacherUrl: "", data };
  let waiting = null;
  child.stderr.setEncoding("utf8");
  let partial = "";
  child.stderr.on("data", (text) => {
    partial += text;
    const lines = partial.split("\n");
    partial = lines.pop();
    for (const line of lines) {
      server.log.push(line);
      let m = /listening on 127\.0\.0\.1:(\d+)$/.exec(line);
      if (m) server.port = Number(m[1]);
      // The address to hand out, with the token the server made.
      m = /pupils open (http:\/\/127\.0\.0\.1:\d+\/\S*)$/.exec(line);
      if (m) server.url = m[1];
      m = /the teacher opens (http:\/\/127\.0\.0\.1:\d+\/\S*)$/.exec(line);
      if (m) server.teacherUrl = m[1];
      m = /started \(process group (\d+)\)$/.exec(line);
      if (m) server.groups.push(Number(m[1]));
      if (waiting) waiting();
    }
  });
  await until(() => server.port > 0 && server.url && server.teacherUrl, "the server to listen and say its addresses", () => {
    return new Promise((resolve) => (waiting = resolve));
  });
  const end = async (signal) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill(signal);
    await ended;
  };
  server.stop = async () => {
    await end("SIGTERM");
    if (parent) rmSync(parent, { recursive: true, force: true });
  };
  // SIGKILL: it ends without a word and leaves its data folder for the next.
  server.kill = () => end("SIGKILL");
  return server;
}

// Polls check every 25 ms until it is true; fails after TIMEOUT with what it waited for.
export async function until(check, what, pause, timeout = TIMEOUT) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await (pause ? Promise.race([pause(), sleep(25)]) : sleep(25));
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Whether any process of the session is left, zombies included: the launcher leads
// it, and starts each test as a job in a process group of its own.
export function sessionAlive(session) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[3]) === session) return true;
  }
  return false;
}

// A PulseAudio server of the tests' own with a null sink, for the browser to play to as
// on a pupil's machine: a browser with no sound device never lets its audio clock run.
async function startSoundServer() {
  const dir = mkdtempSync(path.join(tmpdir(), "kvizor-web-sound-"));
  for (const sub of ["runtime", "state", "config"]) mkdirSync(path.join(dir, sub));
  const socket = path.join(dir, "native");
  const child = spawn(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "--use-pid-file=no",
      "--system=no",
      "--log-target=stderr",
      "--load=module-null-sink sink_name=kvizor norewinds=1",
      `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    ],
    {
      stdio: ["ignore", "ignore", "pipe"],
      env: {
        PATH: process.env.PATH,
        HOME: dir,
        XDG_RUNTIME_DIR: path.join(dir, "runtime"),
        PULSE_RUNTIME_PATH: path.join(dir, "runtime"),
        PULSE_STATE_PATH: path.join(dir, "state"),
        XDG_CONFIG_HOME: path.join(dir, "config"),
        DBUS_SESSION_BUS_ADDRESS: "disabled:",
      },
    },
  );
  let log = "";
  let exited = false;
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => (log += text));
  child.on("error", (error) => {
    log += `${error.message} (Debian package pulseaudio)\n`;
    exited = true;
  });
  child.on("exit", () => (exited = true));
  const accepts = () =>
    new Promise((resolve) => {
      const probe = createConnection(socket);
      probe.on("connect", () => (probe.destroy(), resolve(true)));
      probe.on("error", () => resolve(false));
    });
  const stop = async () => {
    if (!exited) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await until(async () => exited || (await accepts()), "the sound server to listen");
    if (exited) throw new Error(`pulseaudio did not start:\n${log}`);
  } catch (error) {
    await stop();
    throw error;
  }
  return { server: `unix:${socket}`, stop };
}

// The browser the tests run in: KVIZOR_BROWSER (chromium, the default, or firefox) at
// KVIZOR_BROWSER_PATH, Debian's own; puppeteer-core drives chromium over its DevTools
// protocol and firefox over WebDriver BiDi. Both play to a sound server of their own.
export const BROWSER = process.env.KVIZOR_BROWSER || "chromium";

export async function launchBrowser() {
  if (BROWSER !== "chromium" && BROWSER !== "firefox")
    throw new Error(`KVIZOR_BROWSER is chromium or firefox, not ${BROWSER}`);
  const sound = await startSoundServer();
  // A home of its own, so that nothing of the browser's is left in the user's.
  const home = mkdtempSync(path.join(tmpdir(), `kvizor-web-${BROWSER}-`));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    PULSE_SERVER: sound.server,
  };
  const cleanUp = async () => {
    rmSync(home, { recursive: true, force: true });
    await sound.stop();
  };
  let browser;
  try {
    if (BROWSER === "firefox") {
      // puppeteer makes the profile, with its preferences for automation, and removes it.
      browser = await puppeteer.launch({
        browser: "firefox",
        executablePath: process.env.KVIZOR_BROWSER_PATH || "/usr/bin/firefox-esr",
        headless: true,
        env,
        extraPrefsFirefox: {
          // Sound only after a key or a click, Web Audio included, as browsers may ask.
          "media.autoplay.default": 1,
          "media.autoplay.block-webaudio": true,
          "app.update.enabled": false,
          "browser.shell.checkDefaultBrowser": false,
          "datareporting.policy.dataSubmissionEnabled": false,
          "toolkit.telemetry.enabled": false,
        },
      });
    } else {
      const args = [
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        // Sound only after a key or a click, as on the desktop.
        "--autoplay-policy=user-gesture-required",
        `--user-data-dir=${path.join(home, "profile")}`,
      ];
      // Chromium will not start as root with its sandbox; users never run it so.
      if (process.getuid?.() === 0) args.push("--no-sandbox");
      browser = await puppeteer.launch({
        executablePath: process.env.KVIZOR_BROWSER_PATH || "/usr/bin/chromium",
        headless: true,
        args,
        env,
        ignoreDefaultArgs: ["--enable-automation"],
      });
    }
  } catch (error) {
    await cleanUp();
    throw error;
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    await cleanUp();
  };
  return browser;
}

// Records every oscillator the page makes and what it is told, with the audio clock.
function recordAudio() {
  const Real = window.AudioContext;
  window.kvizorAudioLog = [];
  const log = window.kvizorAudioLog;
  window.kvizorAudioContexts = [];
  window.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      window.kvizorAudioContexts.push(this);
    }

    createOscillator() {
      const oscillator = super.createOscillator();
      const id = log.filter((e) => e.what === "create").length;
      log.push({ what: "create", id, now: this.currentTime });
      const setValueAtTime = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
      oscillator.frequency.setValueAtTime = (value, time) => {
        log.push({ what: "frequency", id, value, time, type: oscillator.type, now: this.currentTime });
        return setValueAtTime(value, time);
      };
      const start = oscillator.start.bind(oscillator);
      oscillator.start = (time = 0) => {
        log.push({ what: "start", id, time, type: oscillator.type, value: oscillator.frequency.value, now: this.currentTime });
        return start(time);
      };
      const stop = oscillator.stop.bind(oscillator);
      oscillator.stop = (time = 0) => {
        log.push({ what: "stop", id, time, now: this.currentTime });
        return stop(time);
      };
      return oscillator;
    }
  };
}

// The page, its pupil named in its form the first time this browser opens it; setup,
// when given, runs in the page before its own scripts.
export async function openPage(browser, url, pupil = { name: "Ученица", className: "7А" }, setup = null) {
  const page = await browser.newPage();
  if (setup) await page.evaluateOnNewDocument(setup);
  await page.evaluateOnNewDocument(recordAudio);
  await page.goto(url);
  await page.waitForFunction(() => (window.kvizorTerm && window.kvizorTerm.element) || !document.getElementById("names").hidden, {
    timeout: TIMEOUT,
  });
  if (!(await page.$eval("#names", (form) => form.hidden))) {
    await page.type("input[name=pupil]", pupil.name);
    if (pupil.className) await page.type("input[name=class]", pupil.className);
    await page.click("#names button[type=submit]");
    await page.waitForFunction(() => window.kvizorTerm && window.kvizorTerm.element, { timeout: TIMEOUT });
  }
  return page;
}

// The terminal's rows as text, right blanks trimmed.
export function screenRows(page) {
  return page.evaluate(() => {
    const buffer = window.kvizorTerm.buffer.active;
    const rows = [];
    for (let r = 0; r < window.kvizorTerm.rows; ++r) rows.push(buffer.getLine(buffer.viewportY + r).translateToString(true));
    return rows;
  });
}

// A cell's palette colours: { fg, bg } as palette indexes, -1 for the default colour.
export function cellColours(page, row, col) {
  return page.evaluate(
    (row, col) => {
      const buffer = window.kvizorTerm.buffer.active;
      const cell = buffer.getLine(buffer.viewportY + row).getCell(col);
      return {
        fg: cell.isFgPalette() ? cell.getFgColor() : -1,
        bg: cell.isBgPalette() ? cell.getBgColor() : -1,
      };
    },
    row,
    col,
  );
}

export async function waitForText(page, text, timeout = TIMEOUT) {
  try {
    await page.waitForFunction(
      (text) => {
        const buffer = window.kvizorTerm.buffer.active;
        for (let r = 0; r < window.kvizorTerm.rows; ++r)
          if (buffer.getLine(buffer.viewportY + r).translateToString(true).includes(text)) return true;
        return false;
      },
      { timeout, polling: 25 },
      text,
    );
  } catch (error) {
    throw new Error(`"${text}" never showed; the screen:\n${(await screenRows(page)).join("\n")}`);
  }
}

// Keys as a pupil types them: text, then Enter.
export async function typeLine(page, text) {
  if (text) await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

// A pupil at a computer of their own: a browser context with its own storage, so that
// the pupils of one test are not taken for one pupil coming back.
export async function openPupil(browser, url, pupil, setup = null) {
  const context = await browser.createBrowserContext();
  const page = await openPage(context, url, pupil, setup);
  page.closeAll = async () => {
    await page.close({ runBeforeUnload: false }).catch(() => {});
    await context.close().catch(() => {});
  };
  return page;
}

// A data folder for servers to share, as one class's server started again would.
export function dataFolder() {
  const parent = mkdtempSync(path.join(tmpdir(), "kvizor-web-data-"));
  chmodSync(parent, 0o755);
  return { path: path.join(parent, "data"), remove: () => rmSync(parent, { recursive: true, force: true }) };
}

// The teacher's results as the CSV gives them: its columns, and each row as an object
// named by them.
export async function resultsCsv(server) {
  const key = new URL(server.teacherUrl).searchParams.get("key");
  const response = await fetch(`http://127.0.0.1:${server.port}/teacher/results.csv?key=${encodeURIComponent(key)}`);
  if (response.status !== 200) throw new Error(`the results came with status ${response.status}`);
  const lines = parseCsv(await response.text());
  const columns = lines[0];
  return { columns, rows: lines.slice(1).map((fields) => Object.fromEntries(columns.map((c, i) => [c, fields[i]]))) };
}

function parseCsv(text) {
  const lines = [];
  let fields = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') field += text[++i];
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') {
      quoted = true;
    } else if (c === ",") {
      fields.push(field);
      field = "";
    } else if (c === "\n") {
      fields.push(field);
      lines.push(fields);
      fields = [];
      field = "";
    } else if (c !== "\r") {
      field += c;
    }
  }
  if (field || fields.length) lines.push([...fields, field]);
  return lines;
}

// The status the page shows at a session's end, and its button, once it shows.
export async function endMessage(page, timeout = TIMEOUT) {
  await page.waitForFunction(() => !document.getElementById("status").hidden, { timeout, polling: 50 });
  return page.evaluate(() => ({
    text: document.getElementById("status-text").textContent,
    button: document.getElementById("again").textContent,
  }));
}

// kvz10 from the launcher's prompt to its grade, with the given answers (all right by
// default); the tune's oscillator is the n-th the page made.
export const TEST_PROMPT = "Для вызова теста введите его номер N=";
export const ANSWER_PROMPT = "Введите номер правильного ответа: N=";
export const RIGHT_ANSWERS = [2, 3, 5, 1, 4];

export async function runTest10(page, answers = RIGHT_ANSWERS) {
  await typeLine(page, "10");
  await waitForText(page, ANSWER_PROMPT);
  for (let q = 0; q < 5; ++q) {
    await waitForText(page, `Вопрос №${q + 1}.`);
    await typeLine(page, q < 4 ? `${answers[q]} 1` : String(answers[q]));
  }
  await waitForText(page, "Для выхода из программы введите число 1.", 30000);
}
