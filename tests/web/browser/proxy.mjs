// A TCP proxy on 127.0.0.1 between the browser and kvizor-web, for links that are worse
// than loopback: the server's bytes held back a random 0 to jitterMs each chunk (in
// order, as TCP keeps it), all traffic frozen and let go again, or every connection
// dropped and new ones refused for a while.
import { createServer, createConnection } from "node:net";

export class JitterProxy {
  constructor(serverPort, { jitterMs = 0 } = {}) {
    this.serverPort = serverPort;
    this.jitterMs = jitterMs;
    this.port = 0;
    this.frozen = false;
    this.pipes = new Set();
    this.listener = null;
  }

  // Listens on a port of its own, the same one again after a restore.
  listen() {
    this.listener = createServer({ allowHalfOpen: true }, (page) => this.join(page));
    return new Promise((resolve, reject) => {
      this.listener.once("error", reject);
      this.listener.listen(this.port, "127.0.0.1", () => {
        this.port = this.listener.address().port;
        resolve();
      });
    });
  }

  // The server's address for pupils, through the proxy.
  url(serverUrl) {
    const url = new URL(serverUrl);
    url.port = String(this.port);
    return url.toString();
  }

  join(page) {
    const server = createConnection({ port: this.serverPort, host: "127.0.0.1", allowHalfOpen: true });
    page.setNoDelay(true);
    server.setNoDelay(true);
    const pipe = {
      page,
      server,
      // Each direction's chunks waiting, with the moment each may go; null is its end.
      toServer: { out: server, queue: [], timer: null, last: 0, jitter: false, ended: false },
      toPage: { out: page, queue: [], timer: null, last: 0, jitter: true, ended: false },
    };
    this.pipes.add(pipe);
    const finish = (way) => {
      if (way.ended) return;
      way.ended = true;
      this.carry(way, null);
    };
    page.on("data", (chunk) => this.carry(pipe.toServer, chunk));
    server.on("data", (chunk) => this.carry(pipe.toPage, chunk));
    page.on("end", () => finish(pipe.toServer));
    server.on("end", () => finish(pipe.toPage));
    page.on("error", () => server.destroy());
    server.on("error", () => page.destroy());
    page.on("close", () => {
      finish(pipe.toServer);
      if (server.destroyed) this.pipes.delete(pipe);
    });
    server.on("close", () => {
      finish(pipe.toPage);
      if (page.destroyed) this.pipes.delete(pipe);
    });
  }

  carry(way, chunk) {
    const now = Date.now();
    const delay = way.jitter ? Math.random() * this.jitterMs : 0;
    way.last = Math.max(way.last, now + delay);
    way.queue.push({ at: way.last, chunk });
    this.pump(way);
  }

  pump(way) {
    clearTimeout(way.timer);
    way.timer = null;
    if (this.frozen || way.lost) return;
    const now = Date.now();
    while (way.queue.length > 0 && way.queue[0].at <= now) {
      const { chunk } = way.queue.shift();
      if (way.out.destroyed || way.out.writableEnded) continue;
      if (chunk === null) way.out.end();
      else way.out.write(chunk);
    }
    if (way.queue.length > 0) way.timer = setTimeout(() => this.pump(way), way.queue[0].at - now);
  }

  // Nothing goes either way, as when a cable is pulled; connections are still taken.
  freeze() {
    this.frozen = true;
    for (const pipe of this.pipes) for (const way of [pipe.toServer, pipe.toPage]) clearTimeout(way.timer);
  }

  // What was held goes on, as after the cable is back: TCP kept it all. Or, with lose,
  // the connections made so far stay silent for good, as when a router that lost its
  // connections' state comes back, and only new ones go.
  thaw({ lose = false } = {}) {
    this.frozen = false;
    const now = Date.now();
    for (const pipe of this.pipes) {
      for (const way of [pipe.toServer, pipe.toPage]) {
        if (lose) way.lost = true;
        for (const item of way.queue) item.at = Math.max(item.at, now);
        way.last = Math.max(way.last, now);
        this.pump(way);
      }
    }
  }

  // Every connection reset, and no new one taken until restore.
  async drop() {
    const closed = new Promise((resolve) => this.listener.close(resolve));
    this.dropAll();
    await closed;
  }

  dropAll() {
    for (const pipe of [...this.pipes]) {
      for (const way of [pipe.toServer, pipe.toPage]) clearTimeout(way.timer);
      pipe.page.resetAndDestroy();
      pipe.server.resetAndDestroy();
      this.pipes.delete(pipe);
    }
  }

  restore() {
    return this.listen();
  }

  async close() {
    this.frozen = false;
    this.dropAll();
    if (this.listener?.listening) await new Promise((resolve) => this.listener.close(resolve));
  }
}
