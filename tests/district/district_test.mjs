// kvizor-web as a district on this machine, loopback only: a PostgreSQL server, two
// kvizor-web servers that hand it their results, and nginx in front of them with the
// shipped configuration. Pupils come through the proxy over TLS; one teacher's CSV on
// either server holds both servers' results; a server killed, and the database stopped
// and started again, lose no result and keep none twice.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import WebSocket from "ws";
import {
  LAST_PROMPT,
  Pupil,
  TEST_PROMPT,
  fetchThrough,
  playTest10,
  sharedFiles,
  startPostgres,
  startProxy,
  startServer,
  until,
} from "./harness.mjs";

const SHIPPED = process.env.KVIZOR_DISTRICT_NGINX || path.resolve("../../data/kvizor-web/district-nginx.conf");

let db;
let shared;
let servers = [];
let proxy;

before(async () => {
  db = await startPostgres();
  shared = sharedFiles().write();
  servers = [await startServer("north", db, shared, ["--grace", "3"]), await startServer("south", db, shared, ["--grace", "3"])];
  proxy = await startProxy(servers, SHIPPED);
});

after(async () => {
  await proxy?.stop();
  for (const server of servers) await server.stop();
  await db?.remove();
});

// The results as the CSV of a teacher's page, through the proxy: the lines after its first.
async function csvRows() {
  const csv = await fetchThrough(proxy, `/teacher/results.csv?key=${shared.key}`);
  assert.equal(csv.status, 200, csv.body);
  const lines = csv.body.split("\r\n").filter(Boolean);
  assert.match(lines[0], /^pupil,class,test,score,grade,ended,/);
  return lines.slice(1);
}

// `count` pupils, of them some on each server: each browser's cookie, made at random
// by the proxy, chooses its server, so a few more come when chance puts all on one, or
// while the proxy still counts a server that was down as down (its fail_timeout).
async function pupilsOnBoth(count, prefix) {
  const pupils = [];
  const onBoth = () => servers.every((s) => pupils.some((p) => p.server === s.name));
  const deadline = Date.now() + 30000;
  for (let i = 0; pupils.length < count || !onBoth(); ++i) {
    assert.ok(Date.now() < deadline, `the proxy never spread the pupils over both servers`);
    if (i >= count) await new Promise((resolve) => setTimeout(resolve, 200));
    const pupil = new Pupil(proxy, shared.token, `${prefix}${i}`, "8Б");
    await pupil.connect();
    await pupil.waitForText(TEST_PROMPT);
    if (pupils.length >= count) {
      // One more to reach the other server; one of the first leaves for it.
      if (pupils.some((p) => p.server === pupil.server)) {
        pupil.close();
        continue;
      }
      pupils.shift().close();
    }
    pupils.push(pupil);
  }
  return pupils;
}

function serverOf(pupil) {
  return servers.find((s) => s.said(`session ${pupil.session} from`) && s.log.some((l) => l.includes(`session ${pupil.session} `)));
}

test("pupils spread over both servers through the proxy, and either server's CSV holds all their results", async () => {
  const pupils = await pupilsOnBoth(8, "spread");
  const names = pupils.map((p) => p.name);
  // Each page keeps to its server: a second WebSocket of the same browser goes back to it.
  const again = new Pupil(proxy, shared.token, "spread0");
  again.cookie = pupils[0].cookie;
  again.resume = pupils[0].resume;
  await again.connect();
  await again.waitForText(TEST_PROMPT);
  assert.equal(again.session, pupils[0].session);
  assert.equal(again.resume, pupils[0].resume);
  assert.equal(pupils[0].ended === "" || pupils[0].ended === "taken", true);
  pupils[0] = again;

  await Promise.all(pupils.map((p, i) => playTest10(p, i % 2 ? [2, 3, 5, 1, 4] : [1, 1, 1, 1, 1])));
  const ours = (rows) => rows.filter((r) => names.includes(r.split(",")[0]));
  await until(async () => ours(await csvRows()).length === 8, "8 results in the CSV");
  const rows = ours(await csvRows());
  for (const server of ["north", "south"]) assert.ok(rows.some((r) => r.includes(`,${server},`)), `no result of ${server}:\n${rows.join("\n")}`);
  assert.equal(rows.filter((r) => r.includes(",10,5,ОТЛИЧНО,")).length, 4, rows.join("\n"));
  for (const pupil of pupils) pupil.close();
});

