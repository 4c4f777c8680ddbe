// The live panel of one module: the state streamed over a WebSocket, painted
// at most once per display frame, the writes sent as forms with the CSRF
// token of the signed-in session.
"use strict";

const name = decodeURIComponent(location.pathname.replace(/\/+$/, "").split("/").pop());
const base = "/modules/" + encodeURIComponent(name);
const kRecordCapacity = 100000;  // as the gateway's record and the Qt History window
const kChartEntries = 160;

const panel = {
  state: null,          // the newest state received
  record: [],           // [number, seconds, status_id, raw, cond, latched], oldest first
  missed: 0,            // entries the stream skipped (the page fell behind)
  dirty: false,
  frame: 0,
  paints: 0,            // for tests: how often the page painted
  firstPaint: null,     // ms since the page was requested, at the first state painted
  messages: 0,
  socket: null,
  retry: 0,
  csrf: "",
  writable: false,
  editing: new Set(),   // channel rows being edited: not overwritten by the stream
  rateMark: null,
};
window.kxPanel = panel;

const $ = (id) => document.getElementById(id);

function setLink(kind, text) {
  document.body.classList.remove("connecting", "live", "lost");
  document.body.classList.add(kind);
  $("link").textContent = text;
}

function say(text, bad) {
  const m = $("message");
  m.textContent = text || "\u00a0";
  m.classList.toggle("bad", !!bad);
}

function buildTable() {
  const body = document.querySelector("#channel-table tbody");
  for (let ch = 1; ch <= 16; ++ch) {
    const row = document.createElement("tr");
    row.id = "ch" + ch;
    row.innerHTML =
      `<td>${ch}</td>` +
      `<td><input type="checkbox" class="enabled write" aria-label="Channel ${ch} enabled"></td>` +
      `<td><input type="number" class="threshold write" min="-10" max="9.96" step="0.01" aria-label="Channel ${ch} threshold"></td>` +
      `<td><select class="polarity write" aria-label="Channel ${ch} polarity"><option value="1">Normal</option><option value="0">Inverted</option></select></td>` +
      `<td><select class="range write" aria-label="Channel ${ch} range"><option value="0">10 V</option><option value="1">100 V</option></select></td>` +
      `<td><button class="apply write">Apply</button></td>` +
      `<td><span class="led raw"></span></td><td><span class="led cond"></span></td><td><span class="led latched"></span></td>`;
    for (const input of row.querySelectorAll("input, select")) {
      input.addEventListener("input", () => { panel.editing.add(ch); row.classList.add("editing"); });
    }
    row.querySelector(".apply").addEventListener("click", () => applyChannel(ch, row));
    body.appendChild(row);
  }
}

function schedulePaint() {
  panel.dirty = true;
  if (!panel.frame) panel.frame = requestAnimationFrame(paint);
}

function paint() {
  panel.frame = 0;
  if (!panel.dirty) return;
  panel.dirty = false;
  panel.paints++;
  const s = panel.state;
  if (!s) return;
  if (panel.firstPaint === null) panel.firstPaint = performance.now();
  $("idn").textContent = s.idn || "\u00a0";
  document.body.classList.toggle("module-down", !s.connected);
  document.body.classList.toggle("identify", !!s.identify);
  $("identify").textContent = s.identify ? "Stop identifying" : "Identify";
  const problem = $("problem");
  problem.hidden = !s.problem;
  problem.textContent = s.connected ? s.problem : "Module not answering: " + s.problem;
  for (let ch = 1; ch <= 16; ++ch) {
    const row = $("ch" + ch);
    const c = s.channels[ch - 1];
    const bit = 1 << (ch - 1);
    row.querySelector(".raw").classList.toggle("on", (s.raw & bit) !== 0);
    row.querySelector(".cond").classList.toggle("on", (s.conditioned & bit) !== 0);
    row.querySelector(".latched").classList.toggle("on", (s.latched & bit) !== 0);
    if (panel.editing.has(ch)) continue;
    row.querySelector(".enabled").checked = c.enabled === 1;
    row.querySelector(".threshold").value = c.threshold.toFixed(2);
    row.querySelector(".polarity").value = String(c.polarity);
    row.querySelector(".range").value = String(c.range);
  }
  $("stb").textContent = s.stb;
  $("stb-bits").textContent = s.stb.toString(2).padStart(8, "0");
  $("oper-cond").textContent = s.oper_condition;
  $("reg-interface").textContent = s.reg_interface
    ? `on, mask ${s.reg_mask ? "on" : "off"}, clear latch ${s.clear_latch ? "on" : "off"}` : "off";
  for (const [id, key] of [["sre", "sre"], ["ese", "ese"], ["oper", "oper_enable"]]) {
    const input = $(id);
    if (document.activeElement !== input && !input.dataset.edited) input.value = s[key];
  }
  $("count").textContent = s.interrupts;
  const now = performance.now();
  if (!panel.rateMark || now - panel.rateMark.t > 1000) {
    if (panel.rateMark) {
      const rate = (s.interrupts - panel.rateMark.n) * 1000 / (now - panel.rateMark.t);
      $("rate").textContent = ` \u2014 ${rate.toFixed(rate < 10 ? 1 : 0)} per second`;
    }
    panel.rateMark = { t: now, n: s.interrupts };
  }
  $("record-note").textContent = `${panel.record.length} in this page's record` +
    (panel.missed ? `, ${panel.missed} not received (the page fell behind)` : "") +
    (s.overflowed ? "; the module's event queue overflowed, so interrupts were lost before the gateway took them" : "");
  drawChart();
}

