// What the district's tests share: a PostgreSQL server of their own (initdb in a
// temporary folder, a port of its own, loopback only), kvizor-web servers that hand
// their results to it, nginx in front of them with the shipped configuration, and
// pupils that reach them through it over TLS, their screens read by xterm.js's headless
// terminal.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import https from "node:https";
import { tmpdir, userInfo } from "node:os";
import path from "node:path";
import headless from "@xterm/headless";
import WebSocket from "ws";

const { Terminal } = headless;
export const TIMEOUT = 30000;
const ROOT = process.getuid() === 0;
// As root, the database and the servers' own files are nobody's: PostgreSQL will not
// run as root, and kvizor-web started as root runs as nobody.
const NOBODY = ROOT ? Number(execFileSync("id", ["-u", "nobody"]).toString()) : process.getuid();
const NOGROUP = ROOT ? Number(execFileSync("id", ["-g", "nobody"]).toString()) : process.getgid();

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls check every 25 ms until it is true; fails after timeout with what it waited for.
export async function until(check, what, timeout = TIMEOUT) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A folder that nobody (the servers' and the database's user, as root) may use.
export function folder(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  chmodSync(dir, 0o755);
  return dir;
}

// A file only its owner reads: nobody, as root.
export function privateFile(file, text) {
  writeFileSync(file, text, { mode: 0o600 });
  if (ROOT) chownSync(file, NOBODY, NOGROUP);
  return file;
}

function asDatabaseUser(command, args, options = {}) {
  if (!ROOT) return spawn(command, args, options);
  return spawn("setpriv", [`--reuid=${NOBODY}`, `--regid=${NOGROUP}`, "--clear-groups", command, ...args], options);
}

function run(child, what) {
  return new Promise((resolve, reject) => {
    let output = "";
    child.stdout?.on("data", (t) => (output += t));
    child.stderr?.on("data", (t) => (output += t));
    child.on("error", (error) => reject(new Error(`${what}: ${error.message}`)));
    child.on("exit", (code) => (code === 0 ? resolve(output) : reject(new Error(`${what} ended with ${code}:\n${output}`))));
  });
}

// Debian's PostgreSQL programs, of its newest version here.
function postgresBin() {
  const versions = readdirSync("/usr/lib/postgresql")
    .filter((v) => existsSync(`/usr/lib/postgresql/${v}/bin/initdb`))
    .sort((a, b) => Number(b) - Number(a));
  if (versions.length === 0) throw new Error("no PostgreSQL here (Debian's package postgresql)");
  return `/usr/lib/postgresql/${versions[0]}/bin`;
}