test("a teacher's page on one server shows the other's pupils live and ends a session there", async () => {
  const pupils = await pupilsOnBoth(6, "live");
  const [north] = servers;
  const teacher = new WebSocket(`wss://127.0.0.1:${proxy.port}/teacher/live?key=${shared.key}`, {
    ca: proxy.ca,
    headers: { Origin: proxy.url },
  });
  const messages = [];
  teacher.on("message", (data) => messages.push(JSON.parse(data.toString())));
  await new Promise((resolve, reject) => (teacher.once("open", resolve), teacher.once("error", reject)));
  const sessionsSeen = () =>
    new Set(messages.filter((m) => m.t === "session" && m.session.pupil.startsWith("live")).map((m) => `${m.session.server}/${m.session.id}`));
  await until(() => sessionsSeen().size === 6, "all six sessions on the teacher's page");
  const byServer = new Set([...sessionsSeen()].map((k) => k.split("/")[0]));
  assert.deepEqual([...byServer].sort(), ["north", "south"]);

  // A key typed on either server shows on the teacher's copy of that screen.
  for (const pupil of pupils) pupil.type("7");
  await until(() => messages.some((m) => (m.t === "rows" || m.t === "screen") && JSON.stringify(m).includes("N=7")), "a typed key on the teacher's page");

  // Ending a pupil's session, on whichever server it runs.
  const helloServer = messages.find((m) => m.t === "hello").server;
  const other = messages.find((m) => m.t === "session" && m.session.pupil.startsWith("live") && m.session.server !== helloServer).session;
  teacher.send(`end ${other.server} ${other.id}`);
  const ended = pupils.find((p) => p.name === other.pupil);
  await until(() => ended.ended === "teacher", "the pupil told the teacher ended the session");
  await until(() => messages.some((m) => m.t === "gone" && m.server === other.server && m.id === other.id), "the session gone from the page");
  assert.ok(north.log.length > 0);
  teacher.close();
  for (const pupil of pupils) pupil.close();
});

test("a server killed: its pupils start again on the other, and every result shown stays", async () => {
  const pupils = await pupilsOnBoth(6, "killed");
  const victim = servers[0];
  const onVictim = pupils.filter((p) => p.server === victim.name);
  assert.ok(onVictim.length > 0 && onVictim.length < pupils.length, pupils.map((p) => p.server).join(" "));
  // Results shown on the server that is killed.
  await Promise.all(pupils.map((p) => playTest10(p, [2, 3, 5, 1, 1])));
  await victim.kill();
  // Its pupils' pages notice, and come back through the proxy: on the other server, afresh.
  for (const pupil of onVictim) {
    await until(() => !pupil.open, "the link to go");
    await pupil.connect();
    await pupil.waitForText(TEST_PROMPT);
    assert.equal(pupil.server, servers[1].name);
  }
  for (const pupil of pupils.filter((p) => !onVictim.includes(p))) assert.ok(pupil.open);
  const rows = () => csvRows().then((all) => all.filter((r) => r.startsWith("killed")));
  // What the killed server had not handed on yet waits in its file until it is back.
  await victim.start();
  await until(async () => (await rows()).length === 6, "six results, none lost");
  assert.equal(new Set((await rows()).map((r) => r.split(",").at(-1))).size, 6, "each result once");
  for (const pupil of pupils) pupil.close();
});

test("the database stopped and started again mid-run: every result there exactly once", async () => {
  const pupils = await pupilsOnBoth(6, "outage");
  await Promise.all(pupils.slice(0, 2).map((p) => playTest10(p, [2, 3, 5, 1, 4])));
  await db.stop();
  // Pupils go on; a key is no slower for the database's absence.
  await Promise.all(pupils.slice(2).map((p) => playTest10(p, [2, 3, 5, 1, 4])));
  assert.ok(servers.some((s) => s.said("out of reach")), "no server noticed the database had gone");
  await db.start();
  await until(async () => {
    const count = await db.query("SELECT count(*) FROM results WHERE pupil LIKE 'outage%'");
    return Number(count[0][0]) === 6;
  }, "six results in the database");
  const ids = await db.query("SELECT count(DISTINCT id), count(*) FROM results");
  assert.equal(ids[0][0], ids[0][1], "a result kept twice");
  assert.ok(servers.some((s) => s.said("reached again")));
  for (const pupil of pupils) pupil.close();
});

test("a wrong password or a database out of reach at the start is one line and status 2", async () => {
  const { spawnSync } = await import("node:child_process");
  const { writeFileSync, chmodSync } = await import("node:fs");
  const wrong = path.join(shared.dir, "wrong-password");
  writeFileSync(wrong, "not-it\n");
  chmodSync(wrong, 0o600);
  const cases = [
    ["--database", db.connection, "--database-password-file", wrong],
    ["--database", "postgresql://kvizor@127.0.0.1:1/kvizor", "--database-password-file", wrong],
    ["--database", `postgresql://kvizor:${db.password}@127.0.0.1:${db.port}/kvizor`],
  ];
  for (const args of cases) {
    const run = spawnSync(process.env.KVIZOR_WEB, ["--listen", "127.0.0.1:0", "--data", path.join(shared.dir, "refused"), ...args], {
      encoding: "utf8",
      timeout: 20000,
    });
    assert.equal(run.status, 2, `${args.join(" ")}: ${run.stderr}`);
    assert.equal(run.stderr.trim().split("\n").length, 1, run.stderr);
    assert.doesNotMatch(run.stderr, new RegExp(db.password));
  }
});

export { LAST_PROMPT };
