#!/usr/bin/python3
"""serve's page in a real browser, headless Chromium through chromedriver:
the live picture changes between screenshots, the Snapshot button writes
glimpy.bmp and glimpy.jpg and the page shows the script's answer as the
viewer's box reads it; the camera's controls are there as sliders,
switches and menus, and moving one sets the camera's control (a switch or
menu of an automatic mode makes the control it held inactive movable).

usage: browser_test.py PROFILE SERVE_COMMAND... (the command without
--listen and --dir, which the test adds)"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select
from selenium.webdriver.support.ui import WebDriverWait


def fail(message, serve_err=None):
    print("FAIL: " + message)
    if serve_err and os.path.exists(serve_err):
        sys.stdout.write("".join("  serve: " + line for line in open(serve_err)))
    sys.exit(1)


def unfaked_environment():
    """The environment for the browser: without the faked clock that
    scripts/faked_date.sh preloads, which is there for the program under
    test, not for its peers."""
    env = dict(os.environ)
    env["LD_PRELOAD"] = ":".join(
        lib for lib in env.get("LD_PRELOAD", "").split(":")
        if lib and "libfaketime" not in lib and "real_monotonic_timers" not in lib)
    return env


def camera_controls(url):
    """The camera's controls by name, or None while serve cannot give them
    (a camera that failed and is being opened again answers late or 503)."""
    try:
        with urllib.request.urlopen(url + "controls", timeout=60) as reply:
            return {c["name"]: c for c in json.loads(reply.read())["controls"]}
    except OSError:
        return None


def control(url, name, field):
    """One field of one control, None while serve cannot give it."""
    controls = camera_controls(url)
    return controls[name][field] if controls else None


def until(what, condition, err, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.1)
    fail(what, err)


def try_controls(driver, url, err):
    """Moves the first slider to its end, and turns the first switch and
    the first menu that hold another control off their automatic mode;
    each change must reach the camera and come back on the page."""
    WebDriverWait(driver, 60).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "#control-list input, #control-list select"))
    got = []
    until("serve gave no controls", lambda: got.append(camera_controls(url)) or got[-1], err)
    controls = got[-1]
    moved = []
    element = lambda name: driver.find_element(By.ID, "control-" + name)
    sliders = [n for n, c in controls.items() if c["type"] == "integer" and not c["inactive"]]
    if not sliders:
        fail("the page shows no slider", err)
    name = sliders[0]
    element(name).send_keys(Keys.END)
    top = controls[name]["maximum"]
    until("the slider did not set %s to %d" % (name, top),
          lambda: control(url, name, "value") == top, err)
    moved.append("%s to %d" % (name, top))
    # A switch or menu of an automatic mode, and the control it holds.
    held = {"white_balance_automatic": ("white_balance_temperature", None),
            "auto_exposure": ("exposure_time_absolute", "Manual Mode")}
    for master, (slave, entry) in held.items():
        if master not in controls or slave not in controls:
            continue
        if not element(slave).get_attribute("disabled"):
            fail("%s is not shown inactive while %s is on" % (slave, master), err)
        if entry:
            Select(element(master)).select_by_visible_text(entry)
        else:
            element(master).click()
        until("%s did not make %s movable" % (master, slave),
              lambda: control(url, slave, "inactive") is False and
              not element(slave).get_attribute("disabled"), err)
        moved.append(master + (" to " + entry if entry else " off"))
    return moved


def main():
    profile, command = sys.argv[1], sys.argv[2:]
    width, height = (int(v) for v in profile.split("x"))
    tmp = tempfile.mkdtemp(prefix="glimpy-browser-")
    shots = os.path.join(tmp, "shots")
    os.mkdir(shots)
    # The answer ends with a Latin-1 byte: the page shows it as the box does.
    with open(os.path.join(shots, "glimpy.cmd"), "w") as f:
        f.write("/* */\nreturn 'seen' stream('glimpy.jpg', 'c', 'query size') 'caf'||'E9'x\n")
    out, err = os.path.join(tmp, "serve.out"), os.path.join(tmp, "serve.err")
    serve = subprocess.Popen(command + ["--listen", "127.0.0.1:0", "--dir", shots],
                             stdout=open(out, "w"), stderr=open(err, "w"))
    driver = None
    try:
        port = None
        for _ in range(600):
            m = re.search(r"^serving http://127\.0\.0\.1:(\d+)/", open(out).read(), re.M)
            if m:
                port = m.group(1)
                break
            if serve.poll() is not None:
                fail("serve ended at once", err)
            time.sleep(0.1)
        if not port:
            fail("serve did not start", err)
        options = webdriver.ChromeOptions()
        for flag in ["--headless=new", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic",
                     "--user-data-dir=" + os.path.join(tmp, "chromium"), "--window-size=1400,1000"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver",
                                                  env=unfaked_environment()),
                                  options=options)
        driver.set_page_load_timeout(60)
        driver.get("http://127.0.0.1:%s/" % port)
        live = driver.find_element(By.ID, "live")
        # The picture arrives and then changes: several screenshots, since a
        # browser may show a multipart stream's first parts late.
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "const i = document.getElementById('live'); return i.complete && i.naturalWidth > 0;"))
        size = driver.execute_script("const i = document.getElementById('live'); return [i.naturalWidth, i.naturalHeight];")
        if size != [width, height]:
            fail("the picture is %s, not %dx%d" % (size, width, height), err)
        # Screenshots until one differs from the first, a minute at most.
        pictures = [live.screenshot_as_png]
        until = time.monotonic() + 60
        while len(set(pictures)) < 2 and time.monotonic() < until:
            time.sleep(0.3)
            pictures.append(live.screenshot_as_png)
        if len(set(pictures)) < 2:
            fail("the picture did not change in %d screenshots over a minute" % len(pictures), err)
        with open(os.path.join(tmp, "page.png"), "wb") as f:
            f.write(driver.get_screenshot_as_png())

        driver.find_element(By.ID, "snapshot").click()
        answer = WebDriverWait(driver, 60).until(
            lambda d: d.find_element(By.ID, "answer").text or None)
        bmp, jpg = os.path.join(shots, "glimpy.bmp"), os.path.join(shots, "glimpy.jpg")
        if not os.path.exists(bmp) or os.path.getsize(bmp) != 26 + 3 * width * height:
            fail("glimpy.bmp was not written whole", err)
        if not os.path.exists(jpg):
            fail("glimpy.jpg was not written", err)
        expected = "seen %d caf\u00e9" % os.path.getsize(jpg)
        if answer != expected:
            fail("the page shows %r, not the script's answer %r" % (answer, expected), err)
        status = driver.find_element(By.ID, "status").text
        if "glimpy.bmp %d bytes" % os.path.getsize(bmp) not in status:
            fail("the status line says %r" % status, err)
        artefacts = os.environ.get("GLIMPY_ARTEFACTS")
        if artefacts:
            os.makedirs(artefacts, exist_ok=True)
            driver.save_screenshot(os.path.join(artefacts, "serve-page-%s.png" % profile))
        moved = try_controls(driver, "http://127.0.0.1:%s/" % port, err)
        print("browser: the picture changed after %d screenshots; the page shows %r; moved %s" %
              (len(pictures) - 1, answer, ", ".join(moved)))
    finally:
        if driver:
            driver.quit()
        serve.terminate()
        try:
            serve.wait(20)
        except subprocess.TimeoutExpired:
            serve.kill()
            fail("serve did not end on SIGTERM", err)
        if serve.returncode != 0:
            fail("serve ended with %d" % serve.returncode, err)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
