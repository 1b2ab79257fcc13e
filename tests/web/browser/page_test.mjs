// kvizor-web's page in a real browser (chromium or firefox, as KVIZOR_BROWSER says), as a
// pupil uses it: the title screen, a whole test with its tune, the hand-back to the
// launcher, the end, and the tab closed.
import assert from "node:assert/strict";
import { existsSync, readlinkSync } from "node:fs";
import { after, before, test } from "node:test";
import {
  BROWSER,
  cellColours,
  launchBrowser,
  openPage,
  openPupil,
  runTest10,
  sessionAlive,
  screenRows,
  startServer,
  typeLine,
  until,
  waitForText,
} from "./harness.mjs";

const TEST_PROMPT = "Для вызова теста введите его номер N=";
const EXIT_PROMPT = "Для выхода из программы нажмите Enter.";
const ANSWER_PROMPT = "Введите номер правильного ответа: N=";
const TIMER_CLOCK = 1193181;

// The PC's colour numbers as the terminal's palette indexes.
const PC_TO_TERMINAL = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15];

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  // The tests ran in the browser they were asked to run in.
  assert.match(await browser.version(), BROWSER === "firefox" ? /^firefox\//i : /chrom/i);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// The tone a Tone(f) sounds: the timer's clock over the divisor it loads.
function played(frequency) {
  return TIMER_CLOCK / Math.floor(TIMER_CLOCK / frequency);
}

// What the page told its oscillators for the tune that began at the n-th oscillator.
async function tuneOf(page, id) {
  return page.evaluate((id) => window.kvizorAudioLog.filter((e) => e.id === id), id);
}

function checkTune(events, frequencies, heldSeconds) {
  const starts = events.filter((e) => e.what === "start");
  const changes = events.filter((e) => e.what === "frequency");
  const stops = events.filter((e) => e.what === "stop");
  assert.equal(starts.length, 1, JSON.stringify(events));
  assert.equal(stops.length, 1, JSON.stringify(events));
  assert.equal(starts[0].type, "square");
  // One oscillator for the whole tune, its pitch changed at each tone's moment: no gap.
  assert.deepEqual(
    changes.map((e) => e.value),
    frequencies.map(played),
  );
  assert.equal(changes[0].time, starts[0].time);
  const moments = [...changes.map((e) => e.time), stops[0].time];
  if (process.env.KVIZOR_WEB_SHOW_TUNES) console.log(moments.slice(1).map((m, i) => (m - moments[i]).toFixed(6)).join(" "));
  for (let i = 1; i < moments.length; ++i) {
    const held = moments[i] - moments[i - 1];
    assert.ok(Math.abs(held - heldSeconds) < 0.05, `tone ${i} held ${held} s, not ${heldSeconds} s`);
  }
  // Scheduled ahead of the audio clock, never in its past.
  for (const e of [...changes, ...stops]) assert.ok(e.time >= e.now, JSON.stringify(e));
}

test("the title screen in its colours, the launcher's blue background", async () => {
  const page = await openPage(browser, server.url);
  await waitForText(page, TEST_PROMPT);
  const rows = await screenRows(page);
  const expected = [
    ["Программа Kvizor, 1997 г.", 15],
    ["Сборник тестов по информатике. Шк.№2790.", 10],
    ["Тесты имеют номера от 1 до 10.", 13],
    ["В каждом тесте по 5 вопросов.", 14],
    ["Прерывание программы - Ctrl-Break.", 7],
    ["Темы тестов:", 12],
    ["ТЕСТ10 - Алгоритмы.", 11],
    [TEST_PROMPT, 15],
  ];
  for (const [text, colour] of expected) {
    const row = rows.indexOf(text);
    assert.ok(row >= 0, `no row "${text}" in:\n${rows.join("\n")}`);
    const cell = await cellColours(page, row, 0);
    assert.equal(cell.fg, PC_TO_TERMINAL[colour], `colour of "${text}"`);
    assert.equal(cell.bg, 0, `background of "${text}"`);
  }
  // Palette entry 0, which every cell's background uses, is the launcher's blue: the
  // page's terminal took the programs' OSC 4 as a real terminal does.
  // The terminal's model has it before its rows are drawn.
  const span = await page.waitForSelector(".xterm-rows > div > span");
  const background = await span.evaluate((e) => getComputedStyle(e).backgroundColor);
  assert.equal(background, "rgb(0, 0, 170)");
  await page.close();
});

test("a whole run of kvz10 with both tunes, the hand-back, the end and the page's message", async () => {
  const page = await openPage(browser, server.url);
  await waitForText(page, TEST_PROMPT);
  const group = server.groups.at(-1);

  // The rising tune: every answer right.
  await typeLine(page, "10");
  await waitForText(page, ANSWER_PROMPT);
  for (const answer of ["2 1", "3 1", "5 1", "1 1"]) await typeLine(page, answer);
  await waitForText(page, "Вопрос №5.");
  await typeLine(page, "4");
  await waitForText(page, "Ваша оценка ОТЛИЧНО.");
  await until(async () => (await tuneOf(page, 0)).some((e) => e.what === "stop"), "the rising tune's end", null, 30000);
  checkTune(await tuneOf(page, 0), [1000, 1500, 2000, 2500, 2000], 1.0);
  // The pupil's first key let the page's audio start: its clock runs, the tones sound.
  assert.deepEqual(await page.evaluate(() => window.kvizorAudioContexts.map((c) => c.state)), ["running"]);

  // Back in the launcher after the last number.
  await typeLine(page, "1");
  await waitForText(page, TEST_PROMPT);

  // The two-tone tune: one answer right.
  await typeLine(page, "10");
  await waitForText(page, ANSWER_PROMPT);
  for (const answer of ["1 1", "1 1", "1 1", "1 1"]) await typeLine(page, answer);
  await waitForText(page, "Вопрос №5.");
  await typeLine(page, "1");
  await waitForText(page, "Ваша оценка НЕУДОВЛЕТВОРИТЕЛЬНО.");
  await until(async () => (await tuneOf(page, 1)).some((e) => e.what === "stop"), "the two-tone tune's end", null, 30000);
  checkTune(await tuneOf(page, 1), [2000, 1500, 2000, 1500, 2000, 1500], 0.8);
  await typeLine(page, "1");
  await waitForText(page, TEST_PROMPT);

  // A number that names no test leads to the exit prompt; Enter ends the launcher.
  await typeLine(page, "0");
  await waitForText(page, EXIT_PROMPT);
  await typeLine(page, "");
  await page.waitForFunction(() => !document.getElementById("status").hidden, { timeout: 20000 });
  const message = await page.$eval("#status-text", (e) => e.textContent);
  assert.match(message, /закончена/);
  await until(() => !sessionAlive(group), "the session's processes to end");

  // Enter on the page's message starts again.
  await page.keyboard.press("Enter");
  await until(() => server.groups.length > 0 && server.groups.at(-1) !== group, "a new session");
  await waitForText(page, TEST_PROMPT);
  await page.close();
});

test("a closed tab's session waits its grace, then leaves no process and no folder behind", async () => {
  const briefServer = await startServer(["--grace", "1"]);
  try {
    const page = await openPage(browser, briefServer.url);
    await waitForText(page, TEST_PROMPT);
    const group = briefServer.groups.at(-1);
    const folder = readlinkSync(`/proc/${group}/cwd`);
    assert.ok(existsSync(folder));
    await typeLine(page, "10");
    await waitForText(page, ANSWER_PROMPT);
    await page.close({ runBeforeUnload: false });
    await until(() => !sessionAlive(group), "the session's processes to end", null, 4000);
    await until(() => !existsSync(folder), "the session's folder to go");
  } finally {
    await briefServer.stop();
  }
});

test("a long paste reaches the launcher whole, in pieces the server takes, the session kept", async () => {
  // Keys paced at 4096 bytes a second, so that the paste takes a few seconds, not half a minute.
  const pacedServer = await startServer(["--key-rate", "4096"]);
  try {
    const page = await openPage(browser, pacedServer.url);
    await waitForText(page, TEST_PROMPT);
    // 20 KB typed and erased at the prompt, far more than one message may hold: every
    // piece must arrive for the entry to be empty when the test's number comes.
    await page.evaluate(() => window.kvizorTerm.paste("1\x7f".repeat(10240)));
    await typeLine(page, "10");
    await waitForText(page, ANSWER_PROMPT, 60000);
    assert.ok(await page.$eval("#status", (e) => e.hidden), "the session was closed");
    // Every byte the page sent the server has, and the page sent them all.
    await until(async () => {
      const keys = await page.evaluate(() => window.kvizorKeys());
      return keys.sent === 20480 + 3 && keys.confirmed === keys.sent;
    }, "the server to count every key byte");
    await page.close();
  } finally {
    await pacedServer.stop();
  }
});

test("no sound and no reply before the pupil's first key; that key makes the sound", async () => {
  const page = await openPupil(browser, server.url, { name: "Тихая Ученица", className: "7А" });
  try {
    await waitForText(page, TEST_PROMPT);
    // Two beats since: the server has counted every key byte of this page by then.
    const beats = await page.evaluate(() => window.kvizorLink.samples.length);
    await until(async () => (await page.evaluate(() => window.kvizorLink.samples.length)) >= beats + 2, "two beats");
    assert.deepEqual(await page.evaluate(() => window.kvizorKeys()), { sent: 0, confirmed: 0 });
    assert.equal(await page.evaluate(() => window.kvizorAudioContexts.length), 0);
    await page.keyboard.press("1");
    await until(async () => (await page.evaluate(() => window.kvizorAudioContexts.length)) === 1, "the sound's context");
    await until(
      async () => (await page.evaluate(() => window.kvizorKeys())).confirmed === 1,
      "the server to count the key",
    );
  } finally {
    await page.closeAll();
  }
});

test("a line says so while the browser keeps the sound blocked, and goes once it plays", async () => {
  // A browser that refuses sound until the pupil allows it.
  const blocking = () => {
    const Real = window.AudioContext;
    window.kvizorSoundAllowed = false;
    window.AudioContext = class extends Real {
      constructor(...args) {
        super(...args);
        if (!window.kvizorSoundAllowed) super.suspend();
      }

      resume() {
        if (window.kvizorSoundAllowed) return super.resume();
        return Promise.reject(new DOMException("blocked", "NotAllowedError"));
      }
    };
  };
  const page = await openPupil(browser, server.url, { name: "Ученица без звука", className: "7А" }, blocking);
  try {
    await waitForText(page, TEST_PROMPT);
    const soundLine = () => page.$eval("#sound-line", (e) => (e.hidden ? "" : e.textContent));
    await runTest10(page);
    assert.match(await soundLine(), /не даёт звука/);
    await page.evaluate(() => (window.kvizorSoundAllowed = true));
    await page.click("#screen");
    await until(async () => (await soundLine()) === "", "the line to go");
  } finally {
    await page.closeAll();
  }
});

// The keys a browser gives for the PC's Ctrl+Break: Ctrl+Pause, and Cancel (Windows).
for (const [name, press] of [
  [
    "Ctrl+Pause",
    async (keyboard) => {
      await keyboard.down("Control");
      await keyboard.press("Pause");
      await keyboard.up("Control");
    },
  ],
  ["Ctrl+Break (Cancel)", (keyboard) => keyboard.press("Cancel")],
]) {
  test(`${name} stops a test as Ctrl-Break does; Pause alone does nothing`, async () => {
    const page = await openPupil(browser, server.url, { name: "Ученик", className: "7Б" });
    try {
      await waitForText(page, TEST_PROMPT);
      await typeLine(page, "10");
      await waitForText(page, ANSWER_PROMPT);
      await page.keyboard.press("Pause");
      await typeLine(page, "2 1");
      await waitForText(page, "Вопрос №2.");
      assert.ok(!(await screenRows(page)).some((row) => row.includes("^C")), "Pause alone broke the test");
      await press(page.keyboard);
      await waitForText(page, "^C");
      await waitForText(page, TEST_PROMPT);
    } finally {
      await page.closeAll();
    }
  });
}

// Where a row's text is drawn, and the screen's box, in the window's pixels, once the
// terminal has drawn it.
async function drawnWidths(page, start) {
  const found = await page.waitForFunction(
    (start) => {
      const box = document.getElementById("screen").getBoundingClientRect();
      for (const span of document.querySelectorAll(".xterm-rows > div > span")) {
        if (!span.textContent.startsWith(start)) continue;
        const range = document.createRange();
        range.selectNodeContents(span);
        const text = range.getBoundingClientRect();
        return {
          box: [box.left, box.top, box.width, box.height],
          text: [text.left, text.width],
          length: [...span.textContent.trimEnd()].length,
        };
      }
      return null;
    },
    { timeout: 20000, polling: 50 },
    start,
  );
  return found.jsonValue();
}

test("the launcher's 40 columns across the whole width, a test's 80 columns as they are", async () => {
  const page = await openPupil(browser, server.url, { name: "Ученица", className: "7А" });
  try {
    await page.setViewport({ width: 1280, height: 800 });
    await waitForText(page, TEST_PROMPT);
    // The window's width or height is taken whole, with the PC's proportions, once
    // the page has taken the window's new size.
    await page.waitForFunction(
      () => {
        const box = document.getElementById("screen").getBoundingClientRect();
        return box.width > 1280 - 12 || box.height > 800 - 40;
      },
      { timeout: 20000, polling: 50 },
    );
    assert.ok(await page.$eval("#screen", (e) => e.classList.contains("columns-40")));
    // The title's second row is 40 characters: it spans the screen.
    const title = await drawnWidths(page, "Сборник тестов по информатике.");
    assert.equal(title.length, 40);
    const [left, , width] = title.box;
    assert.ok(Math.abs(title.text[0] - left) < 2 && Math.abs(title.text[1] - width) < width * 0.01, JSON.stringify(title));

    await typeLine(page, "10");
    await waitForText(page, ANSWER_PROMPT);
    assert.ok(!(await page.$eval("#screen", (e) => e.classList.contains("columns-40"))));
    const prompt = await drawnWidths(page, ANSWER_PROMPT);
    const perColumn = prompt.text[1] / prompt.length;
    assert.ok(Math.abs(perColumn * 80 - prompt.box[2]) < prompt.box[2] * 0.01, JSON.stringify(prompt));
  } finally {
    await page.closeAll();
  }
});

test("on a phone the terminal takes the whole width, its footer under it", async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  try {
    await page.setViewport({ width: 390, height: 844 });
    await page.goto(server.url);
    await page.waitForSelector("input[name=pupil]", { visible: true });
    await page.type("input[name=pupil]", "Ученик с телефона");
    await page.click("#names button[type=submit]");
    await page.waitForFunction(() => window.kvizorTerm && window.kvizorTerm.element);
    await waitForText(page, TEST_PROMPT);
    // Fitted to the width once drawn at its size.
    await page.waitForFunction(() => document.getElementById("screen").getBoundingClientRect().width >= 380, {
      timeout: 20000,
      polling: 50,
    });
    const layout = await page.evaluate(() => {
      const rect = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
      };
      return { screen: rect("#screen"), lines: rect("#lines"), footer: rect("footer"), cell: rect(".xterm-screen").width / 80 };
    });
    const { screen, lines, footer } = layout;
    assert.ok(screen.left >= 0 && screen.right <= 390 && screen.width >= 380, JSON.stringify(layout));
    // The lines lie over the terminal's top; the footer is under it, not over it.
    assert.ok(Math.abs(lines.top - screen.top) < 1 && lines.left >= screen.left - 1, JSON.stringify(layout));
    assert.ok(footer.top >= screen.bottom - 1, JSON.stringify(layout));
  } finally {
    await context.close();
  }
});

test("the page's icon is served, and the page names it", async () => {
  const response = await fetch(new URL("/favicon.svg", server.url));
  assert.equal(response.status, 200);
  assert.match(response.headers.get("content-type"), /^image\/svg\+xml/);
  assert.match(await response.text(), /<svg[\s>]/);
  const page = await browser.newPage();
  try {
    await page.goto(server.url);
    const icon = await page.$eval("link[rel=icon]", (e) => e.href);
    assert.equal(new URL(icon).pathname, "/favicon.svg");
  } finally {
    await page.close();
  }
});
