// A class at kvizor-web (chromium or firefox, as KVIZOR_BROWSER says): the teacher's
// page with its pupils' screens and results, the results as CSV, kept over a server
// killed outright, and a pupil's forged report dropped.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  RIGHT_ANSWERS,
  TEST_PROMPT,
  dataFolder,
  launchBrowser,
  openPupil,
  resultsCsv,
  runTest10,
  screenRows,
  sessionAlive,
  startServer,
  typeLine,
  until,
  waitForText,
} from "./harness.mjs";

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// What the teacher's page shows: each pupil's card, its state and its screen's text,
// and the rows of the results' table.
function teacherView(teacher) {
  return teacher.evaluate(() => ({
    cards: [...document.querySelectorAll(".session")].map((card) => ({
      pupil: card.querySelector(".pupil").textContent,
      className: card.querySelector(".class-name").textContent,
      state: card.querySelector(".state").textContent,
      screen: [...card.querySelectorAll(".screen .line")].map((line) => line.textContent.trimEnd()),
    })),
    results: [...document.querySelectorAll("#results tbody tr")].map((row) =>
      [...row.cells].map((cell) => cell.textContent),
    ),
  }));
}

async function untilTeacherShows(teacher, what, check) {
  await until(async () => check(await teacherView(teacher)), what).catch(async (error) => {
    throw new Error(`${error.message}; the teacher's page:\n${JSON.stringify(await teacherView(teacher), null, 1)}`);
  });
}

test("the teacher's page shows three pupils' screens, live, and a finished test's row, as the CSV does", async () => {
  const server = await startServer();
  const pupils = [];
  try {
    const names = [
      ["Иванова Мария", "7А"],
      ["Петров Пётр", "7Б"],
      ["Сидорова Анна", "7А"],
    ];
    for (const [name, className] of names) {
      const page = await openPupil(browser, server.url, { name, className });
      await waitForText(page, TEST_PROMPT);
      pupils.push(page);
    }
    const teacher = await browser.newPage();
    await teacher.goto(server.teacherUrl);
    await untilTeacherShows(
      teacher,
      "three pupils at the launcher",
      (view) =>
        view.cards.length === 3 &&
        names.every(([name, className]) =>
          view.cards.some(
            (card) => card.pupil === name && card.className === className && card.screen.some((r) => r.includes("N=")),
          ),
        ),
    );
    const card = (view, name) => view.cards.find((c) => c.pupil === name);

    // A key of one pupil shows on that pupil's screen only.
    await pupils[1].keyboard.type("7");
    await untilTeacherShows(teacher, "the second pupil's key", (view) =>
      card(view, names[1][0]).screen.some((r) => r.endsWith("N=7")),
    );
    assert.ok(!card(await teacherView(teacher), names[0][0]).screen.some((r) => r.endsWith("N=7")));

    // The first pupil's test, question by question, and its result.
    await typeLine(pupils[0], "10");
    await untilTeacherShows(teacher, "the test under way", (view) => /тест 10/.test(card(view, names[0][0]).state));
    for (let q = 0; q < 4; ++q) {
      await waitForText(pupils[0], `Вопрос №${q + 1}.`);
      await typeLine(pupils[0], `${RIGHT_ANSWERS[q]} 1`);
    }
    await waitForText(pupils[0], "Вопрос №5.");
    await untilTeacherShows(teacher, "the fifth question", (view) => /вопрос 5 из 5/.test(card(view, names[0][0]).state));
    await typeLine(pupils[0], String(RIGHT_ANSWERS[4]));
    await waitForText(pupils[0], "Ваша оценка ОТЛИЧНО.");
    await untilTeacherShows(
      teacher,
      "the result's row",
      (view) =>
        view.results.length === 1 &&
        view.results[0][1] === names[0][0] &&
        view.results[0][2] === "7А" &&
        view.results[0][3] === "10" &&
        view.results[0][4] === "5" &&
        view.results[0][5] === "ОТЛИЧНО",
    );

    const csv = await resultsCsv(server);
    for (const column of ["pupil", "class", "test", "score", "grade", "ended"]) assert.ok(csv.columns.includes(column), column);
    assert.equal(csv.rows.length, 1);
    const [row] = csv.rows;
    assert.deepEqual([row.pupil, row.class, row.test, row.score, row.grade], [names[0][0], "7А", "10", "5", "ОТЛИЧНО"]);
    assert.ok(!Number.isNaN(Date.parse(row.ended)), row.ended);
    await teacher.close();
  } finally {
    for (const page of pupils) await page.closeAll();
    await server.stop();
  }
});

