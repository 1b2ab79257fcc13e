// The page of kvizor-web: an 80 x 25 terminal joined to one session on the server, and
// the speaker's tones played with Web Audio.
//
// To the server, binary messages: 'i' and the bytes of keys, 'r' and the size (columns
// and rows, two bytes each, big-endian). From it, the terminal's bytes; the close frame
// says why the session ended ("ended": the launcher ended).
"use strict";

(function () {
  const COLS = 80;
  const ROWS = 25;
  const TIMER_CLOCK = 1193181;
  // Tones are played this long after the moment the program gave them, so that a late
  // message still lands at its moment: network jitter never changes a tone's length.
  const LATENCY = 0.2;
  // A tone after this much silence starts a new tune, timed afresh.
  const NEW_TUNE_NANOS = 1000000000n;
  const TONE_OSC = 5379;

  const statusBox = document.getElementById("status");
  const statusText = document.getElementById("status-text");
  const again = document.getElementById("again");

  const term = new Terminal({
    cols: COLS,
    rows: ROWS,
    fontFamily: '"Kvizor Mono", monospace',
    fontSize: fittingFontSize(),
    scrollback: 0,
    cursorBlink: true,
    customGlyphs: true,
    drawBoldTextInBrightColors: false,
    theme: { background: "#000000", foreground: "#aaaaaa" },
  });
  window.kvizorTerm = term;

  function fittingFontSize() {
    // DejaVu Sans Mono's cell is about 0.6 of the size wide and 1.17 high.
    const byWidth = (window.innerWidth - 16) / (COLS * 0.61);
    const byHeight = (window.innerHeight - 80) / (ROWS * 1.2);
    return Math.max(8, Math.min(40, Math.floor(Math.min(byWidth, byHeight))));
  }
  window.addEventListener("resize", () => {
    term.options.fontSize = fittingFontSize();
  });

  // The speaker, started by the pupil's first key: browsers allow sound only then.
  const speaker = {
    audio: null,
    anchor: null, // { nanos, time }: a program moment and the audio time it maps to
    oscillator: null,
    lastNanos: 0n,

    start() {
      if (this.audio) return;
      const Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return;
      this.audio = new Context();
      this.gain = this.audio.createGain();
      this.gain.gain.value = 0.08;
      this.gain.connect(this.audio.destination);
    },

    tone(nanos, divisor) {
      const audio = this.audio;
      if (!audio) return;
      if (this.anchor === null || (this.oscillator === null && nanos - this.lastNanos > NEW_TUNE_NANOS)) {
        this.anchor = { nanos, time: audio.currentTime + LATENCY };
      }
      this.lastNanos = nanos;
      const at = this.anchor.time + Number(nanos - this.anchor.nanos) / 1e9;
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
    if (match) speaker.tone(BigInt(match[1]), Number(match[2]));
    return true;
  });
  term.onBell(() => speaker.beep());

  let socket = null;
  const encoder = new TextEncoder();
  // Keys go in messages of at most this many bytes, well under the server's longest
  // message (4096 by default), so that a paste arrives whole, in pieces, at the pace the
  // server takes keys.
  const KEYS_PER_MESSAGE = 1024;

  function send(type, bytes) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    const message = new Uint8Array(bytes.length + 1);
    message[0] = type.charCodeAt(0);
    message.set(bytes, 1);
    socket.send(message);
  }

  function sendKeys(bytes) {
    for (let at = 0; at < bytes.length; at += KEYS_PER_MESSAGE) send("i", bytes.subarray(at, at + KEYS_PER_MESSAGE));
  }

  term.onData((data) => {
    speaker.start();
    sendKeys(encoder.encode(data));
  });
  term.onBinary((data) => {
    speaker.start();
    sendKeys(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff));
  });

  function showStatus(text) {
    statusText.textContent = text;
    statusBox.hidden = false;
    again.focus();
  }

  function connect() {
    statusBox.hidden = true;
    term.reset();
    const token = new URLSearchParams(location.search).get("token");
    const url =
      (location.protocol === "https:" ? "wss://" : "ws://") +
      location.host +
      "/session" +
      (token ? "?token=" + encodeURIComponent(token) : "");
    const ws = new WebSocket(url);
    ws.binaryType = "arraybuffer";
    socket = ws;
    ws.onopen = () => {
      send("r", new Uint8Array([COLS >> 8, COLS & 0xff, ROWS >> 8, ROWS & 0xff]));
      term.focus();
    };
    ws.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
    };
    ws.onclose = (event) => {
      if (socket !== ws) return;
      socket = null;
      if (event.code === 1000 && event.reason === "ended") {
        showStatus("Работа с Квизором закончена. Нажмите Enter, чтобы начать снова.");
      } else if (event.reason) {
        showStatus("Сеанс закрыт сервером: " + event.reason);
      } else {
        showStatus("Связь с сервером прервалась.");
      }
    };
  }

  again.addEventListener("click", connect);

  document.fonts.load('16px "Kvizor Mono"').finally(() => {
    term.open(document.getElementById("screen"));
    connect();
  });
})();
