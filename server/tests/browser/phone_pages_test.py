#!/usr/bin/env python3
"""The phone pages in a real browser against the real program.

The stand-in host starts the request server on a small song book with
logins required; an account is made the way a kiosk makes one; then
headless Chromium opens the home page, logs in, searches, picks a song,
changes the key and sends the request, and the stand-in host must print
the request record.

The server announces itself on the local network, so everything runs in a
network namespace of its own with only loopback up: the script starts
itself again under "unshare -n" when it is not in one. It needs root for
that and skips (77) without it, or without Chromium, its driver or
Selenium.

  phone_pages_test.py --standin PATH/velmora-standin --server PATH/pellmont
"""

import argparse
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PRIVATE_MARK = "QUILLMAR_BROWSER_TEST_PRIVATE_NET"

SINGER = "Test Singer"
PASSWORD = "Secret1"
# The song the browser picks, among others that the search must pass over.
SONGS = [
    (101, "Love Me Tender", "Elvis Presley", "SC1001-01"),
    (102, "Rock & Roll Music", "Chuck Berry", "SC1001-02"),
    (103, "Tender Is The Night", "Jackson Browne", "CB2002-03"),
    (104, "Angel", "Shaggy", "CB2002-04"),
]
PICKED = SONGS[1]


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def only_loopback():
    """Whether this process's network namespace has no interface but lo."""
    with open("/proc/self/net/dev") as dev:
        names = [line.split(":")[0].strip() for line in dev.readlines()[2:]]
    return names == ["lo"]


def ensure_private_network():
    if only_loopback():
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.environ.get(PRIVATE_MARK):
        sys.exit("still not in a private network namespace")
    env = dict(os.environ, **{PRIVATE_MARK: "1"})
    script = 'ip link set lo up && exec "$@"'
    code = subprocess.call(
        ["unshare", "-n", "--", "sh", "-c", script, "sh", sys.executable] + sys.argv, env=env)
    sys.exit(code)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port, path, timeout=5):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=timeout) as reply:
        return reply.read().decode("latin-1")


