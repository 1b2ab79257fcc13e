// A pupil's session beyond its page (chromium or firefox, as KVIZOR_BROWSER says): a
// reload in the middle of a test, a link cut for ten seconds, a link whose delay
// varies by up to 600 ms, and every way a session ends told in Russian.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  ANSWER_PROMPT,
  RIGHT_ANSWERS,
  TEST_PROMPT,
  endMessage,
  launchBrowser,
  openPupil,
  resultsCsv,
  runTest10,
  startServer,
  typeLine,
  until,
  waitForText,
} from "./harness.mjs";
import { JitterProxy } from "./proxy.mjs";

const TIMER_CLOCK = 1193181;
const LINK_LOST = "Связь потеряна, восстанавливаю...";

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const linkLine = (page) => page.$eval("#link-line", (e) => (e.hidden ? "" : e.textContent));

// Answers test 10 right from question `from` (counted from 0) to its score.
async function finishTest10(page, from) {
  for (let q = from; q < 5; ++q) {
    await waitForText(page, `Вопрос №${q + 1}.`);
    await typeLine(page, q < 4 ? `${RIGHT_ANSWERS[q]} 1` : String(RIGHT_ANSWERS[q]));
  }
  await waitForText(page, "Ваша оценка ОТЛИЧНО.");
}

// The results of the pupil, kept by the server.
async function resultsOf(pupil) {
  return (await resultsCsv(server)).rows.filter((row) => row.pupil === pupil);
}

test("a reload in the middle of a test asks first, and comes back to the same question", async () => {
  const pupil = "Ученица, обновившая страницу";
  const page = await openPupil(browser, server.url, { name: pupil, className: "8А" });
  try {
    await waitForText(page, TEST_PROMPT);
    const sessions = server.groups.length;
    await typeLine(page, "10");
    await waitForText(page, ANSWER_PROMPT);
    await typeLine(page, `${RIGHT_ANSWERS[0]} 1`);
    await waitForText(page, "Вопрос №2.");
    // The page asks before it goes while a test runs.
    const asked = [];
    page.on("dialog", (dialog) => {
      asked.push(dialog.type());
      dialog.accept();
    });
    await page.reload();
    await page.waitForFunction(() => window.kvizorTerm && window.kvizorTerm.element);
    assert.deepEqual(asked, ["beforeunload"]);
    await waitForText(page, "Вопрос №2.");
    await waitForText(page, ANSWER_PROMPT);
    assert.equal(server.groups.length, sessions, "a new session was started");
    // The test goes on from there, every answer counted once.
    await finishTest10(page, 1);
    await until(async () => (await resultsOf(pupil)).length === 1, "the result");
    assert.equal((await resultsOf(pupil))[0].answers, RIGHT_ANSWERS.join(","));
  } finally {
    await page.closeAll();
  }
});

// Freezing is a cable pulled: nothing goes, and the page finds out only by the silence;
// when it is back, what TCP held goes on, or, as after a router lost its connections,
// the old connections stay dead and only new ones go. Dropping is a server gone: every
// connection reset, none taken until it is back.
for (const [how, cut, restore] of [
  ["frozen", (proxy) => proxy.freeze(), (proxy) => proxy.thaw()],
  ["frozen, its connections lost for good", (proxy) => proxy.freeze(), (proxy) => proxy.thaw({ lose: true })],
  ["dropped, new ones refused", (proxy) => proxy.drop(), (proxy) => proxy.restore()],
]) {
  test(`a link ${how} for 10 s says so within 5 s and comes back with every key typed meanwhile`, async () => {
    const proxy = new JitterProxy(server.port);
    await proxy.listen();
    const pupil = `Ученик без связи (${how})`;
    const page = await openPupil(browser, proxy.url(server.url), { name: pupil, className: "8Б" });
    try {
      await waitForText(page, TEST_PROMPT);
      const sessions = server.groups.length;
      await typeLine(page, "10");
      await waitForText(page, ANSWER_PROMPT);
      await typeLine(page, `${RIGHT_ANSWERS[0]} 1`);
      await waitForText(page, "Вопрос №2.");

      const cutAt = Date.now();
      await cut(proxy);
      // Typed before the page can know, and after it says so.
      await page.keyboard.type(String(RIGHT_ANSWERS[1]));
      await until(async () => (await linkLine(page)) === LINK_LOST, "the lost link's line");
      const told = Date.now() - cutAt;
      // Two beats missed, with a margin for a busy machine's timers.
      assert.ok(told <= 5500, `the lost link was told after ${told} ms`);
      await typeLine(page, " 1");
      await until(() => Date.now() - cutAt >= 10000, "the cut's ten seconds");
      await restore(proxy);

      await waitForText(page, "Вопрос №3.", 30000);
      await until(async () => (await linkLine(page)) === "", "the line to go");
      assert.equal(server.groups.length, sessions, "a new session was started");
      await finishTest10(page, 2);
      // Nothing typed was lost, nor counted twice.
      await until(async () => (await resultsOf(pupil)).length === 1, "the result");
      const [result] = await resultsOf(pupil);
      assert.equal(result.answers, RIGHT_ANSWERS.join(","));
      assert.equal(result.score, "5");
    } finally {
      await page.closeAll();
      await proxy.close();
    }
  });
}

