#!/usr/bin/python3
"""Walks the web administration page in headless Chromium as a user would.

Run by the web administration's end-to-end test inside its private network
namespace, against the real program. Logs in with the PIN, reads the running
game's status, launches a game from the ROM list, uploads a game and sees it
listed, deletes it, uploads a BIOS file and sees the audit mark it present,
checks that a hostile file name shows as plain text, and takes a screenshot of
every view. Prints one line per step; exits 0 only when every step passed and
the browser logged no error.
"""
import argparse
import os
import sys
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--url", required=True)
    ap.add_argument("--pin", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--profile", required=True)
    ap.add_argument("--rom", required=True, help="a game file to upload")
    ap.add_argument("--bios", required=True, help="a BIOS file to upload")
    ap.add_argument("--refused", required=True, help="a file the server refuses")
    ap.add_argument("--hostile", required=True, help="a file name placed in the NES folder")
    ap.add_argument("--game", default="pad.nes")
    ap.add_argument("--old-bios-folder", action="store_true",
                    help="only app/bios exists: the page must warn and ask before the first BIOS upload")
    a = ap.parse_args()

    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for flag in (
        "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
        "--window-size=1280,900", "--user-data-dir=" + a.profile,
        # Nothing but the program's own server: no background services, no
        # updates, no proxy look-up, and every other host name unresolvable.
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-default-apps", "--disable-extensions", "--no-first-run", "--no-default-browser-check",
        "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--metrics-recording-only",
        "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
        "--no-proxy-server",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE " + urllib.parse.urlsplit(a.url).hostname,
    ):
        opts.add_argument(flag)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_page_load_timeout(30)
    wait = WebDriverWait(driver, 25, poll_frequency=0.2)
    shot_no = [0]

    def step(text):
        print("STEP " + text, flush=True)

    def shot(name, show=None):
        if show:
            driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", by_id(show))
        shot_no[0] += 1
        path = os.path.join(a.shots, "%02d-%s.png" % (shot_no[0], name))
        driver.save_screenshot(path)
        step("screenshot " + path)

    def by_id(i):
        return driver.find_element(By.ID, i)

    def until(what, fn):
        try:
            return wait.until(lambda d: fn())
        except TimeoutException:
            shot("failed")
            raise AssertionError("timed out waiting for " + what)

    def text(i):
        return by_id(i).text

    def rows(list_id):
        return driver.find_elements(By.CSS_SELECTOR, "#%s .item" % list_id)

    def row_named(list_id, prefix):
        try:
            for r in rows(list_id):
                if r.find_element(By.CSS_SELECTOR, ".name").text.startswith(prefix):
                    return r
        except StaleElementReferenceException:
            pass
        return None

    def click_in_row(list_id, prefix, css):
        # The lists are redrawn from each answer, so a row found a moment ago
        # may be gone: look it up again until the click lands.
        def attempt():
            try:
                r = row_named(list_id, prefix)
                if r is None:
                    return False
                r.find_element(By.CSS_SELECTOR, css).click()
                return True
            except StaleElementReferenceException:
                return False
        until("a click on " + css + " of " + prefix, attempt)

    def tab(panel):
        driver.find_element(By.CSS_SELECTOR, "#tabs button[data-tab='%s']" % panel).click()
        until(panel + " shown", lambda: by_id(panel).is_displayed())

    try:
        driver.get(a.url)
        assert driver.title == "Quindral Studio \u2022 Central de Controle LAN", driver.title
        until("the lock notice", lambda: by_id("lock").is_displayed() and not by_id("panels").is_displayed())
        shot("login")

        by_id("pin").send_keys(a.pin)
        by_id("btn-login").click()
        until("the panels after login", lambda: by_id("panels").is_displayed() and not by_id("lock").is_displayed())
        logged_in_at = time.time() * 1000
        until("the status pill", lambda: text("status-pill") in ("RODANDO JOGO", "NO MENU OSD"))
        step("logged in; status " + text("status-pill"))

        # The ROM list of the NES, with the hostile name drawn as text.
        tab("tab-roms")
        until("the NES pill", lambda: driver.find_elements(By.CSS_SELECTOR, "#rom-systems button[data-system='NES']"))
        driver.find_element(By.CSS_SELECTOR, "#rom-systems button[data-system='NES']").click()
        until("the game in the list", lambda: row_named("rom-list", a.game + " ("))
        def hostile_text():
            try:
                r = row_named("rom-list", a.hostile + " (")
                return r.find_element(By.CSS_SELECTOR, ".name").text if r else None
            except StaleElementReferenceException:
                return None
        shown = until("the hostile name drawn as text", hostile_text)
        assert not driver.find_elements(By.CSS_SELECTOR, "#rom-list img"), "a file name became markup"
        step("hostile name shown as text: " + shown)
        shot("roms", "rom-list")

        # Launch the game from the list; the dashboard shows it running.
        click_in_row("rom-list", a.game + " (", "button.play")
        tab("tab-dash")
        until("the running game", lambda: text("status-pill") == "RODANDO JOGO" and text("dash-game") == a.game)
        assert text("dash-core") == "Core: NES", text("dash-core")
        assert text("side-game") == a.game, text("side-game")
        step("running " + text("dash-game") + " / " + text("dash-core"))
        shot("dashboard")

        # Upload a game into the NES folder; it appears in the list.
        tab("tab-roms")
        rom_name = os.path.basename(a.rom)
        by_id("rom-files").send_keys(a.rom)
        until("the upload to finish", lambda: text("rom-upload-status") == "Upload concluído com sucesso!")
        until("the uploaded game in the list", lambda: row_named("rom-list", rom_name + " ("))
        step("uploaded " + rom_name)
        shot("uploaded", "rom-list")

        # Delete it after the confirmation.
        click_in_row("rom-list", rom_name + " (", "button.delete")
        alert = until("the confirmation", lambda: driver.switch_to.alert)
        assert alert.text == "Excluir ROM " + rom_name + "?", alert.text
        alert.accept()
        until("the game to leave the list", lambda: row_named("rom-list", rom_name + " (") is None)
        step("deleted " + rom_name)
        shot("deleted", "rom-list")

        # A file the server refuses is reported as failed, never as sent.
        refused_name = os.path.basename(a.refused)
        by_id("rom-files").send_keys(a.refused)
        until("the refusal", lambda: text("rom-upload-status").startswith("Falha no envio de 1 de 1 arquivo(s): "))
        assert refused_name in text("rom-upload-status"), text("rom-upload-status")
        assert row_named("rom-list", refused_name) is None
        step("refused: " + text("rom-upload-status"))
        shot("refused", "rom-upload-status")

        # Upload a BIOS file; the audit marks it present.
        tab("tab-bios")
        bios_name = os.path.basename(a.bios)

        def bios_state():
            try:
                r = row_named("bios-list", "PlayStation - " + bios_name)
                return r.find_element(By.CSS_SELECTOR, ".state").text if r else ""
            except StaleElementReferenceException:
                return ""
        until("the BIOS audit", lambda: len(rows("bios-list")) == 26 and bios_state() == "AUSENTE")
        if a.old_bios_folder:
            until("the warning about app/bios", lambda: by_id("bios-warning").is_displayed())
            shot("bios-warning", "bios-warning")
        by_id("bios-files").send_keys(a.bios)
        if a.old_bios_folder:
            ask = until("the question before creating bios", lambda: driver.switch_to.alert)
            assert "app/bios" in ask.text, ask.text
            step("asked: " + ask.text)
            ask.accept()
        until("the BIOS to be present", lambda: bios_state() == "PRESENTE")
        assert not by_id("bios-warning").is_displayed(), "the warning stays after bios exists"
        until("the BIOS upload message", lambda: text("bios-upload-status") == "Upload concluído com sucesso!")
        step("BIOS present; health " + text("bios-health"))
        shot("bios")

        for panel, name in (("tab-ra", "achievements"), ("tab-video", "video"), ("tab-systems", "systems"),
                            ("tab-cloud", "cloud"), ("tab-info", "info")):
            tab(panel)
            time.sleep(0.4)
            shot(name)
        until("the systems grid", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#sys-grid .syscard")) == 38)

        try:
            driver.switch_to.alert
            raise AssertionError("an unexpected alert is open: " + driver.switch_to.alert.text)
        except NoAlertPresentException:
            pass

        # The only errors a browser may log are the refused status requests
        # of the page before the login (the server answers 401 without a session)...
        errors = []
        for entry in driver.get_log("browser"):
            if entry.get("level") != "SEVERE":
                continue
            message = entry.get("message", "")
            if entry.get("source") == "network" and "/api/status" in message and "401" in message \
                    and entry.get("timestamp", 0) <= logged_in_at:
                continue
            # ... and the upload the walk has refused on purpose.
            if entry.get("source") == "network" and "/api/upload" in message and "400" in message:
                continue
            errors.append(message)
        assert not errors, "console errors: %r" % errors
        step("no console error")
        print("PASS", flush=True)
        return 0
    except Exception as e:  # the test prints the reason and the steps that went before
        print("FAIL %s: %s" % (type(e).__name__, e), flush=True)
        try:
            for entry in driver.get_log("browser"):
                print("LOG %s %s" % (entry.get("level"), entry.get("message")), flush=True)
        except Exception:
            pass
        return 1
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