test("a result is kept when the server is killed outright, and there at its next start", async () => {
  const data = dataFolder();
  try {
    const server = await startServer(["--data", data.path]);
    const pupil = "Ученик до сбоя";
    const page = await openPupil(browser, server.url, { name: pupil, className: "6А" });
    let group;
    try {
      await waitForText(page, TEST_PROMPT);
      group = server.groups.at(-1);
      await runTest10(page, [2, 1, 1, 1, 1]);
      await until(async () => (await resultsCsv(server)).rows.length === 1, "the result");
      await server.kill();
    } finally {
      await page.closeAll();
      await server.kill();
    }
    // Its programs go with the terminal they lost.
    await until(() => !sessionAlive(group), "the session's programs to end");

    const again = await startServer(["--data", data.path]);
    try {
      const { rows } = await resultsCsv(again);
      assert.equal(rows.length, 1);
      assert.deepEqual([rows[0].pupil, rows[0].test, rows[0].score, rows[0].answers], [pupil, "10", "2", "2,1,1,1,1"]);
      // The teacher's page has it too.
      const teacher = await browser.newPage();
      await teacher.goto(again.teacherUrl);
      await untilTeacherShows(teacher, "the kept result", (view) => view.results.length === 1 && view.results[0][1] === pupil);
      await teacher.close();
    } finally {
      await again.stop();
    }
  } finally {
    data.remove();
  }
});

test("a report a pupil types or pastes is dropped: no row of it, nothing of it on the screen", async () => {
  const server = await startServer();
  const pupil = "Хитрый Ученик";
  const page = await openPupil(browser, server.url, { name: pupil, className: "9Б" });
  try {
    await waitForText(page, TEST_PROMPT);
    const forged = (secret) => `\x1b]5379;result;${secret};10;2,3,5,1,4;5;ОТЛИЧНО\x07`;
    const guess = "0123456789abcdef0123456789abcdef";
    const leftOf = async () => (await screenRows(page)).filter((row) => /5379|result|ОТЛИЧНО/.test(row));
    // At the launcher's prompt, pasted and typed.
    await page.evaluate((text) => window.kvizorTerm.paste(text), forged(guess));
    await page.keyboard.type(forged("x".repeat(32)));
    await typeLine(page, "10");
    // At a question's prompt.
    await waitForText(page, "Вопрос №1.");
    await page.evaluate((text) => window.kvizorTerm.paste(text), forged(guess) + "\x1b]5379;menu;" + guess + "\x07");
    await typeLine(page, "1 1");
    for (let q = 1; q < 5; ++q) {
      await waitForText(page, `Вопрос №${q + 1}.`);
      assert.deepEqual(await leftOf(), []);
      await typeLine(page, q < 4 ? "1 1" : "1");
    }
    await waitForText(page, "Ваша оценка НЕУДОВЛЕТВОРИТЕЛЬНО.");
    // The one row is the test as it went, after everything pasted.
    await until(async () => (await resultsCsv(server)).rows.length > 0, "the result");
    const { rows } = await resultsCsv(server);
    assert.equal(rows.length, 1, JSON.stringify(rows));
    assert.deepEqual([rows[0].pupil, rows[0].answers, rows[0].score], [pupil, "1,1,1,1,1", "1"]);
  } finally {
    await page.closeAll();
    await server.stop();
  }
});