// The newest interrupts, oldest at the left: per channel the conditioned
// input (bar) and the latched bit (dot).
function drawChart() {
  const canvas = $("chart");
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height;
  const left = 30, top = 6, lane = (h - top - 14) / 16;
  g.clearRect(0, 0, w, h);
  g.font = "10px sans-serif";
  g.fillStyle = "#6b7280";
  for (let ch = 1; ch <= 16; ++ch) g.fillText(String(ch), 6, top + lane * (ch - 0.5) + 3);
  const entries = panel.record.slice(-kChartEntries);
  const step = (w - left - 4) / kChartEntries;
  entries.forEach((e, i) => {
    const x = left + i * step;
    for (let ch = 1; ch <= 16; ++ch) {
      const bit = 1 << (ch - 1);
      const y = top + lane * (ch - 1);
      if (e[4] & bit) {
        g.fillStyle = "#20b04b";
        g.fillRect(x, y + 2, Math.max(1, step - 0.5), lane - 4);
      }
      if (e[5] & bit) {
        g.fillStyle = "#e0a000";
        g.fillRect(x + step / 2 - 1, y + lane / 2 - 1, 3, 3);
      }
    }
  });
  g.fillStyle = "#6b7280";
  const last = entries.length ? entries[entries.length - 1] : null;
  g.fillText(last ? `#${last[0]} at ${last[1].toFixed(3)} s` : "no interrupt yet", left, h - 3);
}

function onState(s) {
  if (s.entries.length) {
    const lastKept = panel.record.length ? panel.record[panel.record.length - 1][0] : (s.entries[0][0] - 1);
    if (s.entries[0][0] > lastKept + 1 && panel.record.length) panel.missed += s.entries[0][0] - lastKept - 1;
    for (const e of s.entries) panel.record.push(e);
    if (panel.record.length > kRecordCapacity) panel.record.splice(0, panel.record.length - kRecordCapacity);
  }
  panel.state = s;
  schedulePaint();
}

function connect() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + location.host + base + "/stream");
  panel.socket = socket;
  socket.onopen = () => {
    panel.retry = 0;
    setLink("live", "Live");
    say("");
  };
  socket.onmessage = (event) => {
    panel.messages++;
    onState(JSON.parse(event.data));
  };
  socket.onclose = () => {
    if (panel.socket !== socket) return;
    panel.socket = null;
    // Back off to at most 3 s between tries; the page keeps trying.
    const wait = Math.min(3000, 250 * 2 ** panel.retry++);
    setLink("lost", "Connection lost \u2014 reconnecting\u2026");
    say(`The gateway does not answer; the values shown are the last received. Trying again in ${(wait / 1000).toFixed(1)} s.`, true);
    setTimeout(connect, wait);
  };
  socket.onerror = () => {};  // onclose follows and says what happened
}