class StandIn:
    """velmora-standin run: the server under the host's stand-in, its
    printed request lines collected by a thread of their own."""

    def __init__(self, standin, server, data, env):
        self.lines = queue.Queue()
        self.output = []
        self.proc = subprocess.Popen(
            [standin, "run", data, "--server", server], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.output.append(line.rstrip("\n"))
            self.lines.put(line.rstrip("\n"))

    def wait_for_line(self, prefix, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
                continue
            if line.startswith(prefix):
                return line
        return None

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def write_song_book(standin, data, folder):
    csv = os.path.join(folder, "songs.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("SONGNUMBER,TITLE,ARTIST,UNQDISKID,MAKEID,FILESIZE\n")
        for number, title, artist, disc in SONGS:
            f.write('%d,"%s","%s",%s,%s,%d\n' % (number, title, artist, disc, disc[:2], 1000 + number))
    subprocess.run([standin, "songbook", data, "--csv", csv], check=True)


def write_registry(folder, port):
    with open(os.path.join(folder, "HKEY_LOCAL_MACHINE.reg"), "w", encoding="utf-8") as f:
        f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillmar\\Pellmont\\1.0\\Settings]\r\n"
                '"LoginRequired"="1"\r\n'
                '"ListeningPort"="%d"\r\n\r\n' % port)


def wait_for_server(port, standin, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if standin.proc.poll() is not None:
            break
        try:
            if "TOTALRECORDS=$%d$$" % len(SONGS) in fetch(port, "/login.html?Action=Init", timeout=2):
                return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-dev-shm-usage", "--user-data-dir=" + profile):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


def drive(driver, port):
    """The performer's way from the home page to the sent request."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ready
    from selenium.webdriver.support.ui import WebDriverWait
    wait = WebDriverWait(driver, 15)

    driver.get("http://127.0.0.1:%d/index.htm" % port)
    wait.until(ready.presence_of_element_located((By.NAME, "Password")))
    # Letter case of neither name nor password matters at the login.
    driver.find_element(By.NAME, "Name").send_keys(SINGER.lower())
    driver.find_element(By.NAME, "Password").send_keys(PASSWORD.upper())
    driver.find_element(By.CSS_SELECTOR, "input[type=submit][value=Login]").click()

    box = wait.until(ready.presence_of_element_located((By.NAME, "SearchText")))
    assert "View Your History" in driver.page_source, "logged in, the history button shows"
    box.send_keys("rock roll")
    driver.find_element(By.CSS_SELECTOR, "input[type=submit][value=Search]").click()

    wait.until(ready.url_contains("search.htm"))
    rows = wait.until(lambda d: d.find_elements(By.XPATH, "//form[@action='request.htm']"))
    picked = [row for row in rows
              if row.find_element(By.NAME, "SongNumber").get_attribute("value") == str(PICKED[0])]
    assert len(picked) == 1, "the search lists the song once: %d" % len(picked)
    assert len(rows) == 1, "the search passes over the other songs: %d rows" % len(rows)
    picked[0].find_element(By.CSS_SELECTOR, "input[type=submit][value=Select]").click()

    key = wait.until(ready.presence_of_element_located((By.NAME, "Key")))
    text = driver.find_element(By.TAG_NAME, "body").text
    assert "Your are %s and you are requesting" % SINGER in text, text
    assert PICKED[1] in text and PICKED[2] in text, text
    up = driver.find_element(By.NAME, "B10")
    down = driver.find_element(By.NAME, "B9")
    for _ in range(8):
        up.click()
    assert key.get_attribute("value") == "6", "the key change stops at +6: " + key.get_attribute("value")
    for _ in range(4):
        down.click()
    assert key.get_attribute("value") == "2", key.get_attribute("value")
    driver.find_element(By.NAME, "B7").click()

    wait.until(ready.url_contains("postrequest.htm"))
    body = driver.find_element(By.TAG_NAME, "body").text
    assert "Your Request Has Been Sent!" in body, body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--standin", required=True)
    parser.add_argument("--server", required=True)
    args = parser.parse_args()

    if os.geteuid() != 0:
        skip("needs root for a private network namespace")
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        skip("chromium and chromium-driver are not installed")
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip("python3-selenium is not installed")
    ensure_private_network()

    top = tempfile.mkdtemp(prefix="phone-browser-")
    folders = {name: os.path.join(top, name) for name in ("data", "run", "registry", "profile")}
    for folder in folders.values():
        os.makedirs(folder)
    port = free_port()
    write_registry(folders["registry"], port)
    write_song_book(args.standin, folders["data"], top)
    env = dict(os.environ, QUILLMAR_RUN_DIR=folders["run"], QUILLMAR_REGISTRY_DIR=folders["registry"],
               QT_QPA_PLATFORM="offscreen")

    standin = StandIn(args.standin, args.server, folders["data"], env)
    driver = None
    try:
        if not wait_for_server(port, standin):
            sys.exit("the server did not answer on port %d:\n%s" % (port, "\n".join(standin.output)))
        query = urllib.parse.urlencode({"Name": SINGER, "Password": PASSWORD, "Email": "singer@example.com"})
        reply = fetch(port, "/adduser.html?" + query)
        assert "USER ADDED" in reply, reply

        driver = browser(folders["profile"])
        drive(driver, port)

        expected = 'name="%s" songnumber=%d title="%s" artist="%s" key=2' % (SINGER, PICKED[0], PICKED[1],
                                                                           PICKED[2])
        line = standin.wait_for_line("REQUEST ", timeout=15)
        assert line is not None, "the stand-in host printed no request:\n" + "\n".join(standin.output)
        assert line.endswith(expected), "%s\nexpected it to end in: %s" % (line, expected)
        print(line)
    finally:
        if driver is not None:
            driver.quit()
        standin.stop()
        shutil.rmtree(top, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
