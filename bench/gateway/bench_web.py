"""The live web panel under load, in Debian's headless chromium: a KX720
interrupting 20,000 or more times a second (fast.chassis, simulated inside
the gateway's process), watched by one page and then by 16 at once; then
the same chassis served by kxsim serve, where every VISA event reaches the
gateway through the chassis server.

    bench_web.py BUILD_DIR

Figures, each beside its target, measured in this run:
  - the time from requesting the page to its first state painted (<= 500 ms);
  - the page's size, every file it loads (< 200 kB, nothing from elsewhere);
  - interrupts per second the gateway takes, and the ratio of the page's
    record to the gateway's count over the same span (1.0: none lost);
  - paints per second beside the browser's own frame rate
    (requestAnimationFrame, measured on an empty page): paints <= frames,
    and <= 60;
  - 16 pages on one module: each one's record complete (ratio 1.0)."""
import os
import sys
import time

build = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "gateway"))
os.environ["KXGATEWAY"] = os.path.join(build, "bin", "kxgateway")
os.environ["KXSIM_VISA"] = os.path.join(build, "lib", "libkxsim_visa.so")
os.environ["KXSIM"] = os.path.join(build, "bin", "kxsim")
import gwtest  # noqa: E402
import webtest  # noqa: E402

webtest.CHASSIS = here
SPAN = 3.0
PAGES = 16


def state(driver, key):
    return driver.execute_script(f"return window.kxPanel.{key};")


def complete(driver):
    """The page's record: its length over the numbers it spans (1.0 when
    every interrupt from its first to its last is there)."""
    first, last, n, missed = driver.execute_script(
        "const r = window.kxPanel.record; return [r.length ? r[0][0] : 0, r.length ? r[r.length - 1][0] : 0,"
        " r.length, window.kxPanel.missed];")
    return (n / (last - first + 1) if n else 0.0), missed, n


def main():
    driver = webtest.browser()
    if driver is None:
        sys.exit("bench_web: chromium and chromium-driver are needed (scripts/deps.sh tests)")
    chassis = None
    gw = None
    try:
        gw = gwtest.Gateway("--http-port", "0", http=True, env={"KXSIM_CHASSIS": os.path.join(here, "fast.chassis")})
        base = f"http://127.0.0.1:{gw.http_port}"
        size = 0
        for path in ("/modules/inst0", "/static/panel.js", "/static/panel.css", "/static/icon.svg"):
            size += len(webtest.http(gw.http_port, path)[2])
        # The browser's frame rate on a page that only counts frames.
        driver.get(base + "/static/icon.svg")
        frames = driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; let n = 0; const t0 = performance.now();"
            "function f() { ++n; if (performance.now() - t0 < 2000) requestAnimationFrame(f);"
            " else done(n * 1000 / (performance.now() - t0)); } requestAnimationFrame(f);")

        driver.get(base + "/modules/inst0")
        webtest.wait_for(lambda: state(driver, "firstPaint") is not None, 10, "the first paint")
        first_paint = state(driver, "firstPaint")
        webtest.wait_for(lambda: (state(driver, "record") or []).__len__() > 1000, 30, "interrupts")
        t0 = time.monotonic()
        c0, p0, m0 = driver.execute_script(
            "const p = window.kxPanel; return [p.state.interrupts, p.paints, p.messages];")
        time.sleep(SPAN)
        c1, p1, m1 = driver.execute_script(
            "const p = window.kxPanel; return [p.state.interrupts, p.paints, p.messages];")
        span = time.monotonic() - t0
        rate, paints, messages = (c1 - c0) / span, (p1 - p0) / span, (m1 - m0) / span
        ratio, missed, kept = complete(driver)

        # 16 pages at once, each in a tab of its own.
        handles = [driver.current_window_handle]
        for _ in range(PAGES - 1):
            driver.switch_to.new_window("tab")
            driver.get(base + "/modules/inst0")
            handles.append(driver.current_window_handle)
        time.sleep(SPAN)
        results = []
        for h in handles:
            driver.switch_to.window(h)
            results.append(complete(driver))
        worst = min(r[0] for r in results)
        missed16 = sum(r[1] for r in results)

        print(f"first state painted      {first_paint:8.0f} ms after the request   (target <= 500 ms)")
        print(f"page size                {size / 1024:8.1f} kB, no external resource (target < 200 kB)")
        print(f"interrupts taken         {rate:8.0f} per second                (target >= 20000)")
        print(f"page's record            {ratio:8.3f} of the numbers it spans, {missed} not received, {kept} kept"
              " (target 1.000, 0)")
        print(f"paints                   {paints:8.1f} per second, browser frames {frames:.1f} per second,"
              f" ratio {paints / frames:.2f} (target <= 1.00, paints <= 60)")
        print(f"stream messages          {messages:8.1f} per second")
        print(f"16 pages on one module   worst record {worst:.3f}, {missed16} not received in all (target 1.000, 0)")
        overflowed = state(driver, "state.overflowed")
        print(f"event queue overflowed   {overflowed} (target false)")
        gw.check_stop()
        gw = None

        # The same module on a served chassis.
        for h in handles[1:]:
            driver.switch_to.window(h)
            driver.close()
        driver.switch_to.window(handles[0])
        chassis = webtest.ServedChassis("fast.chassis")
        gw = chassis.gateway()
        driver.get(f"http://127.0.0.1:{gw.http_port}/modules/inst0")
        webtest.wait_for(lambda: (state(driver, "record") or []).__len__() > 100, 30, "interrupts")
        c0 = state(driver, "state.interrupts")
        t0 = time.monotonic()
        time.sleep(SPAN)
        served = (state(driver, "state.interrupts") - c0) / (time.monotonic() - t0)
        print(f"served chassis           {served:8.0f} interrupts per second taken, ratio {served / rate:.2f} to"
              f" in-process; queue overflowed: {state(driver, 'state.overflowed')}")
    finally:
        webtest.quit_browser(driver)
        if gw is not None:
            gw.check_stop()
        if chassis is not None:
            chassis.stop()


if __name__ == "__main__":
    main()