// PostgreSQL of the test's own: a database kvizor, its owner kvizor with a password,
// listening on 127.0.0.1 only.
export async function startPostgres() {
  const bin = postgresBin();
  const dir = folder("kvizor-district-db-");
  if (ROOT) chownSync(dir, NOBODY, NOGROUP);
  const password = "district-" + Math.random().toString(36).slice(2);
  const passwordFile = privateFile(path.join(dir, "password"), password + "\n");
  const data = path.join(dir, "data");
  const port = await freePort();
  await run(
    asDatabaseUser(`${bin}/initdb`, ["-D", data, "-U", "kvizor", `--pwfile=${passwordFile}`, "--auth=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8"], {
      stdio: ["ignore", "pipe", "pipe"],
    }),
    "initdb",
  );
  const db = {
    port,
    password,
    passwordFile,
    connection: `postgresql://kvizor@127.0.0.1:${port}/kvizor`,
    async start() {
      await run(
        asDatabaseUser(`${bin}/pg_ctl`, ["-D", data, "-l", path.join(dir, "log"), "-w", "-t", "30", "-o", `-p ${port} -k ${dir} -c listen_addresses=127.0.0.1`, "start"], {
          stdio: ["ignore", "pipe", "pipe"],
        }),
        "pg_ctl start",
      );
    },
    async stop() {
      await run(asDatabaseUser(`${bin}/pg_ctl`, ["-D", data, "-m", "fast", "-w", "stop"], { stdio: ["ignore", "pipe", "pipe"] }), "pg_ctl stop");
    },
    // SQL through psql, its rows as lines of fields split by |.
    async query(sql, database = "kvizor") {
      const out = await run(
        spawn("psql", ["-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", `postgresql://kvizor@127.0.0.1:${port}/${database}`, "-c", sql], {
          stdio: ["ignore", "pipe", "pipe"],
          env: { ...process.env, PGPASSWORD: password },
        }),
        "psql",
      );
      return out.split("\n").filter(Boolean).map((line) => line.split("|"));
    },
    async remove() {
      try {
        await db.stop();
      } catch {
        // already stopped
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
  await db.start();
  await db.query("CREATE DATABASE kvizor", "postgres");
  return db;
}

// A kvizor-web of the district. shared: the token, teacher's key and password files.
export async function startServer(name, db, shared, extra = []) {
  const program = process.env.KVIZOR_WEB;
  if (!program) throw new Error("KVIZOR_WEB must name the kvizor-web program");
  const port = await freePort();
  const data = path.join(shared.dir, `data-${name}`);
  const args = [
    "--listen", `127.0.0.1:${port}`,
    "--name", name,
    "--data", data,
    "--database", db.connection,
    "--database-password-file", db.passwordFile,
    "--token-file", shared.tokenFile,
    "--teacher-key-file", shared.keyFile,
    "--trusted-proxy", "127.0.0.1",
    ...(process.env.KVIZOR_WEB_ARGS || "").split(" ").filter(Boolean),
    ...extra,
  ];
  const server = { name, port, log: [], data, exited: false };
  const launch = () => {
    server.exited = false;
    const child = spawn(program, args, { stdio: ["ignore", "ignore", "pipe"] });
    server.child = child;
    child.stderr.setEncoding("utf8");
    let partial = "";
    child.stderr.on("data", (text) => {
      partial += text;
      const lines = partial.split("\n");
      partial = lines.pop();
      server.log.push(...lines);
    });
    child.on("exit", () => (server.exited = true));
    // A program that cannot be started is a server that did not start, not an uncaught
    // error that leaves the database running.
    child.on("error", (error) => {
      server.log.push(String(error));
      server.exited = true;
    });
  };
  server.start = async () => {
    const from = server.log.length;
    launch();
    await until(() => server.exited || server.log.slice(from).some((l) => l.includes("the teacher opens")), `server ${name} to listen`);
    if (server.exited) throw new Error(`server ${name} did not start:\n${server.log.slice(from).join("\n")}`);
  };
  server.said = (part) => server.log.some((line) => line.includes(part));
  const end = async (signal) => {
    if (server.exited) return;
    const ended = new Promise((resolve) => server.child.once("exit", resolve));
    server.child.kill(signal);
    await ended;
  };
  server.stop = () => end("SIGTERM");
  server.kill = () => end("SIGKILL");
  await server.start();
  return server;
}

// The token, teacher's key and folder the district's servers share.
export function sharedFiles() {
  const dir = folder("kvizor-district-");
  return {
    dir,
    token: "districtToken" + Math.random().toString(36).slice(2),
    key: "districtKey" + Math.random().toString(36).slice(2),
    get tokenFile() {
      return path.join(dir, "token");
    },
    get keyFile() {
      return path.join(dir, "teacher-key");
    },
    write() {
      privateFile(this.tokenFile, this.token + "\n");
      privateFile(this.keyFile, this.key + "\n");
      return this;
    },
  };
}

// nginx with the shipped configuration: its marked lines set to this machine's servers,
// port and a certificate made for the test; all else as shipped.
export async function startProxy(servers, shipped) {
  const dir = folder("kvizor-district-nginx-");
  const port = await freePort();
  const cert = path.join(dir, "proxy.pem");
  const key = path.join(dir, "proxy.key");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  const lines = readFileSync(shipped, "utf8").split("\n");
  const out = [];
  let serversWritten = false;
  for (const line of lines) {
    if (/# SERVER$/.test(line)) {
      if (!serversWritten) for (const s of servers) out.push(`    server 127.0.0.1:${s.port} max_fails=1 fail_timeout=10s;`);
      serversWritten = true;
    } else if (/# LISTEN$/.test(line)) {
      out.push(`    listen 127.0.0.1:${port} ssl;`);
    } else if (/# NAME$/.test(line)) {
      out.push(`    server_name 127.0.0.1;`);
    } else if (/ssl_certificate .*# CERTIFICATE$/.test(line)) {
      out.push(`    ssl_certificate ${cert};`);
    } else if (/ssl_certificate_key .*# CERTIFICATE$/.test(line)) {
      out.push(`    ssl_certificate_key ${key};`);
    } else {
      out.push(line);
    }
  }
  writeFileSync(path.join(dir, "kvizor-web.conf"), out.join("\n"));
  const user = ROOT ? "user nobody nogroup;\n" : "";
  writeFileSync(
    path.join(dir, "nginx.conf"),
    `${user}worker_processes 1;\npid ${dir}/nginx.pid;\nerror_log ${dir}/error.log;\nevents { worker_connections 4096; }\n` +
      `http {\n  access_log off;\n  client_body_temp_path ${dir}/body;\n  proxy_temp_path ${dir}/proxy;\n` +
      `  fastcgi_temp_path ${dir}/fastcgi;\n  uwsgi_temp_path ${dir}/uwsgi;\n  scgi_temp_path ${dir}/scgi;\n` +
      `  include ${dir}/kvizor-web.conf;\n}\n`,
  );
  const child = spawn("nginx", ["-p", dir, "-c", path.join(dir, "nginx.conf"), "-g", "daemon off;"], { stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  let exited = false;
  child.stderr.on("data", (t) => (log += t));
  child.on("exit", () => (exited = true));
  const ca = readFileSync(cert);
  const proxy = {
    port,
    url: `https://127.0.0.1:${port}`,
    ca,
    async stop() {
      if (!exited) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
  await until(async () => exited || (await fetchThrough(proxy, "/favicon.svg").then((r) => r.status > 0, () => false)), "nginx to listen");
  if (exited) throw new Error(`nginx did not start:\n${log}\n${readFileSync(path.join(dir, "error.log"), "utf8")}`);
  return proxy;
}

// A GET through the proxy: its status, headers and body.
export function fetchThrough(proxy, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = https.get(`${proxy.url}${target}`, { ca: proxy.ca, headers }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (t) => (body += t));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    request.on("error", reject);
    request.setTimeout(10000, () => request.destroy(new Error("no answer")));
  });
}

// A pupil at a browser: the page's cookie from the proxy, then the page's WebSocket, its
// hello, its keys, and the screen it is sent as a terminal shows it.
export class Pupil {
  constructor(proxy, token, name, className = "") {
    this.proxy = proxy;
    this.token = token;
    this.name = name;
    this.className = className;
    this.messages = [];
    this.resume = "";
    this.keys = 0;
    this.ended = "";
    this.open = false;
  }

  async connect() {
    if (!this.cookie) {
      const page = await fetchThrough(this.proxy, `/?token=${this.token}`);
      if (page.status !== 200) throw new Error(`the page answered ${page.status}: ${page.body}`);
      this.cookie = String(page.headers["set-cookie"]).split(";")[0];
    }
    this.term = new Terminal({ cols: 80, rows: 25, allowProposedApi: true });
    this.ended = "";
    const ws = new WebSocket(`wss://127.0.0.1:${this.proxy.port}/session?token=${this.token}`, {
      ca: this.proxy.ca,
      headers: { Cookie: this.cookie, Origin: this.proxy.url },
    });
    this.ws = ws;
    ws.binaryType = "nodebuffer";
    ws.on("message", (data, binary) => {
      if (binary) return this.term.write(new Uint8Array(data));
      const message = JSON.parse(data.toString());
      this.messages.push(message);
      if (message.t === "session") {
        this.server = message.server;
        this.resume = message.resume;
        this.keys = message.keys;
        this.session = message.id;
      }
      if (message.t === "end") this.ended = message.why;
    });
    ws.on("close", () => (this.open = false));
    ws.on("error", () => (this.open = false));
    await new Promise((resolve, reject) => {
      ws.once("open", resolve);
      ws.once("error", reject);
    });
    this.open = true;
    const hello = new URLSearchParams({ name: this.name, class: this.className });
    if (this.resume) {
      hello.set("resume", this.resume);
      hello.set("keys", String(this.keys));
    }
    this.send("h", Buffer.from(hello.toString()));
    this.send("r", Buffer.from([0, 80, 0, 25]));
  }

  send(type, bytes) {
    this.ws.send(Buffer.concat([Buffer.from(type), bytes]));
  }

  type(text) {
    const bytes = Buffer.from(text, "utf8");
    this.keys += bytes.length;
    this.send("i", bytes);
  }

  screen() {
    const buffer = this.term.buffer.active;
    const rows = [];
    for (let r = 0; r < 25; ++r) rows.push(buffer.getLine(r)?.translateToString(true) ?? "");
    return rows.join("\n");
  }

  // xterm.js takes what it is written a moment later: the screen is read once it has.
  async shows(text) {
    await new Promise((resolve) => this.term.write("", resolve));
    return this.screen().includes(text);
  }

  async waitForText(text, timeout = TIMEOUT) {
    try {
      await until(() => this.shows(text), `"${text}"`, timeout);
    } catch (error) {
      throw new Error(`${this.name}: "${text}" never showed; the screen:\n${this.screen()}`);
    }
  }

  close() {
    this.ws?.terminate();
  }
}

export const TEST_PROMPT = "Для вызова теста введите его номер N=";
const ANSWER_PROMPT = "Введите номер правильного ответа: N=";
const NEXT_PROMPT = "Для перехода к следующему вопросу введите число 1.";
export const LAST_PROMPT = "Для выхода из программы введите число 1.";

// Test 10 from the launcher's prompt, answered as given, to its last prompt and back.
export async function playTest10(pupil, answers) {
  pupil.type("10\r");
  for (let q = 0; q < 5; ++q) {
    await pupil.waitForText(`Вопрос №${q + 1}.`);
    await pupil.waitForText(ANSWER_PROMPT);
    pupil.type(`${answers[q]}\r`);
    if (q < 4) {
      await pupil.waitForText(NEXT_PROMPT);
      pupil.type("1\r");
    }
  }
  await pupil.waitForText(LAST_PROMPT, 60000);
  pupil.type("1\r");
  await until(async () => !(await pupil.shows(LAST_PROMPT)) && (await pupil.shows(TEST_PROMPT)), "the launcher's prompt again");
}

export { userInfo };
