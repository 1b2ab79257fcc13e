// The page of kvizor-web: an 80 x 25 terminal joined to the pupil's session on the
// server, and the speaker's tones played with Web Audio.
//
// To the server, binary messages: 'h' and the hello (the pupil's name and class, the
// session to come back to and how many key bytes of it were sent, as a query string),
// 'i' and the bytes of keys, 'r' and the size (columns and rows, two bytes each,
// big-endian). From it, the terminal's bytes as binary messages, and JSON text messages
// with "t": session (the session joined: its id, the key to come back with, the key
// bytes the server has, the display mode, whether a test runs), beat (every two
// seconds: the link is alive; the server's clock and key count), mode, test, and end
// (why the session ended, before the close).
//
// The server keeps the screen and answers the programs' questions to the terminal, so
// the terminal here answers none of them: everything it sends is a key.
"use strict";

(function () {
  const COLS = 80;
  const ROWS = 25;
  const TIMER_CLOCK = 1193181;
  // Tones are played this long at least after the moment the program gave them, and
  // longer on a link whose delay varies: a late message still lands at its moment, so
  // network jitter never changes a tone's length.
  const LEAST_LEAD = 0.2;
  const MOST_LEAD = 2.5;
  const LEAD_MARGIN = 0.08;
  const JITTER_ALLOWANCE = 2;
  const JITTER_WINDOW_MS = 60000;
  // A tone after this much silence starts a new tune, timed afresh.
  const NEW_TUNE_NANOS = 1000000000n;
  const TONE_OSC = 5379;
  // Keys go in messages of at most this many bytes, well under the server's longest
  // message (4096 by default), so that a paste arrives whole, in pieces, at the pace the
  // server takes keys.
  const KEYS_PER_MESSAGE = 1024;
  const LINK_LOST_MS = 4500;
  const CTRL_BREAK = "\x1c";
  const STORE = "kvizor." + location.host + ".";

  const statusBox = document.getElementById("status");
  const statusText = document.getElementById("status-text");
  const again = document.getElementById("again");
  const linkLine = document.getElementById("link-line");
  const soundLine = document.getElementById("sound-line");
  const screenBox = document.getElementById("screen");
  const namesForm = document.getElementById("names");
  const pupilLine = document.getElementById("pupil-line");

  const stored = {
    get(name) {
      try {
        return localStorage.getItem(STORE + name) || "";
      } catch {
        return "";
      }
    },
    set(name, value) {
      try {
        if (value) localStorage.setItem(STORE + name, value);
        else localStorage.removeItem(STORE + name);
      } catch {
        // A browser that keeps nothing asks again next time.
      }
    },
  };

  const term = new Terminal({
    cols: COLS,
    rows: ROWS,
    fontFamily: '"Kvizor Mono", monospace',
    fontSize: 16,
    scrollback: 0,
    cursorBlink: true,
    customGlyphs: true,
    drawBoldTextInBrightColors: false,
    // The PC's sixteen colours, as the server's copy of the screen has them.
    theme: {
      background: "#000000",
      foreground: "#aaaaaa",
      black: "#000000",
      red: "#aa0000",
      green: "#00aa00",
      yellow: "#aa5500",
      blue: "#0000aa",
      magenta: "#aa00aa",
      cyan: "#00aaaa",
      white: "#aaaaaa",
      brightBlack: "#555555",
      brightRed: "#ff5555",
      brightGreen: "#55ff55",
      brightYellow: "#ffff55",
      brightBlue: "#5555ff",
      brightMagenta: "#ff55ff",
      brightCyan: "#55ffff",
      brightWhite: "#ffffff",
    },
  });
  window.kvizorTerm = term;

  // ---------------------------------------------------------------- layout

  // The terminal keeps its proportions and takes the window's whole width, or its whole
  // height where that is the less (the footer below it; the lines lie over it). The
  // font is chosen near the size that fits, for glyphs drawn at their size, and the
  // terminal, as drawn at it, then scaled to fit exactly. DejaVu Sans Mono's cell is
  // 0.602 of the size wide and about 1.17 high.
  const footer = document.querySelector("footer");

  function room() {
    return {
      width: Math.max(1, window.innerWidth - 8),
      height: Math.max(1, window.innerHeight - 8 - footer.offsetHeight),
    };
  }

  function fit() {
    const { width, height } = room();
    const size = Math.max(4, Math.min(40, Math.floor(Math.min(width / (COLS * 0.602), height / (ROWS * 1.17)))));
    if (term.options.fontSize !== size) term.options.fontSize = size;
    scaleScreen();
    // The renderer may take the new size on its next frame.
    requestAnimationFrame(scaleScreen);
  }

  function scaleScreen() {
    const element = term.element;
    const drawn = element && element.querySelector(".xterm-screen");
    // The terminal's own size, which a transform does not change.
    const naturalWidth = drawn ? drawn.offsetWidth : 0;
    const naturalHeight = drawn ? drawn.offsetHeight : 0;
    if (naturalWidth === 0 || naturalHeight === 0) return;
    const { width, height } = room();
    const scale = Math.min(width / naturalWidth, height / naturalHeight);
    element.style.transformOrigin = "0 0";
    element.style.transform = "scale(" + scale + ")";
    screenBox.style.width = naturalWidth * scale + "px";
    screenBox.style.height = naturalHeight * scale + "px";
  }
  window.addEventListener("resize", fit);

  // The launcher's 40-column screen fills the width, as the PC's 40-column mode did.
  function setMode(mode) {
    screenBox.classList.toggle("columns-40", mode === 40);
    window.kvizorMode = mode;
  }

  // ---------------------------------------------------------------- the speaker

  // Made and resumed only on a real key or click: browsers allow sound only then.
  const speaker = {
    audio: null,
    anchor: null, // { nanos, time }: a program moment and the audio time it maps to
    oscillator: null,
    lastNanos: 0n,

    start() {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return;
      if (!this.audio) {
        this.audio = new Context();
        this.gain = this.audio.createGain();
        this.gain.gain.value = 0.08;
        this.gain.connect(this.audio.destination);
        this.audio.addEventListener("statechange", () => this.showBlocked(false));
      }
      if (this.audio.state === "suspended") this.audio.resume().catch(() => {});
    },

    running() {
      return this.audio !== null && this.audio.state === "running";
    },

    showBlocked(toneCame) {
      if (this.running()) soundLine.hidden = true;
      else if (toneCame) soundLine.hidden = false;
    },

    tone(nanos, divisor) {
      this.showBlocked(true);
      const audio = this.audio;
      if (!audio) return;
      if (this.anchor === null || (this.oscillator === null && nanos - this.lastNanos > NEW_TUNE_NANOS)) {
        this.anchor = { nanos, time: audio.currentTime + link.lead(nanos) };
      }
      this.lastNanos = nanos;
      let at = this.anchor.time + Number(nanos - this.anchor.nanos) / 1e9;
      // Later than any lead allowed for: the rest of the tune moves on with it, rather
      // than every tone after it coming at once.
      if (at < audio.currentTime + 0.01) {
        this.anchor.time += audio.currentTime + 0.02 - at;
        at = audio.currentTime + 0.02;
      }
      if (divisor > 0) {
        const frequency = TIMER_CLOCK / divisor;
        if (this.oscillator === null) {
          this.oscillator = audio.createOscillator();
          this.oscillator.type = "square";
          this.oscillator.frequency.setValueAtTime(frequency, at);
          this.oscillator.connect(this.gain);
          this.oscillator.start(at);
        } else {
          // The same oscillator takes the new pitch at its moment: no gap between tones.
          this.oscillator.frequency.setValueAtTime(frequency, at);
        }
      } else if (this.oscillator !== null) {
        this.oscillator.stop(at);
        this.oscillator = null;
      }
    },

    beep() {
      const audio = this.audio;
      if (!audio) return;
      const beeper = audio.createOscillator();
      beeper.type = "square";
      beeper.frequency.value = 880;
      beeper.connect(this.gain);
      beeper.start();
      beeper.stop(audio.currentTime + 0.15);
    },
  };

  // ESC ] 5379 ; tone ; NANOS ; DIVISOR BEL: a change of the speaker at a moment of the
  // program's monotonic clock, from KVIZOR_SPEAKER=osc. It is never shown.
  term.parser.registerOscHandler(TONE_OSC, (data) => {
    const match = /^tone;(\d{1,20});(\d{1,5})$/.exec(data);
    if (match) {
      const nanos = BigInt(match[1]);
      link.heard(nanos);
      speaker.tone(nanos, Number(match[2]));
    }
    return true;
  });
  term.onBell(() => speaker.beep());

  // The server answers the programs' questions; the page answers none (device
  // attributes, cursor and status reports, mode and colour questions).
  const answered = () => true;
  term.parser.registerCsiHandler({ final: "c" }, answered);
  term.parser.registerCsiHandler({ prefix: ">", final: "c" }, answered);
  term.parser.registerCsiHandler({ final: "n" }, answered);
  term.parser.registerCsiHandler({ prefix: "?", final: "n" }, answered);
  term.parser.registerCsiHandler({ intermediates: "$", final: "p" }, answered);
  term.parser.registerCsiHandler({ prefix: "?", intermediates: "$", final: "p" }, answered);
  term.parser.registerDcsHandler({ intermediates: "$", final: "q" }, answered);
  term.parser.registerOscHandler(4, (data) => data.split(";").some((part) => part === "?"));
  for (const colour of [10, 11, 12]) term.parser.registerOscHandler(colour, (data) => data.includes("?"));

  // ---------------------------------------------------------------- the link

  // How late the server's messages come: the least delay seen and how much more the
  // others took, from the server's clock in each beat and tone, over the last minute.
  const link = {
    samples: [], // { at: performance time in ms, offset: arrival less the server's moment, s }

    heard(nanos) {
      const now = performance.now();
      this.samples.push({ at: now, offset: now / 1000 - Number(nanos) / 1e9 });
      while (this.samples.length > 0 && now - this.samples[0].at > JITTER_WINDOW_MS) this.samples.shift();
    },

    // How far ahead of the audio clock a tone given at `nanos` must be scheduled so
    // that every message of its tune, however late, is in time. The spread seen over a
    // few beats falls short of the link's worst, so twice as much is allowed: a late
    // message would cut a tone short, a longer lead only starts the tune later.
    lead(nanos) {
      if (this.samples.length < 2) return LEAST_LEAD;
      let least = Infinity;
      let most = -Infinity;
      for (const s of this.samples) {
        least = Math.min(least, s.offset);
        most = Math.max(most, s.offset);
      }
      const jitter = most - least;
      const fastest = Number(nanos) / 1e9 + least; // when the tone's message came at the least delay
      const lateBy = performance.now() / 1000 - fastest; // how much later this one came
      const lead = JITTER_ALLOWANCE * jitter - lateBy + LEAD_MARGIN;
      return Math.min(MOST_LEAD, Math.max(LEAST_LEAD, lead));
    },
  };
  window.kvizorLink = link;

  let socket = null;
  let session = null; // { id, resume }
  let lastHeard = 0;
  let retryMs = 250;
  let retryTimer = null;
  let testRunning = false;
  let ended = false;
  // Key bytes of this session sent from this page and not yet known to have arrived,
  // with the count of all the session's key bytes before them: sent again on a return.
  let unconfirmed = new Uint8Array(0);
  let confirmedKeys = 0;
  let waitingKeys = []; // typed while the link is down
  const encoder = new TextEncoder();

  function sendMessage(type, bytes) {
    const message = new Uint8Array(bytes.length + 1);
    message[0] = type.charCodeAt(0);
    message.set(bytes, 1);
    socket.send(message);
  }

  function linkUp() {
    return socket !== null && socket.readyState === WebSocket.OPEN && session !== null;
  }

  function sendKeys(bytes) {
    if (!linkUp()) {
      waitingKeys.push(bytes);
      return;
    }
    for (let at = 0; at < bytes.length; at += KEYS_PER_MESSAGE) {
      const piece = bytes.subarray(at, at + KEYS_PER_MESSAGE);
      sendMessage("i", piece);
      const grown = new Uint8Array(unconfirmed.length + piece.length);
      grown.set(unconfirmed);
      grown.set(piece, unconfirmed.length);
      unconfirmed = grown;
    }
  }

  function confirm(keys) {
    const arrived = keys - confirmedKeys;
    if (arrived <= 0) return;
    unconfirmed = unconfirmed.slice(Math.min(arrived, unconfirmed.length));
    confirmedKeys = keys;
  }

  // For the page's tests: the key bytes of this session sent, and those the server has.
  window.kvizorKeys = () => ({ sent: confirmedKeys + unconfirmed.length, confirmed: confirmedKeys });

  term.onData((data) => sendKeys(encoder.encode(data)));
  term.onBinary((data) => sendKeys(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));

  // Real keys and clicks start the sound. Ctrl+Break is the PC's break: browsers give
  // it as Ctrl+Pause (key "Pause", code "Pause") or, as Windows names it, key "Cancel";
  // it goes as Ctrl+\, which the programs' terminal takes for it. Pause alone is no key.
  term.attachCustomKeyEventHandler((event) => {
    if (event.type !== "keydown") return true;
    speaker.start();
    const pause = event.code === "Pause" || event.key === "Pause";
    if (event.key === "Cancel" || (pause && event.ctrlKey)) {
      event.preventDefault();
      sendKeys(encoder.encode(CTRL_BREAK));
      return false;
    }
    if (pause) {
      event.preventDefault();
      return false;
    }
    return true;
  });
  screenBox.addEventListener("pointerdown", () => {
    speaker.start();
    term.focus();
  });

  const ENDINGS = {
    ended: "Работа с Квизором закончена. Нажмите Enter, чтобы начать снова.",
    full: "Все места в классе заняты. Попробуйте немного позже.",
    idle: "Сеанс закрыт: слишком долго не было нажатий клавиш.",
    taken: "Этот сеанс открыт в другой вкладке или в другом окне.",
    teacher: "Учитель завершил ваш сеанс.",
    stopping: "Сервер остановлен. Когда учитель запустит его снова, нажмите «Попробовать снова».",
    failed: "Тесты не удалось запустить. Скажите учителю.",
    refused: "Этот адрес больше не открывает класс. Откройте адрес, который дал учитель.",
    malformed: "Страница и сервер не поняли друг друга. Обновите страницу.",
  };

  // What the button under the message says, where "Начать снова" would be wrong.
  const AGAIN = {
    full: "Попробовать снова",
    taken: "Продолжить здесь",
    stopping: "Попробовать снова",
    failed: "Попробовать снова",
    malformed: "Попробовать снова",
  };

  function showStatus(text, button = "Начать снова") {
    statusText.textContent = text;
    again.textContent = button;
    statusBox.hidden = false;
    again.focus();
  }

  function showLink(text) {
    linkLine.textContent = text;
    linkLine.hidden = !text;
  }

  function hello() {
    const query = new URLSearchParams({ name: stored.get("pupil"), class: stored.get("class") });
    if (session) {
      query.set("resume", session.resume);
      query.set("keys", String(confirmedKeys));
    } else if (stored.get("session")) {
      query.set("resume", stored.get("session"));
    }
    return encoder.encode(query.toString());
  }

  function onControl(message) {
    switch (message.t) {
      case "session": {
        const same = session !== null && session.id === message.id;
        session = { id: message.id, resume: message.resume };
        stored.set("session", message.resume);
        if (same) {
          // Whatever of ours did not arrive before the link went goes again.
          const arrived = message.keys - confirmedKeys;
          const missing = unconfirmed.slice(Math.max(0, arrived));
          confirmedKeys = message.keys;
          unconfirmed = new Uint8Array(0);
          if (missing.length > 0) sendKeys(missing);
        } else {
          confirmedKeys = message.keys;
          unconfirmed = new Uint8Array(0);
        }
        for (const bytes of waitingKeys) sendKeys(bytes);
        waitingKeys = [];
        setMode(message.mode);
        testRunning = message.test === true;
        showLink("");
        retryMs = 250;
        break;
      }
      case "beat":
        if (message.at) link.heard(BigInt(message.at));
        if (typeof message.keys === "number") confirm(message.keys);
        break;
      case "mode":
        setMode(message.mode);
        break;
      case "test":
        testRunning = message.running === true;
        break;
      case "end":
        ended = true;
        testRunning = false;
        if (message.why === "ended" || message.why === "teacher") stored.set("session", "");
        showLink("");
        showStatus(ENDINGS[message.why] || "Сеанс закрыт сервером.", AGAIN[message.why]);
        break;
      default:
        break;
    }
  }

  const LINK_LOST = "Связь потеряна, восстанавливаю...";

  function connect() {
    retryTimer = null;
    statusBox.hidden = true;
    ended = false;
    const token = new URLSearchParams(location.search).get("token");
    const url =
      (location.protocol === "https:" ? "wss://" : "ws://") +
      location.host +
      "/session" +
      (token ? "?token=" + encodeURIComponent(token) : "");
    const ws = new WebSocket(url);
    ws.binaryType = "arraybuffer";
    socket = ws;
    lastHeard = Date.now();
    let opened = false;
    ws.onopen = () => {
      if (socket !== ws) return;
      opened = true;
      lastHeard = Date.now();
      sendMessage("h", hello());
      sendMessage("r", new Uint8Array([COLS >> 8, COLS & 0xff, ROWS >> 8, ROWS & 0xff]));
      term.focus();
    };
    ws.onmessage = (event) => {
      if (socket !== ws) return;
      lastHeard = Date.now();
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
      else onControl(JSON.parse(event.data));
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      if (ended) return;
      // Lost, not ended: the session waits on the server, and the page goes back to it.
      showLink(LINK_LOST);
      if (!opened) checkRefused();
      retry();
    };
  }

  function retry() {
    if (retryTimer || ended) return;
    retryTimer = setTimeout(connect, retryMs);
    retryMs = Math.min(5000, retryMs * 2);
  }

  // A socket given up on is let go at once: a dead link may never finish its close,
  // and the page does not wait for it. Its session waits on the server.
  function abandon() {
    letGo();
    showLink(LINK_LOST);
    retry();
  }

  function letGo() {
    const dead = socket;
    socket = null;
    if (!dead) return;
    dead.onopen = dead.onmessage = dead.onclose = null;
    dead.close();
  }

  // A socket the server would not open, when the page itself is now refused, is a
  // token that no longer opens the class (the server was started with another).
  function checkRefused() {
    fetch(location.href, { method: "HEAD", cache: "no-store" })
      .then((response) => {
        if (response.status !== 403 || ended) return;
        ended = true;
        if (retryTimer) clearTimeout(retryTimer);
        retryTimer = null;
        letGo();
        showLink("");
        showStatus(ENDINGS.refused, "Попробовать снова");
      })
      .catch(() => {});
  }

  // The server speaks every two seconds at least: a link silent for longer than two
  // beats is dead, whatever the browser thinks of it, and so is one that does not open.
  setInterval(() => {
    if (!socket || Date.now() - lastHeard <= LINK_LOST_MS) return;
    if (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING) abandon();
  }, 250);

  window.addEventListener("beforeunload", (event) => {
    if (!testRunning) return;
    event.preventDefault();
    event.returnValue = "";
  });

  function startAgain() {
    session = null;
    confirmedKeys = 0;
    unconfirmed = new Uint8Array(0);
    waitingKeys = [];
    term.reset();
    if (retryTimer) clearTimeout(retryTimer);
    connect();
  }
  again.addEventListener("click", startAgain);

  // ---------------------------------------------------------------- the pupil's name

  function showPupil() {
    const name = stored.get("pupil");
    const className = stored.get("class");
    pupilLine.querySelector("#pupil-name").textContent = className ? name + ", " + className : name;
    pupilLine.hidden = false;
  }

  function start() {
    namesForm.hidden = true;
    screenBox.hidden = false;
    document.body.classList.add("playing");
    showPupil();
    term.open(screenBox);
    fit();
    connect();
  }

  namesForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const name = namesForm.elements.pupil.value.trim();
    if (!name) {
      namesForm.elements.pupil.focus();
      return;
    }
    stored.set("pupil", name);
    stored.set("class", namesForm.elements.class.value.trim());
    start();
  });

  // Another pupil at this browser starts a session of their own.
  document.getElementById("change-pupil").addEventListener("click", () => {
    stored.set("pupil", "");
    stored.set("session", "");
    testRunning = false;
    location.reload();
  });

  document.fonts.load('16px "Kvizor Mono"').finally(() => {
    if (stored.get("pupil")) {
      start();
    } else {
      namesForm.hidden = false;
      namesForm.elements.class.value = stored.get("class");
      namesForm.elements.pupil.focus();
    }
  });
})();
