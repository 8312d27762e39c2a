// Times a vorna-check HTML report in headless Chromium over the DevTools
// protocol: load, first paint, the level drawn, and frame times while the
// map is dragged and zoomed with the mouse.
//
//   node --experimental-websocket checker/tools/html_timing.mjs report.html [LEVEL [SCRIPT]]
//
// SCRIPT runs in the page before the gestures. With SHOT=file.png set, the
// page is saved as a picture after SCRIPT, and nothing is timed.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const [page, level = "", setup = ""] = process.argv.slice(2);
if (!page) {
  console.error("usage: html_timing.mjs report.html [LEVEL [SCRIPT]]");
  process.exit(2);
}
const profile = mkdtempSync(join(tmpdir(), "vorna-html-timing-"));
const args = ["--headless", "--disable-gpu", "--remote-debugging-port=0", "--window-size=1280,900",
              "--user-data-dir=" + profile, "--no-first-run", "about:blank"];
if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
const env = { ...process.env, HOME: profile, XDG_CONFIG_HOME: profile, XDG_CACHE_HOME: profile };
const browser = spawn(process.env.CHROMIUM || "chromium", args, { stdio: ["ignore", "ignore", "pipe"], env });
async function cleanup() {
  const exited = new Promise(ok => browser.on("exit", ok));
  browser.kill();
  await exited;
  rmSync(profile, { recursive: true, force: true });
}

const wsUrl = await new Promise((ok, fail) => {
  let text = "";
  browser.stderr.on("data", d => {
    text += d;
    const m = text.match(/DevTools listening on (ws:\S+)/);
    if (m) ok(m[1]);
  });
  browser.on("exit", () => fail(new Error("chromium exited")));
});
const targets = await (await fetch(wsUrl.replace("ws:", "http:").replace(/\/devtools\/.*/, "/json"))).json();
const ws = new WebSocket(targets.find(t => t.type === "page").webSocketDebuggerUrl);
await new Promise(ok => ws.addEventListener("open", ok));

let nextId = 1;
const waiting = new Map(), listeners = [];
ws.addEventListener("message", e => {
  const msg = JSON.parse(e.data);
  if (msg.id && waiting.has(msg.id)) {
    waiting.get(msg.id)(msg);
    waiting.delete(msg.id);
  } else if (msg.method) {
    for (const l of listeners) l(msg);
  }
});
function send(method, params = {}) {
  const id = nextId++;
  ws.send(JSON.stringify({ id, method, params }));
  return new Promise(ok => waiting.set(id, m => ok(m.result)));
}
async function evaluate(expression) {
  const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
  return r.result.value;
}
const messages = [];
listeners.push(m => {
  if (m.method === "Runtime.consoleAPICalled") messages.push(m.params.args.map(a => a.value).join(" "));
  if (m.method === "Runtime.exceptionThrown") messages.push("EXCEPTION " + m.params.exceptionDetails.text);
});

const traceEvents = [];
listeners.push(m => { if (m.method === "Tracing.dataCollected") traceEvents.push(...m.params.value); });
async function startTrace() {
  traceEvents.length = 0;
  await send("Tracing.start", { transferMode: "ReportEvents", traceConfig: { includedCategories:
      ["cc", "viz", "benchmark", "blink.user_timing", "loading", "disabled-by-default-devtools.timeline.frame"] } });
}
async function endTrace() {
  const done = new Promise(ok => listeners.push(m => { if (m.method === "Tracing.tracingComplete") ok(); }));
  await send("Tracing.end");
  await done;
}

