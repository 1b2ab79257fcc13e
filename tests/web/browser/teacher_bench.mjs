// How the teacher's page keeps up with a class, in Debian's chromium: 64 pupils' sessions
// (WebSockets from a page of the server's own, as pupils' pages are), each key's time to
// the change of its screen on the teacher's page, one key at a time and with every
// pupil typing, and the page's own processor time meanwhile:
//   node teacher_bench.mjs [SESSIONS] [SECONDS]
// with KVIZOR_WEB as for the browser tests. On 127.0.0.1 only, bounded in keys and time;
// the figures are printed as Markdown and never judged.
import { launchBrowser, startServer, until } from "./harness.mjs";

const sessions = Math.min(200, Number(process.argv[2] || 64));
const seconds = Math.min(60, Number(process.argv[3] || 5));
if (process.env.KVIZOR_BROWSER && process.env.KVIZOR_BROWSER !== "chromium") {
  console.error("teacher_bench.mjs reads the page's metrics over chromium's DevTools protocol: chromium only");
  process.exit(2);
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const at = p * (sorted.length - 1);
  const low = Math.floor(at);
  const high = Math.min(low + 1, sorted.length - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

const row = (what, values) =>
  `| ${what} | ${percentile(values, 0.5).toFixed(1)} | ${percentile(values, 0.9).toFixed(1)} | ` +
  `${percentile(values, 0.99).toFixed(1)} | ${Math.max(...values).toFixed(1)} | ${values.length} |`;

const server = await startServer(["--max-sessions", String(sessions)]);
const browser = await launchBrowser();
try {
  // The pupils: sockets of a page at the server's origin, each session at the launcher.
  const pupils = await browser.newPage();
  await pupils.goto(new URL("/notices.txt", server.url).toString());
  await pupils.evaluate(
    async (count, search) => {
      const token = new URLSearchParams(search).get("token");
      const url = `ws://${location.host}/session${token ? "?token=" + encodeURIComponent(token) : ""}`;
      const encoder = new TextEncoder();
      const message = (type, bytes) => Uint8Array.from([type.charCodeAt(0), ...bytes]);
      window.pupils = [];
      window.sent = [];
      for (let i = 0; i < count; ++i) {
        const pupil = { id: null, screen: "", echoes: [], ws: new WebSocket(url) };
        pupil.ws.binaryType = "arraybuffer";
        pupil.ws.onopen = () => {
          pupil.ws.send(message("h", encoder.encode(`name=Ученик+${i + 1}&class=7А`)));
          pupil.ws.send(message("r", [0, 80, 0, 25]));
        };
        pupil.ws.onmessage = (event) => {
          if (typeof event.data === "string") {
            const control = JSON.parse(event.data);
            if (control.t === "session") pupil.id = control.id;
          } else {
            pupil.echoes.push(Date.now());
            if (pupil.screen.length < 20000) pupil.screen += new TextDecoder().decode(event.data);
          }
        };
        window.pupils.push(pupil);
        // A few at a time: the server takes only so many connections from one address
        // before they open.
        if (i % 8 === 7) await new Promise((resolve) => setTimeout(resolve, 100));
      }
      window.typeKey = (i, key) => {
        window.sent.push({ id: window.pupils[i].id, at: Date.now() });
        window.pupils[i].ws.send(message("i", encoder.encode(key)));
      };
    },
    sessions,
    new URL(server.url).search,
  );
  await until(
    () => pupils.evaluate(() => window.pupils.every((p) => p.id !== null && p.screen.includes("N="))),
    "every pupil at the launcher's prompt",
    null,
    60000,
  );

  // The teacher's page, each change of a screen's lines noted with its moment.
  const teacher = await browser.newPage();
  await teacher.setViewport({ width: 1600, height: 1000 });
  await teacher.goto(server.teacherUrl);
  await until(
    () => teacher.evaluate((n) => document.querySelectorAll(".session .screen .line").length >= n * 25, sessions),
    "the teacher's page to show every screen",
    null,
    60000,
  );
  await teacher.evaluate(() => {
    window.changes = [];
    new MutationObserver((records) => {
      const at = Date.now();
      const seen = new Set();
      for (const record of records) {
        const card = record.target.closest && record.target.closest(".session");
        if (card && !seen.has(card.dataset.id) && record.target.closest(".line")) {
          seen.add(card.dataset.id);
          window.changes.push({ id: card.dataset.id, at });
        }
      }
    }).observe(document.getElementById("sessions"), { childList: true, subtree: true, characterData: true });
  });
  const devtools = await teacher.createCDPSession();
  await devtools.send("Performance.enable");
  const metrics = async () =>
    Object.fromEntries((await devtools.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));

  const typed = new Array(sessions).fill(0);
  const keyOf = (i) => (typed[i]++ % 2 === 0 ? "1" : "\x7f");
  const shownAfter = (id, at) =>
    teacher.evaluate((id, at) => window.changes.find((c) => c.id === id && c.at >= at)?.at ?? null, id, at);

  // One key at a time, each pupil in turn.
  const quiet = [];
  // An even number of keys for each pupil: every entry is empty again at the end.
  for (let r = 0; r < 2 * sessions * Math.max(1, Math.floor(100 / sessions)); ++r) {
    const i = r % sessions;
    const { id, at } = await pupils.evaluate((i, key) => (window.typeKey(i, key), window.sent.at(-1)), i, keyOf(i));
    await until(async () => (await shownAfter(id, at)) !== null, "the key on the teacher's page", null, 5000);
    quiet.push((await shownAfter(id, at)) - at);
  }

  // Every pupil typing five keys a second.
  const firstChange = await teacher.evaluate(() => window.changes.length);
  const firstSent = await pupils.evaluate(() => window.sent.length);
  const before = await metrics();
  const started = Date.now();
  await pupils.evaluate(
    (count, seconds) =>
      new Promise((resolve) => {
        let tick = 0;
        // Each entry empty after the round before: a digit first, so that every key shows.
        const typedHere = new Array(count).fill(0);
        // Spread over each 200 ms: every 10 ms a twentieth of the class.
        let due = 0;
        const timer = setInterval(() => {
          for (due += count / 20; due >= 1; due -= 1) {
            const i = tick++ % count;
            window.typeKey(i, typedHere[i]++ % 2 === 0 ? "1" : "\x7f");
          }
        }, 10);
        setTimeout(() => (clearInterval(timer), resolve()), seconds * 1000);
      }),
    sessions,
    seconds,
  );
  await new Promise((resolve) => setTimeout(resolve, 500));
  const after = await metrics();
  const elapsed = (Date.now() - started) / 1000;
  const sent = (await pupils.evaluate(() => window.sent)).slice(firstSent);
  const changes = (await teacher.evaluate(() => window.changes)).slice(firstChange);
  // Each change answers the oldest key of its session not yet shown, and all the keys
  // of that session sent before it.
  const busy = [];
  let unshown = 0;
  const bySession = new Map();
  for (const s of sent) bySession.set(s.id, [...(bySession.get(s.id) || []), s.at]);
  for (const [id, keys] of bySession) {
    const shown = changes.filter((c) => c.id === id).map((c) => c.at);
    let k = 0;
    for (const at of shown) {
      if (k < keys.length && keys[k] <= at) busy.push(at - keys[k]);
      while (k < keys.length && keys[k] <= at) ++k;
    }
    unshown += keys.length - k;
  }
  // The pupils' own echoes of the same keys, for what the teacher's page adds.
  const echoes = await pupils.evaluate((firstSent) => {
    const byId = new Map(window.pupils.map((p) => [p.id, p.echoes]));
    return window.sent.slice(firstSent).map((s) => {
      const echo = byId.get(s.id).find((at) => at >= s.at);
      return echo === undefined ? null : echo - s.at;
    });
  }, firstSent);
  const share = (name) => (100 * (after[name] - before[name])) / elapsed;

  console.log(`#### The teacher's page in chromium with ${sessions} sessions at the launcher's prompt\n`);
  console.log("| | median ms | p90 ms | p99 ms | max ms | keys |\n|---|---:|---:|---:|---:|---:|");
  console.log(row("a key to the change on the teacher's page, one key at a time", quiet));
  console.log(row("the same with every pupil typing 5 keys a second", busy));
  console.log(row("&nbsp;&nbsp;the key's echo on the pupil's own socket, meanwhile", echoes.filter((e) => e !== null)));
  console.log("\n| the teacher's page while every pupil typed | figure |\n|---|---:|");
  console.log(`| keys typed, and never shown | ${sent.length}, ${unshown} |`);
  console.log(`| its main thread's tasks | ${share("TaskDuration").toFixed(1)} % of a core |`);
  console.log(`| of which script | ${share("ScriptDuration").toFixed(1)} % |`);
  console.log(`| of which style and layout | ${(share("RecalcStyleDuration") + share("LayoutDuration")).toFixed(1)} % |`);
  console.log(`| layouts a second | ${((after.LayoutCount - before.LayoutCount) / elapsed).toFixed(1)} |`);
  console.log(`| its DOM's nodes | ${after.Nodes} |`);
} finally {
  await browser.close();
  await server.stop();
}