async function refreshAccess() {
  let info = { writable: false, signed_in: false, csrf: "" };
  try {
    const r = await fetch("/api/session", { cache: "no-store" });
    if (r.ok) info = await r.json();
  } catch (e) { /* the stream shows the lost connection */ }
  panel.writable = info.writable && info.signed_in;
  panel.csrf = info.csrf;
  const text = $("access-text");
  $("sign-in").hidden = !info.writable || info.signed_in;
  if (!info.writable) text.textContent = "Read-only: this gateway was started without --http-password-file, so no setting can be changed here.";
  else if (!info.signed_in) text.textContent = "Viewing only. Sign in with the gateway's password to change settings.";
  else text.textContent = "Signed in: changes go to the module through the driver.";
  for (const control of document.querySelectorAll(".write")) control.disabled = !panel.writable;
}

async function post(path, fields) {
  const body = new URLSearchParams(fields);
  const r = await fetch(base + path, {
    method: "POST", body, headers: { "X-CSRF-Token": panel.csrf }, cache: "no-store",
  });
  const text = r.ok ? "" : (await r.text()).trim();
  return { ok: r.ok, status: r.status, text };
}

async function write(fields, what) {
  say(what + "\u2026");
  try {
    const r = await post("/write", fields);
    if (r.ok) say(what + ": done.");
    else say(`${what}: ${r.status === 403 ? "refused" : "failed"} (${r.status}) \u2014 ${r.text}`, true);
    return r.ok;
  } catch (e) {
    say(what + ": the gateway did not answer.", true);
    return false;
  }
}

async function applyChannel(ch, row) {
  const threshold = Number(row.querySelector(".threshold").value);
  if (!Number.isFinite(threshold) || threshold < -10 || threshold > 9.96) {
    say(`Channel ${ch}: the threshold must be between -10 and 9.96 V.`, true);
    return;
  }
  const ok = await write({
    action: "channel", channel: ch,
    enabled: row.querySelector(".enabled").checked ? 1 : 0,
    threshold: String(threshold),
    polarity: row.querySelector(".polarity").value,
    range: row.querySelector(".range").value,
  }, `Channel ${ch}`);
  if (ok) {
    panel.editing.delete(ch);
    row.classList.remove("editing");
    schedulePaint();
  }
}

function start() {
  $("module-name").textContent = name;
  document.title = name + " \u2014 KX720 live panel";
  $("csv").href = base + "/record.csv";
  $("vcd").href = base + "/record.vcd";
  buildTable();
  const labels = { enable_all: "Enable all", disable_all: "Disable all", reset: "Reset", clear_latch: "Clear latch" };
  for (const button of document.querySelectorAll(".actions button[data-action]")) {
    button.addEventListener("click", () => write({ action: button.dataset.action }, labels[button.dataset.action]));
  }
  $("identify").addEventListener("click", async () => {
    const on = !(panel.state && panel.state.identify);
    try { await fetch(base + "/identify", { method: "POST", body: new URLSearchParams({ on: on ? 1 : 0 }) }); }
    catch (e) { say("Identify: the gateway did not answer.", true); }
  });
  $("read-back").addEventListener("click", async () => {
    try {
      const r = await post("/refresh", {});
      say(r.ok ? "Read back." : `Read back failed (${r.status}) \u2014 ${r.text}`, !r.ok);
    } catch (e) { say("Read back: the gateway did not answer.", true); }
  });
  for (const id of ["sre", "ese", "oper"]) $(id).addEventListener("input", () => { $(id).dataset.edited = "1"; });
  $("masks").addEventListener("submit", async (event) => {
    event.preventDefault();
    const ok = await write({ action: "masks", sre: $("sre").value, ese: $("ese").value, oper: $("oper").value }, "Masks");
    if (ok) for (const id of ["sre", "ese", "oper"]) delete $(id).dataset.edited;
  });
  $("sign-in").addEventListener("submit", async (event) => {
    event.preventDefault();
    const r = await fetch("/api/sign-in", { method: "POST", body: new URLSearchParams({ password: $("password").value }) });
    $("password").value = "";
    if (!r.ok) say("Sign-in refused: " + (await r.text()).trim(), true);
    else say("Signed in.");
    await refreshAccess();
  });
  refreshAccess();
  connect();
}

start();