await send("Page.enable");
await send("Emulation.setDeviceMetricsOverride", { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
await send("Runtime.enable");
const loaded = new Promise(ok => listeners.push(m => { if (m.method === "Page.loadEventFired") ok(); }));
const url = "file://" + resolve(page) + (level ? "#" + level : "");
await startTrace();
const t0 = Date.now();
await send("Page.navigate", { url });
await loaded;
await evaluate("new Promise(ok => setTimeout(ok, 500))");
const wall = Date.now() - t0;
await endTrace();
// The compositor draws a frame only once the tiles it shows are rasterised:
// the first frame drawn after the page marks the level as built is the
// first that shows its picture.
const navStart = traceEvents.find(e => e.name === "navigationStart");
const built = traceEvents.find(e => e.name === "vorna-check level built");
const firstDraw = built && traceEvents.filter(e => e.name === "DrawFrame" && e.ts > built.ts)
                                      .sort((a, b) => a.ts - b.ts)[0];
const levelPaint = navStart && firstDraw ? (firstDraw.ts - navStart.ts) / 1000 : undefined;
const timing = await evaluate(`(() => {
  const n = performance.getEntriesByType("navigation")[0];
  const paint = Object.fromEntries(performance.getEntriesByType("paint").map(p => [p.name, p.startTime]));
  return { responseEnd: n.responseEnd, domContentLoaded: n.domContentLoadedEventEnd, load: n.loadEventEnd,
           firstPaint: paint["first-paint"], firstContentfulPaint: paint["first-contentful-paint"],
           bytes: n.decodedBodySize };
})()`);

if (setup) await evaluate(setup);
if (process.env.SHOT) {
  await evaluate("new Promise(ok => setTimeout(ok, 300))");
  const shot = await send("Page.captureScreenshot", { format: "png" });
  writeFileSync(process.env.SHOT, Buffer.from(shot.data, "base64"));
  for (const m of messages) console.log("console: " + m);
  ws.close();
  await cleanup();
  process.exit(0);
}

// Frame intervals, in the page and in the compositor, during an action.
async function frames(action) {
  await startTrace();
  await evaluate(`window.__frames = []; window.__stop = false; (function tick(t) { window.__frames.push(t);
                  if (!window.__stop) requestAnimationFrame(tick); })(performance.now()); 1`);
  await action();
  await evaluate("new Promise(ok => requestAnimationFrame(() => requestAnimationFrame(ok)))");
  const f = await evaluate("window.__stop = true; window.__frames");
  await endTrace();
  // The compositor's view: frames drawn and dropped, and the time spent
  // rasterising the picture (on worker threads, beside the page's script).
  let dropped = 0, rasters = 0, rasterUs = 0, rasterMaxUs = 0;
  const draws = [];
  for (const e of traceEvents) {
    if (e.name === "DrawFrame") draws.push(e.ts / 1000);
    if (e.name === "DroppedFrame") ++dropped;
    if (e.name === "RasterTask" && e.ph === "X") {
      ++rasters;
      rasterUs += e.dur || 0;
      rasterMaxUs = Math.max(rasterMaxUs, e.dur || 0);
    }
  }
  draws.sort((a, b) => a - b);
  const drawGaps = draws.slice(1).map((t, i) => t - draws[i]).sort((a, b) => a - b);
  const gaps = f.slice(1).map((t, i) => t - f[i]).slice(1);
  gaps.sort((a, b) => a - b);
  return { frames: gaps.length, median: gaps[gaps.length >> 1], p95: gaps[Math.floor(gaps.length * 0.95)],
           max: gaps[gaps.length - 1], drawnFrames: draws.length, drawMedian: drawGaps[drawGaps.length >> 1],
           drawMax: drawGaps[drawGaps.length - 1], dropped, rasters, rasterMs: rasterUs / 1000,
           rasterMaxMs: rasterMaxUs / 1000 };
}
// Redrawing the picture for a new viewBox on every frame, from a script:
// what each frame of a gesture would cost without the page's moving of the
// drawn picture.
const scripted = await frames(() => evaluate(`new Promise(ok => {
  const svg = document.getElementById("map");
  const box = svg.getAttribute("viewBox").split(" ").map(Number);
  let n = 0;
  (function step() {
    if (n++ === 60) return ok();
    box[0] += box[2] / 200;
    svg.setAttribute("viewBox", box.join(" "));
    requestAnimationFrame(step);
  })();
})`));

// The mouse drags the map, turns the wheel, and drags the zoomed map.
const mouse = (type, x, y, extra = {}) =>
  send("Input.dispatchMouseEvent", { type, x, y, button: "left", buttons: type === "mouseReleased" ? 0 : 1, ...extra });
const pan = await frames(async () => {
  await mouse("mousePressed", 400, 500, { clickCount: 1 });
  for (let i = 1; i <= 120; ++i) await mouse("mouseMoved", 400 + i * 6, 500 + i * 2);
  await mouse("mouseReleased", 1120, 740, { clickCount: 1 });
});
const zoom = await frames(async () => {
  for (let i = 0; i < 30; ++i)
    await send("Input.dispatchMouseEvent", { type: "mouseWheel", x: 450, y: 550, deltaX: 0, deltaY: -60 });
});
const zoomedPan = await frames(async () => {
  await mouse("mousePressed", 800, 500, { clickCount: 1 });
  for (let i = 1; i <= 120; ++i) await mouse("mouseMoved", 800 - i * 6, 500 - i * 2);
  await mouse("mouseReleased", 80, 260, { clickCount: 1 });
});

const ms = v => (v === undefined ? "-" : v.toFixed(1) + " ms");
console.log(`page ${page}${level ? " #" + level : ""}: ${(timing.bytes / 1e6).toFixed(2)} MB`);
console.log(`  html received ${ms(timing.responseEnd)}, DOMContentLoaded ${ms(timing.domContentLoaded)}, ` +
            `load ${ms(timing.load)}, first paint ${ms(timing.firstPaint)}, ` +
            `first contentful paint ${ms(timing.firstContentfulPaint)}, ` +
            `level picture first drawn ${ms(levelPaint)} (wall ${wall} ms)`);
for (const m of messages) console.log("  console: " + m);
for (const [name, f] of [["redraw every frame", scripted], ["drag", pan], ["wheel zoom", zoom], ["drag, zoomed in", zoomedPan]])
  console.log(`  ${name}: script frames ${f.frames}, median ${ms(f.median)}, p95 ${ms(f.p95)}, max ${ms(f.max)}; ` +
              `compositor drew ${f.drawnFrames} (median gap ${ms(f.drawMedian)}, longest ${ms(f.drawMax)}), dropped ${f.dropped}; ${f.rasters} raster tasks, ` +
              `${ms(f.rasterMs)} in all, longest ${ms(f.rasterMaxMs)}`);
ws.close();
await cleanup();
process.exit(messages.some(m => /EXCEPTION|script error/.test(m)) ? 1 : 0);