test("with up to 600 ms of jitter on the link every tone is held its length, scheduled ahead", async () => {
  const proxy = new JitterProxy(server.port, { jitterMs: 600 });
  await proxy.listen();
  const page = await openPupil(browser, proxy.url(server.url), { name: "Ученица на плохой связи", className: "9А" });
  const log = () => page.evaluate(() => window.kvizorAudioLog);
  // The tune of the oscillator made n-th: its tones' lengths, each scheduled ahead.
  const checkTune = async (n, frequencies, heldSeconds) => {
    await until(async () => (await log()).some((e) => e.id === n && e.what === "stop"), "the tune's end", null, 30000);
    const events = (await log()).filter((e) => e.id === n);
    const changes = events.filter((e) => e.what === "frequency");
    const stops = events.filter((e) => e.what === "stop");
    assert.deepEqual(
      changes.map((e) => e.value),
      frequencies.map((f) => TIMER_CLOCK / Math.floor(TIMER_CLOCK / f)),
    );
    const moments = [...changes.map((e) => e.time), stops[0].time];
    for (let i = 1; i < moments.length; ++i) {
      const held = moments[i] - moments[i - 1];
      assert.ok(Math.abs(held - heldSeconds) < 0.01, `tone ${i} held ${held} s, not ${heldSeconds} s: ${JSON.stringify(events)}`);
    }
    for (const e of [...changes, ...stops]) assert.ok(e.time > e.now, `in the audio clock's past: ${JSON.stringify(e)}`);
  };
  try {
    await waitForText(page, TEST_PROMPT);
    await typeLine(page, "10");
    await waitForText(page, ANSWER_PROMPT);
    for (let q = 0; q < 4; ++q) {
      await waitForText(page, `Вопрос №${q + 1}.`);
      await typeLine(page, `${RIGHT_ANSWERS[q]} 1`);
    }
    await waitForText(page, "Вопрос №5.");
    // The pupil reads the last question for a while: the page hears a dozen beats.
    await until(
      async () => (await page.evaluate(() => window.kvizorLink.samples.length)) >= 12,
      "a dozen beats",
      null,
      40000,
    );
    await typeLine(page, String(RIGHT_ANSWERS[4]));
    await waitForText(page, "Ваша оценка ОТЛИЧНО.");
    await checkTune(0, [1000, 1500, 2000, 2500, 2000], 1.0);
    // Once more, every answer wrong: the two-tone tune.
    await typeLine(page, "1");
    await waitForText(page, TEST_PROMPT);
    await runTest10(page, [1, 1, 1, 1, 1]);
    await checkTune(1, [2000, 1500, 2000, 1500, 2000, 1500], 0.8);
  } finally {
    await page.closeAll();
    await proxy.close();
  }
});

// Every way a session ends, told to the pupil in Russian, with what to do next.
test("every end of a session is told in Russian", async () => {
  const told = [];
  const check = (what, message, pattern) => {
    assert.match(message.text, pattern, what);
    assert.doesNotMatch(message.text + message.button, /[A-Za-z]/, `${what}: ${message.text}`);
    told.push(what);
  };

  // The class full.
  const small = await startServer(["--max-sessions", "1"]);
  try {
    const first = await openPupil(browser, small.url, { name: "Первый", className: "5А" });
    await waitForText(first, TEST_PROMPT);
    const second = await openPupil(browser, small.url, { name: "Второй", className: "5А" });
    check("full", await endMessage(second), /места в классе заняты/);
    await second.closeAll();

    // The session opened in another tab of the same browser: the first is told.
    const again = await first.browserContext().newPage();
    await again.goto(small.url);
    await again.waitForFunction(() => window.kvizorTerm && window.kvizorTerm.element);
    await waitForText(again, TEST_PROMPT);
    const taken = await endMessage(first);
    check("taken", taken, /другой вкладке/);
    assert.equal(taken.button, "Продолжить здесь");

    // Stopped by the teacher, from the teacher's page.
    const teacher = await browser.newPage();
    teacher.on("dialog", (dialog) => dialog.accept());
    await teacher.goto(small.teacherUrl);
    await teacher.waitForSelector(".session .end");
    await teacher.click(".session .end");
    check("teacher", await endMessage(again), /Учитель завершил/);
    await teacher.close();
    await first.closeAll();
  } finally {
    await small.stop();
  }

  // No key for too long.
  const sleepy = await startServer(["--idle", "2"]);
  try {
    const page = await openPupil(browser, sleepy.url, { name: "Задумавшийся", className: "5Б" });
    check("idle", await endMessage(page), /слишком долго не было нажатий/);
    await page.closeAll();
  } finally {
    await sleepy.stop();
  }

  // The server stopped, and started again with another token: the address no longer
  // opens the class.
  const first = await startServer();
  const proxy = new JitterProxy(first.port);
  await proxy.listen();
  let second = null;
  try {
    const page = await openPupil(browser, proxy.url(first.url), { name: "Ученица", className: "5В" });
    await waitForText(page, TEST_PROMPT);
    const stopped = first.stop();
    check("stopping", await endMessage(page), /Сервер остановлен/);
    await stopped;
    second = await startServer();
    proxy.serverPort = second.port;
    await page.click("#again");
    check("refused", await endMessage(page), /адрес/);
    await page.closeAll();

    // The server's own refusals are pages in Russian too.
    for (const target of ["/?token=wrong", "/teacher?key=wrong", "/nowhere"]) {
      const response = await fetch(`http://127.0.0.1:${second.port}${target}`);
      assert.ok(response.status === 403 || response.status === 404, target);
      const body = await response.text();
      assert.match(body, /<html lang="ru">/, target);
      assert.match(body.replace(/<[^>]*>/g, ""), /[А-Яа-яЁё]{4}/, target);
    }
  } finally {
    await proxy.close();
    await first.stop();
    await second?.stop();
  }
  assert.deepEqual(told, ["full", "taken", "teacher", "idle", "stopping", "refused"]);
});
