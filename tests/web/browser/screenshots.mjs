// Screenshots of the pupil's and the teacher's pages, to look at them as a class does:
//   node screenshots.mjs DIR
// with KVIZOR_WEB (and KVIZOR_BROWSER, KVIZOR_BROWSER_PATH) as for the browser tests.
// The title screen in 40 columns, a question, the name form, the lost-link line, a
// phone's viewport, and the teacher's page with several pupils, as PNG files in DIR.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { JitterProxy } from "./proxy.mjs";
import { launchBrowser, openPage, runTest10, startServer, typeLine, until, waitForText } from "./harness.mjs";

const out = process.argv[2];
if (!out) {
  console.error("usage: node screenshots.mjs DIR");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(out, name + ".png") });

const server = await startServer();
const browser = await launchBrowser();
try {
  // The name form, on a desktop and on a phone.
  const form = await browser.newPage();
  await form.setViewport({ width: 1280, height: 800 });
  await form.goto(server.url);
  await form.waitForSelector("input[name=pupil]", { visible: true });
  await shot(form, "names-form");
  await form.setViewport({ width: 390, height: 844 });
  await shot(form, "names-form-phone");
  await form.close();

  // The title screen in 40 columns, then a question of test 3.
  const page = await openPage(browser, server.url, { name: "Иванова Мария", className: "7А" });
  await page.setViewport({ width: 1280, height: 800 });
  await waitForText(page, "N=");
  await shot(page, "title-40");
  await typeLine(page, "3");
  await waitForText(page, "Введите номер правильного ответа: N=");
  await shot(page, "question-80");
  await page.setViewport({ width: 390, height: 844 });
  await shot(page, "question-phone");
  await page.setViewport({ width: 844, height: 390 });
  await shot(page, "question-phone-landscape");
  await page.setViewport({ width: 1280, height: 800 });

  // The lost link: a page through a proxy that is then frozen.
  const proxy = new JitterProxy(server.port);
  await proxy.listen();
  const far = await openPage(await browser.createBrowserContext(), proxy.url(server.url), {
    name: "Петров Пётр",
    className: "7Б",
  });
  await far.setViewport({ width: 1280, height: 800 });
  await waitForText(far, "N=");
  proxy.freeze();
  await far.waitForSelector("#link-line", { visible: true, timeout: 15000 });
  await shot(far, "link-lost");
  await far.setViewport({ width: 390, height: 844 });
  await shot(far, "link-lost-phone");
  proxy.thaw();
  await far.waitForSelector("#link-line", { hidden: true, timeout: 30000 });

  // Several pupils, one of them in a test, and the teacher's page.
  const pupils = [];
  for (const [name, className] of [
    ["Сидорова Анна", "7А"],
    ["Кузнецов Алексей Владимирович", "7Б"],
    ["Смирнов Иван", "7А"],
  ]) {
    // Each pupil at a browser of their own, as at the class's computers.
    const p = await openPage(await browser.createBrowserContext(), server.url, { name, className });
    await waitForText(p, "N=");
    pupils.push(p);
  }
  await typeLine(pupils[0], "10");
  await waitForText(pupils[0], "Введите номер правильного ответа: N=");
  await typeLine(pupils[0], "2 1");
  // One pupil through a whole test, for a row of results.
  await runTest10(pupils[2], [2, 3, 1, 1, 4]);
  const teacher = await browser.newPage();
  await teacher.setViewport({ width: 1280, height: 900 });
  await teacher.goto(server.teacherUrl);
  await until(async () => (await teacher.$$(".session")).length >= 5, "the teacher's page to show the pupils");
  await shot(teacher, "teacher");
  await teacher.screenshot({ path: path.join(out, "teacher-full.png"), fullPage: true });
  // A screen clicked is shown large.
  await teacher.click(".session .screen");
  await shot(teacher, "teacher-large");
  await proxy.close();
} finally {
  await browser.close();
  await server.stop();
}
