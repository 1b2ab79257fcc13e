// The district under a load: SESSIONS pupils (600 unless KVIZOR_DISTRICT_SESSIONS says
// otherwise) over three kvizor-web servers behind nginx on this machine, each playing
// test 10 to its end, with the database stopped for 10 s in the middle. It tells the
// results written a second, the key-to-echo time the proxy adds, each server's memory
// and processor time, and the results kept against the tests played. Bounded: every
// pupil has five minutes, loopback only.
//
//   bench/district   (builds, then runs this from the build's tests/district)
import { readFileSync, rmSync } from "node:fs";
import WebSocket from "ws";
import { Pupil, TEST_PROMPT, playTest10, sharedFiles, startPostgres, startProxy, startServer, until } from "./harness.mjs";

const SESSIONS = Number(process.env.KVIZOR_DISTRICT_SESSIONS || 600);
const SERVERS = 3;
const OUTAGE_MS = 10000;
const SHIPPED = process.env.KVIZOR_DISTRICT_NGINX;
const TICKS = 100; // clock ticks a second, as /proc counts processor time

function usage(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  const peak = Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
  return { cpu: (Number(fields[11]) + Number(fields[12])) / TICKS, rssKiB: rss, peakKiB: peak };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Key to echo at the launcher's prompt: a digit typed and its echo read back, then
// erased, n times; the socket straight to a server or through the proxy.
async function echoTimes(open, n) {
  const ws = await open();
  const times = [];
  await new Promise((resolve) => ws.once("message", resolve));
  let pending = null;
  ws.on("message", (data, binary) => {
    if (binary && pending && data.includes("7")) {
      const done = pending;
      pending = null;
      done();
    }
  });
  for (let i = 0; i < n; ++i) {
    const started = process.hrtime.bigint();
    await new Promise((resolve) => {
      pending = resolve;
      ws.send(Buffer.concat([Buffer.from("i"), Buffer.from("7")]));
    });
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    ws.send(Buffer.concat([Buffer.from("i"), Buffer.from("\x7f")]));
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  ws.terminate();
  return times;
}

function openSession(url, origin, extra = {}) {
  return () =>
    new Promise((resolve, reject) => {
      const ws = new WebSocket(url, { headers: { Origin: origin, ...extra.headers }, ca: extra.ca });
      ws.once("open", () => {
        ws.send(Buffer.from("hname=Echo"));
        ws.send(Buffer.from([0x72, 0, 80, 0, 25]));
        resolve(ws);
      });
      ws.once("error", reject);
    });
}

const db = await startPostgres();
const shared = sharedFiles().write();
const servers = [];
let proxy;
try {
  for (let i = 0; i < SERVERS; ++i)
    servers.push(await startServer(`server${i + 1}`, db, shared, ["--max-sessions", String(Math.ceil((SESSIONS * 1.5) / SERVERS) + 8), "--grace", "30"]));
  proxy = await startProxy(servers, SHIPPED);
  const before = servers.map((s) => usage(s.child.pid));

  // Key to echo, straight and through the proxy, interleaved.
  const page = await (await import("./harness.mjs")).fetchThrough(proxy, `/?token=${shared.token}`);
  const cookie = String(page.headers["set-cookie"]).split(";")[0];
  const straight = [];
  const proxied = [];
  for (let round = 0; round < 4; ++round) {
    straight.push(
      ...(await echoTimes(openSession(`ws://127.0.0.1:${servers[0].port}/session?token=${shared.token}`, `http://127.0.0.1:${servers[0].port}`), 50)),
    );
    proxied.push(
      ...(await echoTimes(openSession(`wss://127.0.0.1:${proxy.port}/session?token=${shared.token}`, proxy.url, { headers: { Cookie: cookie }, ca: proxy.ca }), 50)),
    );
  }

  // The class of SESSIONS, at once, each playing test 10; the database stopped for a
  // while once a third of them have finished.
  const pupils = [];
  for (let i = 0; i < SESSIONS; ++i) pupils.push(new Pupil(proxy, shared.token, `bench${i}`, "9В"));
  const started = Date.now();
  let finished = 0;
  let outage = null;
  const finishedAt = [];
  await Promise.all(
    pupils.map(async (pupil, i) => {
      await new Promise((resolve) => setTimeout(resolve, i * 5)); // 200 new pages a second
      await pupil.connect();
      await pupil.waitForText(TEST_PROMPT, 300000);
      await playTest10(pupil, [2, 3, 5, 1, i % 5 === 0 ? 1 : 4]);
      finishedAt.push(Date.now());
      if (++finished === Math.floor(SESSIONS / 3) && !outage) {
        outage = (async () => {
          await db.stop();
          await new Promise((resolve) => setTimeout(resolve, OUTAGE_MS));
          await db.start();
        })();
      }
      pupil.close();
    }),
  );
  await outage;
  const played = Date.now() - started;
  await until(async () => Number((await db.query("SELECT count(*) FROM results WHERE pupil LIKE 'bench%'"))[0][0]) >= SESSIONS, "every result in the database", 120000);
  // A result's id is its key, so the pupils count too: each played once, so each name once.
  const [[kept, distinct, pupilsKept]] = await db.query("SELECT count(*), count(DISTINCT id), count(DISTINCT pupil) FROM results WHERE pupil LIKE 'bench%'");
  const byServer = await db.query("SELECT server, count(*) FROM results WHERE pupil LIKE 'bench%' GROUP BY server ORDER BY server");
  const after = servers.map((s) => usage(s.child.pid));
  const span = (Math.max(...finishedAt) - Math.min(...finishedAt)) / 1000;
  const report = {
    sessions: SESSIONS,
    servers: SERVERS,
    "all played in s": (played / 1000).toFixed(1),
    "results a second, while they came": (SESSIONS / span).toFixed(1),
    "tests played": SESSIONS,
    "results kept": Number(kept),
    "results by server": byServer.map(([name, count]) => `${name} ${count}`).join(", "),
    "of them distinct": Number(distinct),
    "pupils with a result": Number(pupilsKept),
    "key to echo straight, median ms": median(straight).toFixed(3),
    "key to echo through the proxy, median ms": median(proxied).toFixed(3),
    "added by the proxy, ms": (median(proxied) - median(straight)).toFixed(3),
    "servers' processor time, s": after.map((a, i) => (a.cpu - before[i].cpu).toFixed(2)).join(" "),
    "servers' peak memory, MiB": after.map((a) => (a.peakKiB / 1024).toFixed(1)).join(" "),
    "outages noticed": servers.filter((s) => s.said("out of reach")).length,
  };
  for (const [what, value] of Object.entries(report)) console.log(`${what}: ${value}`);
  if (Number(kept) !== SESSIONS || Number(distinct) !== SESSIONS || Number(pupilsKept) !== SESSIONS) process.exitCode = 1;
} finally {
  await proxy?.stop();
  for (const server of servers) await server.stop();
  await db.remove();
  rmSync(shared.dir, { recursive: true, force: true }); // the servers' data and spools
}
