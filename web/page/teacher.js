// The teacher's page of kvizor-web: every pupil's session, live, and the class's results.
//
// From the server, over the WebSocket /teacher/live, JSON messages, each with "t":
//   hello    {server}: the server this page talks to; every session follows
//   session  {session}: a new session, or a change of its pupil, state or mode; the state
//            is menu, test (with test and question), finished (the end of a test on its
//            screen: test, outcome, grade), waiting (for its page) or starting
//   screen   {server, id, screen: {cols, rows, cursor, lines}}: a session's whole screen
//   rows     {server, id, cursor, rows: {N: line}}: the lines of a screen that changed
//   gone     {server, id}: a session ended
//   results  {results: [result...]}: the newest results of the whole gradebook
//   result   {result}: a test ended
//   beat     {}: the link is alive
// A session is named by its server and its id there: in a district, the sessions of
// every server come through this one. A line is a list of runs [text, foreground,
// background]. To the server: "end SERVER ID".
"use strict";

(function () {
  const key = new URLSearchParams(location.search).get("key") || "";
  const linkLine = document.getElementById("link");
  const sessionsBox = document.getElementById("sessions");
  const cardTemplate = document.getElementById("session-card");
  const resultsBody = document.querySelector("#results tbody");
  const classFilter = document.getElementById("class-filter");
  const dayFilter = document.getElementById("day-filter");
  const csvLink = document.getElementById("csv");
  const BEAT_LOST_MS = 5000;

  const sessions = new Map(); // server + " " + id -> { card, screen, lines[] }
  let results = [];
  const classes = new Set();
  let socket = null;
  let lastHeard = 0;
  let retryMs = 500;
  let retryTimer = null;
  let refused = false;

  const STATES = {
    menu: "в меню",
    test: "тест",
    waiting: "нет связи, ждёт ученика",
    starting: "начинает",
  };
  const OUTCOMES = {
    finished: "окончен",
    break: "прерван (Ctrl-Break)",
    error106: "ошибка ввода (106)",
    "ended-without-result": "без результата",
  };

  function describe(session) {
    if (session.state === "test" && session.test) {
      const question = session.question ? ", вопрос " + session.question + " из 5" : "";
      return "тест " + session.test + question;
    }
    if (session.state === "finished" && session.test) {
      const how = session.outcome === "finished" ? "окончен, оценка " + session.grade : OUTCOMES[session.outcome] || "";
      return "тест " + session.test + " " + how;
    }
    return STATES[session.state] || session.state || "";
  }

  function drawLine(element, runs) {
    element.replaceChildren();
    for (const [text, fg, bg] of runs) {
      const span = document.createElement("span");
      span.textContent = text;
      span.style.color = fg;
      span.style.backgroundColor = bg;
      element.appendChild(span);
    }
  }

  function ensureLines(entry, count) {
    while (entry.lines.length < count) {
      const line = document.createElement("div");
      line.className = "line";
      entry.screen.insertBefore(line, entry.cursor);
      entry.lines.push(line);
    }
    while (entry.lines.length > count) entry.lines.pop().remove();
  }

  // The cursor is a box of its own over its cell, moved, never drawn into the lines.
  function drawCursor(entry, cursor) {
    const shown = Array.isArray(cursor) && cursor[1] >= 0 && cursor[0] < entry.lines.length;
    entry.cursor.hidden = !shown;
    if (!shown) return;
    // The menu's 40 columns are drawn twice as wide.
    const wide = entry.screen.classList.contains("menu") ? 2 : 1;
    entry.cursor.style.top = cursor[0] * 1.15 + "em";
    entry.cursor.style.left = cursor[1] * wide + "ch";
    entry.cursor.style.width = wide + "ch";
  }

  const nameOf = (server, id) => server + " " + id;

  function upsertSession(session) {
    const name = nameOf(session.server, session.id);
    let entry = sessions.get(name);
    if (!entry) {
      const card = cardTemplate.content.firstElementChild.cloneNode(true);
      entry = { card, screen: card.querySelector(".screen"), cursor: card.querySelector(".cursor"), lines: [] };
      card.dataset.server = session.server;
      card.dataset.id = session.id;
      card.querySelector(".end").addEventListener("click", () => {
        const pupil = entry.session ? entry.session.pupil : "";
        if (confirm("Завершить сеанс ученика " + pupil + "? Начатый тест будет потерян.")) {
          if (socket && socket.readyState === WebSocket.OPEN) socket.send("end " + name);
        }
      });
      entry.screen.addEventListener("click", () => card.classList.toggle("large"));
      entry.screen.title = "Щёлкните, чтобы увеличить или уменьшить";
      sessions.set(name, entry);
      sessionsBox.appendChild(card);
    }
    entry.session = session;
    const pupil = entry.card.querySelector(".pupil");
    pupil.textContent = session.pupil || "(без имени)";
    pupil.title = pupil.textContent;
    entry.card.querySelector(".class-name").textContent = session.class || "";
    entry.card.querySelector(".state").textContent = describe(session);
    entry.card.classList.toggle("waiting", session.state === "waiting");
    entry.screen.classList.toggle("menu", session.mode === 40);
    countSessions();
  }

  function countSessions() {
    document.getElementById("session-count").textContent = String(sessions.size);
    document.getElementById("no-sessions").hidden = sessions.size > 0;
  }

  // Only the lines that changed are drawn: the server sends no more, and the browser
  // lays the page out once a frame, however many came.
  function showScreen(name, screen) {
    const entry = sessions.get(name);
    if (!entry) return;
    ensureLines(entry, screen.rows);
    screen.lines.forEach((runs, row) => drawLine(entry.lines[row], runs));
    drawCursor(entry, screen.cursor);
  }

  function showRows(name, rows, cursor) {
    const entry = sessions.get(name);
    if (!entry) return;
    for (const [row, runs] of Object.entries(rows)) {
      const line = entry.lines[Number(row)];
      if (line) drawLine(line, runs);
    }
    drawCursor(entry, cursor);
  }

  function removeSession(name) {
    const entry = sessions.get(name);
    if (!entry) return;
    entry.card.remove();
    sessions.delete(name);
    countSessions();
  }

  function dayOf(iso) {
    return iso ? iso.slice(0, 10) : "";
  }

  function addResults(list, atTop) {
    for (const result of list) {
      if (result.class) classes.add(result.class);
    }
    results = atTop ? list.concat(results) : results.concat(list);
    const chosen = classFilter.value;
    classFilter.replaceChildren(new Option("все", ""));
    for (const name of [...classes].sort()) classFilter.appendChild(new Option(name, name));
    classFilter.value = chosen;
    drawResults();
  }

  function drawResults() {
    const wantedClass = classFilter.value;
    const wantedDay = dayFilter.value;
    resultsBody.replaceChildren();
    let shown = 0;
    for (const r of results) {
      if (wantedClass && r.class !== wantedClass) continue;
      if (wantedDay && dayOf(r.ended) !== wantedDay) continue;
      const row = resultsBody.insertRow();
      const cells = [
        r.ended ? new Date(r.ended).toLocaleString("ru-RU") : "",
        r.pupil,
        r.class,
        String(r.test),
        r.score === null || r.score === undefined ? "" : String(r.score),
        r.grade || "",
        (r.answers || []).join(", "),
        OUTCOMES[r.outcome] || r.outcome,
      ];
      for (const text of cells) row.insertCell().textContent = text;
      ++shown;
    }
    document.getElementById("no-results").hidden = shown > 0;
    const query = new URLSearchParams({ key });
    if (wantedClass) query.set("class", wantedClass);
    if (wantedDay) query.set("day", wantedDay);
    csvLink.href = "teacher/results.csv?" + query.toString();
  }

  classFilter.addEventListener("change", drawResults);
  dayFilter.addEventListener("change", drawResults);

  function onMessage(message) {
    switch (message.t) {
      case "hello":
        for (const name of [...sessions.keys()]) removeSession(name);
        break;
      case "results":
        results = [];
        addResults(message.results, false);
        break;
      case "session":
        upsertSession(message.session);
        break;
      case "screen":
        showScreen(nameOf(message.server, message.id), message.screen);
        break;
      case "rows":
        showRows(nameOf(message.server, message.id), message.rows, message.cursor);
        break;
      case "gone":
        removeSession(nameOf(message.server, message.id));
        break;
      case "result":
        addResults([message.result], true);
        break;
      default:
        break;
    }
  }

  function setLink(text, lost) {
    linkLine.textContent = text;
    linkLine.classList.toggle("lost", lost);
  }

  function connect() {
    const url =
      (location.protocol === "https:" ? "wss://" : "ws://") +
      location.host +
      location.pathname.replace(/\/?$/, "/") +
      "live?key=" +
      encodeURIComponent(key);
    const ws = new WebSocket(url);
    socket = ws;
    ws.onopen = () => {
      retryMs = 500;
      lastHeard = Date.now();
      setLink("На связи с сервером.", false);
    };
    ws.onmessage = (event) => {
      lastHeard = Date.now();
      if (typeof event.data === "string") onMessage(JSON.parse(event.data));
    };
    let opened = false;
    ws.addEventListener("open", () => (opened = true));
    ws.onclose = () => {
      if (socket !== ws || refused) return;
      socket = null;
      setLink("Связь с сервером потеряна, восстанавливаю...", true);
      if (!opened) checkRefused();
      retryTimer = setTimeout(connect, retryMs);
      retryMs = Math.min(5000, retryMs * 2);
    };
  }

  // A socket the server would not open, when this page itself is now refused: the
  // server was started with another teacher's key.
  function checkRefused() {
    fetch(location.href, { method: "HEAD", cache: "no-store" })
      .then((response) => {
        if (response.status !== 403) return;
        refused = true;
        clearTimeout(retryTimer);
        if (socket) {
          socket.onclose = null;
          socket.close();
          socket = null;
        }
        setLink("Ключ учителя не подошёл: откройте адрес, который сервер напечатал при запуске.", true);
      })
      .catch(() => {});
  }

  setInterval(() => {
    if (socket && socket.readyState === WebSocket.OPEN && Date.now() - lastHeard > BEAT_LOST_MS) socket.close();
  }, 1000);

  drawResults();
  connect();
})();
