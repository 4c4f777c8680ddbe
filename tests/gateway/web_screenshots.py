"""Renders the gateway's welcome page and the live panel of inst0 on the
demonstration chassis into PNG files, in Debian's headless chromium:
web_screenshots.py DIRECTORY (scripts/screenshots.sh runs it)."""
import sys

from webtest import ServedChassis, browser, quit_browser, wait_for

PASSWORD = "screenshot"


def main(directory):
    driver = browser()
    if driver is None:
        sys.exit("web_screenshots: chromium and chromium-driver are needed (scripts/deps.sh tests)")
    chassis = ServedChassis("demo.chassis")
    gw = None
    try:
        gw = chassis.gateway(password=PASSWORD)
        base = f"http://127.0.0.1:{gw.http_port}"
        driver.set_window_size(1000, 760)
        driver.get(base + "/")
        driver.save_screenshot(f"{directory}/web-welcome.png")
        driver.set_window_size(1280, 900)
        driver.get(base + "/modules/inst0")
        wait_for(lambda: "live" in driver.find_element("tag name", "body").get_attribute("class"), 10, "the stream")
        driver.find_element("id", "password").send_keys(PASSWORD)
        driver.find_element("css selector", "#sign-in button").click()
        wait_for(lambda: "Signed in" in driver.find_element("id", "access-text").text, 10, "the sign-in")
        # Enough interrupts for the strip chart to show the inputs' swings.
        wait_for(lambda: len(driver.execute_script("return window.kxPanel.record;")) >= 120, 60, "interrupts")
        driver.save_screenshot(f"{directory}/web-panel.png")
    finally:
        quit_browser(driver)
        if gw is not None:
            gw.check_stop()
        chassis.stop()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "docs")
